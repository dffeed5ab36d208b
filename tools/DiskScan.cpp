/*
 * Reads a backup folder and its top-level directories into a BackupOnDisk. Control runs from
 * scanBackup through sortedFolder, which orders by name, to readFolder, which has one body for
 * Windows, using QDir, and one for other hosts, using the POSIX calls. Both bodies give
 * directories size 0 and times in UTC seconds, so the callers need not know which one ran. A
 * failure at any depth ends the scan and comes up as false with the sentence set where it
 * happened.
 */
#include "DiskScan.h"

#include "Cli.h"

#include <QFileInfo>

#include <algorithm>

#if defined(_WIN32)
#include <QDateTime>
#include <QDir>
#else
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tool {

namespace {

#if defined(_WIN32)

bool readFolder(const QString &path, QVector<DiskEntry> *entries, QString *error)
{
    const QDir folder(path);
    if (!folder.exists() || !folder.isReadable()) {
        *error = QStringLiteral("the folder %1 cannot be read").arg(path);
        return false;
    }
    // Hidden and system entries have to be asked for, as QDir leaves them out otherwise. Order is
    // left to sortedFolder.
    const QFileInfoList infos = folder.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    entries->reserve(infos.size());
    for (const QFileInfo &info : infos) {
        DiskEntry entry;
        entry.name = info.fileName();
        entry.isDirectory = info.isDir();
        entry.size = entry.isDirectory ? 0 : info.size();
        entry.modified = info.lastModified().toUTC().toSecsSinceEpoch();
        entries->append(entry);
    }
    return true;
}

#else

// A name as it can enter the catalogue: valid UTF-8 decoded, anything else shown with
// its bytes escaped ("\xff") and marked, since no catalogue name gives those bytes back.
void decodeName(const char *bytes, DiskEntry *entry)
{
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    const int size = static_cast<int>(std::strlen(bytes));
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString name = utf8->toUnicode(bytes, size, &state);
    // Both counts matter: invalidChars tells of bad bytes, remainingChars of a sequence cut off by
    // the end. The bytes 61 c3 leave one remaining, since c3 needs a second byte, and are shown as
    // a\xc3.
    if (state.invalidChars == 0 && state.remainingChars == 0) {
        entry->name = name;
        return;
    }
    entry->carriable = false;
    QString shown;
    for (int i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // A backslash is escaped too, as \x5c, so within an escaped name each backslash starts an
        // escape.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            shown += QLatin1Char(static_cast<char>(c));
        else
            shown += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    entry->name = shown;
}

// The entries of a folder with stat on each: no time zone is looked at, since the
// times stay in seconds since 1970 UTC.
bool readFolder(const QString &path, QVector<DiskEntry> *entries, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    DIR *folder = opendir(encoded.constData());
    if (!folder) {
        *error = QStringLiteral("the folder %1 cannot be read (%2)")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Belongs to folder and is closed with it by closedir, so it must not be closed on its own.
    const int descriptor = dirfd(folder);
    // readdir returns null both at the end and on an error, and only errno tells the two apart, so
    // it has to be 0 before each call.
    errno = 0;
    while (const dirent *found = readdir(folder)) {
        const char *name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        DiskEntry entry;
        decodeName(name, &entry);
        // Followed through links, as the host's own calls see the files; a link that
        // leads nowhere is taken as it stands.
        struct stat status;
        // Uses the raw bytes from readdir, relative to the open folder, because entry.name may be
        // escaped and then no longer match the name on disk.
        if (fstatat(descriptor, name, &status, 0) != 0
            && fstatat(descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Kept first, since closedir may change errno. One entry that fails both calls, such
            // as a file deleted after readdir gave it, fails the whole folder.
            const int cause = errno;
            closedir(folder);
            *error = QStringLiteral("%1/%2 cannot be looked at (%3)")
                         .arg(path, entry.name, QString::fromLocal8Bit(std::strerror(cause)));
            return false;
        }
        entry.isDirectory = S_ISDIR(status.st_mode);
        entry.size = entry.isDirectory ? 0 : static_cast<qint64>(status.st_size);
        entry.modified = static_cast<qint64>(status.st_mtime);
        entries->append(entry);
        // A link that leads nowhere leaves errno set by the first fstatat, which would pass for a
        // read error once readdir reaches the end.
        errno = 0;
    }
    const int cause = errno;
    closedir(folder);
    if (cause != 0) {
        *error = QStringLiteral("the folder %1 could not be read to its end (%2)")
                     .arg(path, QString::fromLocal8Bit(std::strerror(cause)));
        return false;
    }
    return true;
}

#endif

bool sortedFolder(const QString &path, QVector<DiskEntry> *entries, QString *error)
{
    if (!readFolder(path, entries, error))
        return false;
    // The order is by code unit and not by locale, so "B" comes before "a" on each host.
    std::sort(entries->begin(), entries->end(),
              [](const DiskEntry &a, const DiskEntry &b) { return a.name < b.name; });
    return true;
}

} // namespace

// Adds to backup without clearing it, so files is right only if the caller hands in an empty one.
// When a later folder fails, what was read before it stays there.
bool scanBackup(const QString &folder, BackupOnDisk *backup, QString *error)
{
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("the backup folder %1 does not exist").arg(folder);
        return false;
    }
    QVector<DiskEntry> top;
    if (!sortedFolder(folder, &top, error))
        return false;
    Progress progress(QStringLiteral("reading %1").arg(folder), QStringLiteral("folders"),
                      top.size());
    qint64 done = 0;
    for (DiskEntry &entry : top) {
        // Counted before the skip below, so that done still reaches top.size().
        progress.stepEach(++done);
        // Files wait in the staging folder only until they are moved out of it.
        if (entry.name == QLatin1String("Snapshot"))
            continue;
        // The path is built from entry.name, which leads to the folder only when the name is
        // carriable. A directory whose name is not stays in the result with no entries and adds
        // nothing to files.
        if (entry.isDirectory && entry.carriable) {
            if (!sortedFolder(folder + QLatin1Char('/') + entry.name, &entry.entries, error))
                return false;
            // Directories are not counted: a top-level file a, and a directory d holding files x
            // and y and a folder e, give 3.
            for (const DiskEntry &inner : qAsConst(entry.entries))
                backup->files += inner.isDirectory ? 0 : 1;
        } else if (!entry.isDirectory) {
            ++backup->files;
        }
        backup->entries.append(entry);
    }
    return true;
}

} // namespace tool

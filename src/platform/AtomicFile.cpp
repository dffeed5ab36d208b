#include "platform/AtomicFile.h"

#include "platform/FileDevice.h"
#include "platform/Files.h"

#include <QRandomGenerator>

namespace backupfiles {

namespace {

// A temporary file is named "<file name>.saving-" followed by a 64-bit random number
// in base 36, lower case: 1 to 13 of [0-9a-z].
const QLatin1String temporaryMarker(".saving-");
const int longestNumber = 13;

bool isTemporaryOf(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix, Qt::CaseSensitive))
        return false;
    const int digits = name.size() - prefix.size();
    if (digits < 1 || digits > longestNumber)
        return false;
    for (int i = prefix.size(); i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

Outcome createTemporary(const QString &path, File &held, QString &temporary,
                        const std::function<void(const QString &)> &beforeCreate)
{
    // A name already taken (a process forked from this one draws the same numbers)
    // means another try; a folder that refuses new files fails them all.
    Outcome created;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary =
            path + temporaryMarker + QString::number(QRandomGenerator::global()->generate64(), 36);
        if (beforeCreate)
            beforeCreate(temporary);
        created = held.createHeld(temporary);
        if (!created.taken())
            return created;
    }
    return created;
}

// The folder part of path and its last name, split at the last "/" (on Windows "\"
// separates too).
int nameStart(const QString &path)
{
    int at = path.lastIndexOf(QLatin1Char('/'));
#if defined(_WIN32)
    at = qMax(at, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return at + 1;
}

} // namespace

bool replaceFileAtomically(const QString &path, const std::function<bool(QIODevice &)> &fill,
                           const std::function<void(const QString &)> &beforeCreate,
                           const std::function<void(const QString &)> &beforeRename)
{
    // Held from its creation to its rename, so that a save's clean-up in this folder,
    // in this process or another, leaves it alone.
    File held;
    QString temporary;
    if (!createTemporary(path, held, temporary, beforeCreate).done())
        return false;
    // The mode of the file replaced, where there is one; a copy of it that fails leaves
    // the new file with the mode new files get here, which loses nothing.
    FileStatus standing;
    if (fileStatus(path, Links::Followed, standing).done())
        (void)held.copyModeFrom(path);
    bool written;
    {
        FileDevice device(held, QIODevice::WriteOnly);
        written = fill(device) && device.failure().done();
    }
    written = written && held.sync().done();
    if (written && beforeRename)
        beforeRename(temporary);
    written = written && replaceFile(temporary, path).done();
    if (!written)
        (void)removeName(temporary);
    held.close();
    return written;
}

Outcome documentTarget(const QString &path, QString &target)
{
    target = path;
    for (int links = 0; links <= 40; ++links) {
        FileStatus status;
        const Outcome looked = fileStatus(target, Links::Kept, status);
        if (looked.absent() || (looked.done() && status.type != FileStatus::Link))
            return Outcome();
        if (!looked.done())
            return looked;
        QString next;
        const Outcome read = readLink(target, next);
        if (!read.done())
            return read;
        target = next;
    }
    return Outcome::linkLoop();
}

bool mayReplaceDocument(const QString &target)
{
    FileStatus status;
    const Outcome looked = fileStatus(target, Links::Kept, status);
    if (looked.absent())
        return true;
    // Checked before the open: opening a pipe for writing would wait for a reader.
    if (!looked.done() || status.type != FileStatus::Regular || status.readOnly)
        return false;
    return mayOpenForWriting(target).done();
}

QString asideName(const QString &path)
{
    const QString first = path + QStringLiteral(".damaged");
    QString name = first;
    for (int n = 2;; ++n) {
        FileStatus status;
        const Outcome looked = fileStatus(name, Links::Kept, status);
        if (looked.absent())
            return name;
        if (!looked.done())
            return QString();
        name = first + QLatin1Char('-') + QString::number(n);
    }
}

bool saveDocumentAtomically(const QString &path, const std::function<bool(QIODevice &)> &fill,
                            const std::function<void(const QString &)> &beforeCreate,
                            const std::function<void(const QString &)> &beforeRename)
{
    QString target;
    if (!documentTarget(path, target).done() || !mayReplaceDocument(target)
        || !replaceFileAtomically(target, fill, beforeCreate, beforeRename))
        return false;
    // Before anything that relies on the new document (a journal's removal) can reach
    // the device ahead of it. A folder that cannot be synced leaves the new document in
    // place all the same: only a crash of the system could still undo the rename.
    (void)syncFolderOf(target);
    removeStaleTemporaries(target);
    return true;
}

bool saveDocumentAtomically(const QString &path, const QByteArray &bytes)
{
    return saveDocumentAtomically(
        path, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); });
}

// Only names in the form above, of this very file name in letter case too: a prefix
// test, where a wildcard would read "[", "*" and "?" in the name as patterns and, on
// Windows, ignore letter case, and so reach other backups' files. A clean-up that
// fails leaves a stale file for the next one.
void removeStaleTemporaries(const QString &path)
{
    const int start = nameStart(path);
    const QString folder = start > 0 ? path.left(start) : QString();
    const QString prefix = path.mid(start) + temporaryMarker;
    QStringList names;
    if (!listFolder(folder.isEmpty() ? QStringLiteral(".") : folder, names).done())
        return;
    for (const QString &name : qAsConst(names)) {
        if (isTemporaryOf(name, prefix))
            (void)removeUnheldFile(folder + name);
    }
}

QString replacedByTemporary(const QString &temporary)
{
    const int marker = temporary.lastIndexOf(temporaryMarker);
    const int name = nameStart(temporary);
    if (marker <= name
        || !isTemporaryOf(temporary.mid(name),
                          temporary.mid(name, marker - name + temporaryMarker.size())))
        return QString();
    return temporary.left(marker);
}

void removeStaleTemporary(const QString &temporary)
{
    if (!replacedByTemporary(temporary).isEmpty())
        (void)removeUnheldFile(temporary);
}

Outcome copyReplacing(const QString &from, const QString &to,
                      const std::function<void(const QString &)> &beforeCreate, qint64 *copied)
{
    File source;
    const Outcome opened = source.open(from, File::Access::Read);
    if (!opened.done())
        return opened;
    Outcome read;
    qint64 total = 0;
    const auto fill = [&source, &read, &total](QIODevice &target) {
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (;;) {
            qint64 got = 0;
            read = source.read(chunk.data(), chunk.size(), got);
            if (!read.done())
                return false;
            if (got == 0)
                return true;
            if (target.write(chunk.constData(), got) != got)
                return false;
            total += got;
        }
    };
    if (!replaceFileAtomically(to, fill, beforeCreate))
        return read.done() ? Outcome::of(0) : read;
    if (copied)
        *copied = total;
    return Outcome();
}

Outcome moveReplacing(const QString &from, const QString &to,
                      const std::function<void(const QString &)> &beforeCopy)
{
    const Outcome renamed = replaceFile(from, to);
    if (!renamed.otherVolume())
        return renamed;
    const Outcome copied = copyReplacing(from, to, beforeCopy);
    if (copied.done())
        (void)removeName(from);
    return copied;
}

} // namespace backupfiles

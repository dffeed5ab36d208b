#include "platform/AtomicFile.h"

#include "platform/Platform.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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

bool createTemporary(const QString &path, HeldFile &held, QString &temporary,
                     const std::function<void(const QString &)> &beforeCreate)
{
    // A name already taken (a process forked from this one draws the same numbers)
    // means another try; a folder that refuses new files fails them all.
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary =
            path + temporaryMarker + QString::number(QRandomGenerator::global()->generate64(), 36);
        if (beforeCreate)
            beforeCreate(temporary);
        switch (held.create(temporary)) {
        case HeldFile::Created::Yes:
            return true;
        case HeldFile::Created::Taken:
            break;
        case HeldFile::Created::Failed:
            return false;
        }
    }
    return false;
}

} // namespace

bool replaceFileAtomically(const QString &path, const std::function<bool(QFile &)> &fill,
                           const std::function<void(const QString &)> &beforeCreate,
                           const std::function<void(const QString &)> &beforeRename)
{
    // Held from its creation to its rename, so that a save's clean-up in this folder,
    // in this process or another, leaves it alone.
    HeldFile held;
    QString temporary;
    if (!createTemporary(path, held, temporary, beforeCreate))
        return false;
    if (QFileInfo::exists(path))
        held.copyModeFrom(path);
    QFile file(temporary);
    bool written =
        file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) && fill(file) && file.flush();
    file.close();
    written = written && file.error() == QFileDevice::NoError && held.syncToDisk();
    if (written && beforeRename)
        beforeRename(temporary);
    written = written && replaceFile(temporary, path) == RenameResult::Renamed;
    if (!written)
        QFile::remove(temporary);
    held.release();
    return written;
}

QString documentTarget(const QString &path)
{
    QString target = path;
    for (int links = 0; links <= 40; ++links) {
        const QString next = symbolicLinkTarget(target);
        if (next.isEmpty())
            return QFileInfo(target).isSymbolicLink() ? QString() : target;
        target = next;
    }
    return QString();
}

bool mayReplaceDocument(const QString &target)
{
    const QFileInfo info(target);
    if (!info.exists())
        return true;
    // Checked before the open: opening a pipe for writing would wait for a reader.
    if (!info.isFile())
        return false;
    return mayOpenForWriting(target);
}

bool saveDocumentAtomically(const QString &path, const std::function<bool(QFile &)> &fill,
                            const std::function<void(const QString &)> &beforeCreate,
                            const std::function<void(const QString &)> &beforeRename)
{
    const QString target = documentTarget(path);
    if (target.isEmpty() || !mayReplaceDocument(target)
        || !replaceFileAtomically(target, fill, beforeCreate, beforeRename))
        return false;
    // Before anything that relies on the new document (a journal's removal) can reach
    // the device ahead of it.
    syncFolderOf(target);
    removeStaleTemporaries(target);
    return true;
}

bool saveDocumentAtomically(const QString &path, const QByteArray &bytes)
{
    return saveDocumentAtomically(
        path, [&bytes](QFile &file) { return file.write(bytes) == bytes.size(); });
}

// Only names in the form above, of this very file name in letter case too: a prefix
// test, where a wildcard would read "[", "*" and "?" in the name as patterns and, on
// Windows, ignore letter case, and so reach other backups' files.
void removeStaleTemporaries(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString prefix = info.fileName() + temporaryMarker;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (isTemporaryOf(name, prefix))
            removeUnheldFile(folder + QLatin1Char('/') + name);
    }
}

QString replacedByTemporary(const QString &temporary)
{
    const int marker = temporary.lastIndexOf(temporaryMarker);
    const int name = temporary.lastIndexOf(QLatin1Char('/')) + 1;
    if (marker <= name
        || !isTemporaryOf(temporary.mid(name),
                          temporary.mid(name, marker - name + temporaryMarker.size())))
        return QString();
    return temporary.left(marker);
}

void removeStaleTemporary(const QString &temporary)
{
    if (!replacedByTemporary(temporary).isEmpty())
        removeUnheldFile(temporary);
}

bool copyReplacing(const QString &from, const QString &to,
                   const std::function<void(const QString &)> &beforeCreate)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const auto fill = [&source](QFile &target) {
        QByteArray chunk;
        while (!(chunk = source.read(64 * 1024)).isEmpty()) {
            if (target.write(chunk) != chunk.size())
                return false;
        }
        return source.error() == QFileDevice::NoError;
    };
    return replaceFileAtomically(to, fill, beforeCreate);
}

bool moveReplacing(const QString &from, const QString &to,
                   const std::function<void(const QString &)> &beforeCopy)
{
    switch (replaceFile(from, to)) {
    case RenameResult::Renamed:
        return true;
    case RenameResult::OtherVolume:
        if (!copyReplacing(from, to, beforeCopy))
            return false;
        QFile::remove(from);
        return true;
    case RenameResult::Failed:
        break;
    }
    return false;
}

} // namespace backupfiles

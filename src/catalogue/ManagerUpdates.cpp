// Catalogue updates reported by the host, and the Info.plist entry.
#include "BackupFilesManager.h"

#include "catalogue/BackupPaths.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/HostText.h"
#include "catalogue/ManagerUpdates.h"
#include "catalogue/RecordStore.h"
#include "catalogue/Recording.h"
#include "journal/Journal.h"
#include "platform/Files.h"

using backupfiles::fromHostPath;
using backupfiles::lastComponent;

namespace {

// Whether ".." stands anywhere in text: the only way a path can climb out of a folder.
bool holdsTwoDots(const QString &text)
{
    for (int at = text.indexOf(QLatin1Char('.')); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('.'), at + 1)) {
        if (text.at(at + 1) == QLatin1Char('.'))
            return true;
    }
    return false;
}

// removeFile's step on the disk: whether the name may leave the catalogue. Only a file
// goes, never a folder, and a folder that stands keeps its name too: dropping it would
// drop every file listed in it from the next document, while they are all still on the
// disk (the host removing "<id>/Snapshot/ab" would take the catalogue's "ab" with it).
// What cannot be looked at, or removed, keeps its name: it may still be there.
bool removedFromDisk(const backupfiles::ManagerStore &records,
                     const backupfiles::BackupPlace &place, const QString &name)
{
    backupfiles::FileStatus standing;
    const backupfiles::Outcome looked =
        backupfiles::fileStatus(place.path, backupfiles::Links::Kept, standing);
    if (looked.failed() || (looked.done() && standing.type == backupfiles::FileStatus::Folder))
        return false;
    // A file that the file system keeps (a read-only folder; on Windows a read-only
    // file, or one that another program holds open) keeps its name: it is still there.
    if (looked.done() && backupfiles::removeName(place.path).failed())
        return false;
    // A staged file may share its name with a directory of the backup proper
    // ("<id>/Snapshot/ab" and "<id>/ab"): the catalogue's "ab" is then that folder, which
    // still stands with its files.
    if (place.kind == backupfiles::BackupPlace::Inside) {
        const backupfiles::Record *entry = backupfiles::readStore(records).find(name);
        backupfiles::FileStatus folder;
        const backupfiles::Outcome found = backupfiles::fileStatus(
            backupfiles::finalPath(place), backupfiles::Links::Kept, folder);
        if (entry && entry->isDirectory()
            && (found.failed() || (found.done() && folder.type == backupfiles::FileStatus::Folder)))
            return false;
    }
    return true;
}

} // namespace

namespace backupfiles {

int recordReportedFile(ManagerStore &records, Journal &journal, const QString &text,
                       const char *path, unsigned int size)
{
    const QString name = lastComponent(text);
    const qint64 now = currentTime();
    EntryState before;
    if (recordFile(records, name, size, now, &before) == Recorded::Refused)
        return reportNotAdded(path);
    journal.note(ChangeOp::File, name, size, now, before);
    return 0;
}

} // namespace backupfiles

int BackupFilesManager::updateFile(const char *path, unsigned int size)
{
    if (idRefused)
        return backupfiles::reportNotAdded(path);
    const backupfiles::JournalCall call(*journal);
    const QString text = fromHostPath(path);
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    // A file that the device names through the backup folder but outside it is not
    // part of this backup, whatever its name. Only a ".." can lead out of the folder,
    // and the usual path has none: this runs on every file of a long backup.
    if (slash < 0
        || (holdsTwoDots(text)
            && backupfiles::placeInBackup(text, rootDir, backupId).kind
                   == backupfiles::BackupPlace::Escaping))
        return backupfiles::reportNotAdded(path);
    return backupfiles::recordReportedFile(records, *journal, text, path, size);
}

int BackupFilesManager::updateDir(const char *path)
{
    if (idRefused)
        return -1;
    const backupfiles::JournalCall call(*journal);
    updateInfoPlist();

    const QString text = fromHostPath(path);
    const backupfiles::BackupPlace place = backupfiles::placeInBackup(text, rootDir, backupId);
    // A folder named through the backup folder but outside it is not the backup's.
    if (place.kind == backupfiles::BackupPlace::Escaping)
        return -1;
    // The staging folder's directories are not part of the backup proper. Only the
    // backup folder's own part counts: a root below a folder of that name is the
    // host's choice and holds the backup proper all the same. The backup folder itself
    // is looked at whole, as any path outside it, unless the host wrote it with its
    // trailing "/": its own part is then that empty rest.
    const bool ownPart = place.kind == backupfiles::BackupPlace::Inside
                         && (place.part < place.path.size() || text.endsWith(QLatin1Char('/')));
    const QString searched = ownPart ? place.path.mid(place.part) : text;
    if (searched.contains(backupfiles::stagingFolder()))
        return 0;
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return -1;
    const QString name = text.mid(slash + 1);
    const qint64 now = backupfiles::currentTime();
    switch (backupfiles::recordDirectory(records, name, now)) {
    case backupfiles::Recorded::Existing:
        return 0;
    case backupfiles::Recorded::Refused:
        return -1;
    case backupfiles::Recorded::Added:
        break;
    }
    journal->note(backupfiles::ChangeOp::Directory, name, 0, now, backupfiles::EntryState());
    return 0;
}

void BackupFilesManager::removeFile(const char *path)
{
    if (idRefused)
        return;
    const backupfiles::JournalCall call(*journal);
    const QString text = fromHostPath(path);
    const backupfiles::BackupPlace place = backupfiles::placeInBackup(text, rootDir, backupId);
    // "<id>/../x" is the device reaching beyond its backup: nothing goes, not even the
    // name, which may belong to a file that stays in the backup.
    if (place.kind == backupfiles::BackupPlace::Escaping)
        return;
    const QString name = lastComponent(text);
    // No file has a name that Windows changes on the way: the file that the path
    // reaches ("photo" for "photo.") is another name's, and stays with it. Only the
    // entry goes.
    const bool holds = backupfiles::fileSystemHolds(name);
    // A file reached by another spelling of its name (letter case, its short name on
    // Windows) takes the entry of its own name with it: no entry lists a file gone.
    QString own;
    if (!holds || !backupfiles::nameOnDisk(place.path, own).done())
        own.clear();
    if (holds && !removedFromDisk(records, place, name))
        return;
    forgetName(name);
    if (!own.isEmpty() && own != name)
        forgetName(own);
}

void BackupFilesManager::forgetName(const QString &name)
{
    backupfiles::EntryState before;
    backupfiles::forgetEntry(records, name, &before);
    journal->note(backupfiles::ChangeOp::Forget, name, 0, 0, before);
}

void BackupFilesManager::updateInfoPlist()
{
    const QString name = QStringLiteral("Info.plist");
    if (backupfiles::readStore(records).find(name))
        return;
    const QString path = backupfiles::backupPath(rootDir, backupId, QStringLiteral("/Info.plist"));
    // A missing file gives size 0; sizes are 32 bits, like every size the host reports.
    // One that cannot be looked at gives no size at all: the entry waits for the next
    // updateDir.
    backupfiles::FileStatus status;
    const backupfiles::Outcome looked =
        backupfiles::fileStatus(path, backupfiles::Links::Followed, status);
    if (looked.failed())
        return;
    const quint32 size = looked.done() ? static_cast<quint32>(status.size) : 0;
    const qint64 now = backupfiles::currentTime();
    // Absent, the name is added at the top; a replay adds it only where it is still
    // absent, as this step does (a session that could not read the document added it
    // to an empty catalogue).
    backupfiles::recordFile(records, name, size, now);
    journal->note(backupfiles::ChangeOp::Added, name, size, now, backupfiles::EntryState());
}

// Copies, moves and moves out of the staging folder.
//
// None of these may lose a file: a target is replaced only by a file that is known to
// be complete, and a source is deleted only once its content stands at the target.
#include "BackupFilesManager.h"
#include "backupfiles.h"

#include "catalogue/CatalogueWriter.h"
#include "catalogue/HostText.h"
#include "catalogue/RecordStore.h"
#include "catalogue/Recording.h"
#include "journal/Journal.h"
#include "platform/AtomicFile.h"
#include "platform/Platform.h"
#include "store/StagingPath.h"

#include <QFile>
#include <QFileInfo>

using backupfiles::fromHost;
using backupfiles::lastComponent;

namespace {

// The two paths reach one file: equal as QFileInfo decides (the same path, or the same
// canonical path through another spelling; on Windows letter case aside). Two paths at
// which nothing exists count as one.
bool sameFile(const QString &a, const QString &b)
{
    return QFileInfo(a) == QFileInfo(b);
}

// A copy goes through a temporary file, which the journal hears of by its own name
// first: a kill during the copy leaves that very file, and the next creation removes
// it, and nothing else.
std::function<void(const QString &)> announcingCopies(backupfiles::Journal &journal)
{
    return [&journal](const QString &target) { journal.copying(target); };
}

unsigned int sizeOnDisk(const QString &path)
{
    // Sizes in the catalogue are 32 bits; nothing there gives 0.
    return static_cast<unsigned int>(QFile(path).size());
}

// True only when both files could be read whole and hold the same bytes; a file that
// cannot be read is not known to be a copy of anything.
bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)
        || first.size() != second.size())
        return false;
    for (;;) {
        const QByteArray x = first.read(64 * 1024);
        const QByteArray y = second.read(64 * 1024);
        if (x != y || first.error() != QFileDevice::NoError
            || second.error() != QFileDevice::NoError)
            return false;
        if (x.isEmpty())
            return first.atEnd() && second.atEnd();
    }
}

} // namespace

void BackupFilesManager::copyFile(const char *source, const char *target)
{
    const backupfiles::JournalCall call(*journal);
    const QString targetName = fromHost(target);
    const backupfiles::BackupPlace fromPlace =
        backupfiles::placeInBackup(fromHost(source), rootDir, backupId);
    const backupfiles::BackupPlace toPlace =
        backupfiles::placeInBackup(targetName, rootDir, backupId);
    // A path that leaves the backup through ".." is the device's reach beyond it: such
    // a copy is neither read nor written, and nothing is recorded.
    if (fromPlace.kind == backupfiles::BackupPlace::Escaping
        || toPlace.kind == backupfiles::BackupPlace::Escaping)
        return;
    const QString &from = fromPlace.path;
    const QString &to = toPlace.path;
    // A name that no file here can have (Windows refuses some characters) would be
    // recorded for a file that is not there.
    if (!backupfiles::fileSystemHolds(lastComponent(targetName))) {
        backupfiles::reportNotAdded(target);
        return;
    }
    // A copy whose name the catalogue document cannot hold would stand in the backup
    // folder unlisted, so it is not made; updateFile below refuses the name with its
    // line. Copying a file onto itself, under whatever spelling, would at best change
    // nothing.
    if (backupfiles::documentHolds(lastComponent(targetName)) && from != to && QFile::exists(from)
        && !sameFile(from, to)) {
        backupfiles::copyReplacing(from, to, announcingCopies(*journal));
    }
    // The host learns nothing from the copy itself; the catalogue records what the
    // target now holds.
    updateFile(target, sizeOnDisk(to));
}

int BackupFilesManager::moveFile(const char *source, const char *target)
{
    const backupfiles::JournalCall call(*journal);
    // The catalogue knows the files by the host's names; the disk is reached through
    // the places below.
    const QString named = fromHost(source);
    const QString targetName = fromHost(target);
    const backupfiles::BackupPlace fromPlace = backupfiles::placeInBackup(named, rootDir, backupId);
    const backupfiles::BackupPlace toPlace =
        backupfiles::placeInBackup(targetName, rootDir, backupId);
    // A move that would take a file out of the backup through "..", or bring one in
    // from beyond it, changes nothing.
    if (fromPlace.kind == backupfiles::BackupPlace::Escaping
        || toPlace.kind == backupfiles::BackupPlace::Escaping)
        return MoveFailed;
    const QString &from = fromPlace.path;
    const QString &to = toPlace.path;
    // A staged source moves from where moveFileoutSnapshot has put it.
    const QString moved = backupfiles::finalPath(fromPlace);
    if (sameFile(moved, to))
        return MoveSameFile;

    // The piece from the last "/" on, so a target name that merely ends with the
    // source's name (abc, xabc) does not count as the same name.
    const int slash = named.lastIndexOf(QLatin1Char('/'));
    const QString tail = slash < 0 ? named : named.mid(slash);
    const bool keepsName = targetName.endsWith(tail);
    // A move to a name the catalogue document cannot hold would leave the file
    // unlisted, so it is refused before anything on the disk changes; so is one to a
    // name that no file here can have.
    if (!keepsName
        && (!backupfiles::documentHolds(lastComponent(targetName))
            || !backupfiles::fileSystemHolds(lastComponent(targetName)))) {
        backupfiles::reportNotAdded(target);
        return MoveFailed;
    }

    if (!QFile::exists(moved) || !backupfiles::moveReplacing(moved, to, announcingCopies(*journal)))
        return MoveFailed;
    if (keepsName)
        return MoveKeptName;

    updateFile(target, sizeOnDisk(to));
    // The source's name leaves the catalogue. Where the file system ignores letter
    // case, the source can be the very file just moved to the target; that one stays,
    // under both names.
    if (sameFile(from, to))
        return MoveRenamed;
    // A file still at the source (a staged copy, or the source itself when a move
    // between volumes could not remove it) goes with its name only when it holds the
    // bytes just moved. A staged copy whose bytes differ is a newer version that the
    // host staged after the older one reached the final path: it exists nowhere else.
    if (QFile::exists(from) && sameBytes(from, to))
        QFile::remove(from);
    backupfiles::EntryState before;
    backupfiles::forgetEntry(records, lastComponent(named), &before);
    journal->note(backupfiles::ChangeOp::Forget, lastComponent(named), 0, 0, before);
    return MoveRenamed;
}

int BackupFilesManager::moveFileoutSnapshot(const char *path)
{
    const backupfiles::BackupPlace place =
        backupfiles::placeInBackup(fromHost(path), rootDir, backupId);
    // "<id>/Snapshot/../../<other id>/Snapshot/x" would take another backup's file.
    if (place.kind == backupfiles::BackupPlace::Escaping)
        return -1;
    const QString &staged = place.path;
    if (staged.indexOf(backupfiles::stagingMarker(), place.part, Qt::CaseSensitive) < 0)
        return 0;
    // A file already taken out of the staging folder is not there any more; the one
    // at its final path is then the only copy and must stay.
    if (!QFile::exists(staged))
        return -1;
    return backupfiles::moveReplacing(staged, backupfiles::finalPath(place),
                                      announcingCopies(*journal))
               ? 0
               : -1;
}

// Copies, moves and moves out of the staging folder.
//
// None of these may lose a file: a target is replaced only by a file that is known to
// be complete, and a source is deleted only once its content stands at the target.
#include "BackupFilesManager.h"
#include "backupfiles.h"

#include "catalogue/BackupPaths.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/HostText.h"
#include "catalogue/ManagerUpdates.h"
#include "catalogue/RecordStore.h"
#include "catalogue/Recording.h"
#include "journal/Journal.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <cstring>

using backupfiles::fileStatus;
using backupfiles::FileStatus;
using backupfiles::fromHostPath;
using backupfiles::lastComponent;
using backupfiles::Links;
using backupfiles::Outcome;

namespace {

// A copy goes through a temporary file, which the journal hears of by its own name
// first: a kill during the copy leaves that very file, and the next creation removes
// it, and nothing else.
std::function<void(const QString &)> announcingCopies(backupfiles::Journal &journal)
{
    return [&journal](const QString &target) { journal.copying(target); };
}

// Whether updateFile would record a file of this name: a path with a "/", whose last
// component the document and the file system here can both hold. A target that it
// would refuse is not made at all, since it would stand in the backup folder unlisted.
bool recordable(const QString &target)
{
    const QString name = lastComponent(target);
    return target.contains(QLatin1Char('/')) && backupfiles::documentHolds(name)
           && backupfiles::fileSystemHolds(name);
}

// Sizes in the catalogue are 32 bits, like every size the host reports.
unsigned int catalogueSize(const FileStatus &status)
{
    return static_cast<unsigned int>(status.size);
}

// True only when both files could be read whole and hold the same bytes; a file that
// cannot be read is not known to be a copy of anything.
bool sameBytes(const QString &a, const QString &b)
{
    backupfiles::File first, second;
    FileStatus x, y;
    if (!first.open(a, backupfiles::File::Access::Read).done()
        || !second.open(b, backupfiles::File::Access::Read).done() || !first.status(x).done()
        || !second.status(y).done() || x.type != FileStatus::Regular
        || y.type != FileStatus::Regular || x.size != y.size)
        return false;
    QByteArray one(64 * 1024, Qt::Uninitialized), other(64 * 1024, Qt::Uninitialized);
    for (;;) {
        qint64 gotOne = 0, gotOther = 0;
        if (!first.read(one.data(), one.size(), gotOne).done()
            || !second.read(other.data(), other.size(), gotOther).done() || gotOne != gotOther
            || std::memcmp(one.constData(), other.constData(), size_t(gotOne)) != 0)
            return false;
        if (gotOne == 0)
            return true;
    }
}

} // namespace

void BackupFilesManager::copyFile(const char *source, const char *target)
{
    if (idRefused)
        return;
    const backupfiles::JournalCall call(*journal);
    const QString targetName = fromHostPath(target);
    // A name the catalogue could not record is refused whatever its path: one that
    // Windows changes may lead anywhere ("nul.txt" is the device).
    if (!recordable(targetName)) {
        backupfiles::reportNotAdded(target);
        return;
    }
    const backupfiles::BackupPlace fromPlace =
        backupfiles::placeInBackup(fromHostPath(source), rootDir, backupId);
    const backupfiles::BackupPlace toPlace =
        backupfiles::placeInBackup(targetName, rootDir, backupId);
    // A path that leaves the backup through ".." is the device's reach beyond it: such
    // a copy is neither read nor written, and nothing is recorded.
    if (fromPlace.kind == backupfiles::BackupPlace::Escaping
        || toPlace.kind == backupfiles::BackupPlace::Escaping)
        return;
    const QString &from = fromPlace.path;
    const QString &to = toPlace.path;
    // What cannot be looked at is neither copied nor recorded: a failure is not "no
    // file". Copying a file onto itself, under whatever spelling, would at best change
    // nothing.
    FileStatus original, standing;
    const Outcome sourceLooked = fileStatus(from, Links::Followed, original);
    const Outcome targetLooked = fileStatus(to, Links::Followed, standing);
    if (sourceLooked.failed() || targetLooked.failed())
        return;
    // The host learns nothing from the copy itself; the catalogue records what the
    // target now holds: the copy, or what stood there before (nothing: size 0).
    qint64 size = targetLooked.done() ? standing.size : 0;
    if (sourceLooked.done() && !(targetLooked.done() && original.identity == standing.identity))
        (void)backupfiles::copyReplacing(from, to, announcingCopies(*journal), &size);
    backupfiles::recordReportedFile(records, *journal, targetName, target,
                                    static_cast<unsigned int>(size));
}

int BackupFilesManager::moveFile(const char *source, const char *target)
{
    if (idRefused)
        return MoveFailed;
    const backupfiles::JournalCall call(*journal);
    // The catalogue knows the files by the host's names; the disk is reached through
    // the places below.
    const QString named = fromHostPath(source);
    const QString targetName = fromHostPath(target);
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
    // A staged source moves from where moveFileoutSnapshot has put it. The two are one
    // file when they are by identity, whatever their spelling; what cannot be looked at
    // is not moved.
    const QString moved = backupfiles::finalPath(fromPlace);
    FileStatus movedStatus, standing;
    const Outcome movedLooked = fileStatus(moved, Links::Followed, movedStatus);
    const Outcome targetLooked = fileStatus(to, Links::Followed, standing);
    if (movedLooked.failed() || targetLooked.failed()) {
        // A target that no file can be named (on Windows, a name with a character it
        // refuses) is one the catalogue could not record either: its line tells so.
        if (targetLooked.failed() && !recordable(targetName))
            backupfiles::reportNotAdded(target);
        return MoveFailed;
    }
    if ((movedLooked.absent() && targetLooked.absent())
        || (movedLooked.done() && targetLooked.done() && movedStatus.identity == standing.identity))
        return MoveSameFile;
    // A staged source moves from its final path; the staged file itself is never what it
    // replaces: its bytes may be a newer version that exists nowhere else. A target that
    // is the source itself, by identity, is no move at all.
    if (moved != from && targetLooked.done()) {
        FileStatus staged;
        const Outcome stagedLooked = fileStatus(from, Links::Followed, staged);
        if (stagedLooked.failed())
            return MoveFailed;
        if (stagedLooked.done() && staged.identity == standing.identity)
            return MoveSameFile;
    }

    // The piece from the last "/" on, so a target name that merely ends with the
    // source's name (abc, xabc) does not count as the same name.
    const int slash = named.lastIndexOf(QLatin1Char('/'));
    const QString tail = slash < 0 ? named : named.mid(slash);
    const bool keepsName = targetName.endsWith(tail);
    // A move to a name the catalogue cannot record would leave the file unlisted, so it
    // is refused before anything on the disk changes.
    if (!keepsName && !recordable(targetName)) {
        backupfiles::reportNotAdded(target);
        return MoveFailed;
    }

    // The moved file's own name, where the source reaches it by another spelling
    // (letter case, its short name on Windows): that entry leaves with the file.
    QString own;
    if (movedLooked.absent() || !backupfiles::nameOnDisk(moved, own).done())
        own.clear();
    if (movedLooked.absent()
        || !backupfiles::moveReplacing(moved, to, announcingCopies(*journal)).done())
        return MoveFailed;
    if (keepsName)
        return MoveKeptName;

    // The very file just moved: its size, and what stands at the target now.
    FileStatus arrived;
    const Outcome arrivedLooked = fileStatus(to, Links::Followed, arrived);
    backupfiles::recordReportedFile(records, *journal, targetName, target,
                                    catalogueSize(arrivedLooked.done() ? arrived : movedStatus));
    // The source's name leaves the catalogue. Where the file system ignores letter
    // case, the source can be the very file just moved to the target; that one stays,
    // under both names.
    FileStatus left;
    const Outcome leftLooked = fileStatus(from, Links::Followed, left);
    if (leftLooked.done() && arrivedLooked.done() && left.identity == arrived.identity)
        return MoveRenamed;
    // A file still at the source (a staged copy, or the source itself when a move
    // between volumes could not remove it) goes with its name only when it holds the
    // bytes just moved. A staged copy whose bytes differ is a newer version that the
    // host staged after the older one reached the final path: it exists nowhere else.
    if (leftLooked.done() && sameBytes(from, to))
        (void)backupfiles::removeName(from);
    forgetName(lastComponent(named));
    if (!own.isEmpty() && own != lastComponent(named) && own != lastComponent(targetName))
        forgetName(own);
    return MoveRenamed;
}

int BackupFilesManager::moveFileoutSnapshot(const char *path)
{
    if (idRefused)
        return BackupFilesFailed;
    const backupfiles::BackupPlace place =
        backupfiles::placeInBackup(fromHostPath(path), rootDir, backupId);
    // "<id>/Snapshot/../../<other id>/Snapshot/x" would take another backup's file.
    if (place.kind == backupfiles::BackupPlace::Escaping)
        return BackupFilesFailed;
    const QString &staged = place.path;
    if (staged.indexOf(backupfiles::stagingMarker(), place.part, Qt::CaseSensitive) < 0)
        return BackupFilesOk;
    // A file already taken out of the staging folder is not there any more; the one
    // at its final path is then the only copy and must stay. One that cannot be looked
    // at stays where it is.
    FileStatus status;
    if (!fileStatus(staged, Links::Followed, status).done())
        return BackupFilesFailed;
    return backupfiles::moveReplacing(staged, backupfiles::finalPath(place),
                                      announcingCopies(*journal))
                   .done()
               ? BackupFilesOk
               : BackupFilesFailed;
}

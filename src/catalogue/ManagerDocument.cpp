// Loading and saving the catalogue document "<rootDir>/<backupId>.xml".
#include "BackupFilesManager.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/HostText.h"
#include "catalogue/RecordStore.h"
#include "journal/ApplyChange.h"
#include "journal/Journal.h"
#include "platform/AtomicFile.h"
#include "platform/FileDevice.h"
#include "platform/Files.h"

#include <QDomDocument>

using backupfiles::backupPath;
using backupfiles::DocumentState;

namespace {

// Reads the catalogue document at path into records, with the fingerprint of the very
// file read: streamed when it has the shape this library writes; any other document
// is read by general.
DocumentState readCatalogue(const QString &path, backupfiles::RecordStore &records,
                            const std::function<bool(QIODevice &)> &general, QByteArray &damaged,
                            QByteArray &fingerprint)
{
    const auto parse = [&](backupfiles::FileDevice &file) {
        return backupfiles::readWrittenCatalogue(file, file.size(), records)
               || (file.seek(0) && general(file));
    };
    fingerprint.clear();
    return backupfiles::readDocument(path, parse, damaged, &fingerprint);
}

} // namespace

void BackupFilesManager::loadBaseInfo()
{
    // The catalogue starts afresh: a name that stayed findable from an earlier load, but
    // listed nowhere, would take a later update of that name in place and leave it out of
    // the saved document. (A new manager's catalogue is empty already.)
    if (!backupfiles::readStore(records).isEmpty())
        records = backupfiles::ManagerStore(new backupfiles::ManagerRecords);
    if (rootDir.isEmpty() || backupId.isEmpty() || idRefused)
        return;

    QByteArray readFingerprint;
    QByteArray damaged;
    const QString path = backupPath(rootDir, backupId, QStringLiteral(".xml"));
    damagedCatalogue.clear();
    hasDamagedCatalogue = false;
    unreadCatalogue = false;
    const DocumentState state = readCatalogue(
        path, backupfiles::ownStore(records),
        [this](QIODevice &file) { return parserFileInfoInFile(file); }, damaged, readFingerprint);
    switch (state) {
    case DocumentState::Damaged:
        damagedCatalogue = damaged;
        hasDamagedCatalogue = true;
        break;
    case DocumentState::Unreadable:
    case DocumentState::Undetermined:
    case DocumentState::NotRead:
    case DocumentState::Parsed:
        break;
    }
    // A document that could not be read is never replaced because of that: the save
    // reads it again, and the session's changes, journaled meanwhile, go onto it; only
    // one that still cannot be read, for a reason of its own, is moved aside then.
    backupfiles::ChangeReplay replay(records);
    const bool known = state != DocumentState::Undetermined && state != DocumentState::Unreadable;
    journal->take(path, known, readFingerprint, replay, [this] { return saveFilesInfo() == 0; });

    // The inventory is small and read as a tree; one that cannot be read adds nothing.
    QDomDocument document;
    const auto readInventory = [&document](backupfiles::FileDevice &file) {
        return backupfiles::parseDocument(file, document) && file.failure().done();
    };
    QByteArray refused;
    if (backupfiles::readDocument(backupPath(rootDir, backupId, QStringLiteral("_app.xml")),
                                  readInventory, refused)
        == DocumentState::Parsed)
        parserAppInfo(document);
}

bool BackupFilesManager::parserFileInfoInFile(QIODevice &document)
{
    return backupfiles::readGeneralCatalogue(document, backupfiles::ownStore(records));
}

int BackupFilesManager::saveFilesInfo()
{
    // Without both names the document's path would be "/.xml", or lie outside the root:
    // a manager made so holds a catalogue for the session and writes nothing; nor does
    // one whose id names no one folder here.
    if (rootDir.isEmpty() || backupId.isEmpty() || idRefused)
        return -1;
    const QString named = backupPath(rootDir, backupId, QStringLiteral(".xml"));
    // The catalogue lacks what the document or a journal found at load holds: the two
    // are brought together first, as the next creation would, over the document read
    // again now. Should it still not be had, nothing is replaced: the document and the
    // journal stay for the next creation.
    if (journal->mustMerge()) {
        backupfiles::ManagerStore merged(new backupfiles::ManagerRecords);
        QByteArray damaged, readFingerprint;
        backupfiles::RecordStore &store = backupfiles::ownStore(merged);
        const DocumentState state = readCatalogue(
            named, store,
            [&store](QIODevice &file) { return backupfiles::readGeneralCatalogue(file, store); },
            damaged, readFingerprint);
        backupfiles::ChangeReplay replay(merged);
        if (state == DocumentState::Undetermined || !journal->replayOnto(readFingerprint, replay)) {
            journal->saveFailed();
            return -1;
        }
        if (state == DocumentState::Damaged) {
            damagedCatalogue = damaged;
            hasDamagedCatalogue = true;
        } else if (state == DocumentState::Unreadable) {
            // Moved aside below: that very file, should another take its name meanwhile.
            unreadCatalogue = true;
            backupfiles::FileStatus status;
            unreadFingerprint =
                backupfiles::fileStatus(named, backupfiles::Links::Followed, status).done()
                    ? status.fingerprint
                    : QByteArray();
        }
        records = merged;
        journal->merged(readFingerprint);
    }

    QString document;
    if (!backupfiles::documentTarget(named, document).done()
        || !backupfiles::mayReplaceDocument(document)) {
        journal->saveFailed();
        return -1;
    }

    // A document that could not be read is kept before anything replaces it: one
    // refused by the reader from the bytes that were read, one never read whole by
    // moving it aside as it stands. The host has worked from an empty catalogue, so the
    // new document is the session's, and the old one survives beside it for whoever
    // needs it back. Only that very file is moved: once another manager of this backup
    // has saved, the document is that manager's, and the one that could not be read
    // already stands aside (moving again would put the other manager's document over
    // it). A file that could not even be told apart at creation is moved whatever it is
    // now. The copy stands beside the document itself, so that a document reached
    // through a link keeps it on its own volume and the move aside is a rename, and
    // under a free name: a copy kept earlier is evidence too.
    QString aside;
    if (hasDamagedCatalogue) {
        aside = backupfiles::asideName(document);
        if (aside.isEmpty() || !backupfiles::saveDocumentAtomically(aside, damagedCatalogue)) {
            journal->saveFailed();
            return -1;
        }
        // Kept once: a save tried again keeps no second copy of the same bytes.
        damagedCatalogue.clear();
        hasDamagedCatalogue = false;
        aside.clear();
    } else if (unreadCatalogue) {
        backupfiles::FileStatus standing;
        const backupfiles::Outcome looked =
            backupfiles::fileStatus(document, backupfiles::Links::Followed, standing);
        if (!looked.done() && !looked.absent()) {
            journal->saveFailed();
            return -1;
        }
        if (looked.done()
            && (unreadFingerprint.isEmpty() || standing.fingerprint == unreadFingerprint)) {
            aside = backupfiles::asideName(document);
            if (aside.isEmpty() || !backupfiles::mayReplaceDocument(aside)
                || !backupfiles::replaceFile(document, aside).done()) {
                journal->saveFailed();
                return -1;
            }
        }
    }
    // Written as it is made: a million entries are never held as one block of bytes.
    const auto write = [this](QIODevice &file) {
        return backupfiles::writeCatalogueDocument(backupfiles::readStore(records), file);
    };
    const auto beforeCreate = [this](const QString &temporary) { journal->savingInto(temporary); };
    const auto beforeRename = [this](const QString &temporary) { journal->saving(temporary); };
    if (!backupfiles::saveDocumentAtomically(document, write, beforeCreate, beforeRename)) {
        if (!aside.isEmpty())
            (void)backupfiles::replaceFile(aside, document);
        journal->saveFailed();
        return -1;
    }
    damagedCatalogue.clear();
    hasDamagedCatalogue = false;
    unreadCatalogue = false;
    journal->saved();
    return 0;
}

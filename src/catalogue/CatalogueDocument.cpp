// Loading and saving the catalogue document "<rootDir>/<backupId>.xml".
#include "BackupFilesManager.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/HostText.h"
#include "catalogue/RecordStore.h"
#include "journal/ApplyChange.h"
#include "journal/Journal.h"
#include "platform/AtomicFile.h"
#include "platform/Platform.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

using backupfiles::backupPath;
using backupfiles::DocumentState;

void BackupFilesManager::loadBaseInfo()
{
    backupfiles::ownStore(records).clearTopLevel();
    if (rootDir.isEmpty() || backupId.isEmpty())
        return;

    // Streamed when it has the shape this library writes; any other document is read
    // by parserFileInfoInFile.
    QByteArray readFingerprint;
    const auto readCatalogue = [this, &readFingerprint](QFile &file) {
        readFingerprint = backupfiles::fileFingerprint(file);
        return backupfiles::readWrittenCatalogue(file, file.size(), backupfiles::ownStore(records))
               || (file.seek(0) && parserFileInfoInFile(file));
    };
    QByteArray damaged;
    const QString path = backupPath(rootDir, backupId, QStringLiteral(".xml"));
    switch (backupfiles::readDocument(path, readCatalogue, damaged)) {
    case DocumentState::Damaged:
        damagedCatalogue = damaged;
        hasDamagedCatalogue = true;
        break;
    case DocumentState::Unreadable:
        unreadCatalogue = true;
        unreadFingerprint = backupfiles::fileFingerprint(path);
        break;
    case DocumentState::NotRead:
    case DocumentState::Parsed:
        break;
    }
    backupfiles::ChangeReplay replay(records);
    journal->take(path, readFingerprint, replay);

    // The inventory is small and read as a tree; one that cannot be read adds nothing.
    QDomDocument document;
    const auto readInventory = [&document](QFile &file) {
        return backupfiles::parseDocument(file, document) && file.error() == QFileDevice::NoError;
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
    const QString document =
        backupfiles::documentTarget(backupPath(rootDir, backupId, QStringLiteral(".xml")));
    if (document.isEmpty() || !backupfiles::mayReplaceDocument(document))
        return -1;
    // Beside the document itself, so that a document reached through a link keeps its
    // copy on its own volume and the move aside below is a rename.
    const QString damagedCopy = document + QStringLiteral(".damaged");

    // A document that could not be read is kept before anything replaces it: one
    // refused by the reader from the bytes that were read, one never read whole by
    // moving it aside as it stands. The latter holds also when it has become readable
    // since (a descriptor shortage, an antivirus's lock): the host has worked from an
    // empty catalogue, so the new document is the session's, and the old one survives
    // beside it for whoever needs it back. Only that very file is moved: once another
    // manager of this backup has saved, the document is that manager's, and the one
    // that could not be read already stands aside (moving again would put the other
    // manager's document over it). A file that could not even be told apart at
    // creation is moved whatever it is now.
    bool movedAside = false;
    if (hasDamagedCatalogue) {
        if (!backupfiles::saveDocumentAtomically(damagedCopy, damagedCatalogue))
            return -1;
    } else if (unreadCatalogue && QFileInfo(document).exists()
               && (unreadFingerprint.isEmpty()
                   || backupfiles::fileFingerprint(document) == unreadFingerprint)) {
        if (!backupfiles::mayReplaceDocument(damagedCopy)
            || backupfiles::replaceFile(document, damagedCopy)
                   != backupfiles::RenameResult::Renamed)
            return -1;
        movedAside = true;
    }
    // Written as it is made: a million entries are never held as one block of bytes.
    const auto write = [this](QFile &file) {
        return backupfiles::writeCatalogueDocument(backupfiles::readStore(records), file);
    };
    const auto beforeCreate = [this](const QString &temporary) { journal->savingInto(temporary); };
    const auto beforeRename = [this](const QString &temporary) { journal->saving(temporary); };
    if (!backupfiles::saveDocumentAtomically(document, write, beforeCreate, beforeRename)) {
        if (movedAside)
            backupfiles::replaceFile(damagedCopy, document);
        return -1;
    }
    damagedCatalogue.clear();
    hasDamagedCatalogue = false;
    unreadCatalogue = false;
    journal->saved();
    return 0;
}

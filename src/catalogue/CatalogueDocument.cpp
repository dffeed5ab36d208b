// Loading and saving the catalogue document "<rootDir>/<backupId>.xml".
#include "BackupFilesManager.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/FileEntry.h"
#include "platform/AtomicFile.h"

#include <QDomDocument>
#include <QFile>

using backupfiles::backupPath;
using backupfiles::DocumentState;

namespace {

// Reads and parses a document. A file that cannot be opened is not read; one that
// opens but does not parse, or exceeds the nesting and entity limits, is damaged.
DocumentState readDocument(const QString &path, QDomDocument &document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return DocumentState::NotRead;
    const QByteArray bytes = file.readAll();
    file.close();
    return backupfiles::parseDocument(bytes, document) ? DocumentState::Parsed
                                                       : DocumentState::Damaged;
}

} // namespace

void BackupFilesManager::loadBaseInfo()
{
    rootNames.clear();
    if (rootDir.isEmpty() || backupId.isEmpty())
        return;

    // The catalogue is streamed when it has the shape this library writes; only other
    // documents are parsed into a tree (parserFileInfoInFile's walk).
    QByteArray damaged;
    if (backupfiles::readCatalogueDocument(backupPath(rootDir, backupId, QStringLiteral(".xml")),
                                           fileMap, rootNames, damaged)
        == DocumentState::Damaged) {
        damagedCatalogue = damaged;
        hasDamagedCatalogue = true;
    }

    QDomDocument document;
    if (readDocument(backupPath(rootDir, backupId, QStringLiteral("_app.xml")), document)
        == DocumentState::Parsed)
        parserAppInfo(document);
}

void BackupFilesManager::parserFileInfoInFile(QDomDocument document)
{
    backupfiles::readCatalogueTree(document, fileMap, rootNames);
}

int BackupFilesManager::saveFilesInfo()
{
    const QString document = backupfiles::documentTarget(backupPath(rootDir, backupId, QStringLiteral(".xml")));
    if (document.isEmpty() || !backupfiles::mayReplaceDocument(document))
        return -1;
    // Beside the document itself, so that a document reached through a link keeps its
    // copy on its own volume.
    const QString damagedCopy = document + QStringLiteral(".damaged");

    // A document that could not be read is kept before anything replaces it.
    if (hasDamagedCatalogue && !backupfiles::saveDocumentAtomically(damagedCopy, damagedCatalogue))
        return -1;
    // Written as it is made: a million entries are never held as one block of bytes.
    const auto write = [this](QFile &file) {
        return backupfiles::writeCatalogueDocument(fileMap, rootNames, file);
    };
    if (!backupfiles::saveDocumentAtomically(document, write))
        return -1;
    damagedCatalogue.clear();
    hasDamagedCatalogue = false;
    return 0;
}

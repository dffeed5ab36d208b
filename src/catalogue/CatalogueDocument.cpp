// Loading and saving the catalogue document "<rootDir>/<backupId>.xml".
#include "BackupFilesManager.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/FileEntry.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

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

// Replaces the file at path with bytes, or leaves it as it was: the new content goes
// to a temporary file beside it that is renamed over it only once complete.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // An unfinished QSaveFile discards its temporary file.
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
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
    // A document that could not be read is kept before anything replaces it.
    if (hasDamagedCatalogue) {
        if (!writeAtomically(backupPath(rootDir, backupId, QStringLiteral(".xml.damaged")),
                             damagedCatalogue))
            return -1;
    }
    // Written as it is made: a million entries are never held as one block of bytes.
    QSaveFile file(backupPath(rootDir, backupId, QStringLiteral(".xml")));
    if (!file.open(QIODevice::WriteOnly)
        || !backupfiles::writeCatalogueDocument(fileMap, rootNames, file) || !file.commit())
        return -1;
    damagedCatalogue.clear();
    hasDamagedCatalogue = false;
    return 0;
}

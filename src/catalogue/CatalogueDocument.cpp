// Loading and saving the catalogue document "<rootDir>/<backupId>.xml".
#include "BackupFilesManager.h"

#include "catalogue/DocumentGuard.h"
#include "catalogue/FileEntry.h"
#include "platform/AtomicFile.h"

#include <QDomDocument>
#include <QFile>

using backupfiles::backupPath;

namespace {

enum class DocumentState { NotRead, Parsed, Damaged };

// Reads and parses a document. A file that cannot be opened is not read; one that
// opens but does not parse, or exceeds the nesting and entity limits, is damaged.
DocumentState readDocument(const QString &path, QDomDocument &document, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return DocumentState::NotRead;
    bytes = file.readAll();
    file.close();
    if (!backupfiles::withinDocumentLimits(backupfiles::decodeDocument(bytes)))
        return DocumentState::Damaged;
    return document.setContent(bytes) ? DocumentState::Parsed : DocumentState::Damaged;
}

FileEntryPtr readEntry(const QDomElement &element, bool isDirectory)
{
    const QString name = element.firstChildElement(QStringLiteral("name")).text();
    const quint32 size = element.firstChildElement(QStringLiteral("len")).text().toUInt(nullptr, 10);
    const qint64 time = element.firstChildElement(QStringLiteral("time")).text().toLongLong(nullptr, 10);
    return backupfiles::makeEntry(name, isDirectory, size, time);
}

QDomElement textElement(QDomDocument &document, const QString &tag, const QString &text)
{
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    return element;
}

QDomElement entryElement(QDomDocument &document, const FileEntry &entry)
{
    QDomElement element = document.createElement(
        entry.isDirectory ? QStringLiteral("dir") : QStringLiteral("file"));
    element.appendChild(textElement(document, QStringLiteral("name"), entry.name));
    element.appendChild(textElement(document, QStringLiteral("len"), QString::number(entry.size)));
    element.appendChild(textElement(document, QStringLiteral("time"), QString::number(entry.time)));
    return element;
}

} // namespace

void BackupFilesManager::loadBaseInfo()
{
    rootNames.clear();
    if (rootDir.isEmpty() || backupId.isEmpty())
        return;

    {
        QDomDocument document;
        QByteArray bytes;
        switch (readDocument(backupPath(rootDir, backupId, QStringLiteral(".xml")), document, bytes)) {
        case DocumentState::Parsed:
            parserFileInfoInFile(document);
            break;
        case DocumentState::Damaged:
            damagedCatalogue = bytes;
            hasDamagedCatalogue = true;
            break;
        case DocumentState::NotRead:
            break;
        }
    }

    QDomDocument document;
    QByteArray bytes;
    if (readDocument(backupPath(rootDir, backupId, QStringLiteral("_app.xml")), document, bytes)
        == DocumentState::Parsed)
        parserAppInfo(document);
}

void BackupFilesManager::parserFileInfoInFile(QDomDocument document)
{
    const QDomElement root = document.documentElement();
    const QString dirTag = QStringLiteral("dir");
    const QString fileTag = QStringLiteral("file");

    // All directories first, then the loose files, each in document order.
    for (QDomElement dir = root.firstChildElement(dirTag); !dir.isNull();
         dir = dir.nextSiblingElement(dirTag)) {
        // Held here as well as in the map: one of its files may take its name.
        const FileEntryPtr directory = readEntry(dir, true);
        rootNames.append(directory->name);
        fileMap.insert(directory->name, directory);
        for (QDomElement file = dir.firstChildElement(fileTag); !file.isNull();
             file = file.nextSiblingElement(fileTag)) {
            const FileEntryPtr entry = readEntry(file, false);
            directory->children.append(entry->name);
            fileMap.insert(entry->name, entry);
        }
    }
    for (QDomElement file = root.firstChildElement(fileTag); !file.isNull();
         file = file.nextSiblingElement(fileTag)) {
        const FileEntryPtr entry = readEntry(file, false);
        rootNames.append(entry->name);
        fileMap.insert(entry->name, entry);
    }
}

int BackupFilesManager::saveFilesInfo()
{
    QDomDocument document(QStringLiteral("files"));
    QDomElement root = document.createElement(QStringLiteral("root"));
    document.appendChild(root);

    const QStringList names = rootNames;
    for (const QString &name : names) {
        const FileEntryPtr entry = backupfiles::findEntry(fileMap, name);
        if (!entry)
            continue;
        QDomElement element = entryElement(document, *entry);
        const QStringList children = entry->children;
        for (const QString &childName : children) {
            if (const FileEntryPtr child = backupfiles::findEntry(fileMap, childName))
                element.appendChild(entryElement(document, *child));
        }
        root.appendChild(element);
    }
    const QByteArray bytes = document.toByteArray(1);

    // A document that could not be read is kept before anything replaces it.
    if (hasDamagedCatalogue) {
        if (!backupfiles::writeFileAtomically(backupPath(rootDir, backupId, QStringLiteral(".xml.damaged")),
                             damagedCatalogue))
            return -1;
    }
    if (!backupfiles::writeFileAtomically(backupPath(rootDir, backupId, QStringLiteral(".xml")), bytes))
        return -1;
    damagedCatalogue.clear();
    hasDamagedCatalogue = false;
    return 0;
}

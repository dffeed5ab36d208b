#include "Catalogue.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/DocumentGuard.h"
#include "catalogue/FileEntry.h"
#include "platform/AtomicFile.h"

#include <QXmlStreamReader>

#include <vector>

namespace tool {

struct Catalogue::Store
{
    FileMap map;
    QStringList rootNames;
};

namespace {

const QStringList &names(const void *list)
{
    return *static_cast<const QStringList *>(list);
}

} // namespace

int Listing::size() const
{
    return list ? names(list).size() : 0;
}

QString Listing::name(int index) const
{
    return names(list).at(index);
}

Catalogue::Catalogue() : store(new Store) {}

Catalogue::~Catalogue() = default;

Reading Catalogue::read(const QString &path)
{
    store.reset(new Store);
    refused.clear();
    switch (backupfiles::readCatalogueDocument(path, store->map, store->rootNames, refused)) {
    case backupfiles::DocumentState::NotRead:
        return Reading::Missing;
    case backupfiles::DocumentState::Parsed:
        return Reading::Read;
    case backupfiles::DocumentState::Damaged:
        return Reading::Refused;
    case backupfiles::DocumentState::Unreadable:
        break;
    }
    return Reading::Unreadable;
}

Listing Catalogue::topLevel() const
{
    Listing listing;
    listing.list = &store->rootNames;
    return listing;
}

Listing Catalogue::directory(const QString &name) const
{
    // As the library's listing takes it: any record of that name lists its children.
    Listing listing;
    const auto slot = store->map.constFind(name);
    if (slot != store->map.constEnd() && slot.value() && slot.value()->isDirectory)
        listing.list = &slot.value()->children;
    return listing;
}

bool Catalogue::find(const QString &name, Record *record) const
{
    const FileEntryPtr entry = backupfiles::findEntry(store->map, name);
    if (!entry)
        return false;
    record->isDirectory = entry->isDirectory;
    record->size = entry->size;
    record->time = entry->time;
    return true;
}

qint64 Catalogue::recordCount() const
{
    return store->map.size();
}

void Catalogue::addDirectory(const QString &name, qint64 time)
{
    store->rootNames.append(name);
    store->map.insert(name, backupfiles::makeEntry(name, true, 0, time));
}

void Catalogue::addFile(const QString &directory, const QString &name, quint32 size, qint64 time)
{
    if (directory.isEmpty()) {
        store->rootNames.append(name);
    } else if (const FileEntryPtr parent = backupfiles::findEntry(store->map, directory)) {
        parent->children.append(name);
    }
    store->map.insert(name, backupfiles::makeEntry(name, false, size, time));
}

QByteArray Catalogue::document() const
{
    return backupfiles::writeCatalogueDocument(store->map, store->rootNames);
}

void Catalogue::keepUntilExit(std::unique_ptr<Catalogue> catalogue)
{
    // Reachable until the end, so leak checkers do not count it.
    static std::vector<std::unique_ptr<Catalogue>> *kept = new std::vector<std::unique_ptr<Catalogue>>;
    kept->push_back(std::move(catalogue));
}

QString refusalReason(const QByteArray &bytes)
{
    // The library has refused the document already; this only finds words for why.
    // Qt's stream reader builds nothing and keeps no stack of calls, so any document
    // can go through it.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > backupfiles::maxNestingDepth)
            return QStringLiteral("it nests deeper than %1 levels (line %2)")
                .arg(backupfiles::maxNestingDepth)
                .arg(reader.lineNumber());
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (reader.hasError())
        return QStringLiteral("line %1, column %2: %3")
            .arg(reader.lineNumber())
            .arg(reader.columnNumber())
            .arg(reader.errorString());
    return QStringLiteral("its entities go beyond what the library reads: more than %1 "
                          "declarations, %2 characters of replacement text or %3 parentheses")
        .arg(backupfiles::maxEntityDeclarations)
        .arg(backupfiles::maxEntityExpansion)
        .arg(backupfiles::maxSubsetParentheses);
}

bool parseLikeTheLibrary(const QByteArray &bytes, QDomDocument &document)
{
    return backupfiles::parseDocument(bytes, document);
}

bool documentHolds(const QString &name)
{
    return backupfiles::documentHolds(name);
}

bool saveDocument(const QString &path, const QByteArray &bytes)
{
    return backupfiles::saveDocumentAtomically(path, bytes);
}

} // namespace tool

/*
 * Loads a catalogue document into a record store, lays a journal's changes over it, answers
 * lookups and listings from it, and turns it back into document bytes. Each Catalogue owns one
 * store; read() replaces it, and replayJournal() works on what read() left there, together with
 * the fingerprint taken from that document. Listings are borrowed views into that store, so one
 * taken earlier must not be used once either call has replaced it or the Catalogue is gone. The
 * free functions at the end need no Catalogue.
 */
#include "Catalogue.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "catalogue/DocumentGuard.h"
#include "catalogue/RecordStore.h"
#include "journal/JournalReplay.h"
#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>

#include <vector>

namespace tool {

struct Catalogue::Store
{
    // As a manager holds its records, so that a journal's changes are made over them
    // by the library's own replay.
    backupfiles::ManagerStore shared{new backupfiles::ManagerRecords};
    // Refers into shared, so it must stay declared after it: members are initialised in
    // declaration order.
    backupfiles::RecordStore &records = backupfiles::ownStore(shared);
};

namespace {

// Listing keeps its pointers as void so the header needs no library types. The cast holds because
// topLevel() and directory() only ever store RecordList addresses there.
const backupfiles::RecordList &listed(const void *list)
{
    return *static_cast<const backupfiles::RecordList *>(list);
}

} // namespace

int Listing::size() const
{
    return list ? static_cast<int>(listed(list).size()) : 0;
}

// The list holds ids, so the name comes from the store. The index must lie in 0 to size() - 1; a
// negative one would turn into a huge size_t.
QString Listing::name(int index) const
{
    const auto *store = static_cast<const backupfiles::RecordStore *>(records);
    return store->record(listed(list).at(static_cast<size_t>(index)).id).name();
}

Catalogue::Catalogue() : store(new Store) {}

Catalogue::~Catalogue() = default;

Reading Catalogue::read(const QString &path)
{
    // Emptied before reading, so nothing of an earlier document survives a failed read.
    store.reset(new Store);
    refused.clear();
    fingerprint.clear();
    switch (
        backupfiles::readCatalogueDocument(path, store->records, refused, nullptr, &fingerprint)) {
    case backupfiles::DocumentState::NotRead:
        return Reading::Missing;
    case backupfiles::DocumentState::Parsed:
        return Reading::Read;
    case backupfiles::DocumentState::Damaged:
        return Reading::Refused;
    case backupfiles::DocumentState::Unreadable:
    case backupfiles::DocumentState::Undetermined:
        break;
    }
    return Reading::Unreadable;
}

JournalReplay Catalogue::replayJournal(const QString &path)
{
    JournalReplay result;
    QFile file(path);
    if (!file.exists())
        return result;
    QByteArray bytes;
    // readAll() can return part of the file when it fails, so the error is checked after it; a
    // journal cut short by a read error is never replayed.
    if (!file.open(QIODevice::ReadOnly)
        || (bytes = file.readAll(), file.error() != QFile::NoError)) {
        result.state = JournalReplay::Unreadable;
        return result;
    }
    backupfiles::ChangeReplay replay(store->shared);
    const backupfiles::JournalReplayed replayed =
        backupfiles::replayJournalBytes(bytes, fingerprint, replay);
    if (replayed.state == backupfiles::JournalScan::Unreadable) {
        result.state = JournalReplay::NotJournal;
        return result;
    }
    result.state = JournalReplay::Replayed;
    result.changes = replayed.changes;
    result.folded = replayed.folded;
    // A damaged tail still counts as Replayed; only this flag tells the caller.
    result.damagedTail = replayed.state == backupfiles::JournalScan::DamagedTail;
    // What the release writes, read back: a removed top-level name is listed for the
    // session but not saved.
    QByteArray written = backupfiles::writeCatalogueDocument(backupfiles::readStore(store->shared));
    // QBuffer works on written itself, which must therefore outlive it.
    QBuffer device(&written);
    // Read into a second store, so that a failure here leaves the replayed records in place.
    std::unique_ptr<Store> saved(new Store);
    if (device.open(QIODevice::ReadOnly)
        && backupfiles::readGeneralCatalogue(device, saved->records))
        store = std::move(saved);
    return result;
}

Listing Catalogue::topLevel() const
{
    Listing listing;
    listing.list = &store->records.topLevel();
    listing.records = &store->records;
    return listing;
}

Listing Catalogue::directory(const QString &name) const
{
    // As the library's listing takes it: any record of that name lists its children.
    Listing listing;
    const backupfiles::Record *entry = store->records.find(name);
    // Static because the Listing keeps its address after the return. It lets a directory without
    // children give a valid, empty listing, while a missing name or a file gives an invalid one.
    static const backupfiles::RecordList nothingListed;
    if (entry && entry->isDirectory())
        listing.list = entry->children() ? entry->children() : &nothingListed;
    listing.records = &store->records;
    return listing;
}

// Leaves *record untouched when it returns false.
bool Catalogue::find(const QString &name, Record *record) const
{
    const backupfiles::Record *entry = store->records.find(name);
    if (!entry)
        return false;
    record->isDirectory = entry->isDirectory();
    record->size = entry->size;
    record->time = entry->time;
    return true;
}

qint64 Catalogue::recordCount() const
{
    return static_cast<qint64>(store->records.size());
}

void Catalogue::addDirectory(const QString &name, qint64 time)
{
    store->records.list(store->records.add(name, true, 0, time));
}

// The directory has to be added before its files: if its name is not found, the file gets a
// record, counted by recordCount(), but appears in no list.
void Catalogue::addFile(const QString &directory, const QString &name, quint32 size, qint64 time)
{
    backupfiles::RecordStore &records = store->records;
    // Found first: the new record may take the directory's name.
    backupfiles::Record *parent = directory.isEmpty() ? nullptr : records.find(directory);
    const backupfiles::RecordId added = records.add(name, false, size, time);
    if (directory.isEmpty())
        records.list(added);
    else if (parent)
        records.listIn(*parent, added);
}

QByteArray Catalogue::document() const
{
    return backupfiles::writeCatalogueDocument(store->records);
}

void Catalogue::keepUntilExit(std::unique_ptr<Catalogue> catalogue)
{
    // Reachable until the end, so leak checkers do not count it.
    static std::vector<std::unique_ptr<Catalogue>> *kept =
        new std::vector<std::unique_ptr<Catalogue>>;
    kept->push_back(std::move(catalogue));
}

// Meant only for refused bytes: the entity message is reached by elimination, so a well-formed
// document within the depth limit would get it too.
QString refusalReason(const QByteArray &bytes)
{
    // The library has refused the document already; this only finds words for why.
    // Qt's stream reader builds nothing and keeps no stack of calls, so any document
    // can go through it.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Depth counts open elements: <a><b/></a> takes it through 1, 2, 1, 0. An element at
        // exactly the limit passes, and the next one inside it is reported.
        if (token == QXmlStreamReader::StartElement && ++depth > backupfiles::maxNestingDepth)
            return QStringLiteral("it nests deeper than %1 levels (line %2)")
                .arg(backupfiles::maxNestingDepth)
                .arg(reader.lineNumber());
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // A syntax error also makes atEnd() true, so the loop ends there and the reader still holds
    // the position.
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
    // The qualifier is needed: unqualified, the name would resolve to this function and recurse.
    return backupfiles::documentHolds(name);
}

bool saveDocument(const QString &path, const QByteArray &bytes)
{
    return backupfiles::saveDocumentAtomically(path, bytes);
}

} // namespace tool

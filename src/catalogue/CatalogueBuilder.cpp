#include "catalogue/CatalogueBuilder.h"

#include "catalogue/HashPrefetch.h"

namespace backupfiles {

// Enters records into a map in their order, a few records behind the reader: each
// record's bucket is fetched when it arrives, the node there halfway, and the record
// entered last (see HashPrefetch.h).
class MapFiller
{
public:
    explicit MapFiller(FileMap &map) : map(map) {}

    void add(FileEntryPtr record)
    {
        if (count == depth) {
            enter(first);
            first = (first + 1) % depth;
            --count;
        }
        const int slot = (first + count++) % depth;
        hashes[slot] = hashOf(map, record->name);
        pending[slot].swap(record);
        prefetchBucket(map, hashes[slot]);
        if (count > depth / 2)
            prefetchNode(map, hashes[(first + count - 1 - depth / 2) % depth]);
    }

    void finish()
    {
        for (; count > 0; --count, first = (first + 1) % depth)
            enter(first);
    }

private:
    static constexpr int depth = 16;

    void enter(int slot)
    {
        // Taken over, not copied: a shared pointer's copy costs two atomic operations.
        map[pending[slot]->name].swap(pending[slot]);
    }

    FileMap &map;
    FileEntryPtr pending[depth];
    uint hashes[depth] = {};
    int first = 0;
    int count = 0;
};

namespace {

// Two million buckets: a document of 128 MiB, a million entries, and 16 MiB of table.
constexpr qint64 maxPresizedEntries = 1 << 21;

FileEntryPtr record(QString &&name, bool isDirectory, quint32 size, qint64 time)
{
    // One allocation for the record; the name is moved in, not shared.
    FileEntryPtr entry = FileEntryPtr::create();
    entry->name = std::move(name);
    entry->isDirectory = isDirectory;
    entry->size = size;
    entry->time = time;
    return entry;
}

} // namespace

CatalogueBuilder::CatalogueBuilder(qint64 sizeHint)
{
    // About 128 bytes make one file entry of the usual 40-character name. Twice as
    // many buckets as entries: entering a name costs a cache miss for its bucket and
    // one more for each node already there, the bulk of a large load. The size is only
    // what the file claims (a sparse file claims gigabytes it does not hold), so the
    // guess stops at a few million entries and the map grows past that as it is read.
    if (sizeHint > 0)
        entries.reserve(static_cast<int>(qMin<qint64>(sizeHint / 64, maxPresizedEntries)));
    filler.reset(new MapFiller(entries));
}

CatalogueBuilder::~CatalogueBuilder() = default;

void CatalogueBuilder::addDirectory(QString name, quint32 size, qint64 time)
{
    directory = record(std::move(name), true, size, time);
    names.append(directory->name);
    filler->add(directory);
}

void CatalogueBuilder::addFile(QString name, quint32 size, qint64 time)
{
    FileEntryPtr entry = record(std::move(name), false, size, time);
    directory->children.append(entry->name);
    filler->add(std::move(entry));
}

void CatalogueBuilder::addLooseFile(QString name, quint32 size, qint64 time)
{
    looseFiles.append(record(std::move(name), false, size, time));
}

void CatalogueBuilder::finish(FileMap &map, QStringList &rootNames)
{
    for (const FileEntryPtr &entry : qAsConst(looseFiles)) {
        names.append(entry->name);
        filler->add(entry);
    }
    looseFiles.clear();
    filler->finish();
    directory.reset();
    if (map.isEmpty()) {
        map.swap(entries);
    } else {
        // Names are unique by now, so the order of insertion no longer matters.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            map.insert(it.key(), it.value());
        entries.clear();
    }
    rootNames += names;
    names.clear();
}

} // namespace backupfiles

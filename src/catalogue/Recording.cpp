#include "catalogue/Recording.h"

#include "catalogue/CatalogueWriter.h"

namespace backupfiles {

namespace {

// A stored file's 40-character name lies in the folder named by its first two
// characters.
constexpr int storedNameLength = 40;
constexpr int prefixLength = 2;

} // namespace

EntryState entryState(const Record *entry)
{
    EntryState state;
    if (entry) {
        state.kind = entry->isDirectory() ? EntryState::Directory : EntryState::File;
        state.size = entry->size;
        state.time = entry->time;
    }
    return state;
}

QStringView directoryOfNewFile(const QString &name)
{
    return name.size() == storedNameLength ? QStringView(name).left(prefixLength) : QStringView();
}

Recorded recordFile(ManagerStore &records, const QString &name, quint32 size, qint64 time,
                    EntryState *before)
{
    Record *entry = readStore(records).find(name);
    if (before)
        *before = entryState(entry);
    // Refreshed in place, the record stays shared with copies of the manager.
    if (entry) {
        entry->size = size;
        entry->time = time;
        return Recorded::Existing;
    }
    // A name the document cannot hold would be written all the same, and the next
    // load would then lose it, or every entry with it.
    if (!documentHolds(name))
        return Recorded::Refused;
    RecordStore &catalogue = ownStore(records);
    const RecordId added = catalogue.add(name, false, size, time);
    const QStringView directory = directoryOfNewFile(name);
    Record *prefix = directory.isEmpty() ? nullptr : catalogue.find(directory);
    // Only a directory holds files: the document has no place for a file inside a file,
    // and the next load would lose the name.
    if (prefix && prefix->isDirectory())
        catalogue.listIn(*prefix, added);
    else
        catalogue.list(added);
    return Recorded::Added;
}

Recorded recordDirectory(ManagerStore &records, const QString &name, qint64 time)
{
    if (readStore(records).find(name))
        return Recorded::Existing;
    if (!documentHolds(name))
        return Recorded::Refused;
    RecordStore &catalogue = ownStore(records);
    catalogue.list(catalogue.add(name, true, 0, time));
    return Recorded::Added;
}

void forgetEntry(ManagerStore &records, const QString &name, EntryState *before)
{
    if (before)
        *before = entryState(readStore(records).find(name));
    // The directory's listing is shared with copies of the manager, as its record is.
    if (Record *prefix = readStore(records).find(QStringView(name).left(prefixLength)))
        readStore(records).unlistFrom(*prefix, name);
    // Removing from a store shared with a copy copies it; a name this manager does
    // not hold is no reason to.
    if (readStore(records).find(name))
        ownStore(records).remove(name);
}

} // namespace backupfiles

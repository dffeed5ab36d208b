#include "catalogue/Recording.h"

#include "catalogue/CatalogueWriter.h"

namespace backupfiles {

namespace {

// A stored file's 40-character name lies in the folder named by its first two
// characters.
constexpr int storedNameLength = 40;
constexpr int prefixLength = 2;

} // namespace

Recorded recordFile(FileMap &map, QStringList &rootNames, const QString &name, quint32 size,
                    qint64 time)
{
    if (const FileEntryPtr entry = findEntry(map, name)) {
        entry->size = size;
        entry->time = time;
        return Recorded::Existing;
    }
    // A name the document cannot hold would be written all the same, and the next
    // load would then lose it, or every entry with it.
    if (!documentHolds(name))
        return Recorded::Refused;
    map.insert(name, makeEntry(name, false, size, time));
    const FileEntryPtr prefix = name.size() == storedNameLength
        ? findEntry(map, name.left(prefixLength))
        : FileEntryPtr();
    // Only a directory holds files: the document has no place for a file inside a file,
    // and the next load would lose the name.
    if (prefix && prefix->isDirectory)
        prefix->children.append(name);
    else
        rootNames.append(name);
    return Recorded::Added;
}

Recorded recordDirectory(FileMap &map, QStringList &rootNames, const QString &name, qint64 time)
{
    if (findEntry(map, name))
        return Recorded::Existing;
    if (!documentHolds(name))
        return Recorded::Refused;
    map.insert(name, makeEntry(name, true, 0, time));
    rootNames.append(name);
    return Recorded::Added;
}

void forgetEntry(FileMap &map, const QString &name)
{
    if (const FileEntryPtr prefix = findEntry(map, name.left(prefixLength)))
        prefix->children.removeAll(name);
    // Removing from a map shared with a copy of the manager detaches it; a name this
    // manager does not hold is no reason to.
    if (map.contains(name))
        map.remove(name);
}

} // namespace backupfiles

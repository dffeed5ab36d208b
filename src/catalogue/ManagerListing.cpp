// The two-level listing: the top level without "/", a directory by the second
// "/"-separated component of the path.
#include "BackupFilesManager.h"
#include "backupfiles.h"

#include "catalogue/HostText.h"
#include "catalogue/RecordStore.h"

using backupfiles::RecordList;
using backupfiles::RecordStore;

#include <cstring>

namespace {

const RecordList nothingListed;

// The list a path selects, or null. Only the second component matters, so the path
// is not split further than that.
const RecordList *listedList(const RecordStore &catalogue, const QString &path)
{
    const int first = path.indexOf(QLatin1Char('/'));
    if (first < 0)
        return &catalogue.topLevel();
    const int second = path.indexOf(QLatin1Char('/'), first + 1);
    const QString directory = path.mid(first + 1, second < 0 ? -1 : second - first - 1);
    const backupfiles::Record *entry = catalogue.find(directory);
    if (!entry)
        return nullptr;
    const RecordList *children = entry->children();
    return children ? children : &nothingListed;
}

// The record at index in the list a path selects, or null. A host walks a directory
// by index and asks about each name it gets: the slot that a name a few places on
// will look up is fetched now.
const backupfiles::Record *listedRecord(const RecordStore &catalogue, const char *path,
                                        unsigned int index)
{
    const RecordList *list = listedList(catalogue, backupfiles::fromHost(path));
    if (!list || index >= list->size())
        return nullptr;
    constexpr unsigned int ahead = 8;
    if (index + ahead < list->size())
        catalogue.prefetchListed((*list)[index + ahead]);
    return &catalogue.record((*list)[index].id);
}

} // namespace

unsigned int BackupFilesManager::countInDir(const char *path)
{
    const RecordList *list =
        listedList(backupfiles::readStore(records), backupfiles::fromHost(path));
    return list ? static_cast<unsigned int>(list->size()) : 0;
}

int BackupFilesManager::fileinDirByIdx(const char *path, unsigned int index, char *buffer)
{
    const backupfiles::Record *entry = listedRecord(backupfiles::readStore(records), path, index);
    if (!entry)
        return BackupFilesFailed;
    // One byte per UTF-16 code unit, as QString::toLatin1 gives it: what Latin-1
    // cannot hold becomes '?'. Written straight into the host's buffer.
    entry->nameAsLatin1(buffer);
    return BackupFilesOk;
}

int BackupFilesManager::nameInDir(const char *path, unsigned int index, char *buffer,
                                  unsigned int size)
{
    if (!buffer && size != 0)
        return -1;
    const backupfiles::Record *entry = listedRecord(backupfiles::readStore(records), path, index);
    if (!entry)
        return -1;
    // The same UTF-8 that the lookups decode, so the name goes back to them unchanged.
    const QByteArray name = entry->name().toUtf8();
    // A QByteArray's size stays below INT_MAX, so the size with its NUL fits the result.
    const unsigned int needed = static_cast<unsigned int>(name.size()) + 1;
    if (needed <= size)
        std::memcpy(buffer, name.constData(), needed);
    else if (size != 0)
        buffer[0] = '\0';
    return static_cast<int>(needed);
}

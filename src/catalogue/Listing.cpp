// The two-level listing: the top level without "/", a directory by the second
// "/"-separated component of the path.
#include "BackupFilesManager.h"

#include "catalogue/FileEntry.h"

#include <cstring>

namespace {

// The list a path selects, or null. Only the second component matters, so the path
// is not split further than that.
const QStringList *listedList(const FileMap &map, const QStringList &rootNames,
                              const QString &path)
{
    const int first = path.indexOf(QLatin1Char('/'));
    if (first < 0)
        return &rootNames;
    const int second = path.indexOf(QLatin1Char('/'), first + 1);
    const QString directory = path.mid(first + 1, second < 0 ? -1 : second - first - 1);
    const auto slot = map.constFind(directory);
    if (slot == map.constEnd() || !slot.value())
        return nullptr;
    return &slot.value()->children;
}

} // namespace

unsigned int BackupFilesManager::countInDir(const char *path)
{
    const QStringList *list = listedList(fileMap, rootNames, backupfiles::fromHost(path));
    return list ? static_cast<unsigned int>(list->size()) : 0;
}

int BackupFilesManager::fileinDirByIdx(const char *path, unsigned int index, char *buffer)
{
    const QStringList *list = listedList(fileMap, rootNames, backupfiles::fromHost(path));
    if (!list || index >= static_cast<unsigned int>(list->size()))
        return -1;
    // One byte per UTF-16 code unit, as QString::toLatin1 gives it: what Latin-1
    // cannot hold becomes '?'. Written straight into the host's buffer.
    const QString &name = list->at(static_cast<int>(index));
    const ushort *units = name.utf16();
    const int n = name.size();
    for (int i = 0; i < n; ++i)
        buffer[i] = units[i] < 0x100 ? static_cast<char>(units[i]) : '?';
    buffer[n] = '\0';
    return 0;
}

int BackupFilesManager::nameInDir(const char *path, unsigned int index, char *buffer,
                                  unsigned int size)
{
    if (!buffer && size != 0)
        return -1;
    const QStringList *list = listedList(fileMap, rootNames, backupfiles::fromHost(path));
    if (!list || index >= static_cast<unsigned int>(list->size()))
        return -1;
    // The same UTF-8 that the lookups decode, so the name goes back to them unchanged.
    const QByteArray name = list->at(static_cast<int>(index)).toUtf8();
    // A QByteArray's size stays below INT_MAX, so the size with its NUL fits the result.
    const unsigned int needed = static_cast<unsigned int>(name.size()) + 1;
    if (needed <= size)
        std::memcpy(buffer, name.constData(), needed);
    else if (size != 0)
        buffer[0] = '\0';
    return static_cast<int>(needed);
}

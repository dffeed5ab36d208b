// The single-entry queries: the host passes a bare entry name, never a path.
#include "BackupFilesManager.h"

#include "catalogue/HostText.h"
#include "catalogue/RecordStore.h"

using backupfiles::fromHost;

bool BackupFilesManager::isDir(const char *name)
{
    const backupfiles::Record *entry = backupfiles::readStore(records).find(fromHost(name));
    return entry && entry->isDirectory();
}

int BackupFilesManager::getSize(const char *name)
{
    const backupfiles::Record *entry = backupfiles::readStore(records).find(fromHost(name));
    // Sizes are 32 bits; hosts read them signed, so 2 GiB and more comes back negative.
    return entry ? static_cast<int>(entry->size) : 0;
}

qint64 BackupFilesManager::fileTime(const char *name)
{
    const backupfiles::Record *entry = backupfiles::readStore(records).find(fromHost(name));
    return entry ? entry->time : 0;
}

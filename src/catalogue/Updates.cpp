// Catalogue updates reported by the host, and the Info.plist entry.
#include "BackupFilesManager.h"

#include "catalogue/FileEntry.h"

int BackupFilesManager::updateFile(const char *, unsigned int)
{
    return -1;
}

int BackupFilesManager::updateDir(const char *)
{
    return -1;
}

void BackupFilesManager::removeFile(const char *)
{
}

void BackupFilesManager::updateInfoPlist()
{
}

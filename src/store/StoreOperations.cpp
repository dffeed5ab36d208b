// Copies, moves and moves out of the staging folder.
#include "BackupFilesManager.h"

void BackupFilesManager::copyFile(const char *, const char *)
{
}

int BackupFilesManager::moveFile(const char *, const char *)
{
    return 0;
}

int BackupFilesManager::moveFileoutSnapshot(const char *)
{
    return -1;
}

// The category filter.
#include "BackupFilesManager.h"

int BackupFilesManager::checkFile(const char *, const char *, int)
{
    return 0;
}

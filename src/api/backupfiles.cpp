// The flat ABI: null test, forward, return.
#include "backupfiles.h"

#include "BackupFilesManager.h"

#include <new>

extern "C" {

BackupFilesManager *creatBackupFileManager(const char *rootDir, const char *backupId)
{
    // The nothrow form turns a failed allocation into a null handle, which the host can test,
    // instead of a std::bad_alloc crossing the C boundary.
    BackupFilesManager *manager = new (std::nothrow) BackupFilesManager(rootDir, backupId);
    if (manager)
        manager->loadBaseInfo();
    return manager;
}

int releaseBackupFileManager(BackupFilesManager *manager)
{
    if (!manager)
        return BackupFilesOk;
    const int result = manager->saveFilesInfo();
    delete manager;
    return result;
}

int checkFile(BackupFilesManager *manager, const char *devicePath, const char *storePath, int flags)
{
    // A null handle answers 0, "not wanted", even for flags 0, which otherwise accepts everything.
    return manager ? manager->checkFile(devicePath, storePath, flags) : 0;
}

void copyFile(BackupFilesManager *manager, const char *source, const char *target)
{
    if (manager)
        manager->copyFile(source, target);
}

unsigned int countInDir(BackupFilesManager *manager, const char *path)
{
    return manager ? manager->countInDir(path) : 0;
}

int fileinDirByIdx(BackupFilesManager *manager, const char *path, unsigned int index, char *buffer)
{
    return manager ? manager->fileinDirByIdx(path, index, buffer) : BackupFilesFailed;
}

int nameInDir(BackupFilesManager *manager, const char *path, unsigned int index, char *buffer,
              unsigned int size)
{
    return manager ? manager->nameInDir(path, index, buffer, size) : -1;
}

int fileSize(BackupFilesManager *manager, const char *name)
{
    return manager ? manager->getSize(name) : 0;
}

long long fileTime(BackupFilesManager *manager, const char *name)
{
    return manager ? manager->fileTime(name) : 0;
}

int isDir(BackupFilesManager *manager, const char *name)
{
    // && binds tighter than ?:, so a null handle skips the lookup and yields 0.
    return manager && manager->isDir(name) ? 1 : 0;
}

int moveFile(BackupFilesManager *manager, const char *source, const char *target)
{
    // The null result 0 equals MoveSameFile, not MoveFailed, unlike the -1 of moveFileoutSnapshot.
    return manager ? manager->moveFile(source, target) : 0;
}

int moveFileoutSnapshot(BackupFilesManager *manager, const char *path)
{
    return manager ? manager->moveFileoutSnapshot(path) : BackupFilesFailed;
}

void removeFile(BackupFilesManager *manager, const char *path)
{
    if (manager)
        manager->removeFile(path);
}

int updateDir(BackupFilesManager *manager, const char *path)
{
    return manager ? manager->updateDir(path) : BackupFilesFailed;
}

int updateFile(BackupFilesManager *manager, const char *path, unsigned int size)
{
    return manager ? manager->updateFile(path, size) : BackupFilesFailed;
}

} // extern "C"

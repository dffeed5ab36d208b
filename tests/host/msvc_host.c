/*
 * The smallest host built the way an MSVC host is: compiled for the MSVC ABI
 * (clang --target=x86_64-pc-windows-msvc) and linked by an MSVC-compatible linker
 * (lld-link) against lib/backupfiles.lib of the Windows package, with no C runtime at
 * all. It creates a manager for backup "id" in the folder msvc-root beside the current
 * one, lists its empty top level and releases it, which writes msvc-root/id.xml. The
 * exit code is 0 only when every call answered as it should.
 */
#include "backupfiles.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void mainCRTStartup(void)
{
    BackupFilesManager *manager = creatBackupFileManager("msvc-root", "id");
    unsigned int failed = 0;
    if (!manager)
        ExitProcess(1);
    failed |= countInDir(manager, "") != 0 ? 2u : 0u;
    failed |= nameInDir(manager, "", 0, 0, 0) != -1 ? 16u : 0u; /* an empty top level */
    failed |= isDir(manager, "ab") != 0 ? 4u : 0u;
    failed |= releaseBackupFileManager(manager) != 0 ? 8u : 0u;
    ExitProcess(failed);
}

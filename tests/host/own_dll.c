/*
 * A DLL of a host's own, built under names that other programs' DLLs have too
 * (Qt5Core.dll, libstdc++-6.dll): a host loads it by name before backupfiles.dll, and
 * the library must load and work beside it, never bind to it. It exports one function
 * that no other DLL of those names has.
 */
__declspec(dllexport) int hostOwnModule(void)
{
    return 1;
}

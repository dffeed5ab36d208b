// Loads the library as a host does, by file name, and resolves the flat functions by
// their undecorated names.
#include "support/TestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
// A Windows host loads the DLL by its name, from beside its program or from PATH.
void *openLibrary()
{
    return reinterpret_cast<void *>(LoadLibraryW(L"backupfiles.dll"));
}
void *symbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void *library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}
std::string loadError()
{
    return "LoadLibraryW failed with error " + std::to_string(GetLastError());
}
#else
void *openLibrary()
{
    // RTLD_NOW binds undefined symbols at once, so a missing one shows here as a null handle and
    // not in some later call; RTLD_LOCAL keeps the library's names out of the global scope, so the
    // tests reach them through dlsym.
    return dlopen(BACKUPFILES_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
}
void *symbol(void *library, const char *name)
{
    return dlsym(library, name);
}
void closeLibrary(void *library)
{
    dlclose(library);
}
std::string loadError()
{
    // Call this only after a failed dlopen or dlsym: dlerror returns null when no error is
    // pending, and a std::string cannot be built from null.
    return dlerror();
}
#endif

// The lookup compares the exact spelling, so forms such as "creat" and "fileout" have to stay as
// they are.
const char *const flatFunctions[] = {
    "creatBackupFileManager",
    "releaseBackupFileManager",
    "checkFile",
    "copyFile",
    "countInDir",
    "fileinDirByIdx",
    "fileSize",
    "fileTime",
    "isDir",
    "moveFile",
    "moveFileoutSnapshot",
    "nameInDir",
    "removeFile",
    "updateDir",
    "updateFile",
};

class DlopenTest : public BackupRoot
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        library = openLibrary();
        ASSERT_NE(library, nullptr) << loadError();
    }
    void TearDown() override
    {
        // TearDown runs even when the assertion in SetUp failed, and library is then still null.
        if (library)
            closeLibrary(library);
    }
    // F has to repeat the function's real signature: the cast hides a mismatch from compiler and
    // loader alike.
    template<typename F>
    F resolve(const char *name)
    {
        return reinterpret_cast<F>(symbol(library, name));
    }
    void *library = nullptr;
};

TEST_F(DlopenTest, ResolvesEveryFlatFunction)
{
    for (const char *name : flatFunctions)
        EXPECT_NE(symbol(library, name), nullptr) << name;
}

TEST_F(DlopenTest, RunsASessionThroughResolvedFunctions)
{
    writeCatalogue(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>3d</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>3d0d7e5fb2ce288813306e4d4636395e047a3d28</name>
   <len>28672</len>
   <time>1700000001</time>
  </file>
 </dir>
</root>
)");
    using Create = void *(*)(const char *, const char *);
    using Release = int (*)(void *);
    using Count = unsigned int (*)(void *, const char *);
    using ByIndex = int (*)(void *, const char *, unsigned int, char *);
    using Size = int (*)(void *, const char *);
    using IsDir = int (*)(void *, const char *);
    using NameInDir = int (*)(void *, const char *, unsigned int, char *, unsigned int);

    void *manager = resolve<Create>("creatBackupFileManager")(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(resolve<Count>("countInDir")(manager, "/3d"), 1u);
    // Forty hexadecimal digits and the closing null.
    char name[41] = {};
    ASSERT_EQ(resolve<ByIndex>("fileinDirByIdx")(manager, "/3d", 0, name), 0);
    EXPECT_STREQ(name, "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(resolve<Size>("fileSize")(manager, name), 28672);
    EXPECT_EQ(resolve<IsDir>("isDir")(manager, "3d"), 1);
    // A null buffer of size 0 asks for the room needed: 40 characters and the null make 41. The
    // next call passes exactly that.
    EXPECT_EQ(resolve<NameInDir>("nameInDir")(manager, "/3d", 0, nullptr, 0), 41);
    char bounded[41];
    ASSERT_EQ(resolve<NameInDir>("nameInDir")(manager, "/3d", 0, bounded, sizeof bounded), 41);
    EXPECT_STREQ(bounded, name);
    // The manager's code lives in the library, so it is released before TearDown unloads it.
    EXPECT_EQ(resolve<Release>("releaseBackupFileManager")(manager), 0);
}

} // namespace

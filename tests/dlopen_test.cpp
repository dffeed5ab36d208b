// Loads the library as a host does, by file name, and resolves the flat functions by
// their undecorated names.
#include "support/TestSupport.h"

#include <dlfcn.h>

namespace {

const char *const flatFunctions[] = {
    "creatBackupFileManager", "releaseBackupFileManager", "checkFile", "copyFile",
    "countInDir", "fileinDirByIdx", "fileSize", "fileTime", "isDir", "moveFile",
    "moveFileoutSnapshot", "nameInDir", "removeFile", "updateDir", "updateFile",
};

class DlopenTest : public BackupRoot
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        library = dlopen(BACKUPFILES_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (library)
            dlclose(library);
    }
    template <typename F>
    F resolve(const char *name)
    {
        return reinterpret_cast<F>(dlsym(library, name));
    }
    void *library = nullptr;
};

TEST_F(DlopenTest, ResolvesEveryFlatFunction)
{
    for (const char *name : flatFunctions)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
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
    char name[41] = {};
    ASSERT_EQ(resolve<ByIndex>("fileinDirByIdx")(manager, "/3d", 0, name), 0);
    EXPECT_STREQ(name, "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(resolve<Size>("fileSize")(manager, name), 28672);
    EXPECT_EQ(resolve<IsDir>("isDir")(manager, "3d"), 1);
    EXPECT_EQ(resolve<NameInDir>("nameInDir")(manager, "/3d", 0, nullptr, 0), 41);
    char bounded[41];
    ASSERT_EQ(resolve<NameInDir>("nameInDir")(manager, "/3d", 0, bounded, sizeof bounded), 41);
    EXPECT_STREQ(bounded, name);
    EXPECT_EQ(resolve<Release>("releaseBackupFileManager")(manager), 0);
}

} // namespace

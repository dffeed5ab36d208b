// Catalogue document bytes: load, browse everything, save, and check that saving is
// stable once the document has been through the library (the first save may drop
// what the reader never reads back, such as a directory listed inside another).
#include "FuzzSupport.h"

#include "backupfiles.h"

#include <vector>

namespace {

void browse(BackupFilesManager *manager)
{
    static std::vector<char> buffer(64 * 1024 * 1024);
    const unsigned int count = countInDir(manager, "");
    for (unsigned int i = 0; i < count; ++i) {
        if (fileinDirByIdx(manager, "", i, buffer.data()) != 0)
            fuzz::fail("a top-level index below the count was refused");
        const std::string name(buffer.data());
        isDir(manager, name.c_str());
        fileSize(manager, name.c_str());
        fileTime(manager, name.c_str());
        const std::string directory = "/" + name;
        const unsigned int inner = countInDir(manager, directory.c_str());
        for (unsigned int j = 0; j < inner; ++j) {
            if (fileinDirByIdx(manager, directory.c_str(), j, buffer.data()) != 0)
                fuzz::fail("a directory index below the count was refused");
            fileSize(manager, buffer.data());
        }
        if (fileinDirByIdx(manager, directory.c_str(), inner, buffer.data()) != -1)
            fuzz::fail("an index past the end was accepted");
    }
}

std::string loadAndSave()
{
    BackupFilesManager *manager = creatBackupFileManager(fuzz::root().c_str(), "id");
    if (!manager)
        fuzz::fail("no manager");
    browse(manager);
    if (releaseBackupFileManager(manager) != 0)
        fuzz::fail("saving failed");
    return fuzz::readFile("id.xml");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::removeFile("id.xml.damaged");
    fuzz::writeFile("id.xml", data, size);
    loadAndSave();
    const std::string second = loadAndSave();
    if (loadAndSave() != second)
        fuzz::fail("a saved document did not save back to the same bytes");
    return 0;
}

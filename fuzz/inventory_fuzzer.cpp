// Application document bytes, then a fixed set of device paths through the filter
// with every category.
#include "FuzzSupport.h"

#include "backupfiles.h"

namespace {

const char *const devicePaths[] = {
    "/var/mobile/Library/SMS/sms.db",
    "/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
    "/var/mobile/Library/Calendar/Calendar.sqlitedb",
    "/var/mobile/Library/Notes/notes.sqlite",
    "/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC",
    "/var/mobile/Containers/Data/Application/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/Documents/ChatStorage.sqlite",
    "/var/mobile/Containers/Shared/AppGroup/11111111-2222-3333-4444-555555555555/Library/x.db",
    "",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::writeFile("id_app.xml", data, size);
    BackupFilesManager *manager = creatBackupFileManager(fuzz::root().c_str(), "id");
    if (!manager)
        fuzz::fail("no manager");
    for (const char *path : devicePaths) {
        for (int flags : {0x7fff, 0x4, 0x40, 0x2000, 0x10000000}) {
            const int result = checkFile(manager, path, "id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", flags);
            if (result != 0 && result != 1)
                fuzz::fail("checkFile answered neither 0 nor 1");
        }
    }
    // Destroyed without saving: this target is about the inventory only.
    releaseBackupFileManager(manager);
    return 0;
}

/*
 * A host session in C: create a manager, ask the filter about the files the device
 * offers, report the files written, list the catalogue, release.
 *
 * Built against an installed backupfiles, found either as the CMake package
 * BackupFiles or through pkg-config (see CMakeLists.txt).
 *
 * Usage: host_example ROOT [ID]   (ROOT must exist; the catalogue goes to ROOT/ID.xml)
 */
#include <backupfiles/backupfiles.h>

#include <stdio.h>
#include <stdlib.h>

/* Lists a directory with nameInDir, which takes the buffer's size: names of any length
 * come out whole, as UTF-8 that goes straight back into the lookups. fileInDirByIdx
 * takes no size and needs a buffer as long as the longest name in the directory plus
 * its NUL; loose names at the top level can be of any length, so it is for a host that
 * knows them. */
static void list(BackupFilesManager *manager, const char *path, const char *indent)
{
    unsigned int size = 64;
    char *name = malloc(size);
    unsigned int count = countInDir(manager, path);
    unsigned int i;
    for (i = 0; name && i < count; ++i) {
        int needed = nameInDir(manager, path, i, name, size);
        if (needed < 0)
            break;
        if ((unsigned int)needed > size) {
            /* Too long for the buffer: grow it to the size the call asked for. */
            char *larger = realloc(name, (size_t)needed);
            if (!larger)
                break;
            name = larger;
            size = (unsigned int)needed;
            if (nameInDir(manager, path, i, name, size) != needed)
                break;
        }
        printf("%s%s%s  %d bytes  %lld\n", indent, name, isDir(manager, name) ? "/" : "",
               fileSize(manager, name), fileTime(manager, name));
        if (isDir(manager, name)) {
            char directory[260];
            snprintf(directory, sizeof directory, "/%s", name);
            list(manager, directory, "  ");
        }
    }
    free(name);
}

int main(int argc, char **argv)
{
    static const struct
    {
        const char *device;
        const char *store;
    } offered[] = {
        {"/var/mobile/Library/SMS/sms.db", "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
        {"/var/mobile/Library/CallHistoryDB/CallHistory.storedata",
         "5a/5a4935c78a5255723f707230a451d79c540d2741"},
        {"/var/mobile/Media/DCIM/100APPLE/IMG_0001.HEIC",
         "b1/b1f4a3c2d5e6f708192a3b4c5d6e7f8091a2b3c4"},
    };
    const char *root = argc > 1 ? argv[1] : NULL;
    const char *id = argc > 2 ? argv[2] : "c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab";
    const int flags = CategorySms | CategoryCallHistory;
    BackupFilesManager *manager;
    char path[4096];
    size_t i;
    int saved;

    if (!root) {
        fprintf(stderr, "usage: host_example ROOT [ID]\n");
        return 2;
    }
    printf("backupfiles %d.%d.%d\n", BACKUPFILES_VERSION_MAJOR, BACKUPFILES_VERSION_MINOR,
           BACKUPFILES_VERSION_PATCH);
    manager = creatBackupFileManager(root, id);
    if (!manager) {
        fprintf(stderr, "host_example: no manager for %s/%s\n", root, id);
        return 1;
    }

    for (i = 0; i < sizeof offered / sizeof offered[0]; ++i) {
        int wanted = checkFile(manager, offered[i].device, offered[i].store, flags);
        printf("%s %s\n", wanted ? "wanted " : "skipped", offered[i].device);
        if (!wanted)
            continue;
        /* The host has written the file into the backup folder; it reports the
         * directory it made and the file with its size. */
        snprintf(path, sizeof path, "%s/%s/%.2s", root, id, offered[i].store);
        updateDir(manager, path);
        snprintf(path, sizeof path, "%s/%s/%s", root, id, offered[i].store);
        updateFile(manager, path, 4096);
    }

    list(manager, "", "");
    saved = releaseBackupFileManager(manager);
    printf("released: %d\n", saved);
    return saved == BackupFilesOk ? 0 : 1;
}

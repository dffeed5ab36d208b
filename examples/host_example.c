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

static void list(BackupFilesManager *manager, const char *path, const char *indent)
{
    /* A stored file's name has 40 characters; fileinDirByIdx needs one byte more. */
    char name[256];
    unsigned int count = countInDir(manager, path);
    unsigned int i;
    for (i = 0; i < count; ++i) {
        if (fileinDirByIdx(manager, path, i, name) != 0)
            break;
        printf("%s%s%s  %d bytes  %lld\n", indent, name, isDir(manager, name) ? "/" : "",
               fileSize(manager, name), fileTime(manager, name));
        if (isDir(manager, name)) {
            char directory[260];
            snprintf(directory, sizeof directory, "/%s", name);
            list(manager, directory, "  ");
        }
    }
}

int main(int argc, char **argv)
{
    static const struct {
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
    return saved == 0 ? 0 : 1;
}

/*
 * A host session in C, as a backup tool runs one: create a manager for a backup folder,
 * ask the filter about the files the device offers, write each accepted file into the
 * staging folder "Snapshot" and report it, take it out of the staging folder to its
 * place, list the catalogue, release. The backup folder it leaves passes
 * "backupfiles verify ROOT ID".
 *
 * Built against an installed backupfiles, found either as the CMake package
 * BackupFiles or through pkg-config (see CMakeLists.txt).
 *
 * Usage: host_example ROOT [ID]   (ROOT must exist; the backup folder is ROOT/ID, and
 *                                  the catalogue goes to ROOT/ID.xml)
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* mkdir in strict C99 */
#endif

#include <backupfiles/backupfiles.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <direct.h>
#define make_folder(path) _mkdir(path)
#else
#include <sys/stat.h>
#define make_folder(path) mkdir(path, 0755)
#endif

/* The library creates no folders: the host makes every folder it writes into. */
static int folder(const char *path)
{
    if (make_folder(path) == 0 || errno == EEXIST)
        return 0;
    fprintf(stderr, "host_example: cannot make the folder %s\n", path);
    return -1;
}

/* Writes a file and gives its size, or -1. */
static long write_file(const char *path, const char *content)
{
    FILE *file = fopen(path, "wb");
    size_t size = strlen(content);
    if (!file || fwrite(content, 1, size, file) != size || fclose(file) != 0) {
        fprintf(stderr, "host_example: cannot write %s\n", path);
        return -1;
    }
    return (long)size;
}

/* Lists a directory with nameInDir, which takes the buffer's size: names of any length
 * come out whole, as UTF-8 that goes straight back into the lookups. fileinDirByIdx
 * takes no size and needs a buffer as long as the longest name in the directory plus
 * its NUL; loose names at the top level can be of any length, so it is for a host that
 * knows them. A directory is listed with "/<name>", the top level with "". */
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
    /* What the device offers: its path, the file's name in the backup store (its
     * two-character directory and its 40-character name) and its content. */
    static const struct
    {
        const char *device;
        const char *store;
        const char *content;
    } offered[] = {
        {"/var/mobile/Library/SMS/sms.db", "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28",
         "SQLite format 3 (messages)"},
        {"/var/mobile/Library/CallHistoryDB/CallHistory.storedata",
         "5a/5a4935c78a5255723f707230a451d79c540d2741", "SQLite format 3 (calls)"},
        {"/var/mobile/Media/DCIM/100APPLE/IMG_0001.HEIC",
         "b1/b1f4a3c2d5e6f708192a3b4c5d6e7f8091a2b3c4", "a photo"},
    };
    const char *root = argc > 1 ? argv[1] : NULL;
    const char *id = argc > 2 ? argv[2] : "c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab";
    const int flags = CategorySms | CategoryCallHistory;
    BackupFilesManager *manager;
    char backup[4096], staged[4096], path[4096];
    size_t i;
    int saved;

    if (!root) {
        fprintf(stderr, "usage: host_example ROOT [ID]\n");
        return 2;
    }
    printf("backupfiles %d.%d.%d\n", BACKUPFILES_VERSION_MAJOR, BACKUPFILES_VERSION_MINOR,
           BACKUPFILES_VERSION_PATCH);

    /* The backup folder, its staging folder, and the backup's Info.plist, which the
     * first updateDir lists with its size. */
    snprintf(backup, sizeof backup, "%s/%s", root, id);
    snprintf(staged, sizeof staged, "%s/Snapshot", backup);
    snprintf(path, sizeof path, "%s/Info.plist", backup);
    if (folder(backup) != 0 || folder(staged) != 0 || write_file(path, "<plist/>") < 0)
        return 1;

    manager = creatBackupFileManager(root, id);
    if (!manager) {
        fprintf(stderr, "host_example: no manager for %s\n", backup);
        return 1;
    }

    for (i = 0; i < sizeof offered / sizeof offered[0]; ++i) {
        long size;
        int wanted = checkFile(manager, offered[i].device, offered[i].store, flags);
        printf("%s %s\n", wanted ? "wanted " : "skipped", offered[i].device);
        if (!wanted)
            continue;
        /* The directory, in the staging folder (not recorded: a path with "Snapshot"
         * is not) and at its place in the backup folder (recorded). */
        snprintf(path, sizeof path, "%s/%.2s", staged, offered[i].store);
        if (folder(path) != 0 || updateDir(manager, path) != BackupFilesOk)
            return 1;
        snprintf(path, sizeof path, "%s/%.2s", backup, offered[i].store);
        if (folder(path) != 0 || updateDir(manager, path) != BackupFilesOk)
            return 1;
        /* The file arrives in the staging folder and is reported with its size ... */
        snprintf(path, sizeof path, "%s/%s", staged, offered[i].store);
        size = write_file(path, offered[i].content);
        if (size < 0 || updateFile(manager, path, (unsigned int)size) != BackupFilesOk)
            return 1;
        /* ... then moves to its place, "<root>/<id>/3d/<name>"; the entry keeps its
         * name, so the catalogue does not change. */
        if (moveFileoutSnapshot(manager, path) != BackupFilesOk) {
            fprintf(stderr, "host_example: %s could not be moved out of Snapshot\n", path);
            return 1;
        }
        printf("  stored %s/%s, %ld bytes\n", backup, offered[i].store, size);
    }

    list(manager, "", "");
    saved = releaseBackupFileManager(manager);
    printf("released: %d\n", saved);
    return saved == BackupFilesOk ? 0 : 1;
}

/*
 * A backup host in C, as a host backup tool uses the library: it loads the library
 * by name at run time (LoadLibraryW and GetProcAddress on Windows, dlopen and dlsym
 * elsewhere), resolves the flat functions and runs one backup session in a
 * temporary folder whose path holds a non-ASCII character. The same source runs
 * natively and under Wine against backupfiles.dll, so a check that fails on one side
 * only points at the platform.
 *
 *   host_session [--preload NAME]... [--altered-search-path | --dll-load-dir]
 *                [LIBRARY [FOLDER]]
 *
 * LIBRARY defaults to "backupfiles.dll" (found beside the program) on Windows and
 * "libbackupfiles.so" elsewhere. --preload loads the library NAME by name first, as a
 * host loads DLLs of its own (its own Qt5Core.dll, say); once the library is loaded,
 * NAME must still be the host's own module. On Windows the library is loaded with
 * LoadLibraryW, or with LoadLibraryExW and LOAD_WITH_ALTERED_SEARCH_PATH
 * (--altered-search-path) or LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
 * LOAD_LIBRARY_SEARCH_DEFAULT_DIRS (--dll-load-dir). The session folder is made in FOLDER, by default the
 * temporary folder; a FOLDER deep enough that every path passes 260 characters shows
 * that the long form of Windows paths works all the way. Every check prints one line; the last line is
 * "N passed, M failed", and the exit code is 0 only when nothing failed.
 */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700 /* realpath, readlink, lstat */
#endif

#include "backupfiles.h" /* the handle type and the category bits; nothing is linked
                          * unless BACKUPFILES_HOST_LINKED is defined */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

/* ---- Platform shim: loading the library and touching files by UTF-8 path ---------- */

typedef void (*any_fn)(void);

#if defined(_WIN32)
/* Returns a malloc'ed block that the caller frees. The result is not null: running out of memory
   aborts, and text that cannot be converted comes back as an empty string. */
static wchar_t *wide(const char *utf8)
{
    /* The length -1 makes the call count the terminating NUL as well, so "a.db" gives 5 and no
       extra unit has to be added. A failed call gives 0, and one unit is still allocated to hold
       the NUL of the empty result. */
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    wchar_t *w = (wchar_t *)malloc(sizeof(wchar_t) * (size_t)(n > 0 ? n : 1));
    if (!w)
        abort();
    if (n <= 0 || !MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, n))
        w[0] = 0;
    return w;
}

/* Paths for the host's own file calls, in the long form for absolute paths, so that
 * the host reaches files under a root deeper than 260 characters as the library does. */
static wchar_t *wide_path(const char *utf8)
{
    /* Measured before utf8 is moved forward. The longest prefix, the UNC one, has 8 characters, so
       16 spare bytes cover it and the final NUL. */
    size_t size = strlen(utf8) + 16, i;
    char *long_form = (char *)malloc(size);
    const char *prefix = "";
    wchar_t *w;
    if (!long_form)
        abort();
    /* A path with a drive letter only gets the prefix in front: "C:/a/b" becomes "\\?\C:\a\b" once
       the slashes are turned. A relative path such as ".\x" matches neither branch and gets no
       prefix, since the long form takes full paths only. */
    if (((utf8[0] >= 'A' && utf8[0] <= 'Z') || (utf8[0] >= 'a' && utf8[0] <= 'z')) && utf8[1] == ':'
        && (utf8[2] == '\\' || utf8[2] == '/')) {
        prefix = "\\\\?\\";
    } else if ((utf8[0] == '\\' || utf8[0] == '/') && (utf8[1] == '\\' || utf8[1] == '/')
               && utf8[2] != '?' && utf8[2] != '.' && utf8[2] != 0) {
        /* A share's own two leading slashes are dropped because the prefix stands in for them:
           "\\server\share" becomes "\\?\UNC\server\share". The tests on the third character leave
           out paths already in the "\\?\" or "\\.\" form, which would otherwise be prefixed twice. */
        prefix = "\\\\?\\UNC\\";
        utf8 += 2;
    }
    snprintf(long_form, size, "%s%s", prefix, utf8);
    /* Windows does not turn "/" into "\" in a path that begins with "\\?\", so a path built by
       at(), which joins with "/", would not be found without this loop. It starts after the
       prefix, whose characters are right already. */
    for (i = strlen(prefix); long_form[i]; ++i) {
        if (long_form[i] == '/')
            long_form[i] = '\\';
    }
    w = wide(long_form);
    free(long_form);
    return w;
}

/* Set by open_library, read by symbol and given up by close_library; the addresses in api hold
   only while this module is loaded. */
static HMODULE library;

#if !defined(LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)
/* Windows SDK headers can leave these flags out, depending on the Windows version they are set to
   target, so their values are supplied here. The absence of the first stands for the absence of
   both. */
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

/* 0 loads with LoadLibraryW, anything else with LoadLibraryExW and these flags. */
static DWORD load_flags;

/* Gives 1 for an option it knows and 0 for any other, which main reports as unknown before it
   exits with 2. Each known option assigns load_flags outright, so when both are given the last one
   counts. */
static int load_option(const char *option)
{
    if (!strcmp(option, "--altered-search-path"))
        load_flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    else if (!strcmp(option, "--dll-load-dir"))
        load_flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    else
        return 0;
    return 1;
}

/* The handle is not released anywhere, so the module stays in the process and main can later
   compare it with what loaded_as finds. A failure is printed here and returned as null, and main
   turns that into a failed check. */
static void *preload(const char *name)
{
    wchar_t *w = wide(name);
    HMODULE own = LoadLibraryW(w);
    free(w);
    if (!own)
        printf("LoadLibraryW(%s) failed with error %lu\n", name, (unsigned long)GetLastError());
    return own;
}

/* The module that the name stands for in the process now. */
static void *loaded_as(const char *name)
{
    /* GetModuleHandleW looks only among the modules already loaded and takes no reference, so
       asking loads nothing. A null result means that no module goes by that name. */
    wchar_t *w = wide(name);
    HMODULE module = GetModuleHandleW(w);
    free(w);
    return module;
}

#if !defined(BACKUPFILES_HOST_LINKED)
/* Gives 1 or 0 and keeps the handle in library. Without flags the plain call is used; with them
   LoadLibraryExW, whose second argument is reserved and has to be NULL. */
static int open_library(const char *name)
{
    wchar_t *w = wide(name ? name : "backupfiles.dll");
    library = load_flags ? LoadLibraryExW(w, NULL, load_flags) : LoadLibraryW(w);
    free(w);
    if (!library)
        printf("%s failed with error %lu\n", load_flags ? "LoadLibraryExW" : "LoadLibraryW",
               (unsigned long)GetLastError());
    return library != NULL;
}

/* Gives null for a name the library does not export. The result has a neutral function type and
   must be cast back to its real type before it is called, which resolve_all does. */
static any_fn symbol(const char *name)
{
    return (any_fn)GetProcAddress(library, name);
}
#endif

static void close_library(void)
{
    FreeLibrary(library);
}

/* The mode is widened along with the path because _wfopen takes both as wide strings. Going
   through wide_path also keeps a UTF-8 path from being read in the process's ANSI code page, as
   fopen could do. */
static FILE *open_file(const char *path, const char *mode)
{
    wchar_t *w = wide_path(path), *m = wide(mode);
    FILE *f = _wfopen(w, m);
    free(w);
    free(m);
    return f;
}

/* Makes one level only and gives 0 when the folder already exists or its parent does not, so
   callers make parents first. */
static int make_dir(const char *path)
{
    wchar_t *w = wide_path(path);
    int ok = CreateDirectoryW(w, NULL) != 0;
    free(w);
    return ok;
}

/* MoveFileW fails when the target exists or when the source is held open without delete sharing.
   documents_closed depends on the second case to find a document that was left open. */
static int rename_file(const char *from, const char *to)
{
    wchar_t *a = wide_path(from), *b = wide_path(to);
    int ok = MoveFileW(a, b) != 0;
    free(a);
    free(b);
    return ok;
}

static int remove_file(const char *path)
{
    wchar_t *w = wide_path(path);
    int ok = DeleteFileW(w) != 0;
    free(w);
    return ok;
}

/* Empties the folder depth first, since RemoveDirectoryW takes only an empty folder. Failures are
   ignored, and a path that does not exist simply does nothing; main relies on that when it clears
   the session folder before making it. */
static void remove_tree(const char *path)
{
    char pattern[2048], child[2048];
    WIN32_FIND_DATAW found;
    HANDLE search;
    wchar_t *w;
    snprintf(pattern, sizeof pattern, "%s\\*", path);
    w = wide_path(pattern);
    search = FindFirstFileW(w, &found);
    free(w);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            char name[1024];
            /* Without this test the "." entry would make the function call itself on the same
               folder again and again, and ".." would lead it out of the tree. */
            if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
                continue;
            /* A found name has at most 260 UTF-16 units and each takes at most three bytes in
               UTF-8, so 780 bytes are enough and the buffer of 1024 holds every name. */
            WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name, NULL, NULL);
            snprintf(child, sizeof child, "%s\\%s", path, name);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                remove_file(child);
        } while (FindNextFileW(search, &found));
        /* Closed before the folder is removed, because an open search keeps a handle on the folder
           and would stand in the way of its removal. */
        FindClose(search);
    }
    w = wide_path(path);
    RemoveDirectoryW(w);
    free(w);
}

/* The temporary folder as Windows names it: backslashes, drive letter and all. */
static void temp_base(char *out, size_t size)
{
    wchar_t w[MAX_PATH + 1];
    /* The result is the length without the NUL. A value of 0 means failure, and one above MAX_PATH
       is the size that would have been needed, with the buffer unusable; both lead to the current
       folder instead. */
    DWORD n = GetTempPathW(MAX_PATH + 1, w);
    if (n == 0 || n > MAX_PATH)
        wcscpy(w, L".\\");
    /* Windows ends the folder with a backslash and main adds its own separator, so this one is
       dropped: "C:\Temp\" becomes "C:\Temp". */
    if (n > 0 && n <= MAX_PATH && w[n - 1] == L'\\')
        w[n - 1] = 0;
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out, (int)size, NULL, NULL);
}

/* Becomes the last part of the session folder's name, which keeps apart the folders of runs that
   go on at the same time. */
static unsigned long process_id(void)
{
    return (unsigned long)GetCurrentProcessId();
}

/* Windows refuses to rename a file that someone holds open; the rename probe alone
 * shows an open document. */
static int open_handles_under(const char *path)
{
    (void)path;
    return 0;
}
#else
static void *library;

static int load_option(const char *option)
{
    (void)option;
    /* No loading option exists here, so the two Windows ones are rejected as unknown and end the
       program with exit code 2. */
    return 0;
}

static void *preload(const char *name)
{
    /* RTLD_NOW makes a missing symbol fail the load at once and not at some later call, and
       RTLD_LOCAL keeps the module's symbols from being used to resolve those of libraries loaded
       afterwards. */
    void *own = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!own)
        printf("dlopen(%s) failed: %s\n", name, dlerror());
    return own;
}

static void *loaded_as(const char *name)
{
    /* RTLD_NOLOAD gives a handle only when the library is already in the process, and the handle
       of one loaded object is the same at every dlopen, so it can be compared with the one from
       preload. A success also adds a reference, which is kept until the process ends. */
    return dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

static int open_library(const char *name)
{
    library = dlopen(name ? name : "libbackupfiles.so", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        printf("dlopen failed: %s\n", dlerror());
    return library != NULL;
}

static any_fn symbol(const char *name)
{
    void *address = dlsym(library, name);
    any_fn f;
    /* ISO C has no conversion from an object pointer to a function pointer, so the bytes are
       copied. POSIX systems give both the same size, which makes the copy exact, and a null
       address stays null. */
    memcpy(&f, &address, sizeof f);
    return f;
}

static void close_library(void)
{
#if defined(BACKUPFILES_SANITIZE)
    /* Qt's XML module, which leaves with the library, does not free a few bytes of
     * its static state on unloading; the leak checker would blame them on the host. */
    (void)library;
#else
    dlclose(library);
#endif
}

static FILE *open_file(const char *path, const char *mode)
{
    return fopen(path, mode);
}

static int make_dir(const char *path)
{
    return mkdir(path, 0755) == 0;
}

/* Unlike its Windows counterpart, rename replaces an existing target and takes no notice of open
   descriptors. */
static int rename_file(const char *from, const char *to)
{
    return rename(from, to) == 0;
}

static int remove_file(const char *path)
{
    return unlink(path) == 0;
}

static void remove_tree(const char *path)
{
    DIR *dir = opendir(path);
    struct dirent *entry;
    char child[2048];
    struct stat info;
    if (dir) {
        while ((entry = readdir(dir)) != NULL) {
            if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
                continue;
            snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
            /* lstat looks at the entry itself, so a symbolic link to a folder counts as no folder
               and is unlinked; stat would follow it and empty a folder outside the tree. */
            if (lstat(child, &info) == 0 && S_ISDIR(info.st_mode))
                remove_tree(child);
            else
                unlink(child);
        }
        closedir(dir);
    }
    /* Works only once the loop has emptied the folder. For a path that was not there at all it
       fails without effect, which is what main's first call needs. */
    rmdir(path);
}

static void temp_base(char *out, size_t size)
{
    /* A TMPDIR that is set but empty counts as unset; taken as it stands it would put the session
       folder directly under "/". */
    const char *t = getenv("TMPDIR");
    snprintf(out, size, "%s", t && *t ? t : "/tmp");
}

static unsigned long process_id(void)
{
    return (unsigned long)getpid();
}

/* A rename succeeds here even on an open file, so the open descriptors of the
 * process are looked at instead: none may lead into the session's folder but the
 * session's journal ("<id>.xml.journal"), which the library keeps open and locked from
 * the first change to the release. */
static int open_handles_under(const char *path)
{
    char real[4096], link[300], target[4096];
    size_t length;
    int count = 0;
    DIR *fds;
    struct dirent *entry;
    /* The links in /proc show resolved paths, so the folder has to be resolved too before they are
       compared. If the temporary folder were itself a symbolic link, the unresolved text would
       match nothing and an open file would go unseen. */
    if (!realpath(path, real))
        return 0;
    length = strlen(real);
    /* Exists on Linux. On a system without it the count is 0, and the rename in documents_closed
       is then the only probe. */
    fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
    while ((entry = readdir(fds)) != NULL) {
        ssize_t n;
        if (entry->d_name[0] == '.')
            continue;
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        /* readlink writes no NUL, so one byte of the buffer is held back for the one added below. */
        n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        /* The suffix ".xml.journal" has 12 characters, so the comparison starts 12 from the end.
           The test n > 12 comes first to keep that start inside the buffer and to ask for some
           text before the suffix. */
        if (n > 12 && !strcmp(target + n - 12, ".xml.journal"))
            continue;
        /* The journal's folder, held with it to tell when a name in it changes. */
        if (!strcmp(target, real))
            continue;
        /* The character after the prefix has to end the path or begin a deeper one. With a root of
           "/tmp/x-12", a file in "/tmp/x-123" shares the first 9 characters but has "3" next, so
           it is not counted. */
        if (!strncmp(target, real, length) && (target[length] == '/' || target[length] == 0)) {
            printf("     open: %s\n", target);
            ++count;
        }
    }
    closedir(fds);
    return count;
}
#endif

#if defined(BACKUPFILES_HOST_LINKED)
/* Built against the import library instead (-DBACKUPFILES_HOST_LINKED): the loader
 * binds the functions as the program starts, and "resolving" one is taking its
 * address. A Windows host built with another compiler links the same way. */
static int open_library(const char *name)
{
    (void)name;
    return 1;
}

static any_fn symbol(const char *name)
{
    /* The names must be spelled as RESOLVE passes them, since they are compared as text. A
       function resolved in resolve_all but absent from this table would be reported missing in a
       linked build only. */
    static const struct
    {
        const char *name;
        any_fn address;
    } linked[] = {
        {"creatBackupFileManager", (any_fn)creatBackupFileManager},
        {"releaseBackupFileManager", (any_fn)releaseBackupFileManager},
        {"checkFile", (any_fn)checkFile},
        {"copyFile", (any_fn)copyFile},
        {"countInDir", (any_fn)countInDir},
        {"fileinDirByIdx", (any_fn)fileinDirByIdx},
        {"nameInDir", (any_fn)nameInDir},
        {"fileSize", (any_fn)fileSize},
        {"fileTime", (any_fn)fileTime},
        {"isDir", (any_fn)isDir},
        {"moveFile", (any_fn)moveFile},
        {"moveFileoutSnapshot", (any_fn)moveFileoutSnapshot},
        {"removeFile", (any_fn)removeFile},
        {"updateDir", (any_fn)updateDir},
        {"updateFile", (any_fn)updateFile},
    };
    size_t i;
    for (i = 0; i < sizeof linked / sizeof linked[0]; ++i) {
        if (strcmp(linked[i].name, name) == 0)
            return linked[i].address;
    }
    /* The same answer as a failed lookup by name at run time, so resolve_all treats both builds
       alike. */
    return NULL;
}
#endif

/* ---- The flat functions, resolved by name -------------------------------------------- */

typedef BackupFilesManager *(*create_fn)(const char *, const char *);
/* These types have to agree with the declarations in backupfiles.h. The addresses arrive as any_fn
   and are cast, so the compiler cannot notice a difference; a wrong parameter or result would show
   only when the call is made. */
typedef int (*release_fn)(BackupFilesManager *);
typedef int (*check_fn)(BackupFilesManager *, const char *, const char *, int);
typedef void (*copy_fn)(BackupFilesManager *, const char *, const char *);
typedef unsigned int (*count_fn)(BackupFilesManager *, const char *);
/* The call is given no buffer size, so the caller has to bring room for the longest name it can
   meet. The checks use 64 bytes for names of at most 40 characters and a NUL. */
typedef int (*by_index_fn)(BackupFilesManager *, const char *, unsigned int, char *);
typedef int (*name_in_dir_fn)(BackupFilesManager *, const char *, unsigned int, char *,
                              unsigned int);
typedef int (*size_fn)(BackupFilesManager *, const char *);
/* A 64-bit result is needed for times past 2038: 4102444800 is above 2147483647, the largest value
   of a signed 32-bit integer. */
typedef long long (*time_fn)(BackupFilesManager *, const char *);
typedef int (*is_dir_fn)(BackupFilesManager *, const char *);
typedef int (*move_fn)(BackupFilesManager *, const char *, const char *);
typedef int (*move_out_fn)(BackupFilesManager *, const char *);
typedef void (*remove_fn)(BackupFilesManager *, const char *);
typedef int (*update_dir_fn)(BackupFilesManager *, const char *);
typedef int (*update_file_fn)(BackupFilesManager *, const char *, unsigned int);

/* Filled once by resolve_all and read by the rest of the session. Each field has the exact name of
   its export, because RESOLVE makes the field, the lookup text and the type name out of one token.
   main goes no further unless every field is set. */
static struct
{
    create_fn creatBackupFileManager;
    release_fn releaseBackupFileManager;
    check_fn checkFile;
    copy_fn copyFile;
    count_fn countInDir;
    by_index_fn fileinDirByIdx;
    name_in_dir_fn nameInDir;
    size_fn fileSize;
    time_fn fileTime;
    is_dir_fn isDir;
    move_fn moveFile;
    move_out_fn moveFileoutSnapshot;
    remove_fn removeFile;
    update_dir_fn updateDir;
    update_file_fn updateFile;
} api;

/* ---- Checks ---------------------------------------------------------------------------- */

static int passed, failed;

/* Descriptions stay ASCII whatever the bytes: non-ASCII bytes print as \xNN. */
static void put_escaped(const char *s)
{
    for (; *s; ++s) {
        /* Without the unsigned type, a byte such as 0xC3 would be negative where char is signed
           and would print as \xFFFFFFC3. Control characters are escaped too, so a tab shows as
           \x09 and a line feed cannot break a result over two lines. */
        unsigned char c = (unsigned char)*s;
        if (c < 0x20 || c >= 0x7f)
            printf("\\x%02X", c);
        else
            putchar(c);
    }
}

/* The one place where results are counted and printed. It takes a va_list so that the check
   functions with variable arguments can hand theirs on, and shows the detail only on failure. A
   description longer than 1023 bytes is cut, not overrun. */
static int report(int ok, const char *detail, const char *format, va_list args)
{
    char what[1024];
    vsnprintf(what, sizeof what, format, args);
    printf(ok ? "ok   " : "FAIL ");
    put_escaped(what);
    if (!ok && detail)
        printf(": %s", detail);
    printf("\n");
    if (ok)
        ++passed;
    else
        ++failed;
    return ok;
}

/* Gives the condition back, so a caller can print a result and decide in one expression whether to
   go on. */
static int check(int ok, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report(ok, NULL, format, args);
    va_end(args);
    return ok;
}

/* Both values are widened to long long, so one function serves int, unsigned and 64-bit results. A
   size that reads as -1 is still -1 here, while an unsigned 4294967295 stays positive, so the two
   are told apart. */
static int check_int(long long got, long long want, const char *format, ...)
{
    char detail[128];
    va_list args;
    snprintf(detail, sizeof detail, "got %lld, expected %lld", got, want);
    va_start(args, format);
    report(got == want, detail, format, args);
    va_end(args);
    return got == want;
}

/* Both ends belong to the range. It serves times, which have whole seconds and may equal the
   moment the session began. */
static int check_between(long long got, long long low, long long high, const char *format, ...)
{
    char detail[128];
    int ok = got >= low && got <= high;
    va_list args;
    snprintf(detail, sizeof detail, "got %lld, expected %lld to %lld", got, low, high);
    va_start(args, format);
    report(ok, detail, format, args);
    va_end(args);
    return ok;
}

static int check_str(const char *got, const char *want, const char *format, ...)
{
    /* Both strings must end in a NUL; callers that compare a buffer filled by the library put one
       in its last byte beforehand. On failure both are shown escaped, so differing encodings can
       be seen byte by byte. */
    int ok = strcmp(got, want) == 0;
    va_list args;
    va_start(args, format);
    report(ok, "the bytes differ", format, args);
    va_end(args);
    if (!ok) {
        printf("     got      \"");
        put_escaped(got);
        printf("\"\n     expected \"");
        put_escaped(want);
        printf("\"\n");
    }
    return ok;
}

/* ---- The session's folder and files ------------------------------------------------ */

#define BACKUP_ID "00008101-000A3C2E1E38001E"
/* Each of these 40-character names is stored in a folder called by its first two characters: the
   two that begin with 3d under "3d", the address book under "31", the chat files under "7c" and
   the last one under "3a". The paths in the session spell that folder out. */
#define SMS "3d0d7e5fb2ce288813306e4d4636395e047a3d28" /* Library/SMS/sms.db */
#define SMS_ATTACHMENT "3d98e6e1bb5537f760678c092dfac2532b93da51"
#define ADDRESS_BOOK "31bb7ba8914766d4ba40d6dfb6113c8b614be442"
#define CHAT_STORAGE "7c7fba66680ef796b916b067077cc246adacf01d" /* WhatsApp, app group */
#define CHAT_MEDIA "7cb82cb9fa34a62091c43c02698b9f8169bddd55"
#define FIXED_NAME "3a47b0981ed7c10f3e2800aa66bac96a3b5db28e"
/* "Résumé.plist" and "Журнал.txt" in UTF-8, and how the listing gives them back. */
#define NAME_LATIN "R\xC3\xA9sum\xC3\xA9.plist"
/* fileinDirByIdx gives one byte per character: the UTF-8 pair C3 A9 comes back as the single byte
   E9. Characters with no such byte become "?", so the six Cyrillic letters give six question
   marks. nameInDir gives the UTF-8 bytes themselves. */
#define NAME_LATIN_OUT "R\xE9sum\xE9.plist"
#define NAME_CYRILLIC "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.txt"
#define NAME_CYRILLIC_OUT "??????.txt"
/* Too large for a signed 32-bit time, in which it would wrap to -192522496, so a result cut short
   anywhere on the way is noticed. */
#define TIME_2100 4102444800LL

/* Used both in application_document and in the device paths of filter_offers. The two have to
   agree, since the container's identifier is what ties a path to its application. */
#define WHATSAPP_UUID "5A0C1B4E-8F3D-4C2A-9E71-2B6D8F0A3C15"
#define WHATSAPP_GROUP_UUID "9D2E4F61-3B7A-4E8C-A1D5-6C0F2B8E4A73"
#define VIBER_UUID "C3E8A2D0-7F14-4B9E-8A63-1D5C9B2E7F40"

/* Set once in main before any path is built; at(), catalogue and inventory all start from it. */
static char root[1024];      /* UTF-8, as the host gives it to the library */
static char catalogue[1100]; /* root/<id>.xml */
static char inventory[1100]; /* root/<id>_app.xml */

/* root/<id>/rel, in one of a few rotating buffers so that a call can take two. */
static const char *at(const char *rel)
{
    /* The fifth call reuses the first buffer, so a result is good for the current expression and
       must not be kept. An empty rel gives the backup folder without a trailing slash. */
    static char buffers[4][1400];
    static int next;
    char *b = buffers[next++ % 4];
    snprintf(b, sizeof buffers[0], "%s/%s%s%s", root, BACKUP_ID, *rel ? "/" : "", rel);
    return b;
}

static int write_file(const char *path, const char *bytes, size_t size)
{
    FILE *f = open_file(path, "wb");
    int ok;
    if (!f)
        return 0;
    /* The sum of both steps decides: a short write counts as failure, and so does a failed close,
       since buffered bytes may reach the disk only then. fclose stands first in the next
       expression so that the file is closed even after a short write. */
    ok = fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

static int write_text(const char *path, const char *text)
{
    /* The NUL is not written, so the file's size is exactly strlen of the text, a number that
       later checks compare with. */
    return write_file(path, text, strlen(text));
}

static int write_filler(const char *path, size_t size, char fill)
{
    /* malloc(0) may return null, which would look like a lack of memory and abort, so an empty
       file still gets one byte. */
    char *bytes = (char *)malloc(size ? size : 1);
    int ok;
    if (!bytes)
        abort();
    memset(bytes, fill, size);
    ok = write_file(path, bytes, size);
    free(bytes);
    return ok;
}

/* The whole file with a NUL after it, or null when it cannot be read. */
static char *read_file(const char *path, long *size)
{
    /* The caller frees the result. Binary mode matters twice: the position at the end is then the
       true byte count, and line ends come back unchanged for the comparisons. An empty file gives
       an empty string, not null, and size is written only on success. */
    FILE *f = open_file(path, "rb");
    char *bytes = NULL;
    long n;
    if (!f)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = (char *)malloc((size_t)n + 1);
        if (bytes && fread(bytes, 1, (size_t)n, f) == (size_t)n) {
            bytes[n] = 0;
            if (size)
                *size = n;
        } else {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(f);
    return bytes;
}

/* -1 when nothing can be read at the path. */
static long file_size(const char *path)
{
    /* Reads the whole file, so a size is also proof that the content can be read. The checks use a
       negative result to mean that no file stands at the path; an empty file gives 0. */
    long size = -1;
    char *bytes = read_file(path, &size);
    if (!bytes)
        return -1;
    free(bytes);
    return size;
}

static int first_byte(const char *path)
{
    long size;
    char *bytes = read_file(path, &size);
    /* Tells which version of a file stands at a path, as each is filled with one letter: 'o' for
       the earlier sms.db, 's' for the new one. The size is looked at only when the read succeeded,
       because otherwise it was not set. */
    int c = bytes && size > 0 ? (unsigned char)bytes[0] : -1;
    free(bytes);
    return c;
}

/* ---- Both documents closed between calls ------------------------------------------------ */

/* The library holds no file open between calls but its journal (and, on Linux, the
 * journal's folder). A document left open
 * cannot be renamed on Windows; elsewhere a rename succeeds all the same, so there the
 * process's open descriptors are looked at too, for every file under the session's
 * folder. Probed after every call of the session. */
static int probes, open_after;
/* The source text of the first call after which something was open. It means something only while
   open_after is above 0, and is written anew when the next phase has its first failure. */
static char first_open_call[256];

/* Gives 1 when nothing is held open. Each document is renamed away and straight back, so it has
   its own name again before the next library call looks for it. */
static int documents_closed(void)
{
    const char *documents[2];
    char moved[1200];
    int i, ok = 1;
    documents[0] = catalogue;
    documents[1] = inventory;
    for (i = 0; i < 2; ++i) {
        /* A document that is not there is passed over; a rename of it would fail and look like an
           open handle. */
        if (file_size(documents[i]) < 0)
            continue;
        snprintf(moved, sizeof moved, "%s.probe", documents[i]);
        if (!rename_file(documents[i], moved) || !rename_file(moved, documents[i]))
            ok = 0;
    }
    if (open_handles_under(root) != 0)
        ok = 0;
    return ok;
}

static void probe(const char *call)
{
    ++probes;
    /* open_after is raised only after a failed probe, and only the first one, which finds it at 0,
       records its call. Later failures are counted without replacing that name. */
    if (!documents_closed() && open_after++ == 0)
        snprintf(first_open_call, sizeof first_open_call, "%s", call);
}

/* Sums up a whole phase in one line, as a line for every call would drown the rest. The counters
   start again at 0, so the next phase is judged by its own calls. */
static void check_probes(const char *phase)
{
    if (open_after)
        check(0,
              "both documents closed after each of the %d calls of %s (open after %d, "
              "first after %s)",
              probes, phase, open_after, first_open_call);
    else
        check(1, "both documents closed after each of the %d calls of %s", probes, phase);
    probes = open_after = 0;
}

/* The result is an argument, so the library call has finished before the body runs and the probe
   sees the state it left behind. */
static long long probed(const char *call, long long result)
{
    probe(call);
    return result;
}

/* A library call followed by the probe: CALL for a result, DO for a call without one. */
#define CALL(expr) probed(#expr, (long long)(expr))
/* The comma makes the call come first and the probe second. As with CALL, # keeps the text as it
   is written in the source, so a report names the arguments by their macros. */
#define DO(expr) ((expr), probe(#expr))

/* ---- Documents of the earlier backup ------------------------------------------------------ */

static const char earlier_catalogue[] = "<!DOCTYPE files>\n"
                                        "<root>\n"
                                        " <dir>\n"
                                        "  <name>3d</name>\n"
                                        "  <len>0</len>\n"
                                        "  <time>1700000000</time>\n"
                                        "  <file>\n"
                                        "   <name>" SMS "</name>\n"
                                        "   <len>28672</len>\n"
                                        "   <time>1700000001</time>\n"
                                        "  </file>\n"
                                        " </dir>\n"
                                        " <file>\n"
                                        "  <name>Manifest.db</name>\n"
                                        "  <len>4096</len>\n"
                                        "  <time>1700000003</time>\n"
                                        " </file>\n"
                                        " <dir>\n"
                                        "  <name>31</name>\n"
                                        "  <len>0</len>\n"
                                        "  <time>1700000000</time>\n"
                                        "  <file>\n"
                                        "   <name>" ADDRESS_BOOK "</name>\n"
                                        "   <len>1150976</len>\n"
                                        "   <time>1700000002</time>\n"
                                        "  </file>\n"
                                        " </dir>\n"
                                        " <file>\n"
                                        "  <name>" NAME_LATIN "</name>\n"
                                        "  <len>12</len>\n"
                                        "  <time>1700000005</time>\n"
                                        " </file>\n"
                                        " <file>\n"
                                        "  <name>" NAME_CYRILLIC "</name>\n"
                                        "  <len>4294967295</len>\n"
                                        "  <time>4102444800</time>\n"
                                        " </file>\n"
                                        "</root>\n";

/* The offers name device paths that begin with "/var/mobile", while the containers here begin with
   "/private/var/mobile", so the matches expected in filter_offers have to hold across that
   difference. main compares the file with this text at the end, to show that the library did not
   rewrite it. */
static const char application_document[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Applications>\n"
    " <Application>\n"
    "  <Identify>net.whatsapp.WhatsApp</Identify>\n"
    "  <Container>/private/var/mobile/Containers/Data/Application/" WHATSAPP_UUID "</Container>\n"
    "  <GroupContainers>\n"
    "   <GroupContainer>/private/var/mobile/Containers/Shared/AppGroup/" WHATSAPP_GROUP_UUID
    "</GroupContainer>\n"
    "  </GroupContainers>\n"
    "  <EnvironmentVariables>\n"
    "   <HOME>/private/var/mobile/Containers/Data/Application/" WHATSAPP_UUID "</HOME>\n"
    "   <TMPDIR>/private/var/mobile/Containers/Data/Application/" WHATSAPP_UUID "/tmp</TMPDIR>\n"
    "  </EnvironmentVariables>\n"
    " </Application>\n"
    " <Application>\n"
    "  <Identify>com.viber</Identify>\n"
    "  <Container>/private/var/mobile/Containers/Data/Application/" VIBER_UUID "</Container>\n"
    "  <GroupContainers>\n"
    "   <GroupContainer>/private/var/mobile/Containers/Shared/AppGroup/"
    "E1F2A3B4-C5D6-4E7F-8091-A2B3C4D5E6F7</GroupContainer>\n"
    "  </GroupContainers>\n"
    " </Application>\n"
    "</Applications>\n";

/* Written to disk before the library starts but absent from earlier_catalogue, so its entry can
   only come from the session. back_up and check_document both expect its size to equal the length
   of this text. */
static const char info_plist[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<plist version=\"1.0\">\n<dict>\n"
                                 " <key>Device Name</key>\n <string>Jane's phone</string>\n"
                                 " <key>Product Version</key>\n <string>17.5.1</string>\n"
                                 "</dict>\n</plist>\n";

/* Its length is used three times: as the size given to updateFile, as the size on disk and as the
   expected <len> in the saved document. A change to the text therefore needs no other edit. */
static const char status_plist[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\">\n<dict>\n"
                                   " <key>BackupState</key>\n <string>new</string>\n"
                                   " <key>IsFullBackup</key>\n <true/>\n"
                                   "</dict>\n</plist>\n";

/* ---- The session -------------------------------------------------------------------------- */

static int resolve_all(void)
{
    /* Remembers a missing name without stopping, so one run reports every function that the
       library lacks. Any single one makes the result 0. */
    const char *missing = NULL;
/* For checkFile, the macro sets api.checkFile from symbol("checkFile") and casts it to
   checkFile_type. The local typedefs below exist only to give each function that pasted type name. */
#define RESOLVE(name) \
    do { \
        api.name = (name##_type)symbol(#name); \
        check(api.name != NULL, "GetProcAddress/dlsym finds \"%s\"", #name); \
        if (!api.name) \
            missing = #name; \
    } while (0)
    typedef create_fn creatBackupFileManager_type;
    typedef release_fn releaseBackupFileManager_type;
    typedef check_fn checkFile_type;
    typedef copy_fn copyFile_type;
    typedef count_fn countInDir_type;
    typedef by_index_fn fileinDirByIdx_type;
    typedef name_in_dir_fn nameInDir_type;
    typedef size_fn fileSize_type;
    typedef time_fn fileTime_type;
    typedef is_dir_fn isDir_type;
    typedef move_fn moveFile_type;
    typedef move_out_fn moveFileoutSnapshot_type;
    typedef remove_fn removeFile_type;
    typedef update_dir_fn updateDir_type;
    typedef update_file_fn updateFile_type;
    RESOLVE(creatBackupFileManager);
    RESOLVE(releaseBackupFileManager);
    RESOLVE(checkFile);
    RESOLVE(copyFile);
    RESOLVE(countInDir);
    RESOLVE(fileinDirByIdx);
    RESOLVE(nameInDir);
    RESOLVE(fileSize);
    RESOLVE(fileTime);
    RESOLVE(isDir);
    RESOLVE(moveFile);
    RESOLVE(moveFileoutSnapshot);
    RESOLVE(removeFile);
    RESOLVE(updateDir);
    RESOLVE(updateFile);
#undef RESOLVE
    /* Nothing in the session checks an address again before calling it, so main must stop here on
       0. */
    return missing == NULL;
}

static void null_handle(void)
{
    /* The text stands for data of the host's own: a call that refuses the null handle but still
       writes a NUL or a name would change it. These calls go without the probe, so the creation
       phase counts just the creation. */
    char buffer[8] = "keep";
    check_int(api.releaseBackupFileManager(NULL), 0, "release of a null handle gives 0");
    check_int(api.fileinDirByIdx(NULL, "", 0, buffer), -1,
              "fileinDirByIdx on a null handle gives -1");
    check_str(buffer, "keep", "and leaves the buffer alone");
    check_int(api.nameInDir(NULL, "", 0, buffer, sizeof buffer), -1,
              "nameInDir on a null handle gives -1");
    check_str(buffer, "keep", "and leaves the buffer alone");
    check_int(api.updateDir(NULL, at("3d")), -1, "updateDir on a null handle gives -1");
    check_int(api.updateFile(NULL, at("3d/" SMS), 1), -1, "updateFile on a null handle gives -1");
    check_int(api.moveFileoutSnapshot(NULL, at("Snapshot/3d/" SMS)), -1,
              "moveFileoutSnapshot on a null handle gives -1");
    check_int(api.countInDir(NULL, ""), 0, "countInDir on a null handle gives 0");
    check_int(api.fileTime(NULL, "3d"), 0, "fileTime on a null handle gives 0");
}

/* The name at an index, with a check; the buffer is pre-filled so that a missing NUL
 * shows. */
static void check_name(BackupFilesManager *m, const char *dir, unsigned int index, const char *want)
{
    char buffer[64];
    int result;
    memset(buffer, 'Z', sizeof buffer);
    /* Keeps strcmp inside the buffer when the library writes no NUL at all. For the wanted "3d",
       such an answer would read "3dZZZ..." and fail the comparison. */
    buffer[sizeof buffer - 1] = 0;
    result = (int)CALL(api.fileinDirByIdx(m, dir, index, buffer));
    /* The text is compared only after a successful call, since a failed one leaves just the filler
       and would add a second failure for the same cause. */
    if (check_int(result, 0, "fileinDirByIdx(\"%s\", %u) succeeds", dir, index))
        check_str(buffer, want, "fileinDirByIdx(\"%s\", %u) gives \"%s\"", dir, index, want);
}

static void check_untouched(BackupFilesManager *m, const char *dir, unsigned int index)
{
    char buffer[64];
    size_t i;
    int result, untouched = 1;
    /* No NUL is put at the end here: the bytes are compared one by one, not as a string, and all
       64 have to keep their filler. */
    memset(buffer, 'Z', sizeof buffer);
    result = (int)CALL(api.fileinDirByIdx(m, dir, index, buffer));
    for (i = 0; i < sizeof buffer; ++i)
        untouched = untouched && buffer[i] == 'Z';
    check_int(result, -1, "fileinDirByIdx(\"%s\", %u) gives -1", dir, index);
    check(untouched, "fileinDirByIdx(\"%s\", %u) leaves the buffer untouched", dir, index);
}

/* nameInDir in a buffer of exactly the size it asks for, and one byte short; the UTF-8
 * name it gives goes back into the lookups. */
static void check_bounded_name(BackupFilesManager *m, const char *dir, unsigned int index,
                               const char *want, int size)
{
    char buffer[64];
    /* The size counts UTF-8 bytes and the NUL, not characters: the Latin name has 12 characters
       but 14 bytes, so 15 are needed. The same number is expected whether or not the buffer is
       large enough, so a host can ask first and allocate after. */
    int needed = (int)strlen(want) + 1, untouched = 1;
    size_t i;
    check_int(CALL(api.nameInDir(m, dir, index, NULL, 0)), needed,
              "nameInDir(\"%s\", %u) with no buffer tells the size", dir, index);
    memset(buffer, 'Z', sizeof buffer);
    /* With one byte too few the name must not be cut short: the first byte becomes NUL, an empty
       string, and the rest stays as it was. That is why the loop below starts at 1. */
    check_int(CALL(api.nameInDir(m, dir, index, buffer, (unsigned)needed - 1)), needed,
              "nameInDir(\"%s\", %u) in a buffer one byte short gives the size", dir, index);
    for (i = 1; i < sizeof buffer; ++i)
        untouched = untouched && buffer[i] == 'Z';
    check(buffer[0] == 0 && untouched, "and only a NUL in the buffer");
    memset(buffer, 'Z', sizeof buffer);
    if (check_int(CALL(api.nameInDir(m, dir, index, buffer, (unsigned)needed)), needed,
                  "nameInDir(\"%s\", %u) in a buffer of that size", dir, index)) {
        check_str(buffer, want, "nameInDir(\"%s\", %u) gives \"%s\" in UTF-8", dir, index, want);
        /* The longest name needs 41 bytes, so this index stays inside the 64 of the buffer. */
        check(buffer[needed] == 'Z', "and writes nothing past it");
        check_int(CALL(api.fileSize(m, buffer)), size, "the name goes back into fileSize");
    }
}

static void browse_earlier_backup(BackupFilesManager *m)
{
    /* The reader takes the directories before the loose files. */
    check_int(CALL(api.countInDir(m, "")), 5, "the top level lists 5 names");
    check_int(CALL(api.countInDir(m, NULL)), 5, "a null path lists the top level too");
    /* In earlier_catalogue, Manifest.db stands between the folders 3d and 31. The indexes show the
       reordering: 31 moves up to 1 and Manifest.db becomes 2, ahead of the other loose files in
       their own order. */
    check_name(m, "", 0, "3d");
    check_name(m, "", 1, "31");
    check_name(m, "", 2, "Manifest.db");
    check_name(m, "", 3, NAME_LATIN_OUT);
    check_name(m, "", 4, NAME_CYRILLIC_OUT);
    check_untouched(m, "", 5);
    /* The largest index turns into -1 in a signed 32-bit integer and would pass a check made only
       against the upper end. */
    check_untouched(m, "", 4294967295u);
    check_bounded_name(m, "", 3, NAME_LATIN, 12);
    check_bounded_name(m, "", 4, NAME_CYRILLIC, -1);
    check_bounded_name(m, "/3d", 0, SMS, 28672);
    check_int(CALL(api.nameInDir(m, "", 5, NULL, 0)), -1, "nameInDir past the end gives -1");
    check_int(CALL(api.countInDir(m, "/3d")), 1, "\"/3d\" lists 1 name");
    check_name(m, "/3d", 0, SMS);
    check_untouched(m, "/3d", 1);
    /* An unknown folder cannot be told from an empty one by its count, as both give 0. */
    check_int(CALL(api.countInDir(m, "/ff")), 0, "a directory not in the catalogue lists nothing");
    check_untouched(m, "/ff", 0);
    check_int(CALL(api.isDir(m, "3d")), 1, "isDir(\"3d\") is 1");
    check_int(CALL(api.isDir(m, "3d/")), 0, "isDir(\"3d/\") is 0: names, not paths");
    check_int(CALL(api.isDir(m, SMS)), 0, "isDir of a file is 0");
    check_int(CALL(api.fileSize(m, SMS)), 28672, "fileSize of sms.db");
    check_int(CALL(api.fileTime(m, SMS)), 1700000001LL, "fileTime of sms.db");
    check_int(CALL(api.fileSize(m, NAME_LATIN)), 12, "fileSize of a UTF-8 name");
    check_int(CALL(api.fileSize(m, NAME_CYRILLIC)), -1, "a size of 4294967295 reads as -1");
    check_int(CALL(api.fileTime(m, NAME_CYRILLIC)), TIME_2100,
              "a time in 2100 comes through the 64-bit result whole");
    /* fileSize gives 0 for a name it does not know, so 0 also means that there is no entry.
       back_up asks for the same name later and expects the real size. */
    check_int(CALL(api.fileSize(m, "Info.plist")), 0, "no Info.plist entry yet");
}

struct offer
{
    /* The file's path on the device, the first argument of checkFile. */
    const char *device;
    /* Where the file would be stored, relative to the backup root; empty in the rows that offer no
       such path. */
    const char *store;
    /* The categories that the host has chosen, combined as bits, or FixedFileIdsOnly. */
    int flags;
    int wanted;
};

static void filter_offers(BackupFilesManager *m)
{
    /* Many rows come in pairs that differ in one thing. The calendar is refused for CategorySms
       but taken for CategoryReminders, and a photo is refused under 0x7fff but taken with no flags
       at all. With FixedFileIdsOnly the stored name decides; adding CategorySms to it refuses even
       the name it took alone. The last row shows that white space around a path does not matter. */
    static const struct offer offers[] = {
        {"/var/mobile/Library/SMS/sms.db", BACKUP_ID "/Snapshot/3d/" SMS, CategorySms, 1},
        {"/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
         BACKUP_ID "/Snapshot/31/" ADDRESS_BOOK, CategorySms, 1},
        {"/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
         BACKUP_ID "/Snapshot/31/" ADDRESS_BOOK, CategoryCallHistory, 1},
        {"/var/mobile/Library/Calendar/Calendar.sqlitedb", "", CategorySms, 0},
        {"/var/mobile/Library/Calendar/Calendar.sqlitedb", "", CategoryReminders, 1},
        {"/var/mobile/Library/CallHistoryDB/CallHistory.storedata", "", CategoryCallHistory, 1},
        {"/var/mobile/Library/Notes/notes.sqlite", "", CategoryNotes, 1},
        {"/var/mobile/Library/Safari/Bookmarks.db", "", CategorySafari, 1},
        {"/var/mobile/Library/Voicemail/voicemail.db", "", CategoryVoicemail, 1},
        {"/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC", "", 0x7fff, 0},
        {"/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC", "", 0, 1},
        {"/var/mobile/Media/Recordings/Caf\xC3\xA9.m4a", "", CategoryVoicemail, 0},
        {"/var/mobile/Containers/Data/Application/" WHATSAPP_UUID "/Documents/ChatStorage.sqlite",
         "", CategoryWhatsApp, 1},
        {"/var/mobile/Containers/Shared/AppGroup/" WHATSAPP_GROUP_UUID "/ChatStorage.sqlite",
         BACKUP_ID "/Snapshot/7c/" CHAT_STORAGE, CategoryWhatsApp | CategoryViber, 1},
        {"/var/mobile/Containers/Data/Application/" WHATSAPP_UUID "/Documents/ChatStorage.sqlite",
         "", CategoryViber, 0},
        {"/var/mobile/Containers/Data/Application/" VIBER_UUID "/Documents/Contacts.data", "",
         CategoryViber, 1},
        {"/var/mobile/Containers/Data/Application/" VIBER_UUID "/Documents/Contacts.data", "",
         CategoryKik | CategoryLine | CategoryFacebook | CategoryTencentXin, 0},
        {"/var/tmp/status.plist.Xd81hA", BACKUP_ID "/Status.plist", CategorySms, 1},
        {"/var/mobile/Library/Backup/Manifest.db", "", CategoryViber, 1},
        {"/var/mobile/Library/Preferences/com.apple.springboard.plist",
         BACKUP_ID "/Snapshot/3a/" FIXED_NAME, FixedFileIdsOnly, 1},
        {"/var/mobile/Library/Preferences/com.apple.springboard.plist",
         BACKUP_ID "/Snapshot/3a/" FIXED_NAME, FixedFileIdsOnly | CategorySms, 0},
        {"/var/mobile/Library/SMS/sms.db", BACKUP_ID "/Snapshot/3d/" SMS, FixedFileIdsOnly, 0},
        {" \t/var/mobile/Library/SMS/sms.db\r\n", "", CategorySms, 1},
    };
    size_t i;
    for (i = 0; i < sizeof offers / sizeof offers[0]; ++i)
        check_int(CALL(api.checkFile(m, offers[i].device, offers[i].store, offers[i].flags)),
                  offers[i].wanted, "checkFile(\"%s\", \"%s\", 0x%x)", offers[i].device,
                  offers[i].store, offers[i].flags);
}

/* The device's full backup: directories, staged uploads, moves out of the staging
 * folder, then the moves, copies and removals that the backup asks for. */
static void back_up(BackupFilesManager *m, long long t0)
{
    /* The steps depend on each other and on the state that browse_earlier_backup checked: every
       count below builds on the five names listed at the start, and every move needs the file that
       an earlier step put on disk. */
    check_int(CALL(api.updateDir(m, at(""))), 0, "updateDir of the backup folder");
    check_int(CALL(api.updateDir(m, at("Snapshot"))), 0, "updateDir of the staging folder");
    /* The library is told of folders but the host makes them, so they must exist before files are
       staged in them or moved to 7c. The folder 3d is already there from main. */
    check(make_dir(at("Snapshot/3d")) && make_dir(at("Snapshot/7c")) && make_dir(at("7c")),
          "the host makes the device's folders");
    check_int(CALL(api.updateDir(m, at("Snapshot/3d"))), 0, "updateDir inside the staging folder");
    check_int(CALL(api.updateDir(m, at("Snapshot/7c"))), 0, "updateDir inside the staging folder");
    /* The five earlier names plus two. Both new ones come from the updateDir of the backup folder
       itself, which also records the Info.plist lying in it. */
    check_int(CALL(api.countInDir(m, "")), 7,
              "Info.plist and the backup folder are listed, the staging folders are not");
    check_int(CALL(api.fileSize(m, "Info.plist")), (long long)strlen(info_plist),
              "Info.plist is recorded with its size on disk");
    check_int(CALL(api.isDir(m, BACKUP_ID)), 1, "the backup folder's name is a directory entry");

    check(write_text(at("Status.plist"), status_plist), "the host writes Status.plist");
    check_int(CALL(api.updateFile(m, at("Status.plist"), (unsigned)strlen(status_plist))), 0,
              "updateFile of Status.plist");
    check_int(CALL(api.updateDir(m, at("7c"))), 0, "updateDir of a new two-character folder");
    check_int(CALL(api.countInDir(m, "")), 9, "Status.plist and 7c are listed at the top");

    /* The earlier file has 28672 bytes of 'o', this one 32768 bytes of 's', so both the size and
       the first byte show which of them stands at a path later. */
    check(write_filler(at("Snapshot/3d/" SMS), 32768, 's'), "the host stages the new sms.db");
    check_int(CALL(api.updateFile(m, at("Snapshot/3d/" SMS), 32768)), 0,
              "updateFile of the staged sms.db");
    /* The staged path holds "Snapshot/3d", yet the entry refreshed is the one under 3d: the
       catalogue leaves the staging folder out and records where the file is going to be. */
    check_int(CALL(api.countInDir(m, "/3d")), 1, "a refreshed file is not listed twice");
    check_int(CALL(api.fileSize(m, SMS)), 32768, "its size is refreshed");
    /* The entry got its time from the updateFile above, so it does not matter which of the
       arguments here is evaluated first. The upper end is at or after that moment either way. */
    check_between(CALL(api.fileTime(m, SMS)), t0, (long long)time(NULL), "its time is now");

    check(write_filler(at("Snapshot/7c/" CHAT_STORAGE), 1000, 'c'),
          "the host stages ChatStorage.sqlite");
    check_int(CALL(api.updateFile(m, at("Snapshot/7c/" CHAT_STORAGE), 1000)), 0,
              "updateFile of the staged ChatStorage.sqlite");
    check_int(CALL(api.countInDir(m, "/7c")), 1, "a new 40-character name goes under its folder");
    check_name(m, "/7c", 0, CHAT_STORAGE);

    /* Lies directly in the staging folder, with no two-character folder between, so its final
       place is the backup folder itself and it refreshes the earlier top-level entry. */
    check(write_filler(at("Snapshot/Manifest.db"), 8192, 'm'), "the host stages Manifest.db");
    check_int(CALL(api.updateFile(m, at("Snapshot/Manifest.db"), 8192)), 0,
              "updateFile of Manifest.db");

    /* Out of the staging folder. */
    check_int(CALL(api.moveFileoutSnapshot(m, at("Snapshot/3d/" SMS))), 0,
              "moveFileoutSnapshot of sms.db over the earlier one");
    /* The size and the letter together show that the move replaced the earlier file, which had
       another of each. */
    check(file_size(at("3d/" SMS)) == 32768 && first_byte(at("3d/" SMS)) == 's',
          "the new sms.db stands at its final path");
    check(file_size(at("Snapshot/3d/" SMS)) < 0, "and no longer in the staging folder");
    check_int(CALL(api.moveFileoutSnapshot(m, at("Snapshot/3d/" SMS))), -1,
              "moveFileoutSnapshot of a file already moved out gives -1");
    check(file_size(at("3d/" SMS)) == 32768, "and leaves the moved file alone");
    check_int(CALL(api.moveFileoutSnapshot(m, at("Snapshot/7c/" CHAT_STORAGE))), 0,
              "moveFileoutSnapshot of ChatStorage.sqlite");
    check_int(CALL(api.moveFileoutSnapshot(m, at("Snapshot/Manifest.db"))), 0,
              "moveFileoutSnapshot of Manifest.db");
    check(file_size(at("Manifest.db")) == 8192, "Manifest.db stands in the backup folder");
    /* A path outside the staging folder is no error but simply has nothing to be done, hence 0 and
       not -1. */
    check_int(CALL(api.moveFileoutSnapshot(m, at("Status.plist"))), 0,
              "moveFileoutSnapshot of a path outside the staging folder does nothing");
    check(file_size(at("Status.plist")) == (long)strlen(status_plist), "Status.plist stays");

    /* Moves. */
    check_int(CALL(api.moveFile(m, at("Snapshot/7c/" CHAT_STORAGE), at("7c/" CHAT_STORAGE))), 0,
              "moveFile of a staged file to its own final path gives 0");
    /* The move just made had no file left at its source, as moveFileoutSnapshot had taken it away.
       It still gives 0, because the source without its staging part is the target itself. */
    check(file_size(at("7c/" CHAT_STORAGE)) == 1000, "and leaves it there");
    check_int(CALL(api.moveFile(m, at("7c/" CHAT_STORAGE), at("7c/" CHAT_MEDIA))), 1,
              "moveFile to another name gives 1");
    check(file_size(at("7c/" CHAT_STORAGE)) < 0 && file_size(at("7c/" CHAT_MEDIA)) == 1000,
          "the file has its new name on disk");
    /* The entry is renamed and not added, so the count stays at 1. An added one would make it 2
       and leave the old name with a size. */
    check_int(CALL(api.countInDir(m, "/7c")), 1, "7c still lists one name");
    check_name(m, "/7c", 0, CHAT_MEDIA);
    check_int(CALL(api.fileSize(m, CHAT_STORAGE)), 0, "the old name is gone from the catalogue");
    check_int(CALL(api.fileSize(m, CHAT_MEDIA)), 1000, "the new name has the file's size");
    /* The order matters inside the library: if the target were cleared before the source was
       looked for, this failed move would destroy the only copy. */
    check_int(CALL(api.moveFile(m, at("7c/" CHAT_STORAGE), at("7c/" CHAT_MEDIA))), -1,
              "the same move again gives -1: nothing stands at the source");
    check(file_size(at("7c/" CHAT_MEDIA)) == 1000, "and the target is not removed");
    /* The result tells the kinds of move apart: 0 when there is nothing to do, 1 for a new name, 2
       for another folder under the same name and -1 for a failure. The file has to come back
       afterwards, since check_document expects it in 7c. */
    check_int(CALL(api.moveFile(m, at("7c/" CHAT_MEDIA), at("Snapshot/7c/" CHAT_MEDIA))), 2,
              "moveFile to another folder under the same name gives 2");
    check(file_size(at("Snapshot/7c/" CHAT_MEDIA)) == 1000 && file_size(at("7c/" CHAT_MEDIA)) < 0,
          "the file is in the other folder");
    check_int(CALL(api.moveFileoutSnapshot(m, at("Snapshot/7c/" CHAT_MEDIA))), 0,
              "and moveFileoutSnapshot brings it back");
    check(file_size(at("7c/" CHAT_MEDIA)) == 1000, "to its final path");

    /* A copy, and the removals of an incremental backup. */
    DO(api.copyFile(m, at("3d/" SMS), at("3d/" SMS_ATTACHMENT)));
    check(file_size(at("3d/" SMS_ATTACHMENT)) == 32768, "copyFile makes the copy on disk");
    check_int(CALL(api.countInDir(m, "/3d")), 2, "the copy is listed under 3d");
    /* A new entry is added at the end, so the earlier sms.db keeps index 0 and the copy gets 1. */
    check_name(m, "/3d", 1, SMS_ATTACHMENT);
    check_int(CALL(api.fileSize(m, SMS_ATTACHMENT)), 32768, "with the copy's size");

    /* Until now the address book existed only in the catalogue, with a recorded size of 1150976.
       The file must be there for its deletion to be seen; its 64 bytes need not match the entry. */
    check(write_filler(at("31/" ADDRESS_BOOK), 64, 'a'),
          "the earlier AddressBook.sqlitedb is on disk");
    DO(api.removeFile(m, at("31/" ADDRESS_BOOK)));
    check(file_size(at("31/" ADDRESS_BOOK)) < 0, "removeFile deletes it");
    check_int(CALL(api.countInDir(m, "/31")), 0, "and takes it out of 31");
    check(write_text(at(NAME_LATIN), "<plist/>\n"), "the host wrote a file with a UTF-8 name");
    DO(api.removeFile(m, at(NAME_LATIN)));
    check(file_size(at(NAME_LATIN)) < 0, "removeFile deletes a file by its UTF-8 path");
    /* Top-level names behave differently from those in a folder: 31 lost its entry at once, while
       this name keeps its index until the manager is released. The indexes of the names after it
       therefore do not shift, and only the saved document leaves it out. */
    check_int(CALL(api.countInDir(m, "")), 9, "a removed top-level name stays listed");
    check_name(m, "", 3, NAME_LATIN_OUT);
    check_int(CALL(api.fileSize(m, NAME_LATIN)), 0, "but has no size any more");
    check_int(CALL(api.isDir(m, NAME_LATIN)), 0, "and is no directory");
    check_int(CALL(api.fileTime(m, NAME_LATIN)), 0, "and has no time");

    printf("     (the library now reports a path without \"/\" on standard output:)\n");
    fflush(stdout);
    check_int(CALL(api.updateFile(m, "Status.plist", 5)), -1,
              "updateFile of a path without \"/\" gives -1");
    fflush(stdout);
    /* The staging folder's name is looked for before the missing "/" matters, so this path is
       passed over with 0, while "ff" reaches the test for a slash and fails. */
    check_int(CALL(api.updateDir(m, "Snapshot2")), 0,
              "updateDir of any path with \"Snapshot\" gives 0");
    check_int(CALL(api.updateDir(m, "ff")), -1, "updateDir of a path without \"/\" gives -1");
    check_int(CALL(api.countInDir(m, "")), 9, "neither changed the listing");
}

/* The document the session must leave, line by line; "@" stands for a time taken
 * during the session. */
static char expected[80][128];
/* The number of rows in use, set back to 0 by check_document. Its document takes 58 of the 80, and
   a closed entry takes five, so four more entries would fit. */
static size_t expected_count;

static void expect(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    /* Each call fills one row, and a line longer than 127 bytes is cut to fit. The longest ones
       here hold a 40-character name and its tags. */
    vsnprintf(expected[expected_count++], sizeof expected[0], format, args);
    va_end(args);
}

/* Adds five lines for a complete entry, or four when close is 0, which leaves the element open so
   that the entries inside it can follow. The caller then adds the closing tag itself. */
static void expect_entry(const char *indent, const char *tag, const char *name, const char *len,
                         const char *time_text, int close)
{
    expect("%s<%s>", indent, tag);
    expect("%s <name>%s</name>", indent, name);
    expect("%s <len>%s</len>", indent, len);
    expect("%s <time>%s</time>", indent, time_text);
    if (close)
        expect("%s</%s>", indent, tag);
}

/* A line of the document against its expected text; "@" matches a time from t0 to t1. */
static int line_matches(const char *got, const char *want, long long t0, long long t1)
{
    const char *at_sign = strstr(want, "<time>@</time>");
    size_t head;
    long long t = -1;
    char close[16] = "";
    if (!at_sign)
        return strcmp(got, want) == 0;
    /* The 6 is the length of "<time>". For an entry indented by two, the tag starts at 2 after its
       own indent and head is 8: the first 8 characters must be equal, and the number is read from
       there. */
    head = (size_t)(at_sign - want) + 6;
    /* Both conversions have to succeed and the text right after the number must be the closing
       tag, so an empty time or a stray character fails. The width 15 keeps the tag inside its 16
       bytes. */
    return strncmp(got, want, head) == 0 && sscanf(got + head, "%lld%15s", &t, close) == 2
           && strcmp(close, "</time>") == 0 && t >= t0 && t <= t1;
}

static void check_document(long long t0, long long t1)
{
    char info_len[16], status_len[16];
    size_t line = 0;
    long size = 0;
    char *text = read_file(catalogue, &size), *cursor;
    int mismatches = 0, ends_with_break;
    snprintf(info_len, sizeof info_len, "%u", (unsigned)strlen(info_plist));
    snprintf(status_len, sizeof status_len, "%u", (unsigned)strlen(status_plist));
    expected_count = 0;
    expect("<!DOCTYPE files>");
    expect("<root>");
    /* The folder keeps its earlier time although files in it changed; only entries that the
       session itself added or refreshed have "@". Folder 31 stays too, now empty, and the removed
       Latin name does not appear. */
    expect_entry(" ", "dir", "3d", "0", "1700000000", 0);
    expect_entry("  ", "file", SMS, "32768", "@", 1);
    expect_entry("  ", "file", SMS_ATTACHMENT, "32768", "@", 1);
    expect(" </dir>");
    expect_entry(" ", "dir", "31", "0", "1700000000", 1);
    expect_entry(" ", "file", "Manifest.db", "8192", "@", 1);
    /* The size that fileSize gives as -1 is written back with its full unsigned value, so saving
       an entry nobody touched does not damage it. */
    expect_entry(" ", "file", NAME_CYRILLIC, "4294967295", "4102444800", 1);
    expect_entry(" ", "file", "Info.plist", info_len, "@", 1);
    expect_entry(" ", "dir", BACKUP_ID, "0", "@", 1);
    expect_entry(" ", "file", "Status.plist", status_len, "@", 1);
    expect_entry(" ", "dir", "7c", "0", "@", 0);
    expect_entry("  ", "file", CHAT_MEDIA, "1000", "@", 1);
    expect(" </dir>");
    expect("</root>");

    if (!check(text != NULL, "the catalogue document can be read back"))
        return;
    /* Has to be noted before the loop, which overwrites every line break in the text with a NUL. */
    ends_with_break = size > 0 && text[size - 1] == '\n';
    for (cursor = text; *cursor; ++line) {
        char *end = strchr(cursor, '\n');
        /* A line beyond the expected ones is compared with a text that it cannot equal, so
           anything extra at the end counts as a difference. */
        const char *want = line < expected_count ? expected[line] : "(end of document)";
        if (end)
            *end = 0;
        /* The counter goes up only for a line that differs, and only the first five are printed.
           One inserted line shifts all that follow and would otherwise print the whole document. */
        if (!line_matches(cursor, want, t0, t1) && mismatches++ < 5) {
            printf("     line %u: \"", (unsigned)(line + 1));
            put_escaped(cursor);
            printf("\", expected \"");
            put_escaped(want);
            printf("\"%s\n", strchr(want, '@') ? " (@: a time of this session)" : "");
        }
        if (!end)
            break;
        cursor = end + 1;
    }
    /* Catches a document that stops early, which the loop cannot see because it ends with the
       text. However many lines are missing, it counts as one difference. */
    if (line < expected_count && mismatches++ < 5)
        printf("     the document ends before line %u\n", (unsigned)(line + 1));
    check(mismatches == 0, "the written catalogue document has the %u expected lines (%d differ)",
          (unsigned)expected_count, mismatches);
    check(ends_with_break, "and ends with a line break");
    free(text);
}

/* ---- Temporary files beside the catalogue document -------------------------------------- */

/* What an interrupted save of this document leaves behind, and two names that are not
 * its own: another backup's whose name differs in letter case only, and a name not in
 * the form the library gives its temporary files. */
static char stale_own[1200], stale_other[1200], not_temporary[1200];

static void plant_temporaries(void)
{
    char lower[64];
    size_t i;
    snprintf(lower, sizeof lower, "%s", BACKUP_ID);
    /* The identifier holds hexadecimal capitals, so the lowered copy really is another name. */
    for (i = 0; lower[i]; ++i) {
        if (lower[i] >= 'A' && lower[i] <= 'Z')
            lower[i] = (char)(lower[i] - 'A' + 'a');
    }
    snprintf(stale_own, sizeof stale_own, "%s.saving-0stale", catalogue);
    /* The part after "saving-" differs from that of the first file too. On a file system that
       ignores letter case, the two would otherwise be one file and the check would mean nothing. */
    snprintf(stale_other, sizeof stale_other, "%s/%s.xml.saving-1stale", root, lower);
    snprintf(not_temporary, sizeof not_temporary, "%s.saving-Kept", catalogue);
    check(write_text(stale_own, "stale") && write_text(stale_other, "another's")
              && write_text(not_temporary, "kept"),
          "the host leaves temporary-looking files beside the catalogue document");
}

static void check_temporaries(void)
{
    check(file_size(stale_own) < 0,
          "release removes what an interrupted save of its document left");
    /* The sizes 9 and 4 are the lengths of the texts planted, so the files are shown to be
       unchanged and not merely present. */
    check(file_size(stale_other) == 9, "and keeps the file of a backup named in other letter case");
    check(file_size(not_temporary) == 4, "and a file whose name is not in the temporary form");
    /* Taken away here because read_only_document counts everything named like the catalogue with
       ".saving-" after it and expects none; Windows ignores letter case in that search, so both
       would be counted. */
    remove_file(stale_other);
    remove_file(not_temporary);
}

#if defined(_WIN32)
/* ---- A read-only document (Windows only: elsewhere the tests run as root, whom no
 * mode stops; the library's own tests cover it there as another user) ---------------- */

static int set_read_only(const char *path, int on)
{
    wchar_t *w = wide_path(path);
    DWORD attributes = GetFileAttributesW(w);
    /* Only the read-only bit changes and the other attributes are written back as found. If they
       cannot be read, nothing is set, since the error value has every bit on. */
    int ok = attributes != INVALID_FILE_ATTRIBUTES
             && SetFileAttributesW(w, on ? attributes | FILE_ATTRIBUTE_READONLY
                                         : attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    free(w);
    return ok;
}

static int temporaries_of_catalogue(void)
{
    char pattern[1200];
    WIN32_FIND_DATAW found;
    HANDLE search;
    wchar_t *w;
    int count = 0;
    snprintf(pattern, sizeof pattern, "%s.saving-*", catalogue);
    w = wide_path(pattern);
    search = FindFirstFileW(w, &found);
    free(w);
    if (search != INVALID_HANDLE_VALUE) {
        do
            ++count;
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return count;
}

static void read_only_document(void)
{
    BackupFilesManager *m;
    char *before = read_file(catalogue, NULL), *after;
    if (!check(before && set_read_only(catalogue, 1),
               "Windows: the host makes the document read-only"))
        return;
    m = api.creatBackupFileManager(root, BACKUP_ID);
    /* The added entry gives the release something to save, so that it has to meet the read-only
       file. If the manager is null, the release below gives 0 and fails its check as well. */
    check(m != NULL && api.updateFile(m, at("Read-only.plist"), 1) == 0,
          "Windows: a manager for the read-only document, with one more entry");
    check_int(api.releaseBackupFileManager(m), -1,
              "Windows: release of a read-only document fails");
    after = read_file(catalogue, NULL);
    check(after && !strcmp(after, before), "Windows: and leaves the document as it was");
    check_int(temporaries_of_catalogue(), 0, "Windows: and leaves no temporary file behind");
    /* DeleteFileW refuses a read-only file, so without this the deletion checked at the end of
       main would fail and the folder would remain. */
    check(set_read_only(catalogue, 0), "Windows: the host makes the document writable again");
    free(before);
    free(after);

    /* A copy onto a read-only file: the temporary file must not take the flag, or,
     * where Windows refuses to replace the target, it could not be removed either.
     * (Wine replaces a read-only file all the same.) */
    check(write_text(at("3d/read-only"), "old") && set_read_only(at("3d/read-only"), 1)
              && write_text(at("3d/source"), "new"),
          "Windows: the host makes a read-only file and a source");
    m = api.creatBackupFileManager(root, BACKUP_ID);
    if (m)
        api.copyFile(m, at("3d/source"), at("3d/read-only"));
    api.releaseBackupFileManager(m);
    {
        char pattern[1400];
        WIN32_FIND_DATAW found;
        HANDLE search;
        wchar_t *w;
        snprintf(pattern, sizeof pattern, "%s.saving-*", at("3d/read-only"));
        w = wide_path(pattern);
        search = FindFirstFileW(w, &found);
        free(w);
        /* The name is searched for directly, as the copy gives no result that could be checked. An
           invalid search handle means that nothing matched. */
        check(search == INVALID_HANDLE_VALUE,
              "Windows: a copy onto a read-only file leaves no temporary file beside it");
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }
    /* Lets remove_tree delete the file later; it would otherwise stay and keep its folder from
       being removed. */
    set_read_only(at("3d/read-only"), 0);
}
#endif

static void reopen(void)
{
    BackupFilesManager *m = api.creatBackupFileManager(root, BACKUP_ID);
    /* The creation gives a pointer, which CALL would turn into a number, so it is probed by hand. */
    probe("creatBackupFileManager");
    if (!check(m != NULL, "a new manager for the same backup"))
        return;
    /* Directories first, loose files after them, the removed name gone. */
    check_int(CALL(api.countInDir(m, "")), 8, "the saved catalogue lists 8 top-level names");
    /* The order comes from reading the document again: the folders 3d, 31, the backup folder and
       7c take 0 to 3, then Manifest.db, the Cyrillic name, Info.plist and Status.plist take 4 to
       7. In the first manager, 7c came last, in the order of its addition. */
    check_name(m, "", 2, BACKUP_ID);
    check_name(m, "", 3, "7c");
    check_name(m, "", 5, NAME_CYRILLIC_OUT);
    check_name(m, "", 7, "Status.plist");
    check_int(CALL(api.fileSize(m, CHAT_MEDIA)), 1000, "the moved file kept its size");
    check_int(CALL(api.fileTime(m, NAME_CYRILLIC)), TIME_2100,
              "the time in 2100 survived the save");
    check_int(CALL(api.releaseBackupFileManager(m)), 0, "the second release writes the document");
    check_probes("the second manager");
}

int main(int argc, char **argv)
{
    char base[512];
    BackupFilesManager *m;
    long long t0, t1;
    char *app_after;
    const char *own_names[8];
    void *own_modules[8];
    int owns = 0, arg = 1, i;

#if defined(_WIN32)
    /* Plain "\n" line ends, as the library's own line is written. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    /* Set before the first output. Nothing is held back, so the library's own lines and the host's
       appear in the order they are written, and the last check is visible even if the process ends
       abruptly. */
    setvbuf(stdout, NULL, _IONBF, 0);

    for (; arg < argc && !strncmp(argv[arg], "--", 2); ++arg) {
        /* The name is the argument after the option, taken by the second step of arg. With no name
           following, or after eight of them, the option falls through to load_option and is
           reported as unknown. */
        if (!strcmp(argv[arg], "--preload") && arg + 1 < argc && owns < 8) {
            own_names[owns++] = argv[++arg];
        } else if (!load_option(argv[arg])) {
            printf("unknown option %s\n", argv[arg]);
            return 2;
        }
    }
    /* The host's own modules, loaded by name before the library: lines that only
     * such a run prints, so they are named as Windows' own. */
    for (i = 0; i < owns; ++i) {
        /* A failed load does not end the run; the null stays in the array and makes the later
           comparison fail too. */
        own_modules[i] = preload(own_names[i]);
        check(own_modules[i] != NULL, "Windows: the host's own %s loads first", own_names[i]);
    }
    /* When the library does not load, there is nothing to close, so the jump goes past
       close_library straight to the totals. */
    if (!check(open_library(arg < argc ? argv[arg] : NULL), "the library loads"))
        goto done;
    /* Asked only now because the library may bring a module of the same name with it. If the name
       then stood for that one, the handles would differ. */
    for (i = 0; i < owns; ++i)
        check(own_modules[i] && loaded_as(own_names[i]) == own_modules[i],
              "Windows: %s is still the host's own beside the library", own_names[i]);
    /* No folder has been made yet, so the library is the only thing to give back. */
    if (!resolve_all())
        goto unload;

    if (arg + 1 < argc)
        snprintf(base, sizeof base, "%s", argv[arg + 1]);
    else
        temp_base(base, sizeof base);
    /* "hôte" in UTF-8: the library must take the host's folder names as UTF-8. */
    snprintf(root, sizeof root, "%s%sbackupfiles-h\xC3\xB4te-%lu", base,
#if defined(_WIN32)
             "\\",
#else
             "/",
#endif
             process_id());
    /* The joining "/" is used on Windows as well; the library is given root and the host's own
       calls go through wide_path, which turns the slashes. */
    snprintf(catalogue, sizeof catalogue, "%s/%s.xml", root, BACKUP_ID);
    snprintf(inventory, sizeof inventory, "%s/%s_app.xml", root, BACKUP_ID);
    printf("     session folder: ");
    put_escaped(root);
    printf("\n");
    /* Clears what a run that broke off may have left under the same process number. make_dir fails
       on a folder that exists, so the session could not start otherwise. */
    remove_tree(root);
    /* Each folder follows its parent, and the first failure stops the rest, since make_dir creates
       one level at a time. */
    if (!check(make_dir(root) && make_dir(at("")) && make_dir(at("Snapshot")) && make_dir(at("3d"))
                   && make_dir(at("31")),
               "the host makes the backup folders"))
        goto unload;
    check(write_text(catalogue, earlier_catalogue) && write_text(inventory, application_document)
              && write_text(at("Info.plist"), info_plist)
              && write_filler(at("3d/" SMS), 28672, 'o'),
          "the host writes the earlier backup's documents and files");

    null_handle();

    /* Taken before the manager exists and t1 after its release, so each time the session writes
       falls between the two, ends included. */
    t0 = (long long)time(NULL);
    m = api.creatBackupFileManager(root, BACKUP_ID);
    probe("creatBackupFileManager");
    check_probes("creation");
    if (!check(m != NULL, "creatBackupFileManager gives a handle"))
        goto cleanup;
    browse_earlier_backup(m);
    check_probes("browsing");
    filter_offers(m);
    check_probes("filtering");
    back_up(m, t0);
    check_probes("the backup");
    /* Planted at the last moment before the release, so the checks afterwards speak of what the
       release does with them. */
    plant_temporaries();
    check_int(CALL(api.releaseBackupFileManager(m)), 0, "release writes the catalogue document");
    check_probes("release");
    check_temporaries();
    t1 = (long long)time(NULL);

    /* Has to come before reopen and, on Windows, read_only_document, which save through managers
       of their own; the expected lines describe the first release only. */
    check_document(t0, t1);
    app_after = read_file(inventory, NULL);
    check(app_after && !strcmp(app_after, application_document),
          "the application document is left as it was");
    free(app_after);
    reopen();
#if defined(_WIN32)
    read_only_document();
#endif

cleanup:
    /* Deleting both also shows that the library let go of them, as Windows does not delete a file
       that is held open without delete sharing. The removal of the folder below is not checked. */
    check(remove_file(catalogue) && remove_file(inventory),
          "the host can delete both documents after release");
    remove_tree(root);
unload:
    /* Comes after the last call through api, whose addresses point into the library. */
    close_library();
done:
    /* Reached on every path once the options have been read, so the totals also close a run that
       stopped early. */
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

/*
 * backupfiles: the catalogue of one device backup folder, for a host backup tool.
 *
 * The host copies a device backup into "<root>/<id>" and drives the library through
 * the functions below with the handle that creatBackupFileManager returns. The
 * library keeps a catalogue of that folder in "<root>/<id>.xml" (read at creation,
 * written at release), answers listing and size/time questions from it, tells which
 * device files belong to the categories the host selects, and carries out copies,
 * moves and removals inside the folder.
 *
 * Strings passed in are NUL-terminated UTF-8 and stay owned by the host; a null
 * pointer counts as the empty string. On Windows "\" separates the parts of a path as
 * "/" does, in every call (the root and the store path of checkFile included); a path
 * is judged by the absolute path that Windows itself resolves, in any form ("C:a",
 * "\a", "\\server\share\a", "\\?\C:\a", "\\.\C:\a"). Elsewhere "\" is a character
 * of a name like any other.
 *
 * Rules the library cannot check for the host (breaking one is undefined behaviour,
 * typically a crash or a use of freed memory):
 *  - After releaseBackupFileManager the handle is gone: releasing it a second time or
 *    passing it to any other call is undefined. Only a null handle is always safe.
 *  - The buffer of fileinDirByIdx must not be null and must hold the longest name in
 *    the directory and a NUL. nameInDir takes the buffer's size instead and never
 *    writes past it; there a null buffer is allowed with size 0 and asks only for the
 *    size the name needs.
 *  - A handle is used from one thread at a time. Managers of different backups share
 *    nothing and may be used from different threads at the same time.
 *  - Two managers of one backup (two handles on one <rootDir>/<backupId>) each keep a
 *    catalogue of their own, read at creation, and do not see each other's updates.
 *    They may be used at the same time, each from its own thread, and may release at
 *    the same time: each release writes a whole document, and the last one stays.
 *    Their store operations on the same files at the same moment race on the disk as
 *    any two programs would. Only the first of them journals its changes (below); one
 *    whose journal another program takes away while the second has made one works on
 *    without a journal.
 *
 * A host that dies mid-session loses no completed call: each call that changes the
 * catalogue appends its change to "<rootDir>/<backupId>.xml.journal" before it returns,
 * and the next creation replays what a dead session left; after a power loss at most
 * the changes of the last second before the latest change are lost. While the journal
 * cannot be made or written (a full disk, no descriptor left), changes wait in memory
 * and go in, in order, with the next call that can write them. A journal that another
 * program removes or renames beneath a live manager is noticed at the next call and made
 * again at its name from the records the manager still holds; one cut short (or one
 * that can be made neither way) is replaced by the document, written at once with every
 * change so far, and a new journal follows it. Destroying a manager without its save
 * (or assigning it another) drops its unsaved changes for good.
 *
 * An error of the system is never taken for "no file": a catalogue document that
 * could not be read at creation (an I/O error, no descriptor left, a lock another
 * program holds) is read again at the release, and the session's changes go onto it;
 * if it still cannot be read, the release leaves it, and the journal, for the next
 * creation.
 *
 * Caveats, which always hold:
 *  - The library installs no signal handler and changes no signal mask; it maps no
 *    file, so a file cut short beneath it is never a signal.
 *  - A process forked from the host without exec lets go of the journal when it exits
 *    or execs, and never writes into it; it lets go at once unless it was forked at the
 *    very moment the journal was opened. The library's one fork handler, registered
 *    when it loads, runs in the child only and takes no lock.
 *  - The journal's descriptor (and, on Linux, one of its folder) is the only one the
 *    library keeps open between calls.
 */
#ifndef BACKUPFILES_H
#define BACKUPFILES_H

#include "backupfiles_export.h"

/* The library's version; the build takes its project version from these three lines. */
#define BACKUPFILES_VERSION_MAJOR 1
#define BACKUPFILES_VERSION_MINOR 1
#define BACKUPFILES_VERSION_PATCH 0

#ifdef __cplusplus
class BackupFilesManager;
extern "C" {
#else
typedef struct BackupFilesManager BackupFilesManager;
#endif

/** Category bits for checkFile; they combine freely. */
enum BackupFilesCategory {
    CategoryAddressBook = 0x1,   /**< address book */
    CategorySms = 0x2,           /**< SMS; also admits address-book files */
    CategoryWhatsApp = 0x4,      /**< containers of net.whatsapp.WhatsApp */
    CategoryNotes = 0x8,         /**< notes */
    CategoryKik = 0x10,          /**< containers of com.kik.chat */
    CategoryLine = 0x20,         /**< containers of jp.naver.line */
    CategoryFacebook = 0x40,     /**< com.facebook.Facebook and com.facebook.Messenger */
    CategoryTencentXin = 0x80,   /**< containers of com.tencent.xin */
    CategoryTencentMqq = 0x100,  /**< containers of com.tencent.mqq */
    CategoryCalendar = 0x200,    /**< the calendar database */
    CategorySafari = 0x400,      /**< Safari bookmarks and history */
    CategoryCallHistory = 0x800, /**< call history; also admits address-book files */
    CategoryVoicemail = 0x1000,  /**< voicemail */
    CategoryViber = 0x2000,      /**< containers of com.viber */
    CategoryReminders = 0x4000,  /**< reminders; also admits the calendar database */
    /** As the whole flags value only: accept just the fifteen fixed backup file names
     *  (the last 40 characters of the store path). Combined with other bits it has no
     *  effect. */
    FixedFileIdsOnly = 0x10000000
};

/** Results of moveFile. */
enum BackupFilesMoveResult {
    MoveFailed = -1,  /**< nothing stood at the source's final path, or the rename
                              failed; nothing was removed and the catalogue is unchanged */
    MoveSameFile = 0, /**< source (final path) and target are one file, the target is
                              the staged source itself, or nothing stands at either;
                              nothing done */
    MoveRenamed = 1,  /**< moved to another name; the catalogue now lists the target */
    MoveKeptName = 2  /**< moved, keeping its name; the catalogue is unchanged */
};

/** The 0/-1 results of releaseBackupFileManager, fileinDirByIdx, updateFile, updateDir
 *  and moveFileoutSnapshot; each function says what they mean for it. */
enum BackupFilesResult {
    BackupFilesOk = 0,     /**< done */
    BackupFilesFailed = -1 /**< not done; the function says what was left as it was */
};

/* ---- Lifecycle ---------------------------------------------------------------- */

/**
 * Creates the manager of the backup folder "<rootDir>/<backupId>" and reads the
 * catalogue document "<rootDir>/<backupId>.xml" and the application inventory
 * "<rootDir>/<backupId>_app.xml". A missing or unreadable document leaves its part
 * empty; it is not an error. A document that another program holds for a moment (a
 * sync client or a virus scanner that opens it without sharing, or locks it) is waited
 * for, up to a second, and then read whole. A journal "<backupId>.xml.journal" that a session left
 * without its release is replayed up to its last whole record (the temporary file of a
 * copy or a save it was making is removed); one that is no journal at all, or damaged
 * before its end, is kept as "<backupId>.xml.journal.damaged" (or ".damaged-2" and on,
 * beside earlier ones) at the release. Over a document that another manager or a tool
 * wrote meanwhile, a recorded change is made only to a name that document still holds
 * as the change found it; elsewhere the document's version stands. From its first
 * change to its release the manager keeps the journal open and locked, the one file it
 * holds between calls: a second manager of the same backup meanwhile works without a
 * journal.
 * A relative root (on Windows also a drive-relative or rooted one) is taken from the
 * current folder at this call: a later change of the current folder changes nothing.
 * On Windows a backup id that Windows changes on the way (one with a part that ends in
 * a dot or a space, which Windows' own calls drop, or a device's name such as "nul"
 * or "sub/nul") names no backup: the manager reads nothing, its calls change nothing (updateFile, updateDir,
 * moveFile and moveFileoutSnapshot give -1), and its release writes nothing and gives
 * -1.
 * @param rootDir  UTF-8 folder that holds the backup folders and both documents.
 * @param backupId UTF-8 name of the backup folder.
 * @return the handle, or null when no manager could be allocated.
 */
BACKUPFILES_EXPORT BackupFilesManager *creatBackupFileManager(const char *rootDir,
                                                              const char *backupId);

/**
 * Writes the catalogue document (atomically) and destroys the manager, whatever the
 * outcome of the write; once the document is written the journal is removed (when the
 * write fails it stays, and the next creation replays it). A document reached through
 * symbolic links is written where they lead, and the links stay. A catalogue document
 * that could not be read at creation is read again first, and the session's changes go
 * onto it; one that the reader refused is first kept beside it as
 * "<backupId>.xml.damaged" (or ".damaged-2" and on, beside copies kept earlier, which
 * are never replaced), and one that still cannot be read for a reason of its own (no
 * read permission, a folder in its place) is moved there whole. On Windows the new
 * document keeps the old one's hidden and system attributes. One that still
 * cannot be read for a reason that may pass (an I/O error, no descriptor left, a lock
 * another program holds) is not replaced: the release fails, and the journal stays.
 * @return BackupFilesOk (0) when the whole document was written; BackupFilesFailed
 *         (-1) when it could not be, in which case the previous document is left as it
 *         was: also when the process may not write it (read-only) or something other
 *         than a file stands in its place, and when the manager was made with an
 *         empty or null root or id (it writes nothing then); 0 for a null handle.
 *         Either way the handle is gone.
 */
BACKUPFILES_EXPORT int releaseBackupFileManager(BackupFilesManager *manager);

/* ---- Browsing ----------------------------------------------------------------- */

/**
 * Counts the names in a directory of the catalogue.
 * @param path UTF-8; without "/" it names the top level, otherwise its second
 *             "/"-separated component names the directory ("/ab" lists "ab").
 * @return the number of names; 0 for a directory not in the catalogue or a null handle.
 */
BACKUPFILES_EXPORT unsigned int countInDir(BackupFilesManager *manager, const char *path);

/**
 * Writes the name at an index of a directory into the host's buffer.
 * @param path   as for countInDir.
 * @param index  0-based position in the directory's listing order.
 * @param buffer host-owned, never null; receives the bare name as Latin-1 bytes (a
 *               character beyond U+00FF becomes '?') and a NUL. The call cannot know
 *               the buffer's size: it must hold the longest name in the directory and
 *               one byte more. A stored file's name has 40 characters, but other names
 *               (loose files at the top level, any name a document holds) can be of
 *               any length: a host that does not know its catalogue uses nameInDir.
 * @return BackupFilesOk when the name was written; BackupFilesFailed, with the buffer
 *         untouched, for a directory not in the catalogue, an index past the end, or a
 *         null handle.
 */
BACKUPFILES_EXPORT int fileinDirByIdx(BackupFilesManager *manager, const char *path,
                                      unsigned int index, char *buffer);

/**
 * Gives the name at an index of a directory as UTF-8 into a buffer of the size the
 * host states, and never writes past it: the bounded form of fileinDirByIdx, for names
 * of any length and any character. The name comes out as the lookups (isDir, fileSize,
 * fileTime) take it, so it can be passed straight back; only half a surrogate pair,
 * which a hand-written document alone can hold, comes out as '?'.
 * @param path   as for countInDir.
 * @param index  0-based position in the directory's listing order.
 * @param buffer host-owned, at least size bytes; may be null when size is 0.
 * @param size   the buffer's size in bytes.
 * @return the number of bytes the whole name needs with its NUL (1 for the empty name):
 *         when that is no more than size, the buffer holds the name and its NUL; when
 *         it is more, the buffer holds only a NUL (a cut name could be another entry's
 *         name), or nothing at all with size 0, and the host calls again with a buffer
 *         of that size. -1, with the buffer untouched, for a directory not in the
 *         catalogue, an index past the end, a null buffer with a size other than 0, or
 *         a null handle.
 */
BACKUPFILES_EXPORT int nameInDir(BackupFilesManager *manager, const char *path, unsigned int index,
                                 char *buffer, unsigned int size);

/**
 * @param name UTF-8 bare entry name (as nameInDir gives it), not a path.
 * @return 1 when the catalogue holds the name as a directory; otherwise 0.
 */
BACKUPFILES_EXPORT int isDir(BackupFilesManager *manager, const char *name);

/**
 * @param name UTF-8 bare entry name.
 * @return the recorded size in bytes (32 bits, so 2 GiB or more reads negative);
 *         0 for a name not in the catalogue or a null handle.
 */
BACKUPFILES_EXPORT int fileSize(BackupFilesManager *manager, const char *name);

/**
 * @param name UTF-8 bare entry name.
 * @return the recorded time in seconds since 1970-01-01 00:00 UTC; 0 for a name not in
 *         the catalogue or a null handle.
 */
BACKUPFILES_EXPORT long long fileTime(BackupFilesManager *manager, const char *name);

/* ---- Updates ------------------------------------------------------------------ */

/**
 * Records (or refreshes) the file named by the path's last component with its size
 * and the current time. Only the name counts: a name already in the catalogue keeps
 * its kind and its place in the listing. A new 40-character name is listed under its
 * two-character directory when the catalogue holds that directory, any other new name
 * at the top. The disk is not looked at.
 *
 * A new name is taken only when the catalogue document can hold it, that is when it
 * is written and read back as the same name: a name holding U+FFFE or U+FFFF (which
 * would make the whole document unreadable), made only of white space (which reads
 * back as the empty name), or longer than 1,048,576 characters (far past any name a
 * file system gives, so that every change fits one journal record) is refused.
 * Printable ASCII names of a sane length always hold.
 * @param path UTF-8 path of the written file; it must hold a "/" (a path ending in
 *             "/" records the empty name).
 * @param size size in bytes.
 * @return BackupFilesOk (0) when recorded or refreshed; BackupFilesFailed (-1) for a
 *         path without "/", a null path included, or for a new name that the document
 *         cannot hold (in both cases the line "file not add : <path bytes>\n", with
 *         nothing for a null path, is printed to standard output and flushed, and the
 *         catalogue is unchanged); -1 for a null handle.
 */
BACKUPFILES_EXPORT int updateFile(BackupFilesManager *manager, const char *path, unsigned int size);

/**
 * Records the directory named by the path's last component at the top level, unless
 * the path contains "Snapshot" (case-sensitive, anywhere) or the name is already in
 * the catalogue (an existing entry is left exactly as it is). For a path inside the
 * backup folder ("<rootDir>/<backupId>/..." once both are cleaned and made absolute,
 * see the store operations; on Windows either separator and any letter case) only the
 * cleaned part after the backup folder is searched for "Snapshot", so a root below a
 * folder of that name is no obstacle; any other path, the backup folder itself
 * included, is searched whole.
 * Every call first makes sure the catalogue holds "Info.plist": when it does not, the
 * entry is added at the top with the size of "<rootDir>/<backupId>/Info.plist" on
 * disk (0 when missing).
 * @param path UTF-8 path of the created directory.
 * @return BackupFilesOk (0) when recorded, already present or inside "Snapshot";
 *         BackupFilesFailed (-1) for a path without "/", for a new name that the
 *         catalogue document cannot hold (see updateFile; nothing is printed), or a
 *         null handle.
 */
BACKUPFILES_EXPORT int updateDir(BackupFilesManager *manager, const char *path);

/**
 * Deletes the file at exactly this path (never a directory) and drops the entry named
 * by its last component, also from its two-character directory. A top-level name
 * stays listed (its lookups then give 0). When a folder stands at the path, nothing
 * changes: the folder and every file listed in it stay in the catalogue as on the
 * disk. Nothing is reported. On Windows a path that reaches the file by another
 * spelling of its name (another letter case, its short 8.3 name) drops the entry of
 * the file's own name too, and so does moveFile of such a source: no entry is left for
 * a file that is gone.
 * @param path UTF-8 path.
 */
BACKUPFILES_EXPORT void removeFile(BackupFilesManager *manager, const char *path);

/* ---- Store operations --------------------------------------------------------- */

/*
 * Paths are judged by their cleaned absolute form ("." and ".." resolved by spelling,
 * relative paths taken against the current folder): a path that reaches
 * "<rootDir>/<backupId>" on its way but ends outside it is refused by copyFile,
 * moveFile (-1), moveFileoutSnapshot (-1), removeFile, updateFile (-1, its line
 * printed) and updateDir (-1), and nothing on the disk or in the catalogue changes;
 * inside the backup folder "/Snapshot/" counts only after the folder, once cleaned.
 * Any other path is taken as named.
 */

/**
 * Copies a file, replacing the target, and records the target with the size it then
 * has on disk. The copy is written beside the target and replaces it only when
 * complete, so a failed copy leaves the old target in place. Nothing is copied when
 * both paths name one file (under any spelling) or no file is at the source; the
 * target is recorded in every case, with size 0 when nothing is there. A target whose
 * name is new and cannot be held by the catalogue document (see updateFile) is neither
 * made nor recorded: the disk is left as it was and updateFile's line is printed. So
 * is, on Windows, a target name that Windows would change on the way: one that ends in
 * a dot or a space ("photo." is "photo"), or a device's name, in any letter case and
 * also with an extension (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, "nul.txt"),
 * on every version of Windows. moveFile moves no file to such a name (-1, or 0 when
 * the name reaches the source itself), and removeFile deletes no file for such a
 * name, only its entry.
 * @param source UTF-8 path.
 * @param target UTF-8 path.
 */
BACKUPFILES_EXPORT void copyFile(BackupFilesManager *manager, const char *source,
                                 const char *target);

/**
 * Moves the file at the source's final path (the source with every "/Snapshot/"
 * replaced by "/"; inside the backup folder only the part after "<rootDir>/<backupId>"
 * is changed, as for updateDir) to the target, replacing a file there in one step,
 * and brings the catalogue into step. When the target gets another name, the
 * catalogue records it with its size and drops the source's name. A file still at the
 * source (a staged copy) is deleted only when it holds the same bytes as the file
 * just moved; one whose bytes differ, such as a newer version staged after the older
 * one reached the final path, stays on disk, though its name leaves the catalogue.
 * @param source UTF-8 path, possibly inside the staging folder.
 * @param target UTF-8 path.
 * @return a BackupFilesMoveResult: 0, 1, 2, or -1 when nothing stands at the final
 *         path or it could not be moved, or when the target would get a new name that
 *         the catalogue document cannot hold (see updateFile; its line is printed).
 *         With -1 no file is moved or removed anywhere, the target keeps its old
 *         content and the catalogue is unchanged. 0 for a null handle.
 */
BACKUPFILES_EXPORT int moveFile(BackupFilesManager *manager, const char *source,
                                const char *target);

/**
 * Moves a staged file to its final path (every "/Snapshot/" replaced by "/"; inside
 * the backup folder only those after "<rootDir>/<backupId>", as for moveFile),
 * replacing a file there in one step. No folder is created. The catalogue is not
 * changed: the name stays.
 * @param path UTF-8 path of the staged file.
 * @return BackupFilesOk (0) when moved or when the path holds no "/Snapshot/";
 *         BackupFilesFailed (-1) when no file stands at the path or the rename failed
 *         (the file at the final path is then left as it was), or for a null handle.
 */
BACKUPFILES_EXPORT int moveFileoutSnapshot(BackupFilesManager *manager, const char *path);

/* ---- Filter ------------------------------------------------------------------- */

/**
 * Tells whether a file the device offers belongs to the selected categories.
 * @param devicePath UTF-8 path of the file on the device.
 * @param storePath  UTF-8 path of the file in the backup store.
 * @param flags      BackupFilesCategory bits; 0 accepts everything, FixedFileIdsOnly
 *                   alone accepts only the fixed backup file names.
 * @return 1 when the file is wanted, 0 otherwise (and for a null handle).
 */
BACKUPFILES_EXPORT int checkFile(BackupFilesManager *manager, const char *devicePath,
                                 const char *storePath, int flags);

#ifdef __cplusplus
}
#endif

#endif /* BACKUPFILES_H */

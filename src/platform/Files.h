// Files and folders as the library meets them: what stands at a path, a file read or
// written through a descriptor of the library's own, and the few operations on names.
// Declared once; FilesPosix.cpp and FilesWindows.cpp make them.
#ifndef BACKUPFILES_FILES_H
#define BACKUPFILES_FILES_H

#include "platform/SystemCalls.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace backupfiles {

// What makes a file itself, however it is reached: the device and the file number (on
// Windows the volume's serial number and the file index). Two paths that give the same
// identity name one file, whatever their spelling.
struct FileIdentity
{
    quint64 device = 0;
    quint64 file = 0;

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && file == other.file;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

struct FileStatus
{
    enum Type : quint8 { Regular, Folder, Link, Other };
    Type type = Other;
    qint64 size = 0;
    FileIdentity identity;
    // The identity, the size and the modification time: what tells this file, unchanged,
    // from another that later takes its name. Equal fingerprints taken at different
    // moments mean the same file, unchanged.
    QByteArray fingerprint;
    // Windows' read-only attribute (never set elsewhere).
    bool readOnly = false;
};

enum class Links { Followed, Kept };

// What stands at path: with Links::Followed what a link leads to (absent for a link
// that leads nowhere), with Links::Kept the link itself.
Outcome fileStatus(const QString &path, Links links, FileStatus &status);

// The file that the symbolic link at path names, as a path that reaches it from here (a
// relative link is taken from the link's own folder).
Outcome readLink(const QString &path, QString &target);

// Renames from to to, replacing a file that stands at to in the same step, so that a
// rename that fails leaves the old file at to. A folder at from only takes a free name.
Outcome replaceFile(const QString &from, const QString &to);

// The wait for another program to let go of a file it holds (Outcome::heldByAnother):
// up to a second in all, in short pauses. A step that meets such a hold is made again
// after each pause.
class HolderWait
{
public:
    // Pauses a moment and answers true while the second has not run out; false, at
    // once, when it has.
    bool pause();

private:
    static constexpr int mostPauses = 50;
    static constexpr int pauseMilliseconds = 20;
    int pauses = 0;
};

// Removes the name path: a file or a link, never a folder.
Outcome removeName(const QString &path);

// Removes the regular file at path when no held File (below) holds it, in this process
// or another; failed when it is held, or is not a regular file.
Outcome removeUnheldFile(const QString &path);

// The names in folder, hidden ones included, "." and ".." left out.
Outcome listFolder(const QString &folder, QStringList &names);

// Waits until the names in the folder that holds path (a rename, a new file) are on the
// device. Nothing to do on Windows, whose file system keeps them in order itself.
Outcome syncFolderOf(const QString &path);

// The current folder, as an absolute path with "/" separators.
Outcome currentFolder(QString &folder);
// path made absolute against the current folder (when it is not absolute already) and
// cleaned of "." and ".." by its spelling, with "/" separators. On Windows, as Windows
// itself resolves it (GetFullPathNameW): a drive-relative path ("C:a") from that
// drive's current folder, a rooted one ("\a") on the current drive, ".." never above
// a share, the last name's trailing dots dropped, a device's name as the device
// ("//./NUL"); the long and device forms of a drive's path ("\\?\C:\a", "\\.\C:\a")
// and a long UNC path ("\\?\UNC\s\sh") as the drive's or the share's.
Outcome absolutePath(const QString &path, QString &absolute);
// path tied to where it leads now, whatever the current folder (or drive) becomes: one
// that depends on them made absolute. On POSIX an absolute path is kept as given, and a
// relative one is put under the current folder without cleaning (".." after a link is
// the link target's parent); on Windows, absolutePath above.
Outcome anchoredPath(const QString &path, QString &anchored);
// Where the system takes path to lead: made absolute, with every symbolic link on the
// way followed and "." and ".." taken as the system takes them; the names past the last
// one that stands are kept as spelled. Two paths to one folder give one canonical path,
// however they are spelled. (On Windows also every short 8.3 name made long.)
Outcome canonicalPath(const QString &path, QString &canonical);

// The name that the file at path has on the disk, on Windows: the name it was made
// with, which the path may reach by another letter case, its short 8.3 name, or a
// trailing dot or space that Windows drops. Elsewhere empty: the name a path ends with
// is the file's own.
Outcome nameOnDisk(const QString &path, QString &name);

// Whether this process may open the existing file at path for writing (done: it may);
// the check itself never keeps another process from replacing the file meanwhile.
Outcome mayOpenForWriting(const QString &path);

// A file that the library holds open between its own calls.
class File
{
public:
    enum class Access {
        Read,         // an existing file, for reading; a pipe never keeps the call waiting
        WriteExisting // an existing file, for writing (the check above)
    };

    File() = default;
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    Outcome open(const QString &path, Access access);
    // A new file that this process holds from its creation until close(): while held,
    // removeUnheldFile() in this or any other process leaves it alone, so that a
    // clean-up of stale files never takes the file that a save is writing. Failed with
    // taken() when something stands at path already.
    Outcome createHeld(const QString &path);

    // Reads from the file's position on; got is 0 at its end.
    Outcome read(char *into, qint64 most, qint64 &got);
    Outcome readAt(qint64 at, char *into, qint64 most, qint64 &got);
    // Writes every byte, at the file's position.
    Outcome write(const char *bytes, qint64 size);
    Outcome status(FileStatus &status) const;
    // Waits until what was written, through any descriptor, is on the device.
    Outcome sync();
    // The permission bits of model; on Windows its hidden and system attributes. The
    // read-only flag is never copied, since a read-only file could then neither replace
    // the document nor be removed.
    Outcome copyModeFrom(const QString &model);
    void close();
    bool isOpen() const { return handle != -1; }

private:
    qintptr handle = -1;
};

} // namespace backupfiles

#endif // BACKUPFILES_FILES_H

// The few runtime services that differ between Windows and other systems.
#ifndef BACKUPFILES_PLATFORM_H
#define BACKUPFILES_PLATFORM_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

class QFile;

namespace backupfiles {

// Seconds since 1970-01-01 00:00 UTC, from the runtime's 64-bit clock.
qint64 currentTime();

enum class RenameResult {
    Renamed,     // from now stands at to; whatever stood at to before is gone
    OtherVolume, // to lies on another volume than from; nothing changed
    Failed       // nothing changed
};

// Renames from to to, replacing a file that stands at to in the same step, so that a
// rename that fails leaves the old file at to. Qt's own rename refuses to replace, and
// removing the old file first would lose it whenever the rename then fails.
RenameResult replaceFile(const QString &from, const QString &to);

// The form of a Windows path that is not held to the 260-character limit, as Qt forms
// it for its own calls: "C:\a\b" becomes "\\?\C:\a\b" and "\\server\share\a" becomes
// "\\?\UNC\server\share\a", with "/" turned into "\" and "." and ".." resolved (the
// long form takes every character literally). A path that already has the form, or
// names a device ("\\.\"), is left as it is. A path that is not absolute (relative,
// "\a" on the current drive, "C:a") keeps its meaning only once made absolute, which
// the caller does first; here it only gets native separators. A pure function, built
// on every platform so that it is tested everywhere.
QString longPathForm(const QString &path);

// Whether this process may open the existing file at path for writing; the check
// itself never keeps another process from replacing the file meanwhile.
bool mayOpenForWriting(const QString &path);

// Whether Windows lets a file in a folder have this name: none of the characters
// < > : " | ? * and no control character (U+0001 to U+001F). A pure function, built on
// every platform so that it is tested everywhere; fileSystemHolds applies it where it
// holds.
bool windowsHoldsName(const QString &name);

// Whether the file system here can give a file this name: windowsHoldsName on
// Windows, every name elsewhere. A name it cannot hold never reaches the disk, and
// so must not reach the catalogue either.
bool fileSystemHolds(const QString &name);

#if defined(_WIN32)
// Every path the library hands to Windows itself: made absolute as Qt makes its own
// (GetFullPathNameW, with the trailing spaces that call drops put back), so that both
// name one file, then in longPathForm.
QString nativePath(const QString &path);
#endif

// The file that a symbolic link at path names, as a path that reaches it from here (a
// relative link is taken from the link's own folder); empty when path is no link.
QString symbolicLinkTarget(const QString &path);

// A new file that this process holds from its creation until release(): while held,
// removeUnheldFile() in this or any other process leaves it alone, so a clean-up of
// stale files never takes the file that a save is writing. Its own handle, which
// belongs to this library and not to Qt's runtime, flushes it to the disk.
class HeldFile
{
public:
    enum class Created { Yes, Taken, Failed };

    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Taken: something already stands at path (try another name); Failed: the folder
    // refuses the new file.
    Created create(const QString &path);
    // The permission bits of model, where they are more than Windows' read-only flag;
    // that flag is never copied, since a read-only file could then neither replace
    // the document nor be removed.
    void copyModeFrom(const QString &model);
    // Waits until what was written to the file, through any handle, is on the disk.
    bool syncToDisk();
    void release();

private:
    qintptr handle = -1;
};

// A file that this process keeps open and locked against every other opener that locks
// it too (another manager, in this process or another) until release(). Other
// programs may still read, replace and remove it, on Windows as elsewhere.
class LockedFile
{
public:
    enum class Opened {
        Yes,
        Missing, // nothing stands at path (and create was not asked for)
        Busy,    // another holder has it
        Failed   // not a regular file, no locks on this file system, or refused
    };

    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    Opened open(const QString &path, bool create);
    bool isOpen() const;

    // The whole content as it stands, mapped for reading: nothing is copied, whatever
    // its size. Valid until the file changes or is released.
    class View
    {
    public:
        View() = default;
        ~View();
        View(View &&other) noexcept;
        View(const View &) = delete;
        View &operator=(const View &) = delete;
        View &operator=(View &&) = delete;

        bool ok = false;
        const char *data() const { return bytes ? bytes : ""; }
        qint64 size() const { return length; }

    private:
        friend class LockedFile;
        const char *bytes = nullptr;
        qint64 length = 0;
        qintptr mapping = 0; // Windows: the mapping object
    };
    View view();

    // Cuts the file to length bytes.
    bool truncate(qint64 length);
    // Writes bytes at offset at, the end of what the file holds so far. Once this
    // returns, the bytes outlive the process; only a crash of the system may lose them
    // before syncToDisk. On Linux file systems that take space ahead for certain, the
    // file is written through memory into space taken ahead, which reads as zeros: the
    // first four bytes then go in last, so that a process killed mid-way leaves them
    // zero; a file cut short beneath the mapping (SIGBUS, caught for that copy alone)
    // is written plainly from then on. The first append to an empty file goes in whole.
    bool append(const QByteArray &bytes, qint64 at);
    // Waits until what was appended is on the device.
    bool syncToDisk();
    // Whether path still names the file held (not one put in its place).
    bool stillNamed() const;
    // Removes the file while it is still held, so that no other opener takes the name
    // in between, when path still names it.
    bool remove();
    void release();

private:
    bool held() const;
    bool writeAt(const QByteArray &bytes, qint64 at);
    bool mapWindow(qint64 at, qint64 size);
    enum class Copied {
        Yes,
        NotHere, // this thread blocks SIGBUS, so bytes go in by a plain write
        Lost     // the file beneath the mapping is gone
    };
    // Copies bytes to the window, their first four last.
    Copied copyIntoWindow(char *to, const QByteArray &bytes);
    void unmap();

    qintptr handle = -1;
    unsigned generation = 0; // a process forked from the holder holds nothing
    QString path;
    char *window = nullptr; // the part of the file mapped for appends
    qint64 windowAt = 0;
    qint64 windowSize = 0;
    int mappable = -1;        // whether appends may go through a mapping (-1: not asked yet)
    quint64 windowSerial = 0; // tells each window mapped in this process from the others
};

// What tells one file at path from another that later takes its place (device and file
// number, size, modification time), through links; empty when nothing stands there. Two
// equal fingerprints taken at different moments mean the same file, unchanged.
QByteArray fileFingerprint(const QString &path);
// The same of a file open in file, which is the one read, whatever took its name since.
QByteArray fileFingerprint(QFile &file);

// Waits until the names in the folder holding path (a rename, a new file) are on the
// device. Nothing to do on Windows, whose file system keeps them in order itself.
void syncFolderOf(const QString &path);

// Removes the regular file at path when no HeldFile holds it; false when it is held,
// is not a regular file, or cannot be removed.
bool removeUnheldFile(const QString &path);

} // namespace backupfiles

#endif // BACKUPFILES_PLATFORM_H

// The journal's file: the one file the library keeps open between calls, locked against
// every other manager of the same backup, in this process or another.
#ifndef BACKUPFILES_JOURNALFILE_H
#define BACKUPFILES_JOURNALFILE_H

#include "platform/Files.h"

#include <QString>

#include <utility>

namespace backupfiles {

// Open and locked until release(). Other programs may still read, replace and remove
// the file, on Windows as elsewhere. Every write is a plain write: the library maps no
// file, so a file cut short beneath it is an answer of a call, never a signal.
//
// A process forked from the holder lets go of the file at once where the system lets
// the library hear of the fork, and in any case when it exits or execs: it never keeps a
// dead holder's journal locked, and never writes into it.
class JournalFile
{
public:
    enum class Opened {
        Yes,
        Missing, // nothing stands at path (and create was not asked for)
        Busy,    // another holder has it
        Failed   // not a regular file, no locks on this file system, or a failure
    };

    JournalFile() = default;
    ~JournalFile();
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    Opened open(const QString &path, bool create);
    bool isOpen() const;

    Outcome size(qint64 &length) const;
    // Reads up to most bytes at at; got is short only at the file's end.
    Outcome readAt(qint64 at, char *into, qint64 most, qint64 &got) const;
    // Writes every byte of first and then of second at at (in one call where the system
    // has one).
    Outcome writeAt(qint64 at, const QByteArray &first, const QByteArray &second);
    Outcome truncate(qint64 length);
    // Waits until what was written is on the device.
    Outcome syncToDevice();

    enum class Standing {
        Whole,  // path names the file held, which holds just the length asked for
        Lost,   // another program removed it, put another file at its name, or changed its length
        Unknown // the check itself failed
    };
    // Cheap enough for every append: the path itself is looked at only once something
    // in its folder may have changed (a look at the file would make each later write
    // dearer, where the system keeps fine-grained times for files that were looked at),
    // while the folder's times are too recent to show a change of the same tick, and
    // when thorough asks for it.
    Standing standing(qint64 length, bool thorough = false);
    // Whether path still names the file held, whatever its length.
    bool stillNamed() const;
    // Removes the file while it is still held, so that no other opener takes the name
    // in between, when path still names it.
    Outcome remove();
    void release();
    // Takes the other's file, and gives it this one's.
    void swap(JournalFile &other)
    {
        std::swap(handle, other.handle);
        std::swap(noted, other.noted);
        std::swap(folder, other.folder);
        std::swap(generation, other.generation);
        std::swap(identity, other.identity);
        std::swap(folderStamp, other.folderStamp);
        std::swap(stampTells, other.stampTells);
        std::swap(path, other.path);
    }

private:
    bool held() const;

    qintptr handle = -1;
    bool noted = false;      // a child forked without exec closes it at once
    qintptr folder = -1;     // the folder that holds it, to tell when a name in it changed
    unsigned generation = 0; // a process forked from the holder holds nothing
    FileIdentity identity;
    QByteArray folderStamp;  // what the folder looked like when the path was last checked
    bool stampTells = false; // whether a change since would show in it
    QString path;
};

} // namespace backupfiles

#endif // BACKUPFILES_JOURNALFILE_H

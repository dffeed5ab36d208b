// The session's journal "<root>/<id>.xml.journal": every call that changes the
// catalogue appends the record of its change before it returns, so that a host that
// dies between creation and release loses no completed call. The next creation
// replays what a dead session left; a clean release folds it into the document and
// removes it.
//
// The journal stays open, and locked, from the manager's first change (or from a load
// that takes over a dead session's journal) to its release: the lock is what keeps a
// second manager of the same backup from writing into it or replaying it while its
// session lives. That manager works as without a journal.
#ifndef BACKUPFILES_JOURNAL_H
#define BACKUPFILES_JOURNAL_H

#include "journal/JournalFormat.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class BackupFilesManager;

namespace backupfiles {

class ChangeReplay;

class Journal
{
public:
    // Records reach the device at the first append that comes this long after the
    // last flush, and before a release replaces the document.
    static constexpr qint64 flushIntervalMs = 1000;

    // At load, once the document at documentPath has been read (its fingerprint taken
    // from the very file read; empty when there was none): takes a journal that stands
    // beside it, unless a live manager holds it, and hands each change that a dead
    // session completed to replay. From now on changes are journaled.
    void take(const QString &documentPath, const QByteArray &readFingerprint, ChangeReplay &replay);

    // A change of the call in progress (see JournalCall); written when the call ends.
    void note(ChangeOp::Kind kind, const QString &name, quint32 size, qint64 time,
              const EntryState &before);
    // Before a store call writes a temporary copy beside target: a kill meanwhile
    // leaves that file, and the next creation removes it.
    void copying(const QString &temporary);
    // A release's save of the document: the temporary file it is about to make, then
    // that file complete, just before it replaces the document, then the document
    // replaced (the journal is folded into it and goes).
    void savingInto(const QString &temporary);
    void saving(const QString &temporary);
    void saved();

    void enter();
    void leave();

private:
    enum class Mode {
        Off,   // no journal: none could be taken
        Armed, // none yet; made at the first change
        Open,  // held and appended to
        Held   // held, but records waited too long to go in: nothing more goes in, so
               // that none is missing between the records there
    };
    enum class Pending { Nothing, Truncate, KeepCopy, MoveAside };
    bool write(const QByteArray &record);
    bool mayRemoveTemporary(const QString &temporary) const;
    bool openForWriting();
    bool appendAll(const QByteArray &records);

    Mode mode = Mode::Off;
    Pending pending = Pending::Nothing;
    LockedFile file;
    QString documentPath;
    QString path;
    QByteArray documentFingerprint; // of the document the catalogue came from
    QByteArray savedFingerprint;    // of the document the save in progress writes
    qint64 length = 0;              // what the file holds (after pending is done)
    bool needsHeader = false;
    bool needsBase = false; // a replay over another document: its record comes first
    int depth = 0;
    Change change;
    QByteArray encoded; // the last change record, its block reused
    // Records that could not be written yet (a full disk, a journal not yet ready to
    // take more): they go in, in order, with the next record that can be written.
    QByteArray waiting;
    QElapsedTimer sinceFlush;
    QElapsedTimer sinceRefused; // the last time the journal could not be made ready
};

// Gathers the changes of one call into one record: every call that changes the
// catalogue opens one, and the calls it makes itself (copyFile's updateFile) add to it.
class JournalCall
{
public:
    explicit JournalCall(Journal &journal) : journal(journal) { journal.enter(); }
    ~JournalCall() { journal.leave(); }
    JournalCall(const JournalCall &) = delete;
    JournalCall &operator=(const JournalCall &) = delete;

private:
    Journal &journal;
};

} // namespace backupfiles

#endif // BACKUPFILES_JOURNAL_H

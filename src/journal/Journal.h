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
#include "platform/JournalFile.h"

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

    Journal() = default;
    // A manager destroyed, or assigned another, without saving drops its own changes
    // for good; a dead session's that it took over stay for the next creation, and so
    // does everything after a save that failed.
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // At load, once the document at documentPath has been read: readFingerprint is
    // that of the very file read (empty when none stood there), and known is false when
    // whether or what it was could not be established. Takes a journal that stands
    // beside it, unless a live manager holds it, and hands each change that a dead
    // session completed to replay. A second load of a manager that holds its journal
    // drops the manager's own changes first: only a dead session's come back. From now
    // on changes are journaled. fold saves the catalogue as it stands (as the release
    // does); it is called when the journal is lost beneath the session, since a journal
    // made again could not hold the changes made so far.
    void take(const QString &documentPath, bool known, const QByteArray &readFingerprint,
              ChangeReplay &replay, const std::function<bool()> &fold);

    // Whether the catalogue may lack changes that the document or the journal holds (the
    // document could not be established at load, or the journal found could not be
    // replayed): a save must then bring the two together first, through replayOnto.
    bool mustMerge() const { return merge; }
    // Replays the whole journal, as the next creation would, over the catalogue of the
    // document with fingerprint current (empty: none) that replay's records hold, and
    // then the records that wait to be written. False, with replay's records in any
    // state, when not every change of this session can be had (another manager holds
    // the journal, records were dropped for want of room, the journal was cut short).
    bool replayOnto(const QByteArray &current, ChangeReplay &replay);
    // The catalogue holds the document with fingerprint current and every journaled
    // change now.
    void merged(const QByteArray &current);

    // A change of the call in progress (see JournalCall); written when the call ends.
    void note(ChangeOp::Kind kind, const QString &name, quint32 size, qint64 time,
              const EntryState &before);
    // Before a store call writes a temporary copy beside target: a kill meanwhile
    // leaves that file, and the next creation removes it.
    void copying(const QString &temporary);
    // A release's save of the document: the temporary file it is about to make; then
    // that file complete, just before it replaces the document; then the document
    // replaced (the journal is folded into it and goes), or the save failed (it stays
    // whole, for the next creation, even when the manager is destroyed).
    void savingInto(const QString &temporary);
    void saving(const QString &temporary);
    void saved();
    void saveFailed();

    void enter();
    void leave();

private:
    enum class Mode {
        Off,   // no journal: another manager holds it
        Armed, // none held yet (or one held but not yet read); ready at the first change
        Open,  // held and appended to
        Held   // held, but records waited too long to go in: nothing more goes in, so
               // that none is missing between the records there
    };
    enum class Pending { Nothing, Truncate, KeepCopy, MoveAside };
    bool write(const QByteArray &record);
    bool ready();
    bool openForWriting();
    bool adopt(ChangeReplay *replay);
    bool doPending();
    bool appendAll(const QByteArray &records);
    bool putBack();
    void letGo();
    void recover();
    bool remake();
    void catchUp();
    void dropOwnRecords();
    bool mayRemoveTemporary(const QString &temporary) const;

    Mode mode = Mode::Off;
    Pending pending = Pending::Nothing;
    JournalFile file;
    QString documentPath;
    QString path;
    QByteArray documentFingerprint; // of the document the catalogue came from
    QByteArray savedFingerprint;    // of the document the save in progress writes
    qint64 length = 0;              // what the file holds (after pending is done)
    qint64 ownStart = -1;           // where this session's records begin (-1: none yet)
    bool needsHeader = false;
    bool needsBase = false; // a Base record comes before this session's first record
    QByteArray baseFingerprint;
    bool merge = false;
    // The journal cannot hold the session's changes any more: another program removed,
    // renamed or cut it (or it could not be told that it did not), or too many records
    // waited; the document takes them all at the end of the call.
    bool lost = false;
    bool keep = false;
    bool folding = false;   // the catalogue is being saved for a journal that cannot hold it
    qint64 ownDropped = -1; // records from here on were dropped but still stand in the file
    bool changed = false;   // a change was made since the catalogue was last saved
    int depth = 0;
    Change change;
    QByteArray encoded; // the last change record, its block reused
    // Records that could not be written yet (a full disk, a journal not yet ready to
    // take more): they go in, in order, with the next record that can be written.
    QByteArray waiting;
    // This session's records as written, while a merge waits: a journal cut short
    // beneath the session would have lost them.
    QByteArray ownRecords;
    std::function<bool()> fold;
    QElapsedTimer sinceFlush;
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

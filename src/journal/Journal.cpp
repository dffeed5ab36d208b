#include "journal/Journal.h"

#include "BackupFilesManager.h"
#include "journal/ApplyChange.h"
#include "journal/JournalReplay.h"
#include "platform/AtomicFile.h"

#include <QDir>

namespace backupfiles {

JournalSlot::JournalSlot() : journal(new Journal) {}

// A copy starts without a journal: its catalogue parts from the original's with its
// first change, and one journal can replay only one catalogue.
JournalSlot::JournalSlot(const JournalSlot &) : journal(new Journal) {}

// An assigned manager may now hold another backup's catalogue, which its journal must
// not take in: its own changes go with its journal, and it journals no more, like a copy.
JournalSlot &JournalSlot::operator=(const JournalSlot &other)
{
    if (this != &other) {
        delete journal;
        journal = new Journal;
    }
    return *this;
}

JournalSlot::~JournalSlot()
{
    delete journal;
}

Journal *JournalSlot::operator->() const
{
    return journal;
}

Journal &JournalSlot::operator*() const
{
    return *journal;
}

namespace {

// The journal's file, read a window at a time: replay reads it through plain reads, so
// that a file cut short meanwhile is a short read, never a signal, and a journal of any
// size costs a window of memory.
class FileBytes : public JournalBytes
{
public:
    FileBytes(const JournalFile &file, qint64 size) : JournalBytes(size), file(file) {}

    // Every stretch outside the window is read afresh: what a scan found cut short may
    // still be read whole before the cut, by the replay that follows it.
    const char *at(qint64 offset, qint64 count) override
    {
        if (offset >= start && offset + count <= start + window.size())
            return window.constData() + (offset - start);
        const qint64 want = qMin(qMax(count, windowBytes), size() - offset);
        window.resize(int(want));
        qint64 got = 0;
        const Outcome read = file.readAt(offset, window.data(), want, got);
        window.resize(read.done() ? int(got) : 0);
        start = offset;
        if (!read.done()) {
            failure = read;
            return nullptr;
        }
        if (got < count) {
            cut = true; // shorter than when its size was taken
            return nullptr;
        }
        return window.constData();
    }
    bool failed() const override { return cut || !failure.done(); }
    // A read error met so far, as opposed to a file that ends before its size said.
    bool readError() const { return !failure.done(); }

private:
    static constexpr qint64 windowBytes = 4 << 20;
    const JournalFile &file;
    QByteArray window;
    qint64 start = 0;
    bool cut = false;
    Outcome failure;
};

// Moves what stands at path to a free name beside it, the name and never what a link
// leads to.
bool moveAside(const QString &path)
{
    const QString aside = asideName(path);
    return !aside.isEmpty() && mayReplaceDocument(aside) && replaceFile(path, aside).done();
}

// Records held back this long (a disk full for a whole session) stop the journal.
constexpr int mostWaiting = 64 * 1024 * 1024;

} // namespace

Journal::~Journal()
{
    if (!keep)
        dropOwnRecords();
    // A dead session's records that the manager took over stay for the next creation,
    // at the journal's name, should another program have taken it away.
    if (file.isOpen() && length > 0 && !file.stillNamed())
        (void)remake();
}

bool Journal::mayRemoveTemporary(const QString &temporary) const
{
    // Inside the backup folder "<root>/<id>" (a store call's copy), or the document's
    // own (a save's); the record is the journal's word, not proof.
    QString folder, cleaned, target, replaced;
    if (!absolutePath(documentPath.left(documentPath.size() - 4), folder).done()
        || !absolutePath(temporary, cleaned).done())
        return false;
    if (cleaned.startsWith(folder + QLatin1Char('/')))
        return true;
    replaced = replacedByTemporary(cleaned);
    QString document;
    return !replaced.isEmpty() && documentTarget(documentPath, target).done()
           && absolutePath(target, document).done() && replaced == document;
}

void Journal::take(const QString &document, bool known, const QByteArray &readFingerprint,
                   ChangeReplay &replay, const std::function<bool()> &foldCatalogue)
{
    // A second load of a live manager: its own records go, so that only a dead
    // session's changes come back over the document read again.
    const bool reloading = file.isOpen() && document == documentPath;
    if (reloading) {
        dropOwnRecords();
        // Taken away beneath the session, the dead session's records that it holds are
        // put back at the journal's name, or let go.
        if (file.isOpen() && !file.stillNamed() && !remake())
            letGo();
    } else {
        letGo();
    }
    documentPath = document;
    path = document + QStringLiteral(".journal");
    fold = foldCatalogue;
    pending = Pending::Nothing;
    change.clear();
    waiting.clear();
    ownRecords.clear();
    needsHeader = false;
    needsBase = false;
    merge = !known;
    lost = false;
    keep = false;
    changed = false;
    ownStart = -1;
    length = 0;
    documentFingerprint = known ? readFingerprint : unknownDocument();
    mode = Mode::Armed;
    if (!file.isOpen()) {
        switch (file.open(path, false)) {
        case JournalFile::Opened::Missing:
            return;
        case JournalFile::Opened::Busy:
            mode = Mode::Off;
            return;
        case JournalFile::Opened::Failed:
            // Opened, and adopted as it stands, at the first change.
            return;
        case JournalFile::Opened::Yes:
            break;
        }
    }
    // A journal found over a document that could not be established cannot be replayed:
    // its changes wait in it for a save that reads the document again.
    (void)adopt(known ? &replay : nullptr);
}

bool Journal::adopt(ChangeReplay *replay)
{
    qint64 size = 0;
    if (!file.size(size).done())
        return false;
    // Records a manager dropped that could not be cut away are no part of it.
    if (ownDropped >= 0)
        size = qMin(size, ownDropped);
    FileBytes bytes(file, size);
    const JournalScan scan = scanJournal(bytes);
    if (scan.cutShort && bytes.readError())
        return false; // read again at the next change
    mode = Mode::Open;
    if (scan.state == JournalScan::Unreadable) {
        pending = Pending::MoveAside;
        return true;
    }
    ReplayPlan plan;
    qint64 trusted = scan.trustedLength;
    if (replay) {
        plan = planReplay(scan, documentFingerprint);
        const qint64 stopped = replayJournal(bytes, scan, plan, *replay);
        if (stopped != scan.trustedLength) {
            // Part of the journal could not be had while it was replayed. A read error
            // leaves the records in the file, after which this session goes on not
            // knowing what came before; a file cut short beneath the replay has lost
            // what lay past the cut, and this session goes on from what it replayed.
            plan = ReplayPlan();
            plan.needsBase = true;
            if (bytes.readError())
                replay = nullptr;
            else
                trusted = stopped;
        }
    }
    if (!scan.pendingTemporary.isEmpty() && mayRemoveTemporary(scan.pendingTemporary))
        removeStaleTemporary(scan.pendingTemporary);
    if (!replay) {
        // Not replayed: this session's changes follow as made without knowing them, and
        // a save brings the document and the journal together first.
        plan = ReplayPlan();
        plan.needsBase = scan.changes > 0;
        merge = merge || scan.changes > 0;
        plan.folded = scan.changes == 0;
    }
    length = plan.folded ? 0 : trusted;
    needsHeader = length == 0;
    needsBase = plan.needsBase && length > 0;
    baseFingerprint = replay ? documentFingerprint : unknownDocument();
    if (scan.state == JournalScan::DamagedTail)
        pending = Pending::KeepCopy;
    else if (length != size || ownDropped >= 0)
        pending = Pending::Truncate;
    return true;
}

void Journal::note(ChangeOp::Kind kind, const QString &name, quint32 size, qint64 time,
                   const EntryState &before)
{
    changed = true;
    if (mode == Mode::Armed || mode == Mode::Open)
        change.append(ChangeOp{kind, size, time, name, before});
}

void Journal::copying(const QString &temporary)
{
    write(encodeCopy(temporary));
}

void Journal::enter()
{
    ++depth;
}

void Journal::leave()
{
    if (--depth > 0)
        return;
    if (!change.isEmpty()) {
        encodeChange(change, encoded);
        write(encoded);
        change.resize(0); // keeps its block for the next call, as encoded does
    }
    if (lost)
        recover();
}

bool Journal::putBack()
{
    // The look that failed may have passed: a journal whole after all goes on. Removed or
    // renamed beneath the session, its records are whole behind the descriptor still
    // held: a journal is made again at its name from them. Both are tried at every call:
    // each costs little, and fails at its first write on a full disk.
    if ((mode == Mode::Open || mode == Mode::Armed) && file.isOpen()
        && (file.standing(mode == Mode::Open ? length : 0, true) == JournalFile::Standing::Whole
            || remake())) {
        lost = false;
        catchUp();
        return true;
    }
    return false;
}

void Journal::recover()
{
    if (putBack())
        return;
    // Cut short, too far behind, or its name taken meanwhile: the document takes every
    // change, and a new journal starts from it; tried again at every call while it fails
    // (a full disk, where it stops at its first write).
    if (fold) {
        folding = true;
        fold();
        folding = false;
    }
}

void Journal::saveFailed()
{
    // A fold the host never asked for keeps nothing on the manager's behalf. A save
    // that failed leaves the journal for the next creation: at its name, should another
    // program have taken it away.
    if (!folding)
        keep = true;
    if (lost)
        (void)putBack();
}

bool Journal::remake()
{
    qint64 size = 0;
    if (!file.size(size).done() || size < length)
        return false; // cut short: what lay past the cut is gone
    // A journal held but not read yet is copied whole.
    const qint64 copied = mode == Mode::Open ? length : size;
    JournalFile made;
    qint64 present = 0;
    if (made.open(path, true) != JournalFile::Opened::Yes || !made.size(present).done()
        || present != 0)
        return false; // another's stands there
    // A small first write, so that a full disk refuses at little cost.
    QByteArray chunk;
    for (qint64 at = 0; at < copied;) {
        const qint64 n = qMin<qint64>(copied - at, at == 0 ? 4096 : 1 << 20);
        chunk.resize(int(n));
        qint64 got = 0;
        if (!file.readAt(at, chunk.data(), n, got).done() || got != n
            || !made.writeAt(at, chunk, QByteArray()).done()) {
            (void)made.remove();
            return false;
        }
        at += n;
    }
    (void)made.syncToDevice();
    (void)syncFolderOf(path);
    file.swap(made);
    ownDropped = -1; // not copied
    return true;
}

void Journal::letGo()
{
    file.release();
    ownDropped = -1;
}

void Journal::catchUp()
{
    if (waiting.isEmpty())
        return;
    const QByteArray records = waiting;
    waiting.clear();
    write(records);
}

void Journal::savingInto(const QString &temporary)
{
    // Only a journal that holds changes: a session that made none makes no file.
    if (mode == Mode::Open)
        write(encodeCopy(temporary));
}

void Journal::saving(const QString &temporary)
{
    FileStatus status;
    savedFingerprint =
        fileStatus(temporary, Links::Kept, status).done() ? status.fingerprint : QByteArray();
    // Flushed, so that after a power loss a journal without it never meets the
    // document that holds its changes. A journal that cannot take it (lost, or not
    // written for now) lets the save go on all the same: should the process die before
    // the journal goes, the next creation replays it over the new document name by name,
    // and each change finds its name already as the change left it.
    if (mode == Mode::Open && !lost && !savedFingerprint.isEmpty()
        && write(encodeSave(temporary, savedFingerprint)))
        (void)file.syncToDevice();
}

void Journal::saved()
{
    documentFingerprint = savedFingerprint;
    waiting.clear();
    ownRecords.clear();
    merge = false;
    lost = false;
    keep = false;
    changed = false;
    ownStart = -1;
    if (mode != Mode::Open && mode != Mode::Held) {
        if (mode == Mode::Armed)
            letGo();
        return;
    }
    // Folded into the document now, the journal must never be replayed over it again.
    // One that could not be trusted whole is kept aside, as a damaged document is, by
    // a rename, which needs no room on the disk; one that can be neither kept nor
    // removed is emptied. A file put in its place by another is not ours to touch.
    if (file.stillNamed()) {
        const bool keepAside = pending == Pending::MoveAside || pending == Pending::KeepCopy;
        bool gone = keepAside && moveAside(path);
        if (!gone && pending != Pending::MoveAside)
            gone = file.remove().done() || file.truncate(0).done();
    }
    letGo();
    pending = Pending::Nothing;
    needsBase = false;
    mode = Mode::Armed;
}

bool Journal::replayOnto(const QByteArray &current, ChangeReplay &replay)
{
    // Records dropped for want of room, or changes no journal took (another manager
    // holds it), can be brought onto no document.
    if (mode == Mode::Held || (mode == Mode::Off && changed))
        return false;
    if (file.isOpen()) {
        // What came before this session's own records: a dead session's, or a journal
        // not read yet, also one another program removed or renamed since. What another
        // program cut away of it is gone; the rest is brought on.
        qint64 size = 0;
        if (!file.size(size).done())
            return false;
        const qint64 before = ownStart >= 0 ? ownStart : mode == Mode::Open ? length : size;
        FileBytes bytes(file, qMin(size, before));
        const JournalScan scan = scanJournal(bytes);
        if (bytes.readError())
            return false;
        (void)replayJournal(bytes, scan, planReplay(scan, current), replay);
    }
    // Then this session's own records, kept in memory while a merge waits, and those that
    // wait to be written: made as they were.
    for (const QByteArray *records : {&ownRecords, &waiting}) {
        MemoryBytes bytes(records->constData(), records->size());
        forEachChange(bytes, 0, records->size(), [&replay](const Change &c) {
            replay.apply(c, ChangeReplay::Over::OwnDocument);
        });
    }
    return true;
}

void Journal::merged(const QByteArray &current)
{
    merge = false;
    ownRecords.clear();
    documentFingerprint = current;
}

void Journal::dropOwnRecords()
{
    // From where this session's records begin, or where records it dropped before, but
    // could not cut away, still stand.
    const qint64 from = ownStart >= 0 ? ownStart : ownDropped;
    if (from < 0 || !file.isOpen())
        return;
    // A journal that held nothing before them goes whole (when its name is still its
    // own). One that cannot be cut back ends at the first of them all the same: a length
    // word of zero there ends what a replay takes (at the start, no journal is left at
    // all). The file held is cut back even when another program took its name away.
    static const char ended[4] = {};
    const bool dropped =
        (from == 0 && file.stillNamed() && file.remove().done()) || file.truncate(from).done()
        || file.writeAt(from, QByteArray::fromRawData(ended, 4), QByteArray()).done();
    if (from == 0 && dropped) {
        letGo();
    } else if (!dropped) {
        // Still in the file: never read again, and cut before anything more is written.
        pending = Pending::Truncate;
    }
    ownDropped = dropped ? -1 : from;
    length = from;
    ownStart = -1;
}

bool Journal::doPending()
{
    switch (pending) {
    case Pending::Nothing:
        break;
    case Pending::Truncate:
        if (!file.truncate(length).done())
            return false;
        ownDropped = -1;
        break;
    case Pending::KeepCopy: {
        // Copied, not moved: the trusted records stay, and this session's follow them.
        // A copy that fails (a full disk) is tried again at the next call, as every step.
        qint64 size = 0;
        bool copied = file.size(size).done();
        if (copied) {
            FileBytes bytes(file, size);
            const auto fill = [&bytes, size](QIODevice &out) {
                for (qint64 at = 0; at < size; at += 1 << 24) {
                    const qint64 n = qMin<qint64>(size - at, 1 << 24);
                    const char *part = bytes.at(at, n);
                    if (!part || out.write(part, n) != n)
                        return false;
                }
                return true;
            };
            const QString aside = asideName(path);
            copied = !aside.isEmpty() && saveDocumentAtomically(aside, fill);
        }
        if (!copied)
            return false;
        // Kept aside once; only the cut is tried again.
        pending = Pending::Truncate;
        if (!file.truncate(length).done())
            return false;
        break;
    }
    case Pending::MoveAside:
        // Held while it moves, so no other manager takes it meanwhile; a new one is
        // made in its place. Gone from its name already (another program removed it),
        // it has nothing to keep aside.
        if (file.stillNamed() && !moveAside(path))
            return false;
        letGo();
        mode = Mode::Armed;
        length = 0;
        break;
    }
    pending = Pending::Nothing;
    return true;
}

bool Journal::openForWriting()
{
    // A link at the journal's name is never written through (it may lead to any file):
    // the link itself is moved aside, as a journal that is no journal is, and a journal
    // of this library's own takes the name.
    FileStatus standing;
    if (fileStatus(path, Links::Kept, standing).done() && standing.type == FileStatus::Link
        && !moveAside(path))
        return false;
    switch (file.open(path, true)) {
    case JournalFile::Opened::Yes:
        return true;
    case JournalFile::Opened::Busy:
        // Made meanwhile by a manager that loaded after this one: its journal.
        mode = Mode::Off;
        return false;
    case JournalFile::Opened::Missing:
    case JournalFile::Opened::Failed:
        // Tried again at the next change, whatever the failure: a read-only root costs
        // a refused open a call, and one refusal that passes never leaves the session
        // without a journal.
        return false;
    }
    return false;
}

bool Journal::ready()
{
    // At most: pending work, which may leave a new journal to make; the journal made
    // or found; its own pending work.
    for (int step = 0; step < 4; ++step) {
        if (mode == Mode::Open) {
            if (pending == Pending::Nothing)
                return true;
            if (!doPending())
                return false;
            continue;
        }
        if (mode != Mode::Armed || (!file.isOpen() && !openForWriting()))
            return false;
        qint64 size = 0;
        if (!file.size(size).done())
            return false;
        if (size > 0) {
            // One that stood there already (a session that died after this one loaded,
            // or one that could not be read at load): adopted as it stands, unreplayed.
            if (!adopt(nullptr))
                return false;
            continue;
        }
        // Its name reaches the device with its first flush, not a power loss later; a
        // folder that cannot be synced leaves that to the system.
        (void)syncFolderOf(path);
        mode = Mode::Open;
        length = 0;
        needsHeader = true;
        needsBase = false;
        return true;
    }
    return false;
}

bool Journal::write(const QByteArray &record)
{
    if (mode == Mode::Off || mode == Mode::Held)
        return false;
    // A record that no length word holds (a path of millions of characters, which no
    // file system gives and no catalogue name can be) is left out; the rest go on.
    if (record.isEmpty())
        return false;
    if (!waiting.isEmpty())
        waiting += record;
    const QByteArray &records = waiting.isEmpty() ? record : waiting;
    const bool flushDue = !sinceFlush.isValid() || sinceFlush.elapsed() >= flushIntervalMs;
    // A step that fails is tried once more at once (an error that passed), and then
    // again with the next record, until the records go in. Another program may have
    // removed, renamed or cut the journal beneath the session: the records would then
    // stand nowhere the next creation looks (and an append past a cut would hide them
    // behind zeros), so they wait for the fold that the call ends with; so they do when
    // that cannot be told, since a look that fails is no answer. Once a second the name
    // itself is looked at, whatever its folder shows.
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written && !lost && mode != Mode::Off; ++attempt) {
        if (!ready())
            continue;
        if (file.standing(length, flushDue) != JournalFile::Standing::Whole)
            lost = true;
        else
            written = appendAll(records);
    }
    if (mode == Mode::Off) {
        // Another manager holds the journal: none is kept.
        waiting.clear();
        return false;
    }
    if (!written) {
        if (waiting.isEmpty())
            waiting = record;
        // Too far behind to catch up record by record: the document takes them all. Not
        // while it must first be brought together with the journal, which needs them.
        if (waiting.size() > mostWaiting && !merge) {
            waiting.clear();
            mode = Mode::Held;
            lost = true;
        }
        return false;
    }
    waiting.clear();
    if (flushDue) {
        (void)file.syncToDevice();
        sinceFlush.start();
    }
    return true;
}

bool Journal::appendAll(const QByteArray &records)
{
    // One write for the header, a Base and the records: a kill never leaves a record
    // in part, and a power loss that tears one is told by its sums.
    QByteArray lead;
    if (needsHeader)
        lead = journalMagic() + encodeHeader(documentFingerprint);
    if (needsBase)
        lead += encodeBase(baseFingerprint);
    if (!file.writeAt(length, lead, records).done()) {
        // A record cut short would hide what follows it.
        (void)file.truncate(length);
        return false;
    }
    if (ownStart < 0)
        ownStart = length;
    length += lead.size() + records.size();
    if (merge)
        ownRecords += records;
    needsHeader = false;
    needsBase = false;
    return true;
}

} // namespace backupfiles

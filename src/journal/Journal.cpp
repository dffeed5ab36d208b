#include "journal/Journal.h"

#include "BackupFilesManager.h"
#include "journal/ApplyChange.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

namespace backupfiles {

JournalSlot::JournalSlot() : journal(new Journal) {}

// A copy starts without a journal: its catalogue parts from the original's with its
// first change, and one journal can replay only one catalogue.
JournalSlot::JournalSlot(const JournalSlot &) : journal(new Journal) {}

// An assigned manager may now hold another backup's catalogue, which its journal must
// not take in: it journals no more, like a copy. Its journal stays on the disk, closed,
// and the next creation replays what the manager had changed before.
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

// Where replay starts, and how, for a journal whose records scan has found and a
// document with this fingerprint.
struct ReplayPlan
{
    qint64 ownFrom = -1; // from here on, over the document as its own
    qint64 otherTo = 0;  // up to here, over it as another's (from the first record)
    bool folded = false; // the document holds every change: a new journal starts
    bool needsBase = false;
};

ReplayPlan planReplay(const JournalScan &scan, const QByteArray &current)
{
    ReplayPlan plan;
    // The document a save wrote holds every change before that save.
    for (int i = scan.points.size() - 1; i >= 0; --i) {
        const JournalScan::Point &point = scan.points.at(i);
        if (point.type == RecordType::Save && point.documentFingerprint == current) {
            plan.ownFrom = point.end;
            plan.folded = point.end == scan.trustedLength;
            return plan;
        }
    }
    if (scan.documentFingerprint == current) {
        plan.ownFrom = journalMagic().size();
        return plan;
    }
    // Another document: a session that met it already replayed the records before its
    // Base over it, and went on from the catalogue that made.
    for (const JournalScan::Point &point : scan.points) {
        if (point.type == RecordType::Base && point.documentFingerprint == current) {
            plan.otherTo = point.end;
            plan.ownFrom = point.end;
            return plan;
        }
    }
    plan.otherTo = scan.trustedLength;
    plan.ownFrom = scan.trustedLength;
    plan.folded = scan.changes == 0;
    plan.needsBase = !plan.folded;
    return plan;
}

// A free name for a journal kept aside: one kept earlier is evidence too.
QString asideName(const QString &path)
{
    const QString first = path + QStringLiteral(".damaged");
    QString name = first;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = first + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

bool Journal::mayRemoveTemporary(const QString &temporary) const
{
    // Inside the backup folder "<root>/<id>" (a store call's copy), or the document's
    // own (a save's); the record is the journal's word, not proof.
    const QString folder =
        QDir::cleanPath(QFileInfo(documentPath.left(documentPath.size() - 4)).absoluteFilePath());
    const QString cleaned = QDir::cleanPath(QFileInfo(temporary).absoluteFilePath());
    if (cleaned.startsWith(folder + QLatin1Char('/')))
        return true;
    const QString replaced = replacedByTemporary(cleaned);
    return !replaced.isEmpty()
           && replaced
                  == QDir::cleanPath(QFileInfo(documentTarget(documentPath)).absoluteFilePath());
}

void Journal::take(const QString &document, const QByteArray &readFingerprint, ChangeReplay &replay)
{
    file.release();
    documentPath = document;
    path = document + QStringLiteral(".journal");
    pending = Pending::Nothing;
    change.clear();
    waiting.clear();
    needsBase = false;
    documentFingerprint = readFingerprint;
    switch (file.open(path, false)) {
    case LockedFile::Opened::Missing:
        mode = Mode::Armed;
        return;
    case LockedFile::Opened::Busy:
    case LockedFile::Opened::Failed:
        mode = Mode::Off;
        return;
    case LockedFile::Opened::Yes:
        break;
    }
    const LockedFile::View bytes = file.view();
    if (!bytes.ok) {
        file.release();
        mode = Mode::Off;
        return;
    }
    mode = Mode::Open;
    const JournalScan scan = scanJournal(bytes.data(), bytes.size());
    if (scan.state == JournalScan::Unreadable) {
        pending = Pending::MoveAside;
        return;
    }
    const ReplayPlan plan = planReplay(scan, documentFingerprint);
    const qint64 start = journalMagic().size();
    replay.expect(scan.changes);
    const auto prepare = [&replay](const Change &c) { replay.prepare(c); };
    // Over another document, the records after each Base follow from the catalogue the
    // session that wrote it had: a name that differed before it is judged afresh.
    const auto overOther = [&replay](const Change &c) {
        replay.apply(c, ChangeReplay::Over::OtherDocument);
    };
    qint64 from = start;
    for (const JournalScan::Point &point : scan.points) {
        if (point.type != RecordType::Base || point.end > plan.otherTo)
            continue;
        forEachChange(bytes.data(), from, point.end, overOther, prepare);
        replay.restartComparison();
        from = point.end;
    }
    if (plan.otherTo > from)
        forEachChange(bytes.data(), from, plan.otherTo, overOther, prepare);
    forEachChange(
        bytes.data(), qMax(plan.ownFrom, start), scan.trustedLength,
        [&replay](const Change &c) { replay.apply(c, ChangeReplay::Over::OwnDocument); }, prepare);
    if (!scan.pendingTemporary.isEmpty() && mayRemoveTemporary(scan.pendingTemporary))
        removeStaleTemporary(scan.pendingTemporary);
    length = plan.folded ? 0 : scan.trustedLength;
    needsHeader = length == 0;
    needsBase = plan.needsBase;
    if (scan.state == JournalScan::DamagedTail)
        pending = Pending::KeepCopy;
    else if (length != bytes.size())
        pending = Pending::Truncate;
}

void Journal::note(ChangeOp::Kind kind, const QString &name, quint32 size, qint64 time,
                   const EntryState &before)
{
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
    if (--depth > 0 || change.isEmpty())
        return;
    encodeChange(change, encoded);
    write(encoded);
    change.resize(0); // keeps its block for the next call, as encoded does
}

void Journal::savingInto(const QString &temporary)
{
    // Only a journal that holds changes: a session that made none makes no file.
    if (mode == Mode::Open)
        write(encodeCopy(temporary));
}

void Journal::saving(const QString &temporary)
{
    savedFingerprint = fileFingerprint(temporary);
    // Flushed, so that after a power loss a journal without it never meets the
    // document that holds its changes.
    if (mode == Mode::Open && write(encodeSave(temporary, savedFingerprint)))
        file.syncToDisk();
}

void Journal::saved()
{
    documentFingerprint = savedFingerprint;
    waiting.clear();
    if (mode != Mode::Open && mode != Mode::Held) {
        file.release();
        return;
    }
    // Folded into the document now, the journal must never be replayed over it again.
    // One that could not be trusted whole is kept aside, as a damaged document is, by
    // a rename, which needs no room on the disk; one that can be neither kept nor
    // removed is emptied. A file put in its place by another is not ours to touch.
    if (file.stillNamed()) {
        const bool keep = pending == Pending::MoveAside || pending == Pending::KeepCopy;
        bool gone = keep && replaceFile(path, asideName(path)) == RenameResult::Renamed;
        if (!gone && pending != Pending::MoveAside)
            gone = file.remove() || file.truncate(0);
    }
    file.release();
    pending = Pending::Nothing;
    needsBase = false;
    mode = Mode::Armed;
}

bool Journal::openForWriting()
{
    switch (pending) {
    case Pending::Nothing:
        break;
    case Pending::Truncate:
        if (!file.truncate(length))
            return false;
        break;
    case Pending::KeepCopy: {
        // Copied, not moved: the trusted records stay, and this session's follow them.
        bool copied;
        {
            const LockedFile::View bytes = file.view();
            const auto fill = [&bytes](QFile &out) {
                for (qint64 at = 0; at < bytes.size(); at += 1 << 24) {
                    const qint64 n = qMin<qint64>(bytes.size() - at, 1 << 24);
                    if (out.write(bytes.data() + at, n) != n)
                        return false;
                }
                return true;
            };
            copied = bytes.ok && saveDocumentAtomically(asideName(path), fill);
        }
        if (!copied || !file.truncate(length))
            return false;
        break;
    }
    case Pending::MoveAside: {
        // Held while it moves, so no other manager takes it meanwhile; a new one is
        // made in its place.
        const QString aside = asideName(path);
        if (!mayReplaceDocument(aside) || replaceFile(path, aside) != RenameResult::Renamed)
            return false;
        file.release();
        mode = Mode::Armed;
        break;
    }
    }
    pending = Pending::Nothing;
    if (mode == Mode::Armed) {
        if (file.open(path, true) != LockedFile::Opened::Yes)
            return false;
        // Made meanwhile by a manager that loaded after this one: its journal, not ours.
        const LockedFile::View made = file.view();
        if (!made.ok || made.size() != 0) {
            file.release();
            return false;
        }
        // Its name reaches the device with its first flush, not a power loss later.
        syncFolderOf(path);
        mode = Mode::Open;
        length = 0;
        needsHeader = true;
    }
    return true;
}

namespace {

// Records held back this long (a disk full for a whole session) stop the journal.
constexpr int mostWaiting = 64 * 1024 * 1024;

} // namespace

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
    // Pending work that failed (a damaged journal's copy on a full disk) is tried again
    // a second later, not at every call.
    const bool ready = (mode == Mode::Open && pending == Pending::Nothing)
                       || ((!sinceRefused.isValid() || sinceRefused.elapsed() >= flushIntervalMs)
                           && openForWriting());
    if (mode == Mode::Armed) {
        // No journal of ours could be made (or another's stands there): none is kept.
        file.release();
        mode = Mode::Off;
        waiting.clear();
        return false;
    }
    if (!ready)
        sinceRefused.start();
    if (!ready || !appendAll(records)) {
        if (waiting.isEmpty())
            waiting = record;
        if (waiting.size() > mostWaiting) {
            waiting.clear();
            mode = Mode::Held;
        }
        return false;
    }
    waiting.clear();
    if (!sinceFlush.isValid() || sinceFlush.elapsed() >= flushIntervalMs) {
        file.syncToDisk();
        sinceFlush.start();
    }
    return true;
}

bool Journal::appendAll(const QByteArray &records)
{
    // One record at a time, each with its length word last (see LockedFile::append).
    QByteArray lead;
    if (needsHeader)
        lead = journalMagic() + encodeHeader(documentFingerprint);
    if (needsBase)
        lead += encodeBase(documentFingerprint);
    qint64 end = length;
    const auto put = [this, &end](const char *bytes, qint64 size) {
        if (!file.append(QByteArray::fromRawData(bytes, int(size)), end))
            return false;
        end += size;
        return true;
    };
    bool whole = lead.isEmpty() || put(lead.constData(), lead.size());
    for (qint64 at = 0; whole && at < records.size();) {
        const qint64 size = recordSize(records.constData() + at);
        whole = put(records.constData() + at, size);
        at += size;
    }
    if (!whole) {
        // A record cut short would hide what follows it.
        file.truncate(length);
        return false;
    }
    length = end;
    needsHeader = false;
    needsBase = false;
    return true;
}

} // namespace backupfiles

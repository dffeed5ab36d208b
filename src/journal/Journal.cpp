#include "journal/Journal.h"

#include "BackupFilesManager.h"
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

void Journal::take(const QString &document, const Replay &replay)
{
    file.release();
    documentPath = document;
    path = document + QStringLiteral(".journal");
    pending = Pending::Nothing;
    change.clear();
    needsBase = false;
    documentFingerprint = fileFingerprint(documentPath);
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
    bool read = false;
    const std::string bytes = file.readAll(read);
    if (!read) {
        file.release();
        mode = Mode::Off;
        return;
    }
    mode = Mode::Open;
    const JournalScan scan = scanJournal(bytes.data(), qint64(bytes.size()));
    if (scan.state == JournalScan::Unreadable) {
        pending = Pending::MoveAside;
        return;
    }
    const ReplayPlan plan = planReplay(scan, documentFingerprint);
    const qint64 start = journalMagic().size();
    if (plan.otherTo > start)
        forEachChange(bytes.data(), start, plan.otherTo,
                      [&replay](const Change &c) { replay(c, Over::OtherDocument); });
    forEachChange(bytes.data(), qMax(plan.ownFrom, start), scan.trustedLength,
                  [&replay](const Change &c) { replay(c, Over::OwnDocument); });
    if (!scan.pendingTemporary.isEmpty() && mayRemoveTemporary(scan.pendingTemporary))
        removeStaleTemporary(scan.pendingTemporary);
    length = plan.folded ? 0 : scan.trustedLength;
    needsHeader = length == 0;
    needsBase = plan.needsBase;
    if (scan.state == JournalScan::DamagedTail)
        pending = Pending::KeepCopy;
    else if (length != qint64(bytes.size()))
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
    if (mode != Mode::Open && mode != Mode::Held)
        return;
    // A journal that could not be trusted whole is kept aside, as a damaged document is.
    const bool keep = pending == Pending::MoveAside || pending == Pending::KeepCopy;
    if (keep && !openForWriting())
        file.release();
    if (file.isOpen())
        file.removeAndRelease();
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
        bool read = false;
        const std::string bytes = file.readAll(read);
        const auto fill = [&bytes](QFile &out) {
            for (size_t at = 0; at < bytes.size(); at += 1 << 24) {
                const qint64 n = qint64(qMin<size_t>(bytes.size() - at, 1 << 24));
                if (out.write(bytes.data() + at, n) != n)
                    return false;
            }
            return true;
        };
        if (!read || !saveDocumentAtomically(asideName(path), fill) || !file.truncate(length))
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
        bool read = false;
        // Made meanwhile by a manager that loaded after this one: its journal, not ours.
        if (!file.readAll(read).empty() || !read) {
            file.release();
            return false;
        }
        mode = Mode::Open;
        length = 0;
        needsHeader = true;
    }
    return true;
}

bool Journal::write(const QByteArray &record)
{
    if (mode == Mode::Off || mode == Mode::Held)
        return false;
    if ((mode == Mode::Armed || pending != Pending::Nothing) && !openForWriting()) {
        file.release();
        mode = Mode::Off;
        return false;
    }
    QByteArray lead;
    if (needsHeader)
        lead = journalMagic() + encodeHeader(documentFingerprint);
    if (needsBase)
        lead += encodeBase(documentFingerprint);
    if (record.isEmpty() || (!lead.isEmpty() && !file.append(lead, length))
        || !file.append(record, length + lead.size())) {
        // A record missing or cut short would hide what follows it: the file goes back
        // to its last whole record and takes no more, held so that no other manager
        // replays it while this one lives.
        file.truncate(length);
        mode = Mode::Held;
        return false;
    }
    length += lead.size() + record.size();
    needsHeader = false;
    needsBase = false;
    if (!sinceFlush.isValid() || sinceFlush.elapsed() >= flushIntervalMs) {
        file.syncToDisk();
        sinceFlush.start();
    }
    return true;
}

} // namespace backupfiles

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

bool Journal::insideBackup(const QString &path) const
{
    // The document is "<root>/<id>.xml", and the backup folder "<root>/<id>".
    const QString folder =
        QDir::cleanPath(QFileInfo(documentPath.left(documentPath.size() - 4)).absoluteFilePath());
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath())
        .startsWith(folder + QLatin1Char('/'));
}

void Journal::take(const QString &document, const std::function<void(const Change &)> &replay)
{
    file.release();
    documentPath = document;
    path = document + QStringLiteral(".journal");
    pending = Pending::Nothing;
    change.clear();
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
    const QByteArray bytes = file.readAll(read);
    if (!read) {
        file.release();
        mode = Mode::Off;
        return;
    }
    mode = Mode::Open;
    const JournalScan scan = scanJournal(bytes);
    if (scan.state == JournalScan::Unreadable) {
        pending = Pending::MoveAside;
        return;
    }
    // A release that stopped between writing the document and removing the journal
    // left a Save last, and a document other than the one the journal began on: the
    // changes are in the document already.
    const bool folded =
        scan.endsWithSave && fileFingerprint(documentPath) != scan.documentFingerprint;
    if (!folded)
        forEachChange(bytes, scan.trustedLength, replay);
    // Only the very temporary file the dead session named, and only inside its backup
    // folder: the record is the journal's word, not proof.
    if (!scan.pendingCopy.isEmpty() && insideBackup(scan.pendingCopy))
        removeStaleTemporary(scan.pendingCopy);
    length = folded ? 0 : scan.trustedLength;
    needsHeader = length == 0;
    if (scan.state == JournalScan::DamagedTail && !folded)
        pending = Pending::KeepCopy;
    else if (length != bytes.size())
        pending = Pending::Truncate;
}

void Journal::note(ChangeOp::Kind kind, const QString &name, quint32 size, qint64 time)
{
    if (mode != Mode::Off)
        change.append(ChangeOp{kind, size, time, name});
}

void Journal::copying(const QString &target)
{
    write(encodeCopy(target));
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

void Journal::saving()
{
    // Flushed, so that after a power loss a journal without it never meets the
    // document that holds its changes.
    if (mode == Mode::Open && write(encodeSave()))
        file.syncToDisk();
}

void Journal::saved()
{
    if (mode != Mode::Open)
        return;
    // A journal that could not be trusted whole is kept aside, as a damaged document is.
    const bool keep = pending == Pending::MoveAside || pending == Pending::KeepCopy;
    if (keep && !openForWriting())
        file.release();
    if (file.isOpen())
        file.removeAndRelease();
    pending = Pending::Nothing;
    mode = Mode::Armed;
}

bool Journal::openForWriting()
{
    const QString aside = path + QStringLiteral(".damaged");
    switch (pending) {
    case Pending::Nothing:
        break;
    case Pending::Truncate:
        if (!file.truncate(length))
            return false;
        break;
    case Pending::KeepCopy: {
        bool read = false;
        const QByteArray bytes = file.readAll(read);
        if (!read || !saveDocumentAtomically(aside, bytes) || !file.truncate(length))
            return false;
        break;
    }
    case Pending::MoveAside:
        // Held while it moves, so no other manager takes it meanwhile; a new one is
        // made in its place.
        if (!mayReplaceDocument(aside) || replaceFile(path, aside) != RenameResult::Renamed)
            return false;
        file.release();
        mode = Mode::Armed;
        break;
    }
    pending = Pending::Nothing;
    if (mode == Mode::Armed) {
        if (file.open(path, true) != LockedFile::Opened::Yes)
            return false;
        bool read = false;
        // Made meanwhile by a manager that loaded after this one: its journal, not ours.
        if (!file.readAll(read).isEmpty() || !read) {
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
    if (mode == Mode::Off)
        return false;
    if ((mode == Mode::Armed || pending != Pending::Nothing) && !openForWriting()) {
        file.release();
        mode = Mode::Off;
        return false;
    }
    QByteArray bytes;
    if (needsHeader)
        bytes = journalMagic() + encodeHeader(fileFingerprint(documentPath)) + record;
    const QByteArray &out = needsHeader ? bytes : record;
    if (!file.append(out)) {
        // A record cut short would hide every later one: the file goes back to its
        // last whole record, or the journal stops.
        if (!file.truncate(length)) {
            file.release();
            mode = Mode::Off;
        }
        return false;
    }
    length += out.size();
    needsHeader = false;
    if (!sinceFlush.isValid() || sinceFlush.elapsed() >= flushIntervalMs) {
        file.syncToDisk();
        sinceFlush.start();
    }
    return true;
}

} // namespace backupfiles

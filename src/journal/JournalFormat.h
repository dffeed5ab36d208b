// The journal file's form: the catalogue changes of a session, one record per call,
// appended beside the document until the session's release folds them into it.
//
// A journal is the 8 bytes "BFJRNL\0\1" followed by records. Each record is
//   u32 length | u8 type | payload | u32 CRC-32 of type and payload
// (little-endian; length counts type and payload), so that a record cut short by a
// crash, or changed on the disk, is told from a whole one. The first record is the
// header; a change record holds every change of one call, so that a kill never
// replays half a call. A name is a u32 count of UTF-16 units and the units: one byte
// each when the count's top bit is set (every unit below 256), two otherwise.
#ifndef BACKUPFILES_JOURNALFORMAT_H
#define BACKUPFILES_JOURNALFORMAT_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace backupfiles {

// One change to the catalogue, replayed as the call made it: times are the call's own.
struct ChangeOp
{
    enum Kind : quint8 {
        File = 1,      // refresh the name's size and time, or add it as a file
        Directory = 2, // add the name as a top-level directory
        Forget = 3     // drop the name's record
    };
    Kind kind;
    quint32 size;
    qint64 time;
    QString name;
};
using Change = QVector<ChangeOp>;

enum class RecordType : quint8 {
    Header = 'H', // the fingerprint of the document the changes apply to
    Change = 'C', // the changes of one call
    Copy = 'T',   // a store call is about to write a temporary copy beside this path
    Save = 'S'    // a release is about to replace the document
};

QByteArray journalMagic();
QByteArray encodeHeader(const QByteArray &documentFingerprint);
QByteArray encodeChange(const Change &change);
// The same into out, whose block is reused when large enough.
void encodeChange(const Change &change, QByteArray &out);
QByteArray encodeCopy(const QString &target);
QByteArray encodeSave();

// What a journal's bytes hold, as far as they can be trusted.
struct JournalScan
{
    enum State {
        Whole,       // every byte belongs to a whole record (or nothing is there)
        TornTail,    // the last record stops short: a write the process did not finish
        DamagedTail, // a record that is there in full does not check: changed bytes
        Unreadable   // not a journal (another start), so nothing can be replayed
    };
    State state = Whole;
    qint64 trustedLength = 0; // the whole records, header included (0: none)
    QByteArray documentFingerprint;
    int changes = 0;
    bool endsWithSave = false; // the last whole record is a Save
    QString pendingCopy;       // the last whole record is a Copy: its path
};

JournalScan scanJournal(const QByteArray &bytes);

// Calls apply with each change record among the first trustedLength bytes, which
// scanJournal has found whole.
void forEachChange(const QByteArray &bytes, qint64 trustedLength,
                   const std::function<void(const Change &)> &apply);

quint32 crc32(const char *data, qint64 size);

} // namespace backupfiles

#endif // BACKUPFILES_JOURNALFORMAT_H

// The journal file's form: the catalogue changes of a session, one record per call,
// appended beside the document until the session's release folds them into it.
//
// A journal is the 8 bytes "BFJRNL\0\2" followed by records. Each record is
//   u24 length | u8 check of the length | u8 type | payload | u32 CRC-32 of type and payload
// (little-endian; length counts type and payload), so that a record cut short by a
// crash, or changed on the disk, is told from a whole one, and a changed length from a
// record cut short. A length word of zero ends the records: nothing was written there.
// The first record is the header; a change record holds every change of one call, so
// that a kill never replays half a call. A name is a u32 count of UTF-16 units and the
// units: one byte each when the count's top bit is set (every unit below 256), two
// otherwise.
#ifndef BACKUPFILES_JOURNALFORMAT_H
#define BACKUPFILES_JOURNALFORMAT_H

#include "catalogue/Recording.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace backupfiles {

// One change to the catalogue, replayed as the call made it: times are the call's own.
// before is what the name held when the call changed it, which tells whether a
// document other than the journal's own still holds what the call found.
struct ChangeOp
{
    enum Kind : quint8 {
        File = 1,      // refresh the name's size and time, or add it as a file
        Directory = 2, // add the name as a top-level directory
        Forget = 3,    // drop the name's record
        Added = 4      // add the name as a file when no record has it (the Info.plist
                       // entry that updateDir makes sure of), else leave it alone
    };
    Kind kind;
    quint32 size;
    qint64 time;
    QString name;
    EntryState before;
};
using Change = QVector<ChangeOp>;

enum class RecordType : quint8 {
    Header = 'H', // the fingerprint of the document the changes apply to
    Change = 'C', // the changes of one call
    Copy = 'T',   // this temporary file is about to be made (by a copy, or a save)
    Save = 'S',   // a temporary holding every change so far, with this fingerprint,
                  // is about to replace the document
    Base = 'B'    // the changes so far were replayed over the document with this
                  // fingerprint, which was not their own; later ones follow from there
};

QByteArray journalMagic();
// The fingerprint that a Header or a Base gives when the session could not establish
// the document it worked over (or did not replay the journal it found): the changes
// after it were made without knowing what came before them, and are replayed as they
// were made over whatever document stands. No file has a fingerprint of one byte.
QByteArray unknownDocument();
QByteArray encodeHeader(const QByteArray &documentFingerprint);
// Each encoder gives an empty record for what no record can hold (a change of no or
// more than 255 steps, more than 16 MiB).
QByteArray encodeChange(const Change &change);
// The same into out, whose block is reused when large enough.
void encodeChange(const Change &change, QByteArray &out);
QByteArray encodeCopy(const QString &temporary);
QByteArray encodeSave(const QString &temporary, const QByteArray &documentFingerprint);
QByteArray encodeBase(const QByteArray &documentFingerprint);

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
    // Each Save and Base record: where it ends, and the document it names.
    struct Point
    {
        RecordType type;
        qint64 end;
        QByteArray documentFingerprint;
    };
    QVector<Point> points;
    // The last whole record is a Copy or a Save: the temporary file it names, which a
    // kill may have left.
    QString pendingTemporary;
    // The bytes could not all be had (see JournalBytes): what lies past trustedLength
    // is not known.
    bool cutShort = false;
};

// A journal's bytes, had a stretch at a time: from memory, or read from its file.
class JournalBytes
{
public:
    explicit JournalBytes(qint64 size) : length(size) {}
    virtual ~JournalBytes() = default;
    JournalBytes(const JournalBytes &) = delete;
    JournalBytes &operator=(const JournalBytes &) = delete;

    qint64 size() const { return length; }
    // The count bytes from offset, all of them inside size(); null when they cannot be
    // had (a read error, or a file cut short since its size was taken), which callers
    // take as the end of what can be trusted, and ask failed() about.
    virtual const char *at(qint64 offset, qint64 count) = 0;
    virtual bool failed() const { return false; }

private:
    qint64 length;
};

class MemoryBytes : public JournalBytes
{
public:
    MemoryBytes(const char *data, qint64 size) : JournalBytes(size), data(data) {}
    const char *at(qint64 offset, qint64) override { return data + offset; }

private:
    const char *data;
};

JournalScan scanJournal(JournalBytes &bytes);
inline JournalScan scanJournal(const char *bytes, qint64 size)
{
    MemoryBytes memory(bytes, size);
    return scanJournal(memory);
}
inline JournalScan scanJournal(const QByteArray &bytes)
{
    return scanJournal(bytes.constData(), bytes.size());
}

// Calls apply with each change record from the record that starts at from up to
// trustedLength, which scanJournal has found whole (from: journalMagic's size, or a
// Point's end). comingNext, when given, hears of each change before the one ahead of it
// is applied. Returns where it stopped: trustedLength, or the start of the first record
// that could not be had (see JournalBytes::at); every change before it was applied.
qint64 forEachChange(JournalBytes &bytes, qint64 from, qint64 trustedLength,
                     const std::function<void(const Change &)> &apply,
                     const std::function<void(const Change &)> &comingNext = {});
inline qint64 forEachChange(const char *bytes, qint64 from, qint64 trustedLength,
                            const std::function<void(const Change &)> &apply,
                            const std::function<void(const Change &)> &comingNext = {})
{
    MemoryBytes memory(bytes, trustedLength);
    return forEachChange(memory, from, trustedLength, apply, comingNext);
}

// The whole size of the record that starts at record, made by one of the encoders.
qint64 recordSize(const char *record);

quint32 crc32(const char *data, qint64 size);

} // namespace backupfiles

#endif // BACKUPFILES_JOURNALFORMAT_H

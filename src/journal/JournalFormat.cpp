#include "journal/JournalFormat.h"

namespace backupfiles {

namespace {

// The length takes the low three bytes of a record's first word; no record of a
// session comes near that.
constexpr quint32 longestRecord = 0xffffff;
constexpr int frame = 4 + 4; // length word before, checksum after

// The length word's top byte: a CRC-8 of the three length bytes, so that a changed
// length (one or two bits, or a whole byte) is not read as a record cut short.
struct Crc8Table
{
    quint8 t[256];
    Crc8Table()
    {
        for (int i = 0; i < 256; ++i) {
            quint8 crc = quint8(i);
            for (int bit = 0; bit < 8; ++bit)
                crc = quint8(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
            t[i] = crc;
        }
    }
};

quint8 lengthCheck(quint32 length)
{
    static const Crc8Table table;
    quint8 crc = 0xff;
    for (int i = 0; i < 3; ++i)
        crc = table.t[quint8(crc ^ quint8(length >> (8 * i)))];
    return crc;
}

quint32 lengthWord(quint32 length)
{
    return length | quint32(lengthCheck(length)) << 24;
}

struct CrcTables
{
    quint32 t[8][256];
    CrcTables()
    {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (int i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};

const CrcTables &tables()
{
    static const CrcTables made;
    return made;
}

void put32(QByteArray &out, quint32 v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

// A fingerprint is a u32 count of bytes and the bytes.
void putFingerprint(QByteArray &payload, const QByteArray &documentFingerprint)
{
    put32(payload, quint32(documentFingerprint.size()));
    payload.append(documentFingerprint);
}

// A name is its count of UTF-16 units, then the units: one byte each, with the count's
// top bit set, when every one fits in a byte (as the device's names do), two otherwise.
constexpr quint32 oneByteUnits = 0x80000000u;

bool fitsOneByte(const QString &text)
{
    const ushort *units = text.utf16();
    ushort any = 0;
    for (int i = 0; i < text.size(); ++i)
        any |= units[i];
    return any < 0x100;
}

int textBytes(const QString &text, bool oneByte)
{
    return 4 + (oneByte ? 1 : 2) * text.size();
}

uchar *putText(uchar *at, const QString &text, bool oneByte)
{
    const quint32 count = quint32(text.size()) | (oneByte ? oneByteUnits : 0);
    for (int i = 0; i < 4; ++i)
        *at++ = uchar(count >> (8 * i));
    const ushort *units = text.utf16();
    for (int i = 0; i < text.size(); ++i) {
        *at++ = uchar(units[i]);
        if (!oneByte)
            *at++ = uchar(units[i] >> 8);
    }
    return at;
}

void putText(QByteArray &out, const QString &text)
{
    const bool oneByte = fitsOneByte(text);
    const int at = out.size();
    out.resize(at + textBytes(text, oneByte));
    putText(reinterpret_cast<uchar *>(out.data()) + at, text, oneByte);
}

quint32 get32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

quint64 get64(const char *p)
{
    return quint64(get32(p)) | quint64(get32(p + 4)) << 32;
}

// A record too long for its length word is made empty, which no journal takes.
QByteArray framed(RecordType type, const QByteArray &payload)
{
    QByteArray out;
    if (quint32(payload.size()) >= longestRecord)
        return out;
    out.reserve(frame + 1 + payload.size());
    put32(out, lengthWord(quint32(1 + payload.size())));
    out.append(char(type));
    out.append(payload);
    put32(out, crc32(out.constData() + 4, out.size() - 4));
    return out;
}

// A payload read from its start; every read is checked against its end, so a payload
// that lies about its contents is refused, never read past.
class Reader
{
public:
    Reader(const char *data, qint64 size) : at(data), end(data + size) {}

    bool take32(quint32 &v)
    {
        return take(4, [&] { v = get32(at); });
    }
    bool take64(quint64 &v)
    {
        return take(8, [&] { v = get64(at); });
    }
    bool take8(quint8 &v)
    {
        return take(1, [&] { v = quint8(*at); });
    }
    bool takeText(QString &text)
    {
        quint32 count;
        if (!take32(count))
            return false;
        const bool oneByte = count & oneByteUnits;
        const quint32 units = count & ~oneByteUnits;
        const int width = oneByte ? 1 : 2;
        if (units > quint32(end - at) / quint32(width))
            return false;
        text.resize(int(units));
        ushort *out = reinterpret_cast<ushort *>(text.data());
        for (quint32 i = 0; i < units; ++i)
            out[i] = oneByte ? ushort(uchar(at[i]))
                             : ushort(uchar(at[2 * i]) | uchar(at[2 * i + 1]) << 8);
        at += width * qint64(units);
        return true;
    }
    bool done() const { return at == end; }
    const char *position() const { return at; }

private:
    template<typename F>
    bool take(qint64 n, F read)
    {
        if (end - at < n)
            return false;
        read();
        at += n;
        return true;
    }
    const char *at;
    const char *end;
};

// Into into's own steps, whose names keep their blocks from one record to the next.
bool readChange(const char *payload, qint64 size, Change &into)
{
    Reader r(payload, size);
    quint8 count;
    if (!r.take8(count) || count == 0)
        return false;
    into.resize(count);
    for (ChangeOp &op : into) {
        quint8 kind, beforeKind;
        quint64 time, beforeTime = 0;
        if (!r.take8(kind) || kind < ChangeOp::File || kind > ChangeOp::Added || !r.take32(op.size)
            || !r.take64(time) || !r.take8(beforeKind) || beforeKind > EntryState::Directory)
            return false;
        op.kind = ChangeOp::Kind(kind);
        op.time = qint64(time);
        op.before = EntryState();
        op.before.kind = EntryState::Kind(beforeKind);
        if (op.before.kind != EntryState::Absent
            && (!r.take32(op.before.size) || !r.take64(beforeTime)))
            return false;
        op.before.time = qint64(beforeTime);
        if (!r.takeText(op.name))
            return false;
    }
    return r.done();
}

bool readText(const char *payload, qint64 size, QString &text)
{
    Reader r(payload, size);
    return r.takeText(text) && r.done();
}

// A fingerprint, which runs to the payload's end.
bool takeFingerprint(Reader &r, const char *payloadEnd, QByteArray &fingerprint)
{
    quint32 n;
    if (!r.take32(n) || qint64(n) != payloadEnd - r.position())
        return false;
    fingerprint = QByteArray(r.position(), int(n));
    return true;
}

bool readSave(const char *payload, qint64 size, QString &temporary, QByteArray &fingerprint)
{
    Reader r(payload, size);
    return r.takeText(temporary) && takeFingerprint(r, payload + size, fingerprint);
}

} // namespace

quint32 crc32(const char *data, qint64 size)
{
    const CrcTables &c = tables();
    const auto *p = reinterpret_cast<const uchar *>(data);
    quint32 crc = 0xffffffffu;
    while (size >= 8) {
        const quint32 a =
            crc ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        crc = c.t[7][a & 0xff] ^ c.t[6][(a >> 8) & 0xff] ^ c.t[5][(a >> 16) & 0xff]
              ^ c.t[4][a >> 24] ^ c.t[3][p[4]] ^ c.t[2][p[5]] ^ c.t[1][p[6]] ^ c.t[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = c.t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

qint64 recordSize(const char *record)
{
    return qint64(get32(record) & longestRecord) + frame;
}

QByteArray journalMagic()
{
    return QByteArray("BFJRNL\0\2", 8);
}

QByteArray unknownDocument()
{
    return QByteArray(1, '?');
}

QByteArray encodeHeader(const QByteArray &documentFingerprint)
{
    QByteArray payload;
    putFingerprint(payload, documentFingerprint);
    return framed(RecordType::Header, payload);
}

void encodeChange(const Change &change, QByteArray &out)
{
    // Made in one block, into the caller's: this runs once for every change of a session.
    int size = frame + 2;
    for (const ChangeOp &op : change)
        size += 1 + 4 + 8 + 1 + (op.before.kind == EntryState::Absent ? 0 : 4 + 8)
                + textBytes(op.name, fitsOneByte(op.name));
    if (change.isEmpty() || change.size() > 255 || quint32(size - frame) > longestRecord) {
        out.clear();
        return;
    }
    out.resize(size);
    uchar *at = reinterpret_cast<uchar *>(out.data());
    const auto put = [&at](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            *at++ = uchar(v >> (8 * i));
    };
    put(lengthWord(quint32(size - frame)), 4);
    put(quint8(RecordType::Change), 1);
    put(quint8(change.size()), 1);
    for (const ChangeOp &op : change) {
        put(op.kind, 1);
        put(op.size, 4);
        put(quint64(op.time), 8);
        put(op.before.kind, 1);
        if (op.before.kind != EntryState::Absent) {
            put(op.before.size, 4);
            put(quint64(op.before.time), 8);
        }
        at = putText(at, op.name, fitsOneByte(op.name));
    }
    put(crc32(out.constData() + 4, size - frame), 4);
}

QByteArray encodeChange(const Change &change)
{
    QByteArray out;
    encodeChange(change, out);
    return out;
}

QByteArray encodeCopy(const QString &temporary)
{
    QByteArray payload;
    putText(payload, temporary);
    return framed(RecordType::Copy, payload);
}

QByteArray encodeSave(const QString &temporary, const QByteArray &documentFingerprint)
{
    QByteArray payload;
    putText(payload, temporary);
    putFingerprint(payload, documentFingerprint);
    return framed(RecordType::Save, payload);
}

QByteArray encodeBase(const QByteArray &documentFingerprint)
{
    QByteArray payload;
    putFingerprint(payload, documentFingerprint);
    return framed(RecordType::Base, payload);
}

namespace {

// Whether a whole record (its length checks, and so does its sum) starts anywhere from
// from on, within the reach of one record: nothing does after the end of what a process
// wrote, where a kill or a power loss stopped it, so what looks like that end is
// damage when one does. Bytes that cannot be had count as no record.
bool wholeRecordFollows(JournalBytes &data, qint64 from)
{
    const qint64 size = data.size();
    const qint64 reach = qMin(size - frame, from + qint64(longestRecord) + 2 * frame);
    for (qint64 at = from; at < reach; ++at) {
        const char *head = data.at(at, 4);
        if (!head)
            return false;
        const quint32 word = get32(head);
        const quint32 length = word & longestRecord;
        if (length < 1 || quint8(word >> 24) != lengthCheck(length) || at + frame + length > size)
            continue;
        const char *record = data.at(at, frame + length);
        if (!record)
            return false;
        if (get32(record + 4 + length) == crc32(record + 4, length))
            return true;
    }
    return false;
}

} // namespace

JournalScan scanJournal(JournalBytes &data)
{
    JournalScan scan;
    const qint64 size = data.size();
    const QByteArray magic = journalMagic();
    const char *start = data.at(0, qMin<qint64>(size, magic.size()));
    if (!start) {
        scan.cutShort = true;
        return scan;
    }
    if (size < magic.size()) {
        // Only the start of a journal that was being created counts as one.
        if (!magic.startsWith(QByteArray::fromRawData(start, int(size))))
            scan.state = JournalScan::Unreadable;
        else if (size > 0)
            scan.state = JournalScan::TornTail;
        return scan;
    }
    if (!QByteArray::fromRawData(start, magic.size()).startsWith(magic)) {
        scan.state = JournalScan::Unreadable;
        return scan;
    }
    qint64 at = magic.size();
    bool header = false;
    Change scratch;
    while (at < size) {
        const qint64 left = size - at;
        const char *head = left >= 4 ? data.at(at, 4) : nullptr;
        if (left >= 4 && !head) {
            scan.cutShort = true;
            break;
        }
        const quint32 word = head ? get32(head) : 0;
        const quint32 length = word & longestRecord;
        // Nothing more was written: the file ends, or a power loss left it as zeros.
        const bool lengthChecks = length >= 1 && quint8(word >> 24) == lengthCheck(length);
        if (left < 4 || word == 0 || (lengthChecks && length + qint64(frame) > left)) {
            if (wholeRecordFollows(data, at + 1))
                scan.state = header ? JournalScan::DamagedTail : JournalScan::Unreadable;
            else
                scan.state = JournalScan::TornTail;
            scan.cutShort = data.failed();
            break;
        }
        const char *record = lengthChecks ? data.at(at, frame + length) : head;
        if (!record) {
            scan.cutShort = true;
            break;
        }
        const char *body = record + 4;
        const bool checks = lengthChecks && get32(body + length) == crc32(body, length);
        const auto type = checks ? RecordType(body[0]) : RecordType::Header;
        const char *payload = body + 1;
        const qint64 payloadSize = qint64(length) - 1;
        bool valid = checks;
        QString text;
        QByteArray fingerprint;
        if (valid && !header) {
            Reader r(payload, payloadSize);
            valid = type == RecordType::Header
                    && takeFingerprint(r, payload + payloadSize, scan.documentFingerprint);
            header = valid;
        } else if (valid) {
            switch (type) {
            case RecordType::Change:
                valid = readChange(payload, payloadSize, scratch);
                break;
            case RecordType::Copy:
                valid = readText(payload, payloadSize, text);
                break;
            case RecordType::Save:
                valid = readSave(payload, payloadSize, text, fingerprint);
                break;
            case RecordType::Base: {
                Reader r(payload, payloadSize);
                valid = takeFingerprint(r, payload + payloadSize, fingerprint);
                break;
            }
            case RecordType::Header:
            default:
                valid = false;
                break;
            }
        }
        if (!valid) {
            // Without a header nothing in the file can be tied to a document.
            scan.state = header ? JournalScan::DamagedTail : JournalScan::Unreadable;
            break;
        }
        at += frame + length;
        scan.trustedLength = at;
        if (type == RecordType::Change)
            ++scan.changes;
        if (type == RecordType::Save || type == RecordType::Base)
            scan.points.append({type, at, fingerprint});
        scan.pendingTemporary = text;
    }
    if (!header) {
        scan.trustedLength = 0;
        scan.documentFingerprint.clear();
        scan.points.clear();
        scan.pendingTemporary.clear();
    }
    return scan;
}

qint64 forEachChange(JournalBytes &data, qint64 from, qint64 trustedLength,
                     const std::function<void(const Change &)> &apply,
                     const std::function<void(const Change &)> &comingNext)
{
    // Each change is decoded one ahead of its turn, so that what it will look up can be
    // fetched meanwhile.
    Change changes[2];
    int waiting = -1;
    qint64 at = from;
    qint64 stopped = trustedLength;
    while (at + frame <= trustedLength) {
        const char *head = data.at(at, 4);
        const quint32 length = head ? get32(head) & longestRecord : 0;
        const char *record = length >= 1 && at + frame + length <= trustedLength
                                 ? data.at(at, frame + length)
                                 : nullptr;
        if (!record) {
            stopped = at;
            break;
        }
        const char *body = record + 4;
        at += frame + length;
        if (RecordType(body[0]) != RecordType::Change)
            continue;
        const int next = waiting == 0 ? 1 : 0;
        if (!readChange(body + 1, qint64(length) - 1, changes[next]))
            continue;
        if (waiting >= 0) {
            if (comingNext)
                comingNext(changes[next]);
            apply(changes[waiting]);
        }
        waiting = next;
    }
    if (waiting >= 0)
        apply(changes[waiting]);
    return stopped;
}

} // namespace backupfiles

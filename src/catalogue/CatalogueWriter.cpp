#include "catalogue/CatalogueWriter.h"

#include "catalogue/CatalogueReader.h"

#include <QBuffer>
#include <QIODevice>

#include <charconv>
#include <cstring>
#include <memory>

namespace backupfiles {

namespace {

// How a name is spelled in its element. Raw is what the tree writer writes; the other
// two are for names whose raw form the tree reader would refuse or read otherwise:
// References writes U+FFFE, U+FFFF and half a surrogate pair as character references
// (raw, the first two make the parser refuse the document and the third is written as
// '?'), and Cdata puts the name in a CDATA section, which the tree reader keeps even
// when every character is white space (text of white space only it drops).
enum class Form { Raw, References, Cdata };

// Bytes written through a cursor into a block that goes to the device when full (or
// grows, without a device); ensure() before every bounded piece.
class Sink
{
public:
    explicit Sink(QIODevice *device) : device(device) {}

    void ensure(qint64 n)
    {
        if (limit - cursor >= n)
            return;
        if (device && cursor > buffer.get()) {
            flush();
            if (limit - cursor >= n)
                return;
        }
        const qint64 used = cursor - buffer.get();
        const qint64 size = qMax<qint64>(used + n, 2 * capacity);
        std::unique_ptr<char[]> larger(new char[static_cast<size_t>(size)]);
        std::memcpy(larger.get(), buffer.get(), static_cast<size_t>(used));
        buffer = std::move(larger);
        cursor = buffer.get() + used;
        capacity = size;
        limit = buffer.get() + size;
    }

    template<int N>
    void put(const char (&text)[N])
    {
        cursor = copy(cursor, text);
    }

    void indent(int depth)
    {
        std::memset(cursor, ' ', static_cast<size_t>(depth));
        cursor += depth;
    }

    template<typename Number>
    void number(Number value)
    {
        cursor = std::to_chars(cursor, limit, value).ptr;
    }

    // The text as QDomText writes it inside an element, then as QString::toUtf8
    // encodes it: '<' and '&' escaped, '>' only when it closes "]]>", CR as a
    // character reference (it would not survive reading otherwise), quotes and every
    // other character raw, a surrogate without its partner as '?'. The other forms
    // are described at Form.
    void text(const QString &text, Form form = Form::Raw)
    {
        const ushort *u = text.utf16();
        const int n = text.size();
        if (form == Form::Cdata) {
            cdata(u, n);
            return;
        }
        // "&#xd800;" is the longest spelling of one UTF-16 unit.
        ensure((form == Form::References ? 8 : 5) * qint64(n));
        char *out = cursor;
        if (isPlainAscii(u, n)) {
            for (int i = 0; i < n; ++i)
                out[i] = static_cast<char>(u[i]);
            cursor = out + n;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const ushort c = u[i];
            if (c < 0x80) {
                switch (c) {
                case '<':
                    out = copy(out, "&lt;");
                    break;
                case '&':
                    out = copy(out, "&amp;");
                    break;
                case '\r':
                    out = copy(out, "&#xd;");
                    break;
                case '>':
                    if (i >= 2 && u[i - 1] == ']' && u[i - 2] == ']')
                        out = copy(out, "&gt;");
                    else
                        *out++ = '>';
                    break;
                default:
                    *out++ = static_cast<char>(c);
                }
            } else if (c < 0x800) {
                *out++ = static_cast<char>(0xc0 | (c >> 6));
                *out++ = static_cast<char>(0x80 | (c & 0x3f));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
                const uint ucs = QChar::surrogateToUcs4(c, u[++i]);
                *out++ = static_cast<char>(0xf0 | (ucs >> 18));
                *out++ = static_cast<char>(0x80 | ((ucs >> 12) & 0x3f));
                *out++ = static_cast<char>(0x80 | ((ucs >> 6) & 0x3f));
                *out++ = static_cast<char>(0x80 | (ucs & 0x3f));
            } else if (form == Form::References
                       && (QChar::isSurrogate(c) || c == 0xfffe || c == 0xffff)) {
                out = reference(out, c);
            } else if (QChar::isSurrogate(c)) {
                *out++ = '?';
            } else {
                *out++ = static_cast<char>(0xe0 | (c >> 12));
                *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                *out++ = static_cast<char>(0x80 | (c & 0x3f));
            }
        }
        cursor = out;
    }

    // A stored file's name, from its packed digits.
    void hex(const unsigned char *digits)
    {
        static const char chars[] = "0123456789abcdef";
        ensure(40);
        // Through a local pointer: written through the member, every byte would make
        // the compiler read the member again.
        char *out = cursor;
        for (int i = 0; i < 20; ++i) {
            out[2 * i] = chars[digits[i] >> 4];
            out[2 * i + 1] = chars[digits[i] & 15];
        }
        cursor = out + 40;
    }

    // A name of Latin-1 characters that text() would write byte for byte; false,
    // writing nothing, when it would not.
    bool plainLatin1(const char *characters, int n)
    {
        unsigned special = 0;
        for (int i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(characters[i]);
            special |= unsigned(c >= 0x80) | unsigned(c == '<') | unsigned(c == '&')
                       | unsigned(c == '>') | unsigned(c == '\r');
        }
        if (special)
            return false;
        ensure(n);
        std::memcpy(cursor, characters, static_cast<size_t>(n));
        cursor += n;
        return true;
    }

    // The name raw inside "<![CDATA[" and "]]>", as UTF-8. The form is only used once
    // the readers have given the name back from it, which a name holding "]]>" or half
    // a surrogate pair would not be.
    void cdata(const ushort *u, int n)
    {
        ensure(3 * qint64(n) + 12);
        cursor = copy(cursor, "<![CDATA[");
        const QByteArray utf8 =
            QString::fromRawData(reinterpret_cast<const QChar *>(u), n).toUtf8();
        std::memcpy(cursor, utf8.constData(), static_cast<size_t>(utf8.size()));
        cursor += utf8.size();
        cursor = copy(cursor, "]]>");
    }

    // Everything written so far, when there is no device.
    QByteArray bytes() const
    {
        return QByteArray(buffer.get(), static_cast<int>(cursor - buffer.get()));
    }

    void discard() { cursor = buffer.get(); }

    // False once a write to the device has failed.
    bool hasFailed() const { return failed; }

    bool flush()
    {
        const qint64 n = cursor - buffer.get();
        if (device && n > 0 && device->write(buffer.get(), n) != n)
            failed = true;
        cursor = buffer.get();
        limit = buffer.get() + capacity;
        return !failed;
    }

private:
    static constexpr qint64 blockSize = 1 << 20;
    // The first block to a device is small, so that a full disk refuses a save at once
    // rather than after a megabyte of catalogue is made.
    static constexpr qint64 firstBlock = 4096;

    template<int N>
    static char *copy(char *out, const char (&text)[N])
    {
        std::memcpy(out, text, N - 1);
        return out + N - 1;
    }

    // Lower-case hexadecimal, as the writer's "&#xd;".
    static char *reference(char *out, ushort c)
    {
        out = copy(out, "&#x");
        out = std::to_chars(out, out + 4, unsigned(c), 16).ptr;
        *out++ = ';';
        return out;
    }

    // Characters the writer passes on unchanged as single bytes.
    static bool isPlainAscii(const ushort *u, int n)
    {
        unsigned special = 0;
        for (int i = 0; i < n; ++i) {
            const ushort c = u[i];
            special |= unsigned(c >= 0x80) | unsigned(c == '<') | unsigned(c == '&')
                       | unsigned(c == '>') | unsigned(c == '\r');
        }
        return special == 0;
    }

    QIODevice *device;
    std::unique_ptr<char[]> buffer{new char[blockSize]};
    char *cursor = buffer.get();
    qint64 capacity = blockSize;
    char *limit = buffer.get() + (device ? firstBlock : blockSize);
    bool failed = false;
};

// The element of one record and its three text elements, at depth (the root's
// children are at depth 1); its closing tag is written by close().
void open(Sink &out, const Record &entry, Form form, int depth)
{
    // Tags, indentation and two numbers of at most 20 characters.
    out.ensure(3 * depth + 96);
    out.indent(depth);
    if (entry.isDirectory())
        out.put("<dir>\n");
    else
        out.put("<file>\n");
    out.indent(depth + 1);
    out.put("<name>");
    if (const unsigned char *digits = entry.hexDigits())
        out.hex(digits);
    else if (form != Form::Raw || !entry.latin1()
             || !out.plainLatin1(entry.latin1(), entry.nameLength()))
        out.text(entry.name(), form);
    out.ensure(3 * depth + 96);
    out.put("</name>\n");
    out.indent(depth + 1);
    out.put("<len>");
    out.number(entry.size);
    out.put("</len>\n");
    out.indent(depth + 1);
    out.put("<time>");
    out.number(entry.time);
    out.put("</time>\n");
}

void close(Sink &out, const Record &entry, int depth)
{
    out.ensure(depth + 8);
    out.indent(depth);
    if (entry.isDirectory())
        out.put("</dir>\n");
    else
        out.put("</file>\n");
}

// Printable ASCII goes through the writer's escapes and back through both readers
// unchanged, in any order, as long as one character is not a space.
bool isPlainPrintable(const QString &name)
{
    const ushort *u = name.utf16();
    const int n = name.size();
    // Without branches, so that the loop over a stored file's 40 characters vectorises.
    unsigned outside = 0;
    unsigned notSpace = 0;
    for (int i = 0; i < n; ++i) {
        outside |= unsigned(unsigned(u[i]) - 0x20u > 0x7eu - 0x20u);
        notSpace |= unsigned(u[i] != ' ');
    }
    return outside == 0 && (notSpace != 0 || n == 0);
}

// The same for a record's name, without making it a QString when it need not be.
bool isPlainPrintable(const Record &entry)
{
    if (entry.hexDigits())
        return true;
    const char *characters = entry.latin1();
    if (!characters)
        return false;
    const int n = entry.nameLength();
    unsigned outside = 0;
    unsigned notSpace = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned char>(characters[i]);
        outside |= unsigned(c - 0x20u > 0x7eu - 0x20u);
        notSpace |= unsigned(c != ' ');
    }
    return outside == 0 && (notSpace != 0 || n == 0);
}

bool holdsAs(const QString &name, Form form);

// The record of a name and the form its name is written in. A name without a record
// is not written. The library takes no name from the host that needs another form
// than Raw; only a hand-written document brings one in (a character reference to
// U+FFFE, white space in a CDATA section), and it is written back in the first form
// that the readers give back as the same name. A name that no form holds is not
// written either: it would make the whole document unreadable or come back as
// another name.
enum class Names { Checked, Trusted };

struct Written
{
    const Record *entry = nullptr;
    Form form = Form::Raw;
};

Written record(const RecordStore &records, const Listed &listed, Names names)
{
    // The name written is that of the record the listed name finds.
    const Record *entry = records.findListed(listed);
    if (!entry)
        return {};
    if (names == Names::Trusted || isPlainPrintable(*entry))
        return {entry, Form::Raw};
    const QString name = entry->name();
    for (const Form form : {Form::Raw, Form::References, Form::Cdata}) {
        if (holdsAs(name, form))
            return {entry, form};
    }
    return {};
}

// A directory's entries, each looked up by name. In a large catalogue each lookup is a
// cache miss on the table, so the slots are fetched a few names ahead.
void writeChildren(Sink &out, const RecordStore &records, const RecordList *listed, Names check)
{
    if (!listed)
        return;
    constexpr size_t ahead = 8;
    const size_t n = listed->size();
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n)
            records.prefetchListed((*listed)[i + ahead]);
        const Written child = record(records, (*listed)[i], check);
        if (child.entry) {
            open(out, *child.entry, child.form, 2);
            close(out, *child.entry, 2);
        }
    }
}

void write(Sink &out, const RecordStore &records, Names check, Form form = Form::Raw)
{
    out.ensure(64);
    out.put("<!DOCTYPE files>\n<root>\n");
    bool empty = true;
    for (const Listed &listed : records.topLevel()) {
        // A write that failed ends the document: nothing more is made for it.
        if (out.hasFailed())
            return;
        const Written written = record(records, listed, check);
        if (!written.entry)
            continue;
        const Record &entry = *written.entry;
        empty = false;
        // Only a trusted name is written in a form chosen by the caller.
        open(out, entry, check == Names::Trusted ? form : written.form, 1);
        writeChildren(out, records, entry.children(), check);
        close(out, entry, 1);
    }
    if (empty) {
        // Nothing has left the buffer yet.
        out.discard();
        out.put("<!DOCTYPE files>\n<root/>\n");
        return;
    }
    out.ensure(16);
    out.put("</root>\n");
}

} // namespace

QByteArray writeCatalogueDocument(const RecordStore &records)
{
    Sink out(nullptr);
    write(out, records, Names::Checked);
    return out.bytes();
}

bool writeCatalogueDocument(const RecordStore &records, QIODevice &device)
{
    Sink out(&device);
    write(out, records, Names::Checked);
    return out.flush();
}

namespace {

bool readsBackAs(const RecordStore &records, const QString &name)
{
    const Record *entry = records.find(name);
    return records.topLevel().size() == 1 && records.record(records.topLevel()[0].id).name() == name
           && entry && entry->name() == name;
}

// Whether a document of one entry, its name written in form, is read back with that
// very name by the general reader, and by the streaming reader unless it declines. The
// question is put to the readers themselves rather than answered from a list of their
// rules, so that it cannot fall out of step with them.
bool holdsAs(const QString &name, Form form)
{
    RecordStore written;
    written.list(written.add(name, false, 0, 0));
    Sink out(nullptr);
    write(out, written, Names::Trusted, form);
    QByteArray bytes = out.bytes();

    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly))
        return false;
    RecordStore general;
    if (!readGeneralCatalogue(device, general) || !readsBackAs(general, name))
        return false;

    RecordStore streamed;
    return device.seek(0)
           && (!readWrittenCatalogue(device, bytes.size(), streamed)
               || readsBackAs(streamed, name));
}

} // namespace

bool documentHolds(const QString &name)
{
    // Far past any name a file system gives, and short enough that every change of a
    // call fits one journal record.
    constexpr int longestName = 1 << 20;
    return name.size() <= longestName && (isPlainPrintable(name) || holdsAs(name, Form::Raw));
}

} // namespace backupfiles

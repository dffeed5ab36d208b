#include "catalogue/WrittenForm.h"

#include "catalogue/CatalogueBuilder.h"

#include <QIODevice>

#include <cstring>
#include <memory>

namespace backupfiles {

namespace {

// ---- Text of the written form ----------------------------------------------------
//
// The writer puts text in name, len and time elements with '&', '<', "]]>" and CR
// escaped and everything else raw. What is accepted here is what the tree reader is
// known to read as it stands: one run of character data (so the whole text is dropped
// when every character is white space, as QChar::isSpace says), the five predefined
// entities and the writer's "&#xd;". Anything else is left to the general reader.

enum ByteClass : unsigned char { Plain, Space, Greater, Amp, High, Other };

struct ByteClasses
{
    unsigned char of[256];
    constexpr ByteClasses() : of()
    {
        for (int c = 0; c < 256; ++c) {
            if (c >= 0x80)
                of[c] = High;
            else if (c == ' ' || c == '\t' || c == '\n')
                of[c] = Space;
            else if (c < 0x20 || c == '<')
                of[c] = Other; // CR and the controls: the writer escapes or never makes them
            else if (c == '&')
                of[c] = Amp;
            else if (c == '>')
                of[c] = Greater;
            else
                of[c] = Plain;
        }
    }
};

constexpr ByteClasses byteClasses;

bool endsCdataMarker(const char *begin, const char *at)
{
    // "]]>" in character data is a fatal error for the tree reader.
    return at - begin >= 2 && at[-1] == ']' && at[-2] == ']';
}

// Characters the tree reader is not known to take as they stand: C1 controls,
// noncharacters, the byte order mark and U+FFFD (which is also what bytes that are
// not UTF-8 decode to).
bool isForeignCharacter(ushort u)
{
    return (u >= 0x80 && u <= 0x9f) || (u >= 0xfdd0 && u <= 0xfdef) || u == 0xfeff || u >= 0xfffd;
}

bool allSpace(const QString &text)
{
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool decodeEscapedText(const char *begin, const char *end, QString &text)
{
    static const struct
    {
        const char *reference;
        int length;
        char value;
    } references[] = {{"&amp;", 5, '&'},  {"&lt;", 4, '<'},    {"&gt;", 4, '>'},
                      {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&#xd;", 5, '\r'}};
    QByteArray utf8;
    utf8.reserve(static_cast<int>(end - begin));
    for (const char *at = begin; at < end;) {
        const unsigned char c = static_cast<unsigned char>(*at);
        switch (byteClasses.of[c]) {
        case Other:
            return false;
        case Greater:
            if (endsCdataMarker(begin, at))
                return false;
            break;
        case Amp: {
            bool known = false;
            for (const auto &r : references) {
                if (end - at >= r.length && std::memcmp(at, r.reference, r.length) == 0) {
                    utf8.append(r.value);
                    at += r.length;
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
            continue;
        }
        default:
            break;
        }
        utf8.append(static_cast<char>(c));
        ++at;
    }
    // QString::fromUtf8 would drop a leading byte order mark, which the tree reader keeps.
    if (utf8.startsWith("\xef\xbb\xbf"))
        return false;
    text = QString::fromUtf8(utf8);
    for (QChar c : text) {
        if (isForeignCharacter(c.unicode()))
            return false;
    }
    if (allSpace(text))
        text = QString();
    return true;
}

// The text between an element's tags, as QDomElement::text() gives it.
bool decodeText(const char *begin, const char *end, QString &text)
{
    unsigned seen = 0;
    for (const char *at = begin; at < end; ++at)
        seen |= 1u << byteClasses.of[static_cast<unsigned char>(*at)];
    if (seen & ~((1u << Plain) | (1u << Space) | (1u << Greater)))
        return decodeEscapedText(begin, end, text);
    if (seen & (1u << Greater)) {
        for (const char *at = begin; at < end; ++at) {
            if (*at == '>' && endsCdataMarker(begin, at))
                return false;
        }
    }
    const bool spaceOnly = (seen & ~(1u << Space)) == 0;
    text = spaceOnly ? QString() : QString::fromLatin1(begin, static_cast<int>(end - begin));
    return true;
}

// Text that decodeText gives back as its very bytes, Latin-1 and never dropped.
bool isPlainText(const char *begin, const char *end)
{
    unsigned seen = 0;
    for (const char *at = begin; at < end; ++at)
        seen |= 1u << byteClasses.of[static_cast<unsigned char>(*at)];
    return begin < end && seen == (1u << Plain);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// QString::toUInt(nullptr, 10) of the text, without the QString for plain digits.
bool readSize(const char *begin, const char *end, quint32 &size)
{
    const qint64 n = end - begin;
    if (n >= 1 && n <= 9) {
        quint32 value = 0;
        const char *at = begin;
        for (; at < end && isDigit(*at); ++at)
            value = value * 10 + static_cast<quint32>(*at - '0');
        if (at == end) {
            size = value;
            return true;
        }
    }
    QString text;
    if (!decodeText(begin, end, text))
        return false;
    size = text.toUInt(nullptr, 10);
    return true;
}

// QString::toLongLong(nullptr, 10) of the text, likewise.
bool readTime(const char *begin, const char *end, qint64 &time)
{
    const bool negative = begin < end && *begin == '-';
    const char *digits = negative ? begin + 1 : begin;
    const qint64 n = end - digits;
    if (n >= 1 && n <= 18) {
        qint64 value = 0;
        const char *at = digits;
        for (; at < end && isDigit(*at); ++at)
            value = value * 10 + (*at - '0');
        if (at == end) {
            time = negative ? -value : value;
            return true;
        }
    }
    QString text;
    if (!decodeText(begin, end, text))
        return false;
    time = text.toLongLong(nullptr, 10);
    return true;
}

// ---- The written form, streamed ----------------------------------------------------

enum class Step { Done, Incomplete, Foreign };

struct Fields
{
    const char *name, *nameEnd, *len, *lenEnd, *time, *timeEnd;
};

bool isSpaceByte(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool isCommentByte(char c)
{
    return (c >= 0x20 && c < 0x7f) || isSpaceByte(c);
}

class WrittenForm
{
public:
    explicit WrittenForm(QIODevice &device) : device(device) {}

    bool read(qint64 sizeHint, RecordStore &records);

private:
    enum class Unit { DirectoryHead, File, DirectoryEnd, RootEnd };

    // Moves the bytes not yet consumed to the front and reads more after them; false
    // when the device has nothing more (or fails).
    bool more()
    {
        if (atEnd)
            return false;
        const qint64 kept = end - at;
        if (kept > capacity / 2) {
            const qint64 grown = capacity * 2;
            std::unique_ptr<char[]> larger(new char[static_cast<size_t>(grown)]);
            std::memcpy(larger.get(), at, static_cast<size_t>(kept));
            buffer = std::move(larger);
            capacity = grown;
        } else if (kept > 0) {
            std::memmove(buffer.get(), at, static_cast<size_t>(kept));
        }
        at = buffer.get();
        end = at + kept;
        const qint64 got = device.read(buffer.get() + kept, capacity - kept);
        if (got <= 0) {
            atEnd = true;
            failed = got < 0;
            return false;
        }
        end += got;
        return true;
    }

    // Runs parse on the bytes from at, reading more and starting over while it runs
    // out of them; on success the bytes it took are consumed.
    template<typename Parse>
    bool unit(Parse parse)
    {
        for (;;) {
            const char *p = at;
            switch (parse(p)) {
            case Step::Done:
                at = p;
                return true;
            case Step::Foreign:
                return false;
            case Step::Incomplete:
                if (!more())
                    return false;
                break;
            }
        }
    }

    Step literal(const char *&p, const char *text, int n) const
    {
        const qint64 available = end - p;
        if (available >= n) {
            if (std::memcmp(p, text, static_cast<size_t>(n)) != 0)
                return Step::Foreign;
            p += n;
            return Step::Done;
        }
        return std::memcmp(p, text, static_cast<size_t>(available)) == 0 && !atEnd
                   ? Step::Incomplete
                   : Step::Foreign;
    }

    // Whether text comes next, once enough bytes are there to tell.
    Step peek(const char *p, const char *text, int n, bool &found) const
    {
        const qint64 available = end - p;
        if (available >= n) {
            found = std::memcmp(p, text, static_cast<size_t>(n)) == 0;
            return Step::Done;
        }
        if (!atEnd && std::memcmp(p, text, static_cast<size_t>(available)) == 0)
            return Step::Incomplete;
        found = false;
        return Step::Done;
    }

    // "<!--" ... "-->" at p, taken only when it is plainly well-formed: no "--" inside,
    // nothing but printable ASCII, tab and line ends. Anything else is declined, even
    // what the tree reader would take, so that it decides.
    Step comment(const char *&p) const
    {
        for (const char *q = p + 4; q < end; ++q) {
            if (*q == '-') {
                if (end - q < 3)
                    break;
                if (q[1] != '-')
                    continue;
                if (q[2] != '>')
                    return Step::Foreign;
                p = q + 3;
                return Step::Done;
            }
            if (!isCommentByte(*q))
                return Step::Foreign;
        }
        return atEnd ? Step::Foreign : Step::Incomplete;
    }

    // White space and comments, wherever the written form has white space between
    // markup: editors and tools put comments there. When the bytes run out, p is past
    // the spaces and comments that are complete.
    Step gap(const char *&p) const
    {
        for (;;) {
            while (p < end && isSpaceByte(*p))
                ++p;
            bool found = false;
            const Step step = peek(p, "<!--", 4, found);
            if (step != Step::Done || !found)
                return step;
            const char *q = p;
            if (const Step taken = comment(q); taken != Step::Done)
                return taken;
            p = q;
        }
    }

    // <tag>text</tag>, after white space and comments; the text is located, not yet
    // decoded.
    Step field(const char *&p, const char *open, int openLength, const char *close, int closeLength,
               const char *&text, const char *&textEnd) const
    {
        Step step = gap(p);
        if (step == Step::Done)
            step = literal(p, open, openLength);
        if (step != Step::Done)
            return step;
        const void *lt = std::memchr(p, '<', static_cast<size_t>(end - p));
        if (!lt)
            return atEnd ? Step::Foreign : Step::Incomplete;
        text = p;
        textEnd = static_cast<const char *>(lt);
        p = textEnd;
        return literal(p, close, closeLength);
    }

    // <dir> or <file> with its name, len and time.
    Step head(const char *&p, const char *tag, int tagLength, Fields &f) const
    {
        Step step = literal(p, tag, tagLength);
        if (step == Step::Done)
            step = field(p, "<name>", 6, "</name>", 7, f.name, f.nameEnd);
        if (step == Step::Done)
            step = field(p, "<len>", 5, "</len>", 6, f.len, f.lenEnd);
        if (step == Step::Done)
            step = field(p, "<time>", 6, "</time>", 7, f.time, f.timeEnd);
        return step;
    }

    Step file(const char *&p, Fields &f) const
    {
        Step step = head(p, "<file>", 6, f);
        if (step == Step::Done)
            step = gap(p);
        if (step == Step::Done)
            step = literal(p, "</file>", 7);
        return step;
    }

    Step next(const char *&p, bool inDirectory, Unit &unit, Fields &f) const
    {
        Step step = gap(p);
        if (step != Step::Done)
            return step;
        bool found = false;
        if (inDirectory) {
            if ((step = peek(p, "</dir>", 6, found)) != Step::Done)
                return step;
            if (found) {
                p += 6;
                unit = Unit::DirectoryEnd;
                return Step::Done;
            }
            unit = Unit::File;
            return file(p, f);
        }
        if ((step = peek(p, "<dir>", 5, found)) != Step::Done)
            return step;
        if (found) {
            unit = Unit::DirectoryHead;
            return head(p, "<dir>", 5, f);
        }
        if ((step = peek(p, "</root>", 7, found)) != Step::Done)
            return step;
        if (found) {
            p += 7;
            unit = Unit::RootEnd;
            return Step::Done;
        }
        unit = Unit::File;
        return file(p, f);
    }

    Step declaration(const char *&p) const
    {
        bool found = false;
        Step step = peek(p, "<?xml", 5, found);
        if (step != Step::Done || !found)
            return step;
        if ((step = literal(p, "<?xml version=", 14)) != Step::Done)
            return step;
        if (p == end)
            return atEnd ? Step::Foreign : Step::Incomplete;
        const char quote[2] = {*p, 0};
        if (*quote != '"' && *quote != '\'')
            return Step::Foreign;
        ++p;
        if ((step = literal(p, "1.0", 3)) != Step::Done
            || (step = literal(p, quote, 1)) != Step::Done)
            return step;
        if ((step = peek(p, " encoding=", 10, found)) != Step::Done)
            return step;
        if (found) {
            p += 10;
            if ((step = literal(p, quote, 1)) != Step::Done)
                return step;
            bool upper = false;
            if ((step = peek(p, "UTF-8", 5, upper)) != Step::Done)
                return step;
            if ((step = literal(p, upper ? "UTF-8" : "utf-8", 5)) != Step::Done
                || (step = literal(p, quote, 1)) != Step::Done)
                return step;
        }
        return literal(p, "?>", 2);
    }

    // Up to and including the root element's start tag.
    Step prolog(const char *&p, bool &emptyRoot) const
    {
        Step step = declaration(p);
        if (step == Step::Done)
            step = gap(p);
        if (step != Step::Done)
            return step;
        bool found = false;
        if ((step = peek(p, "<!", 2, found)) != Step::Done)
            return step;
        if (found) {
            if ((step = literal(p, "<!DOCTYPE files>", 16)) != Step::Done
                || (step = gap(p)) != Step::Done)
                return step;
        }
        if ((step = peek(p, "<root/>", 7, emptyRoot)) != Step::Done)
            return step;
        if (emptyRoot) {
            p += 7;
            return Step::Done;
        }
        return literal(p, "<root>", 6);
    }

    QIODevice &device;
    std::unique_ptr<char[]> buffer{new char[1 << 20]};
    qint64 capacity = 1 << 20;
    const char *at = buffer.get();
    const char *end = buffer.get();
    bool atEnd = false;
    bool failed = false;
};

bool WrittenForm::read(qint64 sizeHint, RecordStore &records)
{
    if (!more())
        return false;
    bool emptyRoot = false;
    if (!unit([&](const char *&p) { return prolog(p, emptyRoot); }))
        return false;

    // Handed over only once the whole document is recognised.
    CatalogueBuilder builder(sizeHint);
    bool inDirectory = false;

    const auto decode = [](const Fields &f, QString &name, quint32 &size, qint64 &time) {
        return decodeText(f.name, f.nameEnd, name) && readSize(f.len, f.lenEnd, size)
               && readTime(f.time, f.timeEnd, time);
    };

    for (bool open = !emptyRoot; open;) {
        Unit kind = Unit::File;
        Fields f{};
        if (!unit([&](const char *&p) { return next(p, inDirectory, kind, f); }))
            return false;
        QString name;
        quint32 size = 0;
        qint64 time = 0;
        switch (kind) {
        case Unit::DirectoryHead:
            // Directories are entered as they come, their files right after them.
            if (!decode(f, name, size, time))
                return false;
            builder.addDirectory(std::move(name), size, time);
            inDirectory = true;
            break;
        case Unit::File:
            // The usual file is entered from the document's bytes as they stand.
            if (inDirectory && isPlainText(f.name, f.nameEnd) && readSize(f.len, f.lenEnd, size)
                && readTime(f.time, f.timeEnd, time)) {
                builder.addFile(QLatin1String(f.name, static_cast<int>(f.nameEnd - f.name)), size,
                                time);
                break;
            }
            if (!decode(f, name, size, time))
                return false;
            if (inDirectory)
                builder.addFile(std::move(name), size, time);
            else
                builder.addLooseFile(std::move(name), size, time);
            break;
        case Unit::DirectoryEnd:
            inDirectory = false;
            break;
        case Unit::RootEnd:
            open = false;
            break;
        }
    }

    // Nothing but white space and comments may follow the root element; what is
    // complete is let go as it comes.
    for (;;) {
        const char *p = at;
        const Step step = gap(p);
        at = p;
        if (step == Step::Foreign || (step == Step::Done && at < end))
            return false;
        if (step == Step::Done)
            break;
        // At the end of the device a comment left open is refused on the next turn.
        more();
    }
    if (failed)
        return false;

    builder.finish(records);
    return true;
}

} // namespace

bool readWrittenCatalogue(QIODevice &device, qint64 sizeHint, RecordStore &records)
{
    return WrittenForm(device).read(sizeHint, records);
}

} // namespace backupfiles

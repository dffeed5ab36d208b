#include "catalogue/CatalogueWriter.h"

#include <charconv>
#include <cstring>

namespace backupfiles {

namespace {

// A byte buffer written through a cursor; ensure() before every bounded piece.
class Sink
{
public:
    explicit Sink(qint64 expected)
    {
        bytes.resize(static_cast<int>(qBound<qint64>(256, expected, 1 << 30)));
        cursor = bytes.data();
        limit = cursor + bytes.size();
    }

    void ensure(qint64 n)
    {
        if (limit - cursor >= n)
            return;
        const qint64 used = cursor - bytes.data();
        bytes.resize(static_cast<int>(qMax(used + n, qint64(bytes.size()) * 2)));
        cursor = bytes.data() + used;
        limit = bytes.data() + bytes.size();
    }

    template <int N>
    void put(const char (&text)[N])
    {
        std::memcpy(cursor, text, N - 1);
        cursor += N - 1;
    }

    void put(char c) { *cursor++ = c; }

    void indent(int depth)
    {
        std::memset(cursor, ' ', static_cast<size_t>(depth));
        cursor += depth;
    }

    template <typename Number>
    void number(Number value)
    {
        cursor = std::to_chars(cursor, limit, value).ptr;
    }

    // The text as QDomText writes it inside an element, then as QString::toUtf8
    // encodes it: '<' and '&' escaped, '>' only when it closes "]]>", CR as a
    // character reference (it would not survive reading otherwise), quotes and every
    // other character raw, a surrogate without its partner as '?'.
    void text(const QString &text)
    {
        const ushort *u = text.utf16();
        const int n = text.size();
        ensure(5 * qint64(n));
        for (int i = 0; i < n; ++i) {
            const ushort c = u[i];
            if (c < 0x80) {
                switch (c) {
                case '<':
                    put("&lt;");
                    break;
                case '&':
                    put("&amp;");
                    break;
                case '\r':
                    put("&#xd;");
                    break;
                case '>':
                    if (i >= 2 && u[i - 1] == ']' && u[i - 2] == ']')
                        put("&gt;");
                    else
                        put('>');
                    break;
                default:
                    put(static_cast<char>(c));
                }
            } else if (c < 0x800) {
                put(static_cast<char>(0xc0 | (c >> 6)));
                put(static_cast<char>(0x80 | (c & 0x3f)));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
                const uint ucs = QChar::surrogateToUcs4(c, u[++i]);
                put(static_cast<char>(0xf0 | (ucs >> 18)));
                put(static_cast<char>(0x80 | ((ucs >> 12) & 0x3f)));
                put(static_cast<char>(0x80 | ((ucs >> 6) & 0x3f)));
                put(static_cast<char>(0x80 | (ucs & 0x3f)));
            } else if (QChar::isSurrogate(c)) {
                put('?');
            } else {
                put(static_cast<char>(0xe0 | (c >> 12)));
                put(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
                put(static_cast<char>(0x80 | (c & 0x3f)));
            }
        }
    }

    QByteArray finish()
    {
        bytes.resize(static_cast<int>(cursor - bytes.data()));
        return bytes;
    }

private:
    QByteArray bytes;
    char *cursor;
    char *limit;
};

// The element of one record and its three text elements, at depth (the root's
// children are at depth 1); its closing tag is written by close().
void open(Sink &out, const FileEntry &entry, int depth)
{
    // Tags, indentation and two numbers of at most 20 characters.
    out.ensure(3 * depth + 96);
    out.indent(depth);
    if (entry.isDirectory)
        out.put("<dir>\n");
    else
        out.put("<file>\n");
    out.indent(depth + 1);
    out.put("<name>");
    out.text(entry.name);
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

void close(Sink &out, const FileEntry &entry, int depth)
{
    out.ensure(depth + 8);
    out.indent(depth);
    if (entry.isDirectory)
        out.put("</dir>\n");
    else
        out.put("</file>\n");
}

const FileEntry *record(const FileMap &map, const QString &name)
{
    const auto slot = map.constFind(name);
    return slot == map.constEnd() ? nullptr : slot.value().data();
}

} // namespace

QByteArray writeCatalogueDocument(const FileMap &map, const QStringList &rootNames)
{
    Sink out(128 * qint64(map.size()) + 64 * qint64(rootNames.size()) + 64);
    out.ensure(64);
    out.put("<!DOCTYPE files>\n<root>\n");
    bool empty = true;
    for (const QString &name : rootNames) {
        const FileEntry *entry = record(map, name);
        if (!entry)
            continue;
        empty = false;
        open(out, *entry, 1);
        for (const QString &childName : entry->children) {
            if (const FileEntry *child = record(map, childName)) {
                open(out, *child, 2);
                close(out, *child, 2);
            }
        }
        close(out, *entry, 1);
    }
    if (empty)
        return QByteArrayLiteral("<!DOCTYPE files>\n<root/>\n");
    out.ensure(16);
    out.put("</root>\n");
    return out.finish();
}

} // namespace backupfiles

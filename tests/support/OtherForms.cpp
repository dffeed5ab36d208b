/*
 * Builds one well-formed XML catalogue in varied spellings, leaving every decision to the caller's
 * choose function. A call passes the number of options and uses the answer unchecked as an index,
 * count or case, so it must be below that number. Output grows from the prologue through the root
 * into nested entries, fields and text, and a flag set in the prologue governs which entities the
 * body may refer to. Answering 0 throughout gives just an empty root element.
 */
#include "support/OtherForms.h"

#include <QList>

namespace reference {

namespace {

class Maker
{
public:
    explicit Maker(const std::function<unsigned(unsigned)> &choose) : choose(choose) {}

    QByteArray document()
    {
        QByteArray out;
        // A declaration must be the very first bytes, so misc() comes after it. It does not change
        // how the rest is encoded: names go out as UTF-8 even under ISO-8859-1.
        static const char *const declarations[] = {
            "", "<?xml version=\"1.0\"?>", "<?xml version='1.0' encoding='UTF-8'?>\r\n",
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n",
            "<?xml version='1.0' encoding='ISO-8859-1'?>"};
        out += pick(declarations);
        out += misc();
        const unsigned subset = choose(4);
        if (subset == 1) {
            out += "<!DOCTYPE files>";
        } else if (subset >= 2) {
            // Set before any of the body is built, because a reference to an undeclared entity
            // would make the document ill-formed. Answers 2 and 3 of the four lead here.
            entities = true;
            out += "<!DOCTYPE files [" + space() + "<!ENTITY d \"d&#x41;\">" + space()
                   + "<!ENTITY f '<file><name>ent</name><len>7</len><time>8</time></file>'>"
                   + "<!-- in the subset --><?pi in subset?>"
                   + "<!ENTITY amp2 \"&amp;&#60;\"><!ELEMENT file ANY><!ATTLIST file a CDATA 'v'>"
                   + space() + "]>";
        }
        out += misc();
        // The x prefix is never declared, since attributes() puts a number after each name, so a
        // reader needs namespace handling off to accept it.
        static const char *const roots[] = {"root", "root", "catalogue", "x:root"};
        const QByteArray root = pick(roots);
        out += "<" + root + attributes() + ">";
        for (unsigned n = choose(6); n > 0; --n) {
            out += filler();
            switch (choose(8)) {
            case 0:
            case 1:
            case 2:
                out += entry("dir", 2);
                break;
            case 3:
            case 4:
                out += entry("file", 1);
                break;
            case 5:
                out +=
                    "<other" + attributes() + ">" + entry("file", 1) + entry("dir", 1) + "</other>";
                break;
            case 6:
                out += entities ? QByteArray("&f;") : entry("file", 0);
                break;
            default:
                out += "<dir/>";
                break;
            }
        }
        out += filler() + "</" + root + space() + ">" + misc();
        return out;
    }

private:
    template<size_t n>
    QByteArray pick(const char *const (&options)[n])
    {
        return options[choose(n)];
    }

    QByteArray space()
    {
        static const char *const spaces[] = {"", "", " ", "\n", "\r\n", "\t", " \r\n\t ", "\r"};
        return pick(spaces);
    }

    QByteArray misc()
    {
        static const char *const parts[] = {
            "", "", "\n", "<!-- c -->", "<?pi data?>", " <!---->\n", "<?target?>"};
        return pick(parts);
    }

    // What may stand between the children of an element without being one of them.
    QByteArray filler()
    {
        QByteArray out;
        for (unsigned n = choose(3); n > 0; --n) {
            static const char *const parts[] = {" ",
                                                "\n  ",
                                                "\r\n",
                                                "<!-- a comment -->",
                                                "<?pi x y?>",
                                                "text",
                                                "<![CDATA[cdata]]>",
                                                "&#32;",
                                                "&amp;",
                                                "<!--->-->",
                                                "<![CDATA[]]>",
                                                "\t"};
            out += pick(parts);
        }
        return out;
    }

    QByteArray attributes()
    {
        QByteArray out;
        for (unsigned n = choose(3); n > 0; --n) {
            static const char *const names[] = {"a", "b", "name", "xmlns", "xmlns:x", "x:len"};
            static const char *const values[] = {"1", "", "&amp;&lt;", "&#x41;", "<", "'", "\""};
            const QByteArray value = pick(values);
            const char quote = value == "\"" ? '\'' : value == "'" ? '"' : choose(2) ? '"' : '\'';
            const QByteArray v = value == "<" ? QByteArray("&lt;") : value;
            // The countdown in the name, as in a2 then a1, keeps names distinct inside one tag,
            // since repeated attributes are not well-formed. The leading blank is fixed because
            // space() can be empty.
            out += " " + QByteArray(names[choose(6)] + QByteArray::number(n)) + space() + "="
                   + space() + quote + v + quote;
        }
        return out + space();
    }

    // Returns a spelling that need not read back as the same value: the d entity puts dA before a
    // piece, and the extras may add characters at either end. An empty value skips the loop and
    // yields just the extras.
    QByteArray text(const QByteArray &utf8)
    {
        // The text cut into pieces of whole characters, each spelled in its own way.
        const QString plain = QString::fromUtf8(utf8);
        QByteArray out;
        for (int at = 0; at < plain.size();) {
            const int length = 1 + int(choose(3));
            const QString piece = plain.mid(at, length);
            at += length;
            const QByteArray raw = piece.toUtf8();
            // The ampersand goes first; the other way round, the one in a fresh &lt; would be
            // escaped again.
            const QByteArray escaped = QByteArray(raw).replace("&", "&amp;").replace("<", "&lt;");
            switch (choose(9)) {
            case 0:
                out += "<![CDATA[" + raw + "]]>";
                break;
            case 1:
                // Each UTF-16 unit becomes a decimal reference, 110 for n, so the text must hold
                // no surrogate pairs, whose halves are not legal XML characters.
                for (QChar c : piece)
                    out += "&#" + QByteArray::number(c.unicode()) + ";";
                break;
            case 2:
                out += escaped + "<!-- between -->";
                break;
            case 3:
                out += escaped + "<?pi?>";
                break;
            case 4:
                out += "<i>" + escaped + "</i>";
                break;
            case 5:
                out += entities ? "&d;" + escaped : escaped;
                break;
            default:
                out += escaped;
                break;
            }
        }
        // A literal CR LF reads as one LF, while a CR given by reference survives.
        static const char *const extras[] = {"",      "",      "",         " ",
                                             "\r\n",  "&amp;", "&lt;&gt;", "&apos;&quot;",
                                             "&#xd;", "&#xA;", "<!---->"};
        return pick(extras) + out + pick(extras);
    }

    QByteArray field(const char *tag, const QByteArray &plain)
    {
        // Answers 0 and 1 of the ten drop the plain value and leave the field empty.
        switch (choose(10)) {
        case 0:
            return "<" + QByteArray(tag) + "/>";
        case 1:
            return "<" + QByteArray(tag) + attributes() + "></" + tag + space() + ">";
        default:
            return "<" + QByteArray(tag) + attributes() + ">" + text(plain) + "</" + tag + space()
                   + ">";
        }
    }

    QByteArray entry(const char *tag, int levels)
    {
        static const char *const names[] = {
            "ab",         "ab01",        "cd", "a&b<c",         "x",
            "Info.plist", "caf\xc3\xa9", " ",  "n\xe4\xb8\xad", "a  b"};
        // Includes the largest unsigned 32-bit value and the one after it, the largest signed
        // 64-bit value, and forms with signs, blanks, an exponent or no digits.
        static const char *const numbers[] = {
            "0",  "12",  "4294967295",          "4294967296", "-5", " 7 ",
            "+3", "1e3", "9223372036854775807", "",           "x"};
        QList<QByteArray> children{field("name", pick(names)), field("len", pick(numbers)),
                                   field("time", pick(numbers))};
        // A repeated field takes its text from the names, so this second len is never a number.
        if (choose(4) == 0)
            children.append(field(choose(2) ? "name" : "len", pick(names)));
        if (choose(4) == 0)
            children.append("<unknown" + attributes() + ">" + field("name", "hidden")
                            + "</unknown>");
        // Each step down lowers levels, so the recursion ends at 0; starting from 2, at most 3 + 9
        // = 12 entries nest inside.
        if (levels > 0) {
            for (unsigned n = choose(4); n > 0; --n)
                children.append(choose(5) ? entry("file", levels - 1) : entry("dir", levels - 1));
        }
        // Fields and entries in any order.
        for (int i = children.size() - 1; i > 0; --i)
            children.swapItemsAt(i, int(choose(unsigned(i + 1))));
        QByteArray out = "<" + QByteArray(tag) + attributes() + ">";
        for (const QByteArray &child : children)
            out += filler() + child;
        return out + filler() + "</" + tag + space() + ">";
    }

    // Held by reference, so the caller's function must outlive the Maker; otherFormDocument meets
    // this with a temporary that is gone once it returns.
    const std::function<unsigned(unsigned)> &choose;
    bool entities = false;
};

} // namespace

QByteArray otherFormDocument(const std::function<unsigned(unsigned)> &choose)
{
    return Maker(choose).document();
}

} // namespace reference

// The streaming catalogue reader and the direct writer against the tree reader and
// writer they replace: every document must give the same catalogue (or be refused
// alike), and every catalogue the same bytes.
#include "support/OtherForms.h"
#include "support/ReferenceCatalogue.h"
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QTextCodec>

#include <random>

namespace {

using reference::Catalogue;
using reference::fromStore;
using reference::Record;
using reference::toStore;

// Runs one document through the library and through the reference code and compares the results as
// Catalogue values. The helpers work on id.xml under the fixture's root, which each call
// overwrites, so one test can loop over many documents.
class Equivalence : public BackupRoot
{
protected:
    // What the library's reader makes of bytes, as a comparable catalogue.
    Catalogue shipped(const QByteArray &bytes, bool *usedTree = nullptr)
    {
        // readCatalogueDocument takes a path, not bytes, so the document has to be on disk first.
        writeCatalogue(bytes);
        backupfiles::RecordStore records;
        QByteArray damaged;
        const backupfiles::DocumentState state = backupfiles::readCatalogueDocument(
            path(QStringLiteral("id.xml")), records, damaged, usedTree);
        Catalogue catalogue = fromStore(records);
        // A refusal has a contract of its own: no records may remain, and the damaged bytes must
        // be the input unchanged, since they are what can be kept beside the catalogue. Only this
        // state sets refused, which is then compared with the reference reader's verdict.
        if (state == backupfiles::DocumentState::Damaged) {
            EXPECT_TRUE(records.isEmpty());
            EXPECT_EQ(damaged, bytes);
            catalogue.refused = true;
        }
        // Without this check a NotRead result would pass for an accepted catalogue, because only
        // Damaged marks a refusal above.
        EXPECT_NE(state, backupfiles::DocumentState::NotRead);
        return catalogue;
    }

    // What the general reader alone makes of bytes, written form or not.
    static Catalogue general(const QByteArray &bytes)
    {
        // The data must be set before the buffer is opened; QBuffer does not accept setData on an
        // open device. No file is involved, so this route is also the cheaper one for long loops.
        QBuffer device;
        device.setData(bytes);
        EXPECT_TRUE(device.open(QIODevice::ReadOnly));
        backupfiles::RecordStore records;
        const bool read = backupfiles::readGeneralCatalogue(device, records);
        Catalogue catalogue = fromStore(records);
        // The reader fills the store as it goes, so a document that fails late could leave entries
        // behind. A refusal has to end with an empty store.
        if (!read) {
            EXPECT_TRUE(records.isEmpty());
            catalogue.refused = true;
        }
        return catalogue;
    }

    void expectSameAsTree(const QByteArray &bytes)
    {
        // The reference verdict is taken from the bytes in memory, so it does not depend on the
        // file that shipped writes next.
        const Catalogue expected = reference::readCatalogue(bytes);
        EXPECT_EQ(shipped(bytes), expected);
    }

    // Load and release through the flat functions: the saved document is the
    // reference writer's for the reference reader's catalogue (less what no document
    // can hold), and a refused document is kept beside it.
    void expectSameRoundTrip(const QByteArray &bytes)
    {
        // Read from the original bytes, because releasing the manager replaces id.xml with the
        // saved form.
        const Catalogue expected = reference::readCatalogue(bytes);
        writeCatalogue(bytes);
        // The corpus test calls this helper repeatedly under one root. A copy left by an earlier
        // refused document would make the exists check below answer for the wrong case.
        QFile::remove(path(QStringLiteral("id.xml.damaged")));
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        // A failed ASSERT leaves this helper but not the caller's loop, so the remaining documents
        // are still tried.
        ASSERT_EQ(releaseBackupFileManager(manager), 0);
        EXPECT_EQ(catalogue(), reference::writeHeld(expected));
        // Checked in both directions: a refused document must leave a copy, and an accepted one
        // must not. The content is compared only when a copy is due.
        EXPECT_EQ(exists(QStringLiteral("id.xml.damaged")), expected.refused);
        if (expected.refused) {
            EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), bytes);
        }
    }
};

// ---- An edge corpus ------------------------------------------------------------------

QByteArray fileEntry(const QByteArray &name, const QByteArray &len = "1",
                     const QByteArray &time = "2")
{
    // The arguments are pasted in without escaping. That lets the corpus pass references, markup,
    // broken sequences or bytes that are not UTF-8 as a name or number.
    return "<file><name>" + name + "</name><len>" + len + "</len><time>" + time + "</time></file>";
}

QByteArray dirEntry(const QByteArray &name, const QByteArray &inner = QByteArray())
{
    // The inner entries follow the three fields as direct children of the directory, with no white
    // space between tags. The length 0 and time 3 are fixed, so a value that differs in a failure
    // comes from another entry.
    return "<dir><name>" + name + "</name><len>0</len><time>3</time>" + inner + "</dir>";
}

QByteArray doc(const QByteArray &body)
{
    // The doctype line with its line end is 17 bytes long; the corpus relies on that where it cuts
    // the line off with mid(17).
    return "<!DOCTYPE files>\n<root>" + body + "</root>\n";
}

QByteArray utf16(const QByteArray &utf8, bool bigEndian, bool bom)
{
    // Goes through QString so that characters beyond ASCII become proper UTF-16 units, with a
    // surrogate pair where one is needed. The input must therefore be valid UTF-8.
    const QString text = QString::fromUtf8(utf8);
    QByteArray out;
    // The byte order mark is the unit 0xFEFF in the chosen order: fe ff for big-endian, ff fe for
    // little-endian.
    if (bom)
        out += bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (QChar c : text) {
        // The letter with unit 0x00e9 gives hi 00 and lo e9, so it is written as 00 e9 in
        // big-endian order and as e9 00 in little-endian order.
        const char hi = static_cast<char>(c.unicode() >> 8),
                   lo = static_cast<char>(c.unicode() & 0xff);
        // Each byte is added with an explicit count. For ASCII text one of the two is NUL, and
        // appending it as a C string would add nothing.
        out += bigEndian ? QByteArray(1, hi).append(lo) : QByteArray(1, lo).append(hi);
    }
    return out;
}

QByteArray nested(int levels)
{
    // The root counts as the first level, so levels - 1 elements are put inside it: nested(256)
    // has the root and 255 of them. The directory entry in front gives the catalogue something to
    // hold, so that an accepted document can be told from a refused one. The count must be at
    // least 1.
    return "<root>" + dirEntry("ab") + QByteArray("<x>").repeated(levels - 1)
           + QByteArray("</x>").repeated(levels - 1) + "</root>";
}

struct Case
{
    const char *label;
    // A QByteArray rather than a C string, since the UTF-16 cases and one of the texts contain NUL
    // bytes.
    QByteArray bytes;
};

std::vector<Case> corpus()
{
    // Labels name the kind of case; the bytes themselves are printed on a failure.
    const QByteArray written =
        doc(dirEntry("ab", fileEntry("ab01") + fileEntry("ab02")) + fileEntry("Info.plist"));
    // Some rows sit on either side of a boundary. The entity bomb expands 1024 characters 1025
    // times, which is 1,049,600 characters, 1024 more than 1 MiB, from a document of only a few
    // KiB. The nesting rows stand at 256, one above it and far beyond. "two doctypes" drops the
    // first 17 bytes of the written form, its own doctype line, after putting two in front.
    std::vector<Case> cases = {
        // The written form and small departures from it.
        {"written", written},
        {"empty root", "<!DOCTYPE files>\n<root/>\n"},
        {"open and closed root", "<!DOCTYPE files>\n<root></root>\n"},
        {"no doctype", "<root>" + fileEntry("a") + "</root>"},
        {"other doctype", "<!DOCTYPE other><root>" + fileEntry("a") + "</root>"},
        {"declaration", "<?xml version=\"1.0\"?>\n" + written},
        {"declaration utf-8", "<?xml version='1.0' encoding='utf-8'?>" + written},
        {"declaration UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + written},
        {"declaration standalone", "<?xml version=\"1.0\" standalone=\"yes\"?>" + written},
        {"version 1.1", "<?xml version=\"1.1\"?>" + written},
        {"leading space", "  \n" + written},
        {"space before declaration", " <?xml version=\"1.0\"?>" + written},
        {"CRLF between tags", QByteArray(written).replace("\n", "\r\n").replace("><", ">\r\n\t<")},
        {"text after root", written + "x"},
        {"comment after root", written + "<!-- c -->\n"},
        {"two roots", written + "<root/>"},
        {"root tag other", "<catalogue>" + fileEntry("a") + "</catalogue>"},
        // Encodings.
        {"latin-1 declared",
         "<?xml version='1.0' encoding='ISO-8859-1'?><root>" + fileEntry("caf\xe9") + "</root>"},
        {"windows-1252 declared",
         "<?xml version='1.0' encoding='windows-1252'?><root>" + fileEntry("\x80\x9f") + "</root>"},
        {"unknown encoding",
         "<?xml version='1.0' encoding='x-no-such'?><root>" + fileEntry("caf\xe9") + "</root>"},
        {"utf-16 declared, utf-8 bytes",
         "<?xml version='1.0' encoding='UTF-16'?><root>" + fileEntry("a") + "</root>"},
        {"utf-16le bom", utf16(written, false, true)},
        {"utf-16be bom", utf16(written, true, true)},
        {"utf-16le no bom", utf16("<root>" + fileEntry("caf\xc3\xa9") + "</root>", false, false)},
        {"utf-16be no bom", utf16("<root>" + fileEntry("x") + "</root>", true, false)},
        {"utf-8 bom", "\xef\xbb\xbf" + written},
        {"undeclared latin-1 bytes", doc(fileEntry("caf\xe9"))},
        {"invalid utf-8", doc(fileEntry("\xff\xfe") + fileEntry("\xc3") + fileEntry("\xed\xa0\x80")
                              + fileEntry("\xc0\xaf"))},
        // Shapes.
        {"fields in other order", doc("<file><time>5</time><len>4</len><name>a</name></file>")},
        {"fields twice",
         doc("<file><name>a</name><name>b</name><len>1</len><len>2</len><time>1</time></file>")},
        {"missing fields", doc("<file><name>a</name></file><dir><len>3</len></dir><file/>")},
        {"empty field elements", doc("<file><name/><len/><time/></file>")},
        {"attributes", doc("<file a='1'><name b=\"2\">a</name><len>1</len><time>1</time></file>")},
        {"less-than in attribute", doc("<file a='<'>" + QByteArray("<name>a</name></file>"))},
        {"duplicate attribute", doc("<file a='1' a='2'><name>a</name></file>")},
        {"nested directory",
         doc(dirEntry("ab", dirEntry("inner", fileEntry("deep")) + fileEntry("ab01")))},
        {"file with files",
         doc("<file><name>f</name><len>1</len><time>1</time>" + fileEntry("g") + "</file>")},
        {"other elements", doc("<other>" + fileEntry("x") + "</other>"
                               + dirEntry("ab", "<other>" + fileEntry("y") + "</other>"))},
        {"text between entries",
         doc("x" + fileEntry("a") + "y" + dirEntry("ab", "z" + fileEntry("b")))},
        {"comments and pis between entries", doc("<!-- c -->" + fileEntry("a") + "<?pi?>"
                                                 + dirEntry("ab", "<!--d-->" + fileEntry("b")))},
        {"loose before directory", doc(fileEntry("x", "9") + dirEntry("ab", fileEntry("x", "5")))},
        {"duplicate directories",
         doc(dirEntry("ab", fileEntry("ab01") + fileEntry("s", "1"))
             + dirEntry("cd", fileEntry("s", "2")) + dirEntry("ab", fileEntry("ab02")))},
        {"file takes its directory's name",
         doc(dirEntry("ab", fileEntry("ab", "5") + fileEntry("ab01")))},
        {"empty names", doc(dirEntry("", fileEntry("")) + fileEntry(""))},
        // Malformed.
        {"empty", QByteArray()},
        {"white space only", " \n"},
        {"not xml", "not xml"},
        {"unclosed", "<!DOCTYPE files>\n<root>" + dirEntry("ab")},
        {"mismatched", doc("<file><name>a</nam></file>")},
        {"two doctypes", "<!DOCTYPE files><!DOCTYPE files>" + written.mid(17)},
        // Entities and limits.
        {"internal entities",
         "<!DOCTYPE files [<!ENTITY d \"ab\"><!ENTITY f \"<file><name>&d;01</name></file>\">]>"
         "<root><dir><name>&d;</name>&f;</dir></root>"},
        {"parameter entity",
         "<!DOCTYPE files [<!ENTITY % p \"x\">]><root>" + fileEntry("a") + "</root>"},
        {"entity bomb", "<!DOCTYPE files [<!ENTITY e \"" + QByteArray(1024, 'a') + "\">]><root>"
                            + dirEntry("ab") + "<x>" + QByteArray("&e;").repeated(1025)
                            + "</x></root>"},
        {"256 levels", nested(256)},
        {"257 levels", nested(257)},
        {"100000 levels", nested(100000)},
    };
    // Each text in a document of its own, so that one the streaming reader hands over
    // does not take the others with it.
    static const QByteArray texts[] = {
        "a&amp;b&lt;c&gt;d&quot;e&apos;f",
        "a\"b'c>d]>e",
        "]>",
        "]]",
        "a]]>b",
        "]]]>",
        "a]]&gt;b",
        "]&gt;]>",
        "a<![CDATA[<&>]]>b",
        "<![CDATA[ ]]>",
        "a<!-- c -->b",
        "a<?pi x?>b",
        "a<i>b</i>c",
        "  <!-- c -->  ",
        " ",
        "\t\n",
        "&#32;&#32;",
        "\xc2\xa0",
        "\xe2\x80\xa8",
        "&#x85;",
        "\xc2\x85",
        "\x0b",
        "\x0c",
        "\xe3\x80\x80",
        " a ",
        " &amp; ",
        "a&#32;",
        "&#32;a",
        "\n&#xd;\n",
        "\ta",
        "a\rb",
        "a\r\nb",
        "\r",
        "&#xd;",
        "x&#xd;",
        "&#13;y",
        "&#xD;z",
        "&#x0d;w",
        "&#10;",
        "a\nb",
        "&#65;",
        "&#x41;",
        "&#x1F600;",
        "&#xde00;",
        "&#xd83d;&#xde00;",
        "&#1;",
        "&#xFFFE;",
        "&#x10FFFF;",
        "&#0;",
        "&#X41;",
        "&#x;",
        "&#;",
        "&#65",
        "a&b",
        "a&nope;b",
        "&amp",
        "&AMP;",
        "&lt",
        "&apos;&quot;",
        "\x01",
        "\x1f",
        "\x7f",
        "\xc2\x80",
        "\xc2\x9f",
        QByteArray("a\0b", 3),
        "\xef\xbf\xbe",
        "\xef\xbf\xbf",
        "\xef\xb7\x90",
        "\xef\xbf\xbd",
        "a\xef\xbb\xbf",
        "\xef\xbb\xbf"
        "a",
        "\xf0\x9f\x98\x80",
        "a\xf4\x8f\xbf\xbf",
        "caf\xc3\xa9 \xe4\xb8\xad",
        "caf\xe9",
        "\xff\xfe",
        "\xc3",
        "\xed\xa0\x80",
        "\xc0\xaf",
        "\xf8\x88\x80\x80\x80",
        "\xe4\xb8",
    };
    // The text becomes the name of a file at the top of the root. Some texts close or break the
    // element themselves, so part of these documents are meant to be refused. The one with a NUL
    // is built with its length, as a literal alone would end there.
    for (const QByteArray &text : texts)
        cases.push_back({"name text", doc(fileEntry(text))});
    // The rows cluster around the ranges of the two fields, an unsigned 32-bit length and a signed
    // 64-bit time. 4294967295 is the last value that fits the first, 9223372036854775807 the last
    // that fits the second. Any 18 digits fit a signed 64-bit value, while 19 nines do not, so
    // counting digits alone cannot decide. Others test signs, leading zeros, digits outside ASCII
    // and numbers split by markup.
    static const QByteArray numbers[] = {
        "12",
        " 12 ",
        "+12",
        "012",
        "-0",
        "1e3",
        "0x10",
        "",
        "   ",
        "-",
        "--1",
        "1 2",
        "4294967295",
        "4294967296",
        "4294967297",
        "9999999999",
        "0000000000012",
        "99999999999",
        "2147483648",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "999999999999999999",
        "-999999999999999999",
        "9999999999999999999",
        "-000000000000000000007",
        "1&#50;",
        "&#x31;",
        "\xd9\xa3",
        "\xef\xbc\x91",
        "1<!-- c -->2",
        "<![CDATA[7]]>",
    };
    // The same text goes into both fields, so one document shows that a value such as 4294967296
    // may be out of range for the length and still good for the time.
    for (const QByteArray &number : numbers)
        cases.push_back({"number", doc(fileEntry("n", number, number))});
    return cases;
}

// Entities declared, undeclared, skipped, external and unparsed, where they stand.
std::vector<Case> entityCases()
{
    // A plain accepted body, so that in the rows using it the outcome depends on the document type
    // declaration alone.
    const QByteArray body = "<root>" + fileEntry("a") + "</root>";
    // The same undeclared reference can be an error or not. In a document without a document type,
    // or with an internal subset free of parameter references, XML makes it ill-formed. After a
    // parameter entity reference or with an external subset, a parser that does not read the
    // outside parts may skip it and go on. The rows put the reference in names, attributes and
    // between entries under both conditions.
    return {
        {"undeclared entity in content", "<root>" + fileEntry("a&u;b") + "</root>"},
        {"undeclared entity in an attribute", "<root><file x='&u;'><name>a</name></file></root>"},
        {"undeclared parameter entity", "<!DOCTYPE root [%p; <!ENTITY e 'v'>]>" + body},
        {"undeclared parameter entity alone", "<!DOCTYPE root [ %p; ]>" + body},
        {"skipped entity in a name",
         "<!DOCTYPE root [ %p; ]><root>" + fileEntry("a&u;b") + "</root>"},
        {"skipped entity under an external subset", "<!DOCTYPE root SYSTEM 'x.dtd'><root>"
                                                        + dirEntry("&u;", fileEntry("&u;&v;"))
                                                        + "&w;</root>"},
        {"external entity",
         "<!DOCTYPE root [<!ENTITY x SYSTEM 'x.xml'>]><root>" + fileEntry("&x;") + "</root>"},
        {"external entity in an attribute",
         "<!DOCTYPE root [<!ENTITY x SYSTEM 'x.xml'>]><root a='&x;'/>"},
        {"unparsed entity and notation",
         "<!DOCTYPE root [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]>" + body},
        {"attribute list and element declaration",
         "<!DOCTYPE root [<!ELEMENT root (file*)><!ATTLIST file a CDATA 'd'>]>" + body},
        {"entity with spaces", "<!DOCTYPE root [<!ENTITY sp ' '>]><root>" + fileEntry("a&sp;b")
                                   + fileEntry("&sp;") + "</root>"},
        {"cdata comments pis",
         "<?xml version='1.0'?><!-- c --><?pi x?><root><![CDATA[<x>]]><!--d-->" + fileEntry("a")
             + "</root>"},
    };
}

TEST_F(Equivalence, TheEdgeCorpusReadsAsTheTreeReaderReadsIt)
{
    for (const Case &c : corpus()) {
        // The bytes are cut to 200 for the trace: the deepest corpus document alone is about
        // 700,000 bytes long.
        SCOPED_TRACE(c.label + (" " + c.bytes.left(200).toStdString()));
        expectSameAsTree(c.bytes);
    }
}

TEST_F(Equivalence, TheEdgeCorpusLoadsAndSavesAsBefore)
{
    // Goes through the manager rather than the reader alone, so it also covers what is saved
    // afterwards and whether a refused document is kept.
    for (const Case &c : corpus()) {
        SCOPED_TRACE(c.label);
        expectSameRoundTrip(c.bytes);
    }
}

// Every cut and every single-byte change of a written document: whatever the streaming
// reader still takes must be what the tree reader takes.
TEST_F(Equivalence, EveryTruncationAndByteChangeOfAWrittenDocument)
{
    // Small on purpose, as the loops below read the document twice for each cut and each changed
    // byte. It still holds an escaped ampersand in a name, a negative time, a nested file and a
    // loose one, so the changes land inside each of these.
    Catalogue small;
    small.rootNames = QStringList{QStringLiteral("ab"), QStringLiteral("Info.plist")};
    small.records.insert(QStringLiteral("ab"),
                         Record{QStringLiteral("ab"), {QStringLiteral("ab0&1")}, true, 0, -5});
    small.records.insert(QStringLiteral("ab0&1"),
                         Record{QStringLiteral("ab0&1"), {}, false, 42, 1700000000});
    small.records.insert(QStringLiteral("Info.plist"),
                         Record{QStringLiteral("Info.plist"), {}, false, 7, 8});
    const QByteArray written = reference::writeCatalogue(small);
    // Establishes that the unchanged document agrees before any damage is done; otherwise each
    // later failure would only repeat this one.
    ASSERT_EQ(shipped(written), reference::readCatalogue(written));

    // Starts with the empty document and stops one byte short of the whole, which the check above
    // has covered.
    for (int n = 0; n < written.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        expectSameAsTree(written.left(n));
    }
    for (int i = 0; i < written.size(); ++i) {
        // Besides markup characters these are a space, a carriage return, a NUL, a control byte, a
        // letter, a UTF-8 lead byte without its follower and 0xff, which occurs nowhere in UTF-8.
        // Where the byte already has the value, the document is simply read unchanged.
        for (char b : {'<', '>', '&', ';', '/', ' ', '\r', '\0', '\x01', 'x', '\xc3', '\xff'}) {
            QByteArray changed = written;
            changed[i] = b;
            // The value is printed as a number because several of the bytes cannot be shown. Where
            // char is signed, 0xc3 appears as -61.
            SCOPED_TRACE("byte " + std::to_string(i) + " = " + std::to_string(int(b)));
            expectSameAsTree(changed);
        }
    }
}

// ---- The general reader, on every form ------------------------------------------------

// The written form too: the streaming reader takes those first, but the general reader
// must read them as well.
TEST_F(Equivalence, TheGeneralReaderReadsTheEdgeCorpusAsTheTreeReaderReadsIt)
{
    std::vector<Case> cases = corpus();
    // Kept in a variable because the insert below needs both iterators from one vector; two calls
    // of entityCases would give iterators into two different ones.
    const std::vector<Case> more = entityCases();
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label + (" " + c.bytes.left(200).toStdString()));
        // Calls the general reader directly. Going through the library's entry point would let the
        // streaming reader take the written forms, and their handling here would stay untested.
        EXPECT_EQ(general(c.bytes), reference::readCatalogue(c.bytes));
    }
}

QByteArray otherForm(std::mt19937 &random)
{
    // The remainder of the raw generator output is used instead of a standard distribution. The
    // sequence of mt19937 is fixed by the C++ standard, but the distributions' results are not, so
    // this way a seed gives the same documents on each platform. The generator is passed by
    // reference so that successive calls go on through the sequence.
    return reference::otherFormDocument([&](unsigned n) { return unsigned(random() % n); });
}

TEST_F(Equivalence, DocumentsOfOtherFormsReadAsTheTreeReaderReadsThem)
{
    // A fixed seed makes a failure repeatable; changing it changes all the documents below.
    std::mt19937 random(14);
    int accepted = 0;
    const int documents = 1500;
    for (int n = 0; n < documents; ++n) {
        const QByteArray bytes = otherForm(random);
        SCOPED_TRACE(bytes.toStdString());
        const Catalogue expected = reference::readCatalogue(bytes);
        // Counts the documents the reference reader accepts. Of 1500, more than 1350 must be
        // accepted at the end. If most were refused, the readers could agree by refusing alike and
        // the comparison would say little.
        accepted += !expected.refused;
        bool usedGeneralPath = false;
        EXPECT_EQ(shipped(bytes, &usedGeneralPath), expected);
        EXPECT_EQ(general(bytes), expected);
        // HasFailure stays true once a check of this test has failed, so the loop ends at the
        // first document that differs instead of printing hundreds.
        if (::testing::Test::HasFailure())
            break;
    }
    // The documents are made to be well-formed: a generator gone wrong tests nothing.
    EXPECT_GT(accepted, documents * 9 / 10);
}

TEST_F(Equivalence, EveryTruncationAndByteChangeOfADocumentOfAnotherForm)
{
    std::mt19937 random(15);
    QByteArray bytes;
    // The empty start value fails the size test, so at least one document is drawn. The reference
    // reader runs only on those of 400 to 1200 bytes. The lower bound leaves room for varied
    // markup; the upper one keeps the loops below to at most 14,400 changed documents and 1200
    // cuts.
    while (bytes.size() < 400 || bytes.size() > 1200 || reference::readCatalogue(bytes).refused)
        bytes = otherForm(random);
    for (int n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        // Uses general rather than shipped, so nothing is written to disk for the thousands of
        // variants.
        EXPECT_EQ(general(bytes.left(n)), reference::readCatalogue(bytes.left(n)));
    }
    for (int i = 0; i < bytes.size(); ++i) {
        // Differs from the set used for the written form: the dash, exclamation mark, question
        // mark and bracket can open or break comments, processing instructions and CDATA sections.
        for (char b : {'<', '>', '&', ';', '/', '-', '!', '?', '[', ' ', '\0', 'x'}) {
            QByteArray changed = bytes;
            changed[i] = b;
            SCOPED_TRACE("byte " + std::to_string(i) + " = " + std::to_string(int(b)));
            EXPECT_EQ(general(changed), reference::readCatalogue(changed));
        }
    }
}

// A document read in two passes (one declaring an entity is measured first) and one
// refused midway leave nothing of a first pass behind.
TEST_F(Equivalence, TheGeneralReaderStartsAfreshOnASecondPass)
{
    // Both a directory with a file and a loose file come before the critical point of each
    // document below, so a first pass has something to leave behind.
    const QByteArray entries = dirEntry("ab", fileEntry("ab01")) + fileEntry("loose");
    // The first document declares an entity and is accepted, so entries stored by both passes
    // would show up twice. The second fails at a doctype inside the root, and the third at an
    // undeclared entity after the entries; there the store must end up empty.
    for (const QByteArray &bytes :
         {"<!DOCTYPE files [<!ENTITY e 'x'>]><root>" + entries + fileEntry("&e;") + "</root>",
          "<root>" + entries + "<!DOCTYPE x></root>",
          "<!DOCTYPE files [<!ENTITY e 'x'>]><root>" + entries + "&u;</root>"}) {
        SCOPED_TRACE(bytes.toStdString());
        // For the two refused documents the check on leftovers sits inside general and shipped,
        // which expect the record store to be empty on a refusal.
        EXPECT_EQ(general(bytes), reference::readCatalogue(bytes));
        EXPECT_EQ(shipped(bytes), reference::readCatalogue(bytes));
    }
}

// ---- Documents in the written form are streamed, not parsed into a tree ---------------

Catalogue catalogueOfNames(const QStringList &names)
{
    // Puts all names as files into one directory, ab, the only entry of the root. A name that
    // occurs twice is listed twice among the children but has one record, the one inserted last.
    Catalogue catalogue;
    catalogue.rootNames.append(QStringLiteral("ab"));
    Record directory{QStringLiteral("ab"), {}, true, 0, 1};
    qint64 time = -3;
    for (const QString &name : names) {
        directory.children.append(name);
        // The length is the number of UTF-16 units in the name, which ties each record to its name
        // when two are mixed up.
        catalogue.records.insert(name, Record{name, {}, false, quint32(name.size()), time});
        // The product is formed in unsigned arithmetic, where overflow wraps; in signed arithmetic
        // it would be undefined. The multiplier is odd, so different times cannot fall together on
        // one step and a nonzero time does not become zero.
        time = qint64(quint64(time) * 0x9e3779b97f4a7c15ull); // all over the 64 bits, both signs
    }
    // Inserted after the loop, since the map takes a copy and the children must be complete by
    // then. It also replaces a file record, should ab be among the names.
    catalogue.records.insert(QStringLiteral("ab"), directory);
    return catalogue;
}

TEST_F(Equivalence, WrittenDocumentsAreStreamedAndReadTheSame)
{
    // Names that need escapes or special care in the written form: markup characters, runs around
    // the CDATA end, line ends, names of white space only, characters outside ASCII and outside
    // the basic plane, a delete and the empty name.
    const QStringList names{QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"),
                            QStringLiteral("a&b<c>d\"e'f"),
                            QStringLiteral("]]>x]]]>y]>"),
                            QStringLiteral("cr\rlf\ntab\t"),
                            QStringLiteral(" "),
                            QStringLiteral("\t\n"),
                            QString::fromUtf8("\xc2\xa0"),
                            QString::fromUtf8("caf\xc3\xa9 \xe4\xb8\xad"),
                            QString::fromUtf8("\xf0\x9f\x98\x80"),
                            QStringLiteral("\x7f"),
                            QString(),
                            QStringLiteral("Info.plist")};
    Catalogue catalogue = catalogueOfNames(names);
    // Info.plist is now listed both in the directory and in the root, with one record behind the
    // two listings.
    catalogue.rootNames.append(QStringLiteral("Info.plist"));
    // This name has no record. The expected value below is therefore read back from the written
    // bytes instead of being the catalogue built here.
    catalogue.rootNames.prepend(QStringLiteral("no record"));
    const QByteArray written = reference::writeCatalogue(catalogue);

    // Starts as true so that the check for false also fails if the reader leaves the flag alone.
    bool usedTree = true;
    EXPECT_EQ(shipped(written, &usedTree), reference::readCatalogue(written));
    EXPECT_FALSE(usedTree);
    // Two refusals would count as equal, so the document has to be shown to be an accepted one.
    EXPECT_FALSE(reference::readCatalogue(written).refused);

    // Further forms the streaming reader must take by itself: an empty root, a declaration in
    // front, and carriage returns in the line ends. The name "a b" holds no line end, so the
    // replacement changes only the space between tags.
    for (const QByteArray &form :
         {QByteArray("<!DOCTYPE files>\n<root/>\n"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + written,
          // Line ends between the tags only: names keep theirs.
          reference::writeCatalogue(catalogueOfNames({QStringLiteral("a b")}))
              .replace("\n", "\r\n")}) {
        usedTree = true;
        EXPECT_EQ(shipped(form, &usedTree), reference::readCatalogue(form));
        EXPECT_FALSE(usedTree);
    }
}

TEST_F(Equivalence, ALargeWrittenDocumentStreamsAcrossManyReads)
{
    // Names long enough that units straddle the reader's blocks everywhere.
    QStringList names;
    // Lengths run from 0 to 96 extra characters and start again. Even numbers are filled with
    // ampersands, each of which becomes a five-byte escape, odd ones with plain letters, so the
    // block ends fall at shifting places within names and escapes.
    for (int i = 0; i < 20000; ++i)
        names.append(QString::number(i) + QString(i % 97, QLatin1Char(i % 2 ? 'x' : '&')));
    // A single name of 3,145,728 characters, as much as three whole reads of 1 MiB, so no one read
    // can hold it.
    names.append(QString(3 << 20, QLatin1Char('n')));
    const QByteArray written = reference::writeCatalogue(catalogueOfNames(names));
    bool usedTree = true;
    EXPECT_EQ(shipped(written, &usedTree), reference::readCatalogue(written));
    EXPECT_FALSE(usedTree);
}

// The streaming reader reads 1 MiB at a time and, when a read ends inside a unit,
// reads more and parses that unit again. Each byte of a stretch of units is in turn the
// first byte past the end of the first read; a file entry pads the document up to it.
TEST_F(Equivalence, UnitsCutByTheEndOfTheFirstReadReadTheSame)
{
    // Must match the size of the streaming reader's first read. With another size there the test
    // would still pass, but its cuts would no longer fall on the end of a read.
    const int firstRead = 1 << 20;
    // Ends with the directory still open, so the pad entry becomes its first file and the file in
    // units its second.
    const QByteArray head = "<!DOCTYPE files>\n<root>\n <dir>\n  <name>ab</name>\n  <len>0</len>\n"
                            "  <time>1</time>\n";
    // The stretch has an escape at several points of a name, a negative time, the end of a
    // directory and start of the next, a loose file and the end of the root. It closes the
    // directory that head opened.
    const QByteArray units =
        "  <file>\n   <name>a&amp;b&lt;&#xd;</name>\n   <len>12</len>\n"
        "   <time>-3</time>\n  </file>\n </dir>\n <dir>\n  <name>cd</name>\n"
        "  <len>0</len>\n  <time>4</time>\n </dir>\n <file>\n  <name>x]]&gt;</name>\n"
        "  <len>1</len>\n  <time>2</time>\n </file>\n</root>\n";
    const auto withPad = [&](const QByteArray &name) {
        return head + "<file><name>" + name + "</name><len>0</len><time>0</time></file>" + units;
    };
    // The tree reader takes a megabyte in tens of milliseconds: it reads the units once,
    // with a short pad, whose name is then the long one.
    Catalogue expected = reference::readCatalogue(withPad("p"));
    // The catalogues compared in the loop are derived from this one, so it has to be an accepted
    // document.
    ASSERT_FALSE(expected.refused);
    // Gives the catalogue that a pad name of this length would produce. The name stands in three
    // places that must agree: the key of the record, the name inside it and the child list of ab.
    // take removes the old key, so no record of the short name remains.
    const auto renamed = [&](int length) {
        Catalogue catalogue = expected;
        const QString name(length, QLatin1Char('p'));
        Record pad = catalogue.records.take(QStringLiteral("p"));
        pad.name = name;
        catalogue.records.insert(name, pad);
        Record &directory = catalogue.records[QStringLiteral("ab")];
        directory.children.replace(directory.children.indexOf(QStringLiteral("p")), name);
        return catalogue;
    };
    // With an empty name, units would begin at the document's size less the size of units. Filling
    // the gap from there to 1 MiB with name characters makes units begin exactly at the end of the
    // first read.
    const int padLength = firstRead - withPad(QByteArray()).size() + units.size();
    for (int back = 0; back < units.size(); ++back) {
        SCOPED_TRACE("first byte past the read: " + std::to_string(back));
        // Shortening the pad by back moves units forward, so that its byte number back is at
        // offset 1 MiB. With back 0 the read ends just before units; with back 1 it has taken the
        // first byte.
        const QByteArray bytes = withPad(QByteArray(padLength - back, 'p'));
        // Confirms the arithmetic above. A change to head or to the pad entry that upset the
        // offset would otherwise go unnoticed.
        ASSERT_EQ(bytes.indexOf(units), firstRead - back);
        bool usedTree = true;
        EXPECT_EQ(shipped(bytes, &usedTree), renamed(padLength - back));
        EXPECT_FALSE(usedTree);
        // Done at each 24th position only, because here the tree reader has to read a document of
        // about a megabyte twice.
        if (back % 24 == 0) {
            // Cut there, or with the first byte past the read changed.
            expectSameAsTree(bytes.left(firstRead + 1));
            QByteArray changed = bytes;
            // Picks a value that differs from the present one: an opening bracket becomes x, and
            // anything else becomes an opening bracket.
            changed[firstRead] = changed[firstRead] == '<' ? 'x' : '<';
            expectSameAsTree(changed);
        }
    }
    // Spaces belong to the unit after them: one that begins more than half a buffer
    // before the end of the read makes the reader grow its buffer.
    for (int back : {0, 9, 40}) {
        SCOPED_TRACE("after spaces: " + std::to_string(back));
        // The spaces fill the room between head and offset 1 MiB - back, where units starts. With
        // back 9 the first read ends nine bytes into units, after almost a megabyte of white
        // space.
        const QByteArray bytes = head + QByteArray(firstRead - back - head.size(), ' ') + units;
        bool usedTree = true;
        // Only three documents are read here, so the tree reader can take each one whole.
        EXPECT_EQ(shipped(bytes, &usedTree), reference::readCatalogue(bytes));
        EXPECT_FALSE(usedTree);
    }
}

// ---- Comments where the written form has white space ---------------------------------

struct CommentCase
{
    const char *label;
    // Holds raw bytes with a length, because one row contains a NUL: its 8 bytes are the four of
    // the opening, the NUL and the three of the end.
    QByteArray comment;
    bool streamed; // taken by the streaming reader; the others are left to the general one
};

// A row with streamed false says only who reads the comment, not that it is ill-formed: the one
// with an accented letter is good XML. The dashes need care. In "dash and greater-than" the
// content is a dash and a bracket, followed by the real end. In "three dashes" the same two
// characters follow the opening but no end comes, so the comment stays open.
const std::vector<CommentCase> &commentCases()
{
    static const std::vector<CommentCase> cases = {
        {"plain", "<!-- one directory -->", true},
        {"empty", "<!---->", true},
        {"lone dashes", "<!-- - -->", true},
        {"dash first", "<!---a-->", true},
        {"greater-than first", "<!-->-->", true},
        {"dash and greater-than", "<!--->-->", true},
        {"markup inside", "<!--<root/><file>&amp;&u;]]><![CDATA[-->", true},
        {"line ends and tabs", "<!--\n\ta\r\n b\n-->", true},
        {"two in a row", "<!-- a --> \n<!--b-->", true},
        {"ending --->", "<!-- a --->", false},
        {"-- inside", "<!--a--b-->", false},
        {"-- alone inside", "<!-- -- -->", false},
        {"-- then space before the end", "<!-- a -- >", false},
        {"five dashes", "<!----->", false},
        {"three dashes", "<!--->", false},
        {"one dash only", "<!- x -->", false},
        {"control byte", "<!--\x01-->", false},
        {"delete", "<!--\x7f-->", false},
        {"nul", QByteArray("<!--\0-->", 8), false},
        {"utf-8", "<!--caf\xc3\xa9-->", false},
        {"not utf-8", "<!--\xff-->", false},
        {"left open", "<!-- a", false},
        {"left open on a dash", "<!-- a -", false},
        {"left open on two dashes", "<!-- a --", false},
    };
    return cases;
}

// Each comment at each line end of a written document (between the root's children,
// an entry's fields, before and after the root and its doctype), and after a
// declaration: the catalogue is the tree reader's, and the streaming reader takes the
// plain comments and no other.
TEST_F(Equivalence, CommentsBetweenMarkupReadAsTheTreeReaderReadsThem)
{
    // The hand-made document is read and written by the reference code, which gives it the written
    // form with its line ends; doc alone puts all entries on one line.
    const QByteArray written = reference::writeCatalogue(reference::readCatalogue(
        doc(dirEntry("ab", fileEntry("ab01", "4", "-5") + fileEntry("ab02"))
            + fileEntry("Info.plist"))));
    // Offset 0 is the place before the doctype. The loop adds the byte after each line end.
    std::vector<int> places{0};
    for (int i = written.indexOf('\n'); i >= 0; i = written.indexOf('\n', i + 1))
        places.push_back(i + 1);
    // If the written form lost its line ends, the loops would run over next to nothing and still
    // succeed.
    ASSERT_GT(places.size(), 20u);
    for (const CommentCase &c : commentCases()) {
        for (int place : places) {
            QByteArray bytes = written;
            // Inserted into a fresh copy, so the places found in the original stay valid for each
            // round.
            bytes.insert(place, c.comment);
            SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(place) + ": "
                         + bytes.toStdString());
            const Catalogue expected = reference::readCatalogue(bytes);
            bool usedGeneralPath = false;
            EXPECT_EQ(shipped(bytes, &usedGeneralPath), expected);
            // The flag must be false for the plain comments and true for the others at each place,
            // so the test fixes the border between the two readers and not merely the result.
            EXPECT_EQ(usedGeneralPath, !c.streamed);
            if (c.streamed) {
                // A plain comment must leave no trace: the catalogue is that of the document
                // without it.
                EXPECT_EQ(expected, reference::readCatalogue(written));
            }
        }
        // Covers the place between declaration and doctype, which the loop cannot reach because
        // the written document has no declaration.
        const QByteArray declared =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.comment + "\n" + written;
        SCOPED_TRACE(std::string(c.label) + ": " + declared.toStdString());
        bool usedGeneralPath = false;
        EXPECT_EQ(shipped(declared, &usedGeneralPath), reference::readCatalogue(declared));
        EXPECT_EQ(usedGeneralPath, !c.streamed);
    }
    // Before the declaration a comment makes the document ill-formed.
    const QByteArray early = "<!-- c --><?xml version=\"1.0\"?>\n" + written;
    // Starts as false, so the last check shows that the flag was really set on the way to the
    // refusal.
    bool usedGeneralPath = false;
    EXPECT_TRUE(shipped(early, &usedGeneralPath).refused);
    EXPECT_TRUE(reference::readCatalogue(early).refused);
    EXPECT_TRUE(usedGeneralPath);
}

// A comment that the first 1 MiB read cuts, at each of its bytes, between entries and
// after the root: the pad before it is white space inside a file entry that the first
// read takes whole, so the catalogue stays the same.
TEST_F(Equivalence, CommentsCutByTheEndOfTheFirstReadReadTheSame)
{
    // As in the test before, this has to equal the size of the streaming reader's first read.
    const int firstRead = 1 << 20;
    const QByteArray head = "<!DOCTYPE files>\n<root>\n <dir>\n  <name>ab</name>\n  <len>0</len>\n"
                            "  <time>1</time>\n";
    // What follows a comment inside the directory: one more file, then the ends of the directory
    // and the root.
    const QByteArray between = "\n  <file>\n   <name>x</name>\n   <len>1</len>\n   <time>2</time>\n"
                               "  </file>\n </dir>\n</root>\n";
    // Used in front of the comment instead, which puts the comment after the end of the root. The
    // tail is then a line end and nothing more.
    const QByteArray closed = " </dir>\n</root>\n";
    const struct
    {
        QByteArray before, comment, after;
        bool streamed;
    } cases[] = {
        {"\n  ", "<!-- one directory -->", between, true},
        {"\n  ", "<!-- a -- b -->", between, false},
        {"\n  ", "<!-- a --->", between, false},
        {"\n  ", "<!--caf\xc3\xa9-->", between, false},
        {closed, "<!-- after the root -->", "\n", true},
        {closed, "<!-- left open", "\n", false},
        {closed, "<!-- a --->", "\n", false},
    };
    // Builds a document whose comment starts at offset 1 MiB - back. The white space that makes up
    // the length stands between the opening tag of the pad file and its first field.
    const auto placed = [&](const QByteArray &before, const QByteArray &comment,
                            const QByteArray &after, int back) {
        const QByteArray entry = "<name>p</name><len>0</len><time>0</time></file>\n" + before;
        // The 8 is the length of the indented opening tag of the file. Head, those 8 bytes, the
        // spaces and entry together come to 1 MiB - back, where the comment begins. The sum must
        // not be negative, so what stands before the comment has to fit into the first read.
        const int spaces = firstRead - back - head.size() - 8 - entry.size();
        return head + "  <file>" + QByteArray(spaces, ' ') + entry + comment + after;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.comment.toStdString());
        // Documents for different values of back differ only in the number of spaces, which no
        // catalogue shows, so one reading by the tree reader serves the whole inner loop.
        const Catalogue expected =
            reference::readCatalogue(placed(c.before, c.comment, c.after, 0));
        // Equal results could also be two refusals. Rows marked as not streamed have no such
        // check, since a comment left to the general reader may be good or bad.
        if (c.streamed) {
            EXPECT_FALSE(expected.refused);
        }
        // Both ends are included. At 0 the comment starts with the second read; at its full size
        // it lies wholly in the first, and the byte after it is the first one outside.
        for (int back = 0; back <= c.comment.size(); ++back) {
            SCOPED_TRACE("first byte past the read: " + std::to_string(back));
            const QByteArray bytes = placed(c.before, c.comment, c.after, back);
            // Confirms that the pad arithmetic put the comment where the cut is meant to fall.
            ASSERT_EQ(bytes.indexOf(c.comment), firstRead - back);
            bool usedGeneralPath = false;
            EXPECT_EQ(shipped(bytes, &usedGeneralPath), expected);
            EXPECT_EQ(usedGeneralPath, !c.streamed);
        }
    }
    // A comment longer than half the buffer makes the reader grow it.
    const QByteArray longComment = "<!--" + QByteArray(700000, 'c') + "-->";
    // The comment is 700,007 bytes long and starts 600,000 before the end of the first read, which
    // is more than half of 1 MiB. The last 100,007 bytes come with later reads. It is tried
    // between entries and after the root.
    for (const QByteArray &before : {QByteArray("\n  "), closed}) {
        const QByteArray bytes =
            placed(before, longComment, before == closed ? "\n" : between, 600000);
        // Set to true beforehand, so the final check also fails if the reader does not touch it.
        bool usedGeneralPath = true;
        EXPECT_EQ(shipped(bytes, &usedGeneralPath), reference::readCatalogue(bytes));
        EXPECT_FALSE(usedGeneralPath);
    }
}

// A second load starts the catalogue afresh: no name of the first stays findable unlisted
// (an update of it would then be left out of the saved document).
TEST_F(Equivalence, ASecondLoadStartsTheCatalogueAfresh)
{
    // The first catalogue has x in the directory ab and y directly in the root. The second has x
    // again, elsewhere and with another length, and lacks both ab and y.
    writeCatalogue(doc(dirEntry("ab", fileEntry("x", "1")) + fileEntry("y", "2")));
    BackupFilesManager manager(root().c_str(), "id");
    manager.loadBaseInfo();
    // Passed through the reference reader and writer, which brings the second document into the
    // written form, line ends included.
    writeCatalogue(reference::writeCatalogue(
        reference::readCatalogue(doc(dirEntry("cd", fileEntry("x", "3"))))));
    manager.loadBaseInfo();
    EXPECT_EQ(listing(&manager, ""), (std::vector<std::string>{"cd"}));
    // x occurs in both documents, so the 3 shows that the second load replaced the length 1 of the
    // first.
    EXPECT_EQ(manager.getSize("x"), 3);
    // y was in the first document only. A name without a record has size 0 here, while a leftover
    // would give 2.
    EXPECT_EQ(manager.getSize("y"), 0);
    EXPECT_EQ(manager.countInDir("/ab"), 0u);
    // y must now be treated as a new file and listed in the root again. Had its old record
    // survived, the update would find it and the name would remain unlisted.
    EXPECT_EQ(manager.updateFile((root() + "/id/y").c_str(), 4), 0);
    EXPECT_EQ(listing(&manager, ""), (std::vector<std::string>{"cd", "y"}));
}

// ---- The tree of a document that is not in the written form ---------------------------

// Within the limits, the library's parse builds the very tree that
// QDomDocument::setContent(bytes) builds, in one pass or in two.
TEST(Trees, AreThoseThatSetContentBuilds)
{
    std::vector<Case> cases = corpus();
    const std::vector<Case> more = entityCases();
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label + (" " + c.bytes.left(200).toStdString()));
        // Beyond the limits the two parsers are not expected to agree, so those documents are left
        // out of this comparison.
        if (!reference::parserView(c.bytes).withinLimits())
            continue;
        QDomDocument shipped, plain;
        // Compares the two verdicts first; documents that neither parser accepts count as
        // agreement.
        EXPECT_EQ(backupfiles::parseDocument(c.bytes, shipped), plain.setContent(c.bytes));
        // The trees are compared by their text, which brings out differences in elements, text,
        // comments and the document type. This is done for rejected documents as well.
        EXPECT_EQ(shipped.toString(), plain.toString());
    }
}

// ---- The direct writer ----------------------------------------------------------------

void expectSameBytes(const Catalogue &catalogue)
{
    // writeHeld is used for the expected bytes because a catalogue made here may hold things that
    // no document can.
    EXPECT_EQ(backupfiles::writeCatalogueDocument(toStore(catalogue)),
              reference::writeHeld(catalogue));
}

TEST(Writer, TheCorpusCataloguesAreWrittenAsTheTreeWriterWritesThem)
{
    for (const Case &c : corpus()) {
        SCOPED_TRACE(c.label);
        // Refused documents take part too: what the reference reader returns for them is written
        // like any other catalogue.
        expectSameBytes(reference::readCatalogue(c.bytes));
    }
}

TEST(Writer, OddShapesAreWrittenAsTheTreeWriterWritesThem)
{
    Catalogue catalogue;
    // The list has d twice, a name that gets no record, and a null string, whose record is added
    // further down under the same null key.
    catalogue.rootNames =
        QStringList{QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("gone"),
                    QStringLiteral("d"), QStringLiteral("e"), QString()};
    // A directory inside a directory, a file holding files, a listed name without a
    // record, a record whose name differs from its key, an empty directory.
    catalogue.records.insert(QStringLiteral("d"),
                             Record{QStringLiteral("d"),
                                    {QStringLiteral("e"), QStringLiteral("gone"),
                                     QStringLiteral("f"), QStringLiteral("d")},
                                    true,
                                    1,
                                    2});
    catalogue.records.insert(QStringLiteral("e"), Record{QStringLiteral("e"), {}, true, 0, 0});
    // The key is f but the record says other, so the bytes show which of the two is written. The
    // length is the largest unsigned 32-bit value and the time the smallest signed 64-bit one, the
    // longest numbers these fields can give.
    catalogue.records.insert(QStringLiteral("f"), Record{QStringLiteral("other"),
                                                         {QStringLiteral("e")},
                                                         false,
                                                         4294967295u,
                                                         std::numeric_limits<qint64>::min()});
    catalogue.records.insert(QString(),
                             Record{QString(), {}, false, 0, std::numeric_limits<qint64>::max()});
    // The directory d lists itself among its children. A writer that followed child names
    // downwards without a stop would not come to an end on this catalogue.
    expectSameBytes(catalogue);
    expectSameBytes(Catalogue());
    // The root names stay while all records go, so each listed name is now without a record.
    catalogue.records.clear();
    expectSameBytes(catalogue);
}

TEST(Writer, EveryCodeUnitIsWrittenAsTheTreeWriterWritesIt)
{
    QStringList names;
    // Goes through all 65,536 code units. The counter is wider than 16 bits on purpose: a ushort
    // would wrap to 0 after 0xffff and the loop would not end. The letters on both sides keep a
    // white-space unit from standing alone and a surrogate from finding a partner.
    for (uint u = 0; u <= 0xffff; ++u)
        names.append(QStringLiteral("a") + QChar(ushort(u)) + QStringLiteral("b"));
    names.append(QString(QChar(0xd800)));
    names.append(QString(QChar(0xdfff)));
    // The two halves make one valid pair, the last character of Unicode, U+10FFFF. The two names
    // before it hold a half alone.
    names.append(QString(QChar(0xdbff)) + QChar(0xdfff));
    expectSameBytes(catalogueOfNames(names));
}

// Names that the tree writer's document would lose or make unreadable: every one comes
// back from the library's document through the tree reader, none is left out.
TEST(Writer, EveryNameOfOneCodeUnitComesBack)
{
    QStringList names;
    // Here each unit is the whole name, so white space, control characters and lone surrogates
    // have no neighbour that would keep them from being lost.
    for (uint u = 0; u <= 0xffff; ++u)
        names.append(QString(QChar(ushort(u))));
    // Combinations of the same difficult units: white space only, noncharacters next to lone
    // surrogates, a surrogate pair in the wrong order, and a noncharacter between the brackets and
    // the sign that would end a CDATA section.
    names << QStringLiteral(" \t\r\n") << QStringLiteral("\r\n")
          << QString(QChar(0x2028)) + QChar(0xa0) << QString(QChar(0xfffe)) + QChar(0xd800)
          << QString(QChar(0xdc00)) + QChar(0xd800)
          << QStringLiteral("]]") + QChar(0xffff) + QStringLiteral(">");
    const Catalogue catalogue = catalogueOfNames(names);
    const QByteArray written = backupfiles::writeCatalogueDocument(toStore(catalogue));
    // Compared with the catalogue that went in, not with another reading of it, so a name dropped
    // or altered on the way is noticed.
    EXPECT_EQ(reference::readCatalogue(written), catalogue);
    EXPECT_EQ(written, reference::writeHeld(catalogue));
}

TEST(Writer, RandomNamesAreWrittenAsTheTreeWriterWritesThem)
{
    // Characters weighted towards those the writer treats apart.
    const ushort special[] = {'<',    '>',    '&',    ']',    '"',    '\'',   '\r',   '\n',  '\t',
                              ' ',    0,      1,      0x7f,   0x80,   0x85,   0xa0,   0xe9,  0x4e2d,
                              0xd83d, 0xde00, 0xdbff, 0xdc00, 0xfeff, 0xfffe, 0xffff, 0x2028};
    std::mt19937 random(6);
    QStringList names;
    for (int n = 0; n < 5000; ++n) {
        QString name;
        // Lengths run from 0 to 11. Empty and repeated names therefore occur, and a repeated name
        // is listed twice with one record.
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            // One character in four is any code unit, one in four a small letter, and two in four
            // come from the special list. Surrogates are drawn singly, so they mostly stand
            // without a partner but may also form a pair.
            const uint pick = random() % 4;
            if (pick == 0)
                name += QChar(ushort(random() % 0x10000));
            else if (pick == 1)
                name += QLatin1Char(char('a' + random() % 26));
            else
                name += QChar(special[random() % (sizeof special / sizeof *special)]);
        }
        names.append(name);
    }
    expectSameBytes(catalogueOfNames(names));
}

TEST(Writer, StreamedToADeviceItWritesTheSameBytes)
{
    // Several of the writer's blocks, with names that cross their ends.
    QStringList names;
    // Numbers divisible by three are filled with ampersands, five bytes each once escaped, the
    // others with a letter that takes two bytes in UTF-8. A block may thus end inside an escape or
    // inside a character.
    for (int i = 0; i < 30000; ++i)
        names.append(QString::number(i) + QString(i % 89, QChar(i % 3 ? 0xe9 : '&')));
    const Catalogue catalogue = catalogueOfNames(names);
    const backupfiles::RecordStore records = toStore(catalogue);
    QBuffer device;
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_TRUE(backupfiles::writeCatalogueDocument(records, device));
    // The output must exceed 3,145,728 bytes, or the claim that it spans several blocks would not
    // hold.
    EXPECT_GT(device.data().size(), 3 << 20);
    EXPECT_EQ(device.data(), reference::writeCatalogue(catalogue));

    QBuffer empty;
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    Catalogue gone;
    // A root name without a record: the writer must give the same bytes as for a catalogue with
    // nothing in it.
    gone.rootNames = QStringList{QStringLiteral("gone")};
    EXPECT_TRUE(backupfiles::writeCatalogueDocument(toStore(gone), empty));
    EXPECT_EQ(empty.data(), reference::writeCatalogue(Catalogue()));

    // A device that takes nothing makes the write fail.
    QBuffer closed;
    // A QBuffer opened for reading only refuses writes, which stands for a device that fails.
    ASSERT_TRUE(closed.open(QIODevice::ReadOnly));
    // The result must be false, as a caller has no other sign here that the document was not
    // saved.
    EXPECT_FALSE(backupfiles::writeCatalogueDocument(records, closed));
}

TEST(Writer, TheLocaleCodecChangesNothing)
{
    // QDomDocument::toByteArray writes through a UTF-8 stream whatever the locale is.
    QTextCodec *const original = QTextCodec::codecForLocale();
    // This codec has the accented letter, but as one byte, and lacks the Chinese character, so any
    // use of it by the writer would change the output.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    expectSameBytes(
        catalogueOfNames({QString::fromUtf8("caf\xc3\xa9 \xe4\xb8\xad"), QStringLiteral("\r&<")}));
    // The locale codec belongs to the whole process, so it is put back for the tests that follow.
    // The checks above are of the EXPECT kind and do not leave the function early.
    QTextCodec::setCodecForLocale(original);
}

TEST(Writer, WhatItWritesIsStreamedBack)
{
    std::mt19937 random(7);
    QStringList names;
    for (int n = 0; n < 2000; ++n) {
        QString name;
        // The units run from 0xa0 to 0x309f, which excludes ASCII, control characters and
        // surrogates. In UTF-8 they take two or three bytes, so the names test decoding rather
        // than escapes.
        for (int i = 0; i < 8; ++i)
            name += QChar(ushort(0xa0 + random() % 0x3000));
        names.append(name);
    }
    const Catalogue catalogue = catalogueOfNames(names);
    const QByteArray bytes = backupfiles::writeCatalogueDocument(toStore(catalogue));
    QBuffer device;
    device.setData(bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    backupfiles::RecordStore records;
    // Called directly, with no general reader to fall back on: success means that the streaming
    // reader took the whole document. The buffer must already be open, and the size is that of the
    // complete document.
    ASSERT_TRUE(backupfiles::readWrittenCatalogue(device, bytes.size(), records));
    EXPECT_EQ(fromStore(records), reference::readCatalogue(bytes));
}

// ---- Odd documents ---------------------------------------------------------------

// Documents of every oddity of markup, encoding, entities and fields, each with its label.
const QByteArray oddHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE files>\n";
// A directory with one file, written without white space between the tags. Most documents below
// use it as the entry that should survive the oddity around it.
const QByteArray dirAb = "<dir><name>ab</name><len>0</len><time>1</time>"
                         "<file><name>ab00000000000000000000000000000000000000</name>"
                         "<len>5</len><time>2</time></file></dir>";

struct OddDocument
{
    const char *label;
    // Holds its length with it, which the UTF-16 document needs: its 7 characters are 14 bytes,
    // half of them NUL.
    QByteArray bytes;
};

std::vector<OddDocument> oddDocuments()
{
    // As comment text this is by itself as long as a 1 MiB read, so the comment that holds it
    // cannot fit into one.
    const QByteArray big(1 << 20, 'x');
    // Two rows at the end declare a general and a parameter entity of one name, in either order.
    // XML keeps the two kinds apart, so the two references expand to 1,200,000 characters, more
    // than 1 MiB. Sizes looked up by name alone could take the one-character parameter entity
    // instead and arrive at 2.
    std::vector<OddDocument> d = {
        {"comment before root", oddHead + "<!--c--><root>" + dirAb + "</root>"},
        {"comment inside dir",
         oddHead
             + "<root><dir><!--c--><name>ab</name><len>0</len><time>1</time><!--c-->"
               "<file><!--c--><name>n</name><!--c--><len>1</len><time>2</time><!--c--></"
               "file><!--c--></dir></root>"},
        {"comment with single dashes",
         oddHead + "<root><!-- a - b -><!-x - -->" + dirAb + "</root>"},
        {"comment dash dash gt", oddHead + "<root><!---->" + dirAb + "</root>"},
        {"comment ending in dash", oddHead + "<root><!-- a --->" + dirAb + "</root>"},
        {"comment double dash inside", oddHead + "<root><!-- a -- b -->" + dirAb + "</root>"},
        {"comment after root", oddHead + "<root>" + dirAb + "</root><!--c-->\r\n<!--d-->"},
        {"open comment after root", oddHead + "<root>" + dirAb + "</root><!--c"},
        {"half comment opener after root", oddHead + "<root>" + dirAb + "</root><!-"},
        {"comment before declaration", "<!--c-->" + oddHead + "<root>" + dirAb + "</root>"},
        {"comment before doctype", "<?xml version=\"1.0\"?><!--c--><!DOCTYPE files><root/>"},
        {"comment across 1 MiB", oddHead + "<root><!--" + big + "-->" + dirAb + "</root>"},
        {"comment with tab cr lf", oddHead + "<root><!--\t\r\n-->\r\n" + dirAb + "\r</root>\r"},
        {"comment in name text",
         oddHead + "<root><dir><name>a<!--c-->b</name><len>0</len><time>1</time></dir></root>"},
        {"comment in len text",
         oddHead + "<root><dir><name>ab</name><len>1<!--c-->2</len><time>1</time></dir></root>"},
        {"cr lf between markup", oddHead + "<root>\r\n" + dirAb + "\r\n</root>\r\n"},
        {"lone cr in name",
         oddHead + "<root><dir><name>a\rb</name><len>0</len><time>1</time></dir></root>"},
        {"cr lf in name",
         oddHead + "<root><dir><name>a\r\nb</name><len>0</len><time>1</time></dir></root>"},
        {"escaped cr only name",
         oddHead + "<root><dir><name>&#xd;</name><len>0</len><time>1</time></dir></root>"},
        {"bom", "\xef\xbb\xbf" + oddHead + "<root>" + dirAb + "</root>"},
        {"utf16 declared, utf8 bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><root>" + dirAb + "</root>"},
        {"latin1 declared", "<?xml version=\"1.0\" "
                            "encoding=\"ISO-8859-1\"?><root><dir><name>\xe9</name><len>0</"
                            "len><time>1</time></dir></root>"},
        {"latin1 bytes, utf8 declared",
         oddHead + "<root><dir><name>\xe9</name><len>0</len><time>1</time></dir></root>"},
        {"internal subset", "<?xml version=\"1.0\"?><!DOCTYPE files [<!ENTITY e "
                            "\"<file><name>zz</name><len>9</len><time>3</time></file>\">]><root>&e;"
                                + dirAb + "</root>"},
        {"entity as text",
         "<!DOCTYPE files [<!ENTITY e "
         "\"ab\">]><root><dir><name>&e;</name><len>0</len><time>1</time></dir></root>"},
        {"doctype other name", "<!DOCTYPE x><root>" + dirAb + "</root>"},
        {"nbsp only name",
         oddHead + "<root><dir><name>\xc2\xa0</name><len>0</len><time>1</time></dir></root>"},
        {"nel only name",
         oddHead + "<root><dir><name>\xc2\x85</name><len>0</len><time>1</time></dir></root>"},
        {"ideographic space name",
         oddHead + "<root><dir><name>\xe3\x80\x80</name><len>0</len><time>1</time></dir></root>"},
        {"loose file before dir of same name",
         oddHead + "<root><file><name>ab</name><len>7</len><time>1</time></file>" + dirAb
             + "</root>"},
        {"file named as its dir",
         oddHead
             + "<root><dir><name>ab</name><len>0</len><time>1</time><file><name>ab</name><len>3</"
               "len><time>1</time></file><file><name>x</name><len>3</len><time>1</time></file></"
               "dir></root>"},
        {"second name element",
         oddHead
             + "<root><dir><name>ab</name><name>cd</name><len>0</len><time>1</time></dir></root>"},
        {"len with spaces",
         oddHead + "<root><dir><name>ab</name><len> 12 </len><time>\t-5\n</time></dir></root>"},
        {"len overflow", oddHead
                             + "<root><dir><name>ab</name><len>4294967296</"
                               "len><time>99999999999999999999</time></dir></root>"},
        {"len plus",
         oddHead + "<root><dir><name>ab</name><len>+7</len><time>+8</time></dir></root>"},
        {"len 9 digits max", oddHead
                                 + "<root><dir><name>ab</name><len>999999999</"
                                   "len><time>-999999999999999999</time></dir></root>"},
        {"time minus only",
         oddHead + "<root><dir><name>ab</name><len>0</len><time>-</time></dir></root>"},
        {"empty name", oddHead
                           + "<root><dir><name></name><len>0</len><time>1</time></dir><file><name/"
                             "><len>1</len><time>1</time></file></root>"},
        {"self-closing fields", oddHead + "<root><dir><name/><len/><time/></dir></root>"},
        {"cdata name",
         oddHead
             + "<root><dir><name><![CDATA[a&b]]></name><len>0</len><time>1</time></dir></root>"},
        {"gt escape ]]>",
         oddHead + "<root><dir><name>a]]&gt;</name><len>0</len><time>1</time></dir></root>"},
        {"pi between markup", oddHead + "<root><?pi x?>" + dirAb + "</root>"},
        {"no declaration single quotes",
         "<?xml version='1.0' encoding='utf-8'?><root>" + dirAb + "</root>"},
        {"declaration standalone",
         "<?xml version=\"1.0\" standalone=\"yes\"?><root>" + dirAb + "</root>"},
        {"upper hex 40 file", oddHead
                                  + "<root><dir><name>AB</name><len>0</len><time>1</"
                                    "time><file><name>AB00000000000000000000000000000000000000</"
                                    "name><len>1</len><time>1</time></file></dir></root>"},
        {"hex 40 directory", oddHead
                                 + "<root><dir><name>ab00000000000000000000000000000000000000</"
                                   "name><len>0</len><time>1</time></dir>"
                                   "<file><name>ab00000000000000000000000000000000000000</"
                                   "name><len>4</len><time>1</time></file></root>"},
        {"nul char ref",
         oddHead + "<root><dir><name>a&#0;</name><len>0</len><time>1</time></dir></root>"},
        {"surrogate char ref",
         oddHead + "<root><dir><name>a&#xD800;</name><len>0</len><time>1</time></dir></root>"},
        {"fffe char ref",
         oddHead + "<root><dir><name>a&#xFFFE;</name><len>0</len><time>1</time></dir></root>"},
        {"astral char",
         oddHead
             + "<root><dir><name>a\xf0\x9f\x98\x80</name><len>0</len><time>1</time></dir></root>"},
        {"attribute on file",
         oddHead + "<root><dir a=\"1\"><name>ab</name><len>0</len><time>1</time></dir></root>"},
        {"root other name", oddHead + "<files>" + dirAb + "</files>"},
        {"nothing after declaration", oddHead},
        {"empty", ""},
        {"trailing garbage", oddHead + "<root>" + dirAb + "</root>x"},
        {"two roots", oddHead + "<root/><root/>"},
        {"element inside name",
         oddHead + "<root><dir><name>a<b>c</b>d</name><len>0</len><time>1</time></dir></root>"},
        {"space chunk before comment",
         oddHead + "<root><dir><name> <!--c-->a</name><len>0</len><time>1</time></dir></root>"},
        {"space chunk around element",
         oddHead + "<root><dir><name> <b/> x </name><len>0</len><time>1</time></dir></root>"},
        {"space cdata then text",
         oddHead + "<root><dir><name><![CDATA[ ]]>a</name><len>0</len><time>1</time></dir></root>"},
        {"space only cdata",
         oddHead + "<root><dir><name><![CDATA[ ]]></name><len>0</len><time>1</time></dir></root>"},
        {"space entity then text",
         "<!DOCTYPE files [<!ENTITY s \" "
         "\">]><root><dir><name>&s;a&s;</name><len>0</len><time>1</time></dir></root>"},
        {"space entity only",
         "<!DOCTYPE files [<!ENTITY s \" "
         "\">]><root><dir><name>&s;</name><len>0</len><time>1</time></dir></root>"},
        {"entity with markup and space",
         "<!DOCTYPE files [<!ENTITY s \" <!--x--> "
         "\">]><root><dir><name>&s;b</name><len>0</len><time>1</time></dir></root>"},
        {"entity giving a dir",
         "<!DOCTYPE files [<!ENTITY d "
         "\"<dir><name>ab</name><len>3</len><time>1</time><file><name>q</name><len>1</len><time>1</"
         "time></file></dir>\">]><root>&d;&d;</root>"},
        {"entity giving a whole file body",
         "<!DOCTYPE files [<!ENTITY f "
         "\"<name>z</name><len>2</len>\">]><root><file>&f;<time>5</time></file></root>"},
        {"nested unknown element",
         oddHead + "<root><x>" + dirAb
             + "</x><x><file><name>l</name><len>1</len><time>1</time></file></x></root>"},
        {"dir in dir", oddHead
                           + "<root><dir><name>ab</name><len>0</len><time>1</time><dir><name>cd</"
                             "name><len>0</len><time>1</time></dir></dir></root>"},
        {"file without name", oddHead
                                  + "<root><dir><name>ab</name><len>0</len><time>1</"
                                    "time><file><len>1</len><time>1</time></file></dir></root>"},
        {"fields in odd order",
         oddHead
             + "<root><dir><time>9</time><len>8</len><name>ab</name><file><time>1</time><name>f</"
               "name></file></dir></root>"},
        {"name as attribute-ish", oddHead + "<root><dir name=\"ab\"><len>0</len></dir></root>"},
        {"prefixed elements",
         oddHead
             + "<root "
               "xmlns:p=\"u\"><p:dir><p:name>ab</p:name></p:dir><dir><name>x</name></dir></root>"},
        {"text directly in root", oddHead + "<root>hello" + dirAb + "bye</root>"},
        {"text in dir",
         oddHead + "<root><dir>zz<name>ab</name>yy<len>0</len><time>1</time>ww</dir></root>"},
        {"pi in name",
         oddHead + "<root><dir><name>a<?p x?>b</name><len>0</len><time>1</time></dir></root>"},
        {"char refs decimal",
         oddHead
             + "<root><dir><name>&#97;&#x62;</name><len>&#49;</len><time>1</time></dir></root>"},
        {"char ref tab only",
         oddHead + "<root><dir><name>&#9;</name><len>0</len><time>1</time></dir></root>"},
        {"char ref space then letter",
         oddHead + "<root><dir><name>&#32;a</name><len>0</len><time>1</time></dir></root>"},
        {"cr char ref in middle",
         oddHead + "<root><dir><name>a&#xd;b</name><len>0</len><time>1</time></dir></root>"},
        {"cr lf inside cdata",
         oddHead
             + "<root><dir><name><![CDATA[a\r\nb]]></name><len>0</len><time>1</time></dir></root>"},
        {"attribute default from dtd",
         "<!DOCTYPE files [<!ATTLIST dir name CDATA \"zz\">]><root>" + dirAb + "</root>"},
        {"utf16 le no bom", QByteArray("<\0r\0o\0o\0t\0/\0>\0", 14)},
        {"ebcdic-ish declared", "<?xml version=\"1.0\" encoding=\"IBM037\"?><root/>"},
        {"unknown encoding",
         "<?xml version=\"1.0\" encoding=\"x-nope\"?><root>" + dirAb + "</root>"},
        {"xml 1.1", "<?xml version=\"1.1\"?><root>" + dirAb + "</root>"},
        {"parameter entity of itself", "<!DOCTYPE files [<!ENTITY % a \"%a;\"> %a;]><root/>"},
        {"entities of each other", "<!DOCTYPE files [<!ENTITY a \"&b;\"><!ENTITY b "
                                   "\"&a;\">]><root><dir><name>&a;</name></dir></root>"},
        {"entity nesting elements past the depth",
         [] {
             // The innermost entity is one empty element, and each later one wraps the one before
             // it in another element. The reference to x299 therefore opens 300 nested elements
             // below the root, though no entity's own text nests more than a single element.
             QByteArray b = "<!DOCTYPE files [<!ENTITY x0 \"<a/>\">";
             for (int i = 1; i < 300; ++i)
                 b += "<!ENTITY x" + QByteArray::number(i) + " \"<a>&x" + QByteArray::number(i - 1)
                      + ";</a>\">";
             return b + "]><root>&x299;</root>";
         }()},
        {"unparsed entity",
         "<!DOCTYPE files [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"y\" NDATA n>]><root>"
             + dirAb + "</root>"},
        {"general and parameter entity of one name",
         "<!DOCTYPE files [<!ENTITY % a \"x\"><!ENTITY a \"" + QByteArray(600000, 'y')
             + "\">]><root><dir><name>&a;&a;</name><len>0</len><time>1</time></dir></root>"},
        {"general before parameter of one name",
         "<!DOCTYPE files [<!ENTITY a \"" + QByteArray(600000, 'y')
             + "\"><!ENTITY % a "
               "\"x\">]><root><dir><name>&a;&a;</name><len>0</len><time>1</time></dir></root>"},
    };
    return d;
}

// Comments, line ends, encodings, entities, odd fields and shapes, and documents that are
// none: the streaming reader reads each as the tree reader does, or refuses it alike.
TEST_F(Equivalence, OddDocumentsReadAsTheTreeReaderReadsThem)
{
    // The loop variable hides the helper function doc, which cannot be called inside this loop.
    for (const OddDocument &doc : oddDocuments()) {
        SCOPED_TRACE(doc.label);
        // shipped overwrites id.xml for each document, so no case depends on the one before it.
        // For refused documents it also checks that the bytes are handed back unchanged.
        EXPECT_EQ(shipped(doc.bytes), reference::readCatalogue(doc.bytes));
    }
}

} // namespace

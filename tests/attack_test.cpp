// Hostile input from an outside review: documents the fast and the general readers
// must read as the tree reader does, record-store corner cases and the bounded listing.
#include "support/ReferenceCatalogue.h"
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/RecordStore.h"

#include <QBuffer>
#include <QProcess>
#include <QHash>

#include <random>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reference::Catalogue;

// Pushes unusual documents, names and call sequences through the catalogue code and compares the
// outcome with something simpler that is known in advance. Documents go through the shipped reader
// and the reference tree reader, and both results must be equal. The record store is driven in
// step with a QHash that receives the same adds, removals and copies. Whole managers are then
// assigned, copied, released and reopened to see which records survive and in which backup, and
// the last part runs the command-line tool on names holding control characters.
class AttackReaders : public BackupRoot
{
protected:
    // Stores the bytes as the document of backup "id", reads them with the shipped reader into a
    // fresh record store and turns the result into the reference form, so that both readers can be
    // compared with one equality.
    Catalogue shipped(const QByteArray &bytes)
    {
        writeCatalogue(bytes);
        backupfiles::RecordStore records;
        QByteArray damaged;
        const backupfiles::DocumentState state = backupfiles::readCatalogueDocument(
            path(QStringLiteral("id.xml")), records, damaged, nullptr);
        // The store is converted whatever the state, so records left behind by a damaged document
        // enter the comparison along with the refused flag.
        Catalogue catalogue = reference::fromStore(records);
        if (state == backupfiles::DocumentState::Damaged)
            catalogue.refused = true;
        return catalogue;
    }
};

// The usual prologue. Cases about the declaration, the encoding or the document type spell out
// their own instead.
const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE files>\n";
// An ordinary directory with one file, placed after the oddity in many documents: a reader that
// stumbles there and loses its place also loses these two entries, which makes the difference
// visible.
const QByteArray dirAb = "<dir><name>ab</name><len>0</len><time>1</time>"
                         "<file><name>ab00000000000000000000000000000000000000</name>"
                         "<len>5</len><time>2</time></file></dir>";

struct Document
{
    // Printed through SCOPED_TRACE when the readers disagree, so it should identify the case
    // without its bytes.
    const char *label;
    // A literal converts to QByteArray only up to its first NUL. Input with NUL bytes needs an
    // explicit length, as the UTF-16 case does: seven characters of two bytes, hence 14.
    QByteArray bytes;
};

// Builds the cases for the reader comparison. No expected result stands beside them, because the
// reference reader supplies it; a new case needs only a label and its bytes. Near neighbours are
// deliberate: a space written plainly, as a character reference, in CDATA or through an entity can
// be treated differently by a reader that drops blank text.
std::vector<Document> documents()
{
    // 1 << 20 is 1048576 bytes. With the prologue and the comment opener before it, the comment
    // cannot end within the first MiB of the document, so a reader working in blocks of up to that
    // size must carry it across a boundary.
    const QByteArray big(1 << 20, 'x');
    // The numeric cases sit on both sides of the limits: 999999999 fits in 32 bits, while
    // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold. The time
    // 99999999999999999999 exceeds 64 bits, and the 18-digit negative one still fits.
    std::vector<Document> d = {
        {"comment before root", head + "<!--c--><root>" + dirAb + "</root>"},
        {"comment inside dir",
         head
             + "<root><dir><!--c--><name>ab</name><len>0</len><time>1</time><!--c-->"
               "<file><!--c--><name>n</name><!--c--><len>1</len><time>2</time><!--c--></"
               "file><!--c--></dir></root>"},
        {"comment with single dashes", head + "<root><!-- a - b -><!-x - -->" + dirAb + "</root>"},
        {"comment dash dash gt", head + "<root><!---->" + dirAb + "</root>"},
        {"comment ending in dash", head + "<root><!-- a --->" + dirAb + "</root>"},
        {"comment double dash inside", head + "<root><!-- a -- b -->" + dirAb + "</root>"},
        {"comment after root", head + "<root>" + dirAb + "</root><!--c-->\r\n<!--d-->"},
        {"open comment after root", head + "<root>" + dirAb + "</root><!--c"},
        {"half comment opener after root", head + "<root>" + dirAb + "</root><!-"},
        {"comment before declaration", "<!--c-->" + head + "<root>" + dirAb + "</root>"},
        {"comment before doctype", "<?xml version=\"1.0\"?><!--c--><!DOCTYPE files><root/>"},
        {"comment across 1 MiB", head + "<root><!--" + big + "-->" + dirAb + "</root>"},
        {"comment with tab cr lf", head + "<root><!--\t\r\n-->\r\n" + dirAb + "\r</root>\r"},
        {"comment in name text",
         head + "<root><dir><name>a<!--c-->b</name><len>0</len><time>1</time></dir></root>"},
        {"comment in len text",
         head + "<root><dir><name>ab</name><len>1<!--c-->2</len><time>1</time></dir></root>"},
        {"cr lf between markup", head + "<root>\r\n" + dirAb + "\r\n</root>\r\n"},
        {"lone cr in name",
         head + "<root><dir><name>a\rb</name><len>0</len><time>1</time></dir></root>"},
        {"cr lf in name",
         head + "<root><dir><name>a\r\nb</name><len>0</len><time>1</time></dir></root>"},
        {"escaped cr only name",
         head + "<root><dir><name>&#xd;</name><len>0</len><time>1</time></dir></root>"},
        {"bom", "\xef\xbb\xbf" + head + "<root>" + dirAb + "</root>"},
        {"utf16 declared, utf8 bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><root>" + dirAb + "</root>"},
        {"latin1 declared", "<?xml version=\"1.0\" "
                            "encoding=\"ISO-8859-1\"?><root><dir><name>\xe9</name><len>0</"
                            "len><time>1</time></dir></root>"},
        {"latin1 bytes, utf8 declared",
         head + "<root><dir><name>\xe9</name><len>0</len><time>1</time></dir></root>"},
        {"internal subset", "<?xml version=\"1.0\"?><!DOCTYPE files [<!ENTITY e "
                            "\"<file><name>zz</name><len>9</len><time>3</time></file>\">]><root>&e;"
                                + dirAb + "</root>"},
        {"entity as text",
         "<!DOCTYPE files [<!ENTITY e "
         "\"ab\">]><root><dir><name>&e;</name><len>0</len><time>1</time></dir></root>"},
        {"doctype other name", "<!DOCTYPE x><root>" + dirAb + "</root>"},
        {"nbsp only name",
         head + "<root><dir><name>\xc2\xa0</name><len>0</len><time>1</time></dir></root>"},
        {"nel only name",
         head + "<root><dir><name>\xc2\x85</name><len>0</len><time>1</time></dir></root>"},
        {"ideographic space name",
         head + "<root><dir><name>\xe3\x80\x80</name><len>0</len><time>1</time></dir></root>"},
        {"loose file before dir of same name",
         head + "<root><file><name>ab</name><len>7</len><time>1</time></file>" + dirAb + "</root>"},
        {"file named as its dir",
         head
             + "<root><dir><name>ab</name><len>0</len><time>1</time><file><name>ab</name><len>3</"
               "len><time>1</time></file><file><name>x</name><len>3</len><time>1</time></file></"
               "dir></root>"},
        {"second name element",
         head + "<root><dir><name>ab</name><name>cd</name><len>0</len><time>1</time></dir></root>"},
        {"len with spaces",
         head + "<root><dir><name>ab</name><len> 12 </len><time>\t-5\n</time></dir></root>"},
        {"len overflow", head
                             + "<root><dir><name>ab</name><len>4294967296</"
                               "len><time>99999999999999999999</time></dir></root>"},
        {"len plus", head + "<root><dir><name>ab</name><len>+7</len><time>+8</time></dir></root>"},
        {"len 9 digits max", head
                                 + "<root><dir><name>ab</name><len>999999999</"
                                   "len><time>-999999999999999999</time></dir></root>"},
        {"time minus only",
         head + "<root><dir><name>ab</name><len>0</len><time>-</time></dir></root>"},
        {"empty name", head
                           + "<root><dir><name></name><len>0</len><time>1</time></dir><file><name/"
                             "><len>1</len><time>1</time></file></root>"},
        {"self-closing fields", head + "<root><dir><name/><len/><time/></dir></root>"},
        {"cdata name",
         head + "<root><dir><name><![CDATA[a&b]]></name><len>0</len><time>1</time></dir></root>"},
        {"gt escape ]]>",
         head + "<root><dir><name>a]]&gt;</name><len>0</len><time>1</time></dir></root>"},
        {"pi between markup", head + "<root><?pi x?>" + dirAb + "</root>"},
        {"no declaration single quotes",
         "<?xml version='1.0' encoding='utf-8'?><root>" + dirAb + "</root>"},
        {"declaration standalone",
         "<?xml version=\"1.0\" standalone=\"yes\"?><root>" + dirAb + "</root>"},
        {"upper hex 40 file", head
                                  + "<root><dir><name>AB</name><len>0</len><time>1</"
                                    "time><file><name>AB00000000000000000000000000000000000000</"
                                    "name><len>1</len><time>1</time></file></dir></root>"},
        {"hex 40 directory", head
                                 + "<root><dir><name>ab00000000000000000000000000000000000000</"
                                   "name><len>0</len><time>1</time></dir>"
                                   "<file><name>ab00000000000000000000000000000000000000</"
                                   "name><len>4</len><time>1</time></file></root>"},
        {"nul char ref",
         head + "<root><dir><name>a&#0;</name><len>0</len><time>1</time></dir></root>"},
        {"surrogate char ref",
         head + "<root><dir><name>a&#xD800;</name><len>0</len><time>1</time></dir></root>"},
        {"fffe char ref",
         head + "<root><dir><name>a&#xFFFE;</name><len>0</len><time>1</time></dir></root>"},
        {"astral char",
         head + "<root><dir><name>a\xf0\x9f\x98\x80</name><len>0</len><time>1</time></dir></root>"},
        {"attribute on file",
         head + "<root><dir a=\"1\"><name>ab</name><len>0</len><time>1</time></dir></root>"},
        {"root other name", head + "<files>" + dirAb + "</files>"},
        {"nothing after declaration", head},
        {"empty", ""},
        {"trailing garbage", head + "<root>" + dirAb + "</root>x"},
        {"two roots", head + "<root/><root/>"},
        {"element inside name",
         head + "<root><dir><name>a<b>c</b>d</name><len>0</len><time>1</time></dir></root>"},
        {"space chunk before comment",
         head + "<root><dir><name> <!--c-->a</name><len>0</len><time>1</time></dir></root>"},
        {"space chunk around element",
         head + "<root><dir><name> <b/> x </name><len>0</len><time>1</time></dir></root>"},
        {"space cdata then text",
         head + "<root><dir><name><![CDATA[ ]]>a</name><len>0</len><time>1</time></dir></root>"},
        {"space only cdata",
         head + "<root><dir><name><![CDATA[ ]]></name><len>0</len><time>1</time></dir></root>"},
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
         head + "<root><x>" + dirAb
             + "</x><x><file><name>l</name><len>1</len><time>1</time></file></x></root>"},
        {"dir in dir", head
                           + "<root><dir><name>ab</name><len>0</len><time>1</time><dir><name>cd</"
                             "name><len>0</len><time>1</time></dir></dir></root>"},
        {"file without name", head
                                  + "<root><dir><name>ab</name><len>0</len><time>1</"
                                    "time><file><len>1</len><time>1</time></file></dir></root>"},
        {"fields in odd order",
         head
             + "<root><dir><time>9</time><len>8</len><name>ab</name><file><time>1</time><name>f</"
               "name></file></dir></root>"},
        {"name as attribute-ish", head + "<root><dir name=\"ab\"><len>0</len></dir></root>"},
        {"prefixed elements",
         head
             + "<root "
               "xmlns:p=\"u\"><p:dir><p:name>ab</p:name></p:dir><dir><name>x</name></dir></root>"},
        {"text directly in root", head + "<root>hello" + dirAb + "bye</root>"},
        {"text in dir",
         head + "<root><dir>zz<name>ab</name>yy<len>0</len><time>1</time>ww</dir></root>"},
        {"pi in name",
         head + "<root><dir><name>a<?p x?>b</name><len>0</len><time>1</time></dir></root>"},
        {"char refs decimal",
         head + "<root><dir><name>&#97;&#x62;</name><len>&#49;</len><time>1</time></dir></root>"},
        {"char ref tab only",
         head + "<root><dir><name>&#9;</name><len>0</len><time>1</time></dir></root>"},
        {"char ref space then letter",
         head + "<root><dir><name>&#32;a</name><len>0</len><time>1</time></dir></root>"},
        {"cr char ref in middle",
         head + "<root><dir><name>a&#xd;b</name><len>0</len><time>1</time></dir></root>"},
        {"cr lf inside cdata",
         head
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
             // x0 is a single empty element and each later entity wraps the one before it in
             // another <a>. x1 is therefore two levels deep and x299 is 300, although the document
             // itself contains only one short reference. The lambda is called on the spot because
             // the list needs an expression here.
             QByteArray b = "<!DOCTYPE files [<!ENTITY x0 \"<a/>\">";
             for (int i = 1; i < 300; ++i)
                 b += "<!ENTITY x" + QByteArray::number(i) + " \"<a>&x" + QByteArray::number(i - 1)
                      + ";</a>\">";
             // The reference names the last entity the loop defined, so it must change together
             // with the loop's bound of 300.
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

TEST_F(AttackReaders, EveryDocumentReadsAsTheTreeReaderReadsIt)
{
    for (const Document &doc : documents()) {
        SCOPED_TRACE(doc.label);
        // An EXPECT rather than an ASSERT, so one run reports every document on which the readers
        // differ.
        EXPECT_EQ(shipped(doc.bytes), reference::readCatalogue(doc.bytes));
    }
}

// ---- The record store against a plain hash, with copies -----------------------------

struct Entry
{
    // What the plain hash remembers for a name. The time passed to the store is not modelled, so
    // these comparisons say nothing about it.
    bool isDirectory;
    quint32 size;
};
using Model = QHash<QString, Entry>;

// Names that a packing or a comparison could confuse: hex digits in both cases, 40
// characters that are not all hex, names one case apart, the empty name, wide and
// very long names.
QStringList trickyNames()
{
    // Exactly 40 characters, all hex, and ending in 5; the variants below depend on that last
    // digit.
    const QString hex = QStringLiteral("ab0123456789abcdef0123456789abcdef012345");
    // 0x0100 + '5' is 0x0135, whose low byte equals that of '5': a packing that dropped the high
    // byte would take the name for hex itself. 0xff15 is a digit 5 to Unicode but not a hex digit
    // here. The 39 and 41 character names stand on either side of the packed length, and the one-
    // and two-NUL names differ from each other and from the empty name in length alone.
    QStringList names = {hex,
                         hex.toUpper(),
                         QStringLiteral("aB0123456789abcdef0123456789abcdef012345"),
                         hex.left(39) + QLatin1Char('g'),
                         hex.left(39) + QChar(0x0100 + '5'),
                         hex.left(39) + QChar(0xff10 + 5), // a full-width digit
                         hex.left(39),
                         hex + QLatin1Char('0'),
                         QString(),
                         QStringLiteral("ab"),
                         QStringLiteral("AB"),
                         QStringLiteral("Ab"),
                         QString(QChar(0xe9)),
                         QString(QChar(0x00c9)),
                         QString(QChar(0xd800)),
                         QString(70000, QLatin1Char('n')),
                         QString(70000, QChar(0x4e2d)),
                         QString(1, QChar(0)),
                         QString(2, QChar(0))};
    // Padding to 38 digits after "ab" gives 40 characters: i = 10 ends in "0a". Together with the
    // short decimal names this adds 600 to the 19 above, enough for a table to grow and for names
    // to collide.
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("ab%1").arg(i, 38, 16, QLatin1Char('0')) << QString::number(i);
    return names;
}

// Checks both directions: each name in the model is found in the store with the same fields, and
// each record the store visits is known to the model. The equal counts tie the two together.
void expectSame(const backupfiles::RecordStore &store, const Model &model)
{
    // An ASSERT leaves only this function, not the test that called it, which is why the long test
    // looks at HasFailure afterwards.
    ASSERT_EQ(store.size(), size_t(model.size()));
    for (auto it = model.begin(); it != model.end(); ++it) {
        const backupfiles::Record *found = store.find(it.key());
        // Must be fatal, since the next lines dereference the record. The name is cut to 50
        // characters because some have 70000.
        ASSERT_NE(found, nullptr) << it.key().left(50).toStdString();
        EXPECT_EQ(found->name(), it.key());
        EXPECT_EQ(found->isDirectory(), it->isDirectory);
        EXPECT_EQ(found->size, it->size);
    }
    size_t visited = 0;
    store.forEachFound([&](const backupfiles::Record &r) {
        ++visited;
        EXPECT_TRUE(model.contains(r.name()));
    });
    EXPECT_EQ(visited, size_t(model.size()));
}

// Applies one random sequence to a store and to a QHash, and later to a copy of each, and compares
// them at intervals. The model changes with every store operation; a step added to one side only
// would show up as a false difference.
TEST(AttackRecordStore, AddsRemovalsAndCopiesAgreeWithAPlainHash)
{
    const QStringList names = trickyNames();
    // The standard fixes the output of mt19937 for a given seed, so a failing step fails again on
    // the next run.
    std::mt19937 random(7);
    backupfiles::RecordStore a;
    Model ma;
    std::unique_ptr<backupfiles::RecordStore> b;
    Model mb;
    for (int step = 0; step < 20000; ++step) {
        const QString &name = names[int(random() % unsigned(names.size()))];
        // Values 0 to 4 add, 5 to 8 remove and 9 may copy. Adds slightly outnumber removals, and
        // both often hit a name that is already present or already gone.
        const unsigned what = random() % 10;
        // Once a copy exists, odd steps change the copy and even steps the original, so storage
        // still shared between them would show as a change in the wrong one. The model below is
        // chosen by the same condition and has to stay in line with it.
        backupfiles::RecordStore &store = (b && (step & 1)) ? *b : a;
        Model &model = (b && (step & 1)) ? mb : ma;
        if (what < 5) {
            const bool dir = random() % 4 == 0;
            const quint32 size = random();
            // Adding a name that is already there must replace its kind and size without adding a
            // second record, because that is what insert does to the model.
            store.add(name, dir, size, step);
            model.insert(name, Entry{dir, size});
        } else if (what < 9) {
            // The name may be absent; the removal must then leave the store as it was, like the
            // hash.
            store.remove(name);
            model.remove(name);
        } else if (step % 1000 == 999) {
            // A copy, or a copy assigned over the last one; the original goes now and
            // then, and the copy carries on alone.
            if (b && random() % 3 == 0) {
                // The original takes over the copy's content just before the copy is destroyed, so
                // it must not depend on anything the copy owned. After the reset, odd steps also
                // work on the original again.
                a = *b;
                ma = mb;
                b.reset();
            } else {
                // The new store is built before reset destroys any earlier copy. The model is
                // copied in the same step, so both pairs start out equal and drift apart from
                // here.
                b.reset(new backupfiles::RecordStore(a));
                mb = ma;
            }
        }
        // A full comparison walks every record, so it runs only now and then. As 997 is odd, the
        // checks fall in turn after steps on the original and on the copy.
        if (step % 997 == 0) {
            expectSame(a, ma);
            if (b)
                expectSame(*b, mb);
            // Going on after a difference would only repeat it in each later comparison.
            if (HasFatalFailure() || HasFailure())
                return;
        }
    }
    // The last comparison in the loop is at step 19940 (20 times 997); this one covers the steps
    // after it.
    expectSame(a, ma);
    if (b)
        expectSame(*b, mb);
}

// Many names of one run of the table taken out in turn and put back: removal without
// holes must leave every other name findable.
TEST(AttackRecordStore, RemovingMostOfAFullTableKeepsTheRestFindable)
{
    // One below, at and one above 8, 64 and 4096: a table whose capacity is a power of two has its
    // full and just-grown states around these counts.
    for (int n : {7, 8, 9, 63, 64, 65, 4095, 4096, 4097}) {
        SCOPED_TRACE(n);
        backupfiles::RecordStore store;
        Model model;
        for (int i = 0; i < n; ++i) {
            // The names are 40 hex digits and differ only in the last few, so they are equal in
            // length and share a long prefix of zeros.
            const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            store.add(name, false, quint32(i), 0);
            model.insert(name, Entry{false, quint32(i)});
        }
        // Every second name goes. With n = 9 these are 0, 2, 4, 6 and 8, leaving 1, 3, 5 and 7 to
        // be found across the gaps.
        for (int i = 0; i < n; i += 2) {
            const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            store.remove(name);
            model.remove(name);
        }
        expectSame(store, model);
        // Half of the removed names return, as directories of size 1, so an old record that came
        // back to light would differ in kind. With n = 9 they are 0, 4 and 8, which makes seven
        // records.
        for (int i = 0; i < n; i += 4) {
            const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            store.add(name, true, 1, 0);
            model.insert(name, Entry{true, 1});
        }
        expectSame(store, model);
    }
}

// ---- Managers assigned and copied -------------------------------------------------

class AttackManagers : public BackupRoot
{};

// An assigned manager keeps its own journal but takes the other backup's catalogue,
// folder and id. What it records from then on belongs to that other backup; a crash
// before its release must not make the first backup's next creation replay it.
TEST_F(AttackManagers, AnAssignedManagerDoesNotJournalIntoItsFormerBackup)
{
    makeDir(QStringLiteral("a/ab"));
    makeDir(QStringLiteral("b/cd"));
    const std::string foreign = "cd11111111111111111111111111111111111111";
    // The lambda reports by returning a message, and the comparison with the empty string turns
    // any message into a failure of this test. An empty result means both updates were accepted
    // before the process ended.
    EXPECT_EQ(
        inChild([&] {
            BackupFilesManager *a = creatBackupFileManager(root().c_str(), "a");
            BackupFilesManager *b = creatBackupFileManager(root().c_str(), "b");
            if (updateFile(
                    a, at(QStringLiteral("a/ab/ab00000000000000000000000000000000000000")).c_str(),
                    1)
                != 0)
                return std::string("first update refused");
            *a = *b;
            // After the assignment a stands for backup b, so the path lies in b's folder although
            // the handle was created for "a".
            if (updateFile(a, at(QStringLiteral("b/cd/") + QString::fromStdString(foreign)).c_str(),
                           7)
                != 0)
                return std::string("second update refused");
            // The process dies here, neither manager released.
            return std::string();
        }),
        "");
    // Creation is the moment when a journal left by the dead process is replayed. A size of 7 here
    // would mean that the second update had been noted under the first backup.
    BackupFilesManager *a = creatBackupFileManager(root().c_str(), "a");
    EXPECT_EQ(fileSize(a, foreign.c_str()), 0) << "backup a took a name recorded for backup b";
    ASSERT_EQ(releaseBackupFileManager(a), 0);
    // The release has just written a's document, so a foreign record would also have become
    // permanent there.
    EXPECT_FALSE(catalogue(QStringLiteral("a")).contains(foreign.c_str()));
}

// A copy that outlives its original keeps every record, and its release writes them.
TEST_F(AttackManagers, ACopyOutlivesItsOriginal)
{
    writeCatalogue("<root><dir><name>ab</name><len>0</len><time>1</time>"
                   "<file><name>ab00000000000000000000000000000000000000</name><len>5</"
                   "len><time>2</time></file>"
                   "</dir></root>");
    BackupFilesManager *original = creatBackupFileManager(root().c_str(), "id");
    // One manager is made by copy construction and the next by assignment, so both ways of taking
    // over a catalogue are covered.
    auto *copy = new BackupFilesManager(*original);
    BackupFilesManager *assigned = creatBackupFileManager(root().c_str(), "other");
    *assigned = *original;
    // Deleted, not released: the document stays as it was, and the two remaining managers must
    // keep the records alive without their original.
    delete original;
    EXPECT_EQ(fileSize(copy, "ab00000000000000000000000000000000000000"), 5);
    EXPECT_EQ(
        updateFile(copy,
                   at(QStringLiteral("id/ab/ab00000000000000000000000000000000000000")).c_str(), 9),
        0);
    // The update went through copy, yet assigned reports the new size: these managers look at one
    // catalogue and do not hold snapshots of it. Copies of a bare RecordStore behave the other way
    // and part at the first change.
    EXPECT_EQ(fileSize(assigned, "ab00000000000000000000000000000000000000"), 9);
    // Recording a known name changes its entry and adds no second one to the directory.
    EXPECT_EQ(countInDir(assigned, "id/ab"), 1u);
    ASSERT_EQ(releaseBackupFileManager(copy), 0);
    EXPECT_TRUE(catalogue().contains("<len>9</len>"));
    // The catalogue has already been saved through copy; the last holder must still be able to
    // release it.
    ASSERT_EQ(releaseBackupFileManager(assigned), 0);
}

// Every tricky name recorded through the flat functions, saved and read back: each
// keeps its own size, whatever its neighbours one case or one digit away.
TEST_F(AttackManagers, TrickyNamesSurviveARelease)
{
    QStringList names;
    // Six of the 619 names drop out: the empty one, the lone surrogate, the two made of NULs, and
    // the two directory names. "Ab" stays, as a file one case apart from both directories.
    for (const QString &name : trickyNames()) {
        // "ab" and "AB" are the directories below; a lone surrogate and NUL no host
        // can pass as UTF-8.
        if (!name.isEmpty() && !name.contains(QChar(0)) && !name.contains(QChar(0xd800))
            && name != QLatin1String("ab") && name != QLatin1String("AB"))
            names << name;
    }
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/AB")).c_str()), 0);
    // The size is 100 plus the index, so no two names share one and a mix-up shows as a wrong
    // number. The check after reopening computes the same value again.
    for (int i = 0; i < names.size(); ++i)
        ASSERT_EQ(
            updateFile(manager, at(QStringLiteral("id/x/") + names[i]).c_str(), unsigned(100 + i)),
            0);
    // Removed and put back, in one directory, many times over.
    for (int round = 0; round < 3; ++round) {
        // Every third name, put back with its original size, so that the later check needs no
        // exception for it.
        for (int i = 0; i < names.size(); i += 3) {
            removeFile(manager, at(QStringLiteral("id/x/") + names[i]).c_str());
            ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/x/") + names[i]).c_str(),
                                 unsigned(100 + i)),
                      0);
        }
    }
    // Saving and opening again makes the sizes below come from the document and not from the
    // records still in memory.
    ASSERT_EQ(releaseBackupFileManager(manager), 0);
    manager = creatBackupFileManager(root().c_str(), "id");
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].left(60).toStdString());
        EXPECT_EQ(fileSize(manager, names[i].toUtf8().constData()), 100 + i);
    }
    // The listing gives every name back (a removed top-level name stays listed, so
    // one put back is listed more than once).
    QStringList listed;
    // The test does not state under which directory a name ends up; it gathers the listings of the
    // top level and both directories and looks for each name in the whole.
    for (const char *dir : {"id", "id/ab", "id/AB"}) {
        const unsigned n = countInDir(manager, dir);
        for (unsigned k = 0; k < n; ++k) {
            // With no buffer the call returns the number of bytes needed, and the second call with
            // exactly that size must succeed and return the same number. The long name of 70000
            // characters at 0x4e2d takes three bytes each in UTF-8, so 210000 bytes before the
            // closing NUL, far beyond any fixed buffer.
            const int needed = nameInDir(manager, dir, k, nullptr, 0);
            ASSERT_GT(needed, 0);
            std::vector<char> buffer(static_cast<size_t>(needed));
            ASSERT_EQ(nameInDir(manager, dir, k, buffer.data(), unsigned(needed)), needed);
            listed << QString::fromUtf8(buffer.data());
        }
    }
    for (const QString &name : names)
        EXPECT_GE(listed.count(name), 1) << name.left(60).toStdString();
    ASSERT_EQ(releaseBackupFileManager(manager), 0);
}

// removeFile names a file; the catalogue's entry of that last component may be a
// directory that stands elsewhere in the backup, and every file listed in it would go
// with it from the next document.
TEST_F(AttackManagers, RemovingAFileDoesNotDropADirectoryOfTheSameName)
{
    const QString stored = QStringLiteral("ab00000000000000000000000000000000000000");
    writeFile(QStringLiteral("id/ab/") + stored, "x");
    // The file's last component is "ab", the very name under which the catalogue holds the
    // directory.
    writeFile(QStringLiteral("id/Snapshot/ab"), "y");
    writeCatalogue("<root><dir><name>ab</name><len>0</len><time>1</time>"
                   "<file><name>"
                   + stored.toLatin1()
                   + "</name><len>1</len><time>2</time></file>"
                     "</dir></root>");
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    removeFile(manager, at(QStringLiteral("id/Snapshot/ab")).c_str());
    EXPECT_EQ(isDir(manager, "ab"), 1);
    EXPECT_EQ(countInDir(manager, "id/ab"), 1u);
    // The release is needed for the next check: a directory lost from the records would take its
    // file along only when the document is written anew.
    ASSERT_EQ(releaseBackupFileManager(manager), 0);
    EXPECT_TRUE(catalogue().contains(stored.toLatin1()))
        << "the directory's file left the document";
    EXPECT_TRUE(exists(QStringLiteral("id/ab/") + stored));
}

#ifdef BACKUPFILES_TOOL_PATH
// ---- The tool --------------------------------------------------------------------

class AttackTool : public BackupRoot
{
protected:
    // Runs the tool once and returns its standard output, with the exit code in *code. Error
    // output is not part of the result, so the line counts below concern the listing alone.
    QByteArray out(const QStringList &arguments, int *code) const
    {
        QProcess tool;
        tool.start(QStringLiteral(BACKUPFILES_TOOL_PATH), arguments);
        // Gives the tool an end of input at once, so it cannot sit waiting for more.
        tool.closeWriteChannel();
        // False when the tool did not start or took longer than 60 seconds. An ASSERT is not
        // possible in a function that returns a value, so the failure is recorded and the function
        // carries on.
        EXPECT_TRUE(tool.waitForFinished(60000));
        *code = tool.exitCode();
        return tool.readAllStandardOutput();
    }
};

// A document is input like any other: a name with control characters must not reach
// the terminal as escape sequences, and a name with a line end must not forge a line
// of the listing.
TEST_F(AttackTool, NamesFromTheDocumentCannotDriveTheTerminalOrForgeLines)
{
    // &#27; is the escape character and &#7; the bell, which together set a terminal's title;
    // "[31m" switches the text to red. In the second name &#10; is a line end, followed by text
    // shaped like a row of the listing.
    writeCatalogue(
        "<root><dir><name>x&#27;]0;title&#7;&#27;[31mred</name><len>0</len><time>1</time></dir>"
        "<dir><name>a&#10;d          0  1970-01-01T00:00:01Z  "
        "forged</name><len>0</len><time>1</time></dir>"
        "</root>");
    for (const char *command : {"ls", "tree"}) {
        SCOPED_TRACE(command);
        // Starts at a value other than success, so the 0 expected below has to come from the tool.
        int code = -1;
        const QByteArray shown =
            out({QString::fromLatin1(command), path(), QStringLiteral("id")}, &code);
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
        EXPECT_FALSE(shown.contains('\a'));
        // One line for each directory. A line end printed raw from the second name would make it
        // three.
        EXPECT_EQ(shown.count('\n'), 2) << "two entries, two lines";
    }
}
#endif

} // namespace

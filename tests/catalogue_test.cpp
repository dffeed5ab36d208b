// The catalogue document, read and written through a real manager, and the listing
// and lookups a host browses it with.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Strings = std::vector<std::string>;

// A catalogue document of entries given as "d name len time" / "f name len time"
// lines, a file line belonging to the directory above it when indented.
class Catalogue : public BackupRoot
{
protected:
    // Frees a manager the test left open. Deleting does not save, so the documents on disk stay as
    // the test left them.
    void TearDown() override
    {
        if (manager)
            delete manager;
    }

    // Writes the bytes as the document of backup "id" and opens a new manager on it. The pointer
    // is good until the next load, reload or release, each of which ends that manager.
    BackupFilesManager *load(const QByteArray &xml)
    {
        writeCatalogue(xml);
        return reload();
    }

    // Opens the document again as it now stands on disk. The old manager goes first and without a
    // save, so changes it had not released do not reach the document. Deleting null does nothing,
    // which makes this usable as the first call of a test.
    BackupFilesManager *reload()
    {
        delete manager;
        manager = creatBackupFileManager(root().c_str(), "id");
        return manager;
    }

    // Saves and ends the manager. The pointer is cleared because the release has already freed it;
    // TearDown or a later reload would otherwise delete it a second time.
    int release()
    {
        const int result = releaseBackupFileManager(manager);
        manager = nullptr;
        return result;
    }

    // Owned by the fixture, and null before the first load and after a release.
    BackupFilesManager *manager = nullptr;
};

// Builds one element with its three fields, and puts inner after them. Nothing is escaped, so a
// name may carry references such as "a&amp;b", and inner may carry whole entries made by further
// calls.
QByteArray entry(const char *tag, const QByteArray &name, const QByteArray &len = "0",
                 const QByteArray &time = "0", const QByteArray &inner = QByteArray())
{
    return "<" + QByteArray(tag) + "><name>" + name + "</name><len>" + len + "</len><time>" + time
           + "</time>" + inner + "</" + QByteArray(tag) + ">";
}

// Wraps the entries in a document type and a root element. The tag can be changed to show that the
// loader does not depend on it.
QByteArray document(const QByteArray &body, const QByteArray &rootTag = "root")
{
    return "<!DOCTYPE files>\n<" + rootTag + ">" + body + "</" + rootTag + ">\n";
}

// ---- Loading ---------------------------------------------------------------------

TEST_F(Catalogue, DirectoriesComeBeforeLooseFilesInDocumentOrder)
{
    // The two loose files stand before and between the directories in the document, yet the
    // listing gives both directories first. Within each group the order of the document is kept.
    load(document(entry("file", "Info.plist", "512", "7")
                  + entry("dir", "ab", "0", "1",
                          entry("file", "ab01", "3", "2") + entry("file", "ab02", "4", "3"))
                  + entry("file", "Manifest.db", "9", "8") + entry("dir", "cd")));
    EXPECT_EQ(listing(manager, ""), (Strings{"ab", "cd", "Info.plist", "Manifest.db"}));
    EXPECT_EQ(listing(manager, "/ab"), (Strings{"ab01", "ab02"}));
    // A file inside a directory is looked up by its bare name, just as a loose file is.
    EXPECT_EQ(fileSize(manager, "ab02"), 4);
    EXPECT_EQ(fileTime(manager, "Info.plist"), 7);
    EXPECT_EQ(isDir(manager, "cd"), 1);
    EXPECT_EQ(isDir(manager, "ab01"), 0);
}

TEST_F(Catalogue, AnyRootTagLoadsTheSame)
{
    load(document(entry("dir", "ab", "0", "1", entry("file", "ab01")), "catalogue"));
    EXPECT_EQ(listing(manager, ""), Strings{"ab"});
    EXPECT_EQ(listing(manager, "/ab"), Strings{"ab01"});
}

// One text given as both the len and the time of a file, with the value each lookup must return
// for it.
struct NumberCase
{
    const char *text;
    int size; // getSize: the 32 bits read signed
    long long time;
};

// The rows sit on both sides of each limit. 4294967295 fills all 32 bits and reads as -1 when
// signed; 4294967296 no longer fits and gives a len of 0, while the time still holds it.
// 2147483648 is the first size to turn negative. 9223372036854775808 is one more than a signed
// 64-bit number holds, so the time becomes 0 as well. Fractions, letters and empty text give 0 for
// both.
const NumberCase numberCases[] = {
    {"12", 12, 12},
    {"-5", 0, -5},
    {"1.5", 0, 0},
    {"abc", 0, 0},
    {"", 0, 0},
    {"4294967295", -1, 4294967295LL},
    {"4294967296", 0, 4294967296LL},
    {"2147483647", INT_MAX, 2147483647LL},
    // Times are 64-bit: they survive the years after 2038 and dates before 1970.
    {"2147483648", INT_MIN, 2147483648LL},
    {"-1", 0, -1},
    {"9223372036854775807", 0, LLONG_MAX},
    {"-9223372036854775808", 0, LLONG_MIN},
    {"9223372036854775808", 0, 0},
};

TEST_F(Catalogue, LenIsUnsigned32AndTimeIsSigned64)
{
    // All cases go into one document. Each file is named "n" plus its text, which keeps the names
    // distinct and gives the empty text a name of its own.
    QByteArray body;
    for (const NumberCase &c : numberCases)
        body += entry("file", QByteArray("n") + c.text, c.text, c.text);
    load(document(body));
    for (const NumberCase &c : numberCases) {
        SCOPED_TRACE(c.text);
        const std::string name = std::string("n") + c.text;
        EXPECT_EQ(fileSize(manager, name.c_str()), c.size);
        EXPECT_EQ(fileTime(manager, name.c_str()), c.time);
    }
}

TEST_F(Catalogue, FieldsComeFromTheFirstChildOfEachTagAndItsWholeText)
{
    // In the first file the time stands before the name, so the order of the fields is shown not
    // to matter. Its name joins the text of a nested element and a CDATA section into "ab&c", and
    // the second name and second len are ignored. The last file adds an attribute, a comment, a
    // processing instruction and an unknown element, none of which may disturb the name "x&y".
    load(document("<file><time>5</time><name>a<i>b</i><![CDATA[&c]]></name><name>second</name>"
                  "<len>7</len><len>8</len></file>"
                  "<file><name> spaced </name></file>"
                  "<file><name>   </name><len>3</len></file>"
                  "<file attr='x'><!-- note --><?pi?><name>x&amp;y</name><other>9</other></file>"));
    EXPECT_EQ(listing(manager, ""), (Strings{"ab&c", " spaced ", "", "x&y"}));
    EXPECT_EQ(fileSize(manager, "ab&c"), 7);
    EXPECT_EQ(fileTime(manager, "ab&c"), 5);
    // White space alone is no text: that entry has the empty name.
    EXPECT_EQ(fileSize(manager, ""), 3);
    // The spaces around a name belong to it, so the name without them finds nothing.
    EXPECT_EQ(fileSize(manager, "spaced"), 0);
}

TEST_F(Catalogue, AnEntryWithoutNameHasTheEmptyName)
{
    // The directory has a len but no name of its own. The name inside its file must not be taken
    // for it.
    load(document("<dir><len>4</len><file><name>x</name></file></dir>"));
    EXPECT_EQ(listing(manager, ""), Strings{""});
    EXPECT_EQ(isDir(manager, ""), 1);
    // A null name is looked up as the empty name, so it finds this directory too.
    EXPECT_EQ(isDir(manager, nullptr), 1);
    // "/" selects the entry with the empty name.
    EXPECT_EQ(listing(manager, "/"), Strings{"x"});
}

// A listing keeps every record in order, but a lookup by name has one answer: the last record in
// the document. The two directories named ab are both listed, while size and contents come from
// the second.
TEST_F(Catalogue, DuplicatesAreKeptAndTheLastRecordWins)
{
    load(document(entry("dir", "ab", "1", "1", entry("file", "ab01") + entry("file", "shared", "1"))
                  + entry("dir", "cd", "0", "0", entry("file", "shared", "2"))
                  + entry("dir", "ab", "2", "2", entry("file", "ab02"))));
    EXPECT_EQ(listing(manager, ""), (Strings{"ab", "cd", "ab"}));
    EXPECT_EQ(fileSize(manager, "ab"), 2);
    // Only the second ab is reachable by path; ab01 and the first "shared" belong to the one it
    // replaced.
    EXPECT_EQ(listing(manager, "/ab"), Strings{"ab02"});
    EXPECT_EQ(isDir(manager, "ab01"), 0);
    EXPECT_EQ(countInDir(manager, "/cd"), 1u);
    // The same rule holds for files in different directories: the one in cd comes later than the
    // one in the first ab, so its size 2 is found.
    EXPECT_EQ(fileSize(manager, "shared"), 2);
}

TEST_F(Catalogue, AFileThatTakesItsDirectorysNameStillFillsThatDirectory)
{
    load(document(entry("dir", "ab", "0", "0", entry("file", "ab", "5") + entry("file", "ab01"))));
    // The map now holds the file; the directory received both names all the same.
    EXPECT_EQ(isDir(manager, "ab"), 0);
    // This is the len of the file; the directory of the same name has 0.
    EXPECT_EQ(fileSize(manager, "ab"), 5);
    EXPECT_EQ(isDir(manager, "ab01"), 0);
    // The file ab belongs to the directory, so the top level still has the directory as its one
    // entry.
    EXPECT_EQ(countInDir(manager, ""), 1u);
}

// Only dir and file elements directly below the root, and file elements directly below such a
// directory, become entries. Anything else is skipped with all it contains.
TEST_F(Catalogue, NestedDirectoriesAndOtherElementsAreSkipped)
{
    load(document(entry("dir", "ab", "0", "0",
                        entry("dir", "inner", "0", "0", entry("file", "deep"))
                            + "<other><file><name>x</name></file></other>")
                  + "<other><dir><name>zz</name></dir></other>"));
    EXPECT_EQ(listing(manager, ""), Strings{"ab"});
    // Neither the inner directory nor the file wrapped in an unknown element is counted in ab.
    EXPECT_EQ(countInDir(manager, "/ab"), 0u);
    for (const char *name : {"inner", "deep", "x", "zz"})
        EXPECT_EQ(isDir(manager, name) + fileSize(manager, name), 0) << name;
}

TEST_F(Catalogue, AMalformedOrMissingDocumentGivesAnEmptyCatalogue)
{
    // A root that is never closed, text that is no XML, and a file of no bytes. The first has a
    // complete directory before the error, and it too must be dropped: a document is taken whole
    // or not at all.
    for (const QByteArray &bytes :
         {QByteArray("<root><dir><name>ab</name></dir>"), QByteArray("not xml"), QByteArray()}) {
        SCOPED_TRACE(bytes.toStdString());
        load(bytes);
        EXPECT_EQ(countInDir(manager, ""), 0u);
        EXPECT_EQ(isDir(manager, "ab"), 0);
    }
    // With the file gone, reload meets a missing document instead of a broken one, and the result
    // is the same empty catalogue.
    QFile::remove(path(QStringLiteral("id.xml")));
    reload();
    EXPECT_EQ(countInDir(manager, ""), 0u);
}

TEST_F(Catalogue, EncodingsAreReadAsTheDocumentDeclares)
{
    const QString name = QStringLiteral("caf\u00e9");
    const QByteArray xml = "<root>" + entry("file", name.toUtf8()) + "</root>";
    // The same name as a single byte, E9, which is not valid UTF-8 by itself. The loader can only
    // read it by following the encoding in the declaration.
    QByteArray latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><root>"
                        + entry("file", name.toLatin1()) + "</root>";
    const QString text = QString::fromUtf8(xml);
    // FF FE is the byte order mark of little-endian UTF-16. A code unit takes two bytes, hence the
    // size times two.
    const QByteArray utf16 =
        "\xff\xfe" + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    for (const QByteArray &bytes : {xml, latin1, utf16}) {
        SCOPED_TRACE(bytes.size());
        load(bytes);
        char buffer[16] = {};
        ASSERT_EQ(fileinDirByIdx(manager, "", 0, buffer), 0);
        // Whatever the document's encoding was, the name leaves this call as Latin-1, with the
        // accented letter in one byte.
        EXPECT_STREQ(buffer, "caf\xe9");
    }
}

// Per-cent signs in either name are part of the name, not place markers.
TEST_F(Catalogue, PerCentSignsInTheNamesStayLiteral)
{
    // Both names hold the markers that QString::arg replaces. If the path were built by filling in
    // one name after the other, the markers of the first would be filled with the second, and the
    // document would not be found.
    makeDir(QStringLiteral("r%2x%1"));
    const QString folder = path(QStringLiteral("r%2x%1"));
    writeFile(QStringLiteral("r%2x%1/i%1d%2.xml"), document(entry("file", "Info.plist", "3")));
    BackupFilesManager *m = creatBackupFileManager(folder.toUtf8().constData(), "i%1d%2");
    EXPECT_EQ(fileSize(m, "Info.plist"), 3);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    // The release wrote back to the same literal name, and no file under a mangled one appeared
    // beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("i%1d%2.xml")});
}

// ---- Nesting and entity limits ------------------------------------------------------

QByteArray nested(int levels)
{
    // The root is level one; the chain sits beside an ordinary directory.
    QByteArray open, close;
    // Counting starts at 1 because the root is the first level: nested(256) writes 255 elements of
    // the chain inside it.
    for (int i = 1; i < levels; ++i) {
        open += "<x>";
        close += "</x>";
    }
    return "<root>" + entry("dir", "ab") + open + close + "</root>";
}

TEST_F(Catalogue, DocumentsNestedDeeperThan256LevelsAreNotRead)
{
    // 256 levels are still read and 257 are not. The directory ab stands before the chain, so its
    // absence shows that the whole document was refused, not just the part beyond the limit.
    load(nested(256));
    EXPECT_EQ(isDir(manager, "ab"), 1);
    load(nested(257));
    EXPECT_EQ(isDir(manager, "ab"), 0);
    // Deep enough to overflow the stack of a tree reader that recursed into it.
    load(nested(100000));
    EXPECT_EQ(isDir(manager, "ab"), 0);
    // A document refused for its depth is treated like a damaged one: the save succeeds and the
    // refused bytes are kept whole beside the new document.
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), nested(100000));
}

// Declares one entity of valueLength characters and refers to it the given number of times, in the
// text of an element or in an attribute. The directory ab comes before the references, so isDir
// tells whether the document was accepted.
QByteArray withEntity(int valueLength, int references, bool inAttribute = false)
{
    QByteArray refs;
    for (int i = 0; i < references; ++i)
        refs += "&e;";
    const QByteArray use = inAttribute ? "<x a='" + refs + "'/>" : "<x>" + refs + "</x>";
    return "<!DOCTYPE files [<!ENTITY e \"" + QByteArray(valueLength, 'a') + "\">]>\n<root>"
           + entry("dir", "ab") + use + "</root>";
}

TEST_F(Catalogue, EntitiesExpandingToMoreThanOneMebibyteAreNotRead)
{
    // 1024 characters times 1024 references make 1,048,576, exactly one mebibyte, which is
    // allowed. One more reference makes 1,049,600 and the document is refused.
    load(withEntity(1024, 1024));
    EXPECT_EQ(isDir(manager, "ab"), 1);
    load(withEntity(1024, 1025));
    EXPECT_EQ(isDir(manager, "ab"), 0);
    // One 100 KB entity referenced 10,000 times: a gigabyte once expanded.
    load(withEntity(100 * 1024, 10000));
    EXPECT_EQ(isDir(manager, "ab"), 0);
    // The same expansion inside an attribute value, which must count towards the limit just as
    // element text does.
    load(withEntity(100 * 1024, 10000, true));
    EXPECT_EQ(isDir(manager, "ab"), 0);
}

TEST_F(Catalogue, SmallEntitiesExpandAsUsual)
{
    // The second entity holds markup and a reference to the first, so "&f;" becomes a file element
    // named ab01 within the directory ab.
    load("<!DOCTYPE files [<!ENTITY d \"ab\"><!ENTITY f \"<file><name>&d;01</name></file>\">]>"
         "<root><dir><name>&d;</name>&f;</dir></root>");
    EXPECT_EQ(listing(manager, ""), Strings{"ab"});
    EXPECT_EQ(listing(manager, "/ab"), Strings{"ab01"});
}

TEST_F(Catalogue, NestedEntitiesCountTowardsTheLimits)
{
    // Each level multiplies by ten: 10^7 characters from a document of a few hundred.
    QByteArray decls = "<!ENTITY e0 \"aaaaaaaaaa\">";
    // Each entity refers ten times to the one before it. e0 has 10 characters, e1 has 100, and so
    // on up to e6 with 10,000,000, well over one mebibyte, although no single declaration is long.
    for (int i = 1; i <= 6; ++i) {
        QByteArray value;
        for (int j = 0; j < 10; ++j)
            value += "&e" + QByteArray::number(i - 1) + ";";
        decls += "<!ENTITY e" + QByteArray::number(i) + " \"" + value + "\">";
    }
    // One reference to e6 is enough, so the limit must count the characters that come out and not
    // the references written in the document.
    load("<!DOCTYPE files [" + decls + "]><root>" + entry("dir", "ab") + "<x>&e6;</x></root>");
    EXPECT_EQ(isDir(manager, "ab"), 0);

    // Markup inside entities deepens the document like markup written out.
    QByteArray deep;
    // 200 nested elements, opened and closed within a single entity value.
    for (int i = 0; i < 200; ++i)
        deep += "<y>";
    for (int i = 0; i < 200; ++i)
        deep += "</y>";
    // The root, two written elements and 200 from the entity make 203 levels, below the limit of
    // 256, so this document is read.
    load("<!DOCTYPE files [<!ENTITY d \"" + deep + "\">]><root>" + entry("dir", "ab")
         + "<x><x>&d;</x></x></root>");
    EXPECT_EQ(isDir(manager, "ab"), 1);
    // Sixty levels written out and two hundred from the entity: 261 in all.
    load("<!DOCTYPE files [<!ENTITY d \"" + deep + "\">]><root>" + entry("dir", "ab")
         + QByteArray("<x>").repeated(60) + "&d;" + QByteArray("</x>").repeated(60) + "</root>");
    EXPECT_EQ(isDir(manager, "ab"), 0);
}

// ---- Saving -----------------------------------------------------------------------

TEST_F(Catalogue, SavedDocumentHasTheExactLayout)
{
    // The loose file stands first here but comes after the directory in the saved document. The
    // len 4294967295, which fileSize would report as -1, must be written back as the unsigned
    // number it was read as.
    load(document(
        entry("file", "Info.plist", "512", "1700000002")
        + entry("dir", "ab", "0", "1700000000",
                entry("file", "ab00000000000000000000000000000000000001", "4294967295", "-7"))));
    EXPECT_EQ(release(), 0);
    // Compared byte for byte, so the one space of indentation per level, the order of the fields
    // and the final line break are all part of the format.
    EXPECT_EQ(catalogue(), QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>ab00000000000000000000000000000000000001</name>
   <len>4294967295</len>
   <time>-7</time>
  </file>
 </dir>
 <file>
  <name>Info.plist</name>
  <len>512</len>
  <time>1700000002</time>
 </file>
</root>
)"));
}

TEST_F(Catalogue, EveryEntrySurvivesARoundTrip)
{
    // The entries carry what is easiest to lose: both ends of the 64-bit time, the largest len, a
    // time past 2038, markup characters and quotes in a name, an empty name, and a name with
    // characters outside ASCII.
    const QByteArray original = document(
        entry("dir", "ab", "0", "-9223372036854775808",
              entry("file", "a&amp;b&lt;c&gt;\"'", "4294967295", "9223372036854775807")
                  + entry("file", "ab01", "1", "2147483648"))
        + entry("dir", "", "3", "-1") + entry("file", "caf\xc3\xa9 \xe4\xb8\xad", "17", "0"));
    load(original);
    ASSERT_EQ(release(), 0);
    // The first save is compared with a second one, not with the input, whose layout differs.
    // Equal bytes show that reading and saving a saved document changes nothing.
    const QByteArray saved = catalogue();
    reload();
    ASSERT_EQ(release(), 0);
    EXPECT_EQ(catalogue(), saved);

    reload();
    EXPECT_EQ(listing(manager, "/ab"), (Strings{"a&b<c>\"'", "ab01"}));
    // The listing gives Latin-1, so the Chinese character comes out as a question mark. The
    // lookups below take the UTF-8 name and still find the entry, so the catalogue itself lost
    // nothing.
    EXPECT_EQ(listing(manager, ""), (Strings{"ab", "", "caf\xe9 ?"}));
    EXPECT_EQ(fileTime(manager, "ab01"), 2147483648LL);
    EXPECT_EQ(fileTime(manager, ""), -1);
    EXPECT_EQ(fileTime(manager, "ab"), LLONG_MIN);
    EXPECT_EQ(fileTime(manager, "a&b<c>\"'"), LLONG_MAX);
    EXPECT_EQ(fileSize(manager, "a&b<c>\"'"), -1);
    EXPECT_EQ(fileTime(manager, "caf\xc3\xa9 \xe4\xb8\xad"), 0);
    EXPECT_EQ(fileSize(manager, "caf\xc3\xa9 \xe4\xb8\xad"), 17);
}

// The save does not make the backup's root folder. It reports the failure, and the folder is still
// missing afterwards.
TEST_F(Catalogue, SaveIntoAMissingFolderFailsAndCreatesNothing)
{
    const QString missing = path(QStringLiteral("missing"));
    BackupFilesManager *m = creatBackupFileManager(missing.toUtf8().constData(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), -1);
    EXPECT_FALSE(exists(QStringLiteral("missing")));
}

TEST_F(Catalogue, AFailedSaveLeavesNoTemporaryFileBehind)
{
    // A folder where the document should be: the new document cannot take its place.
    makeDir(QStringLiteral("id.xml"));
    // A file inside keeps the folder from being empty, so it can neither be replaced by the new
    // document nor disappear unnoticed.
    writeFile(QStringLiteral("id.xml/keep"), "old");
    reload();
    EXPECT_EQ(release(), -1);
    EXPECT_EQ(readFile(QStringLiteral("id.xml/keep")), QByteArray("old"));
    // Hidden entries are listed as well, so a temporary file would be seen under any name.
    EXPECT_EQ(QDir(path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("id.xml")});
}

TEST_F(Catalogue, ADamagedDocumentIsKeptBesideItsReplacement)
{
    // The root element is never closed, which makes the document malformed although its one
    // directory is complete.
    const QByteArray damaged = "<root><dir><name>ab</name></dir>";
    writeFile(QStringLiteral("id.xml.damaged"), "an older damaged document");
    load(damaged);
    // Saved without a release, because the same manager has to save once more below.
    ASSERT_EQ(manager->saveFilesInfo(), 0);
    // The older copy stays: the new one takes the next free name.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), QByteArray("an older damaged document"));
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged-2")), damaged);
    EXPECT_EQ(catalogue(), QByteArray("<!DOCTYPE files>\n<root/>\n"));

    // Kept once: the next save has nothing damaged to keep.
    QFile::remove(path(QStringLiteral("id.xml.damaged-2")));
    // Removing the copy freed its name. Had the manager still thought there was something damaged
    // to keep, this save would have made a "-2" or "-3" again.
    EXPECT_EQ(release(), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged-2")));
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged-3")));
}

TEST_F(Catalogue, AnEmptyDocumentIsDamagedToo)
{
    // A file of no bytes has no root element, so it is malformed and not an empty catalogue.
    load(QByteArray());
    EXPECT_EQ(release(), 0);
    // Existence is checked separately, since the bytes of an empty copy say little by themselves.
    EXPECT_TRUE(exists(QStringLiteral("id.xml.damaged")));
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), QByteArray());
}

TEST_F(Catalogue, AGoodOrMissingDocumentLeavesNoDamagedCopy)
{
    // The first release starts with no document, the second with a well-formed one. Neither has
    // anything to keep, so no copy may appear after both.
    reload();
    EXPECT_EQ(release(), 0);
    load(document(entry("dir", "ab")));
    EXPECT_EQ(release(), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
}

// ---- Documents the save must not lose -----------------------------------------------

const QByteArray emptyDocument = "<!DOCTYPE files>\n<root/>\n";

TEST_F(Catalogue, ADocumentIsWrittenOnlyAsItsModeAllows)
{
    // One directory with one file, so the old document cannot be mistaken for the empty one a new
    // manager would write.
    const QByteArray old = document(entry("dir", "ab", "0", "1", entry("file", "ab01", "3", "2")));
    const struct
    {
        const char *id;
        QFile::Permissions mode;
        // The value the release must return for a document with this mode.
        int released;
        bool movedAside; // otherwise left in place
    } rows[] = {
#if defined(_WIN32)
        // The read-only attribute, Windows' only mode of a file: the rename would fail.
        {"readonly", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther, -1, false},
#else
        // Cannot be read: kept whole as the damaged copy, a new document takes the name.
        {"writeonly", QFile::WriteOwner, 0, true},
        // Cannot be read or written: stays as it is, and the release says so.
        {"nothing", QFile::Permissions(), -1, false},
        // Read, but may not be written: the rename would replace it all the same.
        {"readonly", QFile::ReadOwner, -1, false},
#endif
    };
    // Every document is written before its mode is set, as some of these modes would refuse the
    // write.
    for (const auto &row : rows) {
        writeCatalogue(old, QLatin1String(row.id));
        ASSERT_TRUE(
            QFile::setPermissions(path(QLatin1String(row.id) + QStringLiteral(".xml")), row.mode));
    }
    const std::string rootPath = root();
    // A privileged user may read and write a file whatever its mode says, so the managers run
    // without those rights. What went wrong is gathered in a string and compared with the empty
    // one outside.
    EXPECT_EQ(unprivileged([&] {
                  std::string failures;
                  for (const auto &row : rows) {
                      const int released = releaseBackupFileManager(
                          creatBackupFileManager(rootPath.c_str(), row.id));
                      if (released != row.released)
                          failures += std::string(row.id) + " released with "
                                      + std::to_string(released) + "; ";
                  }
                  return failures;
              }),
              "");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        const QString id = QLatin1String(row.id);
        // A document moved aside leaves its name to a new, empty one and its bytes to the damaged
        // copy. One left in place keeps its bytes and has no copy.
        EXPECT_EQ(catalogue(id), row.movedAside ? emptyDocument : old);
        EXPECT_EQ(readFile(id + QStringLiteral(".xml.damaged")),
                  row.movedAside ? old : QByteArray());
        if (!row.movedAside) {
            // QFile also reports what the current user may do, in bits that depend on who runs the
            // test. The mask drops those and keeps the bits of owner, group and others.
            EXPECT_EQ(QFile::permissions(path(id + QStringLiteral(".xml"))) & 0x7077, row.mode);
        }
    }
    // A save that was refused must clear away its temporary file just as one that succeeded does.
    EXPECT_EQ(entriesIn(QString()).filter(QStringLiteral(".saving-")), QStringList());
}

#if !defined(_WIN32)
// Two managers of one backup that both could not read its document: the first release
// moves it aside, and the second must not move the first one's new document over it.
TEST_F(Catalogue, AnUnreadableDocumentSurvivesTwoManagersOfItsBackup)
{
    const QByteArray old = document(entry("dir", "ab", "0", "1", entry("file", "ab01", "3", "2")));
    writeCatalogue(old);
    // Write permission alone: the managers cannot read the document, yet it may be moved aside,
    // like the "writeonly" row of the test above.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("id.xml")), QFile::WriteOwner));
    const std::string rootPath = root();
    EXPECT_EQ(unprivileged([&] {
                  // Both managers are created before either is released, so both remember a
                  // document they could not read.
                  BackupFilesManager *first = creatBackupFileManager(rootPath.c_str(), "id");
                  BackupFilesManager *second = creatBackupFileManager(rootPath.c_str(), "id");
                  // Gives the second manager an entry of its own. Without it both releases would
                  // write the same empty document, and the last check could not tell them apart.
                  updateFile(second, (rootPath + "/id/ab02").c_str(), 4);
                  const int one = releaseBackupFileManager(first);
                  const int two = releaseBackupFileManager(second);
                  return one == 0 && two == 0 ? std::string()
                                              : "released with " + std::to_string(one) + " and "
                                                    + std::to_string(two);
              }),
              "");
    // Still the bytes of the original: the second release found a document that was not the one it
    // had failed to read, and did not put it in the copy's place.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), old);
    // The last release wins, as for any two managers of one backup.
    EXPECT_TRUE(catalogue().contains("<name>ab02</name>")) << catalogue().constData();
}

TEST_F(Catalogue, SomethingOtherThanAFileAtTheDocumentsPlaceStays)
{
    // A folder that is not empty, a pipe, and a link that points to itself. None is a file that
    // could be read as a document, and none may be replaced by one.
    makeDir(QStringLiteral("folder.xml"));
    writeFile(QStringLiteral("folder.xml/keep"), "kept");
    ASSERT_EQ(mkfifo(QFile::encodeName(path(QStringLiteral("pipe.xml"))).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("loop.xml"), path(QStringLiteral("loop.xml"))));
    const std::string rootPath = root();
    // A pipe opened for reading would wait for a writer: creation must not block.
    EXPECT_EQ(inChild(
                  [&] {
                      std::string failures;
                      // Each release must report -1, as there is no place to save to. Failures are
                      // collected by id so that one does not hide the others.
                      for (const char *id : {"folder", "pipe", "loop"}) {
                          const int released = releaseBackupFileManager(
                              creatBackupFileManager(rootPath.c_str(), id));
                          if (released != -1)
                              failures += std::string(id) + " released with "
                                          + std::to_string(released) + "; ";
                      }
                      return failures;
                  },
                  20),
              "");
    EXPECT_EQ(readFile(QStringLiteral("folder.xml/keep")), QByteArray("kept"));
    // The name still exists and is still no regular file, so the pipe was not swapped for a
    // document.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("pipe.xml"))).isFile(), false);
    EXPECT_TRUE(exists(QStringLiteral("pipe.xml")));
    // The link is checked by its target, as following it would never reach a file.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("loop.xml"))).symLinkTarget(),
              path(QStringLiteral("loop.xml")));
    // The exact list also shows that no temporary file and no damaged copy was added beside the
    // three.
    EXPECT_EQ(entriesIn(QString()),
              (QStringList{QStringLiteral("folder.xml"), QStringLiteral("loop.xml"),
                           QStringLiteral("pipe.xml")}));
}

#endif

// More than one block of memory can hold (2 GiB): the reader gets none of its bytes,
// and they must not be taken for a damaged document of no bytes at all.
TEST_F(Catalogue, ADocumentTooLargeToReadIsMovedAsideWhole)
{
    // 2,147,483,649 bytes, one more than 2 GiB.
    const qint64 size = (qint64(1) << 31) + 1;
    QFile big(path(QStringLiteral("id.xml")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(size)); // sparse: no disk used
    big.close();
    reload();
    EXPECT_EQ(release(), 0);
    // The full size shows that the file itself was moved. A copy made from the bytes that were
    // read would be empty.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("id.xml.damaged"))).size(), size);
    EXPECT_EQ(catalogue(), emptyDocument);
}

#if !defined(_WIN32)
// A document reached through symbolic links is saved where the last link points, and
// every link stays as it was.
TEST_F(Catalogue, ALinkedDocumentIsSavedThroughItsLinks)
{
    // The documents themselves lie in store; sub is only a stop on the way for some of the links.
    makeDir(QStringLiteral("store"));
    makeDir(QStringLiteral("sub"));
    const QByteArray old = document(entry("dir", "ab", "0", "1", entry("file", "ab01", "3", "2")));
    const QString store = path(QStringLiteral("store"));
    // The rows cover an absolute link, a relative one, a link to another link, a path that goes
    // through "..", and a link whose target does not exist yet. In the chain, the second text is
    // relative to sub, the folder of the link that holds it, and not to the root.
    const struct
    {
        const char *id;
        QStringList links;  // "name -> text", the first one being <id>.xml
        const char *target; // below the root; holds the old document unless dangling
        bool dangling;
    } rows[] = {
        {"absolute",
         {QStringLiteral("absolute.xml -> ") + store + QStringLiteral("/absolute.xml")},
         "store/absolute.xml",
         false},
        {"relative",
         {QStringLiteral("relative.xml -> store/relative.xml")},
         "store/relative.xml",
         false},
        {"chain",
         {QStringLiteral("chain.xml -> sub/hop.xml"),
          QStringLiteral("sub/hop.xml -> ../store/chain.xml")},
         "store/chain.xml",
         false},
        {"dotdot",
         {QStringLiteral("dotdot.xml -> sub/../store/dotdot.xml")},
         "store/dotdot.xml",
         false},
        {"dangling",
         {QStringLiteral("dangling.xml -> store/dangling.xml")},
         "store/dangling.xml",
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        // The left part is the link's place below the root and the right part is the text stored
        // in it. That text is passed on unchanged, so a relative link stays relative.
        for (const QString &link : row.links) {
            const QStringList parts = link.split(QStringLiteral(" -> "));
            ASSERT_EQ(symlink(QFile::encodeName(parts[1]).constData(),
                              QFile::encodeName(path(parts[0])).constData()),
                      0);
        }
        // Without this file the link points to nothing, and the save has to create the document at
        // the far end.
        if (!row.dangling)
            writeFile(QLatin1String(row.target), old);

        BackupFilesManager *m = creatBackupFileManager(root().c_str(), row.id);
        // The size 3 can only have been read through the links; a dangling link gives an empty
        // catalogue.
        EXPECT_EQ(fileSize(m, "ab01"), row.dangling ? 0 : 3);
        ASSERT_EQ(updateFile(m, at(QStringLiteral("id/ab/ab02")).c_str(), 5), 0);
        EXPECT_EQ(releaseBackupFileManager(m), 0);

        for (const QString &link : row.links) {
            const QStringList parts = link.split(QStringLiteral(" -> "));
            // readlink does not end the text with a null. The array starts as zeros and its last
            // byte is held back, so the text is terminated at any length.
            char text[4096] = {};
            EXPECT_GT(
                readlink(QFile::encodeName(path(parts[0])).constData(), text, sizeof text - 1), 0)
                << parts[0].toStdString() << " is no link any more";
            EXPECT_EQ(QString::fromUtf8(text), parts[1]);
        }
        // The new entry is looked for in the target by its own path, so a document that had
        // replaced the link would not pass.
        EXPECT_TRUE(readFile(QLatin1String(row.target)).contains("<name>ab02</name>"));
        // A new manager going through the same links finds the new entry, and the old one where
        // there was one.
        m = creatBackupFileManager(root().c_str(), row.id);
        EXPECT_EQ(fileSize(m, "ab02"), 5);
        EXPECT_EQ(fileSize(m, "ab01"), row.dangling ? 0 : 3);
        delete m;
    }
    // The temporary file may be made beside the link or beside the target, so every folder
    // involved is checked.
    for (const QString &folder : {QString(), QStringLiteral("store"), QStringLiteral("sub")})
        EXPECT_EQ(entriesIn(folder).filter(QStringLiteral(".saving-")), QStringList());
}

#endif

// A release removes the temporary files that interrupted saves of its own document
// left behind, and nothing else: not those of a backup whose name differs in letter
// case only, not those that a wildcard made of the name would match.
TEST_F(Catalogue, ASaveRemovesOnlyItsOwnDocumentsStaleTemporaries)
{
    // Names that a careless match would take as well. Read as a wildcard, "a[1]" matches a1, "?"
    // matches x, and "*" matches them all; A1 and ABC differ from a name in the table, or from
    // what it would match, by letter case alone.
    const QStringList others = {
        QStringLiteral("a1.xml.saving-1a"),
        QStringLiteral("A1.xml.saving-2b"),
        QStringLiteral("ABC.xml.saving-5e"),
        QStringLiteral("x.xml.saving-8h"),
        // the temporary of backup "abc.xml.saving-x", and names not in the form
        QStringLiteral("abc.xml.saving-x.xml.saving-9i"),
        QStringLiteral("abc.xml.saving-"),
        QStringLiteral("abc.xml.saving-UPPER"),
        QStringLiteral("abc.xml.saving-1.part"),
    };
    // Each id is given with a temporary file that really belongs to its document and must go.
    const struct
    {
        const char *id;
        const char *own;
    } rows[] = {
        {"a[1]", "a[1].xml.saving-3c"},
        {"abc", "abc.xml.saving-4d"},
#if !defined(_WIN32)
        // No Windows file name holds these two.
        {"*", "*.xml.saving-6f"},
        {"?", "?.xml.saving-7g"},
#endif
    };
    for (const QString &name : others)
        writeFile(name, "another's");
    for (const auto &row : rows)
        writeFile(QLatin1String(row.own), "stale");

    // What should be left after each release. It starts with every file and loses one own
    // temporary per row, so a release that also removed the file of a later row would fail at
    // once.
    QStringList left = others;
    for (const auto &row : rows)
        left << QLatin1String(row.own);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(releaseBackupFileManager(creatBackupFileManager(root().c_str(), row.id)), 0);
        left.removeOne(QLatin1String(row.own));
        // The lists are compared in order, so the expected names are sorted first.
        left.sort();
        EXPECT_EQ(entriesIn(QString()).filter(QStringLiteral(".saving-")), left);
    }
}

// ---- Listing and lookups ----------------------------------------------------------

class Listing : public Catalogue
{
protected:
    // The catalogue for the tests below has six top-level entries: ab with three files, cd with
    // none, and four loose files. Info.plist appears twice to show that listings keep duplicates,
    // and one name has no Latin-1 form. The size 2147483648 is the first that turns negative when
    // read signed.
    void SetUp() override
    {
        Catalogue::SetUp();
        load(document(entry("dir", "ab", "0", "1",
                            entry("file", "ab01", "1") + entry("file", "ab02", "2")
                                + entry("file", "ab03", "3"))
                      + entry("dir", "cd") + entry("file", "Info.plist", "2147483648", "9")
                      + entry("file", "caf\xc3\xa9") + entry("file", "\xe4\xb8\xad")
                      + entry("file", "Info.plist", "2147483648", "9")));
    }
};

TEST_F(Listing, PathsWithoutSlashSelectTheTopLevel)
{
    // The two directories, then the loose files in the order of the document.
    const Strings top{"ab", "cd", "Info.plist", "caf\xe9", "?", "Info.plist"};
    // A path counts as a directory only after a slash. Plain "ab" therefore lists the top level,
    // although a directory of that name exists.
    for (const char *p : {"", static_cast<const char *>(nullptr), "ab", "anything"}) {
        SCOPED_TRACE(p ? p : "(null)");
        EXPECT_EQ(countInDir(manager, p), 6u);
        EXPECT_EQ(listing(manager, p), top);
    }
}

TEST_F(Listing, TheSecondComponentSelectsTheDirectory)
{
    // Cut at the slashes, "/ab" is an empty first part and "ab". The first part may be anything,
    // the second picks the directory, and what follows is ignored.
    for (const char *p : {"/ab", "/ab/", "/ab/anything/else", "x/ab", "id/ab"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(countInDir(manager, p), 3u);
        char buffer[8] = {};
        EXPECT_EQ(fileinDirByIdx(manager, p, 2, buffer), 0);
        EXPECT_STREQ(buffer, "ab03");
    }
    // An empty directory and a name that belongs to a file both count 0, so the count alone does
    // not tell them apart.
    EXPECT_EQ(countInDir(manager, "/cd"), 0u);
    EXPECT_EQ(countInDir(manager, "/Info.plist"), 0u);
}

TEST_F(Listing, NoListOrAnIndexPastTheEndLeavesTheBufferUntouched)
{
    // Indexes start at 0, so 3 is the first past the end in ab and 6 at the top level; UINT_MAX
    // must not wrap round to a valid one. The other rows have no list to index: an unknown name,
    // the empty name, which this catalogue lacks, a name in the wrong case, and an empty
    // directory.
    const struct
    {
        const char *path;
        unsigned int index;
    } misses[] = {{"/ab", 3}, {"/ab", UINT_MAX}, {"", 6},    {"", UINT_MAX},
                  {"/zz", 0}, {"/", 0},          {"/AB", 0}, {"/cd", 0}};
    for (const auto &miss : misses) {
        SCOPED_TRACE(std::string(miss.path) + " " + std::to_string(miss.index));
        char buffer[8] = "keep";
        EXPECT_EQ(fileinDirByIdx(manager, miss.path, miss.index, buffer), -1);
        EXPECT_STREQ(buffer, "keep");
    }
    EXPECT_EQ(countInDir(manager, "/zz"), 0u);
    EXPECT_EQ(countInDir(manager, "/"), 0u);
}

TEST_F(Listing, NamesLeaveAsLatin1WithOneByteACodeUnit)
{
    char buffer[16];
    // Filled with a letter so that the terminating null must come from the call and not from a
    // buffer that was zero beforehand.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(fileinDirByIdx(manager, "", 2, buffer), 0);
    // Eleven bytes: the ten of the name and its null.
    EXPECT_EQ(std::memcmp(buffer, "Info.plist\0", 11), 0);
    ASSERT_EQ(fileinDirByIdx(manager, "", 3, buffer), 0);
    EXPECT_STREQ(buffer, "caf\xe9");
    ASSERT_EQ(fileinDirByIdx(manager, "", 4, buffer), 0);
    EXPECT_STREQ(buffer, "?");
}

// nameInDir: names of any length and any character, in a buffer the host sizes.
class BoundedListing : public Catalogue
{
protected:
    // The top level in order: ab at 0, the long name at 1, a Chinese character at 2, an emoji name
    // at 3, an accented name at 4, and half a surrogate pair followed by x at 5. The tests below
    // use these indexes. Every file has a size of its own, so a lookup shows which entry it found.
    void SetUp() override
    {
        Catalogue::SetUp();
        load(document(entry("dir", "ab", "0", "1", entry("file", "ab01", "7"))
                      + entry("file", longName, "11") + entry("file", "\xe4\xb8\xad", "12")
                      + entry("file", "\xf0\x9f\x98\x80.jpg", "13")
                      + entry("file", "caf\xc3\xa9", "14") + entry("file", "&#xd800;x", "15")));
    }
    // A buffer with a fence after the size the call is told, to catch a write past it.
    struct Fenced
    {
        // The vector holds 64 bytes more than the size passed to the call, all set to 'Z'.
        explicit Fenced(unsigned int size) : size(size), bytes(size + 64, 'Z') {}
        // Looks only at the bytes from size onwards; what lies before them is the call's to write.
        bool fenceIntact() const
        {
            return std::all_of(bytes.begin() + size, bytes.end(), [](char c) { return c == 'Z'; });
        }
        unsigned int size;
        std::vector<char> bytes;
    };
    // Longer than any buffer a test here declares with a fixed size. With its null it needs 201
    // bytes.
    const QByteArray longName = QByteArray(200, 'n');
};

TEST_F(BoundedListing, SaysTheSizeAndWritesNothingPastTheBuffer)
{
    const std::string name = longName.toStdString();
    const unsigned int needed = static_cast<unsigned int>(name.size()) + 1;
    // For a name that needs 201 bytes the sizes are 202, 201, 200, 1 and 0: room to spare, an
    // exact fit, one byte short, room for the null alone, and no room at all.
    for (unsigned int size : {needed + 1, needed, needed - 1, 1u, 0u}) {
        SCOPED_TRACE(size);
        Fenced buffer(size);
        // The answer is the size needed, null included, whether or not the name fitted. A host can
        // compare it with its own size to see if it has the name.
        EXPECT_EQ(nameInDir(manager, "", 1, buffer.bytes.data(), size), static_cast<int>(needed));
        EXPECT_TRUE(buffer.fenceIntact());
        if (size >= needed)
            EXPECT_EQ(std::string(buffer.bytes.data()), name);
        else if (size > 0)
            EXPECT_EQ(buffer.bytes[0], '\0') << "a cut name is never given";
        else
            EXPECT_EQ(buffer.bytes[0], 'Z') << "size 0 writes nothing";
    }
    // A null buffer with size 0 only asks for the size.
    EXPECT_EQ(nameInDir(manager, "", 1, nullptr, 0), static_cast<int>(needed));
    // Four characters of "ab01" and the null.
    EXPECT_EQ(nameInDir(manager, "/ab", 0, nullptr, 0), 5);
}

TEST_F(BoundedListing, NamesLeaveAsUtf8AndGoBackIntoTheLookups)
{
    // The index in the listing, the expected bytes, and the size that identifies the entry.
    const struct
    {
        unsigned int index;
        const char *utf8;
        int size;
    } names[] = {{2, "\xe4\xb8\xad", 12}, {3, "\xf0\x9f\x98\x80.jpg", 13}, {4, "caf\xc3\xa9", 14}};
    for (const auto &name : names) {
        SCOPED_TRACE(name.utf8);
        // Counted in bytes, not characters: the single Chinese character takes three, so its
        // buffer needs four.
        const int needed = static_cast<int>(std::strlen(name.utf8)) + 1;
        std::vector<char> buffer(static_cast<size_t>(needed));
        ASSERT_EQ(
            nameInDir(manager, "", name.index, buffer.data(), static_cast<unsigned int>(needed)),
            needed);
        EXPECT_STREQ(buffer.data(), name.utf8);
        // The bytes go straight back into the lookup without conversion. The Latin-1 form from
        // fileinDirByIdx could not do this for the first two names.
        EXPECT_EQ(fileSize(manager, buffer.data()), name.size);
        EXPECT_EQ(isDir(manager, buffer.data()), 0);
        // One byte short of a multi-byte name: nothing of it is given.
        buffer.assign(buffer.size(), 'Z');
        EXPECT_EQ(nameInDir(manager, "", name.index, buffer.data(),
                            static_cast<unsigned int>(needed - 1)),
                  needed);
        EXPECT_EQ(buffer[0], '\0');
    }
    // Half a surrogate pair has no UTF-8 form; it comes out as '?', as in the document.
    char buffer[8];
    // Three bytes are needed: the question mark, the x and the null.
    ASSERT_EQ(nameInDir(manager, "", 5, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "?x");
}

TEST_F(BoundedListing, NoNameLeavesTheBufferUntouched)
{
    // The first five rows have no entry at that index. The last two have one, but give a null
    // buffer together with a size above 0, which is refused; only with size 0 is a null buffer a
    // question about the size.
    const struct
    {
        const char *path;
        unsigned int index;
        bool nullBuffer;
    } misses[] = {{"", 6, false},    {"", UINT_MAX, false}, {"/ab", 1, false}, {"/zz", 0, false},
                  {"/cd", 0, false}, {"", 0, true},         {"/ab", 0, true}};
    for (const auto &miss : misses) {
        SCOPED_TRACE(std::string(miss.path) + " " + std::to_string(miss.index));
        char buffer[8] = "keep";
        EXPECT_EQ(nameInDir(manager, miss.path, miss.index, miss.nullBuffer ? nullptr : buffer,
                            sizeof buffer),
                  -1);
        EXPECT_STREQ(buffer, "keep");
    }
    char buffer[8] = "keep";
    EXPECT_EQ(nameInDir(nullptr, "", 0, buffer, sizeof buffer), -1);
    // Without a manager, even the question for the size gets -1.
    EXPECT_EQ(nameInDir(nullptr, "", 0, nullptr, 0), -1);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(Listing, LookupsTakeExactBareNames)
{
    EXPECT_EQ(isDir(manager, "ab"), 1);
    // Unlike the listing calls, a lookup does not split its name at slashes, trim it or ignore
    // case, so every variant of "ab" here misses. The empty and the null name miss because this
    // catalogue has no entry without a name.
    for (const char *miss :
         {"ab/", "/ab", "id/ab", "AB", "ab ", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(miss ? miss : "(null)");
        EXPECT_EQ(isDir(manager, miss), 0);
        EXPECT_EQ(fileSize(manager, miss), 0);
        EXPECT_EQ(fileTime(manager, miss), 0);
    }
    // Sizes are 32 bits read signed.
    EXPECT_EQ(fileSize(manager, "Info.plist"), INT_MIN);
    EXPECT_EQ(fileSize(manager, "ab02"), 2);
    EXPECT_EQ(fileTime(manager, "Info.plist"), 9);
}

} // namespace

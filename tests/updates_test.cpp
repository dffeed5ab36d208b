// Reports from the host (updateFile, updateDir, removeFile) and the Info.plist entry,
// observed through the listing, the lookups and the document written at release.
#include "support/ReferenceCatalogue.h"
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <iterator>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Stored file names: 40 lowercase hex digits, in the folder of their first two.
const char ab1[] = "ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182";
// Shares the prefix "ab" with ab1, so the two belong under the same directory entry, while cd1 has
// a prefix that the sample documents give no entry for.
const char ab2[] = "ab9f8e7d6c5b4a39281706f5e4d3c2b1a0918273";
const char cd1[] = "cd0123456789abcdef0123456789abcdef012345";
// sizeof counts the terminating null, so 41 bytes mean 40 characters. A mistyped name of another
// length would be filed at the top level and quietly turn the directory tests into something else.
static_assert(sizeof(ab1) == 41 && sizeof(ab2) == 41 && sizeof(cd1) == 41, "40 characters");

// The backup root of every test: "id/", "id/Snapshot/ab/", "id/ab/" and a 321-byte
// "id/Info.plist".
class Updates : public BackupRoot
{
protected:
    // The base class runs first because the helpers that create files below the backup root depend
    // on it. The start time is taken before a manager exists, so that no entry made by the test
    // can be older than it.
    void SetUp() override
    {
        BackupRoot::SetUp();
        // Whole seconds, the unit of the catalogue's time field. An entry made within the same
        // second compares equal, which is why expectRecent uses inclusive bounds.
        start = static_cast<qint64>(std::time(nullptr));
        makeDir(QStringLiteral("id/Snapshot/ab"));
        makeDir(QStringLiteral("id/ab"));
        // 321 differs from the sizes the sample documents give to Info.plist (512 and 9), so a
        // test can tell from the size alone whether an entry came from the disk or from the
        // document.
        writeFile(QStringLiteral("id/Info.plist"), QByteArray(321, 'p'));
    }
    // Releases the manager that a test left open, also when an ASSERT ended the body early. After
    // release() the pointer is null and nothing is released a second time.
    void TearDown() override
    {
        if (manager)
            releaseBackupFileManager(manager);
    }

    // With a document, the catalogue is written before the manager is created, so that the manager
    // starts from it. With null, the catalogue on the disk is left as it is: either there is none,
    // or it is the one an earlier release() saved, which is how the tests read their own output
    // back. The member is overwritten, so an earlier manager has to be released first.
    BackupFilesManager *open(const char *document = nullptr)
    {
        if (document)
            writeCatalogue(document);
        manager = creatBackupFileManager(root().c_str(), "id");
        return manager;
    }
    // Hands back the library's result, so that a test can assert that the save worked. It clears
    // the pointer to keep TearDown from releasing the same manager again.
    int release()
    {
        const int result = releaseBackupFileManager(manager);
        manager = nullptr;
        return result;
    }
    // The time of an entry recorded or refreshed during this test.
    void expectRecent(const char *name) const
    {
        // A name without a record gives time 0 and fails the lower bound, so this also proves that
        // the entry exists.
        const long long time = fileTime(manager, name);
        EXPECT_GE(time, start) << name;
        EXPECT_LE(time, static_cast<qint64>(std::time(nullptr))) << name;
    }

    // Owned by the fixture from open() until release() or TearDown. It is null outside that span.
    BackupFilesManager *manager = nullptr;
    // Lower bound for the times of entries made by the test. The documents use times around
    // 1700000000, so an entry that kept its old time is told apart from a refreshed one.
    qint64 start = 0;
};

// An empty directory "ab" that can receive a name with that prefix, and an Info.plist entry whose
// 512 bytes do not match the 321 on the disk.
const char abDirectory[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
 <file>
  <name>Info.plist</name>
  <len>512</len>
  <time>1700000001</time>
 </file>
</root>
)";

// Lacks an entry for "ab", although the folder id/ab exists on the disk: where a name is filed
// depends on the catalogue and not on the folders.
const char noAbEntry[] = R"(<!DOCTYPE files>
<root>
 <file>
  <name>Info.plist</name>
  <len>512</len>
  <time>1700000001</time>
 </file>
</root>
)";

// Here "ab" is known, but as a file. This separates the question of whether the prefix has an
// entry from the question of whether that entry is a directory.
const char abAsFile[] = R"(<!DOCTYPE files>
<root>
 <file>
  <name>Info.plist</name>
  <len>512</len>
  <time>1700000001</time>
 </file>
 <file>
  <name>ab</name>
  <len>3</len>
  <time>1700000002</time>
 </file>
</root>
)";

// ---- updateFile: where a new name is listed -------------------------------------

struct NewFileRow
{
    // Becomes the last part of the test name, so it must be unique within its suite and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char *label;
    // The catalogue the manager starts from. It decides whether the prefix of the new name has a
    // directory to go into.
    const char *document;
    std::string path; // below the backup root
    Names top;        // the top level afterwards
    Names inAb;       // the listing of "/ab" afterwards
};

// GoogleTest finds this overload by argument type and prints the label in failure messages.
// Without it the struct would be shown as raw bytes.
void PrintTo(const NewFileRow &row, std::ostream *out)
{
    *out << row.label;
}

class NewFile : public Updates, public ::testing::WithParamInterface<NewFileRow>
{};

// Each row reports one unknown name with size 1234 and checks both places where it might be
// listed, so a name filed in the wrong list or in both lists fails. The lookups by bare name must
// work wherever it was filed.
TEST_P(NewFile, IsRecordedAndListedByItsName)
{
    const NewFileRow &row = GetParam();
    open(row.document);
    const std::string path = at(QString::fromStdString(row.path));
    ASSERT_EQ(updateFile(manager, path.c_str(), 1234), 0);

    EXPECT_EQ(listing(manager, ""), row.top);
    EXPECT_EQ(listing(manager, "/ab"), row.inAb);
    // The name is what follows the last slash. For "id/ab/" that is the empty string, which is
    // then looked up like any other name.
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(isDir(manager, name.c_str()), 0);
    EXPECT_EQ(fileSize(manager, name.c_str()), 1234);
    expectRecent(name.c_str());
}

// One character short of and one character beyond the stored length of 40. Both still begin with
// "ab", so the length alone sends them to the top level.
const std::string ab39 = std::string(ab1).substr(0, 39);
const std::string ab41 = std::string(ab1) + "9";
// 40 characters, 41 bytes of UTF-8: the length counts characters.
const std::string abAccented = "ab\xc3\xa9" + std::string(ab1).substr(3);

// A name goes into a directory when it has 40 characters and its first two name a directory entry;
// otherwise it goes to the end of the top level. The folder in the reported path plays no part:
// ab1 reported under id/cd is still listed in "/ab". The accented row has 2 + 1 + 37 = 40
// characters, and its expected listing holds the accented letter as the single byte E9, although
// it was reported as the two bytes C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Rows, NewFile,
    ::testing::Values(
        NewFileRow{"FortyUnderItsPrefixDirectory",
                   abDirectory,
                   std::string("id/ab/") + ab1,
                   {"ab", "Info.plist"},
                   {ab1}},
        NewFileRow{"FortyWithoutPrefixEntryGoesToTop",
                   noAbEntry,
                   std::string("id/ab/") + ab1,
                   {"Info.plist", ab1},
                   {}},
        NewFileRow{
            "ThirtyNineGoesToTop", abDirectory, "id/ab/" + ab39, {"ab", "Info.plist", ab39}, {}},
        NewFileRow{
            "FortyOneGoesToTop", abDirectory, "id/ab/" + ab41, {"ab", "Info.plist", ab41}, {}},
        // A file holds no files: the document could not give the name back.
        NewFileRow{"PrefixFileEntryGoesToTop",
                   abAsFile,
                   std::string("id/ab/") + ab1,
                   {"Info.plist", "ab", ab1},
                   {}},
        NewFileRow{"OnlyTheNameCountsNotTheFolder",
                   abDirectory,
                   std::string("id/cd/") + ab1,
                   {"ab", "Info.plist"},
                   {ab1}},
        NewFileRow{"OtherPrefixNotInCatalogue",
                   abDirectory,
                   std::string("id/cd/") + cd1,
                   {"ab", "Info.plist", cd1},
                   {}},
        NewFileRow{"StagedPathRecordedLikeAnyOther",
                   abDirectory,
                   std::string("id/Snapshot/ab/") + ab1,
                   {"ab", "Info.plist"},
                   {ab1}},
        NewFileRow{"TrailingSlashRecordsTheEmptyName",
                   abDirectory,
                   "id/ab/",
                   {"ab", "Info.plist", ""},
                   {}},
        NewFileRow{"FortyCharactersNotBytes",
                   abDirectory,
                   "id/ab/" + abAccented,
                   {"ab", "Info.plist"},
                   {"ab\xe9" + std::string(ab1).substr(3)}}),
    [](const ::testing::TestParamInfo<NewFileRow> &info) { return std::string(info.param.label); });

// ---- updateFile: refreshing a known name ----------------------------------------

const char abWithTwoFiles[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182</name>
   <len>10</len>
   <time>1700000001</time>
  </file>
  <file>
   <name>ab9f8e7d6c5b4a39281706f5e4d3c2b1a0918273</name>
   <len>20</len>
   <time>1700000002</time>
  </file>
 </dir>
 <file>
  <name>Status.plist</name>
  <len>30</len>
  <time>1700000003</time>
 </file>
</root>
)";

// The entry of ab1 goes from 10 to 11 to 12 bytes without a second slot appearing, because the
// staged path and the final path end in the same name.
TEST_F(Updates, RefreshReplacesSizeAndTimeAndKeepsThePlace)
{
    open(abWithTwoFiles);
    // Staged first, then reported again at its final path: one entry.
    ASSERT_EQ(
        updateFile(manager, at(QStringLiteral("id/Snapshot/ab/") + QLatin1String(ab1)).c_str(), 11),
        0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + QLatin1String(ab1)).c_str(), 12),
              0);
    // A reported size of 0 is a real value that replaces the 30. Since fileSize also gives 0 for
    // an unknown name, the recent time below is what proves that the record is still there.
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/Status.plist")).c_str(), 0), 0);

    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
    EXPECT_EQ(fileSize(manager, ab1), 12);
    expectRecent(ab1);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 0);
    expectRecent("Status.plist");
    // The neighbour in the same directory keeps the time from the document, so a refresh touches
    // just the entry it names.
    EXPECT_EQ(fileTime(manager, ab2), 1700000002);
}

// updateFile on the name of a known directory changes the size and time of its record but not its
// kind. If it turned the entry into a file, the two names listed below it would be lost from view.
TEST_F(Updates, RefreshingADirectoryKeepsItADirectoryWithItsFiles)
{
    open(abWithTwoFiles);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab")).c_str(), 4096), 0);
    EXPECT_EQ(isDir(manager, "ab"), 1);
    EXPECT_EQ(fileSize(manager, "ab"), 4096);
    expectRecent("ab");
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
}

// A later directory entry does not pull in names that were filed before it existed. ab1 is
// reported while "ab" is unknown and stays at the top, whereas ab2, reported after updateDir, goes
// into the directory.
TEST_F(Updates, FileReportedBeforeItsDirectoryStaysAtTheTopAcrossASave)
{
    open();
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + QLatin1String(ab1)).c_str(), 5), 0);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + QLatin1String(ab2)).c_str(), 6), 0);
    // Info.plist comes before "ab" because updateDir adds the missing Info.plist entry first and
    // then records the directory.
    EXPECT_EQ(listing(manager, ""), (Names{ab1, "Info.plist", "ab"}));
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});

    ASSERT_EQ(release(), 0);
    open();
    // The reader takes directories before loose files.
    EXPECT_EQ(listing(manager, ""), (Names{"ab", ab1, "Info.plist"}));
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});
    EXPECT_EQ(fileSize(manager, ab1), 5);
}

// ---- the one line on standard output ---------------------------------------------

TEST_F(Updates, PathWithoutSlashPrintsOneLineAndChangesNothing)
{
    open(abDirectory);
    const struct
    {
        const char *path;
        const char *line;
    } rows[] = {
        {"Status.plist", "file not add : Status.plist\n"},
        {"", "file not add : \n"},
        {nullptr, "file not add : \n"},
#if !defined(_WIN32)
        // Here "\" is a character of a name; Windows takes it as a separator, as the
        // library does there.
        {"id\\ab\\ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182",
         "file not add : id\\ab\\ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182\n"},
#endif
        {"caf\xc3\xa9.plist", "file not add : caf\xc3\xa9.plist\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const int result = updateFile(manager, row.path, 7);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(listing(manager, ""), (Names{"ab", "Info.plist"}));
        if (row.path) {
            EXPECT_EQ(fileSize(manager, row.path), 0);
        }
    }
    EXPECT_EQ(fileSize(manager, ""), 0);
    EXPECT_EQ(fileTime(manager, "Status.plist"), 0);
}

// updateDir refuses a path without a slash with the same -1 as updateFile but stays silent, and so
// does removeFile. A host that parses standard output would notice an extra line.
TEST_F(Updates, OnlyUpdateFileWithoutSlashPrints)
{
    open(noAbEntry);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(updateFile(manager, at(QStringLiteral("id/Status.plist")).c_str(), 3), 0);
    EXPECT_EQ(updateDir(manager, "ab"), -1);
    EXPECT_EQ(updateDir(manager, nullptr), -1);
    removeFile(manager, "ab");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- updateDir ---------------------------------------------------------------------

const char abAndStatus[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
 <file>
  <name>Status.plist</name>
  <len>30</len>
  <time>1700000003</time>
 </file>
</root>
)";

// The path is relative to nothing on the disk, so a row can use any spelling. What counts is the
// text: whether it has a slash, whether the word "Snapshot" occurs in it, and what its last
// component is.
struct DirRow
{
    const char *label;
    const char *path; // as the host passes it; updateDir does not look at the disk
    // 0 also covers paths that are deliberately ignored; -1 stands for a path without a forward
    // slash, null included. The result alone therefore does not tell whether a directory was
    // recorded, which is why the next fields exist.
    int result;
    const char *name; // the name looked at afterwards
    bool recorded;    // a new top-level directory of that name
};

void PrintTo(const DirRow &row, std::ostream *out)
{
    *out << row.label;
}

class DirReport : public Updates, public ::testing::WithParamInterface<DirRow>
{};

TEST_P(DirReport, RecordsOnlyNewDirectoriesOutsideTheStagingFolder)
{
    const DirRow &row = GetParam();
    open(abAndStatus);
    const int wasDir = isDir(manager, row.name);
    const long long wasTime = fileTime(manager, row.name);

    EXPECT_EQ(updateDir(manager, row.path), row.result);

    // Every call, whatever it decides, first makes sure "Info.plist" is there.
    Names top{"ab", "Status.plist", "Info.plist"};
    if (row.recorded)
        top.push_back(row.name);
    EXPECT_EQ(listing(manager, ""), top);
    if (row.recorded) {
        EXPECT_EQ(isDir(manager, row.name), 1);
        EXPECT_EQ(fileSize(manager, row.name), 0);
        EXPECT_EQ(countInDir(manager, (std::string("/") + row.name).c_str()), 0u);
        expectRecent(row.name);
    } else {
        EXPECT_EQ(isDir(manager, row.name), wasDir);
        EXPECT_EQ(fileTime(manager, row.name), wasTime);
    }
}

// Windows takes "\" as a separator, as the library does there.
#if defined(_WIN32)
const DirRow backslashesOnly{"BackslashesOnly", "id\\cd", 0, "cd", true};
#else
const DirRow backslashesOnly{"BackslashesOnly", "id\\cd", -1, "id\\cd", false};
#endif

INSTANTIATE_TEST_SUITE_P(
    Rows, DirReport,
    ::testing::Values(DirRow{"NewDirectory", "id/cd", 0, "cd", true},
                      DirRow{"DeepPathRecordsItsLastComponentAtTheTop", "a/b/c", 0, "c", true},
                      DirRow{"TrailingSlashRecordsTheEmptyName", "id/", 0, "", true},
                      DirRow{"ExistingDirectoryKeepsItsTime", "id/ab", 0, "ab", false},
                      DirRow{"ExistingFileStaysAFile", "id/Status.plist", 0, "Status.plist", false},
                      DirRow{"StagingFolderItself", "id/Snapshot", 0, "Snapshot", false},
                      DirRow{"InsideTheStagingFolder", "id/Snapshot/cd", 0, "cd", false},
                      DirRow{"WordInsideALongerFolderName", "id/OldSnapshots/cd", 0, "cd", false},
                      DirRow{"WordInTheLastComponent", "id/cdSnapshot", 0, "cdSnapshot", false},
                      DirRow{"LowerCaseWordIsRecorded", "id/snapshot/cd", 0, "cd", true},
                      DirRow{"UpperCaseWordIsRecorded", "id/SNAPSHOT/cd", 0, "cd", true},
                      DirRow{"NoSlash", "cd", -1, "cd", false}, backslashesOnly,
                      DirRow{"NullPath", nullptr, -1, "", false}),
    [](const ::testing::TestParamInfo<DirRow> &info) { return std::string(info.param.label); });

// ---- names the catalogue document cannot hold ------------------------------------

enum class Report { File, Directory };

// Lets GoogleTest show the word instead of a number when a combined row fails.
void PrintTo(Report value, std::ostream *out)
{
    *out << (value == Report::File ? "File" : "Directory");
}

// Pairs each kind of report with each host name, since both calls have to agree on which names can
// be stored.
class NameReport : public Updates,
                   public ::testing::WithParamInterface<std::tuple<Report, HostName>>
{};

// A name is either refused with -1 and leaves no trace, or accepted and found again after a save
// and a reload. Accepting a name that the document cannot give back would only show up at the next
// load, so the test goes through both steps.
TEST_P(NameReport, IsRefusedOrReadBackWhole)
{
    const Report report = std::get<0>(GetParam());
    const HostName &name = std::get<1>(GetParam());
    open(abWithTwoFiles);
    const std::string path = at(QStringLiteral("id/")) + name.utf8;

    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int result = report == Report::File ? updateFile(manager, path.c_str(), 77)
                                              : updateDir(manager, path.c_str());
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, name.holds ? 0 : -1);
    // A refused updateFile prints the whole path, just as it does for a path without a slash.
    // updateDir prints nothing in either case.
    EXPECT_EQ(line,
              name.holds || report == Report::Directory ? "" : "file not add : " + path + "\n");

    ASSERT_EQ(release(), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
    open();
    // Every other entry is read back; the name is there exactly when it was taken.
    EXPECT_EQ(isDir(manager, "ab"), 1);
    // These lists and sizes come from the reloaded document. A badly written name could damage the
    // entries around it, so the neighbours are checked as closely as the name itself.
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
    EXPECT_EQ(fileSize(manager, ab1), 10);
    EXPECT_EQ(fileSize(manager, ab2), 20);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 30);
    // updateDir also adds "Info.plist".
    const unsigned int others = report == Report::File ? 2 : 3;
    // The base count is "ab" and "Status.plist", plus Info.plist after updateDir, even when the
    // directory name itself was refused. An accepted name adds exactly one to it.
    EXPECT_EQ(countInDir(manager, ""), others + (name.holds ? 1 : 0));
    if (name.holds) {
        EXPECT_EQ(isDir(manager, name.utf8), report == Report::Directory ? 1 : 0);
        // A directory is recorded with size 0, so the 77 appears for a file report only.
        EXPECT_EQ(fileSize(manager, name.utf8), report == Report::File ? 77 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NameReport,
                         ::testing::Combine(::testing::Values(Report::File, Report::Directory),
                                            ::testing::ValuesIn(hostNames)),
                         [](const ::testing::TestParamInfo<std::tuple<Report, HostName>> &info) {
                             // The kind comes first because the same label occurs once for each of
                             // the two reports, and GoogleTest needs distinct test names.
                             return std::string(std::get<0>(info.param) == Report::File
                                                    ? "File"
                                                    : "Directory")
                                    + std::get<1>(info.param).label;
                         });

// A hand-written document can spell names that the library never takes from a host: a
// character reference to a noncharacter or to half a surrogate pair, white space in a
// CDATA section. Written back as they are, U+FFFE and U+FFFF make the next load refuse
// the whole document and the others come back as other names; each must be written in
// a form that is read back as the same name.
struct SpelledName
{
    const char *spelling; // as the document spells it
    // Two of the eight rows go into "ab" and six stay loose, so both places where a name is
    // written to the document are covered.
    bool inDirectory;     // a file of "ab", or a loose file
};

// The order matters: each row's size and time are derived from its position, and the test looks
// some of them up by number. A row added in the middle shifts the values expected there.
const SpelledName spelledNames[] = {
    {"ab&#xFFFE;", true},          {"ab&#xDFFF;x", true},
    {"&#xD800;", false},           {"&#xFFFF;", false},
    {"&#x1FFFE;", false},          {"<![CDATA[ ]]>", false},
    {"<![CDATA[\t\r\n]]>", false}, {"]]&#xFFFE;>&amp;\xc3\xa9", false},
};

// Builds the document with the spellings inserted unescaped, since they are already markup. Row n
// gets size 100 + n and time 1700000000 + n, so each record can be recognised even when its name
// cannot be printed.
QByteArray spelledNamesDocument()
{
    QByteArray inDirectory, loose;
    int n = 0;
    for (const SpelledName &row : spelledNames) {
        // Counts before use, so the first row gets size 101. The counter runs over both groups,
        // and loose rows keep the number of their place in the table.
        ++n;
        (row.inDirectory ? inDirectory : loose) +=
            "<file><name>" + QByteArray(row.spelling) + "</name><len>" + QByteArray::number(100 + n)
            + "</len><time>" + QByteArray::number(1700000000 + n) + "</time></file>\n";
    }
    return "<root>\n<dir><name>ab</name><len>0</len><time>1700000000</time>\n<file><name>"
           + QByteArray(ab1) + "</name><len>10</len><time>1700000001</time></file>\n" + inDirectory
           + "</dir>\n" + loose
           + "<file><name>Status.plist</name><len>30</len><time>1700000005</time></file>\n</"
             "root>\n";
}

TEST_F(Updates, NamesWrittenRawWouldNotHoldAreWrittenSoThatTheyComeBack)
{
    const QByteArray handWritten = spelledNamesDocument();
    // The reference reader supplies the expected records independently of the manager. It has to
    // accept the hand-written text first, or the comparison after the save would prove nothing.
    const reference::Catalogue original = reference::readCatalogue(handWritten);
    ASSERT_FALSE(original.refused);
    // Eight spelled names plus "ab", ab1 and "Status.plist" make 11 records. A smaller number
    // would mean that the reader had dropped or merged a name.
    ASSERT_EQ(original.records.size(), int(std::size(spelledNames)) + 3);

    open(handWritten.constData());
    // ab1 and the two spelled names placed in the directory.
    EXPECT_EQ(countInDir(manager, "/ab"), 3u);
    // "ab", the six loose spelled names and "Status.plist".
    EXPECT_EQ(countInDir(manager, ""), 8u);
    // The CDATA section with a single space is the sixth row, hence 100 + 6. Trimming the name
    // would make this lookup fail.
    EXPECT_EQ(fileSize(manager, " "), 106);
    ASSERT_EQ(release(), 0);
    const QByteArray written = catalogue();

    // Every entry comes back from the tree reader with its name, size, time and place.
    EXPECT_EQ(reference::readCatalogue(written), original);
    open();
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
    EXPECT_EQ(countInDir(manager, "/ab"), 3u);
    EXPECT_EQ(countInDir(manager, ""), 8u);
    EXPECT_EQ(fileSize(manager, " "), 106);
    // The seventh row, looked up with its carriage return. The name must survive the save with
    // that character in place and not come back with a plain line feed.
    EXPECT_EQ(fileTime(manager, "\t\r\n"), 1700000007);
    // These three bytes are U+FFFF in UTF-8, the name of the fourth row.
    EXPECT_EQ(fileSize(manager, "\xef\xbf\xbf"), 104);
    EXPECT_EQ(fileSize(manager, ab1), 10);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 30);
    ASSERT_EQ(release(), 0);
    // Loading the saved document and releasing it again gives the same bytes, so the chosen
    // spelling is stable and does not grow or change from one save to the next.
    EXPECT_EQ(catalogue(), written);
}

// ---- a backup root below a folder named Snapshot -----------------------------------

struct RootRow
{
    const char *label;
    const char *root;   // as the host names it, below the temporary folder
    const char *folder; // the backup folder as the host joins it into its paths
};

void PrintTo(const RootRow &row, std::ostream *out)
{
    *out << row.label;
}

class RootBelowSnapshot : public Updates, public ::testing::WithParamInterface<RootRow>
{};

// The word in the path above the backup folder must not count, or no directory would be recorded
// for such a root. "cd" is therefore taken, while "Snapshot" and "Snapshot/ef" below the backup
// folder are still skipped.
TEST_P(RootBelowSnapshot, OnlyTheBackupFolderIsSearchedForTheWord)
{
    const RootRow &row = GetParam();
    const std::string root = at(QLatin1String(row.root));
    const std::string folder = at(QLatin1String(row.folder));
    // Created directly because open() would use the fixture's own root and not the one of the row.
    manager = creatBackupFileManager(root.c_str(), "id");

    EXPECT_EQ(updateDir(manager, (folder + "/cd").c_str()), 0);
    EXPECT_EQ(updateDir(manager, (folder + "/Snapshot").c_str()), 0);
    EXPECT_EQ(updateDir(manager, (folder + "/Snapshot/ef").c_str()), 0);
    // A path that does not begin with the backup folder is searched whole, as ever;
    // "idle" only begins with the backup id.
    EXPECT_EQ(updateDir(manager, (root + "/idle/gh").c_str()), 0);

    // Info.plist is listed first because the very first updateDir call adds it before "cd".
    // Neither "Snapshot", "ef" nor "gh" appears, although their calls returned 0: "gh" is skipped
    // because "idle" is not the backup folder and the word in the root then counts.
    EXPECT_EQ(listing(manager, ""), (Names{"Info.plist", "cd"}));
    EXPECT_EQ(isDir(manager, "cd"), 1);
}

// The last two rows name the root with a trailing slash and join it with one slash and with two.
// Recognising the backup folder must not depend on how many slashes stand before "id".
INSTANTIATE_TEST_SUITE_P(
    Rows, RootBelowSnapshot,
    ::testing::Values(
        RootRow{"BelowSnapshot", "Snapshot/backups", "Snapshot/backups/id"},
        RootRow{"BelowAFolderHoldingTheWord", "OldSnapshots/backups", "OldSnapshots/backups/id"},
        RootRow{"RootWithATrailingSlash", "Snapshot/backups/", "Snapshot/backups/id"},
        RootRow{"HostJoinsWithTwoSlashes", "Snapshot/backups/", "Snapshot/backups//id"}),
    [](const ::testing::TestParamInfo<RootRow> &info) { return std::string(info.param.label); });

// ---- the Info.plist entry --------------------------------------------------------

const char infoInADirectory[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>Info.plist</name>
   <len>9</len>
   <time>1700000004</time>
  </file>
 </dir>
</root>
)";

// The size 9 sets this entry apart from the one that updateDir is expected to add with the 321
// bytes from the disk.
const char infoInOtherCase[] = R"(<!DOCTYPE files>
<root>
 <file>
  <name>info.plist</name>
  <len>9</len>
  <time>1700000004</time>
 </file>
</root>
)";

struct InfoRow
{
    const char *label;
    const char *document; // null: no catalogue document
    bool onDisk;          // "id/Info.plist" exists (321 bytes)
    Names top;            // the top level after two updateDir calls
    // Shows where the entry came from: 321 is the file on the disk, 512 and 9 are documents, and 0
    // means that there was no file to measure.
    int size;             // what fileSize("Info.plist") gives then
    // When false, the time is not checked; the size taken from the document already shows that the
    // entry was kept.
    bool recent;          // the entry was made by updateDir
};

void PrintTo(const InfoRow &row, std::ostream *out)
{
    *out << row.label;
}

class InfoPlist : public Updates, public ::testing::WithParamInterface<InfoRow>
{};

// Two updateDir calls that record no directory must still leave an Info.plist entry, and just one.
// The second call fails with -1, yet it runs after the file has grown to 400 bytes, so a size of
// 400 would reveal an entry that is measured again.
TEST_P(InfoPlist, HasAnEntryAfterUpdateDir)
{
    const InfoRow &row = GetParam();
    // SetUp has created the file for every row, so the rows that want it absent take it away
    // before the manager is opened.
    if (!row.onDisk) {
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("id/Info.plist"))));
    }
    open(row.document);
    // A path in the staging folder is used because it adds no directory of its own and leaves the
    // expected top level simple.
    EXPECT_EQ(updateDir(manager, at(QStringLiteral("id/Snapshot")).c_str()), 0);
    // The file grows; the entry, once there, does not follow it.
    if (row.onDisk)
        writeFile(QStringLiteral("id/Info.plist"), QByteArray(400, 'q'));
    EXPECT_EQ(updateDir(manager, "no-slash"), -1);

    EXPECT_EQ(listing(manager, ""), row.top);
    EXPECT_EQ(isDir(manager, "Info.plist"), 0);
    EXPECT_EQ(fileSize(manager, "Info.plist"), row.size);
    if (row.recent) {
        expectRecent("Info.plist");
    }
}

// An entry counts wherever it is listed: the one inside "ab" prevents a second one at the top
// level. The name is compared with its letter case, so "info.plist" does not count and both
// spellings end up listed.
INSTANTIATE_TEST_SUITE_P(
    Rows, InfoPlist,
    ::testing::Values(
        InfoRow{"MissingEntryTakesTheSizeOnDisk",
                abAndStatus,
                true,
                {"ab", "Status.plist", "Info.plist"},
                321,
                true},
        InfoRow{"MissingEntryAndFileGivesSizeZero",
                abAndStatus,
                false,
                {"ab", "Status.plist", "Info.plist"},
                0,
                true},
        InfoRow{"NoCatalogueDocument", nullptr, true, {"Info.plist"}, 321, true},
        InfoRow{"EntryFromTheDocumentIsKept", noAbEntry, true, {"Info.plist"}, 512, false},
        InfoRow{"EntryInsideADirectoryCounts", infoInADirectory, true, {"ab"}, 9, false},
        InfoRow{"OtherLetterCaseDoesNotCount",
                infoInOtherCase,
                true,
                {"info.plist", "Info.plist"},
                321,
                true}),
    [](const ::testing::TestParamInfo<InfoRow> &info) { return std::string(info.param.label); });

// removeFile drops the record but leaves the name in the top-level list. The next updateDir finds
// no record and appends the name again, so both slots now lead to the one new record and both are
// written out.
TEST_F(Updates, InfoPlistRemovedAndAddedAgainIsListedAndSavedTwice)
{
    open(abAndStatus);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    removeFile(manager, at(QStringLiteral("id/Info.plist")).c_str());
    EXPECT_FALSE(exists(QStringLiteral("id/Info.plist")));
    EXPECT_EQ(fileSize(manager, "Info.plist"), 0);
    EXPECT_EQ(fileTime(manager, "Info.plist"), 0);

    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist", "Info.plist", "Info.plist"}));
    // The file was deleted by removeFile, so the new entry has nothing to measure and gets 0. The
    // recent time distinguishes it from a missing record.
    EXPECT_EQ(fileSize(manager, "Info.plist"), 0);
    expectRecent("Info.plist");

    ASSERT_EQ(release(), 0);
    // Entry times depend on when the test runs, so recent ones are replaced by "now" before the
    // documents are compared. The time of "ab" stays literal and shows that updateDir did not
    // refresh it.
    EXPECT_EQ(withRecentTimesAsNow(catalogue(), start), QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
 <file>
  <name>Status.plist</name>
  <len>30</len>
  <time>1700000003</time>
 </file>
 <file>
  <name>Info.plist</name>
  <len>0</len>
  <time>now</time>
 </file>
 <file>
  <name>Info.plist</name>
  <len>0</len>
  <time>now</time>
 </file>
</root>
)"));
}

TEST_F(Updates, InfoPlistPathKeepsPerCentSignsOfTheRoot)
{
    // A root named "r%2": substituting the names one after the other would turn it into
    // "rid" and find the decoy.
    writeFile(QStringLiteral("r%2/id/Info.plist"), QByteArray(77, 'p'));
    // The decoy has 5 bytes and the real file 77, so the size shows which path was read.
    writeFile(QStringLiteral("rid/id/Info.plist"), QByteArray(5, 'p'));
    manager = creatBackupFileManager(at(QStringLiteral("r%2")).c_str(), "id");
    ASSERT_EQ(updateDir(manager, "id/ab"), 0);
    EXPECT_EQ(fileSize(manager, "Info.plist"), 77);
}

// ---- removeFile ----------------------------------------------------------------------

const char abListsANameTwice[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182</name>
   <len>10</len>
   <time>1700000001</time>
  </file>
  <file>
   <name>ab9f8e7d6c5b4a39281706f5e4d3c2b1a0918273</name>
   <len>20</len>
   <time>1700000002</time>
  </file>
  <file>
   <name>ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182</name>
   <len>10</len>
   <time>1700000001</time>
  </file>
 </dir>
 <file>
  <name>Status.plist</name>
  <len>30</len>
  <time>1700000003</time>
 </file>
</root>
)";

// The document lists ab1 twice in "ab", and a single call must remove both slots along with the
// record and the file. A leftover slot would keep listing a name that no longer has a size.
TEST_F(Updates, RemoveDeletesTheFileAndEveryListingInItsDirectory)
{
    const QString file = QStringLiteral("id/ab/") + QLatin1String(ab1);
    writeFile(file, "0123456789");
    writeFile(QStringLiteral("id/ab/") + QLatin1String(ab2), "kept");
    open(abListsANameTwice);
    ASSERT_EQ(countInDir(manager, "/ab"), 3u);

    removeFile(manager, at(file).c_str());

    EXPECT_FALSE(exists(file));
    // ab2 lies next to the deleted file with its own content, so this shows that the call removed
    // one file and left the folder standing.
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")), QStringList{QLatin1String(ab2)});
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});
    EXPECT_EQ(fileSize(manager, ab1), 0);
    EXPECT_EQ(fileTime(manager, ab1), 0);
    EXPECT_EQ(fileSize(manager, ab2), 20);
}

// Unlike a name in a directory, a top-level name keeps its slot after removal. It has lost its
// record, so the lookups give 0 and the save leaves it out.
TEST_F(Updates, RemovedTopLevelNameStaysListedAndIsNotSaved)
{
    writeFile(QStringLiteral("id/Status.plist"), "status");
    open(abAndStatus);
    removeFile(manager, at(QStringLiteral("id/Status.plist")).c_str());

    EXPECT_FALSE(exists(QStringLiteral("id/Status.plist")));
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
    EXPECT_EQ(isDir(manager, "Status.plist"), 0);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 0);
    EXPECT_EQ(fileTime(manager, "Status.plist"), 0);

    ASSERT_EQ(release(), 0);
    EXPECT_EQ(catalogue(), QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
</root>
)"));
}

// The old slot stays behind and the new report appends another one. Both find the record by name,
// so both are saved with the new 31 bytes and not one with 30 and one with 31.
TEST_F(Updates, NameRemovedAndReportedAgainIsListedAndSavedTwice)
{
    open(abAndStatus);
    removeFile(manager, at(QStringLiteral("id/Status.plist")).c_str());
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/Status.plist")).c_str(), 31), 0);
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist", "Status.plist"}));
    EXPECT_EQ(fileSize(manager, "Status.plist"), 31);

    ASSERT_EQ(release(), 0);
    EXPECT_EQ(withRecentTimesAsNow(catalogue(), start), QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
 <file>
  <name>Status.plist</name>
  <len>31</len>
  <time>now</time>
 </file>
 <file>
  <name>Status.plist</name>
  <len>31</len>
  <time>now</time>
 </file>
</root>
)"));
}

// Removal goes by the path on the disk first: as long as a folder stands there, the catalogue
// entry is kept. Dropping it earlier would hide the files that are still listed in it.
TEST_F(Updates, RemovingADirectoryKeepsItWhileItStandsOnTheDisk)
{
    const QString file = QStringLiteral("id/ab/") + QLatin1String(ab1);
    writeFile(file, "0123456789");
    open(abWithTwoFiles);
    // Both paths end in "ab" and so mean the same entry. The staging path shows that a folder
    // standing there protects the entry too.
    for (const char *folder : {"id/ab", "id/Snapshot/ab"}) {
        makeDir(QLatin1String(folder));
        removeFile(manager, at(QLatin1String(folder)).c_str());
        // Nothing on the disk goes: file removal does not apply to a folder, and the
        // catalogue keeps the folder with every file listed in it.
        EXPECT_EQ(readFile(file), QByteArray("0123456789"));
        EXPECT_EQ(isDir(manager, "ab"), 1) << folder;
        EXPECT_EQ(countInDir(manager, "/ab"), 2u) << folder;
    }

    // Once the host has taken the folder away itself, its slot goes, and only its slot.
    ASSERT_TRUE(QDir(path(QStringLiteral("id/ab"))).removeRecursively());
    // The folder id/Snapshot/ab still exists at this point, but the path given here does not, so
    // the entry loses its record. The name stays in the top-level list as for any removed
    // top-level name, and the files below it keep their records and can still be looked up.
    removeFile(manager, at(QStringLiteral("id/ab")).c_str());
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
    EXPECT_EQ(isDir(manager, "ab"), 0);
    EXPECT_EQ(countInDir(manager, "/ab"), 0u);
    EXPECT_EQ(fileSize(manager, ab1), 10);
    EXPECT_EQ(fileSize(manager, ab2), 20);
}

// With "ab" recorded as a file, ab1 has to go to the top level. Filed under "ab" it would be lost
// in the save, because the document has no way to put a file inside a file.
TEST_F(Updates, ANameWhosePrefixIsAFileSurvivesASave)
{
    open();
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab")).c_str(), 3), 0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + QLatin1String(ab1)).c_str(), 5), 0);
    ASSERT_EQ(release(), 0);
    open();
    EXPECT_EQ(fileSize(manager, ab1), 5);
    // There is no Info.plist here, although the file is on the disk: updateFile does not add that
    // entry, updateDir does.
    EXPECT_EQ(listing(manager, ""), (Names{"ab", ab1}));
}

// Three calls, each with one side missing. An absent file must not stop the catalogue change, and
// an unknown name must not stop the deletion on the disk.
TEST_F(Updates, RemoveTouchesTheDiskAndTheCatalogueIndependently)
{
    writeFile(QStringLiteral("id/Manifest.db"), "manifest");
    open(abWithTwoFiles);

    // Nothing on the disk at the path: only the catalogue changes.
    removeFile(manager, at(QStringLiteral("id/ab/") + QLatin1String(ab2)).c_str());
    EXPECT_EQ(listing(manager, "/ab"), Names{ab1});
    EXPECT_EQ(fileSize(manager, ab2), 0);

    // A name the catalogue does not hold: only the disk changes.
    removeFile(manager, at(QStringLiteral("id/Manifest.db")).c_str());
    EXPECT_FALSE(exists(QStringLiteral("id/Manifest.db")));
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
    EXPECT_EQ(listing(manager, "/ab"), Names{ab1});

    // A path without "/" is its own name.
    removeFile(manager, "Status.plist");
    EXPECT_EQ(fileSize(manager, "Status.plist"), 0);
    // The record is gone but the slot remains, as for other top-level names. The file
    // id/Status.plist was never created, so the disk has no part in this.
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
}

// ---- copies of a manager share records, not slots -------------------------------

TEST_F(Updates, CopiesShareRefreshedRecordsButNotNewOrRemovedSlots)
{
    open(abWithTwoFiles);
    // Copied after loading, so both managers start with the same entries. From here on a change to
    // an existing record is shared, while adding or dropping a record affects one manager.
    BackupFilesManager copy(*manager);

    // A refresh in place shows through both, whichever manager makes it.
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + QLatin1String(ab1)).c_str(), 111),
              0);
    EXPECT_EQ(copy.getSize(ab1), 111);
    ASSERT_EQ(copy.updateFile(at(QStringLiteral("id/Status.plist")).c_str(), 222), 0);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 222);
    // The time was set through the copy, so equal values show that the two read one record and not
    // two that happen to agree in size.
    EXPECT_EQ(fileTime(manager, "Status.plist"), copy.fileTime("Status.plist"));

    // New slots and removed slots belong to the manager that makes the change.
    ASSERT_EQ(copy.updateFile(at(QStringLiteral("id/Manifest.db")).c_str(), 333), 0);
    EXPECT_EQ(copy.getSize("Manifest.db"), 333);
    EXPECT_EQ(fileSize(manager, "Manifest.db"), 0);
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Status.plist"}));
    // "ab", "Status.plist" and the new "Manifest.db", against two names in the original manager.
    EXPECT_EQ(copy.countInDir(""), 3u);

    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/cd")).c_str()), 0);
    EXPECT_EQ(isDir(manager, "cd"), 1);
    EXPECT_FALSE(copy.isDir("cd"));
    // updateDir added Info.plist as well as "cd", both to the original manager alone.
    EXPECT_EQ(copy.getSize("Info.plist"), 0);

    copy.removeFile(at(QStringLiteral("id/Status.plist")).c_str());
    EXPECT_EQ(copy.getSize("Status.plist"), 0);
    // Removing through the copy drops the copy's hold on the record, not the record itself, so the
    // original still finds the 222 bytes.
    EXPECT_EQ(fileSize(manager, "Status.plist"), 222);

    // A directory's list of names lives in its shared record: a name filed under it
    // through one manager is listed by both, though only that one holds its record.
    const char abNew[] = "ab00112233445566778899aabbccddeeff001122";
    // 40 characters beginning with "ab", so the name is filed in the directory and not in the
    // copy's own top-level list.
    ASSERT_EQ(copy.updateFile(at(QStringLiteral("id/ab/") + QLatin1String(abNew)).c_str(), 44), 0);
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2, abNew}));
    // The listing comes from the shared directory record, but the lookup by name uses the
    // manager's own table, where the new name was not entered. A listed name can therefore have
    // size 0 here.
    EXPECT_EQ(fileSize(manager, abNew), 0);
    EXPECT_EQ(copy.getSize(abNew), 44);
}

// ---- Names beside each other, in a root of their own ---------------------------------

using NameUpdates = BackupRoot;

// Every tricky name recorded through the flat functions, saved and read back: each
// keeps its own size, whatever its neighbours one case or one digit away.
TEST_F(NameUpdates, TrickyNamesSurviveARelease)
{
    QStringList names;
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
    for (int i = 0; i < names.size(); ++i)
        ASSERT_EQ(
            updateFile(manager, at(QStringLiteral("id/x/") + names[i]).c_str(), unsigned(100 + i)),
            0);
    // Removed and put back, in one directory, many times over.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < names.size(); i += 3) {
            removeFile(manager, at(QStringLiteral("id/x/") + names[i]).c_str());
            ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/x/") + names[i]).c_str(),
                                 unsigned(100 + i)),
                      0);
        }
    }
    ASSERT_EQ(releaseBackupFileManager(manager), 0);
    manager = creatBackupFileManager(root().c_str(), "id");
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].left(60).toStdString());
        EXPECT_EQ(fileSize(manager, names[i].toUtf8().constData()), 100 + i);
    }
    // The listing gives every name back (a removed top-level name stays listed, so
    // one put back is listed more than once).
    QStringList listed;
    for (const char *dir : {"id", "id/ab", "id/AB"}) {
        const unsigned n = countInDir(manager, dir);
        for (unsigned k = 0; k < n; ++k) {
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
TEST_F(NameUpdates, RemovingAFileDoesNotDropADirectoryOfTheSameName)
{
    const QString stored = QStringLiteral("ab00000000000000000000000000000000000000");
    writeFile(QStringLiteral("id/ab/") + stored, "x");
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
    ASSERT_EQ(releaseBackupFileManager(manager), 0);
    EXPECT_TRUE(catalogue().contains(stored.toLatin1()))
        << "the directory's file left the document";
    EXPECT_TRUE(exists(QStringLiteral("id/ab/") + stored));
}

} // namespace

// Copies, moves and moves out of the staging folder, on real files, with the disk
// checked afterwards: no sequence of these calls may lose a file.
#include "support/TestSupport.h"

#include "platform/Paths.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <ctime>
#include <string>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using Names = std::vector<std::string>;

// Both names begin with "ab", the name of the directory that lists them. By name order ab1 comes
// before ab2, which the sorted folder listings below depend on.
const char ab1[] = "ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182";
const char ab2[] = "ab9f8e7d6c5b4a39281706f5e4d3c2b1a0918273";
// sizeof counts the terminating null, hence 41 for 40 characters.
static_assert(sizeof(ab1) == 41 && sizeof(ab2) == 41, "40 characters");

QString inAb(const char *name)
{
    return QStringLiteral("id/ab/") + QLatin1String(name);
}

QString stagedInAb(const char *name)
{
    return QStringLiteral("id/Snapshot/ab/") + QLatin1String(name);
}

// Every file below top with its content, sorted; the journal, which holds the manager's
// own changes while it lives, is left out.
QStringList everyFileBelow(const QString &top)
{
    QStringList files;
    QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.endsWith(QLatin1String(".xml.journal")))
            continue;
        QFile bytes(file);
        const QByteArray content = bytes.open(QIODevice::ReadOnly) ? bytes.readAll() : "?";
        files << file.mid(top.size() + 1) + QLatin1String(": ") + QString::fromUtf8(content);
    }
    files.sort();
    return files;
}

// The current folder for the guard's life: the whole process has one, so the one before
// is put back however the test ends.
class InFolder
{
public:
    explicit InFolder(const QString &folder)
        : before(QDir::currentPath()), entered(QDir::setCurrent(folder))
    {}
    ~InFolder() { QDir::setCurrent(before); }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

    const QString before;
    const bool entered;
};

// A catalogue with the directory ab holding ab1 (5 bytes) and ab2 (9 bytes), and
// "Info.plist".
const char earlierBackup[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182</name>
   <len>5</len>
   <time>1700000001</time>
  </file>
  <file>
   <name>ab9f8e7d6c5b4a39281706f5e4d3c2b1a0918273</name>
   <len>9</len>
   <time>1700000002</time>
  </file>
 </dir>
 <file>
  <name>Info.plist</name>
  <len>321</len>
  <time>1700000003</time>
 </file>
</root>
)";

// The backup root of every test: "id/", "id/Snapshot/ab/", "id/ab/" holding ab1
// ("alpha") and ab2 ("old bravo"), "id/Info.plist", and the catalogue above.
class Store : public BackupRoot
{
protected:
    // The order matters: the catalogue has to be on the disk before the manager is created,
    // because the manager loads it then, and start has to be taken before any call can record a
    // time.
    void SetUp() override
    {
        BackupRoot::SetUp();
        start = static_cast<qint64>(std::time(nullptr));
        makeDir(QStringLiteral("id/Snapshot/ab"));
        writeFile(inAb(ab1), "alpha");
        writeFile(inAb(ab2), "old bravo");
        // As long as the catalogue says, so the disk and the catalogue agree at the start of each
        // test.
        writeFile(QStringLiteral("id/Info.plist"), QByteArray(321, 'p'));
        writeCatalogue(earlierBackup);
        manager = creatBackupFileManager(root().c_str(), "id");
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        // Null when a test has released the manager itself or when it could not be created.
        if (manager)
            releaseBackupFileManager(manager);
    }

    // Releases the manager in the middle of a test, which writes the catalogue to the disk. The
    // pointer is cleared so that TearDown does not release it a second time; a test may then
    // create a new manager to read back what was saved.
    int release()
    {
        const int result = releaseBackupFileManager(manager);
        manager = nullptr;
        return result;
    }
    // Checks that the entry was given the present time by a call in this test. The times are whole
    // seconds, so both bounds are inclusive. The loaded entries carry times near 1700000000 and
    // fail the lower bound.
    void expectRecent(const char *name) const
    {
        const long long time = fileTime(manager, name);
        EXPECT_GE(time, start) << name;
        EXPECT_LE(time, static_cast<qint64>(std::time(nullptr))) << name;
    }
    // The catalogue as it was loaded: nothing recorded, refreshed or dropped.
    void expectCatalogueAsLoaded() const
    {
        // The empty path lists the top level and "/ab" the directory. The order is compared too,
        // so an entry dropped and added again would show.
        EXPECT_EQ(listing(manager, ""), (Names{"ab", "Info.plist"}));
        EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
        EXPECT_EQ(fileSize(manager, ab1), 5);
        EXPECT_EQ(fileTime(manager, ab1), 1700000001);
        EXPECT_EQ(fileSize(manager, ab2), 9);
        EXPECT_EQ(fileTime(manager, ab2), 1700000002);
    }
    // On a POSIX folder this refuses creating, renaming and removing entries, while the execute
    // bit still lets the files inside be reached and read. An ASSERT in a helper leaves only the
    // helper, so the calling test goes on.
    void makeReadOnly(const QString &relative) const
    {
        ASSERT_TRUE(
            QFile::setPermissions(path(relative), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Undoes makeReadOnly. Without it the later steps of a test, and the removal of the temporary
    // folder, would be refused as well.
    void makeWritable(const QString &relative) const
    {
        QFile::setPermissions(path(relative), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner);
    }

    // Owned by the fixture: created in SetUp, released in TearDown unless release() came first.
    BackupFilesManager *manager = nullptr;
    qint64 start = 0;
};

// ---- copyFile ----------------------------------------------------------------------

TEST_F(Store, CopyToANewNameRecordsItUnderItsDirectory)
{
    const char copyName[] = "abc0ffee00000000000000000000000000000001";
    copyFile(manager, at(inAb(ab1)).c_str(), at(inAb(copyName)).c_str());

    EXPECT_EQ(readFile(inAb(copyName)), QByteArray("alpha"));
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2), QLatin1String(copyName)}));
    // A new name goes to the end of its directory's listing. The listing of the disk above is
    // sorted by name, and this one follows the order of recording.
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2, copyName}));
    EXPECT_EQ(fileSize(manager, copyName), 5);
    // The copy is recorded with the time of the call, not with the source's 1700000001.
    expectRecent(copyName);
}

TEST_F(Store, CopyOntoAnExistingTargetReplacesItsContent)
{
    copyFile(manager, at(inAb(ab1)).c_str(), at(inAb(ab2)).c_str());

    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("alpha"));
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
    // The replaced target is still listed once and in its old place; only its size, from 9 to 5,
    // and its time change.
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
    EXPECT_EQ(fileSize(manager, ab2), 5);
    expectRecent(ab2);
}

TEST_F(Store, CopyOfALargeFileArrivesWhole)
{
    // 196625 bytes: three blocks of 64 KiB and 17 more, so a copy made in blocks has to handle a
    // last one that is not full.
    QByteArray large(3 * 64 * 1024 + 17, '\0');
    // The low byte of i * 7 takes all 256 values before it repeats, so bytes lost or shifted by a
    // few places give a different content.
    for (int i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    writeFile(inAb(ab1), large);
    copyFile(manager, at(inAb(ab1)).c_str(), at(inAb(ab2)).c_str());
    EXPECT_EQ(readFile(inAb(ab2)), large);
    EXPECT_EQ(fileSize(manager, ab2), large.size());
}

// A missing source does not stop the recording: the target's entry is set from whatever stands at
// the target after the call. The two halves differ only in whether a file is there.
TEST_F(Store, CopyWithoutASourceRecordsTheTargetAsItIs)
{
    // The target exists: untouched on the disk, recorded with its present size.
    copyFile(manager, at(inAb("abmissing0000000000000000000000000000000")).c_str(),
             at(inAb(ab2)).c_str());
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(fileSize(manager, ab2), 9);
    expectRecent(ab2);

    // Nothing at the target either: recorded with size 0, and nothing is created.
    const char absent[] = "ab0000000000000000000000000000000000000e";
    copyFile(manager, at(inAb("abmissing0000000000000000000000000000000")).c_str(),
             at(inAb(absent)).c_str());
    EXPECT_FALSE(exists(inAb(absent)));
    // The absent file is listed like a real one, at the end and with size 0, so an entry is no
    // proof of a file on the disk.
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2, absent}));
    EXPECT_EQ(fileSize(manager, absent), 0);
    expectRecent(absent);
}

TEST_F(Store, CopyOntoItselfUnderAnySpellingChangesNothingOnTheDisk)
{
#if !defined(_WIN32)
    // On Windows QFile::link makes a shell shortcut, which the file system does not follow.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("id/ab")), path(QStringLiteral("id/abLink"))));
#endif
    // Not even rewritten: the file keeps its modification time.
    const QDateTime written = QDateTime::fromSecsSinceEpoch(1700000001, Qt::UTC);
    {
        // Setting a file's time needs it open. ReadWrite keeps the content, where WriteOnly alone
        // would truncate it, and the scope closes the file before the copies begin.
        QFile file(path(inAb(ab1)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    // The spellings differ as text but lead to one file. Comparing the two path strings would miss
    // all but the first, and a copy that then opened its target for writing would empty its own
    // source.
    const QString spellings[] = {
        inAb(ab1),
        QStringLiteral("id/ab/../ab/") + QLatin1String(ab1),
        QStringLiteral("id//ab/") + QLatin1String(ab1),
#if defined(_WIN32)
        // Windows ignores letter case: another spelling of the same folder.
        QStringLiteral("ID/AB/") + QLatin1String(ab1),
        QStringLiteral("id\\ab\\") + QLatin1String(ab1),
#else
        QStringLiteral("id/abLink/") + QLatin1String(ab1),
#endif
    };
    for (const QString &spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        copyFile(manager, at(inAb(ab1)).c_str(), at(spelling).c_str());
        EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
        // Equal content alone would not show a file rewritten with its own bytes; the old
        // modification time does.
        EXPECT_EQ(QFileInfo(path(inAb(ab1))).lastModified(), written);
        EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
                  (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
        EXPECT_EQ(fileSize(manager, ab1), 5);
        // The entry gets the present time although the file keeps its old one: the call is
        // recorded even when there is nothing to copy.
        expectRecent(ab1);
    }
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
}

TEST_F(Store, FailedCopyKeepsTheOldTarget)
{
    // A folder at the source exists but cannot be read as a file.
    makeDir(stagedInAb(ab1));
    // The old target must stay until the new content is known to be complete. Removing or
    // truncating it first would lose "old bravo" here.
    copyFile(manager, at(stagedInAb(ab1)).c_str(), at(inAb(ab2)).c_str());
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(fileSize(manager, ab2), 9);

    // The target's folder does not exist: nothing is made anywhere.
    copyFile(manager, at(inAb(ab1)).c_str(),
             at(QStringLiteral("id/zz/") + QLatin1String(ab1)).c_str());
    // A missing target folder is not created on the way.
    EXPECT_FALSE(exists(QStringLiteral("id/zz")));
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));

    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
}

#if !defined(_WIN32)
// A folder's mode refuses new files on POSIX only; Windows' refusals come below.
TEST_F(Store, CopyRefusedByTheFileSystemKeepsTheOldTarget)
{
    // The lock is on the folder and not on the file: making or renaming an entry in it needs write
    // permission for the folder.
    makeReadOnly(QStringLiteral("id/ab"));
    // Permission bits do not hold back the superuser, so the call goes through unprivileged. The
    // lambda reports as text, and an empty string means that all was well.
    EXPECT_EQ(unprivileged([&] {
                  // Info.plist is 321 bytes long, so a copy recorded in spite of the refusal would
                  // show as a size other than 9.
                  copyFile(manager, at(QStringLiteral("id/Info.plist")).c_str(),
                           at(inAb(ab2)).c_str());
                  return fileSize(manager, ab2) == 9 ? std::string()
                                                     : "the refused copy changed the catalogue";
              }),
              "");
    makeWritable(QStringLiteral("id/ab"));

    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
}
#endif

// ---- moveFile --------------------------------------------------------------------

const char abNew[] = "abc0ffee00000000000000000000000000000002";

TEST_F(Store, MoveToAnotherNameRecordsTheTargetAndDropsTheSource)
{
    // A move to another name has two effects on the catalogue: the target is recorded as new and
    // the source's entry goes.
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), at(inAb(abNew)).c_str()), MoveRenamed);

    EXPECT_EQ(readFile(inAb(abNew)), QByteArray("alpha"));
    EXPECT_FALSE(exists(inAb(ab1)));
    // The source leaves the listing and the new name is appended, so ab2 comes first now.
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab2, abNew}));
    EXPECT_EQ(fileSize(manager, abNew), 5);
    expectRecent(abNew);
    // A name that finds no record gives 0 for both size and time. Size 0 alone could also be an
    // empty file.
    EXPECT_EQ(fileSize(manager, ab1), 0);
    EXPECT_EQ(fileTime(manager, ab1), 0);
}

TEST_F(Store, MoveOntoAnExistingTargetReplacesIt)
{
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), at(inAb(ab2)).c_str()), MoveRenamed);

    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("alpha"));
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")), QStringList{QLatin1String(ab2)});
    // The listing keeps one entry for ab2: the source's entry is gone and the target is not added
    // twice.
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});
    EXPECT_EQ(fileSize(manager, ab2), 5);
}

TEST_F(Store, MoveKeepingTheNameLeavesTheCatalogueAlone)
{
    // The folder has to exist first, since a move does not make one.
    makeDir(QStringLiteral("id/cd"));
    writeFile(QStringLiteral("id/cd/") + QLatin1String(ab1), "older");
    // The catalogue finds a file by its name alone, so with the name unchanged there is nothing to
    // record. The entry stays under ab with its old time, although the file now lies in cd.
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(),
                       at(QStringLiteral("id/cd/") + QLatin1String(ab1)).c_str()),
              MoveKeptName);

    EXPECT_EQ(readFile(QStringLiteral("id/cd/") + QLatin1String(ab1)), QByteArray("alpha"));
    EXPECT_FALSE(exists(inAb(ab1)));
    expectCatalogueAsLoaded();
}

TEST_F(Store, TargetNameThatMerelyEndsWithTheSourceNameIsAnotherName)
{
    writeFile(QStringLiteral("id/Status.plist"), "status");
    // The catalogue of the fixture does not hold this name, so it is recorded first; otherwise
    // there would be no entry for the move to drop.
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/Status.plist")).c_str(), 6), 0);
    EXPECT_EQ(moveFile(manager, at(QStringLiteral("id/Status.plist")).c_str(),
                       at(QStringLiteral("id/OldStatus.plist")).c_str()),
              MoveRenamed);
    EXPECT_EQ(readFile(QStringLiteral("id/OldStatus.plist")), QByteArray("status"));
    // In contrast to the listing of a directory, the top level keeps the entry of the moved file.
    // Its name finds no record any more, which is why its size below is 0.
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Info.plist", "Status.plist", "OldStatus.plist"}));
    EXPECT_EQ(fileSize(manager, "Status.plist"), 0);
    EXPECT_EQ(fileSize(manager, "OldStatus.plist"), 6);
}

// The file stands at the final path, and a copy is still staged at the source.
struct StagedCopyRow
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from row to row.
    const char *label;
    // The bytes left in the staging folder, to be compared with the "alpha" at the final path.
    QByteArray staged;
    // Whether the staged file must still be there after the move.
    bool kept;
};

// Lets a failure show the row's label instead of its raw bytes. GoogleTest finds the function by
// argument lookup, so it has to stay in the namespace of the type.
void PrintTo(const StagedCopyRow &row, std::ostream *out)
{
    *out << row.label;
}

class StagedCopy : public Store, public ::testing::WithParamInterface<StagedCopyRow>
{};

TEST_P(StagedCopy, MoveStartsFromTheFinalPathAndRemovesOnlyALeftover)
{
    const StagedCopyRow &row = GetParam();
    writeFile(stagedInAb(ab1), row.staged);
    // The source is named by its staged path, but the file moved is the one at id/ab/, the same
    // path without the staging folder. The staged copy is dealt with after that.
    EXPECT_EQ(moveFile(manager, at(stagedInAb(ab1)).c_str(), at(inAb(abNew)).c_str()), MoveRenamed);

    EXPECT_EQ(readFile(inAb(abNew)), QByteArray("alpha"));
    EXPECT_FALSE(exists(inAb(ab1)));
    // Only a staged file with the very bytes of the moved one goes. Any other may be an upload
    // that has not been moved out yet and exists nowhere else.
    EXPECT_EQ(entriesIn(QStringLiteral("id/Snapshot/ab")),
              row.kept ? QStringList{QLatin1String(ab1)} : QStringList());
    if (row.kept) {
        EXPECT_EQ(readFile(stagedInAb(ab1)), row.staged);
    }
    // The catalogue follows the move either way.
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab2, abNew}));
    EXPECT_EQ(fileSize(manager, abNew), 5);
    EXPECT_EQ(fileSize(manager, ab1), 0);
}

// "alphA" has the five bytes of "alpha" but another last one, so comparing sizes is not enough.
// The empty row shows that a staged file without content is not taken for a leftover either.
INSTANTIATE_TEST_SUITE_P(Rows, StagedCopy,
                         ::testing::Values(StagedCopyRow{"LeftoverOfTheMovedFileGoes", "alpha",
                                                         false},
                                           StagedCopyRow{"NewerVersionStays", "alpha, newer", true},
                                           StagedCopyRow{"SameSizeOtherBytesStays", "alphA", true},
                                           StagedCopyRow{"EmptyStays", "", true}),
                         [](const ::testing::TestParamInfo<StagedCopyRow> &info) {
                             // Gives each case its label as name in place of a running number.
                             return std::string(info.param.label);
                         });

TEST_F(Store, MoveToTheSourcesOwnFinalPathDoesNothing)
{
    writeFile(stagedInAb(ab1), "staged");
    // Without the staging folder the source is id/ab/ab1, which is also the target. The staged
    // copy stays although its content differs: this call does not move anything out.
    EXPECT_EQ(moveFile(manager, at(stagedInAb(ab1)).c_str(), at(inAb(ab1)).c_str()), MoveSameFile);
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(readFile(stagedInAb(ab1)), QByteArray("staged"));

    // Another spelling of the same file.
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(),
                       at(QStringLiteral("id/./ab/") + QLatin1String(ab1)).c_str()),
              MoveSameFile);
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    // The catalogue keeps even the old times, whereas a copy onto itself refreshes them.
    expectCatalogueAsLoaded();
}

TEST_F(Store, MoveBetweenTwoPathsWhereNothingStandsCountsAsOneFile)
{
    // Neither path has a file, and the answer is MoveSameFile and not MoveFailed. Neither name
    // gets an entry, unlike a copy without a source. With a file at the target the same missing
    // source gives MoveFailed, as the cases below show.
    EXPECT_EQ(moveFile(manager, at(inAb("abmissing0000000000000000000000000000000")).c_str(),
                       at(inAb("abmissing0000000000000000000000000000001")).c_str()),
              MoveSameFile);
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
    expectCatalogueAsLoaded();
}

// Nothing at the source's final path, with a file at the target: removing the target
// first, and then the source through removeFile, would lose both.
struct NothingToMoveRow
{
    // Used as the last part of the test's name.
    const char *label;
    bool staged; // a copy stands at the (staged) source path, not at its final path
};

void PrintTo(const NothingToMoveRow &row, std::ostream *out)
{
    *out << row.label;
}

class NothingToMove : public Store, public ::testing::WithParamInterface<NothingToMoveRow>
{};

TEST_P(NothingToMove, FailsAndKeepsEveryFile)
{
    const char absent[] = "ab0000000000000000000000000000000000000e";
    // Both rows lead to the same final path, id/ab/ab00…0e, where nothing stands. The staged row
    // also has a file in the staging folder, which must not be used as the source in its place.
    const QString source = GetParam().staged ? stagedInAb(absent) : inAb(absent);
    if (GetParam().staged)
        writeFile(source, "staged, not yet moved out");

    // The source has to be looked for before anything is done to the target. A target removed
    // first could not be brought back once the source proves missing.
    EXPECT_EQ(moveFile(manager, at(source).c_str(), at(inAb(ab2)).c_str()), MoveFailed);

    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    if (GetParam().staged) {
        EXPECT_EQ(readFile(source), QByteArray("staged, not yet moved out"));
    }
    // The staged file has not been moved out as a side effect either: the folder holds just the
    // two files of the fixture.
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
    expectCatalogueAsLoaded();
}

INSTANTIATE_TEST_SUITE_P(Rows, NothingToMove,
                         ::testing::Values(NothingToMoveRow{"SourceMissing", false},
                                           NothingToMoveRow{"OnlyAStagedCopy", true}),
                         [](const ::testing::TestParamInfo<NothingToMoveRow> &info) {
                             return std::string(info.param.label);
                         });

TEST_F(Store, FailedRenameKeepsTheSourceAndItsStagedCopy)
{
    // The target's folder does not exist, so the rename cannot happen; the staged
    // copy must not be taken for a leftover.
    writeFile(stagedInAb(ab1), "staged");
    // The first call names the source by its staged path, the second by its final one. Both try to
    // rename id/ab/ab1 and fail on the missing folder zz.
    EXPECT_EQ(moveFile(manager, at(stagedInAb(ab1)).c_str(),
                       at(QStringLiteral("id/zz/") + QLatin1String(abNew)).c_str()),
              MoveFailed);
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(),
                       at(QStringLiteral("id/zz/") + QLatin1String(abNew)).c_str()),
              MoveFailed);

    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    // Staged copies may be compared and removed only after a rename that succeeded; until then
    // nothing at the source may change.
    EXPECT_EQ(readFile(stagedInAb(ab1)), QByteArray("staged"));
    EXPECT_FALSE(exists(QStringLiteral("id/zz")));
    expectCatalogueAsLoaded();
}

// A staged newer version moved onto its own staging path: the final path's older file
// must not replace it; nothing moves.
TEST_F(Store, MoveOfAStagedFileOntoItselfKeepsTheNewerVersion)
{
    writeFile(stagedInAb(ab1), "newer alpha");
    EXPECT_EQ(moveFile(manager, at(stagedInAb(ab1)).c_str(), at(stagedInAb(ab1)).c_str()),
              MoveSameFile);
    EXPECT_EQ(readFile(stagedInAb(ab1)), QByteArray("newer alpha"));
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    expectCatalogueAsLoaded();
}

// A relative root is the folder it named when the manager was made: a host that changes
// its current folder later still works on this backup, and its release writes this
// backup's document, not another's of the same relative name.
TEST_F(Store, ARelativeRootStaysWhereItWasWhenTheManagerWasMade)
{
    release();
    makeDir(QStringLiteral("elsewhere/up/id/ab"));
    const QByteArray other = "<!DOCTYPE files>\n<root>\n <file>\n  <name>other</name>\n  "
                             "<len>1</len>\n  <time>1</time>\n </file>\n</root>\n";
    writeFile(QStringLiteral("elsewhere/up/id.xml"), other);
    makeDir(QStringLiteral("up"));
    QDir().rename(path(QStringLiteral("id")), path(QStringLiteral("up/id")));
    QDir().rename(path(QStringLiteral("id.xml")), path(QStringLiteral("up/id.xml")));
    BackupFilesManager *relative = nullptr;
    {
        const InFolder inRoot(path());
        ASSERT_TRUE(inRoot.entered);
        relative = creatBackupFileManager("up", "id");
    }
    const InFolder moved(path(QStringLiteral("elsewhere")));
    ASSERT_TRUE(moved.entered);
    copyFile(relative, at(QStringLiteral("up/") + inAb(ab1)).c_str(),
             at(QStringLiteral("up/") + inAb(abNew)).c_str());
    EXPECT_EQ(releaseBackupFileManager(relative), 0);
    EXPECT_EQ(readFile(QStringLiteral("elsewhere/up/id.xml")), other);
    EXPECT_TRUE(readFile(QStringLiteral("up/id.xml")).contains(abNew));
}

TEST_F(Store, FailedRenameKeepsTheOldTarget)
{
    // A folder cannot take the place of a file.
    makeDir(QStringLiteral("id/ab/abfolder00000000000000000000000000000"));
    // The folder is given a file, so that the loss of its content would be noticed as well.
    writeFile(QStringLiteral("id/ab/abfolder00000000000000000000000000000/inside"), "inside");
    EXPECT_EQ(moveFile(manager,
                       at(QStringLiteral("id/ab/abfolder00000000000000000000000000000")).c_str(),
                       at(inAb(ab2)).c_str()),
              MoveFailed);
    // The rename itself has to do the replacing. Deleting the target to make room for it would
    // have lost this file.
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(readFile(QStringLiteral("id/ab/abfolder00000000000000000000000000000/inside")),
              QByteArray("inside"));
    expectCatalogueAsLoaded();
}

#if !defined(_WIN32)
TEST_F(Store, RenameRefusedByTheFileSystemKeepsBothFiles)
{
    makeDir(QStringLiteral("id/cd"));
    writeFile(QStringLiteral("id/cd/") + QLatin1String(abNew), "old target");
    // The target's folder is locked and the source's is not. A move that removed the source before
    // placing the target would get as far as losing it.
    makeReadOnly(QStringLiteral("id/cd"));
    EXPECT_EQ(unprivileged([&] {
                  const int result =
                      moveFile(manager, at(inAb(ab1)).c_str(),
                               at(QStringLiteral("id/cd/") + QLatin1String(abNew)).c_str());
                  if (result != MoveFailed)
                      return "moveFile gave " + std::to_string(result);
                  expectCatalogueAsLoaded();
                  // The expectations inside the lambda do not end it, so their outcome is turned
                  // into the text that is compared with "".
                  return ::testing::Test::HasFailure() ? std::string("the catalogue changed")
                                                       : std::string();
              }),
              "");
    // Unlocked before the checks that follow, so that the clean-up works even when one of them
    // fails.
    makeWritable(QStringLiteral("id/cd"));

    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(readFile(QStringLiteral("id/cd/") + QLatin1String(abNew)), QByteArray("old target"));
}
#else
// Windows' own refusals: a read-only file cannot be replaced, and a file that another
// program holds open without sharing its deletion can be neither replaced nor moved.
// Each leaves both files and the catalogue's entries as they were.
TEST_F(Store, ReadOnlyOrHeldFilesKeepTheirContentAndTheirEntries)
{
    // Without the owner's write permission Qt sets the read-only attribute, which Windows respects
    // when a file is to be replaced.
    ASSERT_TRUE(QFile::setPermissions(path(inAb(ab2)), QFileDevice::ReadOwner));
    copyFile(manager, at(QStringLiteral("id/Info.plist")).c_str(), at(inAb(ab2)).c_str());
    // A copy that had been recorded would give 321, the size of Info.plist.
    EXPECT_EQ(fileSize(manager, ab2), 9);
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), at(inAb(ab2)).c_str()), MoveFailed);
    makeWritable(inAb(ab2));
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(fileSize(manager, ab1), 5);

    const std::wstring held = QDir::toNativeSeparators(path(inAb(ab1))).toStdWString();
    // FILE_SHARE_DELETE is left out on purpose: while this handle is open, Windows refuses to
    // delete, rename or replace the file, though others may still read and write it.
    const HANDLE other = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), at(inAb(abNew)).c_str()), MoveFailed);
    copyFile(manager, at(QStringLiteral("id/Info.plist")).c_str(), at(inAb(ab1)).c_str());
    // Closed before the checks, because the last move needs the file free.
    CloseHandle(other);
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_FALSE(exists(inAb(abNew)));
    EXPECT_EQ(fileSize(manager, ab1), 5);
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));

    // Released, the file moves.
    EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), at(inAb(abNew)).c_str()), MoveRenamed);
    EXPECT_EQ(readFile(inAb(abNew)), QByteArray("alpha"));
}
#endif

// A file that the file system keeps when the host removes it keeps its entry: it is
// still in the backup. A file removed goes with its entry.
TEST_F(Store, ARemovalRefusedByTheFileSystemKeepsTheEntry)
{
#if defined(_WIN32)
    const std::wstring held = QDir::toNativeSeparators(path(inAb(ab1))).toStdWString();
    const HANDLE other = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The entry may go only once the file is gone. Dropping it first would leave a file in the
    // backup that the catalogue no longer names.
    removeFile(manager, at(inAb(ab1)).c_str());
    CloseHandle(other);
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(listing(manager, "/ab"), (Names{ab1, ab2}));
#else
    // On POSIX removing a file is a change to its folder, so the folder's mode decides and the
    // file's own does not.
    makeReadOnly(QStringLiteral("id/ab"));
    EXPECT_EQ(
        unprivileged([&] {
            removeFile(manager, at(inAb(ab1)).c_str());
            return listing(manager, "/ab") == Names{ab1, ab2} ? std::string() : "the entry went";
        }),
        "");
    makeWritable(QStringLiteral("id/ab"));
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
#endif
    EXPECT_EQ(fileSize(manager, ab1), 5);

    // The same call with nothing in its way now takes both the file and its entry. So it was the
    // refusal that kept them before.
    removeFile(manager, at(inAb(ab1)).c_str());
    EXPECT_FALSE(exists(inAb(ab1)));
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});
}

TEST(StoreVolumes, MoveToAnotherVolumeCopiesAndThenRemovesTheSource)
{
    // Both folders delete themselves at the end of the test. Qt replaces the six X in the second
    // path with random characters.
    QTemporaryDir here;
    QTemporaryDir there(QStringLiteral("/dev/shm/backupfiles-XXXXXX"));
    // A rename cannot cross file systems, which is what forces the copy. On a single device the
    // test would pass without reaching it, so it is skipped there.
    if (!here.isValid() || !there.isValid()
        || QStorageInfo(here.path()).device() == QStorageInfo(there.path()).device())
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    // The same name, so that the catalogue step deletes nothing on its own.
    const QString name = QStringLiteral("/ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182");
    const QString source = here.path() + name;
    const QString target = there.path() + name;
    for (const auto &[path, bytes] : {std::pair<QString, QByteArray>{source, "alpha"},
                                      std::pair<QString, QByteArray>{target, "old"}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    BackupFilesManager *manager = creatBackupFileManager(here.path().toUtf8().constData(), "id");
    // The content has to be complete at the target before the source is deleted. MoveKeptName
    // shows that the copied move is reported like a plain rename.
    EXPECT_EQ(moveFile(manager, source.toUtf8().constData(), target.toUtf8().constData()),
              MoveKeptName);
    // Deleted directly and not through releaseBackupFileManager, which needs the complete type
    // from BackupFilesManager.h.
    delete manager;

    EXPECT_FALSE(QFileInfo::exists(source));
    QFile moved(target);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray("alpha"));
    // Hidden entries are included, so a temporary file left by the copy would show. mid(1) drops
    // the leading slash from the name.
    EXPECT_EQ(QDir(there.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{name.mid(1)});
}

// ---- target names the catalogue document cannot hold ------------------------------

enum class Operation { Copy, Move };

void PrintTo(Operation value, std::ostream *out)
{
    *out << (value == Operation::Copy ? "Copy" : "Move");
}

class TargetName : public Store,
                   public ::testing::WithParamInterface<std::tuple<Operation, HostName>>
{};

// Runs one operation with one name, and then releases and loads again to see what reached the
// saved catalogue. A name that it cannot hold must be refused before the disk changes; otherwise a
// file would lie in the backup without an entry.
TEST_P(TargetName, IsRefusedBeforeTheDiskChangesOrReadBackWhole)
{
    const Operation operation = std::get<0>(GetParam());
    HostName name = std::get<1>(GetParam());
    const QString target = QStringLiteral("id/ab/") + QString::fromUtf8(name.utf8);
    // A name that no file can have here is refused as one the catalogue cannot hold.
    name.holds = name.holds && backupfiles::fileSystemHolds(QString::fromUtf8(name.utf8));

    // Empties the buffer of standard output first, so that earlier text does not end up in the
    // captured line.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    if (operation == Operation::Copy) {
        copyFile(manager, at(inAb(ab1)).c_str(), at(target).c_str());
    } else {
        EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), at(target).c_str()),
                  name.holds ? MoveRenamed : MoveFailed);
    }
    const std::string line = testing::internal::GetCapturedStdout();
    // A refusal prints exactly one line with the target's path, and an accepted name prints
    // nothing. For a copy this line is the only report, as no result is taken from the call.
    EXPECT_EQ(line, name.holds ? "" : "file not add : " + at(target) + "\n");

    // The disk: the file moved or copied only when the catalogue can list it.
    QStringList files{QLatin1String(ab1), QLatin1String(ab2)};
    if (name.holds) {
        files.append(QString::fromUtf8(name.utf8));
        if (operation == Operation::Move)
            files.removeOne(QLatin1String(ab1));
        // The name was appended at the end, while the listing of the folder comes sorted.
        files.sort();
        EXPECT_EQ(readFile(target), QByteArray("alpha"));
    }
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")), files);

    // Releasing saves the catalogue. The new manager then knows only what the document on the disk
    // could carry.
    ASSERT_EQ(release(), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
    manager = creatBackupFileManager(root().c_str(), "id");
    if (!name.holds) {
        expectCatalogueAsLoaded();
        return;
    }
    EXPECT_EQ(fileSize(manager, name.utf8), 5);
    // The new name is found with its size, but after loading it is not listed under ab, although
    // its file lies in that folder. A move has also taken ab1 out of the listing.
    EXPECT_EQ(listing(manager, "/ab"),
              operation == Operation::Copy ? (Names{ab1, ab2}) : Names{ab2});
    EXPECT_EQ(fileSize(manager, ab2), 9);
    EXPECT_EQ(fileSize(manager, "Info.plist"), 321);
}

// Each operation runs with each of the shared host names, and the label of a case joins the two,
// such as "Copy" and the name's own label.
INSTANTIATE_TEST_SUITE_P(Rows, TargetName,
                         ::testing::Combine(::testing::Values(Operation::Copy, Operation::Move),
                                            ::testing::ValuesIn(hostNames)),
                         [](const ::testing::TestParamInfo<std::tuple<Operation, HostName>> &info) {
                             return std::string(std::get<0>(info.param) == Operation::Copy ? "Copy"
                                                                                           : "Move")
                                    + std::get<1>(info.param).label;
                         });

// A target the catalogue could not record is refused alike by copyFile and moveFile, and
// before anything changes on the disk: one without "/" (which the current folder would
// otherwise take in, unlisted), and names the document cannot hold at the top of the
// backup folder.
struct UnrecordableRow
{
    const char *label;
    const char *target; // below the temporary folder, or as the host gives it when bare
    bool bare;
};

void PrintTo(const UnrecordableRow &row, std::ostream *out)
{
    *out << row.label;
}

using UnrecordableCase = std::tuple<Operation, UnrecordableRow>;

class UnrecordableTarget : public Store, public ::testing::WithParamInterface<UnrecordableCase>
{};

TEST_P(UnrecordableTarget, IsRefusedWithItsLineAndChangesNothing)
{
    const Operation operation = std::get<0>(GetParam());
    const UnrecordableRow &row = std::get<1>(GetParam());
    const std::string target = row.bare ? std::string(row.target) : at(QLatin1String(row.target));
    const InFolder inAbFolder(path(QStringLiteral("id/ab")));
    ASSERT_TRUE(inAbFolder.entered);
    const QStringList before = everyFileBelow(path());

    std::fflush(stdout);
    testing::internal::CaptureStdout();
    if (operation == Operation::Copy)
        copyFile(manager, at(inAb(ab1)).c_str(), target.c_str());
    else
        EXPECT_EQ(moveFile(manager, at(inAb(ab1)).c_str(), target.c_str()), MoveFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file not add : " + target + "\n");

    EXPECT_EQ(everyFileBelow(path()), before);
    expectCatalogueAsLoaded();
    ASSERT_EQ(release(), 0);
    manager = creatBackupFileManager(root().c_str(), "id");
    expectCatalogueAsLoaded();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnrecordableTarget,
    ::testing::Combine(::testing::Values(Operation::Copy, Operation::Move),
                       ::testing::Values(UnrecordableRow{"BareName", "bare", true},
                                         UnrecordableRow{"SpaceAtTheTop", "id/ ", false},
                                         UnrecordableRow{"TabAtTheTop", "id/\t", false})),
    [](const ::testing::TestParamInfo<UnrecordableCase> &info) {
        return std::string(std::get<0>(info.param) == Operation::Copy ? "Copy" : "Move")
               + std::get<1>(info.param).label;
    });

// ---- moveFileoutSnapshot -------------------------------------------------------------

TEST_F(Store, MoveOutReplacesTheFileAtTheFinalPathAndKeepsTheCatalogue)
{
    // Ten bytes where the catalogue says nine. The check at the end still expects 9: moving out
    // only places the file, and it is updateFile that records a size.
    writeFile(stagedInAb(ab2), "new bravo!");
    EXPECT_EQ(moveFileoutSnapshot(manager, at(stagedInAb(ab2)).c_str()), 0);

    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("new bravo!"));
    // The staged file has been moved and not copied: nothing stays behind in the staging folder.
    EXPECT_EQ(entriesIn(QStringLiteral("id/Snapshot/ab")), QStringList());
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
    expectCatalogueAsLoaded();
}

TEST_F(Store, MoveOutWithoutTheMarkerDoesNothing)
{
    writeFile(QStringLiteral("id/snapshot/ab/") + QLatin1String(ab2), "lower case");
    // None of these holds the marker, a whole folder named Snapshot with something below it. They
    // lack the folder, write it in lower case, end with it, or have it only as part of a longer
    // name.
    const QString paths[] = {
        inAb(ab1),
        QStringLiteral("id/snapshot/ab/") + QLatin1String(ab2),
        QStringLiteral("id/Snapshot"),
        QStringLiteral("id/OldSnapshot/ab"),
    };
    for (const QString &staged : paths) {
        SCOPED_TRACE(staged.toStdString());
        // Having nothing to move out counts as success, so the result is 0 and not -1. A null path
        // is treated alike.
        EXPECT_EQ(moveFileoutSnapshot(manager, at(staged).c_str()), 0);
    }
    EXPECT_EQ(moveFileoutSnapshot(manager, nullptr), 0);
    EXPECT_EQ(readFile(inAb(ab1)), QByteArray("alpha"));
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(readFile(QStringLiteral("id/snapshot/ab/") + QLatin1String(ab2)),
              QByteArray("lower case"));
}

TEST_F(Store, MoveOutReplacesEveryMarker)
{
    // Both markers are taken out: id/Snapshot/ab/Snapshot/<name> becomes id/ab/<name>. Replacing
    // only the first would lead to id/ab/Snapshot/, which does not exist.
    writeFile(QStringLiteral("id/Snapshot/ab/Snapshot/") + QLatin1String(abNew), "twice staged");
    EXPECT_EQ(
        moveFileoutSnapshot(
            manager, at(QStringLiteral("id/Snapshot/ab/Snapshot/") + QLatin1String(abNew)).c_str()),
        0);
    EXPECT_EQ(readFile(inAb(abNew)), QByteArray("twice staged"));
}

TEST_F(Store, MoveOutIntoAMissingFolderFailsAndKeepsTheStagedFile)
{
    makeDir(QStringLiteral("id/Snapshot/zz"));
    writeFile(QStringLiteral("id/Snapshot/zz/") + QLatin1String(abNew), "staged");
    // The final path is below id/zz, which is missing. The call fails and does not create the
    // folder, so a host has to make it first.
    EXPECT_EQ(moveFileoutSnapshot(
                  manager, at(QStringLiteral("id/Snapshot/zz/") + QLatin1String(abNew)).c_str()),
              -1);
    EXPECT_EQ(readFile(QStringLiteral("id/Snapshot/zz/") + QLatin1String(abNew)),
              QByteArray("staged"));
    EXPECT_FALSE(exists(QStringLiteral("id/zz")));
}

TEST_F(Store, SecondMoveOutFailsAndKeepsTheFileAlreadyMoved)
{
    writeFile(stagedInAb(ab2), "new bravo!");
    ASSERT_EQ(moveFileoutSnapshot(manager, at(stagedInAb(ab2)).c_str()), 0);
    // The staged file is gone by now and its final path holds the only copy. Removing what stands
    // there before the rename would destroy it.
    EXPECT_EQ(moveFileoutSnapshot(manager, at(stagedInAb(ab2)).c_str()), -1);
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("new bravo!"));
}

TEST_F(Store, FailedMoveOutKeepsTheOldFileAtTheFinalPath)
{
    // A folder stands where the staged file should be. It exists, so a mere check for existence
    // passes, but it cannot replace the file at the final path.
    makeDir(stagedInAb(ab2));
    EXPECT_EQ(moveFileoutSnapshot(manager, at(stagedInAb(ab2)).c_str()), -1);
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));

#if !defined(_WIN32)
    // A folder's mode refuses the rename on POSIX only.
    ASSERT_TRUE(QDir(path(stagedInAb(ab2))).removeRecursively());
    writeFile(stagedInAb(ab2), "new bravo!");
    // The final folder is locked and the staging folder is not, so the refusal comes from the side
    // of the target and both files have to survive it.
    makeReadOnly(QStringLiteral("id/ab"));
    EXPECT_EQ(unprivileged([&] {
                  const int result = moveFileoutSnapshot(manager, at(stagedInAb(ab2)).c_str());
                  return result == -1 ? std::string()
                                      : "moveFileoutSnapshot gave " + std::to_string(result);
              }),
              "");
    makeWritable(QStringLiteral("id/ab"));
    // Old and new content are both still there, so the host could try the call again.
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("old bravo"));
    EXPECT_EQ(readFile(stagedInAb(ab2)), QByteArray("new bravo!"));
#endif
}

// ---- a backup root below a folder named Snapshot -------------------------------------

// Which of the two spellings is relative to the current folder, the temporary one.
enum class Relative { Neither, Root, HostPaths };

// One way of spelling the root and the backup folder. The manager is given root, while the calls
// use paths built on folder, and the two need not agree as text.
struct RootRow
{
    const char *label;
    const char *root;   // as the host names it, below the temporary folder
    const char *folder; // the backup folder as the host joins it into its paths
    // Rows that leave it out have both spellings made absolute.
    Relative relative = Relative::Neither;
};

void PrintTo(const RootRow &row, std::ostream *out)
{
    *out << row.label;
}

// "<tmp>/Snapshot/backups" holds the backup; "<tmp>/backups" is another tree, which is
// where the paths would lead with the root's own "/Snapshot/" taken for the marker.
QString inThisTree(const QString &relative)
{
    // The root has a folder named Snapshot above it, and the staging folder is a second one
    // further down, inside id.
    return QStringLiteral("Snapshot/backups/id/") + relative;
}

QString inOtherTree(const char *name)
{
    return QStringLiteral("backups/id/ab/") + QLatin1String(name);
}

class RootBelowSnapshot : public BackupRoot, public ::testing::WithParamInterface<RootRow>
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        writeFile(inThisTree(QStringLiteral("ab/") + QLatin1String(ab1)), "alpha");
        writeFile(inThisTree(QStringLiteral("ab/") + QLatin1String(ab2)), "old bravo");
        writeFile(inThisTree(QStringLiteral("Snapshot/ab/") + QLatin1String(ab2)), "new bravo");
        writeFile(inOtherTree(ab1), "other tree, one");
        writeFile(inOtherTree(ab2), "other tree, two");
        // The current folder belongs to the whole process. It is noted before the change so that
        // TearDown can put it back.
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(path()));
        const char *root = GetParam().root;
        // A relative root is passed just as the row spells it and depends on the current folder
        // set above; other rows get it below the temporary folder's full path.
        manager = creatBackupFileManager(
            GetParam().relative == Relative::Root ? root : at(QLatin1String(root)).c_str(), "id");
    }
    void TearDown() override
    {
        releaseBackupFileManager(manager);
        // Later tests would otherwise run in a temporary folder that is about to be deleted.
        QDir::setCurrent(previous);
    }
    // A path below the backup folder as the host joins it.
    std::string host(const QString &folder, const char *name) const
    {
        // With the row "Snapshot/backups//id" the parts join to
        // <tmp>/Snapshot/backups//id/Snapshot/ab/<name>. Nothing is cleaned up, since the odd
        // spellings are what is being tested.
        const char *joined = GetParam().folder;
        return (GetParam().relative == Relative::HostPaths ? std::string(joined)
                                                           : at(QLatin1String(joined)))
               + "/" + folder.toStdString() + name;
    }

    BackupFilesManager *manager = nullptr;
    QString previous;
};

TEST_P(RootBelowSnapshot, StagedFilesReachTheirFinalPathInTheBackup)
{
    const QString staged = QStringLiteral("Snapshot/ab/");
    // Only the marker inside the backup counts: <tmp>/Snapshot/backups/id/Snapshot/ab/<name>
    // becomes <tmp>/Snapshot/backups/id/ab/<name>. With both taken out the path would be
    // <tmp>/backups/id/ab/<name>, in the other tree.
    EXPECT_EQ(moveFileoutSnapshot(manager, host(staged, ab2).c_str()), 0);
    EXPECT_EQ(readFile(inThisTree(QStringLiteral("ab/") + QLatin1String(ab2))),
              QByteArray("new bravo"));
    EXPECT_EQ(entriesIn(inThisTree(staged)), QStringList());

    // The staged source of a move is taken from its final path in the backup.
    EXPECT_EQ(
        moveFile(manager, host(staged, ab1).c_str(), host(QStringLiteral("ab/"), abNew).c_str()),
        MoveRenamed);
    // No staged copy of ab1 exists here, so the file can only have come from its final path.
    // "alpha" also rules out the other tree, whose ab1 has different bytes.
    EXPECT_EQ(readFile(inThisTree(QStringLiteral("ab/") + QLatin1String(abNew))),
              QByteArray("alpha"));
    EXPECT_FALSE(exists(inThisTree(QStringLiteral("ab/") + QLatin1String(ab1))));

    // The other tree holds files of the same names, so a path led astray would have found
    // something to move or replace.
    EXPECT_EQ(readFile(inOtherTree(ab1)), QByteArray("other tree, one"));
    EXPECT_EQ(readFile(inOtherTree(ab2)), QByteArray("other tree, two"));
    EXPECT_EQ(entriesIn(QStringLiteral("backups/id/ab")),
              (QStringList{QLatin1String(ab1), QLatin1String(ab2)}));
}

TEST_P(RootBelowSnapshot, PathsOutsideTheBackupAreTakenWhole)
{
    // Not the backup folder: "idle" only begins with the id, so every marker counts.
    writeFile(QStringLiteral("Snapshot/backups/idle/Snapshot/f"), "staged elsewhere");
    // Made beforehand, because moving out does not create folders and the call would fail for that
    // reason alone.
    makeDir(QStringLiteral("backups/idle"));
    const std::string root = at(QLatin1String(GetParam().root));
    // Both markers go: <tmp>/Snapshot/backups/idle/Snapshot/f becomes <tmp>/backups/idle/f. A
    // comparison with the backup folder has to end at a separator, or "idle" would pass for "id".
    EXPECT_EQ(moveFileoutSnapshot(manager, (root + "/idle/Snapshot/f").c_str()), 0);
    EXPECT_EQ(readFile(QStringLiteral("backups/idle/f")), QByteArray("staged elsewhere"));
}

// The rows vary the trailing slash, doubled slashes, "." and relative against absolute spelling on
// either side. A plain prefix comparison of root and path would fail on several of them.
INSTANTIATE_TEST_SUITE_P(
    Rows, RootBelowSnapshot,
    ::testing::Values(RootRow{"BelowSnapshot", "Snapshot/backups", "Snapshot/backups/id"},
                      RootRow{"RootWithATrailingSlash", "Snapshot/backups/", "Snapshot/backups/id"},
                      RootRow{"HostJoinsWithTwoSlashes", "Snapshot/backups/",
                              "Snapshot/backups//id"},
                      RootRow{"RelativeRootAbsolutePaths", "Snapshot/backups",
                              "Snapshot/backups/id", Relative::Root},
                      RootRow{"AbsoluteRootRelativePaths", "Snapshot/backups",
                              "./Snapshot/backups/id", Relative::HostPaths},
                      RootRow{"RootThroughDot", "Snapshot/./backups", "Snapshot/backups/id"},
                      RootRow{"RelativeRootThroughDotWithATrailingSlash", "./Snapshot/./backups/",
                              "Snapshot/backups/id", Relative::Root},
                      RootRow{"HostJoinsThroughDot", "Snapshot/backups", "Snapshot/backups/./id"}),
    [](const ::testing::TestParamInfo<RootRow> &info) { return std::string(info.param.label); });

// ---- paths that climb out of the backup folder ---------------------------------------

// The device names "<id>/..." and the host joins it to its root, so each of these reaches
// beyond the backup "root/id" through the device's own "..".
enum class Call { Copy, Move, MoveOut, Remove, UpdateFile, UpdateDir };

// One call with a path that leaves the backup.
struct EscapeRow
{
    const char *label;
    Call call;
    const char *first;  // below the temporary folder
    // Null for the calls that take a single path.
    const char *second; // the target of a copy or a move
};

void PrintTo(const EscapeRow &row, std::ostream *out)
{
    *out << row.label;
}

// "root/id" holds "s" (listed), "root/id/Snapshot/ab/s", and the catalogue; beside it
// lie another backup "root/other" with a staged file, and the host's own "victim",
// "s" and folder "other".
class EscapingPath : public BackupRoot, public ::testing::WithParamInterface<EscapeRow>
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        writeFile(QStringLiteral("root/id/s"), "backup's own");
        writeFile(QStringLiteral("root/id/Snapshot/ab/s"), "staged");
        writeFile(QStringLiteral("root/other/Snapshot/g"), "other backup's staged file");
        writeFile(QStringLiteral("victim"), "the host's");
        // Shares its name with the backup's own file. A call that climbed out would meet a real
        // file here, and one that went by the name alone would touch the entry of "s".
        writeFile(QStringLiteral("s"), "the host's, named like the backup's");
        // The path root/id/Snapshot/../../other/Snapshot/g, with its markers taken out, is
        // root/id/../../other/g and so leads into this folder. It has to exist, or the move would
        // fail for want of a folder and prove nothing.
        makeDir(QStringLiteral("other"));
        makeDir(QStringLiteral("root/other/ab"));
        // "victim" is listed although no such file is in the backup. A removal that refused the
        // file but still dropped the entry by name would be noticed.
        writeCatalogue(R"(<!DOCTYPE files>
<root>
 <file>
  <name>s</name>
  <len>12</len>
  <time>1700000001</time>
 </file>
 <file>
  <name>victim</name>
  <len>10</len>
  <time>1700000002</time>
 </file>
</root>
)",
                       QStringLiteral("root/id"));
        manager = creatBackupFileManager(at(QStringLiteral("root")).c_str(), "id");
        ASSERT_NE(manager, nullptr);
        // Taken after the manager was created, so that only the call under test can make a
        // difference.
        before = everyFile();
    }
    void TearDown() override { releaseBackupFileManager(manager); }
    // Every file below the temporary folder with its content (updateDir's "Info.plist"
    // is a change, journaled while the manager lives).
    QStringList everyFile() const { return everyFileBelow(path()); }

    BackupFilesManager *manager = nullptr;
    QStringList before;
};

TEST_P(EscapingPath, IsRefusedAndChangesNothing)
{
    // The disk and the catalogue are checked alike for all calls. copyFile and removeFile give no
    // result here, so for them these checks are the whole evidence.
    const EscapeRow &row = GetParam();
    const std::string first = at(QLatin1String(row.first));
    const std::string second = row.second ? at(QLatin1String(row.second)) : std::string();
    switch (row.call) {
    case Call::Copy:
        copyFile(manager, first.c_str(), second.c_str());
        break;
    case Call::Move:
        EXPECT_EQ(moveFile(manager, first.c_str(), second.c_str()), MoveFailed);
        break;
    case Call::MoveOut:
        EXPECT_EQ(moveFileoutSnapshot(manager, first.c_str()), -1);
        break;
    case Call::Remove:
        removeFile(manager, first.c_str());
        break;
    case Call::UpdateFile:
        // Size 7 matches neither listed length, 12 or 10, so an entry updated by mistake would
        // show below.
        EXPECT_EQ(updateFile(manager, first.c_str(), 7), -1);
        break;
    case Call::UpdateDir:
        EXPECT_EQ(updateDir(manager, first.c_str()), -1);
        break;
    }
    EXPECT_EQ(everyFile(), before);
    // updateDir adds "Info.plist" whatever its path; nothing else is recorded or dropped.
    Names names = listing(manager, "");
    // Taken out wherever it stands, so that the same comparison serves the rows with and without
    // updateDir.
    names.erase(std::remove(names.begin(), names.end(), "Info.plist"), names.end());
    EXPECT_EQ(names, (Names{"s", "victim"}));
    EXPECT_EQ(fileSize(manager, "s"), 12);
    EXPECT_EQ(fileSize(manager, "victim"), 10);
}

// "MoveStagedSourceOut" shows why the final path has to be checked too: root/id/Snapshot/../../s
// is root/s as written, where nothing stands, but without its marker it is root/id/../../s, the
// host's own file. The "OfAListedName" and "NamedLikeAListedOne" rows end in a name that the
// catalogue knows.
INSTANTIATE_TEST_SUITE_P(
    Rows, EscapingPath,
    ::testing::Values(
        EscapeRow{"CopyTarget", Call::Copy, "root/id/s", "root/id/../../copied"},
        EscapeRow{"CopySource", Call::Copy, "root/id/../../victim", "root/id/copied"},
        EscapeRow{"CopyTargetIntoAnotherBackup", Call::Copy, "root/id/s",
                  "root/id/../other/ab/copied"},
        EscapeRow{"MoveTarget", Call::Move, "root/id/s", "root/id/../../moved"},
        EscapeRow{"MoveSource", Call::Move, "root/id/../../victim", "root/id/victim"},
        EscapeRow{"MoveStagedSourceOut", Call::Move, "root/id/Snapshot/../../s", "root/id/t"},
        EscapeRow{"MoveOutOfAnotherBackup", Call::MoveOut,
                  "root/id/Snapshot/../../other/Snapshot/g", nullptr},
        EscapeRow{"MoveOutThroughAnotherFolderFirst", Call::MoveOut,
                  "root/other/../id/../other/Snapshot/g", nullptr},
        EscapeRow{"Remove", Call::Remove, "root/id/../../victim", nullptr},
        EscapeRow{"RemoveAFileNamedLikeAListedOne", Call::Remove, "root/id/../../s", nullptr},
        EscapeRow{"UpdateFile", Call::UpdateFile, "root/id/../../copied", nullptr},
        EscapeRow{"UpdateFileOfAListedName", Call::UpdateFile, "root/id/../../s", nullptr},
        EscapeRow{"UpdateDir", Call::UpdateDir, "root/id/../cd", nullptr}),
    [](const ::testing::TestParamInfo<EscapeRow> &info) { return std::string(info.param.label); });

// ---- relative paths from inside the backup folder --------------------------------------

// With the current folder inside the backup folder, a relative path with enough ".."
// climbs out of it: to the host's own files beside the backup (one named like a listed
// entry), or to the catalogue document itself.
struct ClimbRow
{
    const char *label;
    const char *current; // below the temporary folder
    const char *path;    // as the host gives it
};

void PrintTo(const ClimbRow &row, std::ostream *out)
{
    *out << row.label;
}

void PrintTo(Call call, std::ostream *out)
{
    const char *names[] = {"Copy", "Move", "MoveOut", "Remove", "UpdateFile", "UpdateDir"};
    *out << names[int(call)];
}

using ClimbCase = std::tuple<Call, ClimbRow>;

// The store's backup, and beside it the host's "victim.txt" and "Info.plist".
class ClimbingPath : public Store, public ::testing::WithParamInterface<ClimbCase>
{
protected:
    void SetUp() override
    {
        Store::SetUp();
        writeFile(QStringLiteral("victim.txt"), "the host's");
        writeFile(QStringLiteral("Info.plist"), "the host's, named like the backup's");
    }
};

TEST_P(ClimbingPath, IsRefusedAndChangesNothing)
{
    const Call call = std::get<0>(GetParam());
    const ClimbRow &row = std::get<1>(GetParam());
    const QStringList before = everyFileBelow(path());
    const std::string source = at(inAb(ab1));
    {
        const InFolder inside(path(QLatin1String(row.current)));
        ASSERT_TRUE(inside.entered);
        switch (call) {
        case Call::Copy:
            copyFile(manager, source.c_str(), row.path);
            break;
        case Call::Move:
            EXPECT_EQ(moveFile(manager, source.c_str(), row.path), MoveFailed);
            break;
        case Call::Remove:
            removeFile(manager, row.path);
            break;
        case Call::UpdateFile:
            EXPECT_EQ(updateFile(manager, row.path, 7), -1);
            break;
        case Call::MoveOut:
        case Call::UpdateDir:
            FAIL() << "no such row";
        }
    }
    EXPECT_EQ(everyFileBelow(path()), before);
    expectCatalogueAsLoaded();
    EXPECT_EQ(fileSize(manager, "Info.plist"), 321);
    EXPECT_EQ(fileSize(manager, "victim.txt"), 0);
    EXPECT_EQ(fileSize(manager, "id.xml"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClimbingPath,
    ::testing::Combine(
        ::testing::Values(Call::Copy, Call::Move, Call::Remove, Call::UpdateFile),
        ::testing::Values(
            ClimbRow{"FromTheBackupToAFileBesideIt", "id", "../victim.txt"},
            ClimbRow{"FromTheBackupToItsDocument", "id", "../id.xml"},
            ClimbRow{"FromTheBackupToAFileNamedLikeAListedOne", "id", "../Info.plist"},
            ClimbRow{"FromADirectoryToAFileBesideIt", "id/ab", "../../victim.txt"},
            ClimbRow{"FromADirectoryToItsDocument", "id/ab", "../../id.xml"},
            ClimbRow{"FromADirectoryThroughAnother", "id/ab", "./../Snapshot/../../victim.txt"})),
    [](const ::testing::TestParamInfo<ClimbCase> &info) {
        std::ostringstream name;
        PrintTo(std::get<0>(info.param), &name);
        return name.str() + std::get<1>(info.param).label;
    });

// ---- a host's session from start to finish ---------------------------------------------

TEST_F(Store, TypicalIncrementalBackupSession)
{
    // The device uploads into the staging folder: a changed ab2, a new file in a new
    // folder 5f, and the manifest; Status.plist goes straight to the backup folder.
    const char fresh[] = "5f2a9c0e1d3b4a5968778695a4b3c2d1e0f1a2b3";
    static_assert(sizeof(fresh) == 41, "40 characters");
    const QString stagedFresh = QStringLiteral("id/Snapshot/5f/") + QLatin1String(fresh);
    const QString finalFresh = QStringLiteral("id/5f/") + QLatin1String(fresh);

    writeFile(QStringLiteral("id/Status.plist"), "in progress");
    EXPECT_EQ(updateFile(manager, at(QStringLiteral("id/Status.plist")).c_str(), 11), 0);
    EXPECT_EQ(updateDir(manager, at(QStringLiteral("id/Snapshot")).c_str()), 0);
    makeDir(QStringLiteral("id/Snapshot/5f"));
    EXPECT_EQ(updateDir(manager, at(QStringLiteral("id/Snapshot/5f")).c_str()), 0);
    makeDir(QStringLiteral("id/5f"));
    EXPECT_EQ(updateDir(manager, at(QStringLiteral("id/5f")).c_str()), 0);

    writeFile(stagedInAb(ab2), "new bravo!");
    EXPECT_EQ(updateFile(manager, at(stagedInAb(ab2)).c_str(), 10), 0);
    writeFile(stagedFresh, "fresh file");
    EXPECT_EQ(updateFile(manager, at(stagedFresh).c_str(), 10), 0);
    writeFile(QStringLiteral("id/Snapshot/Manifest.db"), "manifest");
    EXPECT_EQ(updateFile(manager, at(QStringLiteral("id/Snapshot/Manifest.db")).c_str(), 8), 0);

    // Moved out one by one, then the manifest, which the host also passes to moveFile.
    EXPECT_EQ(moveFileoutSnapshot(manager, at(stagedInAb(ab2)).c_str()), 0);
    EXPECT_EQ(moveFileoutSnapshot(manager, at(stagedFresh).c_str()), 0);
    EXPECT_EQ(moveFileoutSnapshot(manager, at(QStringLiteral("id/Snapshot/Manifest.db")).c_str()),
              0);
    EXPECT_EQ(moveFile(manager, at(QStringLiteral("id/Snapshot/Manifest.db")).c_str(),
                       at(QStringLiteral("id/Manifest.db")).c_str()),
              MoveSameFile);

    // A file deleted on the device, a status kept under another name, and a copy.
    removeFile(manager, at(inAb(ab1)).c_str());
    EXPECT_EQ(moveFile(manager, at(QStringLiteral("id/Status.plist")).c_str(),
                       at(QStringLiteral("id/Status.plist.old")).c_str()),
              MoveRenamed);
    writeFile(QStringLiteral("id/Status.plist"), "done");
    EXPECT_EQ(updateFile(manager, at(QStringLiteral("id/Status.plist")).c_str(), 4), 0);
    copyFile(manager, at(QStringLiteral("id/Manifest.db")).c_str(),
             at(QStringLiteral("id/Manifest.db.bak")).c_str());

    // What the host browses.
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "Info.plist", "Status.plist", "5f", "Manifest.db",
                                           "Status.plist.old", "Status.plist", "Manifest.db.bak"}));
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});
    EXPECT_EQ(listing(manager, "/5f"), Names{fresh});
    EXPECT_EQ(isDir(manager, "5f"), 1);
    EXPECT_EQ(fileSize(manager, ab2), 10);
    EXPECT_EQ(fileSize(manager, fresh), 10);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 4);
    EXPECT_EQ(fileSize(manager, "Status.plist.old"), 11);
    EXPECT_EQ(fileSize(manager, "Manifest.db.bak"), 8);
    EXPECT_EQ(fileTime(manager, "Info.plist"), 1700000003);

    // The disk: everything in its final place, nothing lost, the staging folder empty.
    EXPECT_EQ(entriesIn(QStringLiteral("id")),
              (QStringList{QStringLiteral("5f"), QStringLiteral("Info.plist"),
                           QStringLiteral("Manifest.db"), QStringLiteral("Manifest.db.bak"),
                           QStringLiteral("Snapshot"), QStringLiteral("Status.plist"),
                           QStringLiteral("Status.plist.old"), QStringLiteral("ab")}));
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")), QStringList{QLatin1String(ab2)});
    EXPECT_EQ(readFile(inAb(ab2)), QByteArray("new bravo!"));
    EXPECT_EQ(readFile(finalFresh), QByteArray("fresh file"));
    EXPECT_EQ(readFile(QStringLiteral("id/Manifest.db.bak")), QByteArray("manifest"));
    EXPECT_EQ(readFile(QStringLiteral("id/Status.plist.old")), QByteArray("in progress"));
    EXPECT_EQ(entriesIn(QStringLiteral("id/Snapshot/ab")), QStringList());
    EXPECT_EQ(entriesIn(QStringLiteral("id/Snapshot/5f")), QStringList());

    ASSERT_EQ(release(), 0);
    // "Status.plist" is listed twice (removed by the move, reported again), so it is
    // written twice.
    EXPECT_EQ(withRecentTimesAsNow(catalogue(), start), QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>ab9f8e7d6c5b4a39281706f5e4d3c2b1a0918273</name>
   <len>10</len>
   <time>now</time>
  </file>
 </dir>
 <file>
  <name>Info.plist</name>
  <len>321</len>
  <time>1700000003</time>
 </file>
 <file>
  <name>Status.plist</name>
  <len>4</len>
  <time>now</time>
 </file>
 <dir>
  <name>5f</name>
  <len>0</len>
  <time>now</time>
  <file>
   <name>5f2a9c0e1d3b4a5968778695a4b3c2d1e0f1a2b3</name>
   <len>10</len>
   <time>now</time>
  </file>
 </dir>
 <file>
  <name>Manifest.db</name>
  <len>8</len>
  <time>now</time>
 </file>
 <file>
  <name>Status.plist.old</name>
  <len>11</len>
  <time>now</time>
 </file>
 <file>
  <name>Status.plist</name>
  <len>4</len>
  <time>now</time>
 </file>
 <file>
  <name>Manifest.db.bak</name>
  <len>8</len>
  <time>now</time>
 </file>
</root>
)"));

    // The next backup starts from what was saved: directories first, then files.
    manager = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(listing(manager, ""), (Names{"ab", "5f", "Info.plist", "Status.plist", "Manifest.db",
                                           "Status.plist.old", "Status.plist", "Manifest.db.bak"}));
    EXPECT_EQ(listing(manager, "/ab"), Names{ab2});
    EXPECT_EQ(listing(manager, "/5f"), Names{fresh});
    EXPECT_EQ(fileSize(manager, fresh), 10);
    EXPECT_EQ(fileSize(manager, "Status.plist"), 4);
}

// ---- A root reached through a symbolic link --------------------------------------------

#if !defined(_WIN32)

// A store call or an update from a host that works from inside its backup folder, with a
// path that climbs out of it by "..".
struct LinkedRootEscape
{
    const char *label;
    // Makes the call with the path; "" when it was refused as it must be.
    std::string (*call)(BackupFilesManager *m, const char *path);
    const char *path; // relative to the backup folder
    const char *left; // the file outside the folder that must stay as it was ("" none)
    const char *made; // the file outside the folder that must not be made ("" none)
};

void PrintTo(const LinkedRootEscape &row, std::ostream *out)
{
    *out << row.label;
}

std::string removing(BackupFilesManager *m, const char *path)
{
    removeFile(m, path);
    return std::string();
}

std::string copyingOut(BackupFilesManager *m, const char *path)
{
    copyFile(m, "ab/source", path);
    return fileSize(m, "copied") == 0 ? std::string() : std::string("copied is listed; ");
}

std::string movingOut(BackupFilesManager *m, const char *path)
{
    const int moved = moveFile(m, "ab/source", path);
    return moved == MoveFailed ? std::string() : "moveFile gave " + std::to_string(moved) + "; ";
}

std::string updating(BackupFilesManager *m, const char *path)
{
    return updateFile(m, path, 7) == -1 ? std::string() : std::string("updateFile took it; ");
}

std::string updatingDir(BackupFilesManager *m, const char *path)
{
    return updateDir(m, path) == -1 ? std::string() : std::string("updateDir took it; ");
}

std::string stagingOut(BackupFilesManager *m, const char *path)
{
    return moveFileoutSnapshot(m, path) == -1 ? std::string()
                                              : std::string("moveFileoutSnapshot moved it; ");
}

const LinkedRootEscape linkedRootEscapes[] = {
    {"RemoveFile", removing, "../victim", "victim", ""},
    {"CopyFile", copyingOut, "../copied", "", "copied"},
    {"MoveFile", movingOut, "../moved", "", "moved"},
    {"UpdateFile", updating, "../updated", "", ""},
    {"UpdateDir", updatingDir, "../updatedDir", "", ""},
    {"MoveFileoutSnapshot", stagingOut, "../other/Snapshot/staged", "other/Snapshot/staged",
     "other/staged"},
};

class EscapeThroughLinkedRoot
    : public BackupRoot,
      public ::testing::WithParamInterface<std::tuple<bool, LinkedRootEscape>>
{};

// The host names the root as it knows it, through a symbolic link (on some systems the
// temporary folder itself is one), and works from inside the backup folder: the current
// folder is always its real path. A relative path that climbs out of the backup folder is
// refused there as it is with a root named by its real path.
TEST_P(EscapeThroughLinkedRoot, IsRefusedFromInsideTheBackupFolder)
{
    const bool linked = std::get<0>(GetParam());
    const LinkedRootEscape &row = std::get<1>(GetParam());
    makeDir(QStringLiteral("real/id/ab"));
    makeDir(QStringLiteral("real/other/Snapshot"));
    writeFile(QStringLiteral("real/id/ab/source"), "source");
    writeFile(QStringLiteral("real/victim"), "victim");
    writeFile(QStringLiteral("real/other/Snapshot/staged"), "staged");
    ASSERT_EQ(::symlink("real", QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    const std::string rootPath = at(linked ? QStringLiteral("link") : QStringLiteral("real"));
    const std::string inside = at(QStringLiteral("real/id"));
    const std::string failure = inChild([&] {
        if (::chdir(inside.c_str()) != 0)
            return std::string("cannot enter the backup folder");
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = row.call(m, row.path);
        delete m;
        return wrong;
    });
    EXPECT_EQ(failure, "");
    const auto standsOutside = [this](const char *name) {
        return exists(QStringLiteral("real/") + QLatin1String(name));
    };
    if (*row.left) {
        const bool left = standsOutside(row.left);
        EXPECT_TRUE(left) << row.left << " outside the backup folder is gone";
    }
    if (*row.made) {
        const bool made = standsOutside(row.made);
        EXPECT_FALSE(made) << row.made << " was made outside the backup folder";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EscapeThroughLinkedRoot,
    ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(linkedRootEscapes)),
    [](const ::testing::TestParamInfo<std::tuple<bool, LinkedRootEscape>> &info) {
        return std::string(std::get<0>(info.param) ? "LinkedRoot" : "RealRoot")
               + std::get<1>(info.param).label;
    });

#endif

} // namespace

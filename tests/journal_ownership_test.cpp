// Which file is a manager's journal, and whose: a second manager of the backup, a copy
// and an assigned manager journal nothing into a live journal or another backup's; a
// journal taken by one creation is not replayed by another; a release removes only its
// own; and whatever stands at the journal's name (a folder, a link) is never written
// through.
#include "support/HostProcess.h"
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFile>
#include <QFileInfo>

#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using JournalOwnership = JournalBackup;

// ---- Managers of one backup, copies and assignments ------------------------------------

// A second manager of a backup whose journal is live: the journal stays the first one's.
TEST_F(JournalOwnership, ASecondManagerNeitherWritesIntoNorReplaysALiveJournal)
{
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    updateFile(first, (root() + "/id/first").c_str(), 1);
    const QByteArray firstJournal = readFile(QStringLiteral("id.xml.journal"));
    ASSERT_FALSE(firstJournal.isEmpty());

    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(second, "first"), 0);
    updateFile(second, (root() + "/id/second").c_str(), 2);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal")), firstJournal);
    // Its release writes the document (the last one wins) and leaves the journal alone.
    ASSERT_EQ(releaseBackupFileManager(second), 0);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal")), firstJournal);

    // The first dies: the next creation has its change, over the second's document.
    dies(first, path());
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "first"), 1);
    EXPECT_EQ(fileSize(next, "second"), 2);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
    EXPECT_FALSE(QFile::exists(journal()));
}

// A copy of a manager records into the catalogue it shares, but journals nothing.
TEST_F(JournalOwnership, ACopyOfAManagerJournalsNothing)
{
    BackupFilesManager *original = creatBackupFileManager(root().c_str(), "id");
    updateFile(original, (root() + "/id/original").c_str(), 1);
    BackupFilesManager *copy = new BackupFilesManager(*original);
    copy->updateFile((root() + "/id/copy").c_str(), 2);
    original->updateFile((root() + "/id/later").c_str(), 3);
    delete copy;
    dies(original, path());
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "original"), 1);
    EXPECT_EQ(fileSize(next, "later"), 3);
    EXPECT_EQ(fileSize(next, "copy"), 0);
    delete next;
}

// After "*a = *b" the manager holds another backup's catalogue: what it does then is
// no change of its first backup's, and a kill must not bring it into that one. Its own
// changes before the assignment go with it, as with a manager destroyed unsaved.
TEST_F(JournalOwnership, AnAssignedManagerJournalsIntoNoOtherBackup)
{
    makeDir(QStringLiteral("other"));
    writeFile(QStringLiteral("other.xml"), "<!DOCTYPE files>\n<root>\n</root>\n");
    const std::string id = root() + "/id", other = root() + "/other";
    BackupFilesManager *a = creatBackupFileManager(root().c_str(), "id");
    updateFile(a, (id + "/mine").c_str(), 1);
    BackupFilesManager *b = creatBackupFileManager(root().c_str(), "other");
    *a = *b;
    a->updateFile((other + "/theirs").c_str(), 3);
    delete b;
    dies(a, path());
    EXPECT_FALSE(QFile::exists(journal()));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "mine"), 0);
    EXPECT_EQ(fileSize(m, "theirs"), 0);
    ASSERT_EQ(releaseBackupFileManager(m), 0);
}

// An assigned manager keeps its own journal but takes the other backup's catalogue,
// folder and id. What it records from then on belongs to that other backup; a crash
// before its release must not make the first backup's next creation replay it.
TEST_F(JournalOwnership, AnAssignedManagerDoesNotJournalIntoItsFormerBackup)
{
    makeDir(QStringLiteral("a/ab"));
    makeDir(QStringLiteral("b/cd"));
    const std::string foreign = "cd11111111111111111111111111111111111111";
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
            if (updateFile(a, at(QStringLiteral("b/cd/") + QString::fromStdString(foreign)).c_str(),
                           7)
                != 0)
                return std::string("second update refused");
            // The process dies here, neither manager released.
            return std::string();
        }),
        "");
    BackupFilesManager *a = creatBackupFileManager(root().c_str(), "a");
    EXPECT_EQ(fileSize(a, foreign.c_str()), 0) << "backup a took a name recorded for backup b";
    ASSERT_EQ(releaseBackupFileManager(a), 0);
    EXPECT_FALSE(catalogue(QStringLiteral("a")).contains(foreign.c_str()));
}

#if !defined(_WIN32)

// A creation that has taken a dead session's journal holds it: a second creation
// meanwhile neither replays it nor writes into it.
TEST_F(JournalOwnership, ATakenJournalIsNotReplayedTwice)
{
    deadSession(
        [this](BackupFilesManager *m) {
            updateFile(m, at(QStringLiteral("id/ab/dead")).c_str(), 4);
        },
        root());
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(first, "dead"), 4);
    const QByteArray held = readFile(QStringLiteral("id.xml.journal"));
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(second, "dead"), 0);
    removeFile(second, at(QStringLiteral("id/kept")).c_str());
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal")), held);
    delete second;
    delete first;
}

// A release removes its own journal, never another file that stands at the name: here
// a second manager's live journal, made after the first one's had gone from the disk
// (removed by hand). Removing it would lose the second manager's completed calls. (On
// Windows the name of a file removed while it is held stays taken until it is closed,
// so no second journal can stand there.)
TEST_F(JournalOwnership, AReleaseRemovesOnlyItsOwnJournal)
{
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    updateFile(first, file("first").c_str(), 1);
    ASSERT_TRUE(QFile::remove(journal()));
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    updateFile(second, file("second").c_str(), 2);
    ASSERT_TRUE(QFile::exists(journal()));
    EXPECT_EQ(releaseBackupFileManager(first), 0);
    EXPECT_TRUE(QFile::exists(journal()));
    dies(second, path());
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "first"), 1);
    EXPECT_EQ(fileSize(m, "second"), 2);
    delete m;
}

#endif

// ---- What stands at the journal's name -------------------------------------------------

// A journal that is no file: a folder, a link to another file, a link to nothing. No
// crash, the link's target is never written, and a link to nothing creates nothing: a
// link is moved aside, itself, and a journal of the library's own takes its name; a
// folder stays.
TEST_F(JournalOwnership, AJournalThatIsNoFileIsNeverWrittenThrough)
{
    BackupFilesManager *m = nullptr;
#if !defined(_WIN32)
    writeFile(QStringLiteral("victim"), "precious");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("victim")), journal()));
    m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/x")).c_str(), 1);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_EQ(readFile(QStringLiteral("victim")), QByteArray("precious"));
    EXPECT_TRUE(QFileInfo(journal() + QStringLiteral(".damaged")).isSymLink());
    QFile::remove(journal());

    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), journal()));
    m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/y")).c_str(), 1);
    delete m;
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
    QFile::remove(journal());
#endif
    makeDir(QStringLiteral("id.xml.journal"));
    m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/z")).c_str(), 1);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_TRUE(QFileInfo(journal()).isDir());
}

#if !defined(_WIN32)

// The host keeps its files in a store of its own and links them into the root, as it may
// the document: the journal's name is a link to a file in that store. The calls of a
// session that is then killed must come back at the next creation, whatever stands at
// the journal's name.
TEST_F(JournalOwnership, AJournalReachedThroughALinkLosesNoCallToAKill)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}};
    makeDir(QStringLiteral("store"));
    writeFile(QStringLiteral("store/id.xml.journal"), QByteArray());
    ASSERT_EQ(::symlink("store/id.xml.journal", QFile::encodeName(journal()).constData()), 0);
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += update(m, calls[1]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

#endif

} // namespace

// The journal's life across the calls of a session when another program takes it away
// or cuts it at awkward moments: a journal that is no journal at all, removed before the
// first change; a second load that cannot drop the manager's own records, or cannot read
// them; a journal cut short over a document unread at creation, or on a full disk that
// has room again. Whatever the calls
// acknowledged, the next creation has them all, and what a manager dropped stays dropped.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

#if !defined(_WIN32)

class JournalLifecycle : public JournalBackup
{
protected:
    void TearDown() override { backupfiles::planFaults({}); }

    std::string update(BackupFilesManager *m, const Update &u) const
    {
        return updateFile(m, file(u.name).c_str(), u.size) == 0
                   ? std::string()
                   : std::string("updateFile refused ") + u.name + "; ";
    }
};

std::string removeFileAt(const QString &name)
{
    return ::unlink(QFile::encodeName(name).constData()) == 0
               ? std::string()
               : std::string("cannot remove ") + name.toStdString() + "; ";
}

// ---- A journal that is no journal at all ----------------------------------------------

// A file that is no journal stands at the journal's name when the manager is created: it
// is to be moved aside before the session's first record. Another program removes it
// first. The session's calls must still reach a journal, so that a kill after them
// loses none.
TEST_F(JournalLifecycle, NoJournalAtAllRemovedBeforeTheFirstChangeLeavesNoCallUnjournaled)
{
    writeFile(QStringLiteral("id.xml.journal"), "this is no journal of any kind");
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    const std::string rootPath = root();
    const QString journalPath = journal();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = removeFileAt(journalPath);
        for (const Update &u : calls)
            wrong += update(m, u);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// ---- A second load that cannot drop the manager's own records --------------------------

// Another program removes the manager's journal, and a second manager of the backup then
// makes one of its own at the name, and dies. The first manager loads again, and neither
// way of dropping its own records works on the file it still holds (an I/O error on the
// cut, and on the zero length word). That file is no longer at the journal's name: the
// dead second manager's journal that stands there now is another file, which the load
// must replay whole and leave whole.
TEST_F(JournalLifecycle, OwnRecordsThatCannotBeDroppedAtASecondLoadLeaveAnotherSessionsJournalWhole)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(removeFileAt(journal()), "");
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(second, {"later", 7}), "");
    ASSERT_TRUE(exists(QStringLiteral("id.xml.journal"))) << "the second manager made no journal";
    dies(second, path());

    backupfiles::planFaults(
        {faultKind(SystemCall::Truncate) | faultKind(SystemCall::Write), 1, 2, EIO});
    m->loadBaseInfo();
    EXPECT_EQ(backupfiles::faultsMade(), 2u);
    backupfiles::planFaults({});
    EXPECT_EQ(fileSize(m, "later"), 7) << "the dead manager's change, after the second load";
    EXPECT_EQ(fileSize(m, "own"), 0) << "the manager's own change, after the second load";
    ASSERT_EQ(update(m, {"after", 3}), "");
    dies(m, path());

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "later"), 7) << "the dead manager's change, at the next creation";
    EXPECT_EQ(fileSize(next, "after"), 3) << "the change after the second load";
    EXPECT_EQ(fileSize(next, "own"), 0) << "the change dropped";
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// ---- A journal cut short over a document that could not be read at creation -----------

// The creation cannot read the document (an I/O error that passes at once), so the
// session's changes wait to go onto it at the release. Another program then cuts the
// journal short in its last record. The release reads the document again, and the
// session still holds every change it made: the document it writes must have them all,
// on top of what the document held.
TEST_F(JournalLifecycle, CutShortOverADocumentUnreadAtCreationLosesNoChangeAtTheRelease)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    backupfiles::planFaults({faultKind(SystemCall::Read), 1, 1, EIO});
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(backupfiles::faultsMade(), 1u);
    backupfiles::planFaults({});
    ASSERT_EQ(fileSize(m, "kept"), 0) << "the document was read";
    ASSERT_EQ(update(m, calls[0]), "");
    ASSERT_EQ(update(m, calls[1]), "");
    const qint64 size = QFileInfo(journal()).size();
    ASSERT_GT(size, 8);
    ASSERT_EQ(::truncate(QFile::encodeName(journal()).constData(), off_t(size - 3)), 0);
    ASSERT_EQ(update(m, calls[2]), "");
    EXPECT_EQ(releaseBackupFileManager(m), 0);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// ---- A second load when the journal's records cannot all be had -------------------------

using SecondLoadWithoutOwnRecords = JournalLifecycle;

// A manager adds names of its own, and loads again: its own changes go for good, and the
// catalogue holds what the document holds. The journal's records of those names cannot
// be had at that load (another program cut the journal short): the manager made the
// changes itself all the same, and none of them may still
// answer a lookup. A name the host records again afterwards is a new name, listed and
// written at the release like any other.
TEST_F(SecondLoadWithoutOwnRecords, LeavesNoOwnChangeBehindAndTakesItsNamesAgain)
{
    const std::string stored = "ab" + std::string(38, '7');
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(update(m, {stored.c_str(), 6}), "");
    ASSERT_EQ(fileSize(m, stored.c_str()), 6);
    ASSERT_EQ(::truncate(QFile::encodeName(journal()).constData(), 0), 0);
    m->loadBaseInfo();
    EXPECT_EQ(fileSize(m, "own"), 0) << "a top-level name of the session's own";
    EXPECT_EQ(fileSize(m, stored.c_str()), 0) << "a stored file's name of the session's own";
    EXPECT_EQ(countInDir(m, "/ab"), 0u) << "the stored file is still listed";
    EXPECT_EQ(fileSize(m, "kept"), 5);
    // The host records the stored file again: it is listed, and reaches the document.
    ASSERT_EQ(update(m, {stored.c_str(), 9}), "");
    EXPECT_EQ(countInDir(m, "/ab"), 1u) << "the stored file recorded again";
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(catalogue().contains("<name>own</name>")) << catalogue().constData();

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, stored.c_str()), 9) << "the stored file recorded again";
    EXPECT_EQ(fileSize(next, "own"), 0);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// ---- A journal cut short on a full disk that has room again -----------------------------

// Another program cuts the journal short, and the disk is then full for four calls: the
// document can take the session's changes no more than a journal can, and it is tried
// less often as the failures go on. The disk then has room again, and the host goes on
// with one more call, which is acknowledged: that call can write the document, so a kill
// right after it must lose nothing.
TEST_F(JournalLifecycle, CutShortOnAFullDiskLosesNoCallOnceTheDiskHasRoomAgain)
{
    const std::vector<Update> calls = {{"one", 1},  {"two", 2},  {"three", 3},
                                       {"four", 4}, {"five", 5}, {"six", 6}};
    const std::string rootPath = root();
    const QByteArray journalName = QFile::encodeName(journal());
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        struct stat info;
        if (::stat(journalName.constData(), &info) != 0
            || ::truncate(journalName.constData(), info.st_size - 2) != 0)
            return wrong + "cannot cut the journal; ";
        backupfiles::planFaults({faultKind(SystemCall::Write), 1, quint64(1) << 40, ENOSPC});
        for (int i = 1; i <= 4; ++i)
            wrong += update(m, calls[size_t(i)]);
        if (backupfiles::faultsMade() < 3)
            return wrong + "the document was not tried; ";
        backupfiles::planFaults({});
        wrong += update(m, calls[5]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

#endif // !_WIN32

} // namespace

// A journal lost beneath a live session while the platform layer fails too: the fold
// into the document that follows a lost journal fails once, the document could not be
// read at creation or may not be written, the release cannot put the document in place,
// the disk is full while the journal is made again. Whatever the calls acknowledged, the
// next creation has them all, and what an unsaved manager dropped stays dropped.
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

// Kills, modes and cuts of a file are POSIX's here.
#if !defined(_WIN32)

using JournalLossUnderFaults = JournalUnderFaults;

// ---- The fold that follows a lost journal ---------------------------------------------

// The fold that follows a lost journal meets a full disk for one write. The disk has
// room again at the next call: the fold is tried again then, and a kill after it loses
// nothing that was acknowledged.
TEST_F(JournalLossUnderFaults, AFoldThatFailsOnceIsTriedAgainAtTheNextCall)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += update(m, calls[1]);
        wrong += removeJournal();
        if (!wrong.empty())
            return wrong;
        // The first write of the fold: the document's temporary file.
        backupfiles::planFaults({faultKind(SystemCall::Write), 1, 1, ENOSPC});
        wrong = update(m, calls[2]);
        if (backupfiles::faultsMade() != 1)
            return std::string("the fold wrote nothing");
        backupfiles::planFaults({});
        wrong += update(m, calls[3]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// How the session comes to fold into the document.
struct FoldRow
{
    const char *label;
    bool lookFails;
};

void PrintTo(const FoldRow &row, std::ostream *out)
{
    *out << row.label;
}

class FoldIntoReadOnlyDocument : public JournalUnderFaults,
                                 public ::testing::WithParamInterface<FoldRow>
{};

// The host may not write the document (its mode is read-only): the release fails and
// leaves the session's changes in the journal for the next creation. A look at the
// journal that fails once, or another program's removal of the journal, makes the call
// fold into the document, which cannot be written either. Every call the session
// acknowledged after that must still reach the next creation.
TEST_P(FoldIntoReadOnlyDocument, LosesNoCallAfterTheFoldFailed)
{
    const FoldRow &row = GetParam();
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("id.xml"))).constData(), 0444), 0);
    const std::string rootPath = root();
    EXPECT_EQ(unprivileged([&] {
                  BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
                  std::string wrong = update(m, calls[0]);
                  if (row.lookFails)
                      backupfiles::planFaults({faultKind(SystemCall::Status), 1, 1, EIO});
                  else
                      wrong += removeJournal();
                  wrong += update(m, calls[1]);
                  backupfiles::planFaults({});
                  wrong += update(m, calls[2]);
                  if (releaseBackupFileManager(m) != -1)
                      wrong += "the read-only document was replaced; ";
                  return wrong;
              }),
              "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    delete next;
}

INSTANTIATE_TEST_SUITE_P(Rows, FoldIntoReadOnlyDocument,
                         ::testing::Values(FoldRow{"LookFailedOnce", true},
                                           FoldRow{"JournalRemoved", false}),
                         [](const ::testing::TestParamInfo<FoldRow> &info) {
                             return std::string(info.param.label);
                         });

// ---- A document unread at creation ----------------------------------------------------

// What could not be read at creation, for an I/O error that passes: the document (the
// first read of the creation), or a dead session's journal (the read after the
// document's two).
struct UnreadRow
{
    const char *label;
    bool deadSession;
    quint64 nthRead;
};

void PrintTo(const UnreadRow &row, std::ostream *out)
{
    *out << row.label;
}

class UnreadAtCreation : public JournalUnderFaults, public ::testing::WithParamInterface<UnreadRow>
{};

// Another program removes the journal during the session. The release reads the
// document (and what it lacks) again and must still bring every change, the dead
// session's included, onto it.
TEST_P(UnreadAtCreation, AndJournalLostLosesNoChangeAtTheRelease)
{
    const UnreadRow &row = GetParam();
    std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    if (row.deadSession) {
        BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
        ASSERT_EQ(update(dead, {"dead", 8}), "");
        dies(dead, path());
        calls.insert(calls.begin(), Update{"dead", 8});
    }
    backupfiles::planFaults({faultKind(SystemCall::Read), row.nthRead, 1, EIO});
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(backupfiles::faultsMade(), 1u);
    backupfiles::planFaults({});
    for (const Update &call : calls) {
        if (std::string(call.name) == "dead")
            continue;
        ASSERT_EQ(update(m, call), "");
        if (call.size == 2) {
            ASSERT_TRUE(exists(QStringLiteral("id.xml.journal")));
            ASSERT_EQ(removeJournal(), "");
        }
    }
    EXPECT_EQ(releaseBackupFileManager(m), 0);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadAtCreation,
                         ::testing::Values(UnreadRow{"Document", false, 1},
                                           UnreadRow{"DeadSessionsJournal", true, 3}),
                         [](const ::testing::TestParamInfo<UnreadRow> &info) {
                             return std::string(info.param.label);
                         });

// The creation cannot read the document (an I/O error that passes at once), so the
// session's changes wait to go onto it at the release. Another program then cuts the
// journal short in its last record. The release reads the document again, and the
// session still holds every change it made: the document it writes must have them all,
// on top of what the document held.
TEST_F(JournalLossUnderFaults, CutShortOverADocumentUnreadAtCreationLosesNoChangeAtTheRelease)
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

// ---- A release that cannot write the document -----------------------------------------

class ReleaseThatCannotWrite : public JournalUnderFaults,
                               public ::testing::WithParamInterface<TakenAway>
{};

// Another program takes the journal away after the session's last call, and the release
// then cannot put the new document in place (an I/O error on the rename). The release
// fails, and the journal must stay for the next creation, as it does when nothing took
// it away: the records are all still behind the descriptor the session holds.
TEST_P(ReleaseThatCannotWrite, LeavesTheJournalTakenAwayAfterTheLastCallForTheNextCreation)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}};
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, calls[0]), "");
    ASSERT_EQ(update(m, calls[1]), "");
    ASSERT_TRUE(exists(QStringLiteral("id.xml.journal")));
    ASSERT_EQ(takeAway(journal(), GetParam()), "");
    backupfiles::planFaults({faultKind(SystemCall::Rename), 1, quint64(1) << 40, EIO});
    EXPECT_EQ(releaseBackupFileManager(m), -1);
    EXPECT_GE(backupfiles::faultsMade(), 1u);
    backupfiles::planFaults({});

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReleaseThatCannotWrite,
                         ::testing::Values(TakenAway::Removed, TakenAway::Renamed), takenAwayName);

// ---- A full disk while the journal is made again ---------------------------------------

// The journal is removed beneath the session while the disk is full: it can be made again
// neither from the records held nor as the document, twice. The disk then has room, and
// the host goes on with one more call, which is acknowledged; a kill right after it must
// lose nothing, since that call could write the journal again.
TEST_F(JournalLossUnderFaults, RemovedOnAFullDiskIsMadeAgainByTheFirstCallAfterRoomCameBack)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}};
    const std::string rootPath = root();
    const QString journalPath = journal();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += takeAway(journalPath, TakenAway::Removed);
        backupfiles::planFaults({faultKind(SystemCall::Write), 1, quint64(1) << 40, ENOSPC});
        wrong += update(m, calls[1]);
        wrong += update(m, calls[2]);
        if (backupfiles::faultsMade() < 2)
            return wrong + "the journal was not tried again; ";
        backupfiles::planFaults({});
        wrong += update(m, calls[3]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// The journal is removed beneath the session while the disk is full for two writes: it
// cannot be made again at once, nor can the document take the changes. At the next call
// the disk has room and the journal is made again from the records held. The host then
// destroys the manager without its save, which it never asked for: its changes go for
// good, as any unsaved manager's do.
TEST_F(JournalLossUnderFaults, MadeAgainAfterAFoldThatFailedStillDropsAnUnsavedManagersChanges)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, {"one", 1}), "");
    ASSERT_EQ(takeAway(journal(), TakenAway::Removed), "");
    backupfiles::planFaults({faultKind(SystemCall::Write), 1, 2, ENOSPC});
    ASSERT_EQ(update(m, {"two", 2}), "");
    ASSERT_EQ(backupfiles::faultsMade(), 2u) << "the journal and the document were not tried";
    backupfiles::planFaults({});
    ASSERT_EQ(update(m, {"three", 3}), "");
    ASSERT_TRUE(exists(QStringLiteral("id.xml.journal"))) << "the journal was not made again";
    delete m;

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, {{"one", 0}, {"two", 0}, {"three", 0}}, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// Another program cuts the journal short, and the disk is then full for four calls: the
// document can take the session's changes no more than a journal can, and it is tried
// less often as the failures go on. The disk then has room again, and the host goes on
// with one more call, which is acknowledged: that call can write the document, so a kill
// right after it must lose nothing.
TEST_F(JournalLossUnderFaults, CutShortOnAFullDiskLosesNoCallOnceTheDiskHasRoomAgain)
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

#endif

} // namespace

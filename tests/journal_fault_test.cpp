// The journal's own file under faults of the platform layer: refused at the first change
// (a file system out of inodes, a process or a system out of descriptors, a refused
// lock, a full disk at the write), a look at its name or its copy aside that fails, a
// cut back that fails when a manager drops its own records, a dead session's journal
// that cannot be read at creation. Each step that fails is tried again later, the calls
// meanwhile wait in memory, and once the journal can be written a kill loses none; what
// a manager dropped stays dropped.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

// Kills are POSIX's.
#if !defined(_WIN32)

struct FaultRow
{
    const char *label;
    SystemCall call;
    int error;
};

void PrintTo(const FaultRow &row, std::ostream *out)
{
    *out << row.label;
}

class RefusedJournal : public JournalBackup, public ::testing::WithParamInterface<FaultRow>
{};

TEST_P(RefusedJournal, AtTheFirstChangeLosesNoCallToALaterKill)
{
    const FaultRow &row = GetParam();
    // The step fails five times in a row from the first change on, over more than one
    // call (a step that failed is tried once more at once); eight calls spend the faults
    // however many tries each makes.
    const quint64 times = 5;
    const std::vector<Update> during = {{"d1", 1}, {"d2", 2}, {"d3", 3}, {"d4", 4},
                                        {"d5", 5}, {"d6", 6}, {"d7", 7}, {"d8", 8}};
    const std::vector<Update> after = {{"a1", 11}, {"d1", 12}};
    std::vector<Update> all = during;
    all.insert(all.end(), after.begin(), after.end());
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        backupfiles::planFaults({faultKind(row.call), 1, times, row.error});
        for (const Update &update : during) {
            if (updateFile(m, file(update.name).c_str(), update.size) != 0)
                return std::string("an update was refused");
            if (&update == &during.front()
                && (backupfiles::faultsMade() == 0 || QFile(journal()).size() > 0))
                return std::string("the first change was journaled");
        }
        removeFile(m, (rootPath + "/id/kept").c_str());
        if (backupfiles::faultsMade() != times)
            return std::to_string(backupfiles::faultsMade()) + " faults made";
        backupfiles::planFaults({});
        for (const Update &update : after)
            if (updateFile(m, file(update.name).c_str(), update.size) != 0)
                return std::string("an update was refused");
        return std::string();
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, all, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedJournal,
    ::testing::Values(FaultRow{"OpenWithNoInodeLeft", SystemCall::Open, ENOSPC},
                      FaultRow{"OpenWithNoDescriptorLeft", SystemCall::Open, EMFILE},
                      FaultRow{"OpenWithTheSystemsTableFull", SystemCall::Open, ENFILE},
                      FaultRow{"OpenRefused", SystemCall::Open, EACCES},
                      FaultRow{"LockUnavailable", SystemCall::Lock, ENOLCK},
                      FaultRow{"WriteToAFullDisk", SystemCall::Write, ENOSPC},
                      FaultRow{"WriteFailing", SystemCall::Write, EIO}),
    [](const ::testing::TestParamInfo<FaultRow> &info) { return std::string(info.param.label); });

using JournalFaults = JournalUnderFaults;

// ---- A journal that cannot be looked at, or copied aside ------------------------------

// A file that is no journal at all stands at the journal's path: the first change moves
// it aside under the first free name. Every look at a name fails for a while (a network
// file system that stopped answering): the move fails, and the host's call returns all
// the same, in its own time, rather than trying one name after another for ever.
TEST_F(JournalFaults, NotAJournalIsMovedAsideWithoutHangingWhileNoNameCanBeLookedAt)
{
    writeFile(QStringLiteral("id.xml.journal"), QByteArray(64, 'x'));
    const std::string rootPath = root();
    const std::string failure = inChild(
        [&] {
            BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
            backupfiles::planFaults({faultKind(SystemCall::Status), 1, 1u << 30, EIO});
            std::string wrong = update(m, {"during", 1});
            backupfiles::planFaults({});
            wrong += update(m, {"after", 2});
            if (releaseBackupFileManager(m) != 0)
                wrong += "the release failed; ";
            return wrong;
        },
        5);
    EXPECT_EQ(failure, "");
}

class DamagedTail : public JournalUnderFaults, public ::testing::WithParamInterface<Ending>
{};

// A dead session's journal with a damaged tail: its trusted records are replayed, and
// the whole file is copied aside at the first change before this session's records
// follow them. The copy fails once (a look at the journal fails); at the next call it
// is tried again, and the calls go in: neither a kill then nor the release loses one.
TEST_P(DamagedTail, CopiedAsideLosesNoCallAfterACopyThatFailedOnce)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(dead, {"dead", 8}), "");
    dies(dead, path());
    writeFile(QStringLiteral("id.xml.journal"),
              readFile(QStringLiteral("id.xml.journal")) + QByteArray(40, '\x7f'));
    const std::vector<Update> calls = {{"dead", 8}, {"during", 1}, {"after", 2}};
    const bool killed = GetParam() == Ending::Killed;
    const std::string rootPath = root();
    const auto session = [&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        if (fileSize(m, "dead") != 8)
            return std::string("the dead session's change was not replayed");
        backupfiles::planFaults({faultKind(SystemCall::Status), 1, 1, EIO});
        std::string wrong = update(m, calls[1]);
        if (backupfiles::faultsMade() != 1)
            wrong += "no look failed; ";
        backupfiles::planFaults({});
        wrong += update(m, calls[2]);
        if (!killed && releaseBackupFileManager(m) != 0)
            wrong += "the release failed; ";
        return wrong;
    };
    EXPECT_EQ(killed ? killedInChild(session) : inChild(session), "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedTail, ::testing::Values(Ending::Killed, Ending::Released),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param == Ending::Killed ? "Killed"
                                                                             : "Released");
                         });

// Another program removed the journal; at the next call the look at its name fails once
// (an I/O error). What could not be established is no answer: the call may not take the
// journal for whole and append to a file that no name leads to any more. A kill right
// after the call loses nothing.
TEST_F(JournalFaults, AJournalWhoseNameCannotBeLookedAtIsNotTakenForWhole)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += removeJournal();
        // The call's looks: the journal's length, its folder, then its name.
        backupfiles::planFaults({faultKind(SystemCall::Status), 3, 1, EIO});
        wrong += update(m, calls[1]);
        if (backupfiles::faultsMade() != 1)
            wrong += "the name was not looked at; ";
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// ---- A manager's own records that cannot be dropped ----------------------------------

// How a manager leaves its own unsaved changes behind.
enum class Dropping { Destroyed, LoadedAgain };

void PrintTo(Dropping how, std::ostream *out)
{
    *out << (how == Dropping::Destroyed ? "Destroyed" : "LoadedAgain");
}

class OwnChangesDropped : public JournalUnderFaults, public ::testing::WithParamInterface<Dropping>
{};

// Over a dead session's journal, a manager's own records follow the dead session's, and
// dropping them cuts the journal back. Should that cut fail (an I/O error), the changes
// are still this manager's own: neither the second load nor the next creation may
// bring them back.
TEST_P(OwnChangesDropped, StayDroppedWhenTheJournalCannotBeCutBack)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(dead, {"dead", 3}), "");
    dies(dead, path());

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "dead"), 3);
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(update(m, {"dead", 30}), "");
    backupfiles::planFaults({faultKind(SystemCall::Truncate), 1, 1, EIO});
    if (GetParam() == Dropping::Destroyed) {
        delete m;
        m = nullptr;
    } else {
        m->loadBaseInfo();
    }
    EXPECT_EQ(backupfiles::faultsMade(), 1u);
    backupfiles::planFaults({});
    if (m) {
        EXPECT_EQ(fileSize(m, "own"), 0) << "after the second load";
        EXPECT_EQ(fileSize(m, "dead"), 3) << "after the second load";
        delete m;
    }

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "own"), 0) << "at the next creation";
    EXPECT_EQ(fileSize(next, "dead"), 3) << "at the next creation";
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnChangesDropped,
                         ::testing::Values(Dropping::Destroyed, Dropping::LoadedAgain),
                         [](const ::testing::TestParamInfo<Dropping> &info) {
                             return std::string(info.param == Dropping::Destroyed ? "Destroyed"
                                                                                  : "LoadedAgain");
                         });

// Over a dead session's journal, a manager's own records follow the dead session's. At a
// second load both ways of dropping them fail (an I/O error on the cut, and on the zero
// length word after it): the manager knows where its own records begin all the same, so
// neither the second load nor the next creation may bring them back.
TEST_F(JournalFaults, OwnRecordsThatCanBeNeitherCutNorEndedStayOutOfTheSecondLoad)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(dead, {"dead", 3}), "");
    dies(dead, path());

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, {"own", 5}), "");
    backupfiles::planFaults(
        {faultKind(SystemCall::Truncate) | faultKind(SystemCall::Write), 1, 2, EIO});
    m->loadBaseInfo();
    EXPECT_EQ(backupfiles::faultsMade(), 2u);
    backupfiles::planFaults({});
    EXPECT_EQ(fileSize(m, "own"), 0) << "after the second load";
    EXPECT_EQ(fileSize(m, "dead"), 3) << "after the second load";
    delete m;

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "own"), 0) << "at the next creation";
    EXPECT_EQ(fileSize(next, "dead"), 3) << "at the next creation";
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// Another program removes the manager's journal, and a second manager of the backup then
// makes one of its own at the name, and dies. The first manager loads again, and neither
// way of dropping its own records works on the file it still holds (an I/O error on the
// cut, and on the zero length word). That file is no longer at the journal's name: the
// dead second manager's journal that stands there now is another file, which the load
// must replay whole and leave whole.
TEST_F(JournalFaults, OwnRecordsThatCannotBeDroppedAtASecondLoadLeaveAnotherSessionsJournalWhole)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(removeJournal(), "");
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

// ---- A dead session's journal that could not be read --------------------------------

class SecondLoadAfterAReadError : public JournalUnderFaults,
                                  public ::testing::WithParamInterface<TakenAway>
{};

// The creation reads the document, but not the dead session's journal beside it (an I/O
// error): it holds that journal, unread, for a later try. Another program then takes the
// journal away, and the host loads again. The dead session's records are all behind the
// descriptor held: the second load puts them back at the journal's name and replays
// them, and the next creation has them too.
TEST_P(SecondLoadAfterAReadError, BringsTheDeadSessionsChangesBack)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(dead, {"dead", 8}), "");
    dies(dead, path());

    // The document's reads come first, then the journal's.
    backupfiles::planFaults({faultKind(SystemCall::Read), 3, 1, EIO});
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(backupfiles::faultsMade(), 1u);
    backupfiles::planFaults({});
    ASSERT_EQ(fileSize(m, "kept"), 5) << "the document was not read";
    ASSERT_EQ(fileSize(m, "dead"), 0) << "the journal was read";
    ASSERT_EQ(takeAway(journal(), GetParam()), "");
    m->loadBaseInfo();
    EXPECT_EQ(fileSize(m, "dead"), 8) << "after the second load";
    ASSERT_EQ(releaseBackupFileManager(m), 0);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "dead"), 8) << "at the next creation";
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondLoadAfterAReadError,
                         ::testing::Values(TakenAway::Removed, TakenAway::Renamed), takenAwayName);

#endif

} // namespace

// How the session's journal comes back when another program takes it away: at the end of
// a session that cannot write the document, at the destruction of a manager that holds a
// dead session's records, beneath a folder above the root that moves, and right after a
// failure that kept the journal from being made again has passed; and a manager's own
// records that it drops. Whatever the calls acknowledged, the next creation has them all,
// and what a manager dropped stays dropped.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <string>
#include <tuple>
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

class JournalRecovery : public JournalBackup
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

// How another program takes the journal away.
enum class TakenAway { Removed, Renamed };

void PrintTo(TakenAway how, std::ostream *out)
{
    *out << (how == TakenAway::Removed ? "Removed" : "Renamed");
}

std::string takeAway(const QString &journal, TakenAway how)
{
    const QByteArray name = QFile::encodeName(journal);
    const int done = how == TakenAway::Removed
                         ? ::unlink(name.constData())
                         : ::rename(name.constData(), (name + ".moved").constData());
    return done == 0 ? std::string() : std::string("cannot take the journal away; ");
}

std::string takenAwayName(const ::testing::TestParamInfo<TakenAway> &info)
{
    return info.param == TakenAway::Removed ? "Removed" : "Renamed";
}

// ---- A release that cannot write the document ------------------------------------------

class ReleaseThatCannotWrite : public JournalRecovery,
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

// ---- A manager that holds a dead session's records, destroyed without a save -----------

// How the manager leaves without its save.
enum class Leaving { Destroyed, Assigned };

void PrintTo(Leaving how, std::ostream *out)
{
    *out << (how == Leaving::Destroyed ? "Destroyed" : "Assigned");
}

class UnsavedOverADeadSession : public JournalRecovery,
                                public ::testing::WithParamInterface<std::tuple<Leaving, TakenAway>>
{};

// A manager takes over a dead session's journal and makes a change of its own; another
// program then takes the journal away, and the manager is destroyed (or assigned another)
// without its save. Its own change goes for good, but the dead session's changes that it
// took over stay for the next creation, as they do when the journal stays where it was:
// the manager still holds them, and a second load would put them back at the journal's
// name.
TEST_P(UnsavedOverADeadSession, LeavesTheDeadSessionsChangesWhenTheJournalWasTakenAway)
{
    const Leaving leaving = std::get<0>(GetParam());
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(dead, {"dead", 8}), "");
    dies(dead, path());

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "dead"), 8);
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(takeAway(journal(), std::get<1>(GetParam())), "");
    if (leaving == Leaving::Assigned) {
        makeDir(QStringLiteral("other"));
        const BackupFilesManager other(root().c_str(), "other");
        *m = other;
    }
    delete m;

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "dead"), 8) << "the dead session's change";
    EXPECT_EQ(fileSize(next, "own"), 0) << "the manager's own change";
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnsavedOverADeadSession,
    ::testing::Combine(::testing::Values(Leaving::Destroyed, Leaving::Assigned),
                       ::testing::Values(TakenAway::Removed, TakenAway::Renamed)),
    [](const ::testing::TestParamInfo<std::tuple<Leaving, TakenAway>> &info) {
        return std::string(std::get<0>(info.param) == Leaving::Destroyed ? "Destroyed" : "Assigned")
               + (std::get<1>(info.param) == TakenAway::Removed ? "Removed" : "Renamed");
    });

// ---- A folder above the root that moves ------------------------------------------------

// ---- Recovery right after a failure that passed ----------------------------------------

// The journal is removed beneath the session while the disk is full: it can be made again
// neither from the records held nor as the document, twice. The disk then has room, and
// the host goes on with one more call, which is acknowledged; a kill right after it must
// lose nothing, since that call could write the journal again.
TEST_F(JournalRecovery, RemovedOnAFullDiskIsMadeAgainByTheFirstCallAfterRoomCameBack)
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

// ---- A second load after the journal could not be read and was taken away ---------------

class SecondLoadAfterAReadError : public JournalRecovery,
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

// ---- An unsaved manager whose journal was made again -----------------------------------

// The journal is removed beneath the session while the disk is full for two writes: it
// cannot be made again at once, nor can the document take the changes. At the next call
// the disk has room and the journal is made again from the records held. The host then
// destroys the manager without its save, which it never asked for: its changes go for
// good, as any unsaved manager's do.
TEST_F(JournalRecovery, MadeAgainAfterAFoldThatFailedStillDropsAnUnsavedManagersChanges)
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

// ---- Own records that can be neither cut back nor ended --------------------------------

// Over a dead session's journal, a manager's own records follow the dead session's. At a
// second load both ways of dropping them fail (an I/O error on the cut, and on the zero
// length word after it): the manager knows where its own records begin all the same, so
// neither the second load nor the next creation may bring them back.
TEST_F(JournalRecovery, OwnRecordsThatCanBeNeitherCutNorEndedStayOutOfTheSecondLoad)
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

#endif // !_WIN32

} // namespace

// The journal and the store calls under faults of the platform layer, and beneath a live
// manager: the recovery that follows a lost journal (failing once, a journal lost twice,
// one lost over a document that could not be read at creation), a damaged journal kept
// aside, a look that fails, a journal's name that is a link, a manager's own changes
// dropped while the journal cannot be cut, the current folder that cannot be had.
// Whatever the calls acknowledged, the next creation has them all. (What a call costs
// on a full disk is measured in bench/FaultBench.cpp.)
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

#if !defined(_WIN32)

class JournalFold : public JournalBackup
{
protected:
    void TearDown() override { backupfiles::planFaults({}); }

    std::string update(BackupFilesManager *m, const Update &u) const
    {
        return updateFile(m, file(u.name).c_str(), u.size) == 0
                   ? std::string()
                   : std::string("updateFile refused ") + u.name;
    }
    std::string removeJournal() const
    {
        return ::unlink(QFile::encodeName(journal()).constData()) == 0
                   ? std::string()
                   : std::string("cannot remove the journal");
    }
};

// The fold that follows a lost journal meets a full disk for one write. The disk has
// room again at the next call: the fold is tried again then, and a kill after it loses
// nothing that was acknowledged.
TEST_F(JournalFold, ThatFailsOnceIsTriedAgainAtTheNextCall)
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

// A journal lost, folded into the document, made again, and lost again at once: the
// second loss is folded too, at the call that notices it.
TEST_F(JournalFold, OfAJournalLostTwiceKeepsEveryCallFromAKill)
{
    const std::vector<Update> calls = {
        {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += removeJournal();
        wrong += update(m, calls[1]); // notices the loss: the document takes one and two
        wrong += update(m, calls[2]); // a new journal
        if (!wrong.empty())
            return wrong;
        if (!QFile::exists(journal()))
            return std::string("no journal after the fold");
        wrong += removeJournal();
        wrong += update(m, calls[3]); // notices the second loss
        wrong += update(m, calls[4]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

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

class UnreadAtCreation : public JournalFold, public ::testing::WithParamInterface<UnreadRow>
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

// A document the host may not read (no read permission, which lasts): the session works
// from an empty catalogue, and the release keeps the document aside whole before it
// writes the session's. Another program removes the journal meanwhile; the release still
// writes every change of the session.
TEST_F(JournalFold, OverADocumentWithoutReadPermissionAndJournalLostLosesNoChange)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("id.xml"))).constData(), 0200), 0);
    const QByteArray original = readFile(QStringLiteral("id.xml"));
    const std::string rootPath = root();
    EXPECT_EQ(unprivileged([&] {
                  BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
                  if (fileSize(m, "kept") != 0)
                      return std::string("the document was read");
                  std::string wrong = update(m, calls[0]);
                  wrong += update(m, calls[1]);
                  if (!QFile::exists(journal()))
                      return wrong + "no journal";
                  wrong += removeJournal();
                  wrong += update(m, calls[2]);
                  if (releaseBackupFileManager(m) != 0)
                      wrong += "the release failed; ";
                  return wrong;
              }),
              "");

    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), original);
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// ---- A damaged journal kept aside -------------------------------------------------

// A file that is no journal at all stands at the journal's path: the first change moves
// it aside under the first free name. Every look at a name fails for a while (a network
// file system that stopped answering): the move fails, and the host's call returns all
// the same, in its own time, rather than trying one name after another for ever.
TEST_F(JournalFold, NotAJournalIsMovedAsideWithoutHangingWhileNoNameCanBeLookedAt)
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

// How the session ends after its calls.
enum class Ending { Killed, Released };

void PrintTo(Ending ending, std::ostream *out)
{
    *out << (ending == Ending::Killed ? "Killed" : "Released");
}

class DamagedTail : public JournalFold, public ::testing::WithParamInterface<Ending>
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

// ---- A look at the journal's name that fails -------------------------------------------

// Another program removed the journal; at the next call the look at its name fails once
// (an I/O error). What could not be established is no answer: the call may not take the
// journal for whole and append to a file that no name leads to any more. A kill right
// after the call loses nothing.
TEST_F(JournalFold, WhoseNameCannotBeLookedAtIsNotTakenForWhole)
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

// ---- A journal reached through a symbolic link -----------------------------------------

// The host keeps its files in a store of its own and links them into the root, as it may
// the document: the journal's name is a link to a file in that store. The calls of a
// session that is then killed must come back at the next creation, whatever stands at
// the journal's name.
TEST_F(JournalFold, ReachedThroughALinkLosesNoCallToAKill)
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

// ---- A manager's own changes dropped while the journal cannot be cut -----------------

// How a manager leaves its own unsaved changes behind.
enum class Dropping { Destroyed, LoadedAgain };

void PrintTo(Dropping how, std::ostream *out)
{
    *out << (how == Dropping::Destroyed ? "Destroyed" : "LoadedAgain");
}

class OwnChangesDropped : public JournalFold, public ::testing::WithParamInterface<Dropping>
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

// ---- The current folder that cannot be had for a moment ------------------------------

// A store call with relative paths (a relative root) asks for the current folder to
// judge them. Should that fail at any one of its asks, the call either does nothing or
// does it whole: a file copied or moved onto a new name is listed under that name.
class CurrentFolderFailing : public JournalFold, public ::testing::WithParamInterface<bool>
{};

TEST_P(CurrentFolderFailing, LeavesNoMovedOrCopiedFileUnlisted)
{
    const bool moving = GetParam();
    const std::string rootPath = root();
    std::string failures;
    for (quint64 nth = 1; nth <= 12; ++nth) {
        const std::string failure = inChild([&] {
            if (::chdir(rootPath.c_str()) != 0)
                return std::string("cannot enter the root");
            writeFile(QStringLiteral("id/ab/source"), "bytes");
            QFile::remove(path(QStringLiteral("id/ab/target")));
            BackupFilesManager *m = creatBackupFileManager(".", "id");
            if (updateFile(m, "./id/ab/source", 5) != 0)
                return std::string("the source was not recorded");
            backupfiles::planFaults({faultKind(SystemCall::CurrentFolder), nth, 1, EIO});
            // ".." in the target: judged through the current folder.
            if (moving)
                (void)moveFile(m, "./id/ab/source", "./id/ab/../ab/target");
            else
                copyFile(m, "./id/ab/source", "./id/ab/../ab/target");
            const bool made = QFile::exists(path(QStringLiteral("id/ab/target")));
            const bool failed = backupfiles::faultsMade() == 1;
            backupfiles::planFaults({});
            std::string wrong;
            if (made && fileSize(m, "target") != 5)
                wrong = "ask " + std::to_string(nth) + ": the target stands unlisted; ";
            if (!failed && nth == 1)
                wrong += "the current folder was never asked for; ";
            delete m;
            return wrong;
        });
        failures += failure;
    }
    EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Calls, CurrentFolderFailing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Move" : "Copy");
                         });

#endif

} // namespace

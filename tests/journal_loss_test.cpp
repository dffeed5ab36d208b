// A journal lost or refused beneath a live session, and then a kill: another program
// removes, renames or cuts the journal while its manager lives (also twice, before the
// first change, within one tick of the folder's clock, or over a document the host may
// not read), or the journal cannot be made at the first change for want of descriptors.
// Whatever the calls acknowledged before and after, the next creation has them all.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace {

// How another program takes the journal away beneath the live manager.
enum class Loss { Removed, Renamed, CutShort };

struct LossRow
{
    const char *label;
    Loss loss;
};

void PrintTo(const LossRow &row, std::ostream *out)
{
    *out << row.label;
}

const auto lossRows =
    ::testing::Values(LossRow{"Removed", Loss::Removed}, LossRow{"Renamed", Loss::Renamed},
                      LossRow{"CutShort", Loss::CutShort});
const auto lossName = [](const ::testing::TestParamInfo<LossRow> &info) {
    return std::string(info.param.label);
};

// The same in the host's own process, on every system, through Qt's calls as another
// program makes them: the call after the loss makes the journal again at its name from
// the records the manager still holds (removed, renamed), or writes the document with
// every change so far (cut short); a host that dies then loses nothing.
class JournalLostBeneathTheSession : public JournalBackup,
                                     public ::testing::WithParamInterface<LossRow>
{};

TEST_P(JournalLostBeneathTheSession, IsMadeAgainAtTheNextCall)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateFile(m, file("before").c_str(), 1), 0);
    removeFile(m, at(QStringLiteral("id/kept")).c_str());
    QFile journalFile(journal());
    switch (GetParam().loss) {
    case Loss::Removed:
        ASSERT_TRUE(journalFile.remove());
        break;
    case Loss::Renamed:
        ASSERT_TRUE(journalFile.rename(path(QStringLiteral("elsewhere.journal"))));
        break;
    case Loss::CutShort:
        ASSERT_TRUE(journalFile.resize(journalFile.size() - 5));
        break;
    }
    ASSERT_EQ(updateFile(m, file("after").c_str(), 2), 0);
    if (GetParam().loss == Loss::CutShort) {
        BackupFilesManager *reader = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(missingFrom(reader, {{"before", 1}, {"after", 2}}, true), "");
        delete reader;
    } else {
        EXPECT_TRUE(exists(QStringLiteral("id.xml.journal")));
    }
    // The session goes on journaled, and a host that dies then loses nothing.
    ASSERT_EQ(updateFile(m, file("later").c_str(), 3), 0);
    dies(m, path());
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, {{"before", 1}, {"after", 2}, {"later", 3}}, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalLostBeneathTheSession, lossRows, lossName);

// Kills and descriptor limits are POSIX's.
#if !defined(_WIN32)

class LostJournal : public JournalBackup, public ::testing::WithParamInterface<LossRow>
{
protected:
    // Done in the host's process, which the library cannot tell from another's.
    std::string lose() const
    {
        const QByteArray name = QFile::encodeName(journal());
        switch (GetParam().loss) {
        case Loss::Removed:
            return ::unlink(name.constData()) == 0 ? "" : "cannot remove the journal";
        case Loss::Renamed:
            return ::rename(
                       name.constData(),
                       QFile::encodeName(path(QStringLiteral("elsewhere.journal"))).constData())
                           == 0
                       ? ""
                       : "cannot rename the journal";
        case Loss::CutShort: {
            // Inside the last record, past the header and every record before it.
            const qint64 size = QFile(journal()).size();
            if (size < 40)
                return "a journal of " + std::to_string(size) + " bytes";
            return ::truncate(name.constData(), off_t(size - 5)) == 0 ? ""
                                                                      : "cannot cut the journal";
        }
        }
        return "no such loss";
    }
};

TEST_P(LostJournal, AKillAfterwardsLosesNoAcknowledgedCall)
{
    const std::vector<Update> before = {{"before1", 1}, {"before2", 2}};
    const std::vector<Update> after = {{"after1", 3}, {"after2", 4}, {"before1", 10}};
    std::vector<Update> all = before;
    all.insert(all.end(), after.begin(), after.end());
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        for (const Update &call : before)
            if (updateFile(m, file(call.name).c_str(), call.size) != 0)
                return std::string("an update was refused");
        removeFile(m, (rootPath + "/id/kept").c_str());
        if (!QFile::exists(journal()))
            return std::string("no journal to lose");
        const std::string lost = lose();
        if (!lost.empty())
            return lost;
        for (size_t i = 0; i < after.size(); ++i)
            if (updateFile(m, file(after[i].name).c_str(), after[i].size) != 0)
                return std::string("an update was refused");
        return std::string();
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, all, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
    // And the document that recovery wrote, with the journal folded into it.
    EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
    next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, all, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LostJournal, lossRows, lossName);

using RefusedJournal = JournalBackup;

// A busy host may have no descriptor left when the first change comes: the journal
// cannot be made then. The calls meanwhile wait in memory and go in once it can be.
TEST_F(RefusedJournal, ForWantOfDescriptorsLosesNoCallToALaterKill)
{
    const std::vector<Update> calls = {
        {"during1", 1}, {"during2", 2}, {"after1", 3}, {"after2", 4}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        // The lowest free descriptor as the limit: no file opens at all.
        const int free = dup(0);
        close(free);
        const rlimit none{static_cast<rlim_t>(free), saved.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0)
            return std::string("cannot lower the descriptor limit");
        const bool refused = updateFile(m, file(calls[0].name).c_str(), calls[0].size) != 0
                             || updateFile(m, file(calls[1].name).c_str(), calls[1].size) != 0;
        removeFile(m, (rootPath + "/id/kept").c_str());
        const bool made = QFile::exists(journal());
        setrlimit(RLIMIT_NOFILE, &saved);
        if (refused)
            return std::string("an update was refused");
        if (made)
            return std::string("the journal was made without a descriptor");
        for (size_t i = 2; i < calls.size(); ++i)
            if (updateFile(m, file(calls[i].name).c_str(), calls[i].size) != 0)
                return std::string("an update was refused");
        return std::string();
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

using JournalLoss = JournalBackup;

// A file that is no journal stands at the journal's name when the manager is created: it
// is to be moved aside before the session's first record. Another program removes it
// first. The session's calls must still reach a journal, so that a kill after them
// loses none.
TEST_F(JournalLoss, NoJournalAtAllRemovedBeforeTheFirstChangeLeavesNoCallUnjournaled)
{
    writeFile(QStringLiteral("id.xml.journal"), "this is no journal of any kind");
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = removeJournal();
        for (const Update &u : calls)
            wrong += update(m, u);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// A journal lost, folded into the document, made again, and lost again at once: the
// second loss is folded too, at the call that notices it.
TEST_F(JournalLoss, AJournalLostTwiceKeepsEveryCallFromAKill)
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

// A document the host may not read (no read permission, which lasts): the session works
// from an empty catalogue, and the release keeps the document aside whole before it
// writes the session's. Another program removes the journal meanwhile; the release still
// writes every change of the session.
TEST_F(JournalLoss, OverADocumentWithoutReadPermissionAndJournalLostLosesNoChange)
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

// A root on a file system whose times are as coarse as the kernel's tick (tmpfs, the
// temporary folder of many systems): another program removes the journal right after a
// call looked at it. The next call notices, as it would a second later, and a kill after
// it loses nothing.
TEST(JournalOnACoarseClock, RemovedRightAfterALookIsNoticedAtTheNextCall)
{
    struct statfs info;
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994 /* tmpfs */)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    QTemporaryDir dir(QStringLiteral("/dev/shm/backupfiles-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString rootDir = dir.path();
    writeJournalBackup(rootDir);
    const std::string rootPath = rootDir.toStdString();
    const QByteArray journal = QFile::encodeName(rootDir + QStringLiteral("/id.xml.journal"));
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}};
    std::string failures;
    for (int attempt = 0; attempt < 20; ++attempt) {
        QFile::remove(rootDir + QStringLiteral("/id.xml.journal"));
        writeJournalBackup(rootDir);
        const std::string failure = killedInChild([&] {
            BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
            const std::string one = rootPath + "/id/ab/one";
            const std::string two = rootPath + "/id/ab/two";
            if (updateFile(m, one.c_str(), 1) != 0)
                return std::string("one refused");
            if (::unlink(journal.constData()) != 0)
                return std::string("no journal to remove");
            if (updateFile(m, two.c_str(), 2) != 0)
                return std::string("two refused");
            return std::string();
        });
        ASSERT_EQ(failure, "");
        BackupFilesManager *next = creatBackupFileManager(rootPath.c_str(), "id");
        const std::string missing = missingFrom(next, calls, false);
        releaseBackupFileManager(next);
        if (!missing.empty())
            failures += "attempt " + std::to_string(attempt) + ": " + missing;
    }
    EXPECT_EQ(failures, "");
}

#endif

} // namespace

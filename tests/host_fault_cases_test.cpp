// What a host meets beyond one fault at a time: a root reached through a symbolic link
// while the host works from inside its backup folder, a worker forked while the host
// holds many journals, a journal removed within one tick of the folder's clock, a fold
// that cannot write the document, a document unread at creation while the journal could
// not take the session's changes for long, a second load after the journal was taken
// away. Whatever the calls acknowledged, the next creation has them all, and no call
// reaches beyond the backup folder.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

#if !defined(_WIN32)

class HostFaults : public JournalBackup
{
protected:
    void TearDown() override { backupfiles::planFaults({}); }

    std::string update(BackupFilesManager *m, const Update &u) const
    {
        return updateFile(m, file(u.name).c_str(), u.size) == 0
                   ? std::string()
                   : std::string("updateFile refused ") + u.name + "; ";
    }
    std::string removeJournal() const
    {
        return ::unlink(QFile::encodeName(journal()).constData()) == 0
                   ? std::string()
                   : std::string("cannot remove the journal; ");
    }
};

// ---- A root reached through a symbolic link --------------------------------------------

// A store call or an update from a host that works from inside its backup folder, with a
// path that climbs out of it by "..".
struct EscapeRow
{
    const char *label;
    // Makes the call with the path; "" when it was refused as it must be.
    std::string (*call)(BackupFilesManager *m, const char *path);
    const char *path; // relative to the backup folder
    const char *left; // the file outside the folder that must stay as it was ("" none)
    const char *made; // the file outside the folder that must not be made ("" none)
};

void PrintTo(const EscapeRow &row, std::ostream *out)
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

const EscapeRow escapeRows[] = {
    {"RemoveFile", removing, "../victim", "victim", ""},
    {"CopyFile", copyingOut, "../copied", "", "copied"},
    {"MoveFile", movingOut, "../moved", "", "moved"},
    {"UpdateFile", updating, "../updated", "", ""},
    {"UpdateDir", updatingDir, "../updatedDir", "", ""},
    {"MoveFileoutSnapshot", stagingOut, "../other/Snapshot/staged", "other/Snapshot/staged",
     "other/staged"},
};

class EscapeThroughLinkedRoot : public BackupRoot,
                                public ::testing::WithParamInterface<std::tuple<bool, EscapeRow>>
{};

// The host names the root as it knows it, through a symbolic link (on some systems the
// temporary folder itself is one), and works from inside the backup folder: the current
// folder is always its real path. A relative path that climbs out of the backup folder is
// refused there as it is with a root named by its real path.
TEST_P(EscapeThroughLinkedRoot, IsRefusedFromInsideTheBackupFolder)
{
    const bool linked = std::get<0>(GetParam());
    const EscapeRow &row = std::get<1>(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Rows, EscapeThroughLinkedRoot,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(escapeRows)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, EscapeRow>> &info) {
                             return std::string(std::get<0>(info.param) ? "LinkedRoot" : "RealRoot")
                                    + std::get<1>(info.param).label;
                         });

// ---- A worker forked while the host holds many journals --------------------------------

// How many of the host's forty backups it released before it forked its worker.
struct WorkerRow
{
    const char *label;
    int releasedFirst;
};

void PrintTo(const WorkerRow &row, std::ostream *out)
{
    *out << row.label;
}

class WorkerAmongManyBackups : public HostFaults, public ::testing::WithParamInterface<WorkerRow>
{};

// The host keeps forty backups open at once, each with a change journaled, maybe
// releases some, and forks a worker that does not exec and lives on. The host then dies.
// Every backup's next creation replays its dead session: the worker let go of every
// journal at once, however many the host held and had held.
TEST_P(WorkerAmongManyBackups, LetsGoOfEveryJournalAtOnce)
{
    constexpr int backups = 40;
    const int releasedFirst = GetParam().releasedFirst;
    for (int k = 0; k < backups; ++k)
        makeDir(QStringLiteral("b%1").arg(k));
    int release[2], ready[2];
    ASSERT_EQ(::pipe(release), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const std::string rootPath = root();
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        std::vector<BackupFilesManager *> managers;
        for (int k = 0; k < backups; ++k) {
            const std::string id = "b" + std::to_string(k);
            BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), id.c_str());
            const std::string name = rootPath + "/" + id + "/done";
            if (updateFile(m, name.c_str(), unsigned(k + 1)) != 0)
                _exit(2);
            managers.push_back(m);
        }
        for (int k = 0; k < releasedFirst; ++k) {
            if (releaseBackupFileManager(managers[size_t(k)]) != 0)
                _exit(3);
        }
        const pid_t worker = ::fork();
        if (worker == 0) {
            // A worker of the host's own: it waits for its work, and never execs. It
            // reports once fork has returned in it, so the library's handlers have run.
            ::close(release[1]);
            ::close(ready[0]);
            (void)!::write(ready[1], "y", 1);
            ::close(ready[1]);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        if (worker < 0)
            (void)!::write(ready[1], "n", 1);
        ::raise(SIGKILL);
    }
    ::close(release[0]);
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    int status = 0;
    ::waitpid(host, &status, 0);
    if (!started || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
        ::close(release[1]);
        FAIL() << "the host did not fork its worker and die";
    }

    std::string missing;
    for (int k = 0; k < backups; ++k) {
        const std::string id = "b" + std::to_string(k);
        BackupFilesManager *next = creatBackupFileManager(root().c_str(), id.c_str());
        if (fileSize(next, "done") != k + 1)
            missing += id + " ";
        releaseBackupFileManager(next);
    }
    ::close(release[1]); // the worker ends
    EXPECT_EQ(missing, "") << "the dead session's change did not come back";
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerAmongManyBackups,
                         ::testing::Values(WorkerRow{"AllOpen", 0},
                                           WorkerRow{"MostReleasedFirst", 32}),
                         [](const ::testing::TestParamInfo<WorkerRow> &info) {
                             return std::string(info.param.label);
                         });

// ---- A journal removed within one tick of the folder's clock ----------------------------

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

// ---- A fold that cannot write the document ----------------------------------------------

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

class FoldIntoReadOnlyDocument : public HostFaults, public ::testing::WithParamInterface<FoldRow>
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

// ---- A document unread at creation, and a journal that could not take the changes ------

// No descriptor is to be had for a long stretch of the session (a host that leaks them):
// the document cannot be opened at creation, nor the journal at any change, and the
// session's changes wait in memory until they pass the journal's limit. Descriptors come
// back; the release reads the document again and must bring the session's changes onto
// it, or else leave them for the next creation.
TEST_F(HostFaults, ChangesThatWaitedPastTheLimitOverAnUnreadDocumentReachTheNextCreation)
{
    std::vector<Update> calls;
    const std::string longName(1 << 20, 'n');
    std::vector<std::string> names;
    for (int k = 0; k < 70; ++k)
        names.push_back(std::to_string(k) + longName.substr(0, longName.size() - 8));
    backupfiles::planFaults({faultKind(SystemCall::Open), 1, quint64(1) << 40, EMFILE});
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "kept"), 0) << "the document was read";
    for (int k = 0; k < 70; ++k)
        ASSERT_EQ(updateFile(m, file(names[size_t(k)].c_str()).c_str(), unsigned(k + 1)), 0);
    backupfiles::planFaults({});
    calls.push_back({"last", 9});
    ASSERT_EQ(update(m, calls.back()), "");
    const int released = releaseBackupFileManager(m);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    std::string missing = missingFrom(next, calls, false);
    for (int k = 0; k < 70; k += 23)
        if (fileSize(next, names[size_t(k)].c_str()) != k + 1)
            missing += "long name " + std::to_string(k) + "; ";
    EXPECT_EQ(missing, "") << "the release gave " << released;
    delete next;
}

// ---- A second load after another program took the journal away --------------------------

// How another program took the journal away beneath the live manager.
struct TakenAwayRow
{
    const char *label;
    const char *movedTo; // null: removed
};

void PrintTo(const TakenAwayRow &row, std::ostream *out)
{
    *out << row.label;
}

class SecondLoadAfterJournalTaken : public HostFaults,
                                    public ::testing::WithParamInterface<TakenAwayRow>
{};

// A C++ host loads its manager a second time to start over: the manager's own changes
// go, and only a dead session's come back. Another program had removed the journal (or
// moved it aside) before the second load, which no call noticed yet; the changes the
// manager made are still its own, and stay dropped, also at the next creation.
TEST_P(SecondLoadAfterJournalTaken, DropsTheManagersOwnChanges)
{
    const TakenAwayRow &row = GetParam();
    auto *m = new BackupFilesManager(root().c_str(), "id");
    m->loadBaseInfo();
    ASSERT_EQ(m->updateFile(file("own").c_str(), 4), 0);
    ASSERT_EQ(m->getSize("own"), 4);
    if (row.movedTo)
        ASSERT_TRUE(QFile::rename(journal(), path(QLatin1String(row.movedTo))));
    else
        ASSERT_EQ(removeJournal(), "");

    m->loadBaseInfo();
    EXPECT_EQ(m->getSize("own"), 0) << "after the second load";
    EXPECT_EQ(m->getSize("kept"), 5);
    ASSERT_EQ(m->updateFile(file("after").c_str(), 6), 0);
    ASSERT_EQ(m->saveFilesInfo(), 0);
    delete m;

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "own"), 0) << "at the next creation";
    EXPECT_EQ(fileSize(next, "after"), 6);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondLoadAfterJournalTaken,
                         ::testing::Values(TakenAwayRow{"Removed", nullptr},
                                           TakenAwayRow{"MovedAside", "id.xml.journal.old"}),
                         [](const ::testing::TestParamInfo<TakenAwayRow> &info) {
                             return std::string(info.param.label);
                         });

#endif

} // namespace

// Saving survives what the host's process may suffer: a kill in the middle of a save,
// and a disk that fills up.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <random>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A catalogue of a few thousand entries written compactly, unlike the library's own
// indented form: after a save the bytes tell which document stands.
QByteArray compactCatalogue(int files)
{
    QByteArray xml = "<root>";
    for (int d = 0; d < 16; ++d) {
        const QByteArray prefix = QByteArray::number(0xa0 + d, 16);
        xml += "<dir><name>" + prefix + "</name><len>0</len><time>1700000000</time>";
        for (int i = d; i < files; i += 16) {
            const QByteArray name = prefix + QByteArray::number(i, 16).rightJustified(38, '0');
            xml += "<file><name>" + name + "</name><len>" + QByteArray::number(i * 7)
                   + "</len><time>" + QByteArray::number(1700000000 + i) + "</time></file>";
        }
        xml += "</dir>";
    }
    return xml + "<file><name>Info.plist</name><len>512</len><time>1</time></file></root>";
}

class Durability : public BackupRoot
{
protected:
    QStringList temporaries() const
    {
        return QDir(path()).entryList(QStringList{QStringLiteral("id.xml.saving-*")},
                                      QDir::Files | QDir::Hidden);
    }

    // Loads and saves in a fresh manager: the library's own form of the catalogue.
    int saveOnce()
    {
        return releaseBackupFileManager(creatBackupFileManager(root().c_str(), "id"));
    }

#if !defined(_WIN32)
    static int waitFor(pid_t child)
    {
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return status;
    }
#endif
};

// Kills, file size limits, descriptor limits and stopped processes are POSIX's; the
// saves from threads and the held temporary below are the same on Windows.
#if !defined(_WIN32)
TEST_F(Durability, AKillDuringSaveLeavesTheOldOrTheNewDocument)
{
    const QByteArray old = compactCatalogue(1500);
    writeCatalogue(old);
    BackupFilesManager *timing = creatBackupFileManager(root().c_str(), "id");
    const auto start = Clock::now();
    ASSERT_EQ(timing->saveFilesInfo(), 0);
    const auto oneSave =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    delete timing;
    const QByteArray saved = catalogue();
    ASSERT_NE(saved, old);

    std::mt19937 random(20261222);
    // Up to three saves into the child's loop, so that kills land in every phase.
    std::uniform_int_distribution<long> delay(0, 3 * oneSave.count());
    int oldSeen = 0, newSeen = 0, interrupted = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    int kills = 0;
    for (; kills < 200 && Clock::now() < deadline; ++kills) {
        writeCatalogue(old);
        int loaded[2];
        ASSERT_EQ(pipe(loaded), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
            const char ready = 1;
            if (write(loaded[1], &ready, 1) != 1)
                _exit(1);
            for (;;)
                manager->saveFilesInfo();
        }
        close(loaded[1]);
        char ready = 0;
        ASSERT_EQ(read(loaded[0], &ready, 1), 1);
        close(loaded[0]);
        usleep(static_cast<useconds_t>(delay(random)));
        kill(child, SIGKILL);
        const int status = waitFor(child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const QByteArray now = catalogue();
        ASSERT_TRUE(now == old || now == saved)
            << "after kill " << kills << ": " << now.size() << " bytes";
        (now == old ? oldSeen : newSeen) += 1;
        interrupted += temporaries().size();
        ASSERT_EQ(saveOnce(), 0);
        ASSERT_EQ(catalogue(), saved);
        ASSERT_EQ(temporaries(), QStringList());
    }
    EXPECT_EQ(kills, 200);
    std::printf("%d kills: old document %d times, new %d times, %d saves interrupted\n", kills,
                oldSeen, newSeen, interrupted);
}

// Runs body in a child process whose files may grow to limit bytes at the most, as
// on a full disk; returns the child's exit status.
template<typename Body>
int withFileSizeLimit(rlim_t limit, Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(Durability, AFullDiskFailsTheSaveAndKeepsTheOldDocument)
{
    const QByteArray old = compactCatalogue(2000);
    writeCatalogue(old);
    const std::string rootPath = root();
    // Below the size of the new document, above the old one's: only growth fails.
    const rlim_t limit = static_cast<rlim_t>(old.size()) + 1000;
    const int result = withFileSizeLimit(limit, [&] {
        return -releaseBackupFileManager(creatBackupFileManager(rootPath.c_str(), "id"));
    });
    EXPECT_EQ(result, 1) << "the save should report -1";
    EXPECT_EQ(catalogue(), old);
    EXPECT_EQ(temporaries(), QStringList());

    // The damaged-document copy cannot be written either: nothing is replaced.
    writeCatalogue(old.left(old.size() - 1));
    const int damaged = withFileSizeLimit(100, [&] {
        return -releaseBackupFileManager(creatBackupFileManager(rootPath.c_str(), "id"));
    });
    EXPECT_EQ(damaged, 1);
    EXPECT_EQ(catalogue(), old.left(old.size() - 1));
}

TEST_F(Durability, AFullDiskFailsTheCopyAndKeepsTheOldTarget)
{
    makeDir(QStringLiteral("id/ab"));
    const QByteArray big(256 * 1024, 'n');
    writeFile(QStringLiteral("id/Snapshot/ab/new"), big);
    writeFile(QStringLiteral("id/ab/target"), "old target");
    const std::string source = at(QStringLiteral("id/Snapshot/ab/new"));
    const std::string target = at(QStringLiteral("id/ab/target"));
    const std::string rootPath = root();
    const int size = withFileSizeLimit(64 * 1024, [&] {
        BackupFilesManager manager(rootPath.c_str(), "id");
        manager.copyFile(source.c_str(), target.c_str());
        // The catalogue records what the target really holds.
        return manager.getSize("target") == 10 ? 0 : 1;
    });
    EXPECT_EQ(size, 0);
    EXPECT_EQ(readFile(QStringLiteral("id/ab/target")), QByteArray("old target"));
    EXPECT_EQ(QDir(path(QStringLiteral("id/ab"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("target")});
}

// Creation on a busy host may find every descriptor taken: the document is then not
// read, and must not be written over as if there were none. The release reads it
// again, once descriptors are free, and writes it back with the session's changes.
TEST_F(Durability, ADocumentUnreadableForWantOfDescriptorsIsReadAgainAtTheRelease)
{
    const QByteArray old = compactCatalogue(300);
    writeCatalogue(old);
    const std::string rootPath = root();
    EXPECT_EQ(inChild([&] {
                  // Creation in its two steps, so that the limit covers the reading only:
                  // the sanitizers' first look at a new object needs a descriptor too.
                  auto *manager = new BackupFilesManager(rootPath.c_str(), "id");
                  rlimit saved{};
                  getrlimit(RLIMIT_NOFILE, &saved);
                  // The lowest free descriptor as the limit: no file opens at all.
                  const int free = dup(0);
                  close(free);
                  const rlimit none{static_cast<rlim_t>(free), saved.rlim_max};
                  if (setrlimit(RLIMIT_NOFILE, &none) != 0)
                      return std::string("cannot lower the descriptor limit");
                  manager->loadBaseInfo();
                  setrlimit(RLIMIT_NOFILE, &saved);
                  if (countInDir(manager, "") != 0)
                      return std::string("the document was read after all");
                  const std::string added = rootPath + "/id/ab/added";
                  if (updateFile(manager, added.c_str(), 9) != 0)
                      return std::string("the update was refused");
                  const int released = releaseBackupFileManager(manager);
                  return released == 0 ? std::string()
                                       : "released with " + std::to_string(released);
              }),
              "");
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
    BackupFilesManager *again = creatBackupFileManager(root().c_str(), "id");
    // The 16 directories and Info.plist of the old document, and the session's file.
    EXPECT_EQ(countInDir(again, ""), 18u);
    EXPECT_EQ(fileSize(again, ("a0" + std::string(36, '0') + "10").c_str()), 16 * 7);
    EXPECT_EQ(fileSize(again, "added"), 9);
    ASSERT_EQ(releaseBackupFileManager(again), 0);
    EXPECT_EQ(temporaries(), QStringList());
    EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
}

#endif

// Saves of one backup at the same moment, from threads of one host and from two hosts:
// each one succeeds, whichever comes last stands whole, and no temporary is left.
TEST_F(Durability, SimultaneousSavesOfOneBackupAllSucceed)
{
    writeCatalogue(compactCatalogue(100000));
    ASSERT_EQ(saveOnce(), 0);
    const QByteArray saved = catalogue();
    const int rounds = 8;

    std::vector<BackupFilesManager *> managers;
    for (int i = 0; i < 2; ++i)
        managers.push_back(creatBackupFileManager(root().c_str(), "id"));
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (BackupFilesManager *manager : managers) {
        threads.emplace_back([manager, &failed] {
            for (int round = 0; round < rounds; ++round)
                failed += manager->saveFilesInfo() != 0;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (BackupFilesManager *manager : managers)
        EXPECT_EQ(releaseBackupFileManager(manager), 0);
    EXPECT_EQ(failed, 0) << "of " << 2 * rounds << " saves from two threads";
    EXPECT_TRUE(catalogue() == saved) << "the document is not the one both saved";
    EXPECT_EQ(temporaries(), QStringList());

#if !defined(_WIN32)
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
            int failures = 0;
            for (int round = 0; round < rounds; ++round)
                failures += manager->saveFilesInfo() != 0;
            failures += releaseBackupFileManager(manager) != 0;
            _exit(failures);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        const int status = waitFor(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "failed saves in a process: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    EXPECT_TRUE(catalogue() == saved) << "the document is not the one both saved";
    EXPECT_EQ(temporaries(), QStringList());
#endif
}

// Another program reading the document (a host's own look at it, a virus scanner)
// holds it open without sharing its deletion, which on Windows keeps the save's rename
// from replacing it: a short hold is waited out, a long one fails the save and keeps
// the old document whole. Elsewhere an open file never stops a rename.
TEST_F(Durability, AReaderOfTheDocumentDelaysTheSaveOrFailsItWhole)
{
    const QByteArray old = compactCatalogue(100);
    for (const int heldMs : {200, 3000}) {
        SCOPED_TRACE(heldMs);
        writeCatalogue(old);
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        std::promise<bool> opened;
        std::thread reader([&] {
            QFile file(path(QStringLiteral("id.xml")));
            opened.set_value(file.open(QIODevice::ReadOnly));
            std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
        });
        ASSERT_TRUE(opened.get_future().get());
        const int released = releaseBackupFileManager(manager);
        reader.join();
#if defined(_WIN32)
        const bool saved = heldMs < 1000;
#else
        const bool saved = true;
#endif
        EXPECT_EQ(released, saved ? 0 : -1);
        EXPECT_EQ(catalogue() == old, !saved);
        EXPECT_EQ(temporaries(), QStringList());
    }
}

// A temporary file that a save holds open (here, or in another process: the hold is
// the file system's, not the process's) stays through another save of the document;
// once released it is stale, and the next save removes it.
TEST_F(Durability, AHeldTemporaryFileOutlivesASave)
{
    writeCatalogue(compactCatalogue(100));
    const QString name = QStringLiteral("id.xml.saving-1234abcd");
    backupfiles::File held;
    ASSERT_TRUE(held.createHeld(path(name)).done());
    EXPECT_EQ(saveOnce(), 0);
    EXPECT_EQ(temporaries(), QStringList{name});
    held.close();
    EXPECT_EQ(saveOnce(), 0);
    EXPECT_EQ(temporaries(), QStringList());
}

#if !defined(_WIN32)
// A save that another process is in the middle of (stopped there, to hold it still)
// keeps its temporary file through this process's save; once that process is gone,
// the file it left is stale and the next save removes it.
TEST_F(Durability, ASaveUnderWayElsewhereKeepsItsTemporaryFile)
{
    writeCatalogue(compactCatalogue(100000));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        for (;;) {
            if (manager->saveFilesInfo() != 0)
                _exit(1);
        }
    }
    QStringList held;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (held.isEmpty() && Clock::now() < deadline) {
        kill(child, SIGSTOP);
        waitpid(child, nullptr, WUNTRACED);
        held = temporaries();
        // Bytes in it: its save holds it (the lock comes before the first byte).
        if (held.size() != 1 || QFileInfo(path(held[0])).size() == 0) {
            held.clear();
            kill(child, SIGCONT);
            usleep(1000);
        }
    }
    ASSERT_EQ(held.size(), 1) << "never caught the other process while it saved";

    EXPECT_EQ(saveOnce(), 0);
    EXPECT_EQ(temporaries(), held);

    kill(child, SIGCONT);
    usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "a save of the other process failed";
    kill(child, SIGKILL);
    waitFor(child);
    EXPECT_EQ(saveOnce(), 0);
    EXPECT_EQ(temporaries(), QStringList());
}

#endif

} // namespace

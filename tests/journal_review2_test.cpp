// A third round of attacks on the session journal: the host's own signal handling,
// records that cannot be made, and replays over documents that other writers put in
// place. Each case states what a host must be able to rely on.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "journal/JournalFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <csignal>
#include <thread>
#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using JournalReview2 = JournalBackup;

// The document with "both" as a second writer left it, and another file of its own:
// each edit by hand leaves a document of another size, so that none is taken for
// another.
QByteArray documentWithBoth(const char *others)
{
    return QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>both</name>
   <len>9</len>
   <time>1700000005</time>
  </file>
)") + others
           + "</dir>\n</root>\n";
}

// A session recovered over another document (here "both" differed, so the document's
// version stood) goes on from that version: its own later change of "both" found the
// document's 9. When the document is edited again before the next creation, without
// touching "both", that change must still come back: the document still holds "both"
// as the change found it. The dead first session's difference must not count against
// the recovered session's own calls.
TEST_F(JournalReview2, ARecoveredSessionsOwnChangeSurvivesALaterOutsideEdit)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, file("both").c_str(), 5);
    dies(m, path());
    writeCatalogue(documentWithBoth(""));
    m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "both"), 9);
    updateFile(m, file("both").c_str(), 7);
    dies(m, path());
    writeCatalogue(documentWithBoth(R"(  <file>
   <name>outside</name>
   <len>3</len>
   <time>1700000006</time>
  </file>
)"));
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "outside"), 3);
    EXPECT_EQ(fileSize(m, "both"), 7);
    delete m;
}

#if !defined(_WIN32)

// A SIGBUS of the host's own: a mapping of a file it cut short itself.
void hostBusError(const std::string &scratch)
{
    const int descriptor = ::open(scratch.c_str(), O_RDWR | O_CREAT, 0600);
    if (descriptor < 0 || ::ftruncate(descriptor, 8192) != 0)
        _exit(2);
    auto *bytes = static_cast<volatile char *>(
        ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
    if (::ftruncate(descriptor, 0) != 0)
        _exit(3);
    bytes[100] = 1; // beyond the file's end now
}

// Runs host in a process of its own, this test program started afresh for the test
// alone: a real host sets up its signal handling before it makes a manager, while in
// this suite an earlier test may have left its mark on the process (a disposition, the
// library's state), and every child forked from it inherits that. The fresh program runs host (which ends it)
// in place of the test's own body. The result is its wait status, or -1 inside the
// fresh program for a variant it was not started for.
int freshHost(const char *variant, const std::function<void()> &host)
{
    static const char asking[] = "BACKUPFILES_REVIEW_HOST";
    if (const char *asked = ::getenv(asking)) {
        if (std::strcmp(asked, variant) != 0)
            return -1;
        alarm(10);
        host();
        _exit(4);
    }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return -1;
    program[length] = 0;
    const pid_t child = fork();
    if (child == 0) {
        ::setenv(asking, variant, 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::execl(program, program, filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

std::string describe(int status)
{
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

std::atomic<int> resetHandlerCalls{0};

// A crash reporter's usual handler: installed with SA_RESETHAND, it notes the fault and
// returns, so that the faulting instruction runs again under the default action and the
// process ends with a core. The library leaves the host's handling alone: the handler
// must run once, and the host must then end of SIGBUS, not spin in the handler.
TEST_F(JournalReview2, AHostHandlerInstalledToRunOnceRunsOnce)
{
    const int status = freshHost("once", [this] {
        struct sigaction action = {};
        action.sa_handler = [](int) {
            if (resetHandlerCalls.fetch_add(1) >= 5)
                _exit(42); // called again and again
        };
        action.sa_flags = SA_RESETHAND;
        ::sigaction(SIGBUS, &action, nullptr);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("one").c_str(), 1);
        updateFile(m, file("two").c_str(), 2);
        hostBusError(at(QStringLiteral("other")));
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << describe(status);
}

// A SIGBUS sent to the host (kill, raise) under the default action ends it, and one the
// host ignores stays ignored: the library changes neither.
TEST_F(JournalReview2, ASentBusSignalMeetsTheHostsDisposition)
{
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored);
        const int status = freshHost(ignored ? "ignored" : "default", [this, ignored] {
            if (ignored)
                ::signal(SIGBUS, SIG_IGN);
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("one").c_str(), 1);
            updateFile(m, file("two").c_str(), 2);
            ::raise(SIGBUS);
            if (ignored)
                ::raise(SIGBUS);
        });
        if (status == -1)
            continue;
        if (ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << describe(status);
        else // by the default action, or by a sanitizer's handler that was there first
            EXPECT_TRUE(WIFSIGNALED(status)
                            ? WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT
                            : WEXITSTATUS(status) == 1)
                << describe(status);
    }
}

// A host whose worker threads block every signal (so that one thread of its own takes
// them) drives the library from such a thread. A journal cut short beneath the manager
// must not end that host any more than one that blocks nothing.
TEST_F(JournalReview2, AJournalCutShortBeneathAThreadThatBlocksSignalsDoesNotKillTheHost)
{
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        std::thread worker([&] {
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("first").c_str(), 1);
            updateFile(m, file("second").c_str(), 2);
            if (::write(toParent[1], "j", 1) != 1 || !awaitByte(toChild[0]))
                _exit(2);
            updateFile(m, file("third").c_str(), 3);
            _exit(releaseBackupFileManager(m) == 0 ? 0 : 3);
        });
        worker.join();
        _exit(5);
    }
    ASSERT_TRUE(awaitByte(toParent[0]));
    ASSERT_EQ(::truncate(journal().toUtf8().constData(), 0), 0);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    for (int end : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(end);
}

// A call whose record no length word holds (a path of many megabytes, as the device
// may give) is not journaled; the calls after it are ordinary calls that a kill must
// not lose.
TEST_F(JournalReview2, ACallTooLongToJournalLeavesLaterCallsJournaled)
{
    writeFile(QStringLiteral("id/ab/source"), "12345");
    const std::string hugeName = at(QStringLiteral("id/ab/")) + std::string(17 << 20, 'n');
    std::string hugeFolder = at(QStringLiteral("id/"));
    while (hugeFolder.size() < (17u << 20))
        hugeFolder += "deep/";
    hugeFolder += "copy";
    const struct
    {
        const char *label;
        std::function<void(BackupFilesManager *)> call;
    } cases[] = {
        {"removeFile of a long name",
         [&](BackupFilesManager *m) { removeFile(m, hugeName.c_str()); }},
        {"copyFile into a long path",
         [&](BackupFilesManager *m) { copyFile(m, file("source").c_str(), hugeFolder.c_str()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("before").c_str(), 1);
        c.call(m);
        updateFile(m, file("after").c_str(), 3);
        dies(m, path());
        m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "before"), 1);
        EXPECT_EQ(fileSize(m, "after"), 3);
        removeFile(m, file("after").c_str());
        EXPECT_EQ(releaseBackupFileManager(m), 0);
    }
}

#endif

} // namespace

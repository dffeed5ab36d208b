// A fourth round of attacks on the session journal: SIGBUS sent to the host before a
// journal is cut short, and a host whose own fork handlers guard its calls into the
// library.
#include "support/JournalBackup.h"

#include "backupfiles.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)

using JournalReview3 = JournalBackup;

// Runs host in this test program started afresh for the test alone (a real host sets
// up its signal handling and fork handlers before it makes a manager); the result is
// its wait status, or -1 inside the fresh program for a variant it was not started for.
// A host that returns ends with 4.
int freshHost(const char *variant, const std::function<void()> &host)
{
    static const char asking[] = "BACKUPFILES_REVIEW3_HOST";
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

std::atomic<int> hostHandlerCalls{0};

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

// A host that ignores SIGBUS, or counts it in a handler of its own, is sent one (by a
// tool, by a test harness) while its manager lives; later something cuts the journal
// short. The sent signal must meet the host's disposition and nothing else, and the
// journal cut short afterwards must not end the host, as it does not when no signal came
// before.
TEST_F(JournalReview3, AJournalCutShortAfterASentBusSignalLeavesTheHostRunning)
{
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored);
        const int status = freshHost(ignored ? "ignored" : "counted", [this, ignored] {
            if (ignored) {
                ::signal(SIGBUS, SIG_IGN);
            } else {
                struct sigaction action = {};
                action.sa_handler = [](int) {
                    if (hostHandlerCalls.fetch_add(1) >= 5)
                        _exit(42); // a fault that comes again and again
                };
                ::sigaction(SIGBUS, &action, nullptr);
            }
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("one").c_str(), 1);
            updateFile(m, file("two").c_str(), 2);
            ::kill(::getpid(), SIGBUS);
            if (!ignored && hostHandlerCalls.load() != 1)
                _exit(6);
            if (::truncate(journal().toUtf8().constData(), 0) != 0)
                _exit(7);
            updateFile(m, file("three").c_str(), 3);
            if (!ignored && hostHandlerCalls.load() != 1)
                _exit(8);
        });
        if (status == -1)
            continue;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << describe(status);
    }
}

std::atomic<int> sentCode{1000};
std::atomic<int> sentValue{0};

// A host that sends itself SIGBUS with a value (sigqueue), or as the kernel sends an
// early memory-error report, and takes it in a handler of its own: the handler must
// receive it once, as it was sent, with a manager and its journal open.
TEST_F(JournalReview3, ASentBusSignalReachesTheHostsHandlerAsSent)
{
    for (const int code : {int(SI_QUEUE), int(BUS_MCEERR_AO)}) {
        SCOPED_TRACE(code);
        const int status = freshHost(code == SI_QUEUE ? "queued" : "memory", [this, code] {
            struct sigaction action = {};
            action.sa_sigaction = [](int, siginfo_t *info, void *) {
                hostHandlerCalls.fetch_add(1);
                sentCode.store(info->si_code);
                sentValue.store(info->si_value.sival_int);
            };
            action.sa_flags = SA_SIGINFO;
            ::sigaction(SIGBUS, &action, nullptr);
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("one").c_str(), 1);
            updateFile(m, file("two").c_str(), 2);
            siginfo_t sent = {};
            sent.si_signo = SIGBUS;
            sent.si_code = code;
            sent.si_pid = ::getpid();
            sent.si_uid = ::getuid();
            sent.si_value.sival_int = 77;
            if (::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGBUS, &sent) != 0)
                _exit(2);
            if (hostHandlerCalls.load() != 1)
                _exit(10 + hostHandlerCalls.load());
            if (sentCode.load() != code)
                _exit(20);
            if (sentValue.load() != 77)
                _exit(21);
        });
        if (status != -1) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << describe(status);
        }
    }
}

struct sigaction chainedTo;

// A crash reporter that a host installs once its manager lives keeps the handler it
// found and passes on every fault that is not its own, as such reporters do. A fault of
// the host's elsewhere, after many more calls, must end the host as the default action
// does, not loop.
TEST_F(JournalReview3, AChainingHandlerInstalledLaterMeetsTheDefaultInTheEnd)
{
    const int status = freshHost("chained", [this] {
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("one").c_str(), 1);
        updateFile(m, file("two").c_str(), 2);
        struct sigaction action = {};
        action.sa_sigaction = [](int signal, siginfo_t *info, void *context) {
            if (hostHandlerCalls.fetch_add(1) >= 5)
                _exit(42); // called again and again
            if (chainedTo.sa_flags & SA_SIGINFO)
                chainedTo.sa_sigaction(signal, info, context);
            else if (chainedTo.sa_handler == SIG_DFL)
                ::signal(signal, SIG_DFL);
        };
        action.sa_flags = SA_SIGINFO;
        ::sigaction(SIGBUS, &action, &chainedTo);
        const std::string name = file("moving") + std::string(200, 'x');
        for (int call = 0; call < 8000; ++call)
            updateFile(m, name.c_str(), unsigned(call)); // a journal of megabytes
        hostBusError(path(QStringLiteral("other")).toStdString());
    });
    if (status != -1) {
        // by the default action, or by a sanitizer's handler that was there first
        EXPECT_TRUE(WIFSIGNALED(status)
                    && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT))
            << describe(status);
    }
}

std::mutex hostLock;

// The usual fork-safe host: its calls into the library run under a lock of its own,
// which its fork handlers take, so that a child never sees its state half-changed. The
// handlers are installed at start-up, before any manager. A fork from one thread while
// another holds that lock on its way into the library must not deadlock.
TEST_F(JournalReview3, AHostsOwnForkHandlersDoNotDeadlockWithTheLibrary)
{
    const int status = freshHost("atfork", [this] {
        ::pthread_atfork([] { hostLock.lock(); }, [] { hostLock.unlock(); },
                         [] { hostLock.unlock(); });
        {
            const std::lock_guard<std::mutex> guard(hostLock);
            releaseBackupFileManager(creatBackupFileManager(root().c_str(), "id"));
        }
        int ready[2];
        if (::pipe(ready) != 0)
            _exit(2);
        std::thread worker([&] {
            const std::lock_guard<std::mutex> guard(hostLock);
            if (::write(ready[1], "r", 1) != 1)
                _exit(2);
            // The fork has begun meanwhile and waits for the host's lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("one").c_str(), 1);
            releaseBackupFileManager(m);
        });
        if (!awaitByte(ready[0]))
            _exit(2);
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
        worker.join();
    });
    if (status != -1) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << describe(status);
    }
}

std::atomic<bool> helperForked{false};

// A host whose fork handler, installed at start-up, forks a helper of its own before
// each fork (the C library allows a fork there): a fork once a manager lives must
// still go through.
TEST_F(JournalReview3, AForkFromInsideTheHostsForkHandlerDoesNotDeadlock)
{
    const int status = freshHost("nested", [this] {
        ::pthread_atfork(
            [] {
                if (helperForked.exchange(true))
                    return;
                const pid_t helper = fork();
                if (helper == 0)
                    _exit(0);
                ::waitpid(helper, nullptr, 0);
            },
            nullptr, nullptr);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("one").c_str(), 1);
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        ::waitpid(child, nullptr, 0);
        releaseBackupFileManager(m);
    });
    if (status != -1) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << describe(status);
    }
}

#endif

} // namespace

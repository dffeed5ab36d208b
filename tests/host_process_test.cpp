// The host's process stays the host's: the library changes no signal disposition and no
// signal mask, lets a SIGBUS of the host's own (a fault, or one sent) end it or reach its
// handler as it would without the library, takes no lock when the host forks (under fork
// handlers of its own too), reads a journal that another program cuts short without dying
// of it, and leaves a worker that the host forks without the journal, or lets go of it
// when the worker execs or exits, however many journals the host holds.
#include "support/HostProcess.h"
#include "support/JournalBackup.h"

#include "backupfiles.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)

using HostProcess = JournalBackup;

using HostBusSignals = JournalBackup;
using HostForkHandlers = JournalBackup;

// ---- Forks under the host's own fork handlers ---------------------------------------------

// A host registers fork handlers that take the lock its calls into the library run
// under, then loads the library by name, so that the library's handler comes after its
// own; a thread calls the library under that lock while another forks. The program that
// does this is tests/host/forking_host.cpp: in this test program the library is loaded
// before main, which would put its handler first.
TEST(HostForks, AHostWhoseForkHandlersGuardItsCallsForksAThousandTimesWithoutDeadlock)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string root = folder.path().toStdString();
    // The pending alarm of inChild carries over the exec: a deadlock ends the host.
    EXPECT_EQ(inChild(
                  [&root] {
                      ::execl(BACKUPFILES_FORKING_HOST_PATH, "forking_host",
                              BACKUPFILES_LIBRARY_PATH, root.c_str(), static_cast<char *>(nullptr));
                      return std::string("forking_host could not be started");
                  },
                  30),
              "");
}

// ---- Signal dispositions and the signal mask -----------------------------------------------

// Every signal's disposition and the calling thread's signal mask, a line each.
std::vector<std::string> signalState()
{
    const auto setText = [](const sigset_t &set) {
        std::string text;
        for (int s = 1; s < NSIG; ++s)
            text += sigismember(&set, s) == 1 ? '1' : '0';
        return text;
    };
    std::vector<std::string> state;
    for (int s = 1; s < NSIG; ++s) {
        std::string line = "signal " + std::to_string(s) + ": ";
        struct sigaction action;
        if (::sigaction(s, nullptr, &action) != 0) {
            line += "not queried";
        } else {
            char handler[32];
            std::snprintf(handler, sizeof handler, "%#jx",
                          std::uintmax_t(reinterpret_cast<std::uintptr_t>(action.sa_handler)));
            line += action.sa_handler == SIG_DFL   ? std::string("default")
                    : action.sa_handler == SIG_IGN ? std::string("ignored")
                                                   : std::string("handler ") + handler;
            line +=
                " flags " + std::to_string(action.sa_flags) + " mask " + setText(action.sa_mask);
        }
        state.push_back(line);
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    state.push_back("thread mask " + setText(mask));
    return state;
}

void runtimeHandler(int, siginfo_t *, void *)
{
    _exit(42); // never reached: nothing in these sessions faults
}

// How the host had SIGBUS before its first call.
struct HostDisposition
{
    const char *label;
    void (*install)();
};

const HostDisposition hostDispositions[] = {
    {"AsTheProcessStarted", [] {}},
    {"Ignored", [] { ::signal(SIGBUS, SIG_IGN); }},
    // A managed runtime's handler, which blocks every signal while it runs.
    {"RuntimeHandlerWithAFullMask",
     [] {
         struct sigaction action = {};
         action.sa_sigaction = runtimeHandler;
         action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
         sigfillset(&action.sa_mask);
         ::sigaction(SIGBUS, &action, nullptr);
     }},
};

void PrintTo(const HostDisposition &disposition, std::ostream *out)
{
    *out << disposition.label;
}

class HostSignals : public JournalBackup, public ::testing::WithParamInterface<HostDisposition>
{};

// A whole session: a creation that replays a dead session, updates, store operations, a
// journal cut short beneath the live manager by another process, and the release. After
// every call each disposition and the thread's mask are as the host left them. The host
// is a fresh program, as a host meets the library.
TEST_P(HostSignals, NoCallChangesADispositionOrTheMask)
{
    deadSession([this](BackupFilesManager *m) { updateFile(m, file("dead").c_str(), 4); }, root());
    writeFile(QStringLiteral("id/ab/source"), "12345");
    writeFile(QStringLiteral("id/Snapshot/ab/staged"), "staged");
    EXPECT_EQ(inFreshProgram([this] {
                  GetParam().install();
                  const std::vector<std::string> before = signalState();
                  std::string failures;
                  const auto after = [&](const char *call) {
                      const std::vector<std::string> now = signalState();
                      for (size_t i = 0; i < now.size(); ++i) {
                          if (now[i] != before[i])
                              failures += std::string(call) + " changed \"" + before[i]
                                          + "\" into \"" + now[i] + "\"\n";
                      }
                  };
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  after("creatBackupFileManager");
                  if (fileSize(m, "dead") != 4)
                      failures += "the dead session was not replayed\n";
                  updateDir(m, at(QStringLiteral("id/cd")).c_str());
                  after("updateDir");
                  updateFile(m, file("one").c_str(), 1);
                  after("updateFile");
                  copyFile(m, file("source").c_str(), file("copy").c_str());
                  after("copyFile");
                  moveFile(m, file("copy").c_str(), file("moved").c_str());
                  after("moveFile");
                  moveFileoutSnapshot(m, at(QStringLiteral("id/Snapshot/ab/staged")).c_str());
                  after("moveFileoutSnapshot");
                  removeFile(m, file("moved").c_str());
                  after("removeFile");

                  struct stat journalStatus;
                  const std::string journalName = journal().toStdString();
                  if (::stat(journalName.c_str(), &journalStatus) != 0)
                      return std::string("the session made no journal");
                  const pid_t cutter = fork();
                  if (cutter == 0)
                      _exit(::truncate(journalName.c_str(), journalStatus.st_size / 2) == 0 ? 0
                                                                                            : 1);
                  int status = 0;
                  if (::waitpid(cutter, &status, 0) != cutter || !WIFEXITED(status)
                      || WEXITSTATUS(status) != 0)
                      return std::string("the journal could not be cut short");

                  updateFile(m, file("two").c_str(), 2);
                  after("updateFile after the cut");
                  updateFile(m, file("three").c_str(), 3);
                  after("updateFile after the cut");
                  if (releaseBackupFileManager(m) != 0)
                      failures += "the release failed\n";
                  after("releaseBackupFileManager");
                  return failures;
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(, HostSignals, ::testing::ValuesIn(hostDispositions),
                         [](const ::testing::TestParamInfo<HostDisposition> &info) {
                             return std::string(info.param.label);
                         });

// A host that ignores SIGBUS, or blocks it, and then faults is ended by the system with
// SIGBUS: the library, done with its session, must have left nothing that catches the
// fault and returns to it again and again. The host is a fresh program, as a host meets
// the library.
TEST_F(HostProcess, AGenuineBusErrorAfterASessionEndsAHostThatIgnoresOrBlocksSigbus)
{
    const struct
    {
        const char *label;
        void (*install)();
    } hosts[] = {
        {"ignored", [] { ::signal(SIGBUS, SIG_IGN); }},
        {"blocked",
         [] {
             sigset_t bus;
             sigemptyset(&bus);
             sigaddset(&bus, SIGBUS);
             ::pthread_sigmask(SIG_BLOCK, &bus, nullptr);
         }},
    };
    EXPECT_EQ(inFreshProgram([&] {
                  std::string failures;
                  for (const auto &host : hosts) {
                      const pid_t child = fork();
                      if (child < 0)
                          return std::string("no fork");
                      if (child == 0) {
                          alarm(10); // a fault caught and returned to spins until then
                          host.install();
                          BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                          updateFile(m, file("one").c_str(), 1);
                          updateFile(m, file("two").c_str(), 2);
                          if (releaseBackupFileManager(m) != 0)
                              _exit(5);
                          m = creatBackupFileManager(root().c_str(), "id");
                          updateFile(m, file("three").c_str(), 3); // its journal open
                          hostBusError(at(QStringLiteral("scratch")));
                          _exit(4);
                      }
                      int status = 0;
                      ::waitpid(child, &status, 0);
                      if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGBUS)
                          failures += std::string("the host that ") + host.label
                                      + " SIGBUS ended with " + describe(status) + "\n";
                  }
                  return failures;
              }),
              "");
}

// ---- SIGBUS of the host's own, sent or raised -----------------------------------------------

// The library catches no SIGBUS: one of the host's own, with a manager and its journal
// open, still ends it, or reaches the handler the host had installed before.
TEST_F(HostBusSignals, OtherBusErrorsOfTheHostGoWhereTheyWent)
{
    for (const bool hostHandler : {false, true}) {
        SCOPED_TRACE(hostHandler);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);
            if (hostHandler) {
                struct sigaction action = {};
                action.sa_handler = [](int) { _exit(42); };
                ::sigaction(SIGBUS, &action, nullptr);
            }
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("one").c_str(), 1);
            updateFile(m, file("two").c_str(), 2);
            hostBusError(at(QStringLiteral("other")));
            _exit(4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (hostHandler)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
        else // by the default action, or by a sanitizer's handler that was there first
            EXPECT_TRUE(WIFSIGNALED(status)
                            ? WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT
                            : WEXITSTATUS(status) == 1)
                << status;
    }
}

std::atomic<int> resetHandlerCalls{0};

// A crash reporter's usual handler: installed with SA_RESETHAND, it notes the fault and
// returns, so that the faulting instruction runs again under the default action and the
// process ends with a core. The library leaves the host's handling alone: the handler
// must run once, and the host must then end of SIGBUS, not spin in the handler.
TEST_F(HostBusSignals, AHostHandlerInstalledToRunOnceRunsOnce)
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
TEST_F(HostBusSignals, ASentBusSignalMeetsTheHostsDisposition)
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

std::atomic<int> hostHandlerCalls{0};

// A host that ignores SIGBUS, or counts it in a handler of its own, is sent one (by a
// tool, by a test harness) while its manager lives; later something cuts the journal
// short. The sent signal must meet the host's disposition and nothing else, and the
// journal cut short afterwards must not end the host, as it does not when no signal came
// before.
TEST_F(HostBusSignals, AJournalCutShortAfterASentBusSignalLeavesTheHostRunning)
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
TEST_F(HostBusSignals, ASentBusSignalReachesTheHostsHandlerAsSent)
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
TEST_F(HostBusSignals, AChainingHandlerInstalledLaterMeetsTheDefaultInTheEnd)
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

// ---- The host's own fork handlers ----------------------------------------------------------

std::mutex hostLock;

// The usual fork-safe host: its calls into the library run under a lock of its own,
// which its fork handlers take, so that a child never sees its state half-changed. The
// handlers are installed at start-up, before any manager. A fork from one thread while
// another holds that lock on its way into the library must not deadlock.
TEST_F(HostForkHandlers, AHostsOwnForkHandlersDoNotDeadlockWithTheLibrary)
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
TEST_F(HostForkHandlers, AForkFromInsideTheHostsForkHandlerDoesNotDeadlock)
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

// ---- A journal cut short beneath a live manager ---------------------------------------------

// Something outside the library (a tool "repairing" the journal, a disk clean-up)
// cuts the journal short while its manager lives. The host must not die of it: the
// journal is the library's own business, and the next call must still return.
TEST_F(HostProcess, AJournalCutShortBeneathALiveManagerDoesNotKillTheHost)
{
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("first").c_str(), 1);
        if (::write(toParent[1], "j", 1) != 1 || !awaitByte(toChild[0]))
            _exit(2);
        updateFile(m, file("second").c_str(), 2);
        _exit(releaseBackupFileManager(m) == 0 ? 0 : 3);
    }
    ASSERT_TRUE(awaitByte(toParent[0]));
    ASSERT_EQ(::truncate(journal().toUtf8().constData(), 0), 0);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the host died of signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended " << status;
    ::close(toParent[0]);
    ::close(toParent[1]);
    ::close(toChild[0]);
    ::close(toChild[1]);
}

// A host whose worker threads block every signal (so that one thread of its own takes
// them) drives the library from such a thread. A journal cut short beneath the manager
// must not end that host any more than one that blocks nothing.
TEST_F(HostProcess, AJournalCutShortBeneathAThreadThatBlocksSignalsDoesNotKillTheHost)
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

// ---- A journal cut short while a creation reads it -----------------------------------------

std::string recordName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "r%06d", i);
    return name;
}

// What a creation over the journal as it stands made of it, in a host of its own that
// ends without its release, so that the journal and the document stay as they were.
struct Replayed
{
    std::string failure;
    int records = -1; // the dead session's names it holds: always a run from the first
    qint64 micros = 0;
};

class CutBeneathTheReplay : public JournalBackup
{
protected:
    static constexpr int records = 200000;

    // cutAfter, when not negative, is when (in microseconds from the creation's start)
    // this process cuts the journal to cutLength bytes.
    Replayed replay(qint64 cutAfter = -1, qint64 cutLength = 0) const
    {
        Replayed result;
        int report[2];
        if (::pipe(report) != 0) {
            result.failure = "no pipe";
            return result;
        }
        const pid_t host = fork();
        if (host < 0) {
            result.failure = "no fork";
            return result;
        }
        if (host == 0) {
            alarm(60);
            ::close(report[0]);
            if (::write(report[1], "s", 1) != 1)
                _exit(2);
            const auto start = std::chrono::steady_clock::now();
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
            qint64 present = 0;
            while (present < records
                   && fileSize(m, recordName(int(present)).c_str()) == present + 1)
                ++present;
            qint64 problem = fileSize(m, "kept") == 5 ? 0 : 1;
            for (qint64 i = present; i < records && problem == 0; ++i) {
                if (fileSize(m, recordName(int(i)).c_str()) != 0)
                    problem = 2;
            }
            const qint64 answer[3] = {present, micros, problem};
            _exit(::write(report[1], answer, sizeof answer) == ssize_t(sizeof answer) ? 0 : 2);
        }
        ::close(report[1]);
        if (!awaitByte(report[0])) {
            result.failure = "the host did not start";
        } else if (cutAfter >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(cutAfter));
            if (::truncate(journal().toUtf8().constData(), off_t(cutLength)) != 0)
                result.failure = "the journal could not be cut";
        }
        qint64 answer[3] = {-1, 0, 0};
        const bool answered = ::read(report[0], answer, sizeof answer) == ssize_t(sizeof answer);
        ::close(report[0]);
        int status = 0;
        ::waitpid(host, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result.failure = "the host ended with " + describe(status);
        else if (!answered)
            result.failure = "the host gave no answer";
        else if (answer[2] == 1)
            result.failure = "the document's own entry is gone";
        else if (answer[2] == 2)
            result.failure = "a record was replayed after one that was not";
        result.records = int(answer[0]);
        result.micros = answer[1];
        return result;
    }
};

// A large journal of a dead session, and a creation that reads it while another process
// cuts it to half its length, at a few moments from the creation's start to its end. The
// host lives on, and every record in the half that stays is replayed: at least as many
// as a creation over the journal cut beforehand gives.
TEST_F(CutBeneathTheReplay, KillsNeitherTheHostNorTheRecordsBeforeTheCut)
{
    deadSession(
        [this](BackupFilesManager *m) {
            for (int i = 0; i < records; ++i)
                updateFile(m, file(recordName(i).c_str()).c_str(), unsigned(i + 1));
        },
        root());
    const QByteArray whole = readFile(QStringLiteral("id.xml.journal"));
    ASSERT_GT(whole.size(), records * 8);
    const qint64 half = whole.size() / 2;

    const Replayed uncut = replay();
    ASSERT_EQ(uncut.failure, "");
    ASSERT_EQ(uncut.records, records);
    writeFile(QStringLiteral("id.xml.journal"), whole.left(int(half)));
    const Replayed cutBefore = replay();
    ASSERT_EQ(cutBefore.failure, "");
    ASSERT_GT(cutBefore.records, 0);
    ASSERT_LT(cutBefore.records, records);

    // Most of a creation's time goes to replaying, after the journal was read through once
    // to find its records: the moments are closer together at the start.
    for (const int share : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 32, 64}) {
        SCOPED_TRACE("cut after " + std::to_string(share) + "/64 of a creation's time");
        writeFile(QStringLiteral("id.xml.journal"), whole);
        const Replayed cut = replay(uncut.micros * share / 64, half);
        EXPECT_EQ(cut.failure, "");
        EXPECT_GE(cut.records, cutBefore.records)
            << "records that the cut left in the journal were not replayed";
    }

    // The journal as the last cut left it goes into the document at a clean release.
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, recordName(cutBefore.records - 1).c_str()), cutBefore.records);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, recordName(0).c_str()), 1);
    EXPECT_EQ(fileSize(m, recordName(cutBefore.records - 1).c_str()), cutBefore.records);
    EXPECT_EQ(fileSize(m, "kept"), 5);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
}

// ---- Workers forked without exec, and the journal ------------------------------------------

// Whether this process holds the file whose path ends with name: 'd' for a descriptor,
// 'm' for a mapping, '-' for neither. Runs in a child forked from a process with
// threads, so it allocates nothing.
char holds(const char *name)
{
    char link[4096];
    char at[64] = "/proc/self/fd/";
    const size_t nameLength = std::strlen(name);
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        int n = 14;
        char digits[8];
        int count = 0;
        for (int v = descriptor; count == 0 || v > 0; v /= 10)
            digits[count++] = char('0' + v % 10);
        while (count > 0)
            at[n++] = digits[--count];
        at[n] = 0;
        const ssize_t length = ::readlink(at, link, sizeof link - 1);
        if (length >= ssize_t(nameLength)
            && std::memcmp(link + length - nameLength, name, nameLength) == 0)
            return 'd';
    }
    static char maps[1 << 20];
    const int descriptor = ::open("/proc/self/maps", O_RDONLY);
    size_t size = 0;
    for (ssize_t n; descriptor >= 0 && size < sizeof maps - 1
                    && (n = ::read(descriptor, maps + size, sizeof maps - 1 - size)) > 0;)
        size += size_t(n);
    maps[size] = 0;
    if (descriptor >= 0)
        ::close(descriptor);
    return std::strstr(maps, name) ? 'm' : '-';
}

// What a worker says of itself on the pipe.
struct WorkerReport
{
    pid_t pid;
    char held; // as holds() answers for the journal
};

// Whether another opener could take the journal's lock now.
bool journalLockIsFree(const std::string &journal)
{
    const int descriptor = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
}

// A host opens its journal (a first change), then forks a worker from another thread
// and never execs it. The worker holds neither a descriptor of the journal (and with it
// the lock) nor a mapping of it; once it has said so, the host is killed, and the next
// creation, while the worker still runs, replays the dead host's change.
TEST_F(HostProcess, AWorkerForkedWithoutExecTakesNoJournalFromAKilledHost)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        alarm(30);
        ::close(report[0]);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("dead").c_str(), 4);
        std::thread([&report] {
            const pid_t worker = fork();
            if (worker == 0) {
                const WorkerReport said = {::getpid(), holds("/id.xml.journal")};
                if (::write(report[1], &said, sizeof said) != ssize_t(sizeof said))
                    _exit(2);
                for (;;)
                    ::pause(); // the alarm ends it, or the test
            }
        }).join();
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    WorkerReport said = {-1, '?'};
    const bool reported = ::read(report[0], &said, sizeof said) == ssize_t(sizeof said);
    ::close(report[0]);
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    ASSERT_TRUE(reported) << "the worker said nothing";
    EXPECT_EQ(said.held, '-') << "(d: a descriptor, m: a mapping)";
    ASSERT_EQ(::kill(said.pid, 0), 0) << "the worker is gone";

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "dead"), 4);
    updateFile(m, file("later").c_str(), 6);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    ::kill(said.pid, SIGKILL);
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "dead"), 4);
    EXPECT_EQ(fileSize(m, "later"), 6);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
}

// How a worker that was forked without exec comes to an end.
struct WorkerEnd
{
    const char *label;
    bool execs; // runs another program (/bin/sleep), else exits
};

void PrintTo(const WorkerEnd &end, std::ostream *out)
{
    *out << end.label;
}

class JournalInheritedByAWorker : public JournalBackup,
                                  public ::testing::WithParamInterface<WorkerEnd>
{};

// A worker may still inherit a descriptor of the journal: one the host forked at the
// very moment the descriptor was opened, or, as here, one forked with _Fork, which runs
// no fork handler. It lets go of it when it execs or exits: the dead host's journal is
// then replayed by the next creation, though the worker (or the program it became) is
// still running.
TEST_P(JournalInheritedByAWorker, IsReplayedOnceTheWorker)
{
    int report[2], go[2], gone[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0); // at its end once the worker execs or exits
    const bool execs = GetParam().execs;
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        alarm(30);
        ::close(report[0]);
        ::close(go[1]);
        ::close(gone[0]);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("dead").c_str(), 4);
        const pid_t worker = _Fork();
        if (worker == 0) {
            const WorkerReport said = {::getpid(), holds("/id.xml.journal")};
            if (::write(report[1], &said, sizeof said) != ssize_t(sizeof said) || !awaitByte(go[0]))
                _exit(2);
            if (execs) {
                ::execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
                _exit(127);
            }
            _exit(0);
        }
        ::close(gone[1]);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    ::close(go[0]);
    ::close(gone[1]);
    WorkerReport said = {-1, '?'};
    const bool reported = ::read(report[0], &said, sizeof said) == ssize_t(sizeof said);
    ::close(report[0]);
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    ASSERT_TRUE(reported) << "the worker said nothing";
    const std::string journalName = journal().toStdString();
    // The case this test is about: the worker kept the journal, and with it the lock.
    ASSERT_EQ(said.held, 'd') << "the worker let go of the journal at the fork already";
    EXPECT_FALSE(journalLockIsFree(journalName));

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    EXPECT_FALSE(awaitByte(gone[0])); // its end: the worker has exec'd or exited
    ::close(gone[0]);
    // The system lets go of the worker's files just after that end shows; a worker that
    // kept the journal for good would hold it for the half minute of its sleep.
    for (int wait = 0; wait < 5000 && !journalLockIsFree(journalName); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (execs) {
        EXPECT_EQ(::kill(said.pid, 0), 0) << "the program the worker became is gone";
    }

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "dead"), 4);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
    if (execs)
        ::kill(said.pid, SIGKILL);
}

const WorkerEnd workerEnds[] = {{"Execs", true}, {"Exits", false}};

INSTANTIATE_TEST_SUITE_P(, JournalInheritedByAWorker, ::testing::ValuesIn(workerEnds),
                         [](const ::testing::TestParamInfo<WorkerEnd> &info) {
                             return std::string(info.param.label);
                         });

// ---- A worker forked while the host holds many journals -------------------------------------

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

class WorkerAmongManyBackups : public JournalBackup, public ::testing::WithParamInterface<WorkerRow>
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

#endif

} // namespace

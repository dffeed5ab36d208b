/*
 * Runs host code in child processes that may die by a signal, and turns their wait statuses into
 * text. deadSession forks the running test and checks that the child died by SIGKILL. freshHost
 * forks and then executes the test program again, filtered to the current test, with an
 * environment variable that says which variant is to act. hostBusError ends its own process with 2
 * or 3 when its set-up fails, so it belongs in such a child.
 */
#include "support/HostProcess.h"

#if !defined(_WIN32)

#include "backupfiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

std::string describe(int status)
{
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

void deadSession(const std::function<void(BackupFilesManager *)> &calls, const std::string &root)
{
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // A child that hangs is ended by SIGALRM, which fails the check below instead of blocking
        // the wait for good.
        alarm(60);
        calls(creatBackupFileManager(root.c_str(), "id"));
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    // A failed assertion leaves just this function; the calling test goes on unless it checks for
    // a fatal failure.
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << describe(status);
}

int freshHost(const char *variant, const std::function<void()> &host)
{
    static const char asking[] = "BACKUPFILES_FRESH_HOST";
    // Set only in the fresh program. Started for "b", it gets -1 from the call for "a" and never
    // returns from the call for "b".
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
    // readlink adds no terminating null, so one byte is kept back for it.
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return -1;
    program[length] = 0;
    const pid_t child = fork();
    if (child == 0) {
        ::setenv(asking, variant, 1);
        // The fresh program's own report of the test would read as this one's.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::execl(program, program, filter.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

void hostBusError(const std::string &scratch)
{
    const int descriptor = ::open(scratch.c_str(), O_RDWR | O_CREAT, 0600);
    if (descriptor < 0 || ::ftruncate(descriptor, 8192) != 0)
        _exit(2);
    auto *bytes = static_cast<volatile char *>(
        ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
    if (bytes == MAP_FAILED || ::ftruncate(descriptor, 0) != 0)
        _exit(3);
    // With the file cut to 0, no page of the mapping has file data behind it, so the store raises
    // SIGBUS. A cut to 50 bytes would leave the first page usable and byte 100 writable. volatile
    // keeps the compiler from dropping the store.
    bytes[100] = 1; // beyond the file's end now
}

#endif

/*
 * Runs a named test body in a process of its own and reports how that process ended. Constructing
 * a ChildRegistration puts the body in a table keyed by name, and this must happen before the name
 * is looked up. On POSIX, runChild does the lookup itself and calls the body in a forked copy. On
 * Windows it starts the same executable again with a flag that carries the name, so main there has
 * to call runChildIfAsked, which does the lookup in the new process.
 */
#include "support/ChildProcess.h"

#include <QMap>
#include <QString>

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

const char childFlag[] = "--backupfiles-child=";

// A static inside the function is built at the first call, so registrations made during static
// initialisation work whatever the order of the source files.
QMap<QString, ChildBody> &bodies()
{
    static QMap<QString, ChildBody> registered;
    return registered;
}

} // namespace

ChildRegistration::ChildRegistration(const char *name, ChildBody body)
{
    // A second registration under the same name replaces the first.
    bodies().insert(QString::fromUtf8(name), body);
}

bool runChildIfAsked(int argc, char **argv, int &code)
{
    // The size of childFlag includes its terminating null, hence the minus one: just the prefix is
    // compared, and the rest of argv[1] is the body's name.
    if (argc < 2 || std::strncmp(argv[1], childFlag, sizeof childFlag - 1) != 0)
        return false;
    const ChildBody body = bodies().value(QString::fromUtf8(argv[1] + sizeof childFlag - 1));
    if (!body) {
        std::fprintf(stderr, "no child body %s\n", argv[1]);
        // Returns true although no body ran, so that the caller ends with 125 instead of going on
        // to an ordinary run.
        code = 125;
        return true;
    }
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    code = body(arguments);
    return true;
}

#if defined(_WIN32)

namespace {

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const QString &argument)
{
    // Backslashes are counted and held back until the next character shows whether they need
    // doubling. One backslash before a quote becomes 2 * 1 + 1 = 3, then the quote; one before a
    // letter stays one.
    std::wstring out = L"\"";
    const std::wstring text = argument.toStdWString();
    int slashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(size_t(c == L'"' ? 2 * slashes + 1 : slashes), L'\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled, or the last would escape the closing quote.
    out.append(size_t(2 * slashes), L'\\');
    return out + L"\"";
}

} // namespace

ChildOutcome runChild(const char *name, const QStringList &arguments, unsigned seconds)
{
    ChildOutcome outcome;
    wchar_t program[MAX_PATH * 4];
    const DWORD length =
        GetModuleFileNameW(nullptr, program, DWORD(sizeof program / sizeof *program));
    // A path that does not fit is cut short and the buffer's size returned, so that length is a
    // failure just as 0 is.
    if (length == 0 || length >= sizeof program / sizeof *program) {
        outcome.what = "the test program's own path is not known";
        return outcome;
    }
    std::wstring line = quoted(QString::fromWCharArray(program)) + L" "
                        + quoted(QString::fromLatin1(childFlag) + QString::fromUtf8(name));
    for (const QString &argument : arguments)
        line += L" " + quoted(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, which therefore has to be a modifiable
    // buffer.
    if (!CreateProcessW(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        outcome.what = "the child could not be started";
        return outcome;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, seconds * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 124);
        // TerminateProcess returns before the process is gone; this wait keeps the test from
        // looking at files the child still holds.
        WaitForSingleObject(process.hProcess, INFINITE);
        outcome.what = "timed out after " + std::to_string(seconds) + " s";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // An exception that ends a process gives its code, 0xC0000005 and the like.
        outcome.exited = code < 0xC0000000u;
        outcome.code = int(code);
        outcome.what = outcome.exited ? "exited with " + std::to_string(code)
                                      : "ended by exception " + std::to_string(code);
    }
    CloseHandle(process.hProcess);
    return outcome;
}

#else

ChildOutcome runChild(const char *name, const QStringList &arguments, unsigned seconds)
{
    ChildOutcome outcome;
    // Looked up before the fork, so an unknown name is reported without starting a child.
    const ChildBody body = bodies().value(QString::fromUtf8(name));
    if (!body) {
        outcome.what = std::string("no child body ") + name;
        return outcome;
    }
    // Text still buffered here would be copied into the child and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        outcome.what = "fork failed";
        return outcome;
    }
    // _exit skips the exit handlers and static destructors inherited from the test program, and
    // also the flush of stdio. Just the low 8 bits of the result reach the parent: 256 would read
    // as 0.
    if (child == 0)
        _exit(body(arguments));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child still runs, which lets the loop check the deadline
        // between polls.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Collects the killed child, so that it has ended before the caller goes on and leaves
            // no zombie.
            waitpid(child, &status, 0);
            outcome.what = "timed out after " + std::to_string(seconds) + " s";
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.code = WEXITSTATUS(status);
        outcome.what = "exited with " + std::to_string(outcome.code);
    } else {
        outcome.what = "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return outcome;
}

#endif

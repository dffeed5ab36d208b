// The tool on a Windows console: what the console shows of a name, whatever its code
// page, and the same UTF-8 bytes as anywhere else through a pipe or into a file. The
// program needs a console of its own (scripts/windows-check gives it one under Wine).
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const char *const nameUtf8 = "J\xc3\xb6rg-\xe5\x90\x8d\xe5\x89\x8d-\xf0\x9f\x98\x80.txt";

QString name()
{
    return QString::fromUtf8(nameUtf8);
}

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Where a stream of the tool leads.
enum class To { Console, Pipe, File };

struct ToolRun
{
    DWORD code = DWORD(-1);
    QByteArray out; // what reached a pipe or a file, and not the console
    QByteArray err;
};

class ToolOnConsole : public BackupRoot
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        ASSERT_TRUE(console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode))
            << "this program needs a console (under Wine: run it through script(1))";
        // The code page of the case: a byte written to the console would be read in it.
        SetConsoleOutputCP(437);
        writeCatalogue("<root><file><name>" + QByteArray(nameUtf8)
                       + "</name><len>5</len><time>1</time></file></root>");
    }
    void TearDown() override
    {
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
    }

    // Runs the tool with its stdout and stderr led as asked; sees what the console
    // shows from there on in shown.
    ToolRun tool(const QStringList &arguments, To out, To err)
    {
        ToolRun run;
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        HANDLE ends[2][2] = {{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE},
                             {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE}};
        const To to[2] = {out, err};
        HANDLE given[2] = {console, console};
        for (int i = 0; i < 2; ++i) {
            if (to[i] == To::Pipe) {
                EXPECT_TRUE(CreatePipe(&ends[i][0], &ends[i][1], &inherited, 1 << 20));
                SetHandleInformation(ends[i][0], HANDLE_FLAG_INHERIT, 0);
                given[i] = ends[i][1];
            } else if (to[i] == To::File) {
                const QString file = QDir::toNativeSeparators(
                    path(i == 0 ? QStringLiteral("out.txt") : QStringLiteral("err.txt")));
                given[i] = CreateFileW(wide(file), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                EXPECT_NE(given[i], INVALID_HANDLE_VALUE);
            }
        }
        CONSOLE_SCREEN_BUFFER_INFO before;
        EXPECT_TRUE(GetConsoleScreenBufferInfo(console, &before));
        from = before.dwCursorPosition.Y;

        QString line = QLatin1Char('"')
                       + QDir::toNativeSeparators(
                           QFileInfo(QStringLiteral(BACKUPFILES_TOOL_PATH)).absoluteFilePath())
                       + QLatin1Char('"');
        for (const QString &argument : arguments)
            line += QStringLiteral(" \"") + argument + QLatin1Char('"');
        std::wstring commandLine(wide(line), size_t(line.size()));
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = given[0];
        start.hStdError = given[1];
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &start, &process);
        EXPECT_TRUE(started) << GetLastError();
        for (int i = 0; i < 2; ++i) {
            if (to[i] != To::Console)
                CloseHandle(given[i]);
        }
        if (started) {
            // Read while it runs: a full pipe would keep it waiting.
            for (int i = 0; i < 2; ++i) {
                if (to[i] != To::Pipe)
                    continue;
                char chunk[4096];
                DWORD got = 0;
                while (ReadFile(ends[i][0], chunk, sizeof chunk, &got, nullptr) && got > 0)
                    (i == 0 ? run.out : run.err).append(chunk, int(got));
            }
            EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
            GetExitCodeProcess(process.hProcess, &run.code);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i][0] != INVALID_HANDLE_VALUE)
                CloseHandle(ends[i][0]);
            if (to[i] == To::File)
                (i == 0 ? run.out : run.err) =
                    readFile(i == 0 ? QStringLiteral("out.txt") : QStringLiteral("err.txt"));
        }
        return run;
    }

    // Every character the console shows from the row the last run began on, one row
    // after another.
    QString shown() const
    {
        CONSOLE_SCREEN_BUFFER_INFO now;
        if (!GetConsoleScreenBufferInfo(console, &now))
            return QString();
        const int width = now.dwSize.X;
        const int rows = now.dwCursorPosition.Y - from + 1;
        std::wstring cells(size_t(width * rows), L' ');
        DWORD got = 0;
        const COORD at = {0, SHORT(from)};
        if (!ReadConsoleOutputCharacterW(console, &cells[0], DWORD(cells.size()), at, &got))
            return QString();
        return QString::fromWCharArray(cells.data(), int(got));
    }

    HANDLE console = INVALID_HANDLE_VALUE;
    int from = 0;
};

TEST_F(ToolOnConsole, ShowsANameAsItIsWhateverTheCodePage)
{
    const ToolRun run =
        tool({QStringLiteral("ls"), QDir::toNativeSeparators(path()), QStringLiteral("id")},
             To::Console, To::Pipe);
    EXPECT_EQ(run.code, DWORD(0)) << run.err.constData();
    EXPECT_TRUE(shown().contains(name())) << shown().toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    // The summary went through the pipe: UTF-8 bytes, as everywhere.
    EXPECT_TRUE(run.err.contains("1 file")) << run.err.constData();
}

TEST_F(ToolOnConsole, ShowsANoteOnStandardErrorAsItIs)
{
    const QString command = QStringLiteral("nosuch-") + name();
    const ToolRun run = tool({command}, To::Pipe, To::Console);
    EXPECT_NE(run.code, DWORD(0));
    EXPECT_TRUE(shown().contains(command)) << shown().toStdString();
}

// Pipes and files take the very bytes the tool writes elsewhere: UTF-8.
TEST_F(ToolOnConsole, WritesUtf8ToPipesAndFiles)
{
    for (const To to : {To::Pipe, To::File}) {
        SCOPED_TRACE(to == To::Pipe ? "pipe" : "file");
        const ToolRun run = tool(
            {QStringLiteral("ls"), QDir::toNativeSeparators(path()), QStringLiteral("id")}, to, to);
        EXPECT_EQ(run.code, DWORD(0)) << run.err.constData();
        EXPECT_TRUE(run.out.contains(nameUtf8)) << run.out.constData();
        EXPECT_TRUE(run.err.contains("1 file")) << run.err.constData();
    }
}

} // namespace

#include "ConsoleText.h"

#include <QByteArray>
#include <QString>

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace tool {

#if defined(_WIN32)

namespace {

HANDLE handleOf(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Asked once per stream: where a stream leads does not change while the tool runs.
struct Console
{
    explicit Console(std::FILE *stream)
    {
        DWORD mode = 0;
        const HANDLE handle = handleOf(stream);
        is = handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
    }
    bool is = false;
    QByteArray cut; // the start of a character whose end is still to come
};

Console &consoleOf(std::FILE *stream)
{
    static Console out(stdout), err(stderr);
    return stream == stderr ? err : out;
}

// How many bytes at the end of bytes begin a character that they do not finish.
int unfinished(const QByteArray &bytes)
{
    for (int back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const uchar c = uchar(bytes.at(bytes.size() - back));
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

bool writeConsole(HANDLE console, const QString &text)
{
    // In pieces that the console takes at once, a pair of surrogates never split.
    const wchar_t *units = reinterpret_cast<const wchar_t *>(text.utf16());
    for (int at = 0; at < text.size();) {
        int piece = qMin(text.size() - at, 8192);
        if (at + piece < text.size() && text.at(at + piece - 1).isHighSurrogate())
            --piece;
        DWORD written = 0;
        if (!WriteConsoleW(console, units + at, DWORD(piece), &written, nullptr) || written == 0) {
            errno = EIO;
            return false;
        }
        at += int(written);
    }
    return true;
}

} // namespace

bool isConsole(std::FILE *stream)
{
    return consoleOf(stream).is;
}

bool writeText(std::FILE *stream, const char *bytes, std::size_t size)
{
    Console &console = consoleOf(stream);
    if (!console.is)
        return std::fwrite(bytes, 1, size, stream) == size;
    QByteArray text = console.cut + QByteArray::fromRawData(bytes, int(size));
    const int keep = unfinished(text);
    console.cut = text.right(keep);
    text.chop(keep);
    return writeConsole(handleOf(stream), QString::fromUtf8(text));
}

bool flushText(std::FILE *stream)
{
    Console &console = consoleOf(stream);
    if (console.is && !console.cut.isEmpty()) {
        const QByteArray cut = console.cut;
        console.cut.clear();
        if (!writeConsole(handleOf(stream), QString::fromUtf8(cut)))
            return false;
    }
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

#else

bool isConsole(std::FILE *)
{
    return false;
}

bool writeText(std::FILE *stream, const char *bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, stream) == size;
}

bool flushText(std::FILE *stream)
{
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

#endif

} // namespace tool

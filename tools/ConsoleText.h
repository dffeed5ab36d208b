// Text for the tool's two streams, as the place they lead to takes it.
#ifndef BACKUPFILES_TOOL_CONSOLETEXT_H
#define BACKUPFILES_TOOL_CONSOLETEXT_H

#include <cstddef>
#include <cstdio>

namespace tool {

// Whether stream (stdout or stderr) leads to a Windows console, which shows text given
// as UTF-16 and would read bytes in its own code page. Never elsewhere, and never a
// pipe, a file or the NUL device.
bool isConsole(std::FILE *stream);

// Writes size bytes of UTF-8 text to stream: to a console as UTF-16 (WriteConsoleW),
// anywhere else as they are, through the stream's buffer. A character cut between two
// calls is written whole with the second. False when the text could not be written,
// with errno saying why.
bool writeText(std::FILE *stream, const char *bytes, std::size_t size);

// Writes what stream holds back: false, with errno, when that fails.
bool flushText(std::FILE *stream);

} // namespace tool

#endif // BACKUPFILES_TOOL_CONSOLETEXT_H

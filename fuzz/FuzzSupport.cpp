/*
 * Gives a fuzz target a private temporary folder and helpers that write, read and delete documents
 * by name inside it. The first call of root() makes the folder and registers its removal at exit.
 * The file helpers go through root(), so they need no set-up call.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fuzz {

const std::string &root()
{
    static const std::string path = [] {
#if defined(_WIN32)
        // No mkdtemp: a random name, taken only when create_directory made it.
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path()
                / ("backupfiles-fuzz-" + std::to_string(seed()));
            // With an error code, a failed attempt does not throw; a name already taken gives
            // false and the loop tries another.
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                return candidate.u8string();
        }
        fail("cannot make a temporary folder");
#else
        const char *base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/backupfiles-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (!mkdtemp(pattern.data()))
            fail("cannot make a temporary folder");
        return pattern;
#endif
    }();
    // Registered once the path is complete, so that it runs before the path is gone.
    static const bool removedAtExit = std::atexit([] { std::filesystem::remove_all(root()); }) == 0;
    (void)removedAtExit;
    return path;
}

void writeFile(const std::string &name, const uint8_t *data, size_t size)
{
    std::ofstream out(root() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        fail("cannot write an input document");
}

std::string readFile(const std::string &name)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(root() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeFile(const std::string &name)
{
    // The result is ignored, so a missing file is no error.
    std::remove((root() + "/" + name).c_str());
}

void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    // abort() skips the atexit handlers, so the folder and its documents stay on disk after a
    // failure.
    std::abort();
}

} // namespace fuzz

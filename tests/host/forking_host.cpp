// A host that keeps its forks safe the usual way: its changes to the catalogue run under
// a lock of its own, which its fork handlers take, so that a child never sees them half
// made. It registers those handlers at start-up and only then loads the library by name,
// so that the library's own fork handler (registered when it loads) comes after the
// host's. One thread calls updateFile under the host's lock, opening journals all along,
// while another thread forks a thousand times.
//
//   forking_host LIBRARY ROOT
//
// Exits 0 once every fork has gone through; a deadlock hangs it, for the caller's
// timeout to end.
#include "backupfiles.h" // the function types; nothing is linked

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::mutex hostLock;

template<typename Function>
bool resolve(void *library, const char *name, Function *&function)
{
    function = reinterpret_cast<Function *>(dlsym(library, name));
    if (!function)
        std::fprintf(stderr, "forking_host: %s is not in the library\n", name);
    return function != nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: forking_host LIBRARY ROOT\n");
        return 2;
    }
    if (pthread_atfork([] { hostLock.lock(); }, [] { hostLock.unlock(); },
                       [] { hostLock.unlock(); })
        != 0)
        return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "forking_host: %s\n", dlerror());
        return 2;
    }
    decltype(creatBackupFileManager) *create;
    decltype(updateFile) *update;
    decltype(releaseBackupFileManager) *release;
    if (!resolve(library, "creatBackupFileManager", create)
        || !resolve(library, "updateFile", update)
        || !resolve(library, "releaseBackupFileManager", release))
        return 2;

    const std::string root = argv[2];
    std::atomic<bool> forksDone{false};
    std::atomic<int> failures{0};
    std::thread caller([&] {
        // A session of a few calls, so that journals are opened all along. The creation
        // and the release (which waits for the disk) stay outside the host's lock: they
        // would only make the forks wait longer.
        const std::string folder = root + "/id/ab/";
        for (unsigned call = 0; !forksDone.load();) {
            BackupFilesManager *manager = create(root.c_str(), "id");
            for (int i = 0; i < 8 && !forksDone.load(); ++i, ++call) {
                {
                    const std::lock_guard<std::mutex> guard(hostLock);
                    if (update(manager, (folder + "file" + std::to_string(call)).c_str(), call)
                        != 0)
                        failures.fetch_add(1);
                }
                std::this_thread::yield(); // lets the forking thread have the lock too
            }
            if (release(manager) != 0)
                failures.fetch_add(1);
            // Each session starts from an empty catalogue, so none grows long.
            unlink((root + "/id.xml").c_str());
        }
    });

    for (int i = 0; i < 1000; ++i) {
        const pid_t child = fork();
        if (child < 0) {
            std::fprintf(stderr, "forking_host: fork %d failed\n", i);
            failures.fetch_add(1);
            break;
        }
        if (child == 0)
            _exit(0);
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "forking_host: child %d did not exit cleanly\n", i);
            failures.fetch_add(1);
        }
    }
    forksDone = true;
    caller.join();
    if (failures.load() != 0)
        std::fprintf(stderr, "forking_host: %d calls or forks failed\n", failures.load());
    return failures.load() == 0 ? 0 : 1;
}

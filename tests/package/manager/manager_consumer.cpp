// The class through its installed header, beside the flat functions, for one session.
#include <backupfiles/BackupFilesManager.h>
#include <backupfiles/backupfiles.h>

#include <QString>

#include <cstdio>
#include <string>

// Runs one session on the catalogue of one id under the folder given as argument: load, add a
// folder and a 4096-byte file, ask for them back, save. The questions come before the save, so
// their answers come from the manager and not from a reread document. Exit status 0 needs right
// answers and a save that returned 0.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: manager_consumer ROOT\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string id = "c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab";
    BackupFilesManager manager(root.c_str(), id.c_str());
    manager.loadBaseInfo();
    const std::string stored = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    manager.updateDir((root + "/" + id + "/3d").c_str());
    manager.updateFile((root + "/" + id + "/3d/" + stored).c_str(), 4096);
    char name[41];
    // The 40 characters of the name and its terminator make 41, exactly the buffer's size. The &&
    // order matters: name is uninitialised until nameInDir has filled it.
    const bool listed = manager.countInDir("/3d") == 1
                        && manager.nameInDir("/3d", 0, name, sizeof name) == 41 && stored == name
                        && manager.getSize(name) == 4096;
    // The header brings Qt's types; a host of the class has them.
    const QString version = QStringLiteral("%1.%2.%3")
                                .arg(BACKUPFILES_VERSION_MAJOR)
                                .arg(BACKUPFILES_VERSION_MINOR)
                                .arg(BACKUPFILES_VERSION_PATCH);
    const int saved = manager.saveFilesInfo();
    std::printf("version %s, listed: %d, saved: %d\n", version.toUtf8().constData(), listed, saved);
    return listed && saved == 0 ? 0 : 1;
}

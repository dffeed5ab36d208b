/*
 * Drives a manager through randomly chosen calls and renders its catalogue as lines of text that
 * can be compared. Session::step makes one call, drawing the operation and its paths from three
 * directories and six numbers, so later steps often meet names that earlier ones created, moved or
 * removed. snapshot reads the result back through the manager, not from the disk.
 */
#include "support/JournalSession.h"

#include "support/TestSupport.h"

#include "backupfiles.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// Lists the top level and one level below it; anything deeper is left out. A top-level file "kept"
// of 5 bytes gives "/kept file 5", with " @" and its time added when withTimes is set. The lines
// keep the order of the listing.
std::vector<std::string> snapshot(BackupFilesManager *manager, bool withTimes)
{
    std::vector<std::string> out;
    const auto describe = [&](const std::string &name, const std::string &in) {
        std::string line = in + "/" + name + (isDir(manager, name.c_str()) ? " dir " : " file ")
                           + std::to_string(fileSize(manager, name.c_str()));
        if (withTimes)
            line += " @" + std::to_string(fileTime(manager, name.c_str()));
        out.push_back(line);
    };
    for (const std::string &name : listing(manager, "")) {
        describe(name, "");
        if (isDir(manager, name.c_str()))
            for (const std::string &child : listing(manager, ("/" + name).c_str()))
                describe(child, name);
    }
    return out;
}

void Session::step(BackupFilesManager *m)
{
    const std::string id = root.toStdString() + "/id";
    const char *dirs[] = {"ab", "cd", "ef"};
    const std::string dir = dirs[random() % 3];
    const auto name = [&] {
        // Two letters, 38 hexadecimal digits and the null make 41.
        char text[41];
        std::snprintf(text, sizeof text, "%s%038x", dir.c_str(), unsigned(random() % 6));
        return std::string(text);
    };
    // Each call of name() draws again, so at and staged usually differ in their number. These
    // draws happen for every operation, used or not; adding or moving one changes all later steps
    // of a repeated sequence.
    const std::string at = id + "/" + dir + "/" + name();
    const std::string staged = id + "/Snapshot/" + dir + "/" + name();
    switch (random() % 8) {
    case 0:
        QDir().mkpath(QString::fromStdString(id + "/" + dir));
        updateDir(m, (id + "/" + dir).c_str());
        break;
    case 1:
    case 2: {
        const int size = int(random() % 3000);
        QDir().mkpath(QString::fromStdString(id + "/Snapshot/" + dir));
        QFile file(QString::fromStdString(staged));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(size, char('a' + random() % 26)));
        // Closing writes out the buffered bytes before the manager is told of the file.
        file.close();
        updateFile(m, staged.c_str(), unsigned(size));
        break;
    }
    case 3:
        moveFileoutSnapshot(m, staged.c_str());
        break;
    case 4:
        // The source may not exist or may equal the target. Results are ignored throughout, so
        // refused calls are part of a session too.
        moveFile(m, (random() % 2 ? staged : at).c_str(), (id + "/" + dir + "/" + name()).c_str());
        break;
    case 5:
        copyFile(m, at.c_str(), (id + "/" + dir + "/" + name()).c_str());
        break;
    case 6:
        removeFile(m, (random() % 4 ? at : staged).c_str());
        break;
    case 7:
        // This path lies directly under "id", outside the three directories, and no file is
        // created for it.
        updateFile(m, (id + "/" + name()).c_str(), unsigned(random() % 100));
        break;
    }
}

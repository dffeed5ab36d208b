// Updates with arbitrary names, then a release and a new creation: the catalogue read
// back is the one that was written (every name the library took, with its kind, size
// and place in the listing, compared as text), and writing it again changes no byte.
// The root lies below a folder named Snapshot, which only the backup folder's own part
// of a path may be searched for.
//
// Input: operations of [op][length][length bytes of name]([size] for updateFile);
// op % 3 picks updateFile, updateDir or removeFile, op / 3 % 8 the folder in front of
// the name. The name's bytes may hold anything, "/" included.
#include "FuzzSupport.h"

#include "backupfiles.h"
#include "catalogue/CatalogueReader.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string &backupRoot()
{
    static const std::string path = [] {
        const std::string root = fuzz::root() + "/Snapshot/backups";
        if (!QDir().mkpath(QString::fromStdString(root)))
            fuzz::fail("cannot make the backup root");
        return root;
    }();
    return path;
}

// What the tree reader is known not to give back: the parser refuses a document with
// U+FFFE or U+FFFF in it, and drops text of white space only. The library asks the
// readers themselves; this is the expectation it is held to, so that it refuses no
// name that the document could hold.
bool expectedToHold(const QString &name)
{
    bool onlySpace = !name.isEmpty();
    for (QChar c : name) {
        if (c.unicode() == 0xfffe || c.unicode() == 0xffff)
            return false;
        onlySpace &= c.isSpace();
    }
    return !onlySpace;
}

struct Entry
{
    bool isDirectory = false;
    quint32 size = 0;
    QStringList children;
};

bool operator==(const Entry &a, const Entry &b)
{
    return a.isDirectory == b.isDirectory && a.size == b.size && a.children == b.children;
}

// The catalogue as the calls must leave it.
struct Model
{
    QMap<QString, Entry> entries;
    QStringList rootNames;

    void updateFile(const QString &name, quint32 size)
    {
        const auto it = entries.find(name);
        if (it != entries.end()) {
            it->size = size;
            return;
        }
        entries.insert(name, Entry{false, size, {}});
        const auto prefix = entries.find(name.left(2));
        if (name.size() == 40 && prefix != entries.end() && prefix->isDirectory)
            prefix->children.append(name);
        else
            rootNames.append(name);
    }
    void updateDir(const QString &name)
    {
        entries.insert(name, Entry{true, 0, {}});
        rootNames.append(name);
    }
    void removeFile(const QString &name)
    {
        const auto prefix = entries.find(name.left(2));
        if (prefix != entries.end())
            prefix->children.removeAll(name);
        entries.remove(name);
    }

    // What a document written from this catalogue gives when read: directories before
    // loose files, names without a record left out, a directory's files only (the
    // reader skips a directory inside one, and anything inside a file).
    Model readBack() const
    {
        Model read;
        QStringList looseFiles;
        for (const QString &name : rootNames) {
            const auto it = entries.find(name);
            if (it == entries.end())
                continue;
            if (!it->isDirectory) {
                looseFiles.append(name);
                continue;
            }
            Entry directory{true, it->size, {}};
            for (const QString &child : it->children) {
                const auto file = entries.find(child);
                if (file != entries.end() && !file->isDirectory)
                    directory.children.append(child);
            }
            read.rootNames.append(name);
            read.entries.insert(name, directory);
            for (const QString &child : directory.children)
                read.entries.insert(child, Entry{false, entries.value(child).size, {}});
        }
        for (const QString &name : looseFiles) {
            read.rootNames.append(name);
            read.entries.insert(name, Entry{false, entries.value(name).size, {}});
        }
        return read;
    }
};

Model readDocument()
{
    backupfiles::RecordStore records;
    QByteArray damaged;
    if (backupfiles::readCatalogueDocument(QString::fromStdString(backupRoot() + "/id.xml"),
                                           records, damaged)
        != backupfiles::DocumentState::Parsed)
        fuzz::fail("the library wrote a document that it cannot read");
    const auto names = [&records](const backupfiles::RecordList *listed) {
        QStringList listedNames;
        for (const backupfiles::Listed &entry : listed ? *listed : backupfiles::RecordList())
            listedNames.append(records.record(entry.id).name());
        return listedNames;
    };
    Model read;
    read.rootNames = names(&records.topLevel());
    records.forEachFound([&](const backupfiles::Record &r) {
        read.entries.insert(r.name(), Entry{r.isDirectory(), r.size, names(r.children())});
    });
    return read;
}

std::string releaseAndRead(BackupFilesManager *manager)
{
    if (releaseBackupFileManager(manager) != 0)
        fuzz::fail("the release failed");
    return fuzz::readFile("Snapshot/backups/id.xml");
}

// Every refused name prints the library's line; during an input they go nowhere.
class QuietOutput
{
public:
    QuietOutput()
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
            fuzz::fail("cannot silence standard output");
        close(null);
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    const int saved = dup(STDOUT_FILENO);
};

struct Folder
{
    std::string path; // put in front of the name
    bool inBackup;    // begins with the backup folder "<root>/id/"
    int idEnd;        // then: where the backup folder's own part begins
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QuietOutput quiet;
    const std::string root = backupRoot();
    fuzz::removeFile("Snapshot/backups/id.xml");
    fuzz::removeFile("Snapshot/backups/id.xml.damaged");
    const int idEnd = static_cast<int>(QString::fromStdString(root).size()) + 3;
    const Folder folders[8] = {
        {root + "/id/", true, idEnd},
        {root + "/id/ab/", true, idEnd},
        {root + "/id/Snapshot/ab/", true, idEnd},
        {root + "//id/", true, idEnd + 1},
        {root + "/id/OldSnapshots/", true, idEnd},
        {root + "/idle/", false, 0}, // begins with the id only
        {"relative/", false, 0},
        {"", false, 0},
    };

    BackupFilesManager *manager = creatBackupFileManager(root.c_str(), "id");
    Model model;
    for (size_t at = 0; at + 2 <= size;) {
        const uint8_t op = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (at + length > size)
            break;
        const std::string bytes(reinterpret_cast<const char *>(data + at), length);
        at += length;
        const Folder &folder = folders[op / 3 % 8];
        // The host's string ends at its first NUL.
        const std::string path = (folder.path + bytes).c_str();
        const QString text = QString::fromUtf8(path.c_str());
        const int slash = text.lastIndexOf(QLatin1Char('/'));
        const QString name = text.mid(slash + 1);
        const bool known = model.entries.contains(name);

        switch (op % 3) {
        case 0: {
            const quint32 fileSize = at < size ? data[at++] * 0x01010101u : 0;
            const int result = updateFile(manager, path.c_str(), fileSize);
            const bool taken = slash >= 0 && (known || expectedToHold(name));
            if (result != (taken ? 0 : -1))
                fuzz::fail("updateFile took or refused a name against expectation");
            if (taken)
                model.updateFile(name, fileSize);
            break;
        }
        case 1: {
            const int result = updateDir(manager, path.c_str());
            if (!model.entries.contains(QStringLiteral("Info.plist"))) {
                model.entries.insert(QStringLiteral("Info.plist"), Entry{});
                model.rootNames.append(QStringLiteral("Info.plist"));
            }
            // A path that names the backup folder itself ("<id>/.") is looked at whole,
            // as the library looks at it, unless it ends with "/".
            const bool backupItself =
                folder.inBackup && !text.endsWith(QLatin1Char('/'))
                && QDir::cleanPath(text)
                       == QDir::cleanPath(QString::fromStdString(root) + QStringLiteral("/id"));
            int expected = 0;
            if (text.indexOf(QLatin1String("Snapshot"),
                             folder.inBackup && !backupItself ? folder.idEnd : 0)
                >= 0)
                expected = 0;
            else if (slash < 0 || (!model.entries.contains(name) && !expectedToHold(name)))
                expected = -1;
            else if (!model.entries.contains(name))
                model.updateDir(name);
            if (result != expected)
                fuzz::fail("updateDir gave another result than expected");
            break;
        }
        default: {
            // Through a folder that does not exist, so that nothing on the disk goes.
            const std::string missing = root + "/id/no such folder/" + name.toStdString();
            removeFile(manager, missing.c_str());
            model.removeFile(name);
            break;
        }
        }
    }

    releaseAndRead(manager);
    const Model expected = model.readBack();
    const Model first = readDocument();
    if (first.rootNames != expected.rootNames)
        fuzz::fail("the listing read back is not the one written");
    if (first.entries != expected.entries)
        fuzz::fail("the entries read back are not the ones written");

    // Read and written again, the document is the same, byte for byte.
    const std::string second = releaseAndRead(creatBackupFileManager(root.c_str(), "id"));
    const std::string third = releaseAndRead(creatBackupFileManager(root.c_str(), "id"));
    if (third != second)
        fuzz::fail("a document read back was written with other bytes");
    const Model again = readDocument();
    if (again.rootNames != expected.rootNames || again.entries != expected.entries)
        fuzz::fail("a second release changed the catalogue");
    if (QFile::exists(QString::fromStdString(root + "/id.xml.damaged")))
        fuzz::fail("a document was refused at creation");
    return 0;
}

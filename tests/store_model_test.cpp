// Random sequences of the host's store calls against a small model of what each call
// must do to the disk and to the catalogue. After every call the backup folder holds
// exactly the model's files (none lost that the host did not remove or replace) and
// the listing shows exactly the model's catalogue.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <map>
#include <random>

namespace {

const QString idA = QStringLiteral("ab0123456789abcdef0123456789abcdef012345");
const QString idB = QStringLiteral("ab9876543210fedcba9876543210fedcba987654");
const QString idC = QStringLiteral("cd0123456789abcdef0123456789abcdef012345");

// Paths relative to the backup root; the host passes them absolute.
const QStringList files = {
    QStringLiteral("id/Snapshot/ab/") + idA, QStringLiteral("id/ab/") + idA,
    QStringLiteral("id/Snapshot/ab/") + idB, QStringLiteral("id/ab/") + idB,
    QStringLiteral("id/cd/") + idA,          // the same name in another folder
    QStringLiteral("id/Snapshot/cd/") + idC, QStringLiteral("id/cd/") + idC,
    QStringLiteral("id/ab/short"),
    QStringLiteral("id/Snapshot/Manifest.db"), QStringLiteral("id/Manifest.db"),
    QStringLiteral("id/Info.plist"),
    QStringLiteral("id/ab/../ab/") + idA,    // another spelling of one file
    QStringLiteral("id/Snapshot/zz/") + idC, // its final folder does not exist
    QStringLiteral("id/Snapshot/Snapshot/ab/") + idB,
};
const QStringList directories = {
    QStringLiteral("id/ab"), QStringLiteral("id/cd"), QStringLiteral("id/Snapshot/ab"),
    QStringLiteral("id/ef"), QStringLiteral("id"),
};
const QStringList folders = {
    QStringLiteral("id/Snapshot"), QStringLiteral("id/Snapshot/ab"), QStringLiteral("id/Snapshot/cd"),
    QStringLiteral("id/Snapshot/zz"), QStringLiteral("id/Snapshot/Snapshot/ab"),
    QStringLiteral("id/ab"), QStringLiteral("id/cd"), QStringLiteral("id/ef"),
};

QString finalPath(QString path)
{
    return path.replace(QStringLiteral("/Snapshot/"), QStringLiteral("/"));
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

struct Entry
{
    bool isDirectory = false;
    quint32 size = 0;
    QStringList children;
};

// What the disk and the catalogue must hold, and what each call must do to them.
struct Model
{
    std::map<QString, QByteArray> disk;   // file path (cleaned) -> content
    std::map<QString, Entry> catalogue;
    QStringList rootNames;

    static QString clean(const QString &path)
    {
        return QDir::cleanPath(path);
    }
    bool hasFile(const QString &path) const
    {
        return disk.count(clean(path)) != 0;
    }
    quint32 sizeOf(const QString &path) const
    {
        const auto it = disk.find(clean(path));
        return it == disk.end() ? 0 : static_cast<quint32>(it->second.size());
    }
    bool folderExists(const QString &path) const
    {
        const QString parent = clean(path).section(QLatin1Char('/'), 0, -2);
        return parent == QLatin1String("id") || folders.contains(parent);
    }
    // Two paths name one file as QFileInfo sees it: one spelling, or one existing file
    // (and, like QFileInfo, two paths at which nothing stands).
    bool sameFile(const QString &a, const QString &b) const
    {
        if (a == b)
            return true;
        const QString ca = hasFile(a) ? clean(a) : QString();
        const QString cb = hasFile(b) ? clean(b) : QString();
        return ca == cb;
    }

    void updateFile(const QString &path, quint32 size)
    {
        const QString name = lastComponent(path);
        const auto it = catalogue.find(name);
        if (it != catalogue.end()) {
            it->second.size = size;
            return;
        }
        catalogue[name] = Entry{false, size, {}};
        const auto prefix = catalogue.find(name.left(2));
        if (name.size() == 40 && prefix != catalogue.end())
            prefix->second.children.append(name);
        else
            rootNames.append(name);
    }
    void updateDir(const QString &path)
    {
        if (!catalogue.count(QStringLiteral("Info.plist"))) {
            catalogue[QStringLiteral("Info.plist")] = Entry{false, sizeOf(QStringLiteral("id/Info.plist")), {}};
            rootNames.append(QStringLiteral("Info.plist"));
        }
        if (path.contains(QStringLiteral("Snapshot")))
            return;
        const QString name = lastComponent(path);
        if (catalogue.count(name))
            return;
        catalogue[name] = Entry{true, 0, {}};
        rootNames.append(name);
    }
    void removeFile(const QString &path)
    {
        disk.erase(clean(path));
        const QString name = lastComponent(path);
        const auto prefix = catalogue.find(name.left(2));
        if (prefix != catalogue.end())
            prefix->second.children.removeAll(name);
        catalogue.erase(name);
    }
    void copyFile(const QString &source, const QString &target)
    {
        if (source != target && hasFile(source) && !sameFile(source, target)
            && folderExists(target))
            disk[clean(target)] = disk[clean(source)];
        updateFile(target, sizeOf(target));
    }
    int moveFile(const QString &source, const QString &target)
    {
        const QString from = finalPath(source);
        if (sameFile(from, target))
            return 0;
        if (!hasFile(from) || !folderExists(target))
            return -1;
        const QByteArray content = disk[clean(from)];
        disk.erase(clean(from));
        disk[clean(target)] = content;
        const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')));
        if (target.endsWith(name))
            return 2;
        updateFile(target, sizeOf(target));
        removeFile(source);
        return 1;
    }
    int moveFileoutSnapshot(const QString &path)
    {
        if (!path.contains(QStringLiteral("/Snapshot/")))
            return 0;
        const QString to = finalPath(path);
        if (!hasFile(path) || !folderExists(to))
            return -1;
        const QByteArray content = disk[clean(path)];
        disk.erase(clean(path));
        disk[clean(to)] = content;
        return 0;
    }
};

class StoreModel : public BackupRoot
{
protected:
    std::string host(const QString &relative) const
    {
        return at(relative);
    }

    void write(Model &model, const QString &relative, const QByteArray &content)
    {
        writeFile(relative, content);
        model.disk[Model::clean(relative)] = content;
    }

    void expectSameDisk(const Model &model, const std::string &step)
    {
        std::map<QString, QByteArray> actual;
        QDirIterator it(path(QStringLiteral("id")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            actual[QDir(path()).relativeFilePath(file)] = readFile(QDir(path()).relativeFilePath(file));
        }
        ASSERT_EQ(actual.size(), model.disk.size()) << step;
        for (const auto &file : model.disk) {
            const auto found = actual.find(file.first);
            ASSERT_NE(found, actual.end()) << step << ": lost " << file.first.toStdString();
            ASSERT_EQ(found->second, file.second) << step << ": " << file.first.toStdString();
        }
    }

    void expectSameCatalogue(BackupFilesManager *manager, const Model &model,
                             const std::string &step)
    {
        std::vector<std::string> top;
        for (const QString &name : model.rootNames)
            top.push_back(name.toStdString());
        ASSERT_EQ(listing(manager, ""), top) << step;
        for (const auto &entry : model.catalogue) {
            const std::string name = entry.first.toStdString();
            ASSERT_EQ(isDir(manager, name.c_str()), entry.second.isDirectory ? 1 : 0) << step << " " << name;
            ASSERT_EQ(fileSize(manager, name.c_str()), static_cast<int>(entry.second.size)) << step << " " << name;
            std::vector<std::string> children;
            for (const QString &child : entry.second.children)
                children.push_back(child.toStdString());
            ASSERT_EQ(listing(manager, ("/" + name).c_str()), children) << step << " " << name;
        }
    }
};

TEST_F(StoreModel, RandomHostSessionsAgreeWithTheModel)
{
    const int sessions = 60, callsPerSession = 200;
    int calls = 0;
    for (int session = 0; session < sessions; ++session) {
        QDir(path(QStringLiteral("id"))).removeRecursively();
        QFile::remove(path(QStringLiteral("id.xml")));
        for (const QString &folder : folders)
            makeDir(folder);
        std::mt19937 random(1000 + session);
        auto pick = [&random](const QStringList &list) {
            return list.at(std::uniform_int_distribution<int>(0, list.size() - 1)(random));
        };

        Model model;
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        ASSERT_NE(manager, nullptr);
        for (int call = 0; call < callsPerSession; ++call) {
            const QString a = pick(files), b = pick(files);
            std::string step = "session " + std::to_string(session) + " call "
                + std::to_string(call) + ": ";
            switch (std::uniform_int_distribution<int>(0, 7)(random)) {
            case 0: {   // the host writes a file and reports it
                if (!model.folderExists(a))
                    continue;
                const QByteArray content = QByteArray::number(calls).repeated(1 + call % 5);
                write(model, a, content);
                step += "write+updateFile " + a.toStdString();
                ASSERT_EQ(updateFile(manager, host(a).c_str(), static_cast<unsigned>(content.size())), 0);
                model.updateFile(a, static_cast<quint32>(content.size()));
                break;
            }
            case 1: {
                const QString dir = pick(directories);
                step += "updateDir " + dir.toStdString();
                ASSERT_EQ(updateDir(manager, host(dir).c_str()), 0) << step;
                model.updateDir(dir);
                break;
            }
            case 2:
                step += "removeFile " + a.toStdString();
                removeFile(manager, host(a).c_str());
                model.removeFile(a);
                break;
            case 3:
                step += "copyFile " + a.toStdString() + " " + b.toStdString();
                copyFile(manager, host(a).c_str(), host(b).c_str());
                model.copyFile(a, b);
                break;
            case 4:
            case 5:
                step += "moveFile " + a.toStdString() + " " + b.toStdString();
                ASSERT_EQ(moveFile(manager, host(a).c_str(), host(b).c_str()), model.moveFile(a, b))
                    << step;
                break;
            default:
                step += "moveFileoutSnapshot " + a.toStdString();
                ASSERT_EQ(moveFileoutSnapshot(manager, host(a).c_str()), model.moveFileoutSnapshot(a))
                    << step;
                break;
            }
            ++calls;
            ASSERT_NO_FATAL_FAILURE(expectSameDisk(model, step));
            ASSERT_NO_FATAL_FAILURE(expectSameCatalogue(manager, model, step));
        }
        ASSERT_EQ(releaseBackupFileManager(manager), 0);
    }
    std::printf("%d calls checked against the model\n", calls);
}

} // namespace

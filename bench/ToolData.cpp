// The backup that bench/tool-run measures the backupfiles tool on, and the library's own
// figures beside it.
//
//   backupfiles_tool_data make ROOT ENTRIES FILES   a catalogue of ENTRIES entries in
//       ROOT/<id>.xml, an application inventory, and the first FILES of its stored files (plus the loose ones) on
//       disk in ROOT/<id> with the catalogue's sizes capped at 4 KiB
//   backupfiles_tool_data create ROOT               creatBackupFileManager's time and the
//       resident size after it, without releasing (which would write the document)
#include "BenchData.h"

#include "backupfiles.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QByteArray(static_cast<int>(size), 'x')) == size;
}

int make(const QString &root, int entries, int files)
{
    std::vector<std::string> names;
    const QByteArray document = bench::catalogueDocument(entries, &names);
    const QString id = QString::fromLatin1(bench::backupId);
    const QString folder = root + QLatin1Char('/') + id;
    QFile out(folder + QStringLiteral(".xml"));
    if (!QDir().mkpath(folder) || !out.open(QIODevice::WriteOnly)
        || out.write(document) != document.size())
        return 1;
    out.close();
    QStringList containers;
    const QByteArray inventory = bench::inventoryDocument(&containers);
    QFile applications(folder + QStringLiteral("_app.xml"));
    if (!applications.open(QIODevice::WriteOnly)
        || applications.write(inventory) != inventory.size())
        return 1;
    applications.close();
    for (int i = 0; i < files && i < static_cast<int>(names.size()); ++i) {
        const QString name = QString::fromStdString(names[static_cast<size_t>(i)]);
        const QString dir = folder + QLatin1Char('/') + name.left(2);
        if (!QDir().mkpath(dir) || !writeFile(dir + QLatin1Char('/') + name, i % 4096))
            return 1;
    }
    for (const char *loose : {"Info.plist", "Manifest.db", "Manifest.plist", "Status.plist"}) {
        if (!writeFile(folder + QLatin1Char('/') + QLatin1String(loose), 1000))
            return 1;
    }
    std::printf("%s: %d entries, %lld bytes; %d files on disk\n", qPrintable(out.fileName()),
                entries, static_cast<long long>(document.size()), files + 4);
    return 0;
}

int create(const QString &root)
{
    QElapsedTimer clock;
    clock.start();
    BackupFilesManager *manager =
        creatBackupFileManager(root.toUtf8().constData(), bench::backupId);
    const qint64 nanoseconds = clock.nsecsElapsed();
    std::printf("creation %.3f s, resident %lld bytes, %u top-level entries\n",
                static_cast<double>(nanoseconds) / 1e9, static_cast<long long>(residentBytes()),
                countInDir(manager, ""));
    std::fflush(stdout);
    // Not released: the release writes the document. The process ends here.
    std::_Exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return make(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "create") == 0)
        return create(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: backupfiles_tool_data make ROOT ENTRIES FILES | create ROOT\n");
    return 2;
}

// rebuild: a new catalogue from the backup folder on disk, for a catalogue document
// that is lost or damaged.
//
// The catalogue has to carry the files' modification times, and the library's updates
// can only stamp the current time. So the tool writes the catalogue in the document
// format, proves on a scratch copy that the library reads back every entry as meant,
// keeps the present document as "<id>.xml.bak", puts the new one in place atomically,
// and then has the library load and release it: the document that stays is the one
// the library's own atomic save wrote. No file of the backup folder is touched.
#include "Catalogue.h"
#include "Commands.h"
#include "DiskScan.h"

#include "backupfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

namespace tool {

namespace {

// The layout of a backup folder: two-character directories holding the files whose
// 40-character names begin with those two characters.
constexpr int directoryNameLength = 2;
constexpr int storedNameLength = 40;

struct Plan
{
    QVector<Entry> entries;   // directories first, then loose files, as loading lists them
    QStringList skipped;      // "path: why", for the notes on stderr
};

// A name the document can carry and the reader gives back unchanged: no control
// characters (the parser rewrites line ends), not only white space (the parser drops
// such text), no unpaired surrogates.
bool carriable(const QString &name)
{
    if (name.trimmed().isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return false;
        if (c.isHighSurrogate() && (i + 1 == name.size() || !name.at(i + 1).isLowSurrogate()))
            return false;
        if (c.isLowSurrogate() && (i == 0 || !name.at(i - 1).isHighSurrogate()))
            return false;
    }
    return true;
}

Entry fileEntry(const DiskEntry &file)
{
    Entry entry;
    entry.name = file.name;
    // Sizes are 32 bits in the catalogue, as the library records them.
    entry.size = static_cast<quint32>(file.size);
    entry.time = file.modified;
    return entry;
}

Plan plan(const BackupOnDisk &backup)
{
    Plan plan;
    QSet<QString> names;   // one name space for every entry of a catalogue
    auto take = [&](const QString &path, const QString &name) {
        if (!carriable(name)) {
            plan.skipped.append(path + QStringLiteral(": the catalogue document cannot carry this name"));
            return false;
        }
        if (names.contains(name)) {
            plan.skipped.append(path + QStringLiteral(": the catalogue holds one entry per name, "
                                                      "and this name is taken already"));
            return false;
        }
        names.insert(name);
        return true;
    };

    QVector<Entry> files;
    for (const DiskEntry &top : backup.entries) {
        if (!top.isDirectory) {
            if (take(top.name, top.name))
                files.append(fileEntry(top));
            continue;
        }
        if (top.name.size() != directoryNameLength) {
            plan.skipped.append(top.name + QStringLiteral("/: not a two-character directory"));
            continue;
        }
        if (!take(top.name + QLatin1Char('/'), top.name))
            continue;
        Entry directory;
        directory.name = top.name;
        directory.isDirectory = true;
        directory.time = top.modified;
        for (const DiskEntry &inner : top.entries) {
            const QString path = top.name + QLatin1Char('/') + inner.name;
            if (inner.isDirectory)
                plan.skipped.append(path + QStringLiteral("/: a folder inside a directory"));
            else if (inner.name.size() != storedNameLength || !inner.name.startsWith(top.name))
                plan.skipped.append(path + QStringLiteral(": not a 40-character name beginning "
                                                          "with its directory's name"));
            else if (take(path, inner.name))
                directory.children.append(fileEntry(inner));
        }
        plan.entries.append(directory);
    }
    plan.entries += files;
    return plan;
}

// The first entry that a manager of root/id does not report as planned, or empty.
QString firstDifference(const QString &root, const QString &id, const QVector<Entry> &entries)
{
    ReadOnlyManager manager(root, id);
    BackupFilesManager *handle = manager.handle();
    if (countInDir(handle, "") != static_cast<unsigned int>(entries.size()))
        return QStringLiteral("the top level");
    auto same = [handle](const Entry &entry) {
        const QByteArray name = toHost(entry.name);
        return (isDir(handle, name.constData()) == 1) == entry.isDirectory
            && static_cast<quint32>(fileSize(handle, name.constData())) == entry.size
            && fileTime(handle, name.constData()) == entry.time;
    };
    for (const Entry &entry : entries) {
        if (!same(entry))
            return entry.name;
        if (!entry.isDirectory)
            continue;
        const QByteArray path = toHost(QLatin1Char('/') + entry.name);
        if (countInDir(handle, path.constData()) != static_cast<unsigned int>(entry.children.size()))
            return entry.name + QLatin1Char('/');
        for (const Entry &child : entry.children) {
            if (!same(child))
                return entry.name + QLatin1Char('/') + child.name;
        }
    }
    return QString();
}

} // namespace

int runRebuild(const Command &, const Arguments &arguments)
{
    const QString root = arguments.positional().at(0);
    const QString id = arguments.positional().at(1);
    const bool dryRun = arguments.has(QStringLiteral("dry-run"));
    const QString folder = backupPath(root, id, QString());
    const QString document = backupPath(root, id, QStringLiteral(".xml"));
    const QString kept = document + QStringLiteral(".bak");

    const bool replacing = QFileInfo::exists(document);
    if (replacing && QFileInfo::exists(kept))
        return fail(QStringLiteral("%1 exists already; move it away so that the document "
                                   "being replaced can be kept there.").arg(kept));

    BackupOnDisk backup;
    QString error;
    if (!scanBackup(folder, &backup, &error))
        return fail(error + QLatin1Char('.'));
    const Plan plan = tool::plan(backup);
    for (const QString &skipped : plan.skipped)
        printError(QStringLiteral("backupfiles: note: left out %1.").arg(skipped));
    const Totals totals = totalsOf(plan.entries, true);
    const qint64 count = totals.directories + totals.files;

    if (dryRun) {
        for (const Entry &entry : plan.entries) {
            printLine(entryLine(entry));
            for (const Entry &child : entry.children)
                printLine(entryLine(child, QStringLiteral("  ")));
        }
        printLine(totalsLine(totals, count));
        printLine(QStringLiteral("would write %1").arg(document));
        if (replacing)
            printLine(QStringLiteral("would keep the present document as %1").arg(kept));
        return Done;
    }

    const QByteArray bytes = catalogueDocument(plan.entries);
    {
        QTemporaryDir scratch;
        if (!scratch.isValid())
            return fail(QStringLiteral("no scratch folder could be made for checking the new "
                                       "catalogue (%1); nothing was changed.").arg(scratch.errorString()));
        QFile copy(backupPath(scratch.path(), id, QStringLiteral(".xml")));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
            return fail(QStringLiteral("the scratch copy %1 of the new catalogue could not be "
                                       "written; nothing was changed.").arg(copy.fileName()));
        copy.close();
        const QString difference = firstDifference(scratch.path(), id, plan.entries);
        if (!difference.isEmpty())
            return fail(QStringLiteral("the library reads %1 of the new catalogue back otherwise "
                                       "than it was written; nothing was changed.").arg(difference));
    }

    if (replacing && !QFile::copy(document, kept))
        return fail(QStringLiteral("the present document %1 could not be kept as %2; nothing "
                                   "was changed.").arg(document, kept));
    QSaveFile file(document);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("the new catalogue could not be written to %1 (%2).")
                        .arg(document, file.errorString()));
    // The library loads it and writes it back with its own save.
    if (releaseBackupFileManager(creatBackupFileManager(toHost(root).constData(),
                                                        toHost(id).constData())) != 0)
        return fail(QStringLiteral("the library could not save %1 again; the document the "
                                   "tool wrote there holds the same catalogue.").arg(document));

    printLine(QStringLiteral("rebuilt %1 from %2 (%3)").arg(document, folder, totalsLine(totals, count)));
    if (replacing)
        printLine(QStringLiteral("kept the previous document as %1").arg(kept));
    return Done;
}

} // namespace tool

// ls, tree and stat: the catalogue as a host browses it. They only read.
#include "Catalogue.h"
#include "Commands.h"

#include "backupfiles.h"

#include <QFileInfo>

namespace tool {

namespace {

struct Opened
{
    QString root;
    QString id;
    QString document;
    std::unique_ptr<ReadOnlyManager> manager;
    std::vector<char> buffer;
};

// The catalogue of ROOT ID, or the exit code of the sentence that says why not.
int open(const Arguments &arguments, Opened &opened)
{
    opened.root = arguments.positional().at(0);
    opened.id = arguments.positional().at(1);
    const QString problem = catalogueProblem(opened.root, opened.id);
    if (!problem.isEmpty())
        return fail(problem + QLatin1Char('.'));
    noteDamagedCopy(opened.root, opened.id);
    opened.document = backupPath(opened.root, opened.id, QStringLiteral(".xml"));
    opened.manager.reset(new ReadOnlyManager(opened.root, opened.id));
    opened.buffer = nameBuffer();
    return Done;
}

QJsonArray entriesJson(const QVector<Entry> &entries, bool withChildren)
{
    QJsonArray array;
    for (const Entry &entry : entries)
        array.append(entryJson(entry, withChildren));
    return array;
}

} // namespace

int runLs(const Command &, const Arguments &arguments)
{
    Opened opened;
    if (const int code = open(arguments, opened))
        return code;
    BackupFilesManager *manager = opened.manager->handle();

    QString directory;
    if (arguments.positional().size() > 2) {
        directory = arguments.positional().at(2);
        while (directory.startsWith(QLatin1Char('/')))
            directory.remove(0, 1);
        while (directory.endsWith(QLatin1Char('/')))
            directory.chop(1);
        if (!directory.isEmpty() && isDir(manager, toHost(directory).constData()) != 1)
            return fail(QStringLiteral("%1 is not a directory in the catalogue %2.")
                            .arg(arguments.positional().at(2), opened.document),
                        Finding);
    }

    const QVector<Entry> entries = readDirectory(manager, directory, false, opened.buffer);
    const Totals totals = totalsOf(entries, false);
    if (arguments.has(QStringLiteral("json"))) {
        QJsonObject object;
        object.insert(QStringLiteral("catalogue"), opened.document);
        object.insert(QStringLiteral("directory"), directory);
        object.insert(QStringLiteral("entries"), entriesJson(entries, false));
        object.insert(QStringLiteral("totals"), totalsJson(totals, entries.size()));
        printJson(object);
        return Done;
    }
    for (const Entry &entry : entries)
        printLine(entryLine(entry));
    printLine(totalsLine(totals, entries.size()));
    return Done;
}

int runTree(const Command &, const Arguments &arguments)
{
    Opened opened;
    if (const int code = open(arguments, opened))
        return code;
    const QVector<Entry> entries =
        readDirectory(opened.manager->handle(), QString(), true, opened.buffer);
    const Totals totals = totalsOf(entries, true);
    const qint64 count = totals.directories + totals.files;
    if (arguments.has(QStringLiteral("json"))) {
        QJsonObject object;
        object.insert(QStringLiteral("catalogue"), opened.document);
        object.insert(QStringLiteral("entries"), entriesJson(entries, true));
        object.insert(QStringLiteral("totals"), totalsJson(totals, count));
        printJson(object);
        return Done;
    }
    for (const Entry &entry : entries) {
        printLine(entryLine(entry));
        for (const Entry &child : entry.children)
            printLine(entryLine(child, QStringLiteral("  ")));
    }
    printLine(totalsLine(totals, count));
    return Done;
}

int runStat(const Command &, const Arguments &arguments)
{
    Opened opened;
    if (const int code = open(arguments, opened))
        return code;
    BackupFilesManager *manager = opened.manager->handle();
    const QString name = arguments.positional().at(2);
    const QByteArray hostName = toHost(name);

    // Where the name is listed ("" for the top level): a name can be listed in several
    // places, or nowhere and still be looked up.
    const QVector<Entry> entries = readDirectory(manager, QString(), true, opened.buffer);
    QStringList listed;
    for (const Entry &entry : entries) {
        if (entry.name == name)
            listed.append(QString());
        for (const Entry &child : entry.children) {
            if (child.name == name)
                listed.append(entry.name);
        }
    }

    Entry entry;
    entry.name = name;
    entry.isDirectory = isDir(manager, hostName.constData()) == 1;
    entry.size = static_cast<quint32>(fileSize(manager, hostName.constData()));
    entry.time = fileTime(manager, hostName.constData());
    // The lookups answer false, 0 and 0 for a name that is not there; an entry that
    // really has them and is listed nowhere cannot be told from none.
    if (listed.isEmpty() && !entry.isDirectory && entry.size == 0 && entry.time == 0)
        return fail(QStringLiteral("%1 is not in the catalogue %2.").arg(name, opened.document),
                    Finding);

    if (arguments.has(QStringLiteral("json"))) {
        QJsonObject object = entryJson(entry, false);
        object.insert(QStringLiteral("catalogue"), opened.document);
        object.insert(QStringLiteral("listed"), QJsonArray::fromStringList(listed));
        if (entry.isDirectory) {
            const QByteArray path = toHost(QLatin1Char('/') + name);
            object.insert(QStringLiteral("count"),
                          static_cast<qint64>(countInDir(manager, path.constData())));
        }
        printJson(object);
        return Done;
    }
    printLine(QStringLiteral("name    %1").arg(name));
    printLine(QStringLiteral("type    %1").arg(entry.isDirectory ? QLatin1String("directory")
                                                              : QLatin1String("file")));
    printLine(QStringLiteral("size    %1 bytes").arg(entry.size));
    printLine(QStringLiteral("time    %1 (%2)").arg(isoTime(entry.time)).arg(entry.time));
    QStringList places;
    for (const QString &directory : qAsConst(listed))
        places.append(directory.isEmpty() ? QStringLiteral("top level")
                                          : QStringLiteral("directory ") + directory);
    printLine(QStringLiteral("listed  %1").arg(places.isEmpty() ? QStringLiteral("nowhere")
                                                              : places.join(QStringLiteral(", "))));
    if (entry.isDirectory) {
        const QByteArray path = toHost(QLatin1Char('/') + name);
        printLine(QStringLiteral("holds   %1 entries").arg(countInDir(manager, path.constData())));
    }
    return Done;
}

} // namespace tool

// verify: the catalogue against the backup folder on disk. It only reads.
#include "Catalogue.h"
#include "Commands.h"
#include "DiskScan.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <algorithm>

namespace tool {

namespace {

struct Item
{
    QString path;        // "name" at the top level, "directory/name" inside one
    QString name;
    bool isDirectory;
    qint64 size;
};

struct Drift
{
    QString kind;
    QString path;
    QString detail;
};

QString joined(const QString &directory, const QString &name)
{
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

QVector<Item> catalogueItems(const QVector<Entry> &entries)
{
    QVector<Item> items;
    for (const Entry &entry : entries) {
        items.append(Item{entry.name, entry.name, entry.isDirectory, entry.size});
        for (const Entry &child : entry.children)
            items.append(Item{joined(entry.name, child.name), child.name, child.isDirectory,
                              child.size});
    }
    return items;
}

QVector<Item> diskItems(const BackupOnDisk &backup)
{
    QVector<Item> items;
    for (const DiskEntry &entry : backup.entries) {
        items.append(Item{entry.name, entry.name, entry.isDirectory, entry.size});
        for (const DiskEntry &inner : entry.entries)
            items.append(Item{joined(entry.name, inner.name), inner.name, inner.isDirectory,
                              inner.size});
    }
    return items;
}

QString place(const QString &path)
{
    return path.contains(QLatin1Char('/')) ? path : QStringLiteral("at the top level");
}

QVector<Drift> compare(const QVector<Item> &catalogue, const QVector<Item> &disk)
{
    QVector<Drift> findings;
    QHash<QString, const Item *> onDisk;
    for (const Item &item : disk)
        onDisk.insert(item.path, &item);

    QHash<QString, int> seen;
    QVector<const Item *> missing;
    for (const Item &item : catalogue) {
        // A name listed twice in one place is written twice at every release.
        if (++seen[item.path] == 2)
            findings.append(Drift{QStringLiteral("twice"), item.path,
                                    QStringLiteral("listed more than once in the catalogue")});
        if (seen.value(item.path) > 1)
            continue;
        const Item *found = onDisk.value(item.path);
        if (!found) {
            missing.append(&item);
        } else if (found->isDirectory != item.isDirectory) {
            findings.append(Drift{QStringLiteral("kind"), item.path,
                                    item.isDirectory
                                        ? QStringLiteral("a directory in the catalogue, a file on disk")
                                        : QStringLiteral("a file in the catalogue, a directory on disk")});
        } else if (!item.isDirectory && static_cast<quint32>(found->size) != item.size) {
            // The catalogue holds sizes in 32 bits, as the library records them.
            findings.append(Drift{QStringLiteral("size"), item.path,
                                    QStringLiteral("%1 bytes in the catalogue, %2 on disk")
                                        .arg(item.size)
                                        .arg(found->size)});
        }
    }

    // A file stored where its name says but listed elsewhere (a 40-character name
    // reported before its directory stays at the top level) is one finding, not two.
    QMultiHash<QString, const Item *> untracked;
    for (const Item &item : disk) {
        if (!seen.contains(item.path))
            untracked.insert(item.name, &item);
    }
    for (const Item *item : qAsConst(missing)) {
        const Item *stored = nullptr;
        for (auto it = untracked.find(item->name); it != untracked.end() && it.key() == item->name; ++it) {
            if (it.value()->isDirectory == item->isDirectory) {
                stored = it.value();
                untracked.erase(it);
                break;
            }
        }
        if (stored)
            findings.append(Drift{QStringLiteral("moved"), item->path,
                                    QStringLiteral("listed %1 in the catalogue, stored as %2 on disk")
                                        .arg(place(item->path), stored->path)});
        else
            findings.append(Drift{QStringLiteral("missing"), item->path,
                                    QStringLiteral("in the catalogue, not on disk")});
    }
    for (const Item *item : qAsConst(untracked))
        findings.append(Drift{QStringLiteral("untracked"),
                                item->isDirectory ? item->path + QLatin1Char('/') : item->path,
                                item->isDirectory && item->path.contains(QLatin1Char('/'))
                                    ? QStringLiteral("a folder on disk, which the catalogue cannot hold")
                                    : QStringLiteral("on disk, not in the catalogue")});

    std::sort(findings.begin(), findings.end(), [](const Drift &a, const Drift &b) {
        return a.path != b.path ? a.path < b.path : a.kind < b.kind;
    });
    return findings;
}

} // namespace

int runVerify(const Command &, const Arguments &arguments)
{
    const QString root = arguments.positional().at(0);
    const QString id = arguments.positional().at(1);
    const QString problem = catalogueProblem(root, id);
    if (!problem.isEmpty())
        return fail(problem + QLatin1Char('.'));
    noteDamagedCopy(root, id);
    const QString document = backupPath(root, id, QStringLiteral(".xml"));
    const QString folder = backupPath(root, id, QString());

    BackupOnDisk backup;
    QString error;
    if (!scanBackup(folder, &backup, &error))
        return fail(error + QLatin1Char('.'));

    QVector<Entry> entries;
    {
        ReadOnlyManager manager(root, id);
        std::vector<char> buffer = nameBuffer();
        entries = readDirectory(manager.handle(), QString(), true, buffer);
    }
    const QVector<Item> catalogue = catalogueItems(entries);
    const QVector<Item> disk = diskItems(backup);
    const QVector<Drift> findings = compare(catalogue, disk);

    QMap<QString, int> byKind;
    for (const Drift &finding : findings)
        ++byKind[finding.kind];
    QStringList counts;
    for (auto it = byKind.constBegin(); it != byKind.constEnd(); ++it)
        counts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));

    if (arguments.has(QStringLiteral("json"))) {
        QJsonArray list;
        for (const Drift &finding : findings) {
            QJsonObject object;
            object.insert(QStringLiteral("kind"), finding.kind);
            object.insert(QStringLiteral("path"), finding.path);
            object.insert(QStringLiteral("detail"), finding.detail);
            list.append(object);
        }
        QJsonObject object;
        object.insert(QStringLiteral("catalogue"), document);
        object.insert(QStringLiteral("folder"), folder);
        object.insert(QStringLiteral("catalogueEntries"), catalogue.size());
        object.insert(QStringLiteral("diskEntries"), disk.size());
        object.insert(QStringLiteral("findings"), list);
        printJson(object);
    } else {
        for (const Drift &finding : findings)
            printLine(QStringLiteral("%1 %2: %3").arg(finding.kind, -9).arg(finding.path, finding.detail));
        if (findings.isEmpty())
            printLine(QStringLiteral("verify: no findings; the %1 entries of %2 match %3")
                          .arg(catalogue.size())
                          .arg(document, folder));
        else
            printLine(QStringLiteral("verify: %1 finding%2 (%3) between %4 catalogue entries "
                                     "and %5 entries on disk")
                          .arg(findings.size())
                          .arg(findings.size() == 1 ? QString() : QStringLiteral("s"))
                          .arg(counts.join(QStringLiteral(", ")))
                          .arg(catalogue.size())
                          .arg(disk.size()));
    }
    return findings.isEmpty() ? Done : Finding;
}

} // namespace tool

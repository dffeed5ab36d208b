// check: the category filter over lines "device path<TAB>store path". It reads only the
// application inventory, never the catalogue.
#include "Categories.h"
#include "Commands.h"
#include "Show.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace tool {

namespace {

// A manager that knows the inventory ROOT/ID_app.xml and no catalogue: the library
// reads both documents of a folder, so it is given a scratch folder where the
// inventory alone stands (linked where the system allows it, else copied).
class InventoryManager
{
public:
    // Must succeed before handle() is used. A missing inventory is no failure: the manager then
    // starts on an empty folder.
    bool open(const QString &inventory, const QString &id, QString *error)
    {
        if (!scratch.isValid()) {
            *error =
                QStringLiteral("no scratch folder could be made (%1)").arg(scratch.errorString());
            return false;
        }
        if (QFileInfo::exists(inventory)) {
            const QString seen = backupPath(scratch.path(), id, QStringLiteral("_app.xml"));
#if defined(_WIN32)
            // A link there is a shortcut file, which the library would read as it stands.
            const bool given = QFile::copy(inventory, seen);
#else
            // The target must be absolute, since a relative link would be resolved from the
            // scratch folder and not from the current one. The copy is tried only when the link
            // cannot be made.
            const bool given = QFile::link(QFileInfo(inventory).absoluteFilePath(), seen)
                               || QFile::copy(inventory, seen);
#endif
            if (!given) {
                *error = QStringLiteral("the inventory %1 could not be given to the library")
                             .arg(inventory);
                return false;
            }
        }
        // Created only now, so that the inventory already stands in the folder when the library
        // looks for it.
        manager.reset(
            new BackupFilesManager(toHost(scratch.path()).constData(), toHost(id).constData()));
        manager->loadBaseInfo();
        return true;
    }
    BackupFilesManager *handle() const
    {
        return manager.get();
    }

private:
    // Declared before the manager so that it is destroyed after it: the folder outlives the
    // manager and is then removed with the link or copy in it.
    QTemporaryDir scratch;
    std::unique_ptr<BackupFilesManager> manager;
};

// The containers of the inventory by application, as written there, for --explain.
struct Container
{
    QString application;
    QString path;
};

// A file that cannot be opened or parsed gives an empty list, and explanations then say "by its
// path" instead of naming a container.
QVector<Container> containersOf(const QString &inventory)
{
    QVector<Container> containers;
    QFile file(inventory);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !parseLikeTheLibrary(file.readAll(), document))
        return containers;
    // Each child element of the root counts as an application, whatever its tag.
    for (QDomElement application = document.documentElement().firstChildElement();
         !application.isNull(); application = application.nextSiblingElement()) {
        const QString identifier = application.firstChildElement(QStringLiteral("Identify")).text();
        QVector<QDomElement> elements;
        // Gathers the application's children and grandchildren; paths nested deeper are not found.
        for (QDomElement e = application.firstChildElement(); !e.isNull();
             e = e.nextSiblingElement()) {
            elements.append(e);
            for (QDomElement inner = e.firstChildElement(); !inner.isNull();
                 inner = inner.nextSiblingElement())
                elements.append(inner);
        }
        for (const QDomElement &element : qAsConst(elements)) {
            const QString text = element.text();
            // text() joins the text of all descendants, so an element with children could pass off
            // several paths as one. Only leaves are taken. The prefix tested is 13 characters
            // long, and explanation() cuts off that many, so the two must change together.
            if (element.firstChildElement().isNull()
                && text.startsWith(QLatin1String("/private/var/")))
                containers.append(Container{identifier, text});
        }
    }
    return containers;
}

// Why the library admitted a path: each selected category that admits it alone, with
// the container it lies in where one does; or the rules that hold whatever the flags.
QString explanation(BackupFilesManager *manager, const QByteArray &device, const QByteArray &store,
                    int flags, const QVector<Container> &containers)
{
    // Expects a path that checkFile has already admitted with these flags. The two special values
    // are answered first, because no single category accounts for them.
    if (flags == 0)
        return QStringLiteral("flags 0 admit everything");
    if (flags == FixedFileIdsOnly)
        return QStringLiteral(
            "a fixed backup file name (the last 40 characters of the store path)");
    // A bit that names no category admits only what every selection admits.
    const int noCategory = 0x8000;
    // Asked before the categories, since such a path would pass with each of them and every
    // selected one would be given as a reason. No category may ever use the probe's bit.
    if (manager->checkFile(device.constData(), store.constData(), noCategory) == 1)
        return QStringLiteral("admitted whatever the flags (\"/Manifest\" in the device path or "
                              "\"/Status.plist\" in the store path)");
    QStringList reasons;
    const QString path = QString::fromUtf8(device).trimmed();
    // Each selected category is tried alone, so a path that several of them admit gets several
    // reasons.
    for (const Category &category : categories) {
        if (!(flags & category.flag)
            || manager->checkFile(device.constData(), store.constData(), category.flag) != 1)
            continue;
        QString container;
        for (const Container &candidate : containers) {
            // Compares without the leading "/private/var/": a container "/private/var/mobile/X" is
            // sought as "mobile/X", so a device path beginning "/var/mobile/X" matches as well.
            // The first match in inventory order wins, and as the category plays no part in it,
            // all reasons for one path name the same container.
            if (path.contains(candidate.path.mid(13), Qt::CaseInsensitive)) {
                container = QStringLiteral(" (in %1, a container of %2)")
                                .arg(candidate.path, candidate.application);
                break;
            }
        }
        reasons.append(QLatin1String(category.name)
                       + (container.isEmpty() ? QStringLiteral(" (by its path)") : container));
    }
    return reasons.isEmpty() ? QStringLiteral("the selection as a whole")
                             : reasons.join(QStringLiteral(", "));
}

bool parseFlags(const QString &text, int *flags)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    // "0x20e" is read as hexadecimal 20e, which is 526, and "6" as decimal; a leading zero does
    // not mean octal.
    const qlonglong value = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                ? trimmed.mid(2).toLongLong(&ok, 16)
                                : trimmed.toLongLong(&ok, 10);
    // The 64-bit value lets 0x80000000 be seen as too large instead of wrapping to a negative int.
    // Empty text fails through ok.
    if (!ok || value < 0 || value > 0x7fffffff)
        return false;
    *flags = static_cast<int>(value);
    return true;
}

} // namespace

int runCheck(const Command &command, const Arguments &arguments)
{
    const bool byCategory = arguments.has(QStringLiteral("categories"));
    const bool fixedOnly = arguments.has(QStringLiteral("fixed-only"));
    const bool byFlags = arguments.has(QStringLiteral("flags"));
    if (int(byCategory) + int(fixedOnly) + int(byFlags) != 1)
        return usageError(command,
                          QStringLiteral("give one of --categories, --flags or --fixed-only"));
    QString root, id, error;
    if (!backupArguments(arguments, &root, &id, &error))
        return usageError(command, error);
    int flags = FixedFileIdsOnly;
    if (byCategory) {
        QString unknown;
        if (!parseCategories(arguments.value(QStringLiteral("categories")), &flags, &unknown))
            return usageError(command, QStringLiteral("unknown category \"%1\" in --categories; "
                                                      "the categories are %2")
                                           .arg(unknown, allCategoryNames()));
    } else if (byFlags && !parseFlags(arguments.value(QStringLiteral("flags")), &flags)) {
        return usageError(command,
                          QStringLiteral("--flags takes a number such as 0x20e or 6, not \"%1\"")
                              .arg(arguments.value(QStringLiteral("flags"))));
    }

    if (!QFileInfo(root).isDir())
        return fail(QStringLiteral("the backup root %1 is not a folder.").arg(root));
    const QString inventory = backupPath(root, id, QStringLiteral("_app.xml"));
    // Not fatal: the path tests and the fixed names need no inventory.
    const bool needsInventory = flags != 0 && flags != FixedFileIdsOnly;
    if (needsInventory) {
        QString problem;
        QFile file(inventory);
        QDomDocument document;
        if (!QFileInfo(inventory).isFile())
            problem = QStringLiteral("there is no application inventory %1").arg(inventory);
        else if (!file.open(QIODevice::ReadOnly))
            problem = QStringLiteral("the application inventory %1 cannot be read").arg(inventory);
        else if (!parseLikeTheLibrary(file.readAll(), document))
            problem = QStringLiteral(
                          "the application inventory %1 is damaged: the library does not read it")
                          .arg(inventory);
        if (!problem.isEmpty())
            printError(QStringLiteral("backupfiles: note: %1, so the categories that rest on "
                                      "applications admit nothing.")
                           .arg(problem));
    }

    const QString source =
        arguments.positional().size() > 2 ? arguments.positional().at(2) : QStringLiteral("-");
    QFile input;
    bool opened = false;
    if (source == QLatin1String("-")) {
        opened = input.open(stdin, QIODevice::ReadOnly);
    } else {
        input.setFileName(source);
        opened = input.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return fail(
            QStringLiteral("the input %1 cannot be read (%2).").arg(source, input.errorString()));

    InventoryManager manager;
    if (!manager.open(inventory, id, &error))
        return fail(error + QLatin1Char('.'));
    const bool explain = arguments.has(QStringLiteral("explain"));
    const QVector<Container> containers = explain ? containersOf(inventory) : QVector<Container>();
    const bool json = arguments.has(QStringLiteral("json"));
    const bool jsonLines = arguments.has(QStringLiteral("json-lines"));
    const QString selection =
        byCategory ? categoryNames(flags)
        : byFlags  ? (flags == 0 ? QStringLiteral("everything") : categoryNames(flags))
                   : QStringLiteral("fixed-only");
    QByteArray out;
    out.reserve(1 << 17);
    if (json) {
        out += "{\"flags\": " + QByteArray::number(flags) + ", \"selection\": ";
        appendJson(out, selection);
        out += ", \"accepted\": [";
    }
    qint64 total = 0;
    qint64 passed = 0;
    qint64 lineNumber = 0;
    qint64 untabbed = 0; // lines without a TAB
    constexpr qint64 notedUntabbed = 5;
    while (!input.atEnd() && flushBlock(out)) {
        QByteArray line = input.readLine();
        ++lineNumber;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        ++total;
        // The bytes go to the library as they came: it decodes UTF-8 and trims. A line
        // without a TAB is a device path with an empty store path.
        const int tab = line.indexOf('\t');
        if (tab < 0 && ++untabbed <= notedUntabbed)
            printError(
                QStringLiteral("backupfiles: note: line %1 of %2 has no TAB: taken as a "
                               "device path with an empty store path.")
                    .arg(lineNumber)
                    .arg(source == QLatin1String("-") ? QStringLiteral("standard input") : source));
        const QByteArray device = tab < 0 ? line : line.left(tab);
        const QByteArray store = tab < 0 ? QByteArray() : line.mid(tab + 1);
        if (manager.handle()->checkFile(device.constData(), store.constData(), flags) != 1)
            continue;
        const QString why =
            explain ? explanation(manager.handle(), device, store, flags, containers) : QString();
        if (json || jsonLines) {
            if (json)
                out += passed == 0 ? "\n " : ",\n ";
            out += "{\"device\": ";
            appendJson(out, QString::fromUtf8(device));
            out += ", \"store\": ";
            appendJson(out, QString::fromUtf8(store));
            if (explain) {
                out += ", \"reason\": ";
                appendJson(out, why);
            }
            out += '}';
            if (jsonLines)
                out += '\n';
        } else {
            out += line;
            if (explain)
                out += "\t# " + why.toUtf8();
            out += '\n';
        }
        ++passed;
    }
    if (input.error() != QFileDevice::NoError)
        return fail(QStringLiteral("the input %1 could not be read to its end (%2).")
                        .arg(source, input.errorString()));
    if (json)
        out += "],\n \"count\": " + QByteArray::number(passed)
               + ", \"total\": " + QByteArray::number(total) + "}\n";
    write(out);
    summary(
        QStringLiteral("check: %1 of %2 accepted (%3, flags 0x%4)%5")
            .arg(passed)
            .arg(total)
            .arg(selection)
            .arg(flags, 0, 16)
            .arg(untabbed > 0
                     ? QStringLiteral("; %1 without a TAB").arg(counted(untabbed, "line", "lines"))
                     : QString()));
    return Done;
}

} // namespace tool

// check: the category filter over lines "device path<TAB>store path". It only reads.
#include "Catalogue.h"
#include "Categories.h"
#include "Commands.h"

#include "backupfiles.h"

#include <QFile>
#include <QFileInfo>

namespace tool {

int runCheck(const Command &command, const Arguments &arguments)
{
    const bool byCategory = arguments.has(QStringLiteral("categories"));
    const bool fixedOnly = arguments.has(QStringLiteral("fixed-only"));
    if (byCategory == fixedOnly)
        return usageError(command, QStringLiteral("give either --categories or --fixed-only"));
    int flags = FixedFileIdsOnly;
    if (byCategory) {
        QString unknown;
        if (!parseCategories(arguments.value(QStringLiteral("categories")), &flags, &unknown))
            return usageError(command, QStringLiteral("unknown category \"%1\" in --categories; "
                                                      "the categories are %2")
                                           .arg(unknown, allCategoryNames()));
    }

    const QString root = arguments.positional().at(0);
    const QString id = arguments.positional().at(1);
    if (!QFileInfo(root).isDir())
        return fail(QStringLiteral("the backup root %1 is not a folder.").arg(root));
    const QString inventory = backupPath(root, id, QStringLiteral("_app.xml"));
    const QString problem = documentProblem(inventory, QStringLiteral("application inventory"));
    // Not fatal: the path tests and the fixed names need no inventory.
    if (byCategory && !problem.isEmpty())
        printError(QStringLiteral("backupfiles: note: %1, so the categories that rest on "
                                  "applications admit nothing.").arg(problem));

    const QString source = arguments.positional().size() > 2 ? arguments.positional().at(2)
                                                             : QStringLiteral("-");
    QFile input;
    bool opened = false;
    if (source == QLatin1String("-")) {
        opened = input.open(stdin, QIODevice::ReadOnly);
    } else {
        input.setFileName(source);
        opened = input.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return fail(QStringLiteral("the input %1 cannot be read (%2).")
                        .arg(source, input.errorString()));

    ReadOnlyManager manager(root, id);
    const bool json = arguments.has(QStringLiteral("json"));
    QJsonArray accepted;
    qint64 total = 0;
    qint64 passed = 0;
    while (!input.atEnd()) {
        QByteArray line = input.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        ++total;
        // The bytes go to the library as they came: it decodes UTF-8 and trims. A line
        // without a TAB is a device path with an empty store path.
        const int tab = line.indexOf('\t');
        const QByteArray device = tab < 0 ? line : line.left(tab);
        const QByteArray store = tab < 0 ? QByteArray() : line.mid(tab + 1);
        if (checkFile(manager.handle(), device.constData(), store.constData(), flags) != 1)
            continue;
        ++passed;
        if (json) {
            QJsonObject object;
            object.insert(QStringLiteral("device"), QString::fromUtf8(device));
            object.insert(QStringLiteral("store"), QString::fromUtf8(store));
            accepted.append(object);
        } else {
            line.append('\n');
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        }
    }
    if (input.error() != QFileDevice::NoError)
        return fail(QStringLiteral("the input %1 could not be read to its end (%2).")
                        .arg(source, input.errorString()));

    const QString selection = byCategory ? categoryNames(flags) : QStringLiteral("fixed-only");
    if (json) {
        QJsonObject object;
        object.insert(QStringLiteral("flags"), flags);
        object.insert(QStringLiteral("selection"), selection);
        object.insert(QStringLiteral("accepted"), accepted);
        object.insert(QStringLiteral("count"), passed);
        object.insert(QStringLiteral("total"), total);
        printJson(object);
    }
    printError(QStringLiteral("check: %1 of %2 accepted (%3, flags 0x%4)")
                   .arg(passed)
                   .arg(total)
                   .arg(selection)
                   .arg(flags, 0, 16));
    return Done;
}

} // namespace tool

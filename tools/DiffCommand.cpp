// diff: what changed between two catalogue documents, such as a session's before and
// after. It only reads.
#include "Commands.h"
#include "Show.h"

#include <QHash>

#include <functional>

namespace tool {

namespace {

// Where each name is first listed: "" for the top level, else its directory.
QHash<QString, QString> places(const Catalogue &catalogue)
{
    // Names are keyed without their directory, and the first place met wins. Each top-level entry
    // is followed at once by its own children, so with d holding x and a later top-level x, the
    // place of x is d. The walk in runDiff goes in the same order and relies on that to tell a
    // first listing from a repeat.
    QHash<QString, QString> place;
    place.reserve(static_cast<int>(catalogue.recordCount()));
    const QString top;
    const Listing listing = catalogue.topLevel();
    for (int i = 0; i < listing.size(); ++i) {
        const QString name = listing.name(i);
        if (!place.contains(name))
            place.insert(name, top);
        const Listing children = catalogue.directory(name);
        for (int j = 0; j < children.size(); ++j) {
            const QString child = children.name(j);
            if (!place.contains(child))
                place.insert(child, name);
        }
    }
    return place;
}

// A top-level name has an empty directory and stays bare; x under d gives d/x. The report in
// runDiff cuts the name off again at the last slash.
QString pathOf(const QString &directory, const QString &name)
{
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

// Shows the three fields that runDiff compares to call an entry changed: kind, size and time. A
// field added to that test belongs here too, or a change could print the same text twice.
QString recordText(const Record &record)
{
    return QStringLiteral("%1 %2 at %3")
        .arg(record.isDirectory ? QStringLiteral("directory") : QStringLiteral("file"),
             counted(record.size, "byte", "bytes"), isoTime(record.time));
}

} // namespace

int runDiff(const Command &, const Arguments &arguments)
{
    const QString firstPath = arguments.positional().at(0);
    const QString secondPath = arguments.positional().at(1);
    std::unique_ptr<Catalogue> first =
        openDocument(firstPath, QStringLiteral("catalogue document"), false);
    if (!first)
        return Failure;
    std::unique_ptr<Catalogue> second =
        openDocument(secondPath, QStringLiteral("catalogue document"), false);
    if (!second)
        return Failure;
    // Bound before the pointers are moved: a move hands over ownership but leaves the catalogues
    // at their addresses, while first and second must not be used after it.
    const Catalogue &a = *first;
    const Catalogue &b = *second;
    Catalogue::keepUntilExit(std::move(first));
    Catalogue::keepUntilExit(std::move(second));
    // Both maps are needed before the first walk, which checks its own side for repeats and the
    // other side for the new place.
    const QHash<QString, QString> inA = places(a);
    const QHash<QString, QString> inB = places(b);

    const bool json = arguments.has(QStringLiteral("json"));
    const bool jsonLines = arguments.has(QStringLiteral("json-lines"));
    QByteArray out;
    out.reserve(1 << 17);
    if (json) {
        out += "{\"from\": ";
        appendJson(out, firstPath);
        out += ", \"to\": ";
        appendJson(out, secondPath);
        out += ", \"changes\": [";
    }
    // Indexed, like kinds, by the first argument of report: 0 added, 1 removed, 2 changed, 3
    // moved. The total and the summary also name each slot, so a new kind has to be added there as
    // well.
    qint64 counts[4] = {};
    const char *const kinds[4] = {"added", "removed", "changed", "moved"};
    qint64 shown = 0;
    // Counts one change and writes it in the chosen form. A null before or after leaves that key
    // out; detail serves the text form alone, since the JSON forms carry the records.
    auto report = [&](int kind, const QString &path, const Record *before, const Record *after,
                      const QString &detail) {
        ++counts[kind];
        if (json || jsonLines) {
            // The separator goes before each entry but the first, so the array never ends in a
            // comma.
            if (json)
                out += shown == 0 ? "\n " : ",\n ";
            out += "{\"change\": \"" + QByteArray(kinds[kind]) + "\", \"path\": ";
            appendJson(out, path);
            if (before) {
                out += ", \"before\": ";
                // The name is what follows the last slash: d/x has it at 1, so mid(2) gives x; a
                // bare name gives -1, so mid(0) keeps it whole.
                appendEntryJson(out, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), *before);
            }
            if (after) {
                out += ", \"after\": ";
                appendEntryJson(out, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), *after);
            }
            out += '}';
            if (jsonLines)
                out += '\n';
        } else {
            // Padded on the right to seven, the length of "removed" and "changed", so the paths
            // line up.
            out += QStringLiteral("%1 ").arg(QLatin1String(kinds[kind]), -7).toUtf8()
                   + shownName(path) + ": " + detail.toUtf8() + '\n';
        }
        ++shown;
        flushBlock(out);
    };

    // Each name once, where it is first listed: in the first document's order, then
    // what only the second lists, in its order.
    const auto walk = [](const Catalogue &catalogue,
                         const std::function<void(const QString &, const QString &)> &visit) {
        const Listing listing = catalogue.topLevel();
        // Failed output is looked for once per top-level entry, so the children of the current one
        // are still visited.
        for (int i = 0; i < listing.size() && !outputFailed(); ++i) {
            const QString name = listing.name(i);
            visit(QString(), name);
            const Listing children = catalogue.directory(name);
            for (int j = 0; j < children.size(); ++j)
                visit(name, children.name(j));
        }
    };
    walk(a, [&](const QString &directory, const QString &name) {
        if (inA.value(name) != directory)
            return; // listed again later: reported where first listed
        const Record before = lookUp(a, name);
        const auto there = inB.constFind(name);
        if (there == inB.cend()) {
            report(1, pathOf(directory, name), &before, nullptr, recordText(before));
            return;
        }
        const Record after = lookUp(b, name);
        // Place is compared before content, so an entry both moved and altered counts once, as
        // moved, though its JSON shows both records. With x under d in the first and under e in
        // the second, d/x is "now listed as e/x".
        if (there.value() != directory)
            report(3, pathOf(directory, name), &before, &after,
                   QStringLiteral("now listed as %1").arg(pathOf(there.value(), name)));
        else if (before.isDirectory != after.isDirectory || before.size != after.size
                 || before.time != after.time)
            report(2, pathOf(directory, name), &before, &after,
                   QStringLiteral("%1 -> %2").arg(recordText(before), recordText(after)));
    });
    walk(b, [&](const QString &directory, const QString &name) {
        // Names in both documents were settled by the first walk, so only those missing from inA
        // count as added.
        if (inB.value(name) != directory || inA.contains(name))
            return;
        const Record after = lookUp(b, name);
        report(0, pathOf(directory, name), nullptr, &after, recordText(after));
    });
    if (json)
        out += "]}\n";
    write(out);
    const qint64 total = counts[0] + counts[1] + counts[2] + counts[3];
    // The two paths go in last and in one call: in separate calls, a "%7" inside the first path
    // would be replaced by the second.
    summary(QStringLiteral("diff: %1 (%2 added, %3 removed, %4 changed, %5 moved) from %6 to %7")
                .arg(counted(total, "change", "changes"))
                .arg(counts[0])
                .arg(counts[1])
                .arg(counts[2])
                .arg(counts[3])
                .arg(firstPath, secondPath));
    return total == 0 ? Done : Finding;
}

} // namespace tool

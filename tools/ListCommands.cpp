// ls, tree and stat: the catalogue as a host browses it. They only read.
#include "Commands.h"
#include "Show.h"

namespace tool {

namespace {

// Json is one document, so runLs and runTree write its opening and closing around the entries;
// Text and JsonLines need no such frame, as each entry stands by itself.
enum class Form { Text, Json, JsonLines };

// Tests json-lines first, so it wins when both options are given; with neither, the form is Text.
Form formOf(const Arguments &arguments)
{
    if (arguments.has(QStringLiteral("json-lines")))
        return Form::JsonLines;
    return arguments.has(QStringLiteral("json")) ? Form::Json : Form::Text;
}

// One listed entry in the chosen form; inner for the entries of a directory under the
// top level, first for the first entry of its array in --json.
void appendListed(QByteArray &out, Form form, bool first, bool inner, const QString &name,
                  const Record &record, const QString &directory)
{
    // The caller's frame or the nesting tells where a Json entry belongs, so directory goes out
    // just with JsonLines, where no line has anything around it.
    switch (form) {
    case Form::Text:
        appendEntryLine(out, name, record, inner);
        break;
    case Form::Json:
        // The separator goes before an entry, not after it, so the array can be closed at any
        // point without a trailing comma, even when the caller's loop stops early.
        out += first ? "\n " : ",\n ";
        if (inner)
            out += ' ';
        appendEntryJson(out, name, record);
        break;
    case Form::JsonLines:
        appendEntryJson(out, name, record, &directory);
        out += '\n';
        break;
    }
}

} // namespace

int runLs(const Command &command, const Arguments &arguments)
{
    const ShownBackup backup = openShownBackup(command, arguments);
    if (!backup.catalogue)
        return backup.exit;
    // shown refers into backup, which therefore has to stay alive until the function returns.
    const Catalogue &shown = *backup.catalogue;
    const Form form = formOf(arguments);

    QString directory;
    Listing listing = shown.topLevel();
    if (arguments.positional().size() > 2) {
        directory = arguments.positional().at(2);
        // Slashes at both ends are dropped, however many: "/Docs//" becomes "Docs". An argument of
        // slashes alone becomes empty and keeps the top-level listing chosen above.
        while (directory.startsWith(QLatin1Char('/')))
            directory.remove(0, 1);
        while (directory.endsWith(QLatin1Char('/')))
            directory.chop(1);
        if (!directory.isEmpty()) {
            listing = shown.directory(directory);
            // An invalid listing means no such directory, unlike a valid one with no entries,
            // which is listed as empty. The two-string arg() fills both places in one pass, so a
            // "%2" inside the typed name stays as typed.
            if (!listing.isValid())
                return fail(QStringLiteral("%1 is not a directory in the catalogue %2.")
                                .arg(arguments.positional().at(2),
                                     backupPath(backup.root, backup.id, QStringLiteral(".xml"))),
                            Finding);
        }
    }

    QByteArray out;
    out.reserve(1 << 17);
    if (form == Form::Json) {
        out += "{\"catalogue\": ";
        appendJson(out, backupPath(backup.root, backup.id, QStringLiteral(".xml")));
        out += ", \"directory\": ";
        appendJson(out, directory);
        out += ", \"entries\": [";
    }
    Totals totals;
    // A false from flushBlock ends the loop early; the totals then cover the entries visited so
    // far. What is still in out after the last entry goes out with write below.
    for (int i = 0; i < listing.size() && flushBlock(out); ++i) {
        const QString name = listing.name(i);
        // Records are found by name alone, so the same call serves the top level and a directory.
        const Record record = lookUp(shown, name);
        totals.add(record);
        appendListed(out, form, i == 0, false, name, record, directory);
    }
    if (form == Form::Json) {
        out += "],\n \"totals\": ";
        appendTotalsJson(out, totals);
        out += "}\n";
    }
    write(out);
    summary(totalsText(totals));
    return Done;
}

int runTree(const Command &command, const Arguments &arguments)
{
    const ShownBackup backup = openShownBackup(command, arguments);
    if (!backup.catalogue)
        return backup.exit;
    const Catalogue &shown = *backup.catalogue;
    const Form form = formOf(arguments);

    QByteArray out;
    out.reserve(1 << 17);
    if (form == Form::Json) {
        out += "{\"catalogue\": ";
        appendJson(out, backupPath(backup.root, backup.id, QStringLiteral(".xml")));
        out += ", \"entries\": [";
    }
    Totals totals;
    // totals.entries doubles as the progress count: it rises by one with each record added, in the
    // outer and the inner loop alike.
    Progress progress(QStringLiteral("writing"), QStringLiteral("entries"), shown.recordCount());
    const QString top;
    const Listing listing = shown.topLevel();
    for (int i = 0; i < listing.size() && flushBlock(out); ++i) {
        const QString name = listing.name(i);
        const Record record = lookUp(shown, name);
        totals.add(record);
        progress.step(totals.entries);
        // A file gets an empty Listing, so the inner loop does nothing for it.
        const Listing children = record.isDirectory ? shown.directory(name) : Listing();
        appendListed(out, form, i == 0, false, name, record, top);
        // Takes back the closing brace appendListed just wrote, so that "children" becomes a
        // further member of the same object; "]}" after the inner loop closes both. No flushBlock
        // call may come in between, since the brace has to be the last byte still in out.
        if (form == Form::Json && record.isDirectory) {
            out.chop(1);
            out += ", \"children\": [";
        }
        // Stopping here leaves the outer loop to stop at its own flushBlock test, after the
        // brackets opened for this directory are closed.
        for (int j = 0; j < children.size() && flushBlock(out); ++j) {
            const QString child = children.name(j);
            const Record inner = lookUp(shown, child);
            totals.add(inner);
            progress.step(totals.entries);
            appendListed(out, form, j == 0, true, child, inner, name);
        }
        if (form == Form::Json && record.isDirectory)
            out += "]}";
    }
    if (form == Form::Json) {
        out += "],\n \"totals\": ";
        appendTotalsJson(out, totals);
        out += "}\n";
    }
    write(out);
    progress.finish();
    summary(totalsText(totals));
    return Done;
}

int runStat(const Command &command, const Arguments &arguments)
{
    const ShownBackup backup = openShownBackup(command, arguments);
    if (!backup.catalogue)
        return backup.exit;
    const Catalogue &shown = *backup.catalogue;
    // The argument count is not tested here, so the command needs its third positional argument
    // checked before this runs.
    const QString name = arguments.positional().at(2);

    // Where the name is listed ("" for the top level): a name can be listed in several
    // places, or nowhere and still be looked up.
    QStringList listed;
    const Listing top = shown.topLevel();
    // Places are collected in catalogue order: if the top level is b, a and b also lists a, then
    // stat of a gives "b" and "", printed as "directory b, top level".
    for (int i = 0; i < top.size(); ++i) {
        const QString entry = top.name(i);
        if (entry == name)
            listed.append(QString());
        const Listing children = shown.directory(entry);
        for (int j = 0; j < children.size(); ++j) {
            if (children.name(j) == name)
                listed.append(entry);
        }
    }

    Record record;
    // The lookup does not depend on the scan above, so a record listed nowhere is still shown.
    // Names are compared whole, which is why a path gets the hint.
    if (!shown.find(name, &record))
        return fail(QStringLiteral("%1 is not in the catalogue %2%3.")
                        .arg(name, backupPath(backup.root, backup.id, QStringLiteral(".xml")),
                             name.contains(QLatin1Char('/'))
                                 ? QStringLiteral(" (give a bare name, not a path)")
                                 : QString()),
                    Finding);
    const Listing children = shown.directory(name);

    // One object either way: --json-lines gives it on its one line, as --json does.
    if (arguments.has(QStringLiteral("json")) || arguments.has(QStringLiteral("json-lines"))) {
        QByteArray out;
        appendEntryJson(out, name, record);
        // Drops the object's closing brace so that "listed", and "count" for a directory, join the
        // entry's own members; the brace is put back at the end.
        out.chop(1);
        out += ", \"listed\": [";
        for (int i = 0; i < listed.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendJson(out, listed.at(i));
        }
        out += ']';
        if (record.isDirectory)
            out += ", \"count\": " + QByteArray::number(children.size());
        out += "}\n";
        write(out);
        return Done;
    }
    printLine(QStringLiteral("name    %1").arg(name));
    printLine(QStringLiteral("type    %1")
                  .arg(record.isDirectory ? QLatin1String("directory") : QLatin1String("file")));
    printLine(QStringLiteral("size    %1").arg(counted(record.size, "byte", "bytes")));
    printLine(QStringLiteral("time    %1 (%2)").arg(isoTime(record.time)).arg(record.time));
    // The empty string that stands for the top level is spelled out for the text form, while the
    // JSON form keeps it as "".
    QStringList places;
    for (const QString &directory : qAsConst(listed))
        places.append(directory.isEmpty() ? QStringLiteral("top level")
                                          : QStringLiteral("directory ") + directory);
    printLine(
        QStringLiteral("listed  %1")
            .arg(places.isEmpty() ? QStringLiteral("nowhere") : places.join(QStringLiteral(", "))));
    if (record.isDirectory)
        printLine(QStringLiteral("holds   %1").arg(counted(children.size(), "entry", "entries")));
    return Done;
}

} // namespace tool

// rebuild: a new catalogue from the backup folder on disk, for a catalogue document
// that is lost or damaged; restore: a kept document back in its place.
//
// The catalogue has to carry the files' modification times, which the library's updates
// cannot stamp. So the tool makes the records itself, has the library write the
// document and read it back from a scratch copy, keeps the present document as
// "<id>.xml.bak", and puts the new one in place with the library's own atomic save.
// No file of the backup folder is touched.
#include "Commands.h"
#include "DiskScan.h"
#include "Show.h"

#include "catalogue/Recording.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

namespace tool {

namespace {

// Examples of each kind of change shown before a rebuild.
constexpr int examples = 5;

// One entry of the catalogue to be made. plan() fills these, changes() marks them, and
// catalogueOf() and firstDifference() both walk them in the same order.
struct Planned
{
    Planned(const QString &directory, const QString &name, const Record &record)
        : directory(directory), name(name), record(record)
    {}
    Planned() = default;

    QString directory; // "" at the top level
    QString name;
    Record record;
    // Starts false and is set by changes(); an entry still false after that walk is counted as
    // added.
    bool seen = false; // found in the present catalogue at its place
};

struct Plan
{
    // The order is part of the contract: catalogueOf() adds a directory before the files in it,
    // and firstDifference() expects the library to list the entries in this same sequence.
    QVector<Planned> entries; // directories, each followed by its files, then loose files
    QStringList skipped;      // "path: why", for the notes on stderr
    Totals totals;
};

// Where the present catalogue first lists each name: "" for the top level, else its
// directory.
QHash<QString, QString> placesIn(const Catalogue &catalogue)
{
    QHash<QString, QString> place;
    const Listing top = catalogue.topLevel();
    for (int i = 0; i < top.size(); ++i) {
        const QString name = top.name(i);
        if (!place.contains(name))
            place.insert(name, QString());
        const Listing children = catalogue.directory(name);
        for (int j = 0; j < children.size(); ++j) {
            if (!place.contains(children.name(j)))
                place.insert(children.name(j), name);
        }
    }
    return place;
}

// Every folder of the top level becomes a directory, as updateDir records any folder,
// and every file of the top level or of a top-level folder an entry: where the present
// catalogue lists it, when that place is still there, or else where the library lists
// a new file of that name. A file stored outside the directory its name gives (a move
// that kept the name) is so kept, where the library itself lists it.
Plan plan(const BackupOnDisk &backup, const Catalogue *present)
{
    Plan plan;
    QSet<QString> names; // one name space for every entry of a catalogue
    auto take = [&](const QString &path, const DiskEntry &entry) {
        if (!entry.carriable) {
            plan.skipped.append(path
                                + QStringLiteral(": the name is not valid UTF-8, which the "
                                                 "catalogue cannot carry"));
            return false;
        }
        if (!documentHolds(entry.name)) {
            plan.skipped.append(
                path + QStringLiteral(": the catalogue document cannot carry this name"));
            return false;
        }
        if (names.contains(entry.name)) {
            plan.skipped.append(path
                                + QStringLiteral(": the catalogue holds one entry per name, "
                                                 "and this name is taken already"));
            return false;
        }
        names.insert(entry.name);
        return true;
    };
    // A file whose size is what the catalogue holds keeps the time recorded for it: the
    // host stamped that time when it reported the file.
    auto recordOf = [present](const DiskEntry &entry) {
        Record record;
        record.isDirectory = entry.isDirectory;
        // Sizes are 32 bits in the catalogue, as the library records them.
        record.size = entry.isDirectory ? 0 : static_cast<quint32>(entry.size);
        record.time = entry.modified;
        Record kept;
        if (present && present->find(entry.name, &kept) && kept.isDirectory == record.isDirectory
            && kept.size == record.size)
            record.time = kept.time;
        return record;
    };

    // The directories first: a file may be listed in any of them.
    QVector<QString> directories;
    QHash<QString, QVector<Planned>> filesIn; // "" for the top level
    for (const DiskEntry &top : backup.entries) {
        if (top.isDirectory && take(top.name + QLatin1Char('/'), top)) {
            directories.append(top.name);
            filesIn.insert(top.name, {Planned{QString(), top.name, recordOf(top)}});
        }
    }
    const QHash<QString, QString> places = present ? placesIn(*present) : QHash<QString, QString>();
    auto place = [&](const QString &path, const DiskEntry &file) {
        if (!take(path, file))
            return;
        QString directory = places.value(file.name, QStringLiteral("/"));
        if (directory == QLatin1String("/")
            || (!directory.isEmpty() && !filesIn.contains(directory)))
            directory = backupfiles::directoryOfNewFile(file.name).toString();
        if (!filesIn.contains(directory))
            directory.clear();
        filesIn[directory].append(Planned{directory, file.name, recordOf(file)});
    };
    for (const DiskEntry &top : backup.entries) {
        if (!top.isDirectory) {
            place(top.name, top);
            continue;
        }
        if (!filesIn.contains(top.name))
            continue; // left out above, with its entries
        for (const DiskEntry &inner : top.entries) {
            const QString path = top.name + QLatin1Char('/') + inner.name;
            if (inner.isDirectory)
                plan.skipped.append(path + QStringLiteral("/: a folder inside a directory"));
            else
                place(path, inner);
        }
    }
    for (const QString &directory : qAsConst(directories))
        plan.entries += filesIn.value(directory);
    plan.entries += filesIn.value(QString());
    for (const Planned &entry : qAsConst(plan.entries))
        plan.totals.add(entry.record);
    return plan;
}

// Gives the path as shown in messages: "ab" and "abcd" become "ab/abcd", while an empty directory
// gives the bare name without a leading slash.
QString pathOf(const QString &directory, const QString &name)
{
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

struct Changes
{
    qint64 added = 0, removed = 0, changed = 0;
    // Removed entries of 0 bytes with no file on disk, which lose nothing: what the
    // library records for a copy from nothing and for an Info.plist the backup lacks.
    qint64 removedEmpty = 0;
    QStringList addedExamples, removedExamples, changedExamples;
};

// What the plan changes against the catalogue that stands now.
Changes changes(Plan &plan, const Catalogue &present)
{
    Changes result;
    QHash<QString, int> planned;
    planned.reserve(plan.entries.size());
    for (int i = 0; i < plan.entries.size(); ++i)
        planned.insert(plan.entries.at(i).name, i);
    auto note = [](QStringList &list, const QString &directory, const QString &name) {
        if (list.size() < examples)
            list.append(pathOf(directory, name));
    };
    auto visit = [&](const QString &directory, const QString &name) {
        const int at = planned.value(name, -1);
        Planned *entry = at < 0 ? nullptr : &plan.entries[at];
        if (!entry || entry->directory != directory || entry->seen) {
            ++result.removed;
            Record record;
            if (!entry && present.find(name, &record) && !record.isDirectory && record.size == 0)
                ++result.removedEmpty;
            note(result.removedExamples, directory, name);
            return;
        }
        entry->seen = true;
        const Record record = lookUp(present, name);
        if (record.isDirectory != entry->record.isDirectory || record.size != entry->record.size
            || record.time != entry->record.time) {
            if (++result.changed <= examples)
                result.changedExamples.append(
                    QStringLiteral("%1 (%2 bytes at %3 -> %4 bytes at %5)")
                        .arg(pathOf(directory, name))
                        .arg(record.size)
                        .arg(isoTime(record.time))
                        .arg(entry->record.size)
                        .arg(isoTime(entry->record.time)));
        }
    };
    const Listing top = present.topLevel();
    for (int i = 0; i < top.size(); ++i) {
        const QString name = top.name(i);
        visit(QString(), name);
        const Listing children = present.directory(name);
        for (int j = 0; j < children.size(); ++j)
            visit(name, children.name(j));
    }
    for (const Planned &entry : qAsConst(plan.entries)) {
        if (!entry.seen) {
            ++result.added;
            note(result.addedExamples, entry.directory, entry.name);
        }
    }
    return result;
}

// Writes one summary line with the full counts, then the examples of each kind.
void printChanges(const Changes &changes, const QString &document)
{
    summary(QStringLiteral("rebuild: against %1: %2 added, %3 removed, %4 changed")
                .arg(document)
                .arg(changes.added)
                .arg(changes.removed)
                .arg(changes.changed));
    const auto list = [](const char *what, const QStringList &names, qint64 count) {
        for (const QString &name : names)
            printError(QStringLiteral("  %1 %2").arg(QLatin1String(what), name));
        // With 12 entries removed and 5 of them listed, this line reads "... and 7 more".
        if (count > names.size())
            printError(QStringLiteral("  %1 ... and %2 more")
                           .arg(QLatin1String(what))
                           .arg(count - names.size()));
    };
    // The words are padded to seven characters so that the paths line up in one column.
    list("added  ", changes.addedExamples, changes.added);
    list("removed", changes.removedExamples, changes.removed);
    list("changed", changes.changedExamples, changes.changed);
}

// Builds the catalogue in memory; nothing is written to disk here. It depends on the plan's order,
// in which a directory comes before its files.
std::unique_ptr<Catalogue> catalogueOf(const Plan &plan)
{
    std::unique_ptr<Catalogue> catalogue(new Catalogue);
    for (const Planned &entry : plan.entries) {
        // No size is passed for a directory. recordOf() planned it as 0, and firstDifference()
        // checks that the library gives 0 back.
        if (entry.record.isDirectory)
            catalogue->addDirectory(entry.name, entry.record.time);
        else
            catalogue->addFile(entry.directory, entry.name, entry.record.size, entry.record.time);
    }
    return catalogue;
}

// The first entry that the library, reading bytes back, does not give as planned.
QString firstDifference(const QByteArray &bytes, const QString &id, const Plan &plan,
                        QString *error)
{
    // Removed with its contents when the function returns. The file object is declared after it
    // and so is destroyed, and closed, before the folder goes.
    QTemporaryDir scratch;
    QFile copy(backupPath(scratch.path(), id, QStringLiteral(".xml")));
    // write() may only fill a buffer, so a full disk can show first at flush(); both are checked.
    // The failure goes into error and the returned string is empty, which alone would look like
    // success, so the caller has to test error first.
    if (!scratch.isValid() || !copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()
        || !copy.flush()) {
        *error = QStringLiteral("the scratch copy %1 of the new catalogue could not be written")
                     .arg(copy.fileName());
        return QString();
    }
    copy.close();
    Catalogue read;
    // Any other outcome means that the library does not accept its own output, and then no single
    // entry can be named.
    if (read.read(copy.fileName()) != Reading::Read)
        return QStringLiteral("the whole document");
    // Position in the top-level listing. Together with inDirectory, the position within the
    // current directory, it lets one pass over the plan check order as well as content.
    int listed = 0;
    QString directory;
    int inDirectory = 0;
    const Listing top = read.topLevel();
    for (const Planned &entry : plan.entries) {
        Record record;
        // Kind, size and time are looked up by name first; the position in the listings is checked
        // after that.
        if (!read.find(entry.name, &record) || record.isDirectory != entry.record.isDirectory
            || record.size != entry.record.size || record.time != entry.record.time)
            return pathOf(entry.directory, entry.name);
        if (entry.directory.isEmpty()) {
            // The bounds test stands first, so the index moves on only when there is a name to
            // compare.
            if (listed >= top.size() || top.name(listed++) != entry.name)
                return entry.name;
            // A directory opens a new run of files and the count within it starts again at 0. A
            // loose file leaves the name empty, so no planned file can match it as its directory.
            directory = entry.record.isDirectory ? entry.name : QString();
            inDirectory = 0;
        } else {
            const Listing children = read.directory(entry.directory);
            // The first test holds the file to the directory most recently passed in the plan; the
            // others hold it to its position in that directory's listing.
            if (entry.directory != directory || inDirectory >= children.size()
                || children.name(inDirectory++) != entry.name)
                return pathOf(entry.directory, entry.name);
        }
    }
    // Each planned entry has been found by now, so a difference here means extra ones: with 3
    // planned at the top level and 4 listed, the result is "the top level".
    return listed == top.size() ? QString() : QStringLiteral("the top level");
}

// Reads a file completely or returns false. On false, bytes may have been overwritten with a part
// of the content and must not be used.
bool readWhole(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.readAll();
    // readAll() has no failure result of its own, so the error state is asked. The size comparison
    // also catches a read that ended short or a file that changed length meanwhile.
    return file.error() == QFileDevice::NoError && bytes->size() == file.size();
}

// Whether a kept copy at path may be written over: nothing there, or the very bytes
// about to be kept (what a rebuild stopped between its two steps leaves).
bool mayKeepAt(const QString &path, const QByteArray &bytes)
{
    if (!QFileInfo::exists(path))
        return true;
    QByteArray standing;
    // A file that stands there but cannot be read counts as blocking, since its content cannot be
    // shown to be the same.
    return readWhole(path, &standing) && standing == bytes;
}

} // namespace

int runRebuild(const Command &command, const Arguments &arguments)
{
    QString root, id, error;
    if (!backupArguments(arguments, &root, &id, &error))
        return usageError(command, error);
    const bool dryRun = arguments.has(QStringLiteral("dry-run"));
    const bool force = arguments.has(QStringLiteral("force"));
    const QString folder = backupPath(root, id, QString());
    const QString document = backupPath(root, id, QStringLiteral(".xml"));
    const QString kept = document + QStringLiteral(".bak");
    // A session that died left its calls' sizes and times in its journal, which a
    // rebuild from the disk would lose.
    const QString journal = document + QStringLiteral(".journal");
    const bool journalStands = QFileInfo::exists(journal);
    const QString journalRefusal =
        QStringLiteral("the session journal %1 stands beside the document: backupfiles recover "
                       "%2 %3 writes the catalogue it holds, with the sizes and times the host "
                       "recorded, which a rebuild would lose")
            .arg(journal, root, id);
    if (journalStands && !force && !dryRun)
        return fail(journalRefusal
                        + QStringLiteral("; nothing was changed. Give --force to rebuild all the "
                                         "same."),
                    Refused);

    std::unique_ptr<Catalogue> present(new Catalogue);
    Reading reading;
    {
        Busy busy(QStringLiteral("reading %1").arg(document));
        reading = present->read(document);
    }
    const Catalogue &standing = *present;
    Catalogue::keepUntilExit(std::move(present));
    // The bytes to keep; a dry run needs them only to tell whether a kept copy blocks.
    QByteArray presentBytes;
    const bool keeping = reading != Reading::Missing;
    if (keeping && (!dryRun || QFileInfo::exists(kept)) && !readWhole(document, &presentBytes)
        && !dryRun)
        return fail(QStringLiteral("the present document %1 cannot be read, so it could not be "
                                   "kept; nothing was changed.")
                        .arg(document));
    const bool blocked = keeping && !mayKeepAt(kept, presentBytes);
    if (blocked && !dryRun)
        return fail(
            QStringLiteral("%1 holds another document already; move it away so that the "
                           "document being replaced can be kept there. Nothing was changed.")
                .arg(kept),
            Refused);

    BackupOnDisk backup;
    if (!scanBackup(folder, &backup, &error))
        return fail(error + QLatin1Char('.'));
    Plan plan = tool::plan(backup, reading == Reading::Read ? &standing : nullptr);
    for (const QString &skipped : qAsConst(plan.skipped))
        printError(QStringLiteral("backupfiles: note: left out %1.").arg(skipped));
    Changes change;
    if (reading == Reading::Read) {
        change = changes(plan, standing);
        printChanges(change, document);
    } else if (reading == Reading::Refused) {
        printError(QStringLiteral("backupfiles: note: the present document is damaged (%1); "
                                  "it is kept as %2.")
                       .arg(refusalReason(standing.refusedBytes()), kept));
    }
    const bool refused = reading == Reading::Read && change.removed > change.removedEmpty && !force;

    if (dryRun) {
        QByteArray out;
        out.reserve(1 << 17);
        for (const Planned &entry : qAsConst(plan.entries)) {
            if (!flushBlock(out))
                break;
            appendEntryLine(out, entry.name, entry.record, !entry.directory.isEmpty());
        }
        write(out);
        summary(QStringLiteral("rebuild --dry-run: would write %1 (%2)")
                    .arg(document, totalsText(plan.totals)));
        if (reading != Reading::Missing)
            summary(QStringLiteral("rebuild --dry-run: would keep the present document as %1%2")
                        .arg(kept, blocked ? QStringLiteral(
                                       ", but a different document stands there already")
                                           : QString()));
        if (journalStands)
            summary(QStringLiteral("rebuild --dry-run: would refuse without --force: ")
                    + journalRefusal);
        if (refused)
            summary(QStringLiteral("rebuild --dry-run: would refuse without --force: %1 of the "
                                   "readable catalogue would be dropped")
                        .arg(counted(change.removed, "entry", "entries")));
        return Done;
    }

    if (refused)
        return fail(QStringLiteral("the rebuilt catalogue would drop %1 of the readable catalogue "
                                   "%2 (listed above); nothing was changed. Give --force to "
                                   "rebuild all the same (the present document is kept as %3).")
                        .arg(counted(change.removed, "entry", "entries"), document, kept),
                    Refused);
    const QByteArray bytes = catalogueOf(plan)->document();
    const QString difference = firstDifference(bytes, id, plan, &error);
    if (!error.isEmpty())
        return fail(error + QStringLiteral("; nothing was changed."));
    if (!difference.isEmpty())
        return fail(QStringLiteral("the library reads %1 of the new catalogue back otherwise "
                                   "than it was written; nothing was changed.")
                        .arg(difference));

    if (keeping && !saveDocument(kept, presentBytes))
        return fail(QStringLiteral("the present document %1 could not be kept as %2; nothing "
                                   "was changed.")
                        .arg(document, kept));
    if (!saveDocument(document, bytes))
        return fail(QStringLiteral("the new catalogue could not be written to %1; the present "
                                   "document stands unchanged.")
                        .arg(document));
    summary(QStringLiteral("rebuild: wrote %1 from %2 (%3)")
                .arg(document, folder, totalsText(plan.totals)));
    if (reading != Reading::Missing)
        summary(QStringLiteral("rebuild: kept the previous document as %1").arg(kept));
    return Done;
}

int runRestore(const Command &command, const Arguments &arguments)
{
    QString root, id, error;
    if (!backupArguments(arguments, &root, &id, &error))
        return usageError(command, error);
    const QString document = backupPath(root, id, QStringLiteral(".xml"));
    QString from = arguments.value(QStringLiteral("from"));
    if (!from.isEmpty() && from != QLatin1String("bak") && from != QLatin1String("damaged"))
        return usageError(command,
                          QStringLiteral("--from takes bak or damaged, not \"%1\"").arg(from));
    if (from.isEmpty()) {
        const bool bak = QFileInfo::exists(document + QStringLiteral(".bak"));
        const bool damaged = QFileInfo::exists(document + QStringLiteral(".damaged"));
        if (bak && damaged)
            return usageError(command, QStringLiteral("both %1.bak and %1.damaged stand; say which "
                                                      "with --from bak or --from damaged")
                                           .arg(document));
        if (!bak && !damaged)
            return fail(
                QStringLiteral("there is no %1.bak or %1.damaged to restore.").arg(document));
        from = bak ? QStringLiteral("bak") : QStringLiteral("damaged");
    }
    const QString source = document + QLatin1Char('.') + from;

    // The library is the judge: a document it would refuse again is no restoration.
    if (!openDocument(source, QStringLiteral("kept document"), false))
        return Failure;
    QByteArray restored;
    if (!readWhole(source, &restored))
        return fail(QStringLiteral("the kept document %1 cannot be read; nothing was changed.")
                        .arg(source));
    QByteArray replaced;
    const bool replacing = QFileInfo::exists(document);
    if (replacing && !readWhole(document, &replaced))
        return fail(QStringLiteral("the present document %1 cannot be read, so it could not be "
                                   "kept; nothing was changed.")
                        .arg(document));
    if (replacing && replaced == restored)
        return fail(QStringLiteral("%1 holds the same document as %2 already; nothing was changed.")
                        .arg(document, source),
                    Done);

    // The kept document stays where it is and a copy of it takes the document's place;
    // the document it replaces is kept beside it first, each step atomic. A second
    // restore then finds the two alike and changes nothing.
    const QString aside = document + QStringLiteral(".replaced");
    if (replacing) {
        if (!mayKeepAt(aside, replaced))
            return fail(QStringLiteral("%1 holds another document; move it away first. Nothing "
                                       "was changed.")
                            .arg(aside),
                        Refused);
        if (!saveDocument(aside, replaced))
            return fail(QStringLiteral("the present document could not be kept as %1; nothing "
                                       "was changed.")
                            .arg(aside));
    }
    if (!saveDocument(document, restored))
        return fail(QStringLiteral("%1 could not be written; the present document stands "
                                   "unchanged%2.")
                        .arg(document, replacing
                                           ? QStringLiteral(" (and a copy of it as %1)").arg(aside)
                                           : QString()));
    summary(QStringLiteral("restore: %1 now holds the document from %2%3")
                .arg(document, source,
                     replacing
                         ? QStringLiteral("; the document it replaced is kept as %1").arg(aside)
                         : QString()));
    return Done;
}

} // namespace tool

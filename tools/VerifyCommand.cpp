// verify: the catalogue against the backup folder on disk. It only reads.
#include "Commands.h"
#include "DiskScan.h"
#include "Show.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace tool {

namespace {

// The findings, in the order of their names, then the notes: what the library's own
// rules make of ordinary calls, which no host can avoid and no rebuild should undo.
enum class Kind { Kind, Missing, Size, Twice, Untracked, Elsewhere, Empty, Unreported };
constexpr int kinds = 8;

bool isNote(Kind kind)
{
    return kind >= Kind::Elsewhere;
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Kind:
        return "kind";
    case Kind::Missing:
        return "missing";
    case Kind::Size:
        return "size";
    case Kind::Twice:
        return "twice";
    case Kind::Untracked:
        return "untracked";
    case Kind::Elsewhere:
        return "elsewhere";
    case Kind::Empty:
        return "empty";
    case Kind::Unreported:
        return "unreported";
    }
    return "";
}

// A finding about the entry name in directory ("" for the top level). Names share
// their text with the catalogue, so a million findings cost little more than their
// own fields.
struct Drift
{
    Drift(const QString &directory, const QString &name, Kind kind)
        : directory(directory), name(name), kind(kind)
    {}
    Drift() = default;

    QString directory;
    QString name;
    Kind kind = Kind::Missing;
    // For a kind or moved finding, what the catalogue says the entry is; for an untracked one,
    // what the disk says.
    bool isDirectory = false;
    bool carriable = true;
    // Filled in for size findings. The disk size keeps its full 64 bits, although the comparison
    // looks at the low 32.
    qint64 listedSize = 0;
    qint64 diskSize = 0;
    QString storedIn; // moved: the directory the disk holds it in
};

QString pathOf(const QString &directory, const QString &name)
{
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

// Orders as the paths "directory/name" would, without making them.
bool before(const Drift &a, const Drift &b)
{
    // Two entries of directories: directories of one length order as their paths do,
    // whatever follows them, so only those of other lengths need the walk below.
    if (!a.directory.isEmpty() && !b.directory.isEmpty()) {
        // Both paths begin with the same "directory/", so the names decide. For one name the kind
        // does, which fixes the order of two findings about one entry.
        if (a.directory == b.directory) {
            if (a.name != b.name)
                return a.name < b.name;
            return std::strcmp(kindName(a.kind), kindName(b.kind)) < 0;
        }
        // Different directories of equal length differ somewhere before the "/", so the entry
        // names cannot change the order.
        if (a.directory.size() == b.directory.size())
            return a.directory < b.directory;
    }
    // A path in up to two pieces: directory and name, or for a top-level entry the name alone as
    // piece 0.
    const auto part = [](const Drift &d, int i) -> QStringView {
        if (d.directory.isEmpty())
            return i == 0 ? QStringView(d.name) : QStringView();
        return i == 0 ? QStringView(d.directory) : QStringView(d.name);
    };
    // Compare piece by piece: directory, "/", name.
    const auto charAt = [&part](const Drift &d, int &piece, int &at) -> int {
        // Returns the next UTF-16 unit and moves the cursor (piece, at) on, with a "/" between the
        // pieces and -1 at the end. As -1 is below every unit, a path sorts before a longer one
        // that starts with it: "3d", then "3d-a", then "3d/a", since "-" is 0x2D and "/" is 0x2F.
        for (;;) {
            if (piece == 0) {
                const QStringView first = part(d, 0);
                if (at < first.size())
                    return first.at(at++).unicode();
                if (d.directory.isEmpty())
                    return -1;
                piece = 1;
                at = 0;
                return '/';
            }
            const QStringView second = part(d, 1);
            if (at < second.size())
                return second.at(at++).unicode();
            return -1;
        }
    };
    int pa = 0, ia = 0, pb = 0, ib = 0;
    for (;;) {
        const int ca = charAt(a, pa, ia);
        const int cb = charAt(b, pb, ib);
        if (ca != cb)
            return ca < cb;
        // Both paths ended together, so they are equal and the kind decides. Equal kinds compare
        // as not less, which std::sort requires.
        if (ca < 0)
            return std::strcmp(kindName(a.kind), kindName(b.kind)) < 0;
    }
}

QString detailOf(const Drift &drift)
{
    switch (drift.kind) {
    case Kind::Kind:
        return drift.isDirectory ? QStringLiteral("a directory in the catalogue, a file on disk")
                                 : QStringLiteral("a file in the catalogue, a directory on disk");
    case Kind::Missing:
        return QStringLiteral("in the catalogue, not on disk");
    case Kind::Elsewhere:
        return QStringLiteral("listed %1 in the catalogue, stored as %2 on disk: the library "
                              "lists a name where it was first recorded")
            .arg(drift.directory.isEmpty() ? QStringLiteral("at the top level")
                                           : QStringLiteral("in ") + drift.directory,
                 pathOf(drift.storedIn, drift.name));
    case Kind::Empty:
        return QStringLiteral("listed with 0 bytes, not on disk: the library records 0 bytes "
                              "for a copy from a missing source and for an Info.plist the "
                              "backup lacks");
    case Kind::Unreported:
        return QStringLiteral("a folder on disk that no updateDir reported; the catalogue "
                              "lists the entries in it by name");
    case Kind::Size:
        return QStringLiteral("%1 bytes in the catalogue, %2 on disk")
            .arg(drift.listedSize)
            .arg(drift.diskSize);
    case Kind::Twice:
        return QStringLiteral("listed more than once in the catalogue");
    case Kind::Untracked:
        if (!drift.carriable)
            return QStringLiteral(
                "on disk, and its name is not valid UTF-8, so no catalogue can list it");
        return drift.isDirectory && !drift.directory.isEmpty()
                   ? QStringLiteral("a folder on disk, which the catalogue cannot hold")
                   : QStringLiteral("on disk, not in the catalogue");
    }
    return QString();
}

struct Comparison
{
    QVector<Drift> findings;
    // Counts the top level and the entries of its directories. A directory listed twice adds its
    // entries twice.
    qint64 catalogueEntries = 0;
    qint64 diskEntries = 0;
};

// One list of the catalogue against one folder on disk.
void compareList(const Catalogue &catalogue, const QString &directory, const Listing &listing,
                 const QVector<DiskEntry> *disk, QVector<Drift> &findings, QVector<Drift> &missing,
                 QVector<const DiskEntry *> &untracked, QVector<QString> &untrackedIn,
                 QVector<const QVector<DiskEntry> *> *folders)
{
    // Points into *disk, which must not change meanwhile. Names that are not carriable stay out,
    // so no catalogue entry can match them.
    QHash<QString, const DiskEntry *> onDisk;
    if (disk) {
        onDisk.reserve(disk->size());
        for (const DiskEntry &entry : *disk) {
            if (entry.carriable)
                onDisk.insert(entry.name, &entry);
        }
    }
    QSet<QString> listed;
    QSet<QString> twice;
    listed.reserve(listing.size());
    // The caller reads folders by the index in this listing, so when it is given, each pass
    // appends exactly one item to it, null included, whichever branch is taken.
    for (int i = 0; i < listing.size(); ++i) {
        const QString name = listing.name(i);
        if (listed.contains(name)) {
            // A name listed twice in one place is written twice at every release.
            if (!twice.contains(name)) {
                twice.insert(name);
                findings.append(Drift{directory, name, Kind::Twice});
            }
            if (folders)
                folders->append(nullptr);
            continue;
        }
        listed.insert(name);
        const DiskEntry *found = onDisk.value(name);
        // Whether a missing entry is a directory is looked up only if it may have moved.
        const Record record = found ? lookUp(catalogue, name) : Record();
        // In compare's calls, missing and findings are one and the same vector. Both are only
        // appended to here, and no reference into them is kept.
        if (!found) {
            missing.append(Drift{directory, name, Kind::Missing});
        } else if (found->isDirectory != record.isDirectory) {
            Drift drift{directory, name, Kind::Kind};
            drift.isDirectory = record.isDirectory;
            findings.append(drift);
        } else if (!record.isDirectory && static_cast<quint32>(found->size) != record.size) {
            // The catalogue holds sizes in 32 bits, as the library records them.
            Drift drift{directory, name, Kind::Size};
            // The cast in the test keeps the low 32 bits: a file of 4294967306 bytes becomes 10
            // and matches a record of 10.
            drift.listedSize = record.size;
            drift.diskSize = found->size;
            findings.append(drift);
        }
        // A folder is handed on only if both sides hold a directory. For a listed directory, null
        // makes compare report its entries as missing; a disk folder that the catalogue calls a
        // file is left to the loop over uncompared folders.
        if (folders && found && found->isDirectory && record.isDirectory)
            folders->append(&found->entries);
        else if (folders)
            folders->append(nullptr);
    }
    if (disk) {
        for (const DiskEntry &entry : *disk) {
            // An entry that is not carriable is untracked even if its text equals a listed name,
            // in step with its absence from onDisk.
            if (!listed.contains(entry.name) || !entry.carriable) {
                // The two lists grow together, so one index gives an entry and the folder it lies
                // in.
                untracked.append(&entry);
                untrackedIn.append(directory);
            }
        }
    }
}

Comparison compare(const Catalogue &catalogue, const BackupOnDisk &backup)
{
    Comparison result;
    // Missing entries go among the findings at once; those that turn out stored
    // elsewhere become moved below.
    QVector<Drift> &missing = result.findings;
    QVector<const DiskEntry *> untracked;
    QVector<QString> untrackedIn;
    QVector<const QVector<DiskEntry> *> folders;

    const Listing top = catalogue.topLevel();
    compareList(catalogue, QString(), top, &backup.entries, result.findings, missing, untracked,
                untrackedIn, &folders);
    result.catalogueEntries = top.size();
    // Disk folders that the top level does not list as directories: all their entries
    // are untracked as well.
    QSet<const QVector<DiskEntry> *> compared;
    QSet<QString> done;
    Progress progress(QStringLiteral("comparing"), QStringLiteral("directories"), top.size());
    for (int i = 0; i < top.size(); ++i) {
        progress.stepEach(i);
        const QString name = top.name(i);
        const Listing children = catalogue.directory(name);
        if (!children.isValid())
            continue;
        result.catalogueEntries += children.size();
        // A directory listed twice is reported as such and compared once.
        if (done.contains(name))
            continue;
        done.insert(name);
        if (!folders.at(i)) {
            // Every entry of a directory that is not on disk is missing with it.
            for (int j = 0; j < children.size(); ++j)
                missing.append(Drift{name, children.name(j), Kind::Missing});
            continue;
        }
        compared.insert(folders.at(i));
        compareList(catalogue, name, children, folders.at(i), result.findings, missing, untracked,
                    untrackedIn, nullptr);
    }
    for (const DiskEntry &entry : backup.entries) {
        ++result.diskEntries;
        result.diskEntries += entry.entries.size();
        if (entry.isDirectory && !compared.contains(&entry.entries)) {
            for (const DiskEntry &inner : entry.entries) {
                untracked.append(&inner);
                untrackedIn.append(entry.name);
            }
        }
    }

    // A file stored where its name says but listed elsewhere (a 40-character name
    // reported before its directory stays at the top level) is one finding, not two.
    QMultiHash<QString, int> unmatched;
    for (int i = 0; i < untracked.size(); ++i) {
        if (untracked.at(i)->carriable)
            unmatched.insert(untracked.at(i)->name, i);
    }
    QVector<bool> matched(untracked.size(), false);
    for (Drift &drift : missing) {
        if (drift.kind == Kind::Missing && unmatched.contains(drift.name)) {
            drift.isDirectory = lookUp(catalogue, drift.name).isDirectory;
            for (auto it = unmatched.find(drift.name);
                 it != unmatched.end() && it.key() == drift.name; ++it) {
                if (untracked.at(it.value())->isDirectory == drift.isDirectory) {
                    drift.kind = Kind::Elsewhere;
                    drift.storedIn = untrackedIn.at(it.value());
                    matched[it.value()] = true;
                    unmatched.erase(it);
                    break;
                }
            }
        }
    }
    // A file of 0 bytes that is not on disk is what the library records for a copy from
    // nothing, and for an Info.plist the backup lacks.
    QSet<QString> holdingListed; // folders on disk that hold an entry listed elsewhere
    for (Drift &drift : missing) {
        if (drift.kind == Kind::Elsewhere && !drift.storedIn.isEmpty())
            holdingListed.insert(drift.storedIn);
        if (drift.kind != Kind::Missing)
            continue;
        Record record;
        if (catalogue.find(drift.name, &record) && !record.isDirectory && record.size == 0)
            drift.kind = Kind::Empty;
    }
    for (int i = 0; i < untracked.size(); ++i) {
        if (matched.at(i))
            continue;
        const bool unreported = untrackedIn.at(i).isEmpty() && untracked.at(i)->isDirectory
                                && untracked.at(i)->carriable
                                && holdingListed.contains(untracked.at(i)->name);
        Drift drift{untrackedIn.at(i), untracked.at(i)->name,
                    unreported ? Kind::Unreported : Kind::Untracked};
        drift.isDirectory = untracked.at(i)->isDirectory;
        drift.carriable = untracked.at(i)->carriable;
        result.findings.append(drift);
    }
    std::sort(result.findings.begin(), result.findings.end(), before);
    return result;
}

} // namespace

int runVerify(const Command &command, const Arguments &arguments)
{
    const ShownBackup shown = openShownBackup(command, arguments);
    if (!shown.catalogue)
        return shown.exit;
    const Catalogue &listed = *shown.catalogue;
    const QString document = backupPath(shown.root, shown.id, QStringLiteral(".xml"));
    const QString folder = backupPath(shown.root, shown.id, QString());
    QString error;

    BackupOnDisk backup;
    if (!scanBackup(folder, &backup, &error))
        return fail(error + QLatin1Char('.'));
    const Comparison comparison = compare(listed, backup);
    const QVector<Drift> &findings = comparison.findings;

    const bool json = arguments.has(QStringLiteral("json"));
    const bool jsonLines = arguments.has(QStringLiteral("json-lines"));
    QByteArray out;
    out.reserve(1 << 17);
    if (json) {
        out += "{\"catalogue\": ";
        appendJson(out, document);
        out += ", \"folder\": ";
        appendJson(out, folder);
        out += ", \"catalogueEntries\": " + QByteArray::number(comparison.catalogueEntries)
               + ", \"diskEntries\": " + QByteArray::number(comparison.diskEntries)
               + ", \"findings\": [";
    }
    qint64 counts[kinds] = {};
    const QByteArray missingDetail = detailOf(Drift(QString(), QString(), Kind::Missing)).toUtf8();
    Progress progress(QStringLiteral("writing"), QStringLiteral("findings"), findings.size());
    // The findings first, then the notes: in text on standard error, in JSON an array
    // of their own, in JSON lines objects that name a "note" instead of a "kind".
    qint64 findingCount = 0;
    for (const bool notes : {false, true}) {
        qint64 shown = 0;
        if (notes && json)
            out += "],\n \"notes\": [";
        for (int i = 0; i < findings.size() && flushBlock(out); ++i) {
            const Drift &finding = findings.at(i);
            if (isNote(finding.kind) != notes)
                continue;
            progress.step(i);
            ++counts[static_cast<int>(finding.kind)];
            findingCount += notes ? 0 : 1;
            QByteArray path = finding.directory.isEmpty()
                                  ? shownName(finding.name)
                                  : shownName(finding.directory) + '/' + shownName(finding.name);
            if ((finding.kind == Kind::Untracked || finding.kind == Kind::Unreported)
                && finding.isDirectory)
                path += '/';
            // A million missing entries share one detail.
            const QByteArray detail =
                finding.kind == Kind::Missing ? missingDetail : detailOf(finding).toUtf8();
            const QByteArray kind = kindName(finding.kind);
            if (json || jsonLines) {
                if (json)
                    out += shown == 0 ? "\n " : ",\n ";
                out += (notes ? "{\"note\": \"" : "{\"kind\": \"") + kind + "\", \"path\": ";
                appendJson(out, QString::fromUtf8(path));
                out += ", \"detail\": \"" + detail + '"';
                out += '}';
                if (jsonLines)
                    out += '\n';
            } else {
                const QByteArray line =
                    kind + QByteArray(qMax(1, 10 - kind.size()), ' ') + path + ": " + detail;
                if (notes) {
                    write(out);
                    out.resize(0);
                    printError(QStringLiteral("backupfiles: note: ") + QString::fromUtf8(line));
                } else {
                    out += line + '\n';
                }
            }
            ++shown;
        }
    }
    if (json)
        out += "]}\n";
    write(out);
    progress.finish();

    // By kind, in the order of their names.
    QStringList byKind, byNote;
    for (int kind = 0; kind < kinds; ++kind) {
        if (counts[kind] > 0)
            (isNote(static_cast<Kind>(kind)) ? byNote : byKind)
                .append(QStringLiteral("%1 %2")
                            .arg(counts[kind])
                            .arg(QLatin1String(kindName(static_cast<Kind>(kind)))));
    }
    const qint64 noteCount = findings.size() - findingCount;
    const QString notesText =
        noteCount == 0
            ? QString()
            : QStringLiteral("; %1 (%2) by the library's rules, not findings")
                  .arg(counted(noteCount, "note", "notes"), byNote.join(QStringLiteral(", ")));
    if (findingCount == 0)
        summary(QStringLiteral("verify: no findings; the %1 of %2 match %3%4")
                    .arg(counted(comparison.catalogueEntries, "entry", "entries"),
                         arguments.has(QStringLiteral("with-journal"))
                             ? QStringLiteral("the catalogue that %1.journal leaves").arg(document)
                             : document,
                         folder, notesText));
    else
        summary(
            QStringLiteral("verify: %1 (%2) between %3 and %4%5")
                .arg(counted(findingCount, "finding", "findings"),
                     byKind.join(QStringLiteral(", ")),
                     counted(comparison.catalogueEntries, "catalogue entry", "catalogue entries"),
                     counted(comparison.diskEntries, "entry on disk", "entries on disk"),
                     notesText));
    return findingCount == 0 ? Done : Finding;
}

} // namespace tool

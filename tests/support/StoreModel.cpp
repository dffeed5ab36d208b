/*
 * Holds in memory what a backup folder and its catalogue should contain, applies the host's calls
 * to that picture and to the library on a real folder, and reports the first difference as text.
 * The model keeps the bytes by cleaned path, the records by bare name, and the top-level names in
 * listing order. Scratch::run takes a step through both sides and then compares disk before
 * catalogue, an empty string meaning agreement. The two must start level: an empty model goes with
 * a root that was just reset. After that each step builds on the state left by the steps before
 * it.
 */
#include "support/StoreModel.h"

#include "backupfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <vector>

namespace storemodel {

namespace {

// Each is 40 characters long, the length that updateFile asks for before it files a name below a
// directory. idA and idB share the prefix "ab" and so compete for one directory, while idC belongs
// to "cd".
const QString idA = QStringLiteral("ab0123456789abcdef0123456789abcdef012345");
const QString idB = QStringLiteral("ab9876543210fedcba9876543210fedcba987654");
const QString idC = QStringLiteral("cd0123456789abcdef0123456789abcdef012345");

// With a slash at both ends the marker matches only a whole folder name. updateDir looks for the
// bare word instead, and so also matches a path that ends in it.
const QLatin1String marker("/Snapshot/");
const QLatin1String backup("id/");

// A path without a slash comes back whole, because lastIndexOf then gives -1 and the cut starts at
// 0. A path ending in a slash gives an empty name.
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The parser refuses U+FFFE and U+FFFF in text, and drops a text that is white space
// only: a document could not give such a name back.
bool documentCannotHold(const QString &name)
{
    // simplified() strips white space at both ends, the no-break space included, so a space
    // followed by U+00A0 becomes empty and is refused. The empty name itself passes.
    return name.contains(QChar(0xFFFE)) || name.contains(QChar(0xFFFF))
           || (!name.isEmpty() && name.simplified().isEmpty());
}

std::string text(const QString &path)
{
    return path.toStdString();
}

} // namespace

// Steps refer to these paths by position, so a change of order changes what a given session does.
const QStringList files = {
    QStringLiteral("id/Snapshot/ab/") + idA,
    QStringLiteral("id/ab/") + idA,
    QStringLiteral("id/Snapshot/ab/") + idB,
    QStringLiteral("id/ab/") + idB,
    QStringLiteral("id/cd/") + idA, // the same name in another folder
    QStringLiteral("id/Snapshot/cd/") + idC,
    QStringLiteral("id/cd/") + idC,
    QStringLiteral("id/ab/short"),
    QStringLiteral("id/Snapshot/Manifest.db"),
    QStringLiteral("id/Manifest.db"),
    QStringLiteral("id/Info.plist"),
    QStringLiteral("id/ab/../ab/") + idA,    // another spelling of one file
    QStringLiteral("id/Snapshot/zz/") + idC, // its final folder does not exist
    QStringLiteral("id/Snapshot/Snapshot/ab/") + idB,
    QStringLiteral("id/ab/odd\uFFFE"), // names no document can hold
    QStringLiteral("id/Snapshot/cd/odd\uFFFF"),
    QStringLiteral("id/cd/odd\uFFFF"),
    QStringLiteral("id/cd/ \u00A0"),
};
// "id" lacks the slash of the backup prefix and so takes updateDir's other branch, where the whole
// host path is searched. "id/ef" starts with no file of the list inside it.
const QStringList directories = {
    QStringLiteral("id/ab"), QStringLiteral("id/cd"), QStringLiteral("id/Snapshot/ab"),
    QStringLiteral("id/ef"), QStringLiteral("id"),    QStringLiteral("id/ef\uFFFF"),
};
// reset() makes these on disk and folderExists() consults them for the model. Both sides must see
// the same folders, or a write would succeed on one and fail on the other.
const QStringList folders = {
    QStringLiteral("id/Snapshot"),
    QStringLiteral("id/Snapshot/ab"),
    QStringLiteral("id/Snapshot/cd"),
    QStringLiteral("id/Snapshot/zz"),
    QStringLiteral("id/Snapshot/Snapshot/ab"),
    QStringLiteral("id/ab"),
    QStringLiteral("id/cd"),
    QStringLiteral("id/ef"),
};

// ---- Model ---------------------------------------------------------------------------

Model::Model(const QString &rootPath) : root(rootPath) {}

// Works on the text alone: "id/ab/../ab/x" becomes "id/ab/x". Each key of disk must pass through
// here, otherwise two spellings of one file would become two files in the model.
QString Model::clean(const QString &path)
{
    return QDir::cleanPath(path);
}

bool Model::hasFile(const QString &path) const
{
    return disk.count(clean(path)) != 0;
}

// A missing file counts as 0 bytes, which is also the size the catalogue then records for it.
quint32 Model::sizeOf(const QString &path) const
{
    const auto it = disk.find(clean(path));
    return it == disk.end() ? 0 : static_cast<quint32>(it->second.size());
}

bool Model::folderExists(const QString &path) const
{
    // Drops the last component: "id/ab/short" gives "id/ab". The backup's own folder is tested
    // apart because folders lists only what lies below it.
    const QString parent = clean(path).section(QLatin1Char('/'), 0, -2);
    return parent == QLatin1String("id") || folders.contains(parent);
}

QString Model::whole(const QString &path) const
{
    return root + QLatin1Char('/') + path;
}

// Inside the backup the marker counts from the "/" that ends "<root>/id" on, so a root
// below a folder named Snapshot is not taken for the staging folder. Every file path
// of a session lies inside the backup.
QString Model::finalPath(const QString &path) const
{
    if (!path.startsWith(backup))
        return path;
    // mid(2) keeps the slash after "id", so "id/Snapshot/ab/x" is searched as "/Snapshot/ab/x" and
    // ends as "id/ab/x". Matches do not overlap: in "/Snapshot/Snapshot/ab/x" the first match uses
    // up the middle slash, so just one level goes and the result is "id/Snapshot/ab/x".
    return QStringLiteral("id") + path.mid(2).replace(marker, QLatin1String("/"));
}

// Two paths name one file as QFileInfo sees it: one spelling, or one existing file
// (and, like QFileInfo, two paths at which nothing stands).
bool Model::sameFile(const QString &a, const QString &b) const
{
    if (a == b)
        return true;
    // A missing file is stood for by an empty string. Two missing paths are therefore equal, while
    // a missing and an existing one differ.
    const QString ca = hasFile(a) ? clean(a) : QString();
    const QString cb = hasFile(b) ? clean(b) : QString();
    return ca == cb;
}

bool Model::write(const QString &path, const QByteArray &content)
{
    if (!folderExists(path))
        return false;
    disk[clean(path)] = content;
    return true;
}

// Records are keyed by bare name, so "id/ab/" and "id/cd/" with the same last component share one
// record, and the last report sets its size.
int Model::updateFile(const QString &path, quint32 size)
{
    const QString name = lastComponent(path);
    if (documentCannotHold(name))
        return -1;
    const auto it = catalogue.find(name);
    // A known name keeps its kind and its place in the listing; only the size changes. Reporting a
    // file twice therefore adds no second line to the listing.
    if (it != catalogue.end()) {
        it->second.size = size;
        return 0;
    }
    catalogue[name] = Entry{false, size, {}};
    // For a name starting "ab" this looks for a record "ab". The name goes below it only if that
    // record is a directory at this moment; otherwise it is listed at the top level, and a later
    // updateDir of "ab" does not move it.
    const auto prefix = catalogue.find(name.left(2));
    if (name.size() == 40 && prefix != catalogue.end() && prefix->second.isDirectory)
        prefix->second.children.append(name);
    else
        rootNames.append(name);
    return 0;
}

int Model::updateDir(const QString &path)
{
    const QString infoPlist = QStringLiteral("Info.plist");
    // Comes before every return, so even a staged or refused directory brings Info.plist into the
    // catalogue. Its size is taken from the disk once, here, and is 0 if the file has not been
    // written yet.
    if (!catalogue.count(infoPlist)) {
        catalogue[infoPlist] = Entry{false, sizeOf(QStringLiteral("id/Info.plist")), {}};
        rootNames.append(infoPlist);
    }
    // The staging test looks only past "<root>/id/"; a path outside, the backup's own
    // folder "<root>/id" among them, is looked at whole.
    const QString tested = path.startsWith(backup) ? path.mid(backup.size()) : whole(path);
    // "id/Snapshot/ab" is tested as "Snapshot/ab" and answered with 0, without a record for "ab".
    if (tested.contains(QLatin1String("Snapshot")))
        return 0;
    const QString name = lastComponent(path);
    if (documentCannotHold(name))
        return -1;
    // A name already recorded stays as it is, even when the record is that of a file.
    if (catalogue.count(name))
        return 0;
    catalogue[name] = Entry{true, 0, {}};
    rootNames.append(name);
    return 0;
}

// Takes the name from its prefix directory and from the records, but leaves rootNames alone. The
// top-level listing can thus hold a name without a record until reload() passes over it, and a
// file reported again after removal is appended once more.
void Model::dropName(const QString &path)
{
    const QString name = lastComponent(path);
    const auto prefix = catalogue.find(name.left(2));
    if (prefix != catalogue.end())
        prefix->second.children.removeAll(name);
    catalogue.erase(name);
}

// The record goes by name and not by path: removing "id/cd/" + idA drops the record that "id/ab/"
// + idA shares, while that other file stays on disk.
void Model::removeFile(const QString &path)
{
    disk.erase(clean(path));
    dropName(path);
}

// A copy or move is not made to a name that the catalogue cannot take: the file would
// stand in the backup folder unlisted.
bool Model::refusesTarget(const QString &target) const
{
    const QString name = lastComponent(target);
    return documentCannotHold(name) && !catalogue.count(name);
}

// The copy has conditions, the report of the target has none. With a missing source and nothing at
// the target, the target is still recorded, with size 0.
void Model::copyFile(const QString &source, const QString &target)
{
    if (source != target && hasFile(source) && !sameFile(source, target) && folderExists(target)
        && !refusesTarget(target))
        disk[clean(target)] = disk[clean(source)];
    updateFile(target, sizeOf(target));
}

int Model::moveFile(const QString &source, const QString &target)
{
    // The file that moves is the one at the final path, not the staged one: for the source
    // "id/Snapshot/ab/x" the bytes come from "id/ab/x".
    const QString from = finalPath(source);
    // Onto the staged source itself: nothing moves, and a newer staged version stays.
    if (sameFile(from, target) || (hasFile(source) && sameFile(source, target)))
        return MoveSameFile;
    // The slash stays part of the name, so a target "id/ab/xshort" does not count as keeping the
    // name "short".
    const QString name = source.mid(source.lastIndexOf(QLatin1Char('/')));
    const bool keepsName = target.endsWith(name);
    // A kept name is not checked against what a document can hold, because such a move makes no
    // new record. Up to here nothing has changed, so a failed move leaves disk and catalogue as
    // they were.
    if ((!keepsName && refusesTarget(target)) || !hasFile(from) || !folderExists(target))
        return MoveFailed;
    const QByteArray moved = disk[clean(from)];
    disk.erase(clean(from));
    disk[clean(target)] = moved;
    // Records carry no folder, so a move between folders under the same name leaves the catalogue
    // untouched, size included.
    if (keepsName)
        return MoveKeptName;
    // The target is recorded first and the source's name dropped last. The two names differ at
    // this point, so the drop cannot take away the new record.
    updateFile(target, sizeOf(target));
    // A copy still standing at the source is removed only when it is a duplicate of
    // what was moved: a staged newer version is the only copy of its content. The
    // source's name leaves the catalogue either way.
    const auto staged = disk.find(clean(source));
    if (staged != disk.end() && staged->second == moved && clean(source) != clean(target))
        disk.erase(staged);
    dropName(source);
    return MoveRenamed;
}

// Only the disk changes, since the name and therefore the record stay the same. A file already
// standing at the final path is overwritten.
int Model::moveFileoutSnapshot(const QString &path)
{
    const bool staged =
        path.startsWith(backup) ? path.mid(2).contains(marker) : whole(path).contains(marker);
    // A path outside the staging folder is a success with nothing to do, whether or not a file
    // stands there.
    if (!staged)
        return 0;
    const QString to = finalPath(path);
    if (!hasFile(path) || !folderExists(to))
        return -1;
    const QByteArray content = disk[clean(path)];
    disk.erase(clean(path));
    disk[clean(to)] = content;
    return 0;
}

// What a saved catalogue gives when read back: the writer follows rootNames and writes
// each directory's children, the reader takes the top-level directories before the
// loose files and skips what is nested in a file or a second level of directories.
void Model::reload()
{
    // Pairs a directory with the children that survive, so that the new records can be built after
    // the whole listing has been sorted into directories and loose files.
    struct Directory
    {
        QString name;
        Entry entry;
    };
    std::vector<Directory> dirs;
    QStringList loose;
    for (const QString &name : rootNames) {
        const auto it = catalogue.find(name);
        // A name whose record was dropped is still in rootNames; it is not written and so ends
        // here.
        if (it == catalogue.end())
            continue;
        if (!it->second.isDirectory) {
            loose.append(name);
            continue;
        }
        Directory dir{name, Entry{true, it->second.size, {}}};
        for (const QString &child : it->second.children) {
            const auto c = catalogue.find(child);
            // A child needs a record of its own and must be a file to come back.
            if (c != catalogue.end() && !c->second.isDirectory)
                dir.entry.children.append(child);
        }
        dirs.push_back(dir);
    }

    // Built apart from the old records, so that whatever the listing does not reach is gone
    // afterwards. A listing of Info.plist, ab comes back as ab, Info.plist, because directories
    // are taken first.
    std::map<QString, Entry> loaded;
    QStringList names;
    for (const Directory &dir : dirs) {
        names.append(dir.name);
        loaded[dir.name] = dir.entry;
        for (const QString &child : dir.entry.children)
            loaded[child] = Entry{false, catalogue[child].size, {}};
    }
    for (const QString &name : loose) {
        names.append(name);
        loaded[name] = Entry{false, catalogue[name].size, {}};
    }
    catalogue = loaded;
    rootNames = names;
}

// ---- Steps ---------------------------------------------------------------------------

std::string describe(const Step &step)
{
    // value() gives an empty string for a number outside the list, so a stray index cannot break
    // the message.
    const std::string a =
        text(step.call == Call::UpdateDir ? directories.value(step.a) : files.value(step.a));
    const std::string b = text(files.value(step.b));
    switch (step.call) {
    case Call::WriteAndUpdateFile:
        return "write " + std::to_string(step.content.size()) + " bytes + updateFile " + a;
    case Call::UpdateDir:
        return "updateDir " + a;
    case Call::RemoveFile:
        return "removeFile " + a;
    case Call::CopyFile:
        return "copyFile " + a + " " + b;
    case Call::MoveFile:
        return "moveFile " + a + " " + b;
    case Call::MoveFileoutSnapshot:
        return "moveFileoutSnapshot " + a;
    case Call::Reload:
        return "release + create";
    }
    return "?";
}

// ---- Scratch -------------------------------------------------------------------------

Scratch::Scratch(const QString &rootPath) : rootPath(rootPath)
{
    QDir().mkpath(rootPath);
}

void Scratch::reset() const
{
    // The folders are removed before they are made again, which clears files left by the last
    // session.
    QDir(rootPath + QStringLiteral("/id")).removeRecursively();
    const QDir top(rootPath);
    // The pattern takes the catalogue document and whatever stands beside it under a longer name,
    // such as id.xml.journal. A leftover would give the next manager a state that the fresh model
    // does not have.
    for (const QString &name :
         top.entryList({QStringLiteral("id.xml*")}, QDir::Files | QDir::Hidden))
        QFile::remove(top.filePath(name));
    for (const QString &folder : folders)
        QDir().mkpath(rootPath + QLatin1Char('/') + folder);
}

BackupFilesManager *Scratch::create() const
{
    return creatBackupFileManager(rootPath.toUtf8().constData(), "id");
}

std::string Scratch::host(const QString &relative) const
{
    return (rootPath + QLatin1Char('/') + relative).toStdString();
}

// The model's answer and the library's are worked out separately. A step that answers as expected
// must still pass compare(), which catches a right answer with a wrong effect.
std::string Scratch::run(BackupFilesManager *&manager, Model &model, const Step &step) const
{
    const QString a =
        step.call == Call::UpdateDir ? directories.value(step.a) : files.value(step.a);
    const QString b = files.value(step.b);
    const auto mismatch = [&step](int got, int expected) {
        return describe(step) + ": answered " + std::to_string(got) + ", expected "
               + std::to_string(expected);
    };
    switch (step.call) {
    // When the folder is missing the step ends as a pass, with neither side changed and nothing
    // compared. Otherwise the bytes must be on disk before the library hears of them, as with a
    // real host.
    case Call::WriteAndUpdateFile: {
        // The host writes only where a folder stands; it then reports the file.
        if (!model.write(a, step.content))
            return std::string();
        QFile file(rootPath + QLatin1Char('/') + a);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(step.content) != step.content.size())
            return describe(step) + ": the host could not write the file";
        file.close();
        const auto size = static_cast<unsigned>(step.content.size());
        const int expected = model.updateFile(a, size);
        const int got = updateFile(manager, host(a).c_str(), size);
        if (got != expected)
            return mismatch(got, expected);
        break;
    }
    case Call::UpdateDir: {
        const int expected = model.updateDir(a);
        const int got = updateDir(manager, host(a).c_str());
        if (got != expected)
            return mismatch(got, expected);
        break;
    }
    case Call::RemoveFile:
        // No answer is checked for this call or for copyFile; their effect shows in the comparison
        // after the switch.
        removeFile(manager, host(a).c_str());
        model.removeFile(a);
        break;
    case Call::CopyFile:
        copyFile(manager, host(a).c_str(), host(b).c_str());
        model.copyFile(a, b);
        break;
    case Call::MoveFile: {
        const int expected = model.moveFile(a, b);
        const int got = moveFile(manager, host(a).c_str(), host(b).c_str());
        if (got != expected)
            return mismatch(got, expected);
        break;
    }
    case Call::MoveFileoutSnapshot: {
        const int expected = model.moveFileoutSnapshot(a);
        const int got = moveFileoutSnapshot(manager, host(a).c_str());
        if (got != expected)
            return mismatch(got, expected);
        break;
    }
    case Call::Reload: {
        // The manager is replaced before the result of the release is looked at, so the caller's
        // pointer no longer refers to the released one even when the step fails. It may be null if
        // create() failed.
        const int saved = releaseBackupFileManager(manager);
        manager = create();
        if (saved != 0)
            return describe(step) + ": the release did not save";
        if (!manager)
            return describe(step) + ": no manager";
        model.reload();
        break;
    }
    }
    const std::string failure = compare(manager, model);
    return failure.empty() ? failure : describe(step) + ": " + failure;
}

// The catalogue is compared only when the disk agrees, so a lost file is reported ahead of the
// wrong record that may come with it.
std::string Scratch::compare(BackupFilesManager *manager, const Model &model) const
{
    const std::string disk = compareDisk(model);
    return disk.empty() ? compareCatalogue(manager, model) : disk;
}

std::string Scratch::compareDisk(const Model &model) const
{
    std::map<QString, QByteArray> actual;
    const QDir top(rootPath);
    // Looks only inside "id"; the catalogue document lies beside that folder and is not taken for
    // an unexpected file.
    QDirIterator it(rootPath + QStringLiteral("/id"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        // Keys are relative to the root, as in "id/ab/short", to match the model's cleaned paths.
        actual[top.relativeFilePath(file.fileName())] = file.readAll();
    }
    // Lost files first: that is the fault that matters most.
    for (const auto &file : model.disk) {
        const auto found = actual.find(file.first);
        if (found == actual.end())
            return "lost " + text(file.first);
        if (found->second != file.second)
            return text(file.first) + " holds other bytes than it should";
    }
    for (const auto &file : actual) {
        if (!model.disk.count(file.first))
            return "unexpected file " + text(file.first);
    }
    return std::string();
}

namespace {

// An empty path asks for the top level, "/ab" for the children of "ab".
QStringList listed(BackupFilesManager *manager, const QByteArray &path)
{
    QStringList names;
    // Shared by all calls and not grown, so the names of a session must stay below 4096 bytes; the
    // longest in the lists above has 40 characters.
    static std::vector<char> buffer(4096);
    const unsigned int count = countInDir(manager, path.constData());
    for (unsigned int i = 0; i < count; ++i) {
        // Stopping early leaves the list shorter than the count, which the caller then sees as a
        // difference.
        if (fileinDirByIdx(manager, path.constData(), i, buffer.data()) != 0)
            break;
        names.append(QString::fromLatin1(buffer.data()));
    }
    return names;
}

// Names leave the listing as Latin-1.
QStringList asListed(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out.append(QString::fromLatin1(name.toLatin1()));
    return out;
}

std::string joined(const QStringList &names)
{
    return text(QLatin1Char('[') + names.join(QLatin1Char(' ')) + QLatin1Char(']'));
}

} // namespace

std::string Scratch::compareCatalogue(BackupFilesManager *manager, const Model &model) const
{
    const QStringList top = listed(manager, QByteArray());
    // Order counts, as do names listed twice, since the two lists are compared element by element.
    if (top != asListed(model.rootNames))
        return "top level " + joined(top) + ", expected " + joined(model.rootNames);
    for (const auto &entry : model.catalogue) {
        const QByteArray name = entry.first.toUtf8();
        const std::string shown = text(entry.first);
        if (isDir(manager, name.constData()) != (entry.second.isDirectory ? 1 : 0))
            return shown + " has the wrong kind";
        if (fileSize(manager, name.constData()) != static_cast<int>(entry.second.size))
            return shown + " has size " + std::to_string(fileSize(manager, name.constData()))
                   + ", expected " + std::to_string(entry.second.size);
        // Times are not compared with the model, which keeps none; a time other than 0 is only the
        // sign that a record exists.
        if (fileTime(manager, name.constData()) == 0)
            return shown + " has no record";
        const QStringList children = listed(manager, '/' + name);
        if (children != asListed(entry.second.children))
            return shown + " lists " + joined(children) + ", expected "
                   + joined(entry.second.children);
    }
    // A record the model lacks: every recorded entry has a time, a missing one has 0.
    QStringList known = {QStringLiteral("Info.plist")};
    // A record left behind without being listed would not show in the comparisons above. So each
    // name that a session can use is asked for, and those the model lacks must answer with no
    // time.
    for (const QStringList *paths : {&files, &directories}) {
        for (const QString &path : *paths)
            known.append(lastComponent(path));
    }
    for (const QString &name : known) {
        if (!model.catalogue.count(name) && fileTime(manager, name.toUtf8().constData()) != 0)
            return text(name) + " has a record that it should not have";
    }
    return std::string();
}

} // namespace storemodel

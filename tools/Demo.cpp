// demo: one complete host session, through the flat functions, on a built-in sample.
//
// The sample is an incremental backup of a phone: the backup root holds the catalogue
// and the application inventory of an earlier backup, and the backup folder holds
// that backup's files and its Info.plist. The device then offers its files; the host
// asks the filter about each, writes the wanted ones into the staging folder, reports
// them, takes them out of it, carries out a move, a copy and a removal, browses the
// catalogue and releases the manager.
#include "Show.h"
#include "Categories.h"
#include "Commands.h"

#include "backupfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <algorithm>

namespace tool {

namespace {

// Names the backup folder and, with .xml and _app.xml added, the two documents beside it in the
// root.
const QString backupId = QStringLiteral("c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab");

// The earlier backup, so that the new one is incremental: 2024-06-01 10:00 UTC.
constexpr qint64 earlierTime = 1717236000;

// Containers of the applications on the device, as the inventory gives them.
const QString whatsAppData = QStringLiteral("6C4D3B2A-1F0E-4D9C-8B7A-6E5F4D3C2B1A");
// offeredFiles() and inventoryDocument() build their paths from the same constants, so the offered
// application files lie in containers that the inventory lists. lineShared and notesShared occur
// in the inventory alone.
const QString whatsAppShared = QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");
const QString lineData = QStringLiteral("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");
const QString lineShared = QStringLiteral("9E8D7C6B-5A49-4382-9170-6F5E4D3C2B1A");
const QString viberData = QStringLiteral("5B6C7D8E-9FA0-4B1C-8D2E-3F4A5B6C7D8E");
const QString notesShared = QStringLiteral("2C3D4E5F-6A7B-4C8D-9E0F-1A2B3C4D5E6F");

// The selection that decides which files are accepted. filterOffered() also tries the categories
// one at a time, but only to explain each verdict.
const int mask = CategorySms | CategoryWhatsApp | CategoryNotes | CategoryCalendar;

// A stored file is named by the SHA-1 of "domain-relativePath" and lies in the folder
// of its first two hex digits.
QString storedName(const QString &domainPath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(domainPath.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString storedPath(const QString &domainPath)
{
    // The name repeats the two digits of its folder: 3d0d... is stored as 3d/3d0d....
    const QString name = storedName(domainPath);
    return name.left(2) + QLatin1Char('/') + name;
}

// A file as the device offers it. In the copies that filterOffered() returns, storeName no longer
// holds what offeredFiles() put there but the file's whole path below the root; the later steps
// rely on that.
struct Offered
{
    QString devicePath;
    QString domainPath; // empty for the backup's own files, stored by their names
    QString storeName;  // those names
    // In bytes; writeAccepted() writes this much filler and reports the same number to
    // updateFile().
    int size;
};

// Each entry fills either domainPath or storeName and leaves the other empty. filterOffered()
// chooses the form of the stored path by that, so a new entry must keep to it.
QVector<Offered> offeredFiles()
{
    const QString data = QStringLiteral("/var/mobile/Containers/Data/Application/");
    const QString shared = QStringLiteral("/var/mobile/Containers/Shared/AppGroup/");
    return {
        {QStringLiteral("/private/var/tmp/backup/Status.plist"), QString(),
         QStringLiteral("Status.plist"), 189},
        {QStringLiteral("/var/mobile/Library/SMS/sms.db"),
         QStringLiteral("HomeDomain-Library/SMS/sms.db"), QString(), 24576},
        {QStringLiteral("/var/mobile/Library/SMS/Attachments/4a/10/IMG_2041.HEIC"),
         QStringLiteral("MediaDomain-Library/SMS/Attachments/4a/10/IMG_2041.HEIC"), QString(),
         3172},
        {QStringLiteral("/var/mobile/Library/AddressBook/AddressBook.sqlitedb"),
         QStringLiteral("HomeDomain-Library/AddressBook/AddressBook.sqlitedb"), QString(), 4096},
        {QStringLiteral("/var/mobile/Library/Calendar/Calendar.sqlitedb"),
         QStringLiteral("HomeDomain-Library/Calendar/Calendar.sqlitedb"), QString(), 8192},
        {QStringLiteral("/var/mobile/Library/CallHistoryDB/CallHistory.storedata"),
         QStringLiteral("HomeDomain-Library/CallHistoryDB/CallHistory.storedata"), QString(), 6144},
        {QStringLiteral("/var/mobile/Library/Notes/notes.sqlite"),
         QStringLiteral("HomeDomain-Library/Notes/notes.sqlite"), QString(), 5120},
        {QStringLiteral("/var/mobile/Library/Safari/Bookmarks.db"),
         QStringLiteral("HomeDomain-Library/Safari/Bookmarks.db"), QString(), 2048},
        {QStringLiteral("/var/mobile/Media/DCIM/100APPLE/IMG_0002.HEIC"),
         QStringLiteral("CameraRollDomain-Media/DCIM/100APPLE/IMG_0002.HEIC"), QString(), 9216},
        {data + whatsAppData + QStringLiteral("/Library/Preferences/net.whatsapp.WhatsApp.plist"),
         QStringLiteral(
             "AppDomain-net.whatsapp.WhatsApp-Library/Preferences/net.whatsapp.WhatsApp.plist"),
         QString(), 1437},
        {shared + whatsAppShared
             + QStringLiteral("/Message/Media/491701234567@s.whatsapp.net/3/f/3f0c2a.jpg"),
         QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared-Message/Media/"
                        "491701234567@s.whatsapp.net/3/f/3f0c2a.jpg"),
         QString(), 2760},
        {data + lineData + QStringLiteral("/Documents/talk.sqlite"),
         QStringLiteral("AppDomain-jp.naver.line-Documents/talk.sqlite"), QString(), 4608},
        {data + viberData + QStringLiteral("/Documents/Contacts.data"),
         QStringLiteral("AppDomain-com.viber-Documents/Contacts.data"), QString(), 1536},
        {QStringLiteral("/private/var/tmp/backup/Manifest.db"), QString(),
         QStringLiteral("Snapshot/Manifest.db"), 12288},
    };
}

// Files of the earlier backup that this session moves, copies from and removes.
const QString chatStorageBefore =
    QStringLiteral("AppDomain-net.whatsapp.WhatsApp-Documents/ChatStorage.sqlite");
// The target of the move, as addressBookCopy is the target of the copy. Neither is an offered
// file, so writeAccepted() adds their folders to its list by hand.
const QString chatStorageAfter =
    QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared-ChatStorage.sqlite");
const QString addressBook = QStringLiteral("HomeDomain-Library/AddressBook/AddressBook.sqlitedb");
const QString addressBookCopy =
    QStringLiteral("HomeDomain-Library/AddressBook/AddressBookImages.sqlitedb");
// Part of the earlier backup but not among the offered files, so nothing in the session writes it
// anew before it is removed.
const QString deletedPhoto = QStringLiteral("CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.HEIC");

// Recognisable content of a given size.
QByteArray content(const QString &label, int size)
{
    // The newline keeps the start from being empty, without which the doubling would never end.
    // "Status.plist" for 189 bytes grows 13, 26, 52, 104, 208 and is then cut to 189.
    QByteArray bytes = label.toUtf8() + '\n';
    while (bytes.size() < size)
        bytes += bytes;
    bytes.truncate(size);
    return bytes;
}

// One run of the demo against one root. It holds the manager from its creation in run() until
// release(), which sets the pointer to null so that the destructor does not pass on a handle
// already released. An early return in between leaves the release to the destructor.
class Session
{
public:
    explicit Session(const QString &root) : root(root), folder(root + QLatin1Char('/') + backupId)
    {}
    // A session cut short still writes its catalogue, into the demo's own folder.
    ~Session() { releaseBackupFileManager(manager); }

    int run();

private:
    // This and writeAccepted() return false only after a message has been printed, so run() just
    // returns Failure.
    bool makeSample();
    QVector<Offered> filterOffered();
    bool writeAccepted(const QVector<Offered> &accepted);
    void takeOutOfStaging(const QVector<Offered> &accepted);
    void moveCopyRemove();
    void browse();
    int release();
    // Within the class this hides tool::write(): it writes a file below root, not standard output.
    // A time of 0 leaves the file's time as it is.
    bool write(const QString &relative, const QByteArray &bytes, qint64 time = 0);
    // The array returned is a temporary that lives to the end of the calling expression, long
    // enough for constData() to be passed straight into a call, but not for the pointer to be
    // kept.
    QByteArray hostPath(const QString &relative) const
    {
        return toHost(root + QLatin1Char('/') + relative);
    }
    static QString shown(const QString &text);
    void step(const QString &title);
    void line(const QString &text) { printLine(QStringLiteral("  ") + text); }
    QString lookup(const QString &name);
    // The outcome of one updateDir call. Parent and name are kept apart so that showReported() can
    // join calls that differ only in the name.
    struct Reported
    {
        QString parent;
        QString name;
        int result;
        QString why;
    };
    Reported reportDir(const QString &relative);
    void showReported(const QVector<Reported> &reports);

    // Made absolute and cleaned by runDemo(); the relative paths in this class are appended to it
    // after a "/".
    const QString root;
    const QString folder;
    BackupFilesManager *manager = nullptr;
    int steps = 0;
};

// Long names are shortened for reading: a stored file's 40 hex digits and a container's
// UUID to their first eight characters. The tree at the end shows them whole.
QString Session::shown(const QString &text)
{
    // The patterns are compiled once. 8 + 32 makes the 40 digits of a stored name; in a UUID the
    // 27 characters after the first hyphen are 4-4-4-12 with their three hyphens. Stored names are
    // lower case and the containers upper case, so neither pattern takes the other's text.
    static const QRegularExpression hex(QStringLiteral("\\b([0-9a-f]{8})[0-9a-f]{32}\\b"));
    static const QRegularExpression uuid(QStringLiteral("\\b([0-9A-F]{8})-[0-9A-F-]{27}\\b"));
    QString result = text;
    // This has to come first: the backup's id is itself 40 lower-case hex digits and would
    // otherwise be shortened like a stored name.
    result.replace(QString(backupId), QStringLiteral("<id>"));
    result.replace(hex, QStringLiteral("\\1.."));
    result.replace(uuid, QStringLiteral("\\1.."));
    return result;
}

void Session::step(const QString &title)
{
    printLine(QString());
    printLine(QStringLiteral("%1. %2").arg(++steps).arg(title));
}

bool Session::write(const QString &relative, const QByteArray &bytes, qint64 time)
{
    const QString path = root + QLatin1Char('/') + relative;
    // The result is not looked at because a folder that could not be made shows up as a failed
    // open below, with its message.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // Only the message is wanted from fail() here; the exit code is chosen in run().
        fail(QStringLiteral("the sample file %1 could not be written (%2).")
                 .arg(path, file.errorString()));
        return false;
    }
    // setFileTime needs an open file, so it is called before the QFile goes out of scope and
    // closes.
    if (time != 0)
        file.setFileTime(QDateTime::fromSecsSinceEpoch(time, Qt::UTC),
                         QFileDevice::FileModificationTime);
    return true;
}

// Gives the inventory as XML text, one Application element for each entry. An entry without a
// container of its own, like the last one, gets neither Container nor EnvironmentVariables;
// GroupContainers is written even when it has no children, as for com.viber.
QString inventoryDocument()
{
    struct Application
    {
        QString identifier;
        QString data;       // the application's own container, or empty
        QStringList groups; // the containers of its application groups
    };
    // The inventory spells these roots with /private in front, while offeredFiles() starts at
    // /var; on iOS /var is a link to /private/var, so both mean the same folders.
    const QString dataRoot = QStringLiteral("/private/var/mobile/Containers/Data/Application/");
    const QString sharedRoot = QStringLiteral("/private/var/mobile/Containers/Shared/AppGroup/");
    const QVector<Application> applications = {
        {QStringLiteral("net.whatsapp.WhatsApp"),
         whatsAppData,
         {whatsAppShared}}, // group.net.whatsapp.WhatsApp.shared
        {QStringLiteral("jp.naver.line"), lineData, {lineShared}}, // group.com.linecorp.line
        {QStringLiteral("com.viber"), viberData, {}},
        {QStringLiteral("com.apple.mobilenotes"),
         QString(),
         {notesShared}}, // group.com.apple.notes
    };

    QString text;
    // The writer fills a QString, which leaves the encoding to the caller; makeSample() stores the
    // text as UTF-8.
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Applications"));
    for (const Application &application : applications) {
        writer.writeStartElement(QStringLiteral("Application"));
        writer.writeTextElement(QStringLiteral("Identify"), application.identifier);
        if (!application.data.isEmpty())
            writer.writeTextElement(QStringLiteral("Container"), dataRoot + application.data);
        writer.writeStartElement(QStringLiteral("GroupContainers"));
        // The reader takes these children whatever their tags, but a group identifier is
        // no tag: many (243LU875E5.groups.com.apple.podcasts) are not XML names, and one
        // such tag makes the whole document unreadable. A fixed tag always is one.
        for (const QString &group : application.groups)
            writer.writeTextElement(QStringLiteral("GroupContainer"), sharedRoot + group);
        writer.writeEndElement();
        if (!application.data.isEmpty()) {
            writer.writeStartElement(QStringLiteral("EnvironmentVariables"));
            writer.writeTextElement(QStringLiteral("HOME"), dataRoot + application.data);
            writer.writeTextElement(QStringLiteral("CFFIXED_USER_HOME"),
                                    dataRoot + application.data);
            writer.writeTextElement(QStringLiteral("TMPDIR"),
                                    dataRoot + application.data + QStringLiteral("/tmp"));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndDocument();
    return text;
}

// The identifier comes from backupId, but the date is a literal: it has to be changed together
// with earlierTime, whose 1717236000 seconds are the same moment.
QByteArray infoPlist()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n<dict>\n"
                             " <key>Device Name</key><string>Demo iPhone</string>\n"
                             " <key>Product Type</key><string>iPhone14,5</string>\n"
                             " <key>Product Version</key><string>17.5.1</string>\n"
                             " <key>Target Identifier</key><string>")
           + backupId.toUtf8()
           + QByteArrayLiteral("</string>\n"
                               " <key>Last Backup Date</key><date>2024-06-01T10:00:00Z</date>\n"
                               "</dict>\n</plist>\n");
}

// Writes each file and enters it in the catalogue from the same name, size and time, so that disk
// and document agree when the session starts. The two documents come last, once the catalogue is
// complete.
bool Session::makeSample()
{
    // The earlier backup's files, on disk and in its catalogue.
    struct Earlier
    {
        QString domainPath;
        int size;
    };
    // sms.db has 20480 bytes here and 24576 when the device offers it, so a refresh can be seen as
    // a change of size.
    const QVector<Earlier> stored = {
        {QStringLiteral("HomeDomain-Library/SMS/sms.db"), 20480},
        {addressBook, 4096},
        {chatStorageBefore, 16384},
        {deletedPhoto, 6144},
    };
    // Directories in the order their first file comes, each with its files, then the
    // loose files: the order in which the library lists them.
    QStringList directories;
    // A QMap sorts by key and would lose the order of first appearance, which is why directories
    // is kept as a list beside it.
    QMap<QString, QVector<QPair<QString, quint32>>> inDirectory;
    // Counts stored and loose files alike, 4 + 4 = 8, for the line printed at the end.
    int files = 0;
    for (const Earlier &file : stored) {
        const QString name = storedName(file.domainPath);
        if (!write(backupId + QLatin1Char('/') + storedPath(file.domainPath),
                   content(file.domainPath, file.size), earlierTime))
            return false;
        if (!directories.contains(name.left(2)))
            directories.append(name.left(2));
        inDirectory[name.left(2)].append(qMakePair(name, static_cast<quint32>(file.size)));
        ++files;
    }
    Catalogue earlier;
    // Each directory is entered ahead of the files that name it as their parent.
    for (const QString &directory : qAsConst(directories)) {
        earlier.addDirectory(directory, earlierTime);
        for (const auto &file : inDirectory.value(directory))
            earlier.addFile(directory, file.first, file.second, earlierTime);
    }
    // Info.plist alone has real content; the others are filler of a set size. The times and sizes
    // recorded below are those of the files written.
    const QVector<QPair<QString, QByteArray>> loose = {
        {QStringLiteral("Info.plist"), infoPlist()},
        {QStringLiteral("Manifest.db"), content(QStringLiteral("SQLite format 3"), 10240)},
        {QStringLiteral("Manifest.plist"), content(QStringLiteral("Manifest.plist"), 640)},
        {QStringLiteral("Status.plist"), content(QStringLiteral("Status.plist"), 189)},
    };
    for (const auto &file : loose) {
        if (!write(backupId + QLatin1Char('/') + file.first, file.second, earlierTime))
            return false;
        // The empty directory name places the file at the top level of the catalogue.
        earlier.addFile(QString(), file.first, static_cast<quint32>(file.second.size()),
                        earlierTime);
        ++files;
    }
    // The staging folder exists on disk only and is not entered in the catalogue, so the counts
    // printed below leave it out.
    if (!QDir().mkpath(folder + QStringLiteral("/Snapshot"))) {
        fail(QStringLiteral("the staging folder %1/Snapshot could not be made.").arg(folder));
        return false;
    }
    // Both documents must be in place before run() creates the manager, since it reads them at
    // that point.
    if (!write(backupId + QStringLiteral(".xml"), earlier.document())
        || !write(backupId + QStringLiteral("_app.xml"), inventoryDocument().toUtf8()))
        return false;

    printLine(QStringLiteral("The sample backup root (ROOT below) is %1").arg(root));
    printLine(QStringLiteral("  <id>               %1, the backup folder's name").arg(backupId));
    printLine(
        QStringLiteral("  <id>.xml           the catalogue of the earlier backup: %1 directories, "
                       "%2 files")
            .arg(directories.size())
            .arg(files));
    printLine(
        QStringLiteral("  <id>_app.xml       the application inventory: WhatsApp, LINE, Viber, "
                       "Notes (containers, group containers, environment values)"));
    printLine(QStringLiteral("  <id>/              the earlier backup's files and its Info.plist"));
    printLine(QStringLiteral("  <id>/Snapshot/     the staging folder, empty"));
    printLine(QStringLiteral("Paths below are relative to ROOT; long hex names and UUIDs are "
                             "shortened to 8 characters."));
    return true;
}

// Describes a catalogue entry by its bare name, without a path; an empty string means it is not
// there. The directory test comes first, so only other entries are judged by their time.
QString Session::lookup(const QString &name)
{
    const QByteArray bytes = toHost(name);
    if (isDir(manager, bytes.constData()))
        return QStringLiteral("a directory");
    // A time of 0 stands for "no such entry", so an entry recorded with time 0 would also read as
    // absent.
    if (fileTime(manager, bytes.constData()) == 0)
        return QString();
    return QStringLiteral("%1 bytes")
        .arg(static_cast<quint32>(fileSize(manager, bytes.constData())));
}

// Makes the folder on disk, reports it to the manager and works out in words what became of it.
// The path must hold a slash: "<id>/Snapshot/3d" splits into "<id>/Snapshot" and "3d".
Session::Reported Session::reportDir(const QString &relative)
{
    QDir().mkpath(root + QLatin1Char('/') + relative);
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    Reported reported{relative.left(slash), relative.mid(slash + 1), 0, QString()};
    const QByteArray name = toHost(reported.name);
    // Has to be asked before updateDir; together with the same question afterwards it tells a
    // folder newly recorded from one that was already there.
    const bool known = isDir(manager, name.constData()) == 1;
    reported.result = updateDir(manager, hostPath(relative).constData());
    // Tested ahead of known because isDir is asked by name alone: "3d" in the staging folder would
    // otherwise be taken for the final folder "3d" of the catalogue.
    if (relative.contains(QLatin1String("Snapshot")))
        reported.why = QStringLiteral("staging folder, not recorded");
    else if (known)
        reported.why = QStringLiteral("already in the catalogue");
    else if (isDir(manager, name.constData()) == 1)
        reported.why = QStringLiteral("recorded at the top level");
    else
        reported.why = QStringLiteral("not recorded");
    return reported;
}

// Calls alike in all but the name go on one line: ".../{3d,62} = 0 each".
void Session::showReported(const QVector<Reported> &reports)
{
    // Only neighbours are joined, so the order of the reports decides how much is merged. The
    // inner loop accepts at least the report at i itself, so i = j moves on every time.
    for (int i = 0; i < reports.size();) {
        const Reported &first = reports.at(i);
        QStringList names;
        int j = i;
        for (; j < reports.size() && reports.at(j).parent == first.parent
               && reports.at(j).result == first.result && reports.at(j).why == first.why;
             ++j)
            names.append(reports.at(j).name);
        const QString path =
            names.size() == 1
                ? first.parent + QLatin1Char('/') + names.first()
                : QStringLiteral("%1/{%2}").arg(first.parent, names.join(QLatin1Char(',')));
        line(QStringLiteral("updateDir  %1 = %2%3  (%4)")
                 .arg(shown(path))
                 .arg(first.result)
                 .arg(names.size() == 1 ? QString() : QStringLiteral(" each"), first.why));
        i = j;
    }
}

// Runs the steps in the order they depend on each other: the sample must exist before the manager
// reads it, the filter fills the store paths that the next two steps use, and the catalogue can be
// read back only after the release.
int Session::run()
{
    if (!makeSample())
        return Failure;

    step(QStringLiteral("Create the manager; it reads both documents."));
    manager = creatBackupFileManager(toHost(root).constData(), toHost(backupId).constData());
    if (!manager)
        return fail(QStringLiteral("creatBackupFileManager gave no manager for %1.").arg(root));
    line(QStringLiteral("creatBackupFileManager(ROOT, <id>) = handle; the earlier catalogue lists "
                        "%1 top-level entries")
             .arg(countInDir(manager, "")));

    const QVector<Offered> accepted = filterOffered();
    if (!writeAccepted(accepted))
        return Failure;
    takeOutOfStaging(accepted);
    moveCopyRemove();
    browse();
    return release();
}

// Returns the files the selection admits, each with its storeName set to the path below the root.
// The explanation in brackets has no influence on the verdict, which is settled by the first
// checkFile call.
QVector<Offered> Session::filterOffered()
{
    step(QStringLiteral("Filter what the device offers: checkFile with %1 (0x%2).")
             .arg(categoryNames(mask))
             .arg(mask, 0, 16));
    const QVector<Offered> offered = offeredFiles();
    QVector<Offered> accepted;
    for (const Offered &file : offered) {
        // The backup's own files keep their given names, as in "<id>/Status.plist"; the others go
        // to "<id>/Snapshot/" plus the two-digit folder and the hash.
        const QString store = backupId + QLatin1Char('/')
                              + (file.domainPath.isEmpty()
                                     ? file.storeName
                                     : QStringLiteral("Snapshot/") + storedPath(file.domainPath));
        const QByteArray device = toHost(file.devicePath);
        const QByteArray storeBytes = toHost(store);
        const bool wanted =
            checkFile(manager, device.constData(), storeBytes.constData(), mask) == 1;
        // The filter answers 1 or 0; asking again one category at a time shows why. A
        // bit that selects no category passes only what every selection passes.
        QString why;
        if (checkFile(manager, device.constData(), storeBytes.constData(), 0x8000) == 1) {
            why = QStringLiteral("always: the manifest and the status file pass any selection");
        } else {
            // Categories that would take the file, split by whether mask includes them. Those
            // outside the mask are mentioned only when none inside it takes the file, so "only X
            // would take it" explains a rejection.
            QStringList admitting;
            QStringList elsewhere;
            for (const Category &category : categories) {
                if (checkFile(manager, device.constData(), storeBytes.constData(), category.flag)
                    != 1)
                    continue;
                (mask & category.flag ? admitting : elsewhere).append(QLatin1String(category.name));
            }
            if (!admitting.isEmpty())
                why = QStringLiteral("by ") + admitting.join(QStringLiteral(", "));
            else if (!elsewhere.isEmpty())
                why = QStringLiteral("only %1 would take it")
                          .arg(elsewhere.join(QStringLiteral(", ")));
            else
                why = QStringLiteral("in no category");
        }
        line(QStringLiteral("%1 %2  (%3)")
                 .arg(wanted ? QLatin1String("accept") : QLatin1String("reject"),
                      shown(file.devicePath), why));
        if (wanted) {
            // A copy is changed because the offered list is const; from here on the path in
            // storeName is what the later steps work with.
            Offered kept = file;
            kept.storeName = store;
            accepted.append(kept);
        }
    }
    line(QStringLiteral("%1 of %2 files accepted").arg(accepted.size()).arg(offered.size()));
    return accepted;
}

// Reports every folder first and then, file by file, writes the content and reports it. A failed
// write ends the session; the result of updateFile is only shown.
bool Session::writeAccepted(const QVector<Offered> &accepted)
{
    step(QStringLiteral("Write the accepted files into the staging folder and report them."));
    // The device makes its folders first: the staging folder's and the final ones.
    QStringList folders = {backupId + QStringLiteral("/Snapshot")};
    // Two-digit folder names that the session will need: those of the accepted files and those of
    // the move and copy targets. Files without a domain path have no such folder.
    QStringList finals;
    for (const Offered &file : qAsConst(accepted)) {
        if (!file.domainPath.isEmpty())
            finals.append(storedName(file.domainPath).left(2));
    }
    for (const QString &domainPath : {chatStorageAfter, addressBookCopy})
        finals.append(storedName(domainPath).left(2));
    // Several files may share their first two digits; without this a folder would be reported
    // twice.
    finals.removeDuplicates();
    // Those the earlier backup made come first; either way in name order.
    std::sort(finals.begin(), finals.end(), [this](const QString &a, const QString &b) {
        // The answers must not change during the sort, so it is done before any folder is
        // reported; updateDir may turn an unknown folder into a known one.
        const bool knownA = isDir(manager, toHost(a).constData()) == 1;
        const bool knownB = isDir(manager, toHost(b).constData()) == 1;
        return knownA != knownB ? knownA : a < b;
    });
    // All the staging folders go ahead of all the final ones, so calls with one parent stay next
    // to each other and showReported() can join them.
    for (const QString &directory : qAsConst(finals))
        folders.append(backupId + QStringLiteral("/Snapshot/") + directory);
    for (const QString &directory : qAsConst(finals))
        folders.append(backupId + QLatin1Char('/') + directory);
    QVector<Reported> reports;
    for (const QString &relative : qAsConst(folders))
        reports.append(reportDir(relative));
    showReported(reports);
    for (const Offered &file : qAsConst(accepted)) {
        // The catalogue is asked by the last part of the path: "<id>/Snapshot/3d/3d0d..." gives
        // "3d0d...".
        const QString name = file.storeName.mid(file.storeName.lastIndexOf(QLatin1Char('/')) + 1);
        // Must be read before updateFile, or the line would show the new size as the old one.
        const QString before = lookup(name);
        if (!write(file.storeName, content(file.devicePath, file.size)))
            return false;
        const int result = updateFile(manager, hostPath(file.storeName).constData(),
                                      static_cast<unsigned int>(file.size));
        // The file's name on the device is printed beside the stored name, which is a hash and
        // says nothing to a reader.
        const QString label =
            file.devicePath.mid(file.devicePath.lastIndexOf(QLatin1Char('/')) + 1);
        line(QStringLiteral("updateFile %1 %2 = %3  (%4: %5)")
                 .arg(shown(file.storeName))
                 .arg(file.size)
                 .arg(result)
                 .arg(label, before.isEmpty() ? QStringLiteral("new")
                                              : QStringLiteral("refreshed, was ") + before));
    }

    return true;
}

// Uses the store paths of accepted, so writeAccepted() must have written the files there first.
void Session::takeOutOfStaging(const QVector<Offered> &accepted)
{
    step(QStringLiteral("Take the staged files out of the staging folder."));
    for (const Offered &file : qAsConst(accepted)) {
        // Skips what was stored directly in the backup folder, such as Status.plist.
        // Snapshot/Manifest.db does lie in the staging folder and is taken out.
        if (!file.storeName.contains(QLatin1String("/Snapshot/")))
            continue;
        const int result = moveFileoutSnapshot(manager, hostPath(file.storeName).constData());
        // The place the file is expected at afterwards: the same path without the Snapshot part,
        // so "<id>/Snapshot/Manifest.db" gives "<id>/Manifest.db".
        QString finalPath = file.storeName;
        finalPath.replace(QLatin1String("/Snapshot/"), QLatin1String("/"));
        line(QStringLiteral("moveFileoutSnapshot %1 = %2  (%3)")
                 .arg(shown(file.storeName))
                 .arg(result)
                 .arg(QFileInfo::exists(root + QLatin1Char('/') + finalPath)
                          ? QStringLiteral("now at ") + shown(finalPath)
                          : QStringLiteral("not moved")));
    }
}

// Works on files that makeSample() put into the earlier backup, and on target folders that
// writeAccepted() made and reported. The results are printed, not acted on.
void Session::moveCopyRemove()
{
    step(QStringLiteral("Move, copy and remove as the backup needs."));
    {
        // The stored name is a hash of domain and path, so moving the file to another domain
        // changes its name, and as a rule its folder, on disk.
        const QString from = backupId + QLatin1Char('/') + storedPath(chatStorageBefore);
        const QString to = backupId + QLatin1Char('/') + storedPath(chatStorageAfter);
        const int result = moveFile(manager, hostPath(from).constData(), hostPath(to).constData());
        const char *meaning = result == MoveRenamed
                                  ? "renamed: the catalogue lists the new name, not the old"
                              : result == MoveKeptName ? "moved under the same name"
                              : result == MoveSameFile ? "one file: nothing done"
                                                       : "failed: nothing moved";
        line(QStringLiteral("moveFile %1 -> %2 = %3  (WhatsApp's chat store moves to its group "
                            "container; %4)")
                 .arg(shown(from), shown(to))
                 .arg(result)
                 .arg(QLatin1String(meaning)));
    }
    {
        const QString from = backupId + QLatin1Char('/') + storedPath(addressBook);
        const QString to = backupId + QLatin1Char('/') + storedPath(addressBookCopy);
        copyFile(manager, hostPath(from).constData(), hostPath(to).constData());
        // Nothing is taken from the copyFile call itself, so the catalogue is asked whether the
        // copy was recorded.
        const QString recorded = lookup(storedName(addressBookCopy));
        line(
            QStringLiteral("copyFile %1 -> %2  (rare; the copy is recorded: %3)")
                .arg(shown(from), shown(to), recorded.isEmpty() ? QStringLiteral("no") : recorded));
    }
    {
        const QString path = backupId + QLatin1Char('/') + storedPath(deletedPhoto);
        removeFile(manager, hostPath(path).constData());
        // Disk and catalogue are checked separately, since removeFile has to clear the file from
        // both.
        line(QStringLiteral("removeFile %1  (a photo deleted on the device; on disk: %2, in the "
                            "catalogue: %3)")
                 .arg(shown(path))
                 .arg(QFileInfo::exists(root + QLatin1Char('/') + path)
                          ? QLatin1String("still there")
                          : QLatin1String("gone"))
                 .arg(lookup(storedName(deletedPhoto)).isEmpty() ? QLatin1String("gone")
                                                                 : QLatin1String("still there")));
    }
}

void Session::browse()
{
    step(QStringLiteral("Browse the catalogue as the device asks for a folder's contents."));
    // This folder is in the earlier catalogue, because makeSample() stores sms.db there.
    const QString directory = storedName(QStringLiteral("HomeDomain-Library/SMS/sms.db")).left(2);
    // A folder is asked for with a slash in front, as in "/3d", while the empty string stands for
    // the top level.
    const QByteArray path = toHost(QLatin1Char('/') + directory);
    line(QStringLiteral("countInDir \"\" = %1 top-level entries; countInDir \"%2\" = %3")
             .arg(countInDir(manager, ""))
             .arg(QString::fromUtf8(path))
             .arg(countInDir(manager, path.constData())));
    // The bounded call: it is told the buffer's size and says how many bytes the name
    // needs, so a host never guesses the longest name.
    char buffer[41];
    // The 41 bytes hold a stored name's 40 hex digits and the NUL, so such a name gives a result
    // of 41 and just fits.
    const int result = nameInDir(manager, path.constData(), 0, buffer, sizeof buffer);
    // The buffer is read only when the result is positive and no larger than the buffer; otherwise
    // the name stays empty. A result of 42 would mean that the name did not fit.
    const QByteArray name(result > 0 && result <= int(sizeof buffer) ? buffer : "");
    line(QStringLiteral("nameInDir \"%1\" 0 = %2 bytes with the NUL: %3")
             .arg(QString::fromUtf8(path))
             .arg(result)
             .arg(QString::fromUtf8(name)));
    const qint64 time = fileTime(manager, name.constData());
    line(QStringLiteral("isDir = %1, fileSize = %2, fileTime = %3 (%4)")
             .arg(isDir(manager, name.constData()))
             .arg(fileSize(manager, name.constData()))
             .arg(time)
             .arg(isoTime(time)));
}

// A word a POSIX shell takes as it stands: quoted when it holds anything but the
// characters of plain paths.
QString shellWord(const QString &text)
{
    // The "+" asks for at least one character, so an empty text is not plain and comes out as '',
    // which a shell still passes on as an argument.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_/.,:@%+=-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Ends the manager, reads the written document back and prints it with its totals. Returns Done
// only when the document was both written and read.
int Session::release()
{
    step(QStringLiteral("Release the manager; it writes the catalogue document."));
    const int released = releaseBackupFileManager(manager);
    // Cleared before the result is looked at, so that no way out of this function leaves the
    // destructor with the released handle.
    manager = nullptr;
    const QString document = backupPath(root, backupId, QStringLiteral(".xml"));
    line(QStringLiteral("releaseBackupFileManager = %1").arg(released));
    if (released != 0)
        return fail(QStringLiteral("the catalogue document %1 was not written.").arg(document));

    // Read back as the next session will find it; loading lists the directories
    // before the loose files.
    printLine(QString());
    printLine(QStringLiteral("The catalogue now, as the next session reads it:"));
    {
        // A fresh Catalogue filled from the file, so what is printed comes from the disk and not
        // from the manager's memory.
        Catalogue written;
        if (written.read(document) != Reading::Read)
            return fail(
                QStringLiteral("the library does not read the catalogue document %1 it wrote.")
                    .arg(document));
        Totals totals;
        const Listing top = written.topLevel();
        for (int i = 0; i < top.size(); ++i) {
            const Record record = lookUp(written, top.name(i));
            totals.add(record);
            QByteArray text;
            appendEntryLine(text, top.name(i), record, false);
            // line() ends the line itself, so the last byte that appendEntryLine() put there is
            // cut off.
            text.chop(1);
            line(QString::fromUtf8(text));
            // Asked for every top-level entry, loose files included. The listing goes two levels
            // deep, and both levels are added to the same totals.
            const Listing children = written.directory(top.name(i));
            for (int j = 0; j < children.size(); ++j) {
                const Record inner = lookUp(written, children.name(j));
                totals.add(inner);
                text.clear();
                appendEntryLine(text, children.name(j), inner, true);
                text.chop(1);
                line(QString::fromUtf8(text));
            }
        }
        line(totalsText(totals));
    }
    printLine(QString());
    printLine(QStringLiteral("Written: %1").arg(document));
    // The command as it runs from here, whether or not the tool is on PATH.
    const QString tool = shellWord(QCoreApplication::applicationFilePath());
    printLine(
        QStringLiteral("Look again with: %1 tree %2 %3").arg(tool, shellWord(root), backupId));
    printLine(
        QStringLiteral("            and: %1 verify %2 %3").arg(tool, shellWord(root), backupId));
    return Done;
}

} // namespace

// Takes an optional folder; without one it makes a temporary folder. All checks on the folder come
// before the session starts, so a refused folder gets no sample files.
int runDemo(const Command &, const Arguments &arguments)
{
    QString root;
    std::unique_ptr<QTemporaryDir> temporary;
    if (arguments.positional().isEmpty()) {
        // QTemporaryDir replaces the XXXXXX with characters that make the name unique, so runs do
        // not share a folder.
        temporary.reset(
            new QTemporaryDir(QDir::tempPath() + QStringLiteral("/backupfiles-demo-XXXXXX")));
        if (!temporary->isValid())
            return fail(QStringLiteral("no temporary folder could be made for the demo (%1).")
                            .arg(temporary->errorString()));
        // The folder is the demo's result: it stays for a look afterwards.
        temporary->setAutoRemove(false);
        root = temporary->path();
    } else {
        const QString given = arguments.positional().at(0);
        const QFileInfo info(given);
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("the demo folder %1 is a file.").arg(given));
        // Hidden and system entries count too, so a folder that holds only a dot file is refused.
        // One that does not exist yet passes and is made below.
        if (info.exists()
            && !QDir(given).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                    | QDir::System))
            return fail(QStringLiteral("the demo folder %1 is not empty; give a new or empty one.")
                            .arg(given));
        if (!QDir().mkpath(given))
            return fail(QStringLiteral("the demo folder %1 could not be made.").arg(given));
        // Made absolute so that the paths and commands printed at the end work from any current
        // folder.
        root = QFileInfo(given).absoluteFilePath();
    }
    root = QDir::cleanPath(root);
    Session session(root);
    // The exit code is computed first; the session is destroyed after that and releases a manager
    // that an early return left open.
    return session.run();
}

} // namespace tool

/*
 * Builds made-up backup data in memory: an XML catalogue, an XML application inventory, and pairs
 * of device path and store path. Each builder seeds its own generator with a constant, so repeated
 * calls with the same arguments in one build return the same data, and timings can be compared
 * between runs. The builders share no mutable state, but the container list that inventoryDocument
 * fills is meant to be passed on to offers. Both documents are put together as plain text with no
 * XML escaping, so the names and ids used here must hold no markup characters.
 */
#include "BenchData.h"

#include <QCryptographicHash>
#include <QMap>

#include <random>

namespace bench {

// A const array at namespace scope is normally local to its file; the extern declaration in the
// included header is what lets the benchmarks link to it.
const char backupId[] = "5f1a0c3e9b2d4f6a8c0e1b3d5f7a9c1e3b5d7f90";

namespace {

// Writes the opening tag and the three fields but leaves the element open, so that a directory can
// take its files as children. The caller must follow with closeEntry, using the same tag and
// depth.
void appendEntry(QByteArray &out, const char *tag, const QByteArray &name, quint64 size,
                 qint64 time, int depth)
{
    // One space per level: depth 1 gives " <dir>" with its fields at two spaces. The benchmark's
    // commented form searches for exactly that directory line, so a change of indentation would
    // stop its comments from being inserted.
    const QByteArray indent(depth, ' ');
    const QByteArray inner(depth + 1, ' ');
    out += indent + '<' + tag + ">\n";
    out += inner + "<name>" + name + "</name>\n";
    out += inner + "<len>" + QByteArray::number(size) + "</len>\n";
    out += inner + "<time>" + QByteArray::number(time) + "</time>\n";
}

void closeEntry(QByteArray &out, const char *tag, int depth)
{
    out += QByteArray(depth, ' ') + "</" + tag + ">\n";
}

// Mostly small files, a good share of a few hundred kilobytes, some large media.
quint64 realisticSize(std::mt19937_64 &random)
{
    // Of 100 values, 0 to 4 give an empty file, 5 to 54 a size below 8 KiB, 55 to 89 up to about 2
    // MiB, and 90 to 99 from 2 MiB to just under 402 MiB, which still fits in 32 bits. An empty
    // file uses one draw and the others two, so changing a share shifts all later values.
    const unsigned kind = random() % 100;
    if (kind < 5)
        return 0;
    if (kind < 55)
        return random() % 8192;
    if (kind < 90)
        return 8192 + random() % (2 << 20);
    return (2 << 20) + random() % (400u << 20);
}

} // namespace

// Works in two passes: names are hashed and grouped first, then written group by group. A
// directory appears only if some name falls into it, so a small count yields fewer than 256, while
// the load benchmarks expect 256 plus the four loose files.
QByteArray catalogueDocument(int entries, std::vector<std::string> *fileNames)
{
    static const char *const domains[] = {"HomeDomain-Library/", "MediaDomain-Media/DCIM/",
                                          "AppDomain-net.whatsapp.WhatsApp-Documents/",
                                          "CameraRollDomain-Media/PhotoData/",
                                          "AppDomainGroup-group.com.apple.notes-"};
    std::mt19937_64 random(20240601);
    // The sorted map writes directories in ascending order, whatever order the names were made in.
    QMap<QByteArray, QVector<QByteArray>> directories;
    for (int i = 0; i < entries; ++i) {
        // The running index keeps every path, and so every name, distinct: i = 7 takes domain 2
        // and ends in "Documents/file7".
        const QByteArray path = QByteArray(domains[i % 5]) + "file" + QByteArray::number(i);
        const QByteArray name = QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex();
        directories[name.left(2)].append(name);
        // Names are appended in creation order, not in document order, and what the vector already
        // held stays.
        if (fileNames)
            fileNames->push_back(name.toStdString());
    }
    const qint64 start = 1700000000;
    QByteArray out;
    // A file entry takes 118 bytes plus at most 9 digits of size, so 130 covers it and the surplus
    // goes towards the directories. The product is an int, which limits entries to about 16.5
    // million.
    out.reserve(entries * 130 + 4096);
    out += "<!DOCTYPE files>\n<root>\n";
    for (auto it = directories.cbegin(); it != directories.cend(); ++it) {
        appendEntry(out, "dir", it.key(), 0, start, 1);
        for (const QByteArray &name : it.value()) {
            appendEntry(out, "file", name, realisticSize(random),
                        start + qint64(random() % 40000000), 2);
            closeEntry(out, "file", 2);
        }
        closeEntry(out, "dir", 1);
    }
    for (const char *loose : {"Info.plist", "Manifest.db", "Manifest.plist", "Status.plist"}) {
        // File times lie at most 39,999,999 after start, so the loose files are newer than every
        // entry above.
        appendEntry(out, "file", loose, 1000 + random() % 100000, start + 40000000, 1);
        closeEntry(out, "file", 1);
    }
    out += "</root>\n";
    return out;
}

namespace {

QString uuid(std::mt19937_64 &random)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (int i = 0; i < 32; ++i) {
        // A dash goes in before digits 8, 12, 16 and 20, which gives groups of 8-4-4-4-12 and 36
        // characters in all.
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += QLatin1Char('-');
        out += QLatin1Char(hex[random() % 16]);
    }
    return out;
}

} // namespace

// The list must not be null and is appended to, not cleared. Each application adds its data
// container and then its one to three group containers, so 50 applications add between 100 and 200
// paths.
QByteArray inventoryDocument(QStringList *containers)
{
    // The applications the filter asks about, among ordinary ones.
    static const char *const ids[] = {"net.whatsapp.WhatsApp",  "com.kik.chat",
                                      "jp.naver.line",          "com.facebook.Facebook",
                                      "com.facebook.Messenger", "com.tencent.xin",
                                      "com.tencent.mqq",        "com.viber",
                                      "com.apple.mobilenotes",  "com.apple.mobilesafari",
                                      "com.apple.reminders",    "com.example.app01",
                                      "com.example.app02",      "com.example.app03",
                                      "com.example.app04",      "com.example.app05",
                                      "com.example.app06",      "com.example.app07",
                                      "com.example.app08",      "com.example.app09",
                                      "com.example.app10",      "com.example.app11",
                                      "com.example.app12",      "com.example.app13",
                                      "com.example.app14",      "com.example.app15",
                                      "com.example.app16",      "com.example.app17",
                                      "com.example.app18",      "com.example.app19",
                                      "com.example.app20",      "com.example.app21",
                                      "com.example.app22",      "com.example.app23",
                                      "com.example.app24",      "com.example.app25",
                                      "com.example.app26",      "com.example.app27",
                                      "com.example.app28",      "com.example.app29",
                                      "com.example.app30",      "com.example.app31",
                                      "com.example.app32",      "com.example.app33",
                                      "com.example.app34",      "com.example.app35",
                                      "com.example.app36",      "com.example.app37",
                                      "com.example.app38",      "com.example.app39"};
    std::mt19937_64 random(50);
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Applications>\n";
    for (const char *id : ids) {
        const QString data =
            QStringLiteral("/private/var/mobile/Containers/Data/Application/") + uuid(random);
        // Drops the 13 characters of "/private/var/", leaving "mobile/Containers/...". The offers
        // put "/var/" in front again, so they name the same container without the "/private"
        // prefix that the inventory has.
        containers->append(data.mid(13));
        out += "  <Application>\n    <Identify>" + QByteArray(id) + "</Identify>\n";
        out += "    <Container>" + data.toUtf8() + "</Container>\n";
        out += "    <GroupContainers>\n";
        const int groups = 1 + static_cast<int>(random() % 3);
        for (int g = 0; g < groups; ++g) {
            const QString group =
                QStringLiteral("/private/var/mobile/Containers/Shared/AppGroup/") + uuid(random);
            containers->append(group.mid(13));
            // The id and the index form the element name itself, as in "group.com.viber.0", so an
            // id must be valid inside an XML name.
            out += "      <group." + QByteArray(id) + '.' + QByteArray::number(g) + ">"
                   + group.toUtf8() + "</group." + QByteArray(id) + '.' + QByteArray::number(g)
                   + ">\n";
        }
        out += "    </GroupContainers>\n    <EnvironmentVariables>\n";
        out += "      <HOME>" + data.toUtf8() + "</HOME>\n";
        out += "      <TMPDIR>" + data.toUtf8() + "/tmp/</TMPDIR>\n";
        out += "      <CFFIXED_USER_HOME>" + data.toUtf8() + "</CFFIXED_USER_HOME>\n";
        out += "    </EnvironmentVariables>\n  </Application>\n";
    }
    out += "</Applications>\n";
    return out;
}

// Returns 69 offers in a fixed order: 13 system files, 24 photos, 24 application files and 8 in
// unknown containers. The benchmarks cycle through them, so these counts are the weights of the
// mix. The container list must not be empty, since its size is the divisor when one is picked.
std::vector<Offer> offers(const QStringList &containers)
{
    std::mt19937_64 random(4);
    // Here the device path itself is hashed, and the first two digits of the result name the
    // folder under Snapshot.
    const auto hash = [&](const QByteArray &path) {
        const QByteArray name = QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex();
        return std::string(backupId) + "/Snapshot/" + name.left(2).toStdString() + "/"
               + name.toStdString();
    };
    std::vector<Offer> out;
    static const char *const system[] = {
        "/var/mobile/Library/SMS/sms.db",
        "/var/mobile/Library/SMS/Attachments/ab/11/IMG_1234.HEIC",
        "/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
        "/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb",
        "/var/mobile/Library/Calendar/Calendar.sqlitedb",
        "/var/mobile/Library/CallHistoryDB/CallHistory.storedata",
        "/var/mobile/Library/Notes/notes.sqlite",
        "/var/mobile/Library/Safari/Bookmarks.db",
        "/var/mobile/Library/Safari/History.db",
        "/var/mobile/Library/Voicemail/voicemail.db",
        "/var/mobile/Library/Preferences/com.apple.springboard.plist",
        "/var/mobile/Library/Caches/com.apple.keyboards/images/1.png",
        "/var/mobile/Library/Health/healthdb_secure.sqlite"};
    for (const char *path : system)
        out.push_back({path, hash(path)});
    // The step of 37 keeps the photo names distinct: i = 5 gives "101APPLE/IMG_01185.HEIC".
    for (int i = 0; i < 24; ++i) {
        // Photos: wanted by no category, and most of a real backup.
        const std::string photo = "/var/mobile/Media/DCIM/10" + std::to_string(i % 4)
                                  + "APPLE/IMG_0" + std::to_string(1000 + i * 37) + ".HEIC";
        out.push_back({photo, hash(QByteArray::fromStdString(photo))});
    }
    static const char *const inside[] = {"/Documents/ChatStorage.sqlite",
                                         "/Library/Preferences/app.plist",
                                         "/Library/Caches/data.bin", "/tmp/upload.part"};
    for (int i = 0; i < 24; ++i) {
        const QString container = containers.at(static_cast<int>(random() % containers.size()));
        // Each of the four suffixes is used six times, on data and group containers alike, as the
        // list holds both.
        const std::string path = "/var/" + container.toStdString() + inside[i % 4];
        out.push_back({path, hash(QByteArray::fromStdString(path))});
    }
    // The first group of these ids has seven characters where uuid writes eight, so none can equal
    // a generated container as long as i is a single digit.
    for (int i = 0; i < 8; ++i) {
        // Containers the inventory does not know.
        const std::string path = "/var/mobile/Containers/Data/Application/0000" + std::to_string(i)
                                 + "AA-1111-2222-3333-444455556666/Documents/file.db";
        out.push_back({path, hash(QByteArray::fromStdString(path))});
    }
    return out;
}

} // namespace bench

// Application document bytes: the filter's answers for every category, on fixed
// device paths and on paths made from the document's own containers, against the
// literal reference of the inventory and the filter.
//
// The library refuses a document whose elements nest deeper than 256 levels or whose
// entities expand past 1 MiB, and then owns nothing. The parser's own view decides:
// deeper nesting must be refused; a document that expands more entity text than half
// the limit is not compared, since the two may count the same expansion differently,
// nor one with many parentheses, where the library may refuse a content model too
// deep for the parser's recursion.
#include "FuzzSupport.h"

#include "backupfiles.h"
#include "support/ReferenceInventory.h"

#include <cstdio>

namespace {

constexpr int maxNestingDepth = 256;
// Deeper than this a tree is not built even for the reference; past the other two
// bounds nothing is compared.
constexpr reference::MeasureBounds bounds = {1024, 512 * 1024, 512, 512};
// Paths made from this many containers at most, so that an input stays quick.
constexpr int probedContainers = 16;

const char *const fixedPaths[] = {
    "/var/mobile/Library/SMS/sms.db",
    "/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
    "/var/mobile/Library/Calendar/Calendar.sqlitedb",
    "/var/mobile/Library/Notes/notes.sqlite",
    "/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC",
    "/var/mobile/Containers/Data/Application/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/Documents/"
    "ChatStorage.sqlite",
    "/var/mobile/Containers/Shared/AppGroup/11111111-2222-3333-4444-555555555555/Library/x.db",
    "",
};

struct Query
{
    const char *storePath;
    int flags;
};

// Every category alone and together, bits that select none, and the fixed-name mode
// with a store path that holds a fixed name and one that does not.
const Query queries[] = {
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x1},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x2},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x4},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x8},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x10},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x20},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x40},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x80},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x100},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x200},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x400},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x800},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x1000},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x2000},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x4000},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x7fff},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x8000},
    {"id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0x10000000},
    {" id/3a/3a47b0981ed7c10f3e2800aa66bac96a3b5db28e\n", 0x10000000},
    {" id/3a/3a47b0981ed7c10f3e2800aa66bac96a3b5db28e\n", 0x10000040},
    {"id/Status.plist", 0x10},
    {"id/Status.plist", 0},
};

QString swappedCase(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    return out;
}

// Paths that hold a container, hold it in other letter case, hold it cut one
// character short or long at either end, or carry white space around it.
QStringList pathsFrom(const reference::Inventory &inventory)
{
    QStringList paths;
    int containers = 0;
    for (const QString &text : inventory.texts) {
        if (++containers > probedContainers)
            break;
        const QString cut = text.size() > 13 ? text.mid(13) : text;
        paths << text << QStringLiteral("/var/") + cut + QStringLiteral("/Documents/a.sqlite")
              << cut.toUpper() << cut.toLower() << swappedCase(cut) << cut.left(cut.size() - 1)
              << cut.mid(1) << QStringLiteral(" \t") + cut + QStringLiteral("\n");
        if (text.size() > 14)
            paths << text.mid(12) << text.mid(14);
    }
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    fuzz::writeFile("id_app.xml", data, size);
    BackupFilesManager *manager = creatBackupFileManager(fuzz::root().c_str(), "id");
    if (!manager)
        fuzz::fail("no manager");

    const reference::DocumentMeasure measure = reference::measureDocument(bytes, bounds);
    const bool compared =
        !measure.overEntityText && !measure.overParentheses && !measure.overDeclarations;
    const bool refused = measure.depth > maxNestingDepth;
    reference::Inventory document;
    if (compared && !measure.overDepth)
        document = reference::readInventory(bytes);
    // A refused document owns nothing, yet its containers still make good paths.
    const reference::Inventory expected = refused ? reference::Inventory() : document;

    QList<QByteArray> paths;
    for (const char *path : fixedPaths)
        paths << QByteArray(path);
    for (const QString &path : pathsFrom(document))
        paths << path.toUtf8();

    for (const QByteArray &path : paths) {
        for (const Query &query : queries) {
            const int answer = checkFile(manager, path.constData(), query.storePath, query.flags);
            if (answer != 0 && answer != 1)
                fuzz::fail("checkFile answered neither 0 nor 1");
            if (!compared)
                continue;
            const int reference =
                reference::checkFile(expected, path.constData(), query.storePath, query.flags);
            if (answer != reference) {
                std::fprintf(stderr, "path \"%s\" store \"%s\" flags 0x%x: %d, expected %d%s\n",
                             path.constData(), query.storePath, static_cast<unsigned>(query.flags),
                             answer, reference, refused ? " (nested too deep: refused)" : "");
                fuzz::fail("checkFile and the reference disagree");
            }
        }
    }
    // The release writes an empty catalogue, of no interest here.
    releaseBackupFileManager(manager);
    return 0;
}

// A journal beside a document, as a dead session might have left it or a disk might
// have changed it: the reader trusts only whole records, what it trusts reads the same
// once the rest is cut off, and the creation that replays it, its release and the next
// creation neither crash nor write a document they cannot read back.
//
// Input: journal bytes; when the first byte is 01 or 02 the rest follows a valid start
// (magic and header), so that the records themselves are explored: 01 a header of
// another document, 02 of the document beside it.
#include "FuzzSupport.h"

#include "backupfiles.h"
#include "journal/JournalFormat.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QFile>

#include <string>

namespace {

const char document[] = "<!DOCTYPE files>\n<root>\n <dir>\n  <name>ab</name>\n  <len>0</len>\n"
                        "  <time>1</time>\n </dir>\n <file>\n  <name>kept</name>\n"
                        "  <len>5</len>\n  <time>2</time>\n </file>\n</root>\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Written first, so that a header can name it.
    fuzz::writeFile("id.xml", reinterpret_cast<const uint8_t *>(document), sizeof document - 1);
    const std::string &root = fuzz::root();
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    if (!bytes.isEmpty() && (bytes.at(0) == 1 || bytes.at(0) == 2)) {
        backupfiles::FileStatus document;
        if (bytes.at(0) == 2
            && !backupfiles::fileStatus(QString::fromStdString(root + "/id.xml"),
                                        backupfiles::Links::Followed, document)
                    .done())
            fuzz::fail("the document cannot be looked at");
        const QByteArray fingerprint =
            bytes.at(0) == 1 ? QByteArray("fingerprint") : document.fingerprint;
        bytes = backupfiles::journalMagic() + backupfiles::encodeHeader(fingerprint) + bytes.mid(1);
    }

    const backupfiles::JournalScan scan = backupfiles::scanJournal(bytes);
    if (scan.trustedLength < 0 || scan.trustedLength > bytes.size())
        fuzz::fail("trusted more bytes than there are");
    const backupfiles::JournalScan trusted =
        backupfiles::scanJournal(bytes.left(int(scan.trustedLength)));
    const auto samePoints = [](const backupfiles::JournalScan &a,
                               const backupfiles::JournalScan &b) {
        if (a.points.size() != b.points.size())
            return false;
        for (int i = 0; i < a.points.size(); ++i)
            if (a.points[i].type != b.points[i].type || a.points[i].end != b.points[i].end
                || a.points[i].documentFingerprint != b.points[i].documentFingerprint)
                return false;
        return true;
    };
    if (trusted.state != backupfiles::JournalScan::Whole
        || trusted.trustedLength != scan.trustedLength || trusted.changes != scan.changes
        || !samePoints(trusted, scan) || trusted.pendingTemporary != scan.pendingTemporary
        || trusted.documentFingerprint != scan.documentFingerprint)
        fuzz::fail("the trusted part reads otherwise once the rest is cut off");
    int changes = 0;
    qint64 encoded = 0;
    backupfiles::forEachChange(bytes.constData(), backupfiles::journalMagic().size(),
                               scan.trustedLength, [&](const backupfiles::Change &change) {
                                   ++changes;
                                   encoded += backupfiles::encodeChange(change).size();
                               });
    if (changes != scan.changes || encoded > scan.trustedLength)
        fuzz::fail("the replay saw other changes than the scan");

    // Through the library, as the next creation of the backup meets it.
    fuzz::removeFile("id.xml.damaged");
    fuzz::removeFile("id.xml.journal.damaged");
    fuzz::removeFile("id.xml.journal");
    fuzz::writeFile("id.xml.journal", reinterpret_cast<const uint8_t *>(bytes.constData()),
                    size_t(bytes.size()));
    BackupFilesManager *manager = creatBackupFileManager(root.c_str(), "id");
    if (!manager)
        fuzz::fail("no manager");
    if (releaseBackupFileManager(manager) != 0)
        fuzz::fail("the release failed");
    if (QFile::exists(QString::fromStdString(root + "/id.xml.journal")))
        fuzz::fail("a clean release left the journal");
    manager = creatBackupFileManager(root.c_str(), "id");
    if (releaseBackupFileManager(manager) != 0)
        fuzz::fail("the second release failed");
    if (QFile::exists(QString::fromStdString(root + "/id.xml.damaged")))
        fuzz::fail("the replayed catalogue made a document that does not read back");
    return 0;
}

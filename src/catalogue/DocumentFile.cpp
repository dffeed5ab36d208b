#include "catalogue/DocumentFile.h"

#include "catalogue/DocumentGuard.h"
#include "platform/FileDevice.h"
#include "platform/Files.h"

namespace backupfiles {

namespace {

// One reading of the document; a failure of the system's is kept in failure.
class Reading
{
public:
    DocumentState read(const QString &path, const std::function<bool(FileDevice &)> &parse,
                       QByteArray &damaged, QByteArray *fingerprint);
    const Outcome &failure() const { return failed; }

private:
    DocumentState failedWith(const Outcome &outcome)
    {
        failed = outcome;
        return outcome.mayPass() ? DocumentState::Undetermined : DocumentState::Unreadable;
    }

    Outcome failed;
};

} // namespace

DocumentState readDocument(const QString &path, const std::function<bool(FileDevice &)> &parse,
                           QByteArray &damaged, QByteArray *fingerprint)
{
    // Another program that holds the document for a moment (a sync client, a virus
    // scanner) is waited out: read a moment later, the document is read whole.
    HolderWait wait;
    for (;;) {
        Reading reading;
        if (fingerprint)
            fingerprint->clear();
        const DocumentState state = reading.read(path, parse, damaged, fingerprint);
        if (!reading.failure().heldByAnother() || !wait.pause())
            return state;
    }
}

DocumentState Reading::read(const QString &path, const std::function<bool(FileDevice &)> &parse,
                            QByteArray &damaged, QByteArray *fingerprint)
{
    // Absent and unreadable differ in what a save may do: only an absent document may
    // be written over without keeping it first; and what could not be established at
    // all may not be written over yet.
    FileStatus standing;
    const Outcome looked = fileStatus(path, Links::Followed, standing);
    if (looked.absent()) {
        // A link that leads nowhere is something standing there.
        FileStatus link;
        const Outcome own = fileStatus(path, Links::Kept, link);
        if (own.absent())
            return DocumentState::NotRead;
        return own.done() ? DocumentState::Unreadable : failedWith(own);
    }
    if (!looked.done())
        return failedWith(looked);
    // Not opened: a pipe would keep the host waiting for a writer.
    if (standing.type != FileStatus::Regular)
        return DocumentState::Unreadable;

    File file;
    const Outcome opened = file.open(path, File::Access::Read);
    if (opened.absent())
        return DocumentState::Undetermined; // it stood there a moment ago
    if (!opened.done())
        return failedWith(opened);
    FileStatus status;
    const Outcome known = file.status(status);
    if (!known.done())
        return failedWith(known);
    if (status.type != FileStatus::Regular)
        return DocumentState::Unreadable;
    if (fingerprint)
        *fingerprint = status.fingerprint;
    FileDevice device(file, QIODevice::ReadOnly, status.size);
    if (parse(device))
        return DocumentState::Parsed;

    // Refused, or cut short by the file itself. Bytes cut short (a read error, one that
    // grows or shrinks meanwhile) are not the document: kept as damaged, they would let
    // the whole one be replaced.
    if (!device.failure().done())
        return failedWith(device.failure());
    // Too large for one block of bytes, it can be neither read by the tree reader nor
    // kept aside as damaged.
    if (status.size > maxDocumentSize)
        return DocumentState::Unreadable;
    if (!device.seek(0))
        return DocumentState::Undetermined;
    const QByteArray bytes = device.readAll();
    if (!device.failure().done())
        return failedWith(device.failure());
    FileStatus after;
    const Outcome still = file.status(after);
    if (!still.done())
        return failedWith(still);
    if (bytes.size() != status.size || after.fingerprint != status.fingerprint)
        return DocumentState::Undetermined;
    damaged = bytes;
    return DocumentState::Damaged;
}

} // namespace backupfiles

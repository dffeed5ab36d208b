#include "journal/ApplyChange.h"

#include "catalogue/Recording.h"

namespace backupfiles {

void ChangeReplay::expect(int changes)
{
    // Mostly new names, as a first backup's are: the table grows once, not by halves.
    if (changes > 0)
        ownStore(records).expect(size_t(changes));
}

void ChangeReplay::prepare(const Change &change)
{
    for (const ChangeOp &op : change)
        readStore(records).prefetchName(op.name);
}

void ChangeReplay::apply(const Change &change, Over over)
{
    // A name the document cannot hold is refused here as the calls refused it, so a
    // journal changed on the disk brings none in either.
    for (const ChangeOp &op : change) {
        // Every call takes the last "/"-component of a path; a name holding "/" comes
        // from a journal changed on the disk, and no call would have recorded it.
        if (op.name.contains(QLatin1Char('/')))
            continue;
        if (over == Over::OtherDocument) {
            if (diverged.contains(op.name))
                continue;
            if (entryState(readStore(records).find(op.name)) != op.before) {
                diverged.insert(op.name);
                continue;
            }
        }
        switch (op.kind) {
        case ChangeOp::File:
            recordFile(records, op.name, op.size, op.time);
            break;
        case ChangeOp::Directory:
            recordDirectory(records, op.name, op.time);
            break;
        case ChangeOp::Added:
            if (!readStore(records).find(op.name))
                recordFile(records, op.name, op.size, op.time);
            break;
        case ChangeOp::Forget:
            forgetEntry(records, op.name);
            break;
        }
    }
}

} // namespace backupfiles

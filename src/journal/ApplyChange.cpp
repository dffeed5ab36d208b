#include "journal/ApplyChange.h"

#include "catalogue/Recording.h"

namespace backupfiles {

void applyChange(FileMap &map, QStringList &rootNames, const Change &change)
{
    // A name the document cannot hold is refused here as the calls refused it, so a
    // journal changed on the disk brings none in either.
    for (const ChangeOp &op : change) {
        switch (op.kind) {
        case ChangeOp::File:
            recordFile(map, rootNames, op.name, op.size, op.time);
            break;
        case ChangeOp::Directory:
            recordDirectory(map, rootNames, op.name, op.time);
            break;
        case ChangeOp::Forget:
            forgetEntry(map, op.name);
            break;
        }
    }
}

} // namespace backupfiles

#include "journal/ApplyChange.h"

#include "catalogue/CatalogueWriter.h"

namespace backupfiles {

void applyChange(FileMap &map, QStringList &rootNames, const Change &change)
{
    for (const ChangeOp &op : change) {
        switch (op.kind) {
        case ChangeOp::File:
            // updateFile: a known name is refreshed in place and keeps its kind and its
            // place; a new one goes under its directory or at the top.
            if (const FileEntryPtr entry = findEntry(map, op.name)) {
                entry->size = op.size;
                entry->time = op.time;
            } else if (documentHolds(op.name)) {
                // The calls never record a name the document cannot hold; a journal
                // changed on the disk must not bring one in either.
                map.insert(op.name, makeEntry(op.name, false, op.size, op.time));
                const FileEntryPtr prefix = op.name.size() == 40
                    ? findEntry(map, op.name.left(2))
                    : FileEntryPtr();
                if (prefix && prefix->isDirectory)
                    prefix->children.append(op.name);
                else
                    rootNames.append(op.name);
            }
            break;
        case ChangeOp::Directory:
            if (!findEntry(map, op.name) && documentHolds(op.name)) {
                map.insert(op.name, makeEntry(op.name, true, 0, op.time));
                rootNames.append(op.name);
            }
            break;
        case ChangeOp::Forget:
            forgetEntry(map, op.name);
            break;
        }
    }
}

} // namespace backupfiles

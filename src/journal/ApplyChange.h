// The one place where a journaled change meets the catalogue's records.
#ifndef BACKUPFILES_APPLYCHANGE_H
#define BACKUPFILES_APPLYCHANGE_H

#include "catalogue/RecordStore.h"
#include "journal/JournalFormat.h"

namespace backupfiles {

// Makes the change again, as the call that recorded it made it, through the same
// primitives: replaying a session's records on the document it began with gives the
// catalogue that session had.
void applyChange(ManagerStore &records, const Change &change);

} // namespace backupfiles

#endif // BACKUPFILES_APPLYCHANGE_H

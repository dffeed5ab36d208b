// The step that updateFile and the store calls share once a path is judged.
#ifndef BACKUPFILES_MANAGERUPDATES_H
#define BACKUPFILES_MANAGERUPDATES_H

#include "catalogue/RecordStore.h"

#include <QString>

namespace backupfiles {

class Journal;

// Records the file at path (text, the host's own bytes decoded; path itself is kept for
// the one line printed) under its last "/"-component, with size and the time now, and
// journals the change: 0, or -1 with the "file not add" line for a name the catalogue
// cannot hold. The caller has judged the path already: a store call does not judge its
// target again after the disk has changed, so that a look that fails then cannot leave
// the file it made unlisted.
int recordReportedFile(ManagerStore &records, Journal &journal, const QString &text,
                       const char *path, unsigned int size);

} // namespace backupfiles

#endif // BACKUPFILES_MANAGERUPDATES_H

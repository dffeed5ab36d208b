// The few runtime services that differ between Windows and other systems.
#ifndef BACKUPFILES_PLATFORM_H
#define BACKUPFILES_PLATFORM_H

#include <QtGlobal>

namespace backupfiles {

// Seconds since 1970-01-01 00:00 UTC, from the runtime's 64-bit clock.
qint64 currentTime();

} // namespace backupfiles

#endif // BACKUPFILES_PLATFORM_H

// The few runtime services that differ between Windows and other systems.
#ifndef BACKUPFILES_PLATFORM_H
#define BACKUPFILES_PLATFORM_H

#include <QString>
#include <QtGlobal>

namespace backupfiles {

// Seconds since 1970-01-01 00:00 UTC, from the runtime's 64-bit clock.
qint64 currentTime();

enum class RenameResult {
    Renamed,      // from now stands at to; whatever stood at to before is gone
    OtherVolume,  // to lies on another volume than from; nothing changed
    Failed        // nothing changed
};

// Renames from to to, replacing a file that stands at to in the same step, so that a
// rename that fails leaves the old file at to. Qt's own rename refuses to replace, and
// removing the old file first would lose it whenever the rename then fails.
RenameResult replaceFile(const QString &from, const QString &to);

} // namespace backupfiles

#endif // BACKUPFILES_PLATFORM_H

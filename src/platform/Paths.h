// Paths and names as Windows and the other systems take them: pure functions, built on
// every platform so that they are tested everywhere.
#ifndef BACKUPFILES_PATHS_H
#define BACKUPFILES_PATHS_H

#include "platform/SystemCalls.h"

#include <QString>
#include <QStringView>

#include <functional>

namespace backupfiles {

// The form of a Windows path that is not held to the 260-character limit, as Qt forms
// it for its own calls: "C:\a\b" becomes "\\?\C:\a\b" and "\\server\share\a" becomes
// "\\?\UNC\server\share\a", with "/" turned into "\" and "." and ".." resolved (the
// long form takes every character literally). A path that already has the form, or
// names a device ("\\.\"), is left as it is. A path that is not absolute (relative,
// "\a" on the current drive, "C:a") keeps its meaning only once made absolute, which
// the caller does first; here it only gets native separators.
QString longPathForm(const QString &path);

// Whether Windows lets a file in a folder have this name: none of the characters
// < > : " | ? * and no control character (U+0001 to U+001F).
bool windowsHoldsName(QStringView name);

// Whether Windows' own calls take this name as it is spelled. They drop a trailing dot
// or space ("photo." is "photo"), and take a device's name (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, the last two also with a superscript 1, 2 or 3), in any letter
// case and also with an extension ("nul.txt", "Con .a.b"), for that device. Windows 11
// no longer does the latter inside a path, the versions before it do.
bool windowsKeepsName(QStringView name);

// Whether the file system here can give a file this name and takes it as spelled:
// windowsHoldsName and windowsKeepsName on Windows, every name elsewhere. A name it
// cannot hold never reaches the disk, and one it changes reaches another file: neither
// may reach the catalogue.
bool fileSystemHolds(QStringView name);

// A host's path with every separator written "/", the one the library splits at: on
// Windows "\" separates as well, as Windows itself takes it (no Windows name can hold
// one); elsewhere "\" is a character of a name like any other, and the path is kept.
QString withSlashSeparators(const QString &path);

// The canonical form of an absolute path ("/" separators): its longest leading part
// that stands, as resolve gives it (done), followed by the rest as spelled; the path
// itself when nothing stands below its root (on Windows a drive's or a share's root,
// which resolve is never given). An answer of resolve other than absent is the answer.
Outcome
resolveStandingPart(const QString &absolute,
                    const std::function<Outcome(const QString &part, QString &resolved)> &resolve,
                    QString &canonical);

#if defined(_WIN32)
// Every path the library hands to Windows itself: made absolute as Qt makes its own
// (GetFullPathNameW, with the trailing spaces that call drops put back), so that both
// name one file, then in longPathForm.
QString nativePath(const QString &path);
#endif

} // namespace backupfiles

#endif // BACKUPFILES_PATHS_H

// Text passed between the host and the library: its paths and names in, the backup's
// paths formed, the one line printed.
#ifndef BACKUPFILES_HOSTTEXT_H
#define BACKUPFILES_HOSTTEXT_H

#include "platform/Paths.h"

#include <QString>

#include <cstdio>

namespace backupfiles {

// The one line the library prints, for a path whose file is not recorded: the host's
// own bytes, so that it shows exactly what was passed. Flushed at once: a host that
// reads our stdout through a pipe would otherwise see the line only when the buffer
// fills.
inline int reportNotAdded(const char *path)
{
    std::printf("file not add : %s\n", path ? path : "");
    std::fflush(stdout);
    return -1;
}

// Host paths arrive as UTF-8; null is the empty text.
inline QString fromHost(const char *text)
{
    return QString::fromUtf8(text);
}

// A host's path, decoded once where a call begins: every step after it splits and
// judges it at "/" alone, whichever separator the host wrote.
inline QString fromHostPath(const char *text)
{
    return withSlashSeparators(fromHost(text));
}

// The catalogue knows an entry by the last "/"-component of the host's path alone.
inline QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "%1/%2<suffix>" formed in one pass, so per-cent signs in either name stay literal.
inline QString backupPath(const QString &rootDir, const QString &backupId, const QString &suffix)
{
    return QString(QStringLiteral("%1/%2") + suffix).arg(rootDir, backupId);
}

} // namespace backupfiles

#endif // BACKUPFILES_HOSTTEXT_H

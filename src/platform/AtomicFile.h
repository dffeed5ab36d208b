// Replacing a file so that it holds either its old content or the new one, never a
// mixture, whatever happens to the process meanwhile.
#ifndef BACKUPFILES_ATOMICFILE_H
#define BACKUPFILES_ATOMICFILE_H

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;

namespace backupfiles {

// Fills a temporary file beside path through fill (false: give up), flushes it to the
// disk and renames it over path. On failure path is left as it was and the temporary
// file is removed. Temporary files that an interrupted earlier replacement left beside
// path are removed once a replacement has succeeded.
bool replaceFileAtomically(const QString &path, const std::function<bool(QFile &)> &fill);

bool writeFileAtomically(const QString &path, const QByteArray &bytes);

// The name pattern of those temporary files, for path.
QString temporaryPattern(const QString &path);

} // namespace backupfiles

#endif // BACKUPFILES_ATOMICFILE_H

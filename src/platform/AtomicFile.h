// Replacing a file so that it holds either its old content or the new one, never a
// mixture, whatever happens to the process meanwhile.
#ifndef BACKUPFILES_ATOMICFILE_H
#define BACKUPFILES_ATOMICFILE_H

#include "platform/SystemCalls.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace backupfiles {

// Fills a temporary file beside path through fill (false: give up), flushes it to the
// disk and renames it over path, whatever stands there: a symbolic link is replaced
// itself, and so is a file whose mode forbids writing. On failure path is left as it
// was and the temporary file is removed. Costs the same in a folder of any size.
// beforeCreate, when given, hears of each temporary file's path before it is made, and
// beforeRename of the temporary once it is complete and on the disk, just before it
// takes path's place.
bool replaceFileAtomically(const QString &path, const std::function<bool(QIODevice &)> &fill,
                           const std::function<void(const QString &)> &beforeCreate = {},
                           const std::function<void(const QString &)> &beforeRename = {});

// The file that saving a document at path replaces: path followed through symbolic
// links, each taken from its own folder when relative. Failed when the links never end
// (a loop, or more than 40 of them), or one of them cannot be read.
Outcome documentTarget(const QString &path, QString &target);

// Whether a document's save may replace what stands at target (a documentTarget):
// nothing, or a regular file that this process may open for writing. A folder, a
// pipe, a read-only file, or a file that cannot be looked at keeps its place.
bool mayReplaceDocument(const QString &target);

// A free name beside path for a file kept aside (a damaged document or journal):
// "<path>.damaged", or the first free of "<path>.damaged-2", "-3" and on, so that one
// kept earlier, evidence too, is never replaced. Empty when a name cannot be looked at:
// nothing is kept aside then, and the step is tried again later.
QString asideName(const QString &path);

// Saves a document: the replacement above, made at documentTarget(path) so that a link
// keeps pointing at the new document, and refused (false, nothing changed) where
// mayReplaceDocument says no. Once saved, the temporary files that earlier saves of
// this document left behind (a crash, a kill) are removed; those of other documents,
// and those a save is writing now, here or in another process, stay.
bool saveDocumentAtomically(const QString &path, const std::function<bool(QIODevice &)> &fill,
                            const std::function<void(const QString &)> &beforeCreate = {},
                            const std::function<void(const QString &)> &beforeRename = {});

bool saveDocumentAtomically(const QString &path, const QByteArray &bytes);

// Removes the temporary files that interrupted replacements of path left beside it (a
// crash, a kill); those of other files, and those a replacement is writing now, here
// or in another process, stay.
void removeStaleTemporaries(const QString &path);

// The path that temporary, a temporary file of a replacement, was to replace; empty
// when temporary does not have that form.
QString replacedByTemporary(const QString &temporary);

// Removes temporary, when it has the form of a temporary file of a replacement and no
// replacement holds it: the one a replacement killed mid-way left.
void removeStaleTemporary(const QString &temporary);

// Copies from into a temporary file beside to, which replaces to only once it is
// complete; a copy that fails leaves to as it was and no temporary file behind.
// beforeCreate hears of the temporary file's own path before the file is made. copied,
// when given, receives the size of the copy that now stands at to.
Outcome copyReplacing(const QString &from, const QString &to,
                      const std::function<void(const QString &)> &beforeCreate = {},
                      qint64 *copied = nullptr);

// Moves from to to, replacing a file at to. Between volumes, where no rename works,
// the file is copied (beforeCopy hears of it first, with the temporary file's path, as
// copyReplacing's beforeCreate does) and the source removed afterwards; should that
// removal fail, the file stands in both places rather than in neither.
Outcome moveReplacing(const QString &from, const QString &to,
                      const std::function<void(const QString &)> &beforeCopy = {});

} // namespace backupfiles

#endif // BACKUPFILES_ATOMICFILE_H

// Reading one of the backup's documents from its file.
#ifndef BACKUPFILES_DOCUMENTFILE_H
#define BACKUPFILES_DOCUMENTFILE_H

#include <QByteArray>
#include <QString>

#include <functional>

namespace backupfiles {

class FileDevice;

// NotRead: nothing stands at the path. Unreadable: something does, but its bytes cannot
// be had for a reason of its own, which lasts (no read permission, a folder or a pipe in
// its place, a link that leads nowhere or in a loop, a document too large).
// Undetermined: whether a document stands there, or what it holds, could not be
// established for a reason that may pass (an I/O error, no descriptor or memory left for
// now, a lock that another program holds, a document that changed while it was read).
enum class DocumentState { NotRead, Parsed, Damaged, Unreadable, Undetermined };

// Reads the document at path through parse, which is given the file open for reading
// at its start, reads it to its end and tells whether it takes the document; one that
// does not take it, or meets a read error, must leave what it fills untouched. A
// document refused gives Damaged with its bytes in damaged, as they stand. fingerprint,
// when given, receives that of the very file read (empty when none was). A document
// that another program holds for a moment is waited out (HolderWait) and read then; one
// still held after that is Undetermined.
DocumentState readDocument(const QString &path, const std::function<bool(FileDevice &)> &parse,
                           QByteArray &damaged, QByteArray *fingerprint = nullptr);

} // namespace backupfiles

#endif // BACKUPFILES_DOCUMENTFILE_H

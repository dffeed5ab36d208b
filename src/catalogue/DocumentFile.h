// Reading one of the backup's documents from its file.
#ifndef BACKUPFILES_DOCUMENTFILE_H
#define BACKUPFILES_DOCUMENTFILE_H

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;

namespace backupfiles {

// NotRead: nothing stands at the path. Unreadable: something does, but its bytes could
// not be had (no read permission, no descriptor left, a lock held by another program,
// a read error, a folder or a pipe in its place, a link that leads nowhere).
enum class DocumentState { NotRead, Parsed, Damaged, Unreadable };

// Reads the document at path through parse, which is given the file open for reading
// at its start, reads it to its end and tells whether it takes the document; one that
// does not take it, or meets a read error, must leave what it fills untouched. A
// document refused gives Damaged with its bytes in damaged, as they stand; one whose
// bytes cannot be had whole gives Unreadable.
DocumentState readDocument(const QString &path, const std::function<bool(QFile &)> &parse,
                           QByteArray &damaged);

} // namespace backupfiles

#endif // BACKUPFILES_DOCUMENTFILE_H

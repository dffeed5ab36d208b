#include "catalogue/DocumentFile.h"

#include <QFile>
#include <QFileInfo>

namespace backupfiles {

DocumentState readDocument(const QString &path, const std::function<bool(QFile &)> &parse,
                           QByteArray &damaged)
{
    // Absent and unreadable differ in what a save may do: only an absent document may
    // be written over without keeping it first.
    const QFileInfo info(path);
    if (!info.exists())
        return info.isSymbolicLink() ? DocumentState::Unreadable : DocumentState::NotRead;
    // Not opened: a pipe would keep the host waiting for a writer.
    if (!info.isFile())
        return DocumentState::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path) ? DocumentState::Unreadable : DocumentState::NotRead;
    const qint64 size = file.size();
    if (parse(file))
        return DocumentState::Parsed;

    // Refused, or cut short by the file itself. Bytes cut short (a read error, a
    // document too large for one block of memory, one that grows meanwhile) are not
    // the document: kept as damaged, they would let the whole one be replaced.
    if (file.error() != QFileDevice::NoError || !file.seek(0))
        return DocumentState::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        return DocumentState::Unreadable;
    damaged = bytes;
    return DocumentState::Damaged;
}

} // namespace backupfiles

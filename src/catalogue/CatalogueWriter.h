// Writing the catalogue document.
#ifndef BACKUPFILES_CATALOGUEWRITER_H
#define BACKUPFILES_CATALOGUEWRITER_H

#include "catalogue/FileEntry.h"

#include <QByteArray>
#include <QStringList>

class QIODevice;

namespace backupfiles {

// The catalogue document, byte for byte as QDomDocument::toByteArray(1) writes the
// tree of it: the document type "files", a "root" element, one element per record
// reached from rootNames (a name without a record is left out) holding name, len and
// time, and inside it one such element for each child that has a record.
QByteArray writeCatalogueDocument(const FileMap &map, const QStringList &rootNames);

// The same bytes written to device as they are made, a block at a time; false when a
// write fails.
bool writeCatalogueDocument(const FileMap &map, const QStringList &rootNames, QIODevice &device);

} // namespace backupfiles

#endif // BACKUPFILES_CATALOGUEWRITER_H

// Reading the catalogue document into the catalogue.
#ifndef BACKUPFILES_CATALOGUEREADER_H
#define BACKUPFILES_CATALOGUEREADER_H

#include "catalogue/FileEntry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QDomDocument;
class QIODevice;

namespace backupfiles {

// NotRead: nothing stands at the path. Unreadable: something does, but its bytes could
// not be had (no read permission, no descriptor left, a lock held by another program,
// a read error, a folder or a pipe in its place, a link that leads nowhere).
enum class DocumentState { NotRead, Parsed, Damaged, Unreadable };

// Parses bytes into document as Qt's tree reader does, within the limits of
// DocumentGuard.h; false when the document is refused either way.
bool parseDocument(const QByteArray &bytes, QDomDocument &document);

// Adds the entries of a parsed catalogue document: every dir element of the root with
// its file elements, then the loose file elements, each in document order.
void readCatalogueTree(const QDomDocument &document, FileMap &map, QStringList &rootNames);

// Reads a document that has exactly the shape the library writes, streaming from
// device, and gives what readCatalogueTree gives for it. Anything it does not fully
// recognise gives false and leaves map and rootNames untouched; the device is then
// somewhere in the document. sizeHint (the document's size, if known) only presizes.
bool readWrittenCatalogue(QIODevice &device, qint64 sizeHint, FileMap &map,
                          QStringList &rootNames);

// Reads the catalogue document at path into map and rootNames. A document that exists
// but is refused leaves them untouched and gives Damaged, with its bytes in damaged;
// one that exists but cannot be read leaves them untouched too and gives Unreadable.
// usedTree, when given, tells whether the document needed the tree reader.
DocumentState readCatalogueDocument(const QString &path, FileMap &map, QStringList &rootNames,
                                    QByteArray &damaged, bool *usedTree = nullptr);

} // namespace backupfiles

#endif // BACKUPFILES_CATALOGUEREADER_H

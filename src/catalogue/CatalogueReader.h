// Reading the catalogue document into the catalogue.
#ifndef BACKUPFILES_CATALOGUEREADER_H
#define BACKUPFILES_CATALOGUEREADER_H

#include "catalogue/DocumentFile.h"
#include "catalogue/RecordStore.h"
#include "catalogue/WrittenForm.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QDomDocument;
class QIODevice;

namespace backupfiles {

// Parses the document from the start of device, or bytes, into document as Qt's tree
// reader does, within the limits of DocumentGuard.h; false when the document is
// refused either way.
bool parseDocument(QIODevice &device, QDomDocument &document);
bool parseDocument(const QByteArray &bytes, QDomDocument &document);

// Reads any catalogue document from the start of device in one pass of the parser that
// the tree reader runs, within the same limits, and adds what the tree reader would
// take from its tree: every dir element of the root with its file elements, then the
// loose file elements, each in document order, each with the text of its first name,
// len and time. A document refused, or cut short by a read error, gives false and
// leaves records untouched.
bool readGeneralCatalogue(QIODevice &device, RecordStore &records);

// Reads the catalogue document at path into records: streamed when it is in
// the written form, through readGeneralCatalogue otherwise. A document that exists
// but is refused leaves them untouched and gives Damaged, with its bytes in damaged;
// one that exists but cannot be read leaves them untouched too and gives Unreadable, or
// Undetermined when what kept it from being read may pass.
// usedGeneralPath, when given, tells whether the document needed the general path;
// fingerprint, when given, receives that of the very file read (empty when none was).
DocumentState readCatalogueDocument(const QString &path, RecordStore &records, QByteArray &damaged,
                                    bool *usedGeneralPath = nullptr,
                                    QByteArray *fingerprint = nullptr);

} // namespace backupfiles

#endif // BACKUPFILES_CATALOGUEREADER_H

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
// time, and inside it one such element for each child that has a record. A name that
// fails documentHolds (only a hand-written document brings one in) is the one place
// where the bytes differ from the tree writer's, whose document would be refused or
// give another name: U+FFFE, U+FFFF and half a surrogate pair are written as character
// references ("&#xfffe;"), and a name of white space only as a CDATA section, each form
// used only once both readers give the very same name back from it. A record whose
// name no form holds is left out, with the children of a directory; none is known.
QByteArray writeCatalogueDocument(const FileMap &map, const QStringList &rootNames);

// The same bytes written to device as they are made, a block at a time; false when a
// write fails.
bool writeCatalogueDocument(const FileMap &map, const QStringList &rootNames, QIODevice &device);

// Whether a catalogue document can hold name: an entry of that name, written by this
// writer and read back, comes back with the very same name from the general reader and
// from the streaming reader alike (the latter may decline the document). A name that
// fails would either make the whole document unreadable (U+FFFE and U+FFFF are
// refused by the parser) or come back as another name (text of white space only is
// dropped). Names of printable ASCII are known to hold; any other name is tried on
// a document of one entry.
bool documentHolds(const QString &name);

} // namespace backupfiles

#endif // BACKUPFILES_CATALOGUEWRITER_H

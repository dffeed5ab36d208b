// The catalogue document in the very form the library writes, streamed.
#ifndef BACKUPFILES_WRITTENFORM_H
#define BACKUPFILES_WRITTENFORM_H

#include "catalogue/FileEntry.h"

class QIODevice;

namespace backupfiles {

// Reads a document that has exactly the shape the library writes, streaming from
// device, and gives what readGeneralCatalogue gives for it. Anything it does not fully
// recognise gives false and leaves map and rootNames untouched; the device is then
// somewhere in the document. sizeHint (the document's size, if known) only presizes.
bool readWrittenCatalogue(QIODevice &device, qint64 sizeHint, FileMap &map,
                          QStringList &rootNames);

} // namespace backupfiles

#endif // BACKUPFILES_WRITTENFORM_H

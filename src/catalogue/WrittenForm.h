// The catalogue document in the very form the library writes, streamed.
#ifndef BACKUPFILES_WRITTENFORM_H
#define BACKUPFILES_WRITTENFORM_H

#include "catalogue/RecordStore.h"

class QIODevice;

namespace backupfiles {

// Reads a document that has exactly the shape the library writes (plain comments aside,
// where it has white space between markup), streaming from device, and gives what
// readGeneralCatalogue gives for it. Anything it does not fully
// recognise gives false and leaves records untouched; the device is then somewhere in
// the document. sizeHint (the document's size, if known) only presizes.
bool readWrittenCatalogue(QIODevice &device, qint64 sizeHint, RecordStore &records);

} // namespace backupfiles

#endif // BACKUPFILES_WRITTENFORM_H

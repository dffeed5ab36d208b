// A File seen as a QIODevice, for the document readers and the writer, which take one:
// every read and write still goes through the platform layer, and the first failure is
// kept for the caller to judge.
#ifndef BACKUPFILES_FILEDEVICE_H
#define BACKUPFILES_FILEDEVICE_H

#include "platform/Files.h"

#include <QIODevice>

namespace backupfiles {

class FileDevice : public QIODevice
{
public:
    // file stays the caller's and open: for reading, of length bytes, or for writing.
    FileDevice(File &file, QIODevice::OpenMode mode, qint64 length = 0);

    // Done while nothing failed; otherwise the first failure.
    Outcome failure() const { return first; }
    File &file() const { return source; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return length; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    File &source;
    qint64 length;
    qint64 at = 0;
    Outcome first;
};

// What went wrong while device was read, if it is a FileDevice (a buffer in memory
// never fails).
Outcome readFailure(const QIODevice &device);

} // namespace backupfiles

#endif // BACKUPFILES_FILEDEVICE_H

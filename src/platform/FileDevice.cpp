/*
 * Serves QIODevice reads through File::readAt at an offset kept here and writes through
 * File::write, until a first failure blocks all further transfers.
 */
#include "platform/FileDevice.h"

namespace backupfiles {

FileDevice::FileDevice(File &file, QIODevice::OpenMode mode, qint64 length)
    : source(file), length(length)
{
    // Unbuffered: the position that readData sees is the device's own.
    open(mode | QIODevice::Unbuffered);
}

bool FileDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos))
        return false;
    at = pos;
    return true;
}

qint64 FileDevice::readData(char *data, qint64 maxSize)
{
    if (!first.done())
        return -1;
    qint64 got = 0;
    const Outcome read = source.readAt(at, data, maxSize, got);
    if (!read.done()) {
        first = read;
        return -1;
    }
    // Only what came counts: 100 bytes asked at 950 of 1000 give 50, and at becomes 1000.
    at += got;
    return got;
}

qint64 FileDevice::writeData(const char *data, qint64 size)
{
    if (!first.done())
        return -1;
    const Outcome written = source.write(data, size);
    if (!written.done()) {
        // Kept because the QIODevice caller sees only -1; readFailure hands out the reason later.
        first = written;
        return -1;
    }
    at += size;
    length = qMax(length, at);
    return size;
}

Outcome readFailure(const QIODevice &device)
{
    const auto *file = dynamic_cast<const FileDevice *>(&device);
    return file ? file->failure() : Outcome();
}

} // namespace backupfiles

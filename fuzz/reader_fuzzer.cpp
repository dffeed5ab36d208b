// Differential: the shipped catalogue reader against the tree reader it replaces, and
// the direct writer against the tree writer, on every input.
//
// An input that begins with the byte 01 (which no document does) is padded, so that the
// streaming reader's first 1 MiB read ends inside the document's next bytes: it has to
// read more and parse the unit that was cut again. The next byte says where the
// padding goes (after that many line ends, modulo 128: between the units of a written
// document) and what it is: below 128 a file entry, a whole unit that the reader is
// done with before the cut, otherwise spaces, which belong to the next unit and make it
// outgrow half the buffer. The byte after says how far before the cut the padding ends.
//
// An input that begins with the byte 02 makes a document of another form (comments,
// entities, CDATA, attributes, unknown elements...): the bytes after it are the choices.
//
// Every document is read by the general reader alone as well, written form or not.
#include "FuzzSupport.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "support/OtherForms.h"
#include "support/ReferenceCatalogue.h"

#include <QBuffer>

#include <algorithm>

namespace {

constexpr int firstRead = 1 << 20; // the streaming reader's first buffer

// The padded document, and the same with a short pad, which the first read takes whole.
struct Padded
{
    QByteArray bytes, small;
    QString padName; // the file entry's name in bytes, "~pad~" in small; empty for spaces
};

Padded padded(const uint8_t *data, size_t size)
{
    const QByteArray document(reinterpret_cast<const char *>(data) + 3, static_cast<int>(size) - 3);
    int at = 0;
    for (int lines = data[1] % 128; lines > 0; --lines) {
        const int end = document.indexOf('\n', at);
        if (end < 0)
            break;
        at = end + 1;
    }
    const int room = qMax(0, firstRead - data[2] - at);
    static const QByteArray head = "<file><name>",
                            tail = "</name><len>0</len><time>0</time></file>";
    const auto with = [&](const QByteArray &pad) {
        return document.left(at) + pad + document.mid(at);
    };
    if (data[1] < 128 && room >= head.size() + tail.size() + 5) {
        const QByteArray name = "~pad~" + QByteArray(room - head.size() - tail.size() - 5, 'p');
        return {with(head + name + tail), with(head + "~pad~" + tail), QString::fromLatin1(name)};
    }
    return {with(QByteArray(room, ' ')), with(" "), QString()};
}

// What the streaming reader alone makes of bytes, with the pad's entry renamed to "~pad~".
reference::Catalogue streamed(const QByteArray &bytes, const QString &padName)
{
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    backupfiles::RecordStore records;
    reference::Catalogue catalogue;
    catalogue.refused = !backupfiles::readWrittenCatalogue(device, bytes.size(), records);
    if (catalogue.refused)
        return catalogue;
    catalogue = reference::fromStore(records);
    const QString shortName = QStringLiteral("~pad~");
    if (!padName.isEmpty() && catalogue.records.contains(padName)) {
        reference::Record record = catalogue.records.take(padName);
        record.name = shortName;
        catalogue.records.insert(shortName, record);
        std::replace(catalogue.rootNames.begin(), catalogue.rootNames.end(), padName, shortName);
        for (auto &other : catalogue.records)
            std::replace(other.children.begin(), other.children.end(), padName, shortName);
    }
    return catalogue;
}

// What the general reader alone makes of bytes.
reference::Catalogue general(const QByteArray &bytes)
{
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    backupfiles::RecordStore records;
    reference::Catalogue catalogue;
    catalogue.refused = !backupfiles::readGeneralCatalogue(device, records);
    if (!catalogue.refused)
        catalogue = reference::fromStore(records);
    return catalogue;
}

QByteArray otherForm(const uint8_t *data, size_t size)
{
    size_t at = 1;
    return reference::otherFormDocument(
        [&](unsigned n) { return at < size ? data[at++] % n : 0u; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool pad = size >= 3 && data[0] == 1;
    const Padded padding = pad ? padded(data, size) : Padded();
    const QByteArray bytes =
        pad ? padding.bytes
        : size >= 1 && data[0] == 2
            ? otherForm(data, size)
            : QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // Where the first read ends must not change what the streaming reader takes.
    if (pad && streamed(padding.bytes, padding.padName) != streamed(padding.small, QString()))
        fuzz::fail("the streaming reader reads a document otherwise when a read ends inside it");
    fuzz::writeFile("id.xml", reinterpret_cast<const uint8_t *>(bytes.constData()),
                    static_cast<size_t>(bytes.size()));

    backupfiles::RecordStore records;
    QByteArray damaged;
    const backupfiles::DocumentState state = backupfiles::readCatalogueDocument(
        QString::fromStdString(fuzz::root() + "/id.xml"), records, damaged);
    reference::Catalogue shipped = reference::fromStore(records);
    shipped.refused = state == backupfiles::DocumentState::Damaged;

    const reference::Catalogue expected = reference::readCatalogue(bytes);
    if (shipped != expected)
        fuzz::fail("the shipped reader and the tree reader disagree");
    if (general(bytes) != expected)
        fuzz::fail("the general reader and the tree reader disagree");
    if (shipped.refused && damaged != bytes)
        fuzz::fail("a refused document was not kept whole");
    if (!expected.refused
        && backupfiles::writeCatalogueDocument(records) != reference::writeHeld(expected))
        fuzz::fail("the direct writer and the tree writer disagree");
    return 0;
}

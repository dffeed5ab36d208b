// Differential: the shipped catalogue reader against the tree reader it replaces, and
// the direct writer against the tree writer, on every input.
#include "FuzzSupport.h"

#include "catalogue/CatalogueReader.h"
#include "catalogue/CatalogueWriter.h"
#include "support/ReferenceCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    fuzz::writeFile("id.xml", data, size);

    FileMap map;
    QStringList rootNames;
    QByteArray damaged;
    const backupfiles::DocumentState state = backupfiles::readCatalogueDocument(
        QString::fromStdString(fuzz::root() + "/id.xml"), map, rootNames, damaged);
    reference::Catalogue shipped = reference::fromFileMap(map, rootNames);
    shipped.refused = state == backupfiles::DocumentState::Damaged;

    const reference::Catalogue expected = reference::readCatalogue(bytes);
    if (shipped != expected)
        fuzz::fail("the shipped reader and the tree reader disagree");
    if (shipped.refused && damaged != bytes)
        fuzz::fail("a refused document was not kept whole");
    if (!expected.refused
        && backupfiles::writeCatalogueDocument(map, rootNames)
            != reference::writeCatalogue(reference::writable(expected)))
        fuzz::fail("the direct writer and the tree writer disagree");
    return 0;
}

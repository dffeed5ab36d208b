#include "catalogue/CatalogueBuilder.h"

namespace backupfiles {

namespace {

// A document of 256 MiB, about two million entries.
constexpr qint64 maxPresizedEntries = 1 << 21;

} // namespace

CatalogueBuilder::CatalogueBuilder(qint64 sizeHint)
{
    // About 128 bytes make one file entry of the usual 40-character name. The size is
    // only what the file claims (a sparse file claims gigabytes it does not hold), so
    // the guess stops at a few million entries.
    if (sizeHint > 0)
        built.expect(static_cast<size_t>(qMin<qint64>(sizeHint / 128, maxPresizedEntries)));
}

CatalogueBuilder::~CatalogueBuilder() = default;

void CatalogueBuilder::addDirectory(const QString &name, quint32 size, qint64 time)
{
    directory = built.add(name, true, size, time);
    built.list(directory);
    built.enter(directory);
}

void CatalogueBuilder::addFile(const QString &name, quint32 size, qint64 time)
{
    enterFile(built.add(name, false, size, time));
}

void CatalogueBuilder::addFile(QLatin1String name, quint32 size, qint64 time)
{
    enterFile(built.add(name, false, size, time));
}

void CatalogueBuilder::enterFile(RecordId file)
{
    built.listIn(directory, file);
    built.enter(file);
}

void CatalogueBuilder::addLooseFile(const QString &name, quint32 size, qint64 time)
{
    looseFiles.push_back(built.add(name, false, size, time));
}

void CatalogueBuilder::finish(RecordStore &records)
{
    for (const RecordId file : looseFiles) {
        built.list(file);
        built.enter(file);
    }
    looseFiles.clear();
    built.finish(records);
}

} // namespace backupfiles

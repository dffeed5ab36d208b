// Records entering the catalogue while a document is read.
#ifndef BACKUPFILES_CATALOGUEBUILDER_H
#define BACKUPFILES_CATALOGUEBUILDER_H

#include "catalogue/FileEntry.h"

#include <QVector>

#include <memory>

namespace backupfiles {

class MapFiller;

// The one way every document reader enters records: the top-level directories with
// their files, each in document order, then the loose files in theirs, as the tree
// reader walks them. Built aside; finish hands the whole over, so a reader that
// gives up midway leaves the catalogue as it was.
class CatalogueBuilder
{
public:
    // sizeHint, the document's size if known, only presizes the map.
    explicit CatalogueBuilder(qint64 sizeHint = 0);
    ~CatalogueBuilder();

    CatalogueBuilder(const CatalogueBuilder &) = delete;
    CatalogueBuilder &operator=(const CatalogueBuilder &) = delete;

    // A top-level directory: the files added after it are its own.
    void addDirectory(QString name, quint32 size, qint64 time);
    // A file of the directory added last.
    void addFile(QString name, quint32 size, qint64 time);
    // A file of the root, entered after every directory whenever it comes.
    void addLooseFile(QString name, quint32 size, qint64 time);

    // Adds everything to map and rootNames; a name already in map takes the new record.
    void finish(FileMap &map, QStringList &rootNames);

private:
    FileMap entries;
    std::unique_ptr<MapFiller> filler;
    QStringList names;
    QVector<FileEntryPtr> looseFiles;
    // Held here as well as in the map: one of its files may take its name.
    FileEntryPtr directory;
};

} // namespace backupfiles

#endif // BACKUPFILES_CATALOGUEBUILDER_H

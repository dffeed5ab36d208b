// Records entering the catalogue while a document is read.
#ifndef BACKUPFILES_CATALOGUEBUILDER_H
#define BACKUPFILES_CATALOGUEBUILDER_H

#include "catalogue/RecordStore.h"

#include <vector>

namespace backupfiles {

// The one way every document reader enters records: the top-level directories with
// their files, each in document order, then the loose files in theirs, as the tree
// reader walks them. Built aside; finish hands the whole over, so a reader that
// gives up midway leaves the catalogue as it was.
class CatalogueBuilder
{
public:
    // sizeHint, the document's size if known, only presizes.
    explicit CatalogueBuilder(qint64 sizeHint = 0);
    ~CatalogueBuilder();

    CatalogueBuilder(const CatalogueBuilder &) = delete;
    CatalogueBuilder &operator=(const CatalogueBuilder &) = delete;

    // A top-level directory: the files added after it are its own.
    void addDirectory(const QString &name, quint32 size, qint64 time);
    // A file of the directory added last.
    void addFile(const QString &name, quint32 size, qint64 time);
    // The same for a name of Latin-1 characters.
    void addFile(QLatin1String name, quint32 size, qint64 time);
    // A file of the root, entered after every directory whenever it comes.
    void addLooseFile(const QString &name, quint32 size, qint64 time);

    // Adds everything to records; a name already found there finds the new record.
    void finish(RecordStore &records);

private:
    void enterFile(RecordId file);

    RecordBuilder built;
    std::vector<RecordId> looseFiles;
    // Held here as well as by its name: one of its files may take its name.
    RecordId directory = 0;
};

} // namespace backupfiles

#endif // BACKUPFILES_CATALOGUEBUILDER_H

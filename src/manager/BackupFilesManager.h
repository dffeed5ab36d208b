/*
 * BackupFilesManager: the manager behind every backupfiles handle.
 *
 * Hosts normally use the flat functions of backupfiles.h. The class is exported as
 * well, for a host built with the same compiler family and Qt (its CMake target is
 * BackupFiles::manager, which brings Qt; BackupFiles::backupfiles alone does not):
 * construct it, call loadBaseInfo() yourself (the constructor reads no file), and
 * saveFilesInfo() before destroying it: the destructor does not save, and drops the
 * manager's unsaved changes for good, as assigning it another manager does (a save
 * that failed keeps them in the journal for the next creation). Copies share
 * catalogue records: a size refreshed through one is seen through the other, while
 * entries added or removed belong to the copy that did it. So a manager and its copies
 * count as one handle for threads: one thread at a time for all of them. A manager
 * that reads the document again (loadBaseInfo, or a save over a document that could
 * not be read at creation) has new records from then on, which its copies no longer
 * share.
 */
#ifndef BACKUPFILES_MANAGER_H
#define BACKUPFILES_MANAGER_H

#include "backupfiles_export.h"

#include <QByteArray>
#include <QMap>
#include <QSharedDataPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class QDomDocument;
class QIODevice;
namespace backupfiles {
class FilterIndex;
struct ManagerRecords;
class Journal;

// The manager's session journal (see loadBaseInfo). A copy of a manager starts without
// one and journals nothing; so does an assigned manager, whose own unsaved changes go.
class JournalSlot
{
public:
    JournalSlot();
    JournalSlot(const JournalSlot &other);
    JournalSlot &operator=(const JournalSlot &other);
    ~JournalSlot();
    Journal *operator->() const;
    Journal &operator*() const;

private:
    Journal *journal;
};
} // namespace backupfiles

class BACKUPFILES_EXPORT BackupFilesManager
{
public:
    /** Keeps the two names (UTF-8, null gives empty); reads nothing. */
    BackupFilesManager(const char *rootDir, const char *backupId);
    BackupFilesManager(const BackupFilesManager &other);
    virtual ~BackupFilesManager();
    BackupFilesManager &operator=(const BackupFilesManager &other);

    /** See checkFile in backupfiles.h. */
    int checkFile(const char *devicePath, const char *storePath, int flags);
    /** See copyFile in backupfiles.h. */
    void copyFile(const char *source, const char *target);
    /** See countInDir in backupfiles.h. */
    unsigned int countInDir(const char *path);
    /** See fileTime in backupfiles.h. */
    qint64 fileTime(const char *name);
    /** See fileinDirByIdx in backupfiles.h. */
    int fileinDirByIdx(const char *path, unsigned int index, char *buffer);
    /** See fileSize in backupfiles.h. */
    int getSize(const char *name);
    /** See isDir in backupfiles.h. */
    bool isDir(const char *name);
    /** Reads the catalogue document, then the application document. A journal that a
     *  dead session left beside the document ("<backupId>.xml.journal") is replayed,
     *  and from then on every change is journaled until saveFilesInfo. Called again on
     *  a live manager, it reads the document afresh and drops the manager's own unsaved
     *  changes: only a dead session's journal is replayed. */
    void loadBaseInfo();
    /** See moveFile in backupfiles.h. */
    int moveFile(const char *source, const char *target);
    /** See nameInDir in backupfiles.h. */
    int nameInDir(const char *path, unsigned int index, char *buffer, unsigned int size);
    /** See moveFileoutSnapshot in backupfiles.h. */
    int moveFileoutSnapshot(const char *path);
    /** See removeFile in backupfiles.h. */
    void removeFile(const char *path);
    /** Writes the catalogue document atomically: 0 when written, -1 otherwise. */
    int saveFilesInfo();
    /** See updateDir in backupfiles.h. */
    int updateDir(const char *path);
    /** See updateFile in backupfiles.h. */
    int updateFile(const char *path, unsigned int size);

private:
    bool checkFileByAPPID(const QString &identifier, const QString &path);
    void parserAppInfo(QDomDocument document);
    // Reads a catalogue document of any form from the start of document into the
    // catalogue; false, the catalogue untouched, when it is refused or cut short.
    bool parserFileInfoInFile(QIODevice &document);
    void updateInfoPlist();
    // A name leaves the catalogue, and the journal records it.
    void forgetName(const QString &name);

    // The catalogue: its records are shared with copies of this manager, the rest is
    // copied on the first change.
    QSharedDataPointer<backupfiles::ManagerRecords> records;
    QString rootDir;
    QString backupId;
    QMap<QString, QVector<QString>> appTable;
    QStringList fixedFileIds;

    // The bytes of a catalogue document that existed at load but could not be read;
    // the first save keeps them beside the document before replacing it.
    QByteArray damagedCatalogue;
    bool hasDamagedCatalogue;
    // A catalogue document whose bytes could still not be had, for a reason of its own,
    // when the save read it again; the save moves it aside whole before writing the
    // new one.
    bool unreadCatalogue = false;
    // Which file that was, so that the move aside takes only that very file.
    QByteArray unreadFingerprint;
    // The filter's texts, folded once for the inventory as it stands; made on first use.
    QSharedPointer<const backupfiles::FilterIndex> filterIndex;
    // Every catalogue change, appended as it is made, so that a dead session loses none.
    backupfiles::JournalSlot journal;
    // A backup id that the file system here would change on the way names no one
    // folder: on Windows one that ends in a dot or a space names two (Windows' own
    // calls drop the space, the long form keeps it), and a device's name none. Such a
    // manager reads nothing, changes nothing and saves nothing.
    bool idRefused = false;
};

#endif // BACKUPFILES_MANAGER_H

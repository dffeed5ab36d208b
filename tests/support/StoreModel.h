// A small model of what the host's store and update calls must do to a backup folder
// and to its catalogue, and a scratch backup root on which the library and the model
// run the same calls. Shared by the model test (seeded random sessions) and the
// session fuzz target (sessions read from the fuzzer's bytes).
#ifndef BACKUPFILES_STOREMODEL_H
#define BACKUPFILES_STOREMODEL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

class BackupFilesManager;

namespace storemodel {

// Paths relative to the backup root, all of backup "id"; the host passes them
// absolute. Random picks among them meet the staging folder, two-character folders,
// one name in two folders, a final folder that does not exist, a doubled marker, two
// spellings of one file, and names that a catalogue document cannot hold.
extern const QStringList files;
extern const QStringList directories; // what the host reports with updateDir
extern const QStringList folders;     // the folders that exist below "id"

struct Entry
{
    bool isDirectory = false;
    quint32 size = 0;
    QStringList children;
};

// What the disk and the catalogue must hold, and what each call must do to them.
class Model
{
public:
    // rootPath is the backup root as the host names it: a path that does not begin
    // with "<root>/id/" is looked at whole, root included.
    explicit Model(const QString &rootPath);

    std::map<QString, QByteArray> disk; // cleaned path -> content
    std::map<QString, Entry> catalogue;
    QStringList rootNames;

    static QString clean(const QString &path);
    bool hasFile(const QString &path) const;
    quint32 sizeOf(const QString &path) const;
    bool folderExists(const QString &path) const;
    QString finalPath(const QString &path) const;

    // The host writes a file; false when its folder does not exist.
    bool write(const QString &path, const QByteArray &content);

    int updateFile(const QString &path, quint32 size);
    int updateDir(const QString &path);
    void removeFile(const QString &path);
    void copyFile(const QString &source, const QString &target);
    int moveFile(const QString &source, const QString &target);
    int moveFileoutSnapshot(const QString &path);
    // The manager is released (the catalogue saved) and created again (read back).
    void reload();

private:
    bool sameFile(const QString &a, const QString &b) const;
    bool refusesTarget(const QString &target) const;
    QString whole(const QString &path) const;
    void dropName(const QString &path);

    QString root;
};

enum class Call {
    WriteAndUpdateFile,
    UpdateDir,
    RemoveFile,
    CopyFile,
    MoveFile,
    MoveFileoutSnapshot,
    Reload
};

// One call of a session: a and b index files (directories for UpdateDir).
struct Step
{
    Call call = Call::UpdateDir;
    int a = 0;
    int b = 0;
    QByteArray content; // what the host writes
};

std::string describe(const Step &step);

// A backup root on disk, shared by the library and the model.
class Scratch
{
public:
    explicit Scratch(const QString &rootPath);

    // An empty backup: the folders made, no file, no catalogue document.
    void reset() const;
    const QString &root() const { return rootPath; }
    BackupFilesManager *create() const;
    std::string host(const QString &relative) const;

    // Runs a step through the library and the model, then compares the two. The
    // result is empty when they agree, else what went wrong. The manager is replaced
    // by a new one on Reload.
    std::string run(BackupFilesManager *&manager, Model &model, const Step &step) const;
    // Disk and catalogue against the model: empty when they agree.
    std::string compare(BackupFilesManager *manager, const Model &model) const;

private:
    std::string compareDisk(const Model &model) const;
    std::string compareCatalogue(BackupFilesManager *manager, const Model &model) const;

    QString rootPath;
};

} // namespace storemodel

#endif // BACKUPFILES_STOREMODEL_H

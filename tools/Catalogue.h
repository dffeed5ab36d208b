// The catalogue as a host sees it through the library, and how the tool shows it.
#ifndef BACKUPFILES_TOOL_CATALOGUE_H
#define BACKUPFILES_TOOL_CATALOGUE_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class BackupFilesManager;

namespace tool {

struct Entry
{
    QString name;
    bool isDirectory = false;
    quint32 size = 0;
    qint64 time = 0;
    QVector<Entry> children;   // a directory's entries, when read with them
};

struct Totals
{
    qint64 directories = 0;
    qint64 files = 0;
    qint64 bytes = 0;
};

// A manager for looking only. releaseBackupFileManager would rewrite the catalogue
// document (and keep a damaged one aside), so this one is made from the class,
// loaded, and destroyed without saving: neither document is written.
class ReadOnlyManager
{
public:
    ReadOnlyManager(const QString &root, const QString &id);
    ~ReadOnlyManager();
    ReadOnlyManager(const ReadOnlyManager &) = delete;
    ReadOnlyManager &operator=(const ReadOnlyManager &) = delete;

    BackupFilesManager *handle() const { return manager.get(); }

private:
    std::unique_ptr<BackupFilesManager> manager;
};

// Why a document cannot be read, as the end of a sentence naming it as kind, or empty
// when it can.
QString documentProblem(const QString &path, const QString &kind);

// Why a catalogue document cannot be shown, as the end of a sentence, or empty when it
// can. The library itself says nothing when a document is missing or damaged: it
// starts from an empty catalogue, which the tool must not present as the truth.
QString catalogueProblem(const QString &root, const QString &id);

// A catalogue document of these entries in the library's format, for the library to
// read: a document type "files", a root element, "dir" and "file" elements with
// "name", "len" and "time".
QByteArray catalogueDocument(const QVector<Entry> &entries);

// Notes on stderr that "<id>.xml.damaged" stands beside the document: the library kept
// a document there that it could not read, so the catalogue may have lost entries.
// Also that "<id>.xml.journal" does: a session is running or died before its release.
void noteDamagedCopy(const QString &root, const QString &id);

// fileinDirByIdx takes a buffer without a size; this one is large enough for any name
// a document of this many bytes can hold (see the definition).
std::vector<char> nameBuffer(qint64 documentBytes);

// The entries of a directory ("" for the top level) through countInDir and
// fileinDirByIdx, each with isDir, fileSize and fileTime; with their children when
// withChildren is set.
QVector<Entry> readDirectory(BackupFilesManager *manager, const QString &directory,
                             bool withChildren, std::vector<char> &buffer);

Totals totalsOf(const QVector<Entry> &entries, bool recursive);

// One line of a listing: type, size, time, name.
QString entryLine(const Entry &entry, const QString &indent = QString());
QString totalsLine(const Totals &totals, qint64 entries);

QJsonObject entryJson(const Entry &entry, bool withChildren);
QJsonObject totalsJson(const Totals &totals, qint64 entries);
void printJson(const QJsonObject &object);

} // namespace tool

#endif // BACKUPFILES_TOOL_CATALOGUE_H

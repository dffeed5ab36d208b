// The catalogue as the library holds it, read and written by the library's own document
// code. This is the one file of the tool that knows the library's record types: every
// command goes through the names and records below.
#ifndef BACKUPFILES_TOOL_CATALOGUE_H
#define BACKUPFILES_TOOL_CATALOGUE_H

#include <QByteArray>
#include <QString>

#include <memory>

class QDomDocument;

namespace tool {

// What the library's reader made of a document, as it judges it when a manager is
// created: Missing (nothing there: the library starts empty and may write one), Read,
// Refused (malformed, or beyond the nesting or entity limits: the library starts empty
// and keeps the bytes as "<id>.xml.damaged" at its release), Unreadable (something stands
// there whose bytes cannot be had).
enum class Reading { Missing, Read, Refused, Unreadable };

// What a session's journal brought to a catalogue shown as it would leave it.
struct JournalReplay
{
    enum State {
        Absent,     // no journal stands there
        Replayed,   // its changes were made over the catalogue (folded: none were new)
        NotJournal, // the file is no journal: the library would move it aside
        Unreadable  // it stands there but cannot be read
    };
    State state = Absent;
    int changes = 0;          // the calls whose changes it holds
    bool folded = false;      // the document holds them already
    bool damagedTail = false; // its last records do not check, and are left out
};

struct Record
{
    bool isDirectory = false;
    quint32 size = 0;
    qint64 time = 0;
};

class Catalogue;

// The names of one list (the top level, or a directory's entries) in the order a host
// walks them. A name may have no record (the host's removeFile leaves a top-level name
// listed), and a name may be listed more than once.
class Listing
{
public:
    bool isValid() const { return list != nullptr; }
    int size() const;
    QString name(int index) const;

private:
    friend class Catalogue;
    const void *list = nullptr;
    const void *records = nullptr; // the store the listed records live in
};

class Catalogue
{
public:
    Catalogue();
    ~Catalogue();
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    // Reads the catalogue document at path with the library's reader. Refused and
    // Unreadable leave the catalogue empty; refusedBytes then holds what was refused.
    Reading read(const QString &path);
    const QByteArray &refusedBytes() const { return refused; }

    // Makes the changes of the journal at path over the catalogue read last (or over an
    // empty one, when no document stood there), as the next creation of a manager
    // would, and leaves the catalogue as that manager's release would write it. The
    // journal is only read: nothing is written, and no lock is taken.
    JournalReplay replayJournal(const QString &path);

    Listing topLevel() const;
    // The entries of the directory record of that name; not valid when there is none.
    Listing directory(const QString &name) const;
    // The record a host's isDir, fileSize and fileTime answer from; false when none.
    bool find(const QString &name, Record *record) const;
    qint64 recordCount() const;

    // Building a catalogue in listing order: the directories with their entries, then
    // the loose files. A name given twice keeps its last record, as the reader does.
    void addDirectory(const QString &name, qint64 time);
    void addFile(const QString &directory, const QString &name, quint32 size, qint64 time);

    // The document the library writes at a release for this catalogue.
    QByteArray document() const;

    // Leaves the records to the end of the process: freeing a million of them one by
    // one takes longer than reading them did, and the system takes them back at once.
    static void keepUntilExit(std::unique_ptr<Catalogue> catalogue);

private:
    struct Store;
    std::unique_ptr<Store> store;
    QByteArray refused;
    QByteArray fingerprint; // of the document read last; empty when none stood there
};

// Whether the library's parser, within its limits, takes bytes (the document's own
// reason is given when it does not: "line 3, column 7: ..." or the limits).
QString refusalReason(const QByteArray &bytes);

// Parses bytes as the library parses its documents, within its limits; false when the
// library would refuse them.
bool parseLikeTheLibrary(const QByteArray &bytes, QDomDocument &document);

// Whether a catalogue document can carry name, so that the library reads it back as it
// was written.
bool documentHolds(const QString &name);

// The library's own atomic replacement of a document, for documents the tool copies.
bool saveDocument(const QString &path, const QByteArray &bytes);

} // namespace tool

#endif // BACKUPFILES_TOOL_CATALOGUE_H

// How the commands that show a catalogue read it and print its entries.
#ifndef BACKUPFILES_TOOL_SHOW_H
#define BACKUPFILES_TOOL_SHOW_H

#include "Catalogue.h"
#include "Cli.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tool {

// What a command that shows a backup's catalogue starts from: ROOT and ID from its
// arguments, and the catalogue ROOT/ID.xml as the library reads it, with progress on a
// terminal, kept until the process ends (freeing a million entries would only cost
// time). A kept "<id>.xml.damaged" beside it is noted, and so is a session's
// "<id>.xml.journal".
struct ShownBackup
{
    QString root;
    QString id;
    // Null after saying why when the arguments are refused, or when the library would
    // not read the document: missing, refused (with the reason) or unreadable.
    const Catalogue *catalogue = nullptr;
    int exit = Done; // the command's exit code when catalogue is null
};
ShownBackup openShownBackup(const Command &command, const Arguments &arguments);

// The same for any catalogue document (diff, restore); what names its role in messages.
// Missing is accepted when allowMissing is set (an empty catalogue).
// The hints end the sentence of a missing and of a refused or unreadable document.
std::unique_ptr<Catalogue> openDocument(const QString &path, const QString &what, bool allowMissing,
                                        Reading *reading = nullptr,
                                        const QString &missingHint = QString(),
                                        const QString &refusedHint = QString());

struct Totals
{
    qint64 entries = 0;
    qint64 directories = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    void add(const Record &record);
};

QString totalsText(const Totals &totals); // "3 entries: 1 directory, 2 files, 10 bytes"
void appendTotalsJson(QByteArray &out, const Totals &totals);

// One line of a listing: type, size, time, name ("  " before a directory's entries).
// A name for the plain text output, in UTF-8: control characters (a document may hold
// any) are shown as "\xNN", so that no name moves the terminal or forges a line.
QByteArray shownName(const QString &name);

void appendEntryLine(QByteArray &out, const QString &name, const Record &record, bool inner);
// {"name": ..., "type": "dir"|"file", "size": n, "time": "...", "seconds": n, with the
// directory it is listed in ("" for the top level) when directory is not null.
void appendEntryJson(QByteArray &out, const QString &name, const Record &record,
                     const QString *directory = nullptr);

// The record of a listed name as a host sees it: none gives a file of 0 bytes at 0.
Record lookUp(const Catalogue &catalogue, const QString &name);

// Writes out once it holds a block, and stops the walk when the output failed.
bool flushBlock(QByteArray &out);

} // namespace tool

#endif // BACKUPFILES_TOOL_SHOW_H

// The catalogue document read and written the literal way, through a whole
// QDomDocument tree: the behaviour every faster reader and writer must match.
#ifndef BACKUPFILES_REFERENCECATALOGUE_H
#define BACKUPFILES_REFERENCECATALOGUE_H

#include "catalogue/RecordStore.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <ostream>

namespace reference {

struct Record
{
    QString name;
    QStringList children;
    bool isDirectory = false;
    quint32 size = 0;
    qint64 time = 0;
};

bool operator==(const Record &a, const Record &b);
inline bool operator!=(const Record &a, const Record &b)
{
    return !(a == b);
}

// A catalogue with nothing left to chance: every name that has a record, and the
// top-level listing. refused is set when the document was not accepted at all.
struct Catalogue
{
    bool refused = false;
    QStringList rootNames;
    QMap<QString, Record> records;
};

bool operator==(const Catalogue &a, const Catalogue &b);
inline bool operator!=(const Catalogue &a, const Catalogue &b)
{
    return !(a == b);
}
void PrintTo(const Catalogue &catalogue, std::ostream *out);

// What Qt's XML parser reports while it reads a whole document, counted here apart
// from the library: the deepest element level, the replacement text it reads from
// internal entities (each reference counted by the declared text, nested ones too),
// the parentheses it reads in the internal subset, and the internal entities it declares. The count does not stop at the
// limits; it stops only so far past them (where the parser itself would run out of
// stack or memory) that the verdict cannot change, and then says so.
struct ParserView
{
    bool parsed = false;           // the parser took the whole document
    bool cutShort = false;         // stopped far past a limit, or at an entity never declared
    bool undeclaredEntity = false; // the parser started one it had not declared
    int depth = 0;
    qint64 expansion = 0;
    int parentheses = 0;
    int declarations = 0; // internal entities declared, of either kind

    // 256 levels, 1 MiB of replacement text, 1024 parentheses and 1024 entity
    // declarations, as the library promises them.
    bool withinLimits() const;
};

ParserView parserView(const QByteArray &bytes);

// Parses bytes as the library always has: the document limits (judged by parserView),
// then QDomDocument::setContent, then the walk over the tree (directories first, then
// the loose files; the first name, len and time of each entry).
Catalogue readCatalogue(const QByteArray &bytes);

// Serialises a catalogue as the library always has: a QDomDocument built in
// rootNames order and QDomDocument::toByteArray(1).
QByteArray writeCatalogue(const Catalogue &catalogue);

// Whether the tree writer's document of one entry of that name gives the name back
// through the tree reader. Written, a name that fails makes the whole document
// unreadable or comes back as another.
bool holdsName(const QString &name);

// What the library writes of a catalogue: the tree writer's document of it, except for
// the names that fail holdsName. Such a name is spelled in the first of two forms that
// this tree reader gives back as the name: its text with each character that fails
// holdsName between two letters as a character reference and the rest as the tree
// writer writes text, or the tree writer's CDATA section of it. A record whose name
// neither form gives back is left out, a directory's children going with it.
QByteArray writeHeld(const Catalogue &catalogue);

// The library's own catalogue as a comparable one, and back. A listed name is the
// record under that key when there is one (found by its own name), else a record that
// no name finds.
Catalogue fromStore(const backupfiles::RecordStore &records);
backupfiles::RecordStore toStore(const Catalogue &catalogue);

} // namespace reference

#endif // BACKUPFILES_REFERENCECATALOGUE_H

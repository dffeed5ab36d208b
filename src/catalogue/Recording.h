// The three changes a session makes to the catalogue's records. The host's calls make
// them, and a journal's replay makes them again through the same functions, so that a
// replayed session ends with the catalogue the live one had.
#ifndef BACKUPFILES_RECORDING_H
#define BACKUPFILES_RECORDING_H

#include "catalogue/RecordStore.h"

#include <QString>

namespace backupfiles {

// What a name holds in the catalogue, as much as a change can alter.
struct EntryState
{
    enum Kind : quint8 { Absent = 0, File = 1, Directory = 2 };
    Kind kind = Absent;
    quint32 size = 0;
    qint64 time = 0;

    bool operator==(const EntryState &other) const
    {
        return kind == other.kind && size == other.size && time == other.time;
    }
    bool operator!=(const EntryState &other) const { return !(*this == other); }
};

EntryState entryState(const Record *entry);

enum class Recorded {
    Existing, // the name had a record already
    Added,    // a new record, listed
    Refused   // a new name the document cannot hold: nothing changed
};

// Where a new file of that name is listed: in the directory of this name when the
// catalogue holds one (the first two characters of a stored file's 40-character name),
// at the top otherwise, and always at the top when this is empty.
QStringView directoryOfNewFile(const QString &name);

// A known name, of either kind, has its size and time refreshed in place, so that
// managers sharing the record see them, and keeps its place in the listing. A new one
// becomes a file listed in its two-character directory when it is a stored file's
// name and that directory exists, at the top otherwise.
// before, when given, receives what the name held until then.
Recorded recordFile(ManagerStore &records, const QString &name, quint32 size, qint64 time,
                    EntryState *before = nullptr);

// A new name becomes a directory listed at the top; a known one is left alone (a
// directory keeps its time, a file stays a file).
Recorded recordDirectory(ManagerStore &records, const QString &name, qint64 time);

// Drops the record of name and its place in the listing of its two-character
// directory (every occurrence). A top-level name stays listed: hosts walk the top
// level by index, and the saved document skips names that find no record.
void forgetEntry(ManagerStore &records, const QString &name, EntryState *before = nullptr);

} // namespace backupfiles

#endif // BACKUPFILES_RECORDING_H

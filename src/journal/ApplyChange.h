// The one place where a journaled change meets the catalogue's records.
#ifndef BACKUPFILES_APPLYCHANGE_H
#define BACKUPFILES_APPLYCHANGE_H

#include "catalogue/RecordStore.h"
#include "journal/JournalFormat.h"

#include <QSet>
#include <QString>

namespace backupfiles {

// Makes a dead session's changes again through the primitives its calls used. Over the
// journal's own document each is made as the call made it, which gives the catalogue
// that session had. Over another document (saved meanwhile by a manager without the
// journal, or rebuilt) a change is made only while that document still holds what the
// call found, name by name: once a name differs, the document's version of it stands,
// since it may be the later one.
class ChangeReplay
{
public:
    // How a change meets the catalogue: over the document the journal continues (the
    // one its session read, or the one its last save wrote), or over another that took
    // its place meanwhile.
    enum class Over { OwnDocument, OtherDocument };

    explicit ChangeReplay(ManagerStore &records) : records(records) {}
    // Before the first change: how many change records follow, at most.
    void expect(int changes);
    // The change after the one about to be applied, so that its lookups can be fetched
    // ahead.
    void prepare(const Change &change);
    void apply(const Change &change, Over over);
    // From here on, names are compared with the document afresh.
    void restartComparison() { diverged.clear(); }

private:
    ManagerStore &records;
    QSet<QString> diverged;
};

} // namespace backupfiles

#endif // BACKUPFILES_APPLYCHANGE_H

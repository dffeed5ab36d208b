// The one place where a journaled change meets the catalogue's records.
#ifndef BACKUPFILES_APPLYCHANGE_H
#define BACKUPFILES_APPLYCHANGE_H

#include "catalogue/RecordStore.h"
#include "journal/Journal.h"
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
class ChangeReplay : public Journal::Replay
{
public:
    explicit ChangeReplay(ManagerStore &records) : records(records) {}
    void expect(int changes) override;
    void prepare(const Change &change) override;
    void apply(const Change &change, Journal::Over over) override;

private:
    ManagerStore &records;
    QSet<QString> diverged;
};

} // namespace backupfiles

#endif // BACKUPFILES_APPLYCHANGE_H

// Replaying a journal's changes over a catalogue: where replay starts for the document
// that stands, and the replay itself. The manager replays the journal it holds; the
// tool replays a journal's bytes to show the catalogue that the next creation would
// make, without touching a file.
#ifndef BACKUPFILES_JOURNALREPLAY_H
#define BACKUPFILES_JOURNALREPLAY_H

#include "journal/ApplyChange.h"
#include "journal/JournalFormat.h"

#include <QByteArray>

namespace backupfiles {

// Where replay starts, and how, for a journal whose records scan has found and a
// document with this fingerprint.
struct ReplayPlan
{
    qint64 ownFrom = -1; // from here on, over the document as its own
    qint64 otherTo = 0;  // up to here, over it as another's (from the first record)
    bool folded = false; // the document holds every change: a new journal starts
    bool needsBase = false;
};

ReplayPlan planReplay(const JournalScan &scan, const QByteArray &current);

// Replays the changes scan found, as planned over the document with fingerprint
// current. Over another document each stretch is compared with it afresh from its
// Header or Base on; a stretch whose session did not know its document is made as it
// was. Returns where replay stopped: the trusted length, or short of it where the
// bytes could not be had.
qint64 replayJournal(JournalBytes &bytes, const JournalScan &scan, const ReplayPlan &plan,
                     ChangeReplay &replay);

// What a journal's bytes brought to a catalogue.
struct JournalReplayed
{
    JournalScan::State state = JournalScan::Whole;
    int changes = 0;     // the calls whose changes the journal holds
    bool folded = false; // the document holds every one of them already
};

// Replays a journal's whole bytes over the catalogue of the document with fingerprint
// current (empty: none stands) that replay's records hold, as the next creation of a
// manager would. A journal that is no journal (Unreadable) brings nothing.
JournalReplayed replayJournalBytes(const QByteArray &journal, const QByteArray &current,
                                   ChangeReplay &replay);

} // namespace backupfiles

#endif // BACKUPFILES_JOURNALREPLAY_H

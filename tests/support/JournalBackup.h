// The backup the journal's tests work on: "<root>/id" with its staging folder, a
// directory "ab" and an Info.plist, and a catalogue that lists "ab" and "kept".
#ifndef BACKUPFILES_TESTS_JOURNALBACKUP_H
#define BACKUPFILES_TESTS_JOURNALBACKUP_H

#include "support/TestSupport.h"

#include <QString>

#include <ostream>
#include <string>
#include <vector>

// Waits for one byte on a pipe (POSIX); false when the writer went away first.
bool awaitByte(int end);

// The same backup in any folder (a second one, for a session replayed elsewhere).
void writeJournalBackup(const QString &root);

// One acknowledged update of a session: "<root>/id/ab/<name>" with its size.
struct Update
{
    const char *name;
    unsigned size;
};

// How a session ends after its calls: killed, or released.
enum class Ending { Killed, Released };
void PrintTo(Ending ending, std::ostream *out);

// How another program takes the journal away beneath a live manager.
enum class TakenAway { Removed, Renamed };
void PrintTo(TakenAway how, std::ostream *out);
// The row's name in a parameterised test's name.
std::string takenAwayName(const ::testing::TestParamInfo<TakenAway> &info);
// Takes the journal at the path away (removed, or renamed to "<journal>.moved"): empty
// when done, otherwise what went wrong.
std::string takeAway(const QString &journal, TakenAway how);

// What the catalogue lacks of the updates (each name with the size of its last update)
// and of "kept" (the document's 5, or 0 once removed): empty when it has them all,
// otherwise what it holds instead.
std::string missingFrom(BackupFilesManager *manager, const std::vector<Update> &updates,
                        bool keptRemoved);

class JournalBackup : public BackupRoot
{
protected:
    void SetUp() override;

    QString journal() const { return path(QStringLiteral("id.xml.journal")); }
    // "<root>/id/ab/<name>", UTF-8.
    std::string file(const char *name) const;
    // Reports the update u of "<root>/id/ab/<name>": empty when it was taken, otherwise
    // what went wrong, so that a session run in a child gathers its failures as text.
    std::string update(BackupFilesManager *manager, const Update &u) const;
    // Removes the journal as another program would: empty when it was removed.
    std::string removeJournal() const;
};

// The same backup for a test that plans faults of the platform layer (in a test program
// linked to the library's code): no plan outlives the test.
class JournalUnderFaults : public JournalBackup
{
protected:
    void TearDown() override;
};

#endif // BACKUPFILES_TESTS_JOURNALBACKUP_H

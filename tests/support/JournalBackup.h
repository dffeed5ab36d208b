// The backup the journal's tests work on: "<root>/id" with its staging folder, a
// directory "ab" and an Info.plist, and a catalogue that lists "ab" and "kept".
#ifndef BACKUPFILES_TESTS_JOURNALBACKUP_H
#define BACKUPFILES_TESTS_JOURNALBACKUP_H

#include "support/TestSupport.h"

#include <QString>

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
};

#endif // BACKUPFILES_TESTS_JOURNALBACKUP_H

// The backup the journal's tests work on: "<root>/id" with its staging folder, a
// directory "ab" and an Info.plist, and a catalogue that lists "ab" and "kept".
#ifndef BACKUPFILES_TESTS_JOURNALBACKUP_H
#define BACKUPFILES_TESTS_JOURNALBACKUP_H

#include "support/TestSupport.h"

#include <QString>

#include <string>

// Waits for one byte on a pipe (POSIX); false when the writer went away first.
bool awaitByte(int end);

// The same backup in any folder (a second one, for a session replayed elsewhere).
void writeJournalBackup(const QString &root);

class JournalBackup : public BackupRoot
{
protected:
    void SetUp() override;

    QString journal() const { return path(QStringLiteral("id.xml.journal")); }
    // "<root>/id/ab/<name>", UTF-8.
    std::string file(const char *name) const;
};

#endif // BACKUPFILES_TESTS_JOURNALBACKUP_H

// A host session of many calls, the same for a seed, and what a host can learn of the
// catalogue it leaves: for the tests that kill, tear or replay a session's journal.
#ifndef BACKUPFILES_TESTS_JOURNALSESSION_H
#define BACKUPFILES_TESTS_JOURNALSESSION_H

#include <QString>

#include <random>
#include <string>
#include <vector>

class BackupFilesManager;

// Everything a host can learn of a catalogue: both levels in listing order, with kind,
// size and, when asked, time.
std::vector<std::string> snapshot(BackupFilesManager *manager, bool withTimes = true);

// A host session over a small backup, the same for a seed: the host writes staged
// files and reports them, takes them out of the staging folder, renames, copies and
// removes, over a pool of names small enough that calls meet each other's files.
class Session
{
public:
    Session(const QString &root, unsigned seed) : root(root), random(seed) {}

    // One library call (and the host's own writes before it).
    void step(BackupFilesManager *m);

private:
    QString root;
    std::mt19937 random;
};

#endif // BACKUPFILES_TESTS_JOURNALSESSION_H

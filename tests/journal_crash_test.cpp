// A host killed at any moment of its session or of its release: the next creation has
// every completed call exactly once, with the calls' own times, no double rename and no
// temporary file left.
#include "support/HostProcess.h"
#include "support/JournalBackup.h"
#include "support/JournalSession.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "journal/JournalFormat.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Kills are POSIX's.
#if !defined(_WIN32)

using Clock = std::chrono::steady_clock;

constexpr int sessionCalls = 400;

class JournalCrash : public JournalBackup
{
protected:
    // The catalogue after the first calls of a session in a manager that released
    // normally, loaded again.
    std::vector<std::string> reference(unsigned seed, int calls)
    {
        QTemporaryDir other;
        writeJournalBackup(other.path());
        Session session(other.path(), seed);
        BackupFilesManager *m = creatBackupFileManager(other.path().toUtf8().constData(), "id");
        for (int i = 0; i < calls; ++i)
            session.step(m);
        EXPECT_EQ(releaseBackupFileManager(m), 0);
        m = creatBackupFileManager(other.path().toUtf8().constData(), "id");
        const std::vector<std::string> result = snapshot(m, false);
        delete m;
        return result;
    }

    // After the journal's last record, where a session would have written it next (the
    // space a session takes ahead reads as zeros).
    void appendToJournal(const QByteArray &bytes)
    {
        const QByteArray held = readFile(QStringLiteral("id.xml.journal"));
        QFile::remove(journal());
        writeFile(QStringLiteral("id.xml.journal"),
                  held.left(int(backupfiles::scanJournal(held).trustedLength)) + bytes);
    }

    QStringList leftovers() const
    {
        QStringList found;
        QDirIterator it(path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().contains(QLatin1String(".saving-")))
                found << it.filePath();
        return found;
    }
};

// Sessions killed at moments spread over their calls: the next creation has every
// completed call, and the call in flight either whole or not at all.
TEST_F(JournalCrash, AKilledSessionLosesNoCompletedCall)
{
    const char *wanted = std::getenv("BACKUPFILES_JOURNAL_KILLS");
    const int kills = wanted ? std::atoi(wanted) : 200;
    std::mt19937 random(20260611);
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    int done = 0, inFlightCounted = 0, emptyJournals = 0, inCopy = 0;
    long sessionMicroseconds = 1;
    long callsSeen = 0;
    for (; done < kills && Clock::now() < deadline; ++done) {
        QDir(path()).removeRecursively();
        QDir().mkpath(path());
        writeJournalBackup(path());
        const unsigned seed = unsigned(random());
        int reports[2];
        ASSERT_EQ(pipe(reports), 0);
        const qint64 started = qint64(std::time(nullptr));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(reports[0]);
            Session session(path(), seed);
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            for (int i = 0;; ++i) {
                session.step(m);
                const int completed = i + 1;
                if (write(reports[1], &completed, sizeof completed) != sizeof completed)
                    _exit(1);
                if (completed == sessionCalls)
                    pause(); // killed all the same, after the last call
            }
        }
        close(reports[1]);
        int completed = 0, next = 0;
        ASSERT_EQ(read(reports[0], &completed, sizeof completed), int(sizeof completed));
        // The first session runs to its end and is timed; the kills of the others are
        // spread over that time.
        if (done == 0) {
            const auto from = Clock::now();
            while (completed < sessionCalls
                   && read(reports[0], &next, sizeof next) == int(sizeof next))
                completed = next;
            sessionMicroseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from).count()
                + 1;
        } else {
            usleep(useconds_t(random() % (sessionMicroseconds + sessionMicroseconds / 10)));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        while (read(reports[0], &next, sizeof next) == int(sizeof next))
            completed = next;
        close(reports[0]);
        const qint64 killed = qint64(std::time(nullptr));
        callsSeen += completed;
        if (!QFile::exists(journal()))
            ++emptyJournals;
        if (!leftovers().isEmpty())
            ++inCopy;

        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        // A dead copy's temporary file is gone, and only its own kind of file.
        EXPECT_EQ(leftovers(), QStringList()) << "kill " << done;
        // The times are the calls' own, not the replay's (0: a top-level name whose
        // record went, which stays listed).
        for (const std::string &line : snapshot(m)) {
            const qint64 time = std::atoll(line.c_str() + line.rfind('@') + 1);
            ASSERT_TRUE(time == 0 || time == 1700000000 || time == 1700000001
                        || (time >= started && time <= killed))
                << line;
        }
        // The recovering session ends cleanly: the journal is folded into the document,
        // which is compared with the reference's (a document lists directories first, so
        // a catalogue read back from it has that order).
        ASSERT_EQ(releaseBackupFileManager(m), 0);
        EXPECT_FALSE(QFile::exists(journal()));
        m = creatBackupFileManager(root().c_str(), "id");
        const std::vector<std::string> recovered = snapshot(m, false);
        delete m;
        const std::vector<std::string> before = reference(seed, completed);
        if (recovered != before) {
            ASSERT_LT(completed, sessionCalls);
            ASSERT_EQ(recovered, reference(seed, completed + 1))
                << "kill " << done << " after " << completed << " calls, seed " << seed;
            ++inFlightCounted;
        }
    }
    EXPECT_EQ(done, kills);
    std::printf("%d kills after %.0f of %d calls on average (a session: %ld us): every "
                "completed call recovered, the call in flight counted %d times, no journal yet "
                "%d times, killed inside a copy %d times\n",
                done, double(callsSeen) / qMax(done, 1), sessionCalls, sessionMicroseconds,
                inFlightCounted, emptyJournals, inCopy);
}

// Kills spread over a release and the calls just before it: whatever moment the kill
// hits, the next creation has every completed call exactly once, no double rename, and
// no temporary left.
TEST_F(JournalCrash, AKillAnywhereInTheReleaseKeepsEveryCompletedCall)
{
    writeFile(QStringLiteral("id/ab/big"), QByteArray(4 << 20, 'b'));
    writeFile(QStringLiteral("id/ab/from"), "moved");
    for (int delay = 0; delay < 120; ++delay) {
        QFile::remove(journal());
        QFile::remove(path(QStringLiteral("id/ab/copy")));
        writeFile(QStringLiteral("id/ab/from"), "moved");
        QFile::remove(path(QStringLiteral("id/ab/to")));
        writeJournalBackup(path());
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, at(QStringLiteral("id/ab/from")).c_str(), 5);
            removeFile(m, at(QStringLiteral("id/kept")).c_str());
            moveFile(m, at(QStringLiteral("id/ab/from")).c_str(),
                     at(QStringLiteral("id/ab/to")).c_str());
            if (::write(pipeEnds[1], "c", 1) != 1)
                _exit(2);
            copyFile(m, at(QStringLiteral("id/ab/big")).c_str(),
                     at(QStringLiteral("id/ab/copy")).c_str());
            releaseBackupFileManager(m);
            _exit(0);
        }
        ::close(pipeEnds[1]);
        char c;
        ASSERT_EQ(::read(pipeEnds[0], &c, 1), 1);
        ::close(pipeEnds[0]);
        ::usleep(useconds_t(delay * 150));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "to"), 5) << delay;
        EXPECT_EQ(fileSize(m, "from"), 0) << delay;
        EXPECT_EQ(fileSize(m, "kept"), 0) << delay;
        const std::vector<std::string> in = listing(m, "");
        EXPECT_EQ(std::count(in.begin(), in.end(), std::string("to")), 1) << delay;
        for (const QString &name : entriesIn(QStringLiteral("id/ab")))
            EXPECT_FALSE(name.contains(QLatin1String(".saving-")))
                << delay << " " << name.toStdString();
        for (const QString &name : entriesIn(QString()))
            EXPECT_FALSE(name.contains(QLatin1String(".saving-")))
                << delay << " " << name.toStdString();
        EXPECT_EQ(releaseBackupFileManager(m), 0);
    }
}

// A release killed between its Save record and the document's replacement leaves the
// old document under the journal. When another manager of the backup (one that had no
// journal) saves meanwhile, the document changes all the same, and the dead session's
// completed calls must still come back: they are in no document.
TEST_F(JournalCrash, ASaveRecordOverAnotherManagersDocumentDropsNoCall)
{
    BackupFilesManager *other = creatBackupFileManager(root().c_str(), "id");
    deadSession(
        [this](BackupFilesManager *m) {
            updateFile(m, at(QStringLiteral("id/ab/written")).c_str(), 7);
        },
        root());
    // What the release in flight had written when it died.
    appendToJournal(backupfiles::encodeSave(path(QStringLiteral("id.xml.saving-1")),
                                            "the fingerprint of the document it wrote"));
    ASSERT_EQ(releaseBackupFileManager(other), 0);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "written"), 7);
    delete m;
}

#endif

} // namespace

// The session journal: a host that dies between creation and release loses no
// completed call, a torn or damaged journal is replayed up to its last whole record,
// and a second manager of the same backup neither writes into a live journal nor
// replays it.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "journal/JournalFormat.h"
#include "platform/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <random>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Everything a host can learn of a catalogue: both levels in listing order, with kind,
// size and, when asked, time.
std::vector<std::string> snapshot(BackupFilesManager *manager, bool withTimes = true)
{
    std::vector<std::string> out;
    const auto describe = [&](const std::string &name, const std::string &in) {
        std::string line = in + "/" + name + (isDir(manager, name.c_str()) ? " dir " : " file ")
                           + std::to_string(fileSize(manager, name.c_str()));
        if (withTimes)
            line += " @" + std::to_string(fileTime(manager, name.c_str()));
        out.push_back(line);
    };
    for (const std::string &name : listing(manager, "")) {
        describe(name, "");
        if (isDir(manager, name.c_str()))
            for (const std::string &child : listing(manager, ("/" + name).c_str()))
                describe(child, name);
    }
    return out;
}

// A host session over a small backup, the same for a seed: the host writes staged
// files and reports them, takes them out of the staging folder, renames, copies and
// removes, over a pool of names small enough that calls meet each other's files.
class Session
{
public:
    Session(const QString &root, unsigned seed) : root(root), random(seed) {}

    // One library call (and the host's own writes before it).
    void step(BackupFilesManager *m)
    {
        const std::string id = root.toStdString() + "/id";
        const char *dirs[] = {"ab", "cd", "ef"};
        const std::string dir = dirs[random() % 3];
        const auto name = [&] {
            char text[41];
            std::snprintf(text, sizeof text, "%s%038x", dir.c_str(), unsigned(random() % 6));
            return std::string(text);
        };
        const std::string at = id + "/" + dir + "/" + name();
        const std::string staged = id + "/Snapshot/" + dir + "/" + name();
        switch (random() % 8) {
        case 0:
            QDir().mkpath(QString::fromStdString(id + "/" + dir));
            updateDir(m, (id + "/" + dir).c_str());
            break;
        case 1:
        case 2: {
            const int size = int(random() % 3000);
            QDir().mkpath(QString::fromStdString(id + "/Snapshot/" + dir));
            QFile file(QString::fromStdString(staged));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(size, char('a' + random() % 26)));
            file.close();
            updateFile(m, staged.c_str(), unsigned(size));
            break;
        }
        case 3:
            moveFileoutSnapshot(m, staged.c_str());
            break;
        case 4:
            moveFile(m, (random() % 2 ? staged : at).c_str(),
                     (id + "/" + dir + "/" + name()).c_str());
            break;
        case 5:
            copyFile(m, at.c_str(), (id + "/" + dir + "/" + name()).c_str());
            break;
        case 6:
            removeFile(m, (random() % 4 ? at : staged).c_str());
            break;
        case 7:
            updateFile(m, (id + "/" + name()).c_str(), unsigned(random() % 100));
            break;
        }
    }

private:
    QString root;
    std::mt19937 random;
};

constexpr int sessionCalls = 400;

class Journal : public JournalBackup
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

#if !defined(_WIN32)
TEST_F(Journal, AKilledSessionLosesNoCompletedCall)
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
#endif

// Names are journaled one byte a character when every character fits, two otherwise;
// either way the next creation has them as the calls gave them.
TEST_F(Journal, NamesOfEveryWidthComeBackAsGiven)
{
    const std::vector<std::string> names = {"plain.txt",
                                            "caf\xc3\xa9",
                                            "\xc3\xbf\x7f",
                                            "\xc4\x80",
                                            "\xe5\x90\x8d\xe5\x89\x8d",
                                            "smile\xf0\x9f\x98\x80",
                                            std::string(300, 'n') + "\xc3\xa9"};
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(updateFile(m, (root() + "/id/" + names[i]).c_str(), unsigned(10 + i)), 0) << i;
    removeFile(m, (root() + "/id/" + names[3]).c_str());
    const std::vector<std::string> live = snapshot(m);
    dies(m, path());
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(snapshot(m), live);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(fileSize(m, names[i].c_str()), i == 3 ? 0 : int(10 + i)) << i;
    ASSERT_EQ(releaseBackupFileManager(m), 0);
}

// A session in this process that dies after its calls (destroyed without a release,
// which leaves the journal as a kill does), with the catalogue and the journal's length
// after every call.
struct Recorded
{
    std::vector<std::vector<std::string>> after; // after[i]: after i calls
    std::vector<qint64> length;                  // journal bytes after i calls
    QByteArray bytes;                            // the whole journal
};

class TornJournal : public Journal
{
protected:
    Recorded record(int calls)
    {
        writeJournalBackup(path());
        Session session(path(), 7);
        Recorded r;
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        r.after.push_back(snapshot(m));
        r.length.push_back(0);
        for (int i = 0; i < calls; ++i) {
            session.step(m);
            r.after.push_back(snapshot(m));
            r.length.push_back(writtenLength());
        }
        dies(m, path());
        r.bytes = readFile(QStringLiteral("id.xml.journal"));
        return r;
    }

    qint64 writtenLength() const
    {
        return backupfiles::scanJournal(readFile(QStringLiteral("id.xml.journal"))).trustedLength;
    }

    // The catalogue that a creation makes of these journal bytes beside the document.
    std::vector<std::string> recover(const QByteArray &bytes)
    {
        QFile::remove(journal());
        writeFile(QStringLiteral("id.xml.journal"), bytes);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        std::vector<std::string> result = snapshot(m);
        delete m;
        return result;
    }
};

TEST_F(TornJournal, IsReplayedUpToItsLastWholeRecord)
{
    const Recorded r = record(60);
    ASSERT_EQ(r.length.back(), r.bytes.size());
    // The last call that changed anything, and the one before it.
    int last = int(r.length.size()) - 1;
    while (r.length[last - 1] == r.length[last])
        --last;
    const qint64 start = r.length[last - 1], end = r.length[last];
    for (qint64 cut = start; cut <= end; ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(recover(r.bytes.left(int(cut))), r.after[cut == end ? last : last - 1]);
    }
    // A journal cut short is cut back before the next session appends to it.
    recover(r.bytes.left(int(end - 3)));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, (root() + "/id/appended").c_str(), 77);
    const std::vector<std::string> withAppended = snapshot(m);
    dies(m, path());
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(snapshot(m), withAppended);
    delete m;
}

TEST_F(TornJournal, ChangedBytesStopTheReplayAtTheRecordTheyHit)
{
    const Recorded r = record(40);
    const QByteArray document = readFile(QStringLiteral("id.xml"));
    const auto *length = reinterpret_cast<const uchar *>(r.bytes.constData() + 8);
    const qint64 headerEnd = 8 + 8 + (length[0] | length[1] << 8);
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int at = trial < 8 ? trial : int(random() % r.bytes.size());
        SCOPED_TRACE(at);
        QByteArray bytes = r.bytes;
        bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
        // The calls whose records end before the changed byte.
        size_t whole = 0;
        while (whole + 1 < r.length.size() && r.length[whole + 1] <= at)
            ++whole;
        // Within the header nothing can be tied to the document: nothing is replayed.
        EXPECT_EQ(recover(bytes), r.after[at < headerEnd ? 0 : whole]);
        writeFile(QStringLiteral("id.xml"), document);
    }
    // A journal that is no journal at all is kept aside at the release, not deleted.
    QByteArray other = r.bytes;
    other[0] = 'X';
    recover(other);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(snapshot(m), r.after[0]);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal.damaged")), other);
    // One damaged in its middle is kept aside whole, and the trusted records replayed.
    QByteArray middle = r.bytes;
    const int at = int(r.length[r.length.size() / 2]) + 6;
    middle[at] = char(middle[at] ^ 0x40);
    writeFile(QStringLiteral("id.xml"), document);
    recover(middle);
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    // Beside the one kept before, which is evidence too.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal.damaged")), other);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal.damaged-2")), middle);
}

TEST_F(Journal, ACleanSessionLeavesNoFileBehind)
{
    const QStringList before = entriesIn(QString());
    Session session(path(), 3);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    for (int i = 0; i < 50; ++i)
        session.step(m);
    EXPECT_TRUE(QFile::exists(journal()));
    std::vector<std::string> live = snapshot(m);
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_EQ(entriesIn(QString()), before);
    m = creatBackupFileManager(root().c_str(), "id");
    std::vector<std::string> loaded = snapshot(m);
    std::sort(live.begin(), live.end());
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, live);
    // A session that changes nothing makes no journal at all.
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    m = creatBackupFileManager(root().c_str(), "id");
    snapshot(m);
    EXPECT_FALSE(QFile::exists(journal()));
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_EQ(entriesIn(QString()), before);
}

TEST_F(Journal, ASecondManagerNeitherWritesIntoNorReplaysALiveJournal)
{
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    updateFile(first, (root() + "/id/first").c_str(), 1);
    const QByteArray firstJournal = readFile(QStringLiteral("id.xml.journal"));
    ASSERT_FALSE(firstJournal.isEmpty());

    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(second, "first"), 0);
    updateFile(second, (root() + "/id/second").c_str(), 2);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal")), firstJournal);
    // Its release writes the document (the last one wins) and leaves the journal alone.
    ASSERT_EQ(releaseBackupFileManager(second), 0);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal")), firstJournal);

    // The first dies: the next creation has its change, over the second's document.
    dies(first, path());
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "first"), 1);
    EXPECT_EQ(fileSize(next, "second"), 2);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
    EXPECT_FALSE(QFile::exists(journal()));
}

TEST_F(Journal, ACopyOfAManagerJournalsNothing)
{
    BackupFilesManager *original = creatBackupFileManager(root().c_str(), "id");
    updateFile(original, (root() + "/id/original").c_str(), 1);
    BackupFilesManager *copy = new BackupFilesManager(*original);
    copy->updateFile((root() + "/id/copy").c_str(), 2);
    original->updateFile((root() + "/id/later").c_str(), 3);
    delete copy;
    dies(original, path());
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "original"), 1);
    EXPECT_EQ(fileSize(next, "later"), 3);
    EXPECT_EQ(fileSize(next, "copy"), 0);
    delete next;
}

TEST_F(Journal, RecoveryRemovesOnlyTheDeadCopysTemporaryFile)
{
    makeDir(QStringLiteral("id/ab"));
    makeDir(QStringLiteral("elsewhere"));
    // A session that died inside a copy to "id/ab/target", writing its temporary file.
    const QString temporary = path(QStringLiteral("id/ab/target.saving-1x2y"));
    QByteArray bytes = backupfiles::journalMagic()
                       + backupfiles::encodeHeader(QByteArray("some document"))
                       + backupfiles::encodeCopy(temporary);
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    writeFile(QStringLiteral("id/ab/target.saving-1x2y"), "half a copy");
    // The host's own files, one of them named like a temporary of the same target.
    writeFile(QStringLiteral("id/ab/target.saving-7"), "the host's");
    writeFile(QStringLiteral("id/ab/other.saving-1x2y"), "another file's");
    writeFile(QStringLiteral("id/ab/target.saving-"), "no number");
    writeFile(QStringLiteral("id/ab/target.saving-1x2y.keep"), "not a temporary");
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QStringLiteral("other.saving-1x2y"), QStringLiteral("target.saving-"),
                           QStringLiteral("target.saving-1x2y.keep"),
                           QStringLiteral("target.saving-7")}));
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(QFile::exists(journal()));

    // A journal is not proof: a copy it names outside the backup folder is left alone.
    for (const QString &outside : {path(QStringLiteral("elsewhere/notes.saving-1")),
                                   path(QStringLiteral("other.xml.saving-2")),
                                   path(QStringLiteral("id/../elsewhere/notes.saving-1"))}) {
        SCOPED_TRACE(outside.toStdString());
        writeFile(QStringLiteral("elsewhere/notes.saving-1"), "kept");
        writeFile(QStringLiteral("other.xml.saving-2"), "kept");
        writeFile(QStringLiteral("id.xml.journal"),
                  backupfiles::journalMagic()
                      + backupfiles::encodeHeader(QByteArray("some document"))
                      + backupfiles::encodeCopy(outside));
        BackupFilesManager *again = creatBackupFileManager(root().c_str(), "id");
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("elsewhere/notes.saving-1"))));
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("other.xml.saving-2"))));
        ASSERT_EQ(releaseBackupFileManager(again), 0);
    }
}

// After "*a = *b" the manager holds another backup's catalogue: what it does then is
// no change of its first backup's, and a kill must not bring it into that one. Its own
// changes before the assignment go with it, as with a manager destroyed unsaved.
TEST_F(Journal, AnAssignedManagerJournalsIntoNoOtherBackup)
{
    makeDir(QStringLiteral("other"));
    writeFile(QStringLiteral("other.xml"), "<!DOCTYPE files>\n<root>\n</root>\n");
    const std::string id = root() + "/id", other = root() + "/other";
    BackupFilesManager *a = creatBackupFileManager(root().c_str(), "id");
    updateFile(a, (id + "/mine").c_str(), 1);
    BackupFilesManager *b = creatBackupFileManager(root().c_str(), "other");
    *a = *b;
    a->updateFile((other + "/theirs").c_str(), 3);
    delete b;
    dies(a, path());
    EXPECT_FALSE(QFile::exists(journal()));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "mine"), 0);
    EXPECT_EQ(fileSize(m, "theirs"), 0);
    ASSERT_EQ(releaseBackupFileManager(m), 0);
}

// The journal a session of the library's version 1.1 left when it was killed (over the
// document below, after an updateDir, three updates, a removal and an update of a name
// beyond Latin-1), as that version wrote it: on ext4 with 1 MiB taken ahead as zeros,
// elsewhere without. Its header names another file now, so each change is made where the
// document still holds what the change found.
TEST_F(Journal, AJournalOfTheLastVersionIsReplayed)
{
    const QByteArray records =
        QByteArray::fromHex("42464a524e4c00022d0000f9482800000000fe00000000000002a2a70000000000b800"
                            "000000000000077f3b6b000000"
                            "006f7dc43500000000659d9ec91e0000a543010100000000077f3b6b00000000000a00"
                            "0080496e666f2e706c69737457"
                            "ca3f793c0000304301010b000000077f3b6b0000000000280000806162303030303030"
                            "30303030303030303030303030"
                            "303030303030303030303030303030303030312a5c305f3c0000304301010c00000007"
                            "7f3b6b00000000002800008061"
                            "6230303030303030303030303030303030303030303030303030303030303030303030"
                            "30303032ac326d8d240000c343"
                            "010137000000077f3b6b00000000010500000001f1536500000000040000806b657074"
                            "a973976f480000fc4301030000"
                            "00000000000000000000010c000000077f3b6b00000000280000806162303030303030"
                            "30303030303030303030303030"
                            "30303030303030303030303030303030303032e091b69b200000684301010700000007"
                            "7f3b6b00000000000600000043"
                            "0061006600e90020000d548866882c");
    for (const bool spaceTakenAhead : {false, true}) {
        SCOPED_TRACE(spaceTakenAhead ? "with space taken ahead" : "plainly written");
        writeJournalBackup(path());
        writeFile(QStringLiteral("id.xml.journal"),
                  spaceTakenAhead ? records + QByteArray((1 << 20) - records.size(), '\0')
                                  : records);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "ab00000000000000000000000000000000000001"), 11);
        EXPECT_FALSE(isDir(m, "ab00000000000000000000000000000000000002"));
        EXPECT_EQ(fileSize(m, "ab00000000000000000000000000000000000002"), 0);
        EXPECT_EQ(fileSize(m, "kept"), 55);
        EXPECT_EQ(fileSize(m, "Caf\xc3\xa9 \xe5\x90\x8d"), 7);
        EXPECT_EQ(countInDir(m, "/ab"), 1u);
        ASSERT_EQ(releaseBackupFileManager(m), 0);
        EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
        EXPECT_FALSE(exists(QStringLiteral("id.xml.journal.damaged")));
    }
}

// A whole record with its checking sum may still be no call's: a name holding "/" is
// none that a call records.
TEST_F(Journal, ReplayBringsInNoNameHoldingASlash)
{
    using backupfiles::ChangeOp;
    const backupfiles::EntryState absent;
    const backupfiles::Change change{
        {ChangeOp::File, 2, 1700000002, QStringLiteral("a/b"), absent},
        {ChangeOp::File, 3, 1700000002, QStringLiteral("kept"), absent}};
    writeFile(QStringLiteral("id.xml.journal"),
              backupfiles::journalMagic() + backupfiles::encodeHeader(fingerprintOf(path("id.xml")))
                  + backupfiles::encodeChange(change));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "a/b"), 0);
    EXPECT_EQ(fileSize(m, "b"), 0);
    EXPECT_EQ(fileSize(m, "kept"), 3);
    ASSERT_EQ(releaseBackupFileManager(m), 0);
}

} // namespace

// Attacks on the session journal: kills at chosen moments, journals made by hand, and
// managers that meet one journal. Each case states what a host must be able to rely on.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "journal/JournalFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

class JournalAttack : public JournalBackup
{
protected:
#if !defined(_WIN32)
    // Runs body as a host in a child, which is killed when body returns (or when it
    // blocks, after a moment): what the journal then holds is what a kill leaves.
    void killedHost(const std::function<void(BackupFilesManager *)> &body, bool blocks = false)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            body(m);
            ::raise(SIGKILL);
            _exit(1);
        }
        if (blocks) {
            ::usleep(300 * 1000);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
#endif

    // After the journal's last record, where a session would have written it next (the
    // space a session takes ahead reads as zeros).
    void appendToJournal(const QByteArray &bytes)
    {
        const QByteArray held = readFile(QStringLiteral("id.xml.journal"));
        QFile::remove(journal());
        writeFile(QStringLiteral("id.xml.journal"),
                  held.left(int(backupfiles::scanJournal(held).trustedLength)) + bytes);
    }
};

#if !defined(_WIN32)

// A release killed between its Save record and the document's replacement leaves the
// old document under the journal. When another manager of the backup (one that had no
// journal) saves meanwhile, the document changes all the same, and the dead session's
// completed calls must still come back: they are in no document.
TEST_F(JournalAttack, ASaveRecordOverAnotherManagersDocumentDropsNoCall)
{
    BackupFilesManager *other = creatBackupFileManager(root().c_str(), "id");
    killedHost([this](BackupFilesManager *m) {
        updateFile(m, at(QStringLiteral("id/ab/written")).c_str(), 7);
    });
    // What the release in flight had written when it died.
    appendToJournal(backupfiles::encodeSave(path(QStringLiteral("id.xml.saving-1")),
                                            "the fingerprint of the document it wrote"));
    ASSERT_EQ(releaseBackupFileManager(other), 0);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "written"), 7);
    delete m;
}

// One flipped bit in a length field makes a whole record look torn: the records after
// it are then truncated away with no copy kept, where changed bytes elsewhere keep the
// journal aside as .journal.damaged.
TEST_F(JournalAttack, ADamagedLengthFieldKeepsTheJournalAside)
{
    killedHost([this](BackupFilesManager *m) {
        updateFile(m, at(QStringLiteral("id/ab/one")).c_str(), 1);
        updateFile(m, at(QStringLiteral("id/ab/two")).c_str(), 2);
        updateFile(m, at(QStringLiteral("id/ab/three")).c_str(), 3);
    });
    QByteArray bytes = readFile(QStringLiteral("id.xml.journal"));
    ASSERT_FALSE(bytes.isEmpty());
    // The first change record follows the magic and the header.
    const int header = 8 + 4 + int(uchar(bytes[8])) + 4;
    bytes[header + 2] = char(bytes[header + 2] ^ 0x01); // length grows by 64 KiB
    QFile::remove(journal());
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_TRUE(exists(QStringLiteral("id.xml.journal.damaged")));
}

// A journal this manager cannot open is left where it is, and its session writes a new
// document without it. A later creation that can open it must not replay those old
// changes over the newer document: a removal replayed after the file came back loses
// the file's entry while the file is on the disk.
TEST_F(JournalAttack, AJournalSkippedOnceIsNotReplayedOverANewerDocument)
{
    writeFile(QStringLiteral("id/ab/back"), "12345");
    killedHost([this](BackupFilesManager *m) {
        updateFile(m, at(QStringLiteral("id/ab/back")).c_str(), 5);
        removeFile(m, at(QStringLiteral("id/ab/back")).c_str());
    });
    ASSERT_TRUE(QFile::exists(journal()));
    ASSERT_EQ(::chmod(journal().toUtf8().constData(), 0400), 0);
    // A session that cannot open the journal: the host writes the file again.
    EXPECT_EQ(unprivileged([this]() -> std::string {
                  writeFile(QStringLiteral("id/ab/back"), "12345");
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  updateFile(m, at(QStringLiteral("id/ab/back")).c_str(), 5);
                  return releaseBackupFileManager(m) == 0 ? "" : "release failed";
              }),
              "");
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "back"), 5);
    EXPECT_TRUE(exists(QStringLiteral("id/ab/back")));
    delete m;
}

// Kills spread over a release and the calls just before it: whatever moment the kill
// hits, the next creation has every completed call exactly once, no double rename, and
// no temporary left.
TEST_F(JournalAttack, AKillAnywhereInTheReleaseKeepsEveryCompletedCall)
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

// A creation that has taken a dead session's journal holds it: a second creation
// meanwhile neither replays it nor writes into it.
TEST_F(JournalAttack, ATakenJournalIsNotReplayedTwice)
{
    killedHost([this](BackupFilesManager *m) {
        updateFile(m, at(QStringLiteral("id/ab/dead")).c_str(), 4);
    });
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(first, "dead"), 4);
    const QByteArray held = readFile(QStringLiteral("id.xml.journal"));
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(second, "dead"), 0);
    removeFile(second, at(QStringLiteral("id/kept")).c_str());
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal")), held);
    delete second;
    delete first;
}

#endif

// A dead session's journal met over another document (here one rewritten by hand, as
// a rebuild does) is replayed name by name: where the document's version differs, it
// stands. A session that goes on from there and dies in turn keeps its own changes,
// also to a name that differed, at every later creation.
TEST_F(JournalAttack, ASessionRecoveredOverAnotherDocumentKeepsItsOwnChanges)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/both")).c_str(), 5);
    updateFile(m, at(QStringLiteral("id/ab/dead")).c_str(), 6);
    dies(m, path());
    writeCatalogue(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>both</name>
   <len>9</len>
   <time>1700000005</time>
  </file>
 </dir>
</root>
)");
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "both"), 9);
    EXPECT_EQ(fileSize(m, "dead"), 6);
    updateFile(m, at(QStringLiteral("id/ab/both")).c_str(), 7);
    dies(m, path());
    for (int creation = 0; creation < 2; ++creation) {
        m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "both"), 7) << creation;
        EXPECT_EQ(fileSize(m, "dead"), 6) << creation;
        if (creation == 0)
            delete m;
    }
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(QFile::exists(journal()));
}

// A journal that is no file: a folder, a link to another file, a link to nothing. No
// crash, the link's target is never written, and a link to nothing creates nothing: a
// link is moved aside, itself, and a journal of the library's own takes its name; a
// folder stays.
TEST_F(JournalAttack, AJournalThatIsNoFileIsNeverWrittenThrough)
{
    BackupFilesManager *m = nullptr;
#if !defined(_WIN32)
    writeFile(QStringLiteral("victim"), "precious");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("victim")), journal()));
    m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/x")).c_str(), 1);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_EQ(readFile(QStringLiteral("victim")), QByteArray("precious"));
    EXPECT_TRUE(QFileInfo(journal() + QStringLiteral(".damaged")).isSymLink());
    QFile::remove(journal());

    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), journal()));
    m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/y")).c_str(), 1);
    delete m;
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere"))));
    QFile::remove(journal());
#endif
    makeDir(QStringLiteral("id.xml.journal"));
    m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/z")).c_str(), 1);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_TRUE(QFileInfo(journal()).isDir());
}

#if !defined(_WIN32)
// A root folder the host may not write: no journal can be made, nothing crashes, and a
// dead session's journal there is still replayed and kept.
TEST_F(JournalAttack, AReadOnlyRootFolderKeepsTheDeadSessionsJournal)
{
    killedHost([this](BackupFilesManager *m) {
        updateFile(m, at(QStringLiteral("id/ab/dead")).c_str(), 4);
    });
    QByteArray dead = readFile(QStringLiteral("id.xml.journal"));
    dead.truncate(int(backupfiles::scanJournal(dead).trustedLength));
    EXPECT_EQ(unprivileged([this]() -> std::string {
                  if (::chmod(path().toUtf8().constData(), 0555) != 0)
                      return "chmod";
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  std::string failure;
                  if (fileSize(m, "dead") != 4)
                      failure += "not replayed; ";
                  updateFile(m, at(QStringLiteral("id/ab/more")).c_str(), 2);
                  if (releaseBackupFileManager(m) == 0)
                      failure += "release into a read-only folder succeeded; ";
                  ::chmod(path().toUtf8().constData(), 0755);
                  return failure;
              }),
              "");
    EXPECT_TRUE(readFile(QStringLiteral("id.xml.journal")).startsWith(dead));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "dead"), 4);
    delete m;
}
#endif

} // namespace

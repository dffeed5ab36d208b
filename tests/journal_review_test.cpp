// A second round of attacks on the session journal, from outside its design: a journal
// changed beneath a live manager, a journal too large to hold, appends that fail for a
// while, and a journal another opener put in place.
// Each case states what a host must be able to rely on.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "journal/JournalFormat.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <exception>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using JournalReview = JournalBackup;

#if !defined(_WIN32)

// Something outside the library (a tool "repairing" the journal, a disk clean-up)
// cuts the journal short while its manager lives. The host must not die of it: the
// journal is the library's own business, and the next call must still return.
TEST_F(JournalReview, AJournalCutShortBeneathALiveManagerDoesNotKillTheHost)
{
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("first").c_str(), 1);
        if (::write(toParent[1], "j", 1) != 1 || !awaitByte(toChild[0]))
            _exit(2);
        updateFile(m, file("second").c_str(), 2);
        _exit(releaseBackupFileManager(m) == 0 ? 0 : 3);
    }
    ASSERT_TRUE(awaitByte(toParent[0]));
    ASSERT_EQ(::truncate(journal().toUtf8().constData(), 0), 0);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the host died of signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended " << status;
    ::close(toParent[0]);
    ::close(toParent[1]);
    ::close(toChild[0]);
    ::close(toChild[1]);
}

// The library catches no SIGBUS: one of the host's own, with a manager and its journal
// open, still ends it, or reaches the handler the host had installed before.
TEST_F(JournalReview, OtherBusErrorsOfTheHostGoWhereTheyWent)
{
    for (const bool hostHandler : {false, true}) {
        SCOPED_TRACE(hostHandler);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);
            if (hostHandler) {
                struct sigaction action = {};
                action.sa_handler = [](int) { _exit(42); };
                ::sigaction(SIGBUS, &action, nullptr);
            }
            BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
            updateFile(m, file("one").c_str(), 1);
            updateFile(m, file("two").c_str(), 2);
            const std::string other = at(QStringLiteral("other"));
            const int descriptor = ::open(other.c_str(), O_RDWR | O_CREAT, 0600);
            if (descriptor < 0 || ::ftruncate(descriptor, 8192) != 0)
                _exit(2);
            auto *bytes = static_cast<volatile char *>(
                ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
            if (::ftruncate(descriptor, 0) != 0)
                _exit(3);
            bytes[100] = 1; // beyond the file's end now
            _exit(4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (hostHandler)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
        else // by the default action, or by a sanitizer's handler that was there first
            EXPECT_TRUE(WIFSIGNALED(status)
                            ? WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT
                            : WEXITSTATUS(status) == 1)
                << status;
    }
}

// A journal far larger than memory (a sparse file, a file system fault, a hostile
// file): creation must not crash the host, and the dead session's calls at its start
// still come back.
TEST_F(JournalReview, AJournalLargerThanMemoryDoesNotCrashTheCreation)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    updateFile(dead, file("dead").c_str(), 4);
    dies(dead, path());
    ASSERT_EQ(::truncate(journal().toUtf8().constData(), off_t(64) << 30), 0);
    // In a child, so that a failure ends it rather than the suite; an exception out of
    // the C interface would end a host.
    EXPECT_EQ(inChild([this]() -> std::string {
                  try {
                      BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                      const int size = fileSize(m, "dead");
                      delete m;
                      return size == 4 ? "" : "the dead session's call is missing";
                  } catch (const std::exception &e) {
                      return std::string("the creation threw ") + e.what();
                  }
              }),
              "");
}

// An append that fails once (the disk full for a moment, here a file size limit that
// the host lifts again) must not leave the rest of the session without a journal: the
// calls made once appends work again are completed calls, and a kill must not lose
// them.
TEST_F(JournalReview, AnAppendThatFailedOnceLeavesLaterCallsJournaled)
{
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("before").c_str(), 1);
        limit.rlim_cur = 1; // no more bytes than the journal holds
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Longer than the space taken ahead holds, so that the append has to grow the file,
        // as every append does once that space is used up.
        updateFile(m, (file("during") + std::string(1100 << 10, 'd')).c_str(), 2);
        limit.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        updateFile(m, file("after").c_str(), 3);
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ::waitpid(host, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "before"), 1);
    EXPECT_EQ(fileSize(m, "after"), 3);
    delete m;
}

// A recovering session that cannot keep a damaged journal aside (no room for the copy,
// while its smaller document still fits) writes a document that holds the dead
// session's calls and its own. The next creation must not make the dead session's
// calls again over that document: a file the recovering session removed would come
// back into the catalogue while it is gone from the disk.
TEST_F(JournalReview, AJournalThatCouldNotBeKeptAsideIsNotReplayedAgain)
{
    writeFile(QStringLiteral("id/ab/gone"), "1234");
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    updateFile(dead, file("gone").c_str(), 4);
    updateFile(dead, file("other").c_str(), 2);
    dies(dead, path());
    QByteArray bytes = readFile(QStringLiteral("id.xml.journal"));
    const qint64 whole = backupfiles::scanJournal(bytes).trustedLength;
    bytes[int(whole) - 6] = char(bytes[int(whole) - 6] ^ 0x20); // inside the last record
    ASSERT_EQ(backupfiles::scanJournal(bytes).state, backupfiles::JournalScan::DamagedTail);
    QFile::remove(journal());
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    EXPECT_EQ(inChild([this]() -> std::string {
                  ::signal(SIGXFSZ, SIG_IGN);
                  struct rlimit limit;
                  ::getrlimit(RLIMIT_FSIZE, &limit);
                  limit.rlim_cur = 64 << 10; // the document fits, the journal's copy does not
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  if (fileSize(m, "gone") != 4)
                      return "the dead session's call is missing";
                  removeFile(m, file("gone").c_str());
                  return releaseBackupFileManager(m) == 0 ? "" : "release failed";
              }),
              "");
    ASSERT_FALSE(exists(QStringLiteral("id/ab/gone")));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "gone"), 0);
    delete m;
}

#endif

// A length word changed so that it still checks, and claims more than the file holds,
// is damage, not a torn tail, when whole records follow where it points: a kill leaves
// nothing after a record cut short. The journal must be kept aside, as for damage
// anywhere else, rather than cut back with the later records lost unseen.
TEST_F(JournalReview, ADamagedLengthThatChecksKeepsTheJournalAside)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    updateFile(dead, file("one").c_str(), 1);
    updateFile(dead, file("two").c_str(), 2);
    updateFile(dead, file("three").c_str(), 3);
    dies(dead, path());
    QByteArray bytes = readFile(QStringLiteral("id.xml.journal"));
    bytes.truncate(int(backupfiles::scanJournal(bytes).trustedLength));
    // The first change record follows the magic and the header; its length grows by
    // 64 KiB and its check byte is the one that length takes (found by the scanner).
    const int first = 8 + 4 + int(uchar(bytes[8])) + 4;
    bytes[first + 2] = char(bytes[first + 2] ^ 0x01);
    // Whichever check byte it takes, the one that checks included.
    for (int check = 0; check < 256; ++check) {
        bytes[first + 3] = char(check);
        ASSERT_EQ(backupfiles::scanJournal(bytes).state, backupfiles::JournalScan::DamagedTail)
            << check;
    }
    QFile::remove(journal());
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_TRUE(exists(QStringLiteral("id.xml.journal.damaged")));
}

// One call with a name too long for any record (the host passes what the device
// gave) must not end journaling for the calls after it: those are ordinary calls that
// a kill must not lose.
TEST_F(JournalReview, ANameTooLongToJournalLeavesLaterCallsJournaled)
{
    const std::string huge = at(QStringLiteral("id/ab/")) + std::string(17 << 20, 'n');
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, file("before").c_str(), 1);
    updateFile(m, huge.c_str(), 9);
    updateFile(m, file("after").c_str(), 3);
    dies(m, path());
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "before"), 1);
    EXPECT_EQ(fileSize(m, "after"), 3);
    delete m;
}

#if !defined(_WIN32)
// A release removes its own journal, never another file that stands at the name: here
// a second manager's live journal, made after the first one's had gone from the disk
// (removed by hand). Removing it would lose the second manager's completed calls. (On
// Windows the name of a file removed while it is held stays taken until it is closed,
// so no second journal can stand there.)
TEST_F(JournalReview, AReleaseRemovesOnlyItsOwnJournal)
{
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    updateFile(first, file("first").c_str(), 1);
    ASSERT_TRUE(QFile::remove(journal()));
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    updateFile(second, file("second").c_str(), 2);
    ASSERT_TRUE(QFile::exists(journal()));
    EXPECT_EQ(releaseBackupFileManager(first), 0);
    EXPECT_TRUE(QFile::exists(journal()));
    dies(second, path());
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "first"), 1);
    EXPECT_EQ(fileSize(m, "second"), 2);
    delete m;
}
#endif

} // namespace

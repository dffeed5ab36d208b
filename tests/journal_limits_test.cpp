// What no record, no file and no memory holds: a journal larger than memory, a name or a
// path too long for any record, an append past the host's file size limit, and changes
// that wait in memory past the journal's limit. The calls after such a one are ordinary
// calls, journaled, and a kill loses none of them.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

using JournalLimits = JournalBackup;
using JournalLimitsUnderFaults = JournalUnderFaults;

// One call with a name too long for any record (the host passes what the device
// gave) must not end journaling for the calls after it: those are ordinary calls that
// a kill must not lose.
TEST_F(JournalLimits, ANameTooLongToJournalLeavesLaterCallsJournaled)
{
    const std::string huge = at(QStringLiteral("id/ab/")) + std::string(17 << 20, 'n');
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, file("before").c_str(), 1);
    // The catalogue refuses the name too, with its line, which is compared rather than
    // shown: a line of many mebibytes has no place in the test's log.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(updateFile(m, huge.c_str(), 9), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(printed == "file not add : " + huge + "\n")
        << "a line of " << printed.size() << " bytes: " << printed.substr(0, 80);
    updateFile(m, file("after").c_str(), 3);
    dies(m, path());
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "before"), 1);
    EXPECT_EQ(fileSize(m, "after"), 3);
    delete m;
}

#if !defined(_WIN32)

// A call whose record no length word holds (a path of many megabytes, as the device
// may give) is not journaled; the calls after it are ordinary calls that a kill must
// not lose.
TEST_F(JournalLimits, ACallTooLongToJournalLeavesLaterCallsJournaled)
{
    writeFile(QStringLiteral("id/ab/source"), "12345");
    const std::string hugeName = at(QStringLiteral("id/ab/")) + std::string(17 << 20, 'n');
    std::string hugeFolder = at(QStringLiteral("id/"));
    while (hugeFolder.size() < (17u << 20))
        hugeFolder += "deep/";
    hugeFolder += "copy";
    const struct
    {
        const char *label;
        std::function<void(BackupFilesManager *)> call;
    } cases[] = {
        {"removeFile of a long name",
         [&](BackupFilesManager *m) { removeFile(m, hugeName.c_str()); }},
        {"copyFile into a long path",
         [&](BackupFilesManager *m) { copyFile(m, file("source").c_str(), hugeFolder.c_str()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        updateFile(m, file("before").c_str(), 1);
        c.call(m);
        updateFile(m, file("after").c_str(), 3);
        dies(m, path());
        m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "before"), 1);
        EXPECT_EQ(fileSize(m, "after"), 3);
        removeFile(m, file("after").c_str());
        EXPECT_EQ(releaseBackupFileManager(m), 0);
    }
}

// A journal far larger than memory (a sparse file, a file system fault, a hostile
// file): creation must not crash the host, and the dead session's calls at its start
// still come back.
TEST_F(JournalLimits, AJournalLargerThanMemoryDoesNotCrashTheCreation)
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
TEST_F(JournalLimits, AnAppendThatFailedOnceLeavesLaterCallsJournaled)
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
        const std::string during = file("during") + std::string(1100 << 10, 'd');
        // The name is refused too: its line of a mebibyte goes nowhere.
        testing::internal::CaptureStdout();
        updateFile(m, during.c_str(), 2);
        testing::internal::GetCapturedStdout();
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

// No descriptor is to be had for a long stretch of the session (a host that leaks them):
// the document cannot be opened at creation, nor the journal at any change, and the
// session's changes wait in memory until they pass the journal's limit. Descriptors come
// back; the release reads the document again and must bring the session's changes onto
// it, or else leave them for the next creation.
TEST_F(JournalLimitsUnderFaults,
       ChangesThatWaitedPastTheLimitOverAnUnreadDocumentReachTheNextCreation)
{
    std::vector<Update> calls;
    const std::string longName(1 << 20, 'n');
    std::vector<std::string> names;
    for (int k = 0; k < 70; ++k)
        names.push_back(std::to_string(k) + longName.substr(0, longName.size() - 8));
    backupfiles::planFaults({faultKind(SystemCall::Open), 1, quint64(1) << 40, EMFILE});
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "kept"), 0) << "the document was read";
    for (int k = 0; k < 70; ++k)
        ASSERT_EQ(updateFile(m, file(names[size_t(k)].c_str()).c_str(), unsigned(k + 1)), 0);
    backupfiles::planFaults({});
    calls.push_back({"last", 9});
    ASSERT_EQ(update(m, calls.back()), "");
    const int released = releaseBackupFileManager(m);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    std::string missing = missingFrom(next, calls, false);
    for (int k = 0; k < 70; k += 23)
        if (fileSize(next, names[size_t(k)].c_str()) != k + 1)
            missing += "long name " + std::to_string(k) + "; ";
    EXPECT_EQ(missing, "") << "the release gave " << released;
    delete next;
}

#endif

} // namespace

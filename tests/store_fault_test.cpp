// The store calls under faults of the platform layer: a call with relative paths whose
// current folder cannot be had at one of its asks either does nothing or does it whole.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

#if !defined(_WIN32)

// A store call with relative paths (a relative root) asks for the current folder to
// judge them. Should that fail at any one of its asks, the call either does nothing or
// does it whole: a file copied or moved onto a new name is listed under that name.
class CurrentFolderFailing : public JournalUnderFaults, public ::testing::WithParamInterface<bool>
{};

TEST_P(CurrentFolderFailing, LeavesNoMovedOrCopiedFileUnlisted)
{
    const bool moving = GetParam();
    const std::string rootPath = root();
    std::string failures;
    for (quint64 nth = 1; nth <= 12; ++nth) {
        const std::string failure = inChild([&] {
            if (::chdir(rootPath.c_str()) != 0)
                return std::string("cannot enter the root");
            writeFile(QStringLiteral("id/ab/source"), "bytes");
            QFile::remove(path(QStringLiteral("id/ab/target")));
            BackupFilesManager *m = creatBackupFileManager(".", "id");
            if (updateFile(m, "./id/ab/source", 5) != 0)
                return std::string("the source was not recorded");
            backupfiles::planFaults({faultKind(SystemCall::CurrentFolder), nth, 1, EIO});
            // ".." in the target: judged through the current folder.
            if (moving)
                (void)moveFile(m, "./id/ab/source", "./id/ab/../ab/target");
            else
                copyFile(m, "./id/ab/source", "./id/ab/../ab/target");
            const bool made = QFile::exists(path(QStringLiteral("id/ab/target")));
            const bool failed = backupfiles::faultsMade() == 1;
            backupfiles::planFaults({});
            std::string wrong;
            if (made && fileSize(m, "target") != 5)
                wrong = "ask " + std::to_string(nth) + ": the target stands unlisted; ";
            if (!failed && nth == 1)
                wrong += "the current folder was never asked for; ";
            delete m;
            return wrong;
        });
        failures += failure;
    }
    EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Calls, CurrentFolderFailing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Move" : "Copy");
                         });

#endif

} // namespace

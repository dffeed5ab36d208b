// The journal refused at the first change, through the platform layer's fault seam: a
// file system out of inodes, a process or a system out of descriptors, a refused lock,
// a full disk at the write. Each step that fails is tried again at the next change, the
// calls meanwhile wait in memory, and once the journal can be written a kill loses none.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

// Kills are POSIX's.
#if !defined(_WIN32)

struct FaultRow
{
    const char *label;
    SystemCall call;
    int error;
};

void PrintTo(const FaultRow &row, std::ostream *out)
{
    *out << row.label;
}

class RefusedJournal : public JournalBackup, public ::testing::WithParamInterface<FaultRow>
{};

TEST_P(RefusedJournal, AtTheFirstChangeLosesNoCallToALaterKill)
{
    const FaultRow &row = GetParam();
    // The step fails five times in a row from the first change on, over more than one
    // call (a step that failed is tried once more at once); eight calls spend the faults
    // however many tries each makes.
    const quint64 times = 5;
    const std::vector<Update> during = {{"d1", 1}, {"d2", 2}, {"d3", 3}, {"d4", 4},
                                        {"d5", 5}, {"d6", 6}, {"d7", 7}, {"d8", 8}};
    const std::vector<Update> after = {{"a1", 11}, {"d1", 12}};
    std::vector<Update> all = during;
    all.insert(all.end(), after.begin(), after.end());
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        backupfiles::planFaults({faultKind(row.call), 1, times, row.error});
        for (const Update &update : during) {
            if (updateFile(m, file(update.name).c_str(), update.size) != 0)
                return std::string("an update was refused");
            if (&update == &during.front()
                && (backupfiles::faultsMade() == 0 || QFile(journal()).size() > 0))
                return std::string("the first change was journaled");
        }
        removeFile(m, (rootPath + "/id/kept").c_str());
        if (backupfiles::faultsMade() != times)
            return std::to_string(backupfiles::faultsMade()) + " faults made";
        backupfiles::planFaults({});
        for (const Update &update : after)
            if (updateFile(m, file(update.name).c_str(), update.size) != 0)
                return std::string("an update was refused");
        return std::string();
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, all, true), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedJournal,
    ::testing::Values(FaultRow{"OpenWithNoInodeLeft", SystemCall::Open, ENOSPC},
                      FaultRow{"OpenWithNoDescriptorLeft", SystemCall::Open, EMFILE},
                      FaultRow{"OpenWithTheSystemsTableFull", SystemCall::Open, ENFILE},
                      FaultRow{"OpenRefused", SystemCall::Open, EACCES},
                      FaultRow{"LockUnavailable", SystemCall::Lock, ENOLCK},
                      FaultRow{"WriteToAFullDisk", SystemCall::Write, ENOSPC},
                      FaultRow{"WriteFailing", SystemCall::Write, EIO}),
    [](const ::testing::TestParamInfo<FaultRow> &info) { return std::string(info.param.label); });

#endif

} // namespace

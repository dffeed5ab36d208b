// The journal's fold and the document read again, under faults of the platform layer:
// a fold that fails once, a journal lost twice within a second, a journal lost over a
// document that could not be read at creation. Whatever the calls acknowledged, the
// next creation has them all.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using backupfiles::faultKind;
using backupfiles::SystemCall;

#if !defined(_WIN32)

class JournalFold : public JournalBackup
{
protected:
    void TearDown() override { backupfiles::planFaults({}); }

    std::string update(BackupFilesManager *m, const Update &u) const
    {
        return updateFile(m, file(u.name).c_str(), u.size) == 0
                   ? std::string()
                   : std::string("updateFile refused ") + u.name;
    }
    std::string removeJournal() const
    {
        return ::unlink(QFile::encodeName(journal()).constData()) == 0
                   ? std::string()
                   : std::string("cannot remove the journal");
    }
};

// The fold that follows a lost journal meets a full disk for one write. The disk has
// room again at the next call: the fold is tried again then, and a kill after it loses
// nothing that was acknowledged.
TEST_F(JournalFold, ThatFailsOnceIsTriedAgainAtTheNextCall)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += update(m, calls[1]);
        wrong += removeJournal();
        if (!wrong.empty())
            return wrong;
        // The first write of the fold: the document's temporary file.
        backupfiles::planFaults({faultKind(SystemCall::Write), 1, 1, ENOSPC});
        wrong = update(m, calls[2]);
        if (backupfiles::faultsMade() != 1)
            return std::string("the fold wrote nothing");
        backupfiles::planFaults({});
        wrong += update(m, calls[3]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// A journal lost, folded into the document, made again, and lost again at once: the
// second loss is folded too, at the call that notices it.
TEST_F(JournalFold, OfAJournalLostTwiceKeepsEveryCallFromAKill)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},
                                       {"five", 5}};
    const std::string rootPath = root();
    const std::string failure = killedInChild([&] {
        BackupFilesManager *m = creatBackupFileManager(rootPath.c_str(), "id");
        std::string wrong = update(m, calls[0]);
        wrong += removeJournal();
        wrong += update(m, calls[1]); // notices the loss: the document takes one and two
        wrong += update(m, calls[2]); // a new journal
        if (!wrong.empty())
            return wrong;
        if (!QFile::exists(journal()))
            return std::string("no journal after the fold");
        wrong += removeJournal();
        wrong += update(m, calls[3]); // notices the second loss
        wrong += update(m, calls[4]);
        return wrong;
    });
    EXPECT_EQ(failure, "");

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

// The document could not be read at creation (an I/O error that passes), and another
// program removes the journal during the session. The release reads the document again
// and must still bring every change of the session onto it.
TEST_F(JournalFold, OverADocumentUnreadAtCreationLosesNoChangeAtTheRelease)
{
    const std::vector<Update> calls = {{"one", 1}, {"two", 2}, {"three", 3}};
    backupfiles::planFaults({faultKind(SystemCall::Read), 1, 1, EIO});
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(backupfiles::faultsMade(), 1u);
    backupfiles::planFaults({});
    EXPECT_EQ(fileSize(m, "kept"), 0); // nothing was read
    ASSERT_EQ(update(m, calls[0]), "");
    ASSERT_EQ(update(m, calls[1]), "");
    ASSERT_TRUE(exists(QStringLiteral("id.xml.journal")));
    ASSERT_EQ(removeJournal(), "");
    ASSERT_EQ(update(m, calls[2]), "");
    EXPECT_EQ(releaseBackupFileManager(m), 0);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(missingFrom(next, calls, false), "");
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

#endif

} // namespace

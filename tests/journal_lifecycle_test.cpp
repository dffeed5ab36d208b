// The journal over a manager's life: a manager that goes without saving (destroyed, or
// assigned another) takes its own changes with it for good, while a dead session's
// changes that it replayed stay for the next creation; a second load of a live manager
// gives the document's values back and replays only a dead session's journal again.
#include "support/JournalBackup.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFile>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using Names = std::vector<std::string>;

// A name listed under "ab" (40 characters, starting with the directory's).
const char inAb[] = "ab0000000000000000000000000000000000000a";
static_assert(sizeof inAb == 41, "40 characters");

// How a manager leaves its session without saving.
enum class Parting { Destroyed, AssignedAnother };

void PrintTo(Parting parting, std::ostream *out)
{
    *out << (parting == Parting::Destroyed ? "Destroyed" : "AssignedAnother");
}

// The journal's backup, and beside it an empty backup "other" for an assignment.
class UnsavedManager : public JournalBackup, public ::testing::WithParamInterface<Parting>
{
protected:
    void SetUp() override
    {
        JournalBackup::SetUp();
        makeDir(QStringLiteral("other"));
        writeCatalogue("<!DOCTYPE files>\n<root>\n</root>\n", QStringLiteral("other"));
    }

    // The manager leaves the backup "id" without saving, as the row says. An assigned
    // one lives on, holding the other backup's catalogue, until the test ends: the
    // assignment alone must part it from its journal.
    void part(BackupFilesManager *manager)
    {
        if (GetParam() == Parting::Destroyed) {
            delete manager;
            return;
        }
        BackupFilesManager *other = creatBackupFileManager(root().c_str(), "other");
        *manager = *other;
        delete other;
        assigned.reset(manager);
    }

    std::string top(const char *name) const
    {
        return at(QStringLiteral("id/") + QLatin1String(name));
    }

    std::unique_ptr<BackupFilesManager> assigned;
};

TEST_P(UnsavedManager, TakesItsOwnChangesAwayForGood)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateFile(m, file("added").c_str(), 7), 0);
    ASSERT_EQ(updateFile(m, file(inAb).c_str(), 8), 0);
    removeFile(m, top("kept").c_str()); // no file on the disk: only the name goes
    ASSERT_EQ(fileSize(m, "kept"), 0);
    ASSERT_TRUE(QFile::exists(journal()));
    part(m);

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(listing(next, ""), (Names{"ab", "kept"}));
    EXPECT_EQ(listing(next, "/ab"), Names());
    EXPECT_EQ(fileSize(next, "kept"), 5);
    EXPECT_EQ(fileSize(next, "added"), 0);
    // Gone from the journal too: a later session that dies does not bring them back.
    ASSERT_EQ(updateFile(next, file("later").c_str(), 3), 0);
    dies(next, path());
    BackupFilesManager *last = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(listing(last, ""), (Names{"ab", "kept", "later"}));
    EXPECT_EQ(listing(last, "/ab"), Names());
    EXPECT_EQ(fileSize(last, "kept"), 5);
    EXPECT_EQ(fileSize(last, "later"), 3);
    EXPECT_EQ(fileSize(last, "added"), 0);
    ASSERT_EQ(releaseBackupFileManager(last), 0);
}

TEST_P(UnsavedManager, LeavesTheDeadSessionsChangesItReplayedForTheNextCreation)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateFile(dead, file("dead").c_str(), 3), 0);
    ASSERT_EQ(updateFile(dead, file(inAb).c_str(), 4), 0);
    removeFile(dead, top("kept").c_str());
    dies(dead, path());

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "dead"), 3);
    ASSERT_EQ(fileSize(m, "kept"), 0);
    // Its own changes: a new name, and new sizes for names the dead session set.
    ASSERT_EQ(updateFile(m, file("own").c_str(), 5), 0);
    ASSERT_EQ(updateFile(m, file("dead").c_str(), 30), 0);
    ASSERT_EQ(updateFile(m, file(inAb).c_str(), 40), 0);
    ASSERT_EQ(updateFile(m, top("kept").c_str(), 50), 0);
    part(m);

    // Replayed again, and then from the document that release wrote, where a removed
    // name is no longer listed.
    for (const Names &topLevel : {Names{"ab", "kept", "dead"}, Names{"ab", "dead"}}) {
        SCOPED_TRACE(topLevel.size() == 3 ? "replayed again" : "after a release");
        BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(listing(next, ""), topLevel);
        EXPECT_EQ(listing(next, "/ab"), Names{inAb});
        EXPECT_EQ(fileSize(next, "dead"), 3);
        EXPECT_EQ(fileSize(next, inAb), 4);
        EXPECT_EQ(fileSize(next, "kept"), 0);
        EXPECT_EQ(fileSize(next, "own"), 0);
        ASSERT_EQ(releaseBackupFileManager(next), 0);
    }
}

#if !defined(_WIN32)
// The other side of dropping: a manager whose save failed (the document read-only) keeps
// every change in the journal when it goes, for the next creation.
TEST_P(UnsavedManager, KeepsEverythingAfterASaveThatFailed)
{
    const QByteArray document = QFile::encodeName(path(QStringLiteral("id.xml")));
    const std::string failure = unprivileged([&] {
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        if (updateFile(m, file("own").c_str(), 5) != 0)
            return std::string("the update was refused");
        if (chmod(document.constData(), 0444) != 0)
            return std::string("cannot make the document read-only");
        if (m->saveFilesInfo() != -1)
            return std::string("a read-only document was saved");
        part(m);
        return std::string();
    });
    EXPECT_EQ(failure, "");
    ASSERT_EQ(chmod(document.constData(), 0644), 0);
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "own"), 5);
    EXPECT_EQ(fileSize(next, "kept"), 5);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}
#endif

INSTANTIATE_TEST_SUITE_P(Rows, UnsavedManager,
                         ::testing::Values(Parting::Destroyed, Parting::AssignedAnother),
                         [](const ::testing::TestParamInfo<Parting> &info) {
                             return info.param == Parting::Destroyed ? "Destroyed"
                                                                     : "AssignedAnother";
                         });

// ---- a second loadBaseInfo() of a live manager ----------------------------------------

// What stands as the document at the second load: the one read at the first, or one that
// another program wrote meanwhile, with another size for "kept" and a name of its own.
struct ReloadRow
{
    const char *label;
    const char *rewritten; // null: the document as it was
    int keptInDocument;
};

const char rewrittenDocument[] = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
 <file>
  <name>kept</name>
  <len>8</len>
  <time>1700000005</time>
 </file>
 <file>
  <name>fresh</name>
  <len>2</len>
  <time>1700000006</time>
 </file>
</root>
)";

void PrintTo(const ReloadRow &row, std::ostream *out)
{
    *out << row.label;
}

// How the session ends after the second load.
enum class Ending { Killed, Released };

void PrintTo(Ending ending, std::ostream *out)
{
    *out << (ending == Ending::Killed ? "Killed" : "Released");
}

using ReloadCase = std::tuple<ReloadRow, Ending>;

class SecondLoad : public JournalBackup, public ::testing::WithParamInterface<ReloadCase>
{
protected:
    const ReloadRow &row() const { return std::get<0>(GetParam()); }

    void rewriteDocument() const
    {
        if (row().rewritten)
            writeCatalogue(row().rewritten);
    }
    std::string top(const char *name) const
    {
        return at(QStringLiteral("id/") + QLatin1String(name));
    }
    Names documentNames() const
    {
        return row().rewritten ? Names{"ab", "kept", "fresh"} : Names{"ab", "kept"};
    }
    // The session ends as the row says, and the next creation shows what it left.
    BackupFilesManager *endAndCreateAgain(BackupFilesManager *manager)
    {
        if (std::get<1>(GetParam()) == Ending::Killed) {
            dies(manager, path());
        } else {
            EXPECT_EQ(manager->saveFilesInfo(), 0);
            delete manager;
        }
        return creatBackupFileManager(root().c_str(), "id");
    }
};

TEST_P(SecondLoad, GivesTheDocumentsValuesBackForTheSessionsOwnChanges)
{
    const int kept = row().keptInDocument;
    auto *m = new BackupFilesManager(root().c_str(), "id");
    m->loadBaseInfo();
    ASSERT_EQ(m->updateFile(top("kept").c_str(), 99), 0);
    ASSERT_EQ(m->updateFile(file("own").c_str(), 4), 0);
    ASSERT_EQ(m->updateFile(file(inAb).c_str(), 8), 0);
    ASSERT_EQ(m->getSize("kept"), 99);
    rewriteDocument();

    // A name the document does not hold is no longer listed (a second load has always
    // left it to be looked up).
    m->loadBaseInfo();
    EXPECT_EQ(listing(m, ""), documentNames());
    EXPECT_EQ(listing(m, "/ab"), Names());
    EXPECT_EQ(m->getSize("kept"), kept);

    // The session goes on: its end brings what it did after the second load, and
    // nothing of what it did before.
    ASSERT_EQ(m->updateFile(file("after").c_str(), 6), 0);
    BackupFilesManager *next = endAndCreateAgain(m);
    Names names = documentNames();
    names.push_back("after");
    EXPECT_EQ(listing(next, ""), names);
    EXPECT_EQ(listing(next, "/ab"), Names());
    EXPECT_EQ(fileSize(next, "kept"), kept);
    EXPECT_EQ(fileSize(next, "own"), 0);
    EXPECT_EQ(fileSize(next, "after"), 6);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

TEST_P(SecondLoad, ReplaysTheDeadSessionsJournalAgain)
{
    // The dead session set "kept" as the first document had it (5): over a document
    // that holds another "kept", that change gives way.
    const int kept = row().rewritten ? row().keptInDocument : 11;
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateFile(dead, file("dead").c_str(), 3), 0);
    ASSERT_EQ(updateFile(dead, top("kept").c_str(), 11), 0);
    ASSERT_EQ(updateFile(dead, file(inAb).c_str(), 12), 0);
    dies(dead, path());

    auto *m = new BackupFilesManager(root().c_str(), "id");
    m->loadBaseInfo();
    ASSERT_EQ(m->getSize("dead"), 3);
    ASSERT_EQ(m->getSize("kept"), 11);
    ASSERT_EQ(m->updateFile(file("dead").c_str(), 30), 0);
    ASSERT_EQ(m->updateFile(file("own").c_str(), 4), 0);
    m->removeFile(file(inAb).c_str());
    ASSERT_EQ(m->countInDir("/ab"), 0u);
    rewriteDocument();

    m->loadBaseInfo();
    Names names = documentNames();
    names.push_back("dead");
    EXPECT_EQ(listing(m, ""), names);
    EXPECT_EQ(listing(m, "/ab"), Names{inAb});
    EXPECT_EQ(m->getSize("dead"), 3);
    EXPECT_EQ(m->getSize(inAb), 12);
    EXPECT_EQ(m->getSize("kept"), kept);

    // Replayed, not folded away: however the session ends, the dead session's changes
    // come back with what came after the second load.
    ASSERT_EQ(m->updateFile(file("after").c_str(), 6), 0);
    BackupFilesManager *next = endAndCreateAgain(m);
    names.push_back("after");
    EXPECT_EQ(listing(next, ""), names);
    EXPECT_EQ(listing(next, "/ab"), Names{inAb});
    EXPECT_EQ(fileSize(next, "dead"), 3);
    EXPECT_EQ(fileSize(next, inAb), 12);
    EXPECT_EQ(fileSize(next, "kept"), kept);
    EXPECT_EQ(fileSize(next, "own"), 0);
    EXPECT_EQ(fileSize(next, "after"), 6);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecondLoad,
    ::testing::Combine(::testing::Values(ReloadRow{"DocumentAsItWas", nullptr, 5},
                                         ReloadRow{"DocumentRewrittenMeanwhile", rewrittenDocument,
                                                   8}),
                       ::testing::Values(Ending::Killed, Ending::Released)),
    [](const ::testing::TestParamInfo<ReloadCase> &info) {
        return std::string(std::get<0>(info.param).label)
               + (std::get<1>(info.param) == Ending::Killed ? "ThenKilled" : "ThenReleased");
    });

} // namespace

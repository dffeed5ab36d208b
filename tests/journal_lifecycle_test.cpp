// The journal over a manager's life: a manager that goes without saving (destroyed, or
// assigned another) takes its own changes with it for good, while a dead session's
// changes that it replayed stay for the next creation; a second load of a live manager
// gives the document's values back and replays only a dead session's journal again, also
// when another program took the journal away or cut it short meanwhile; a clean session
// leaves nothing behind.
#include "support/JournalBackup.h"
#include "support/JournalSession.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFile>

#include <algorithm>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using JournalLifecycle = JournalBackup;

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

// ---- The journal taken away beneath the manager ----------------------------------------

#if !defined(_WIN32)

// How the manager leaves without its save.
enum class Leaving { Destroyed, Assigned };

void PrintTo(Leaving how, std::ostream *out)
{
    *out << (how == Leaving::Destroyed ? "Destroyed" : "Assigned");
}

class UnsavedOverADeadSession : public JournalBackup,
                                public ::testing::WithParamInterface<std::tuple<Leaving, TakenAway>>
{};

// A manager takes over a dead session's journal and makes a change of its own; another
// program then takes the journal away, and the manager is destroyed (or assigned another)
// without its save. Its own change goes for good, but the dead session's changes that it
// took over stay for the next creation, as they do when the journal stays where it was:
// the manager still holds them, and a second load would put them back at the journal's
// name.
TEST_P(UnsavedOverADeadSession, LeavesTheDeadSessionsChangesWhenTheJournalWasTakenAway)
{
    const Leaving leaving = std::get<0>(GetParam());
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(dead, {"dead", 8}), "");
    dies(dead, path());

    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "dead"), 8);
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(takeAway(journal(), std::get<1>(GetParam())), "");
    if (leaving == Leaving::Assigned) {
        makeDir(QStringLiteral("other"));
        const BackupFilesManager other(root().c_str(), "other");
        *m = other;
    }
    delete m;

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "dead"), 8) << "the dead session's change";
    EXPECT_EQ(fileSize(next, "own"), 0) << "the manager's own change";
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnsavedOverADeadSession,
    ::testing::Combine(::testing::Values(Leaving::Destroyed, Leaving::Assigned),
                       ::testing::Values(TakenAway::Removed, TakenAway::Renamed)),
    [](const ::testing::TestParamInfo<std::tuple<Leaving, TakenAway>> &info) {
        return std::string(std::get<0>(info.param) == Leaving::Destroyed ? "Destroyed" : "Assigned")
               + (std::get<1>(info.param) == TakenAway::Removed ? "Removed" : "Renamed");
    });

// How another program took the journal away beneath the live manager.
struct TakenAwayRow
{
    const char *label;
    const char *movedTo; // null: removed
};

void PrintTo(const TakenAwayRow &row, std::ostream *out)
{
    *out << row.label;
}

class SecondLoadAfterJournalTaken : public JournalBackup,
                                    public ::testing::WithParamInterface<TakenAwayRow>
{};

// A C++ host loads its manager a second time to start over: the manager's own changes
// go, and only a dead session's come back. Another program had removed the journal (or
// moved it aside) before the second load, which no call noticed yet; the changes the
// manager made are still its own, and stay dropped, also at the next creation.
TEST_P(SecondLoadAfterJournalTaken, DropsTheManagersOwnChanges)
{
    const TakenAwayRow &row = GetParam();
    auto *m = new BackupFilesManager(root().c_str(), "id");
    m->loadBaseInfo();
    ASSERT_EQ(m->updateFile(file("own").c_str(), 4), 0);
    ASSERT_EQ(m->getSize("own"), 4);
    if (row.movedTo)
        ASSERT_TRUE(QFile::rename(journal(), path(QLatin1String(row.movedTo))));
    else
        ASSERT_EQ(removeJournal(), "");

    m->loadBaseInfo();
    EXPECT_EQ(m->getSize("own"), 0) << "after the second load";
    EXPECT_EQ(m->getSize("kept"), 5);
    ASSERT_EQ(m->updateFile(file("after").c_str(), 6), 0);
    ASSERT_EQ(m->saveFilesInfo(), 0);
    delete m;

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "own"), 0) << "at the next creation";
    EXPECT_EQ(fileSize(next, "after"), 6);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondLoadAfterJournalTaken,
                         ::testing::Values(TakenAwayRow{"Removed", nullptr},
                                           TakenAwayRow{"MovedAside", "id.xml.journal.old"}),
                         [](const ::testing::TestParamInfo<TakenAwayRow> &info) {
                             return std::string(info.param.label);
                         });

using SecondLoadWithoutOwnRecords = JournalBackup;

// A manager adds names of its own, and loads again: its own changes go for good, and the
// catalogue holds what the document holds. The journal's records of those names cannot
// be had at that load (another program cut the journal short): the manager made the
// changes itself all the same, and none of them may still
// answer a lookup. A name the host records again afterwards is a new name, listed and
// written at the release like any other.
TEST_F(SecondLoadWithoutOwnRecords, LeavesNoOwnChangeBehindAndTakesItsNamesAgain)
{
    const std::string stored = "ab" + std::string(38, '7');
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(update(m, {"own", 5}), "");
    ASSERT_EQ(update(m, {stored.c_str(), 6}), "");
    ASSERT_EQ(fileSize(m, stored.c_str()), 6);
    ASSERT_EQ(::truncate(QFile::encodeName(journal()).constData(), 0), 0);
    m->loadBaseInfo();
    EXPECT_EQ(fileSize(m, "own"), 0) << "a top-level name of the session's own";
    EXPECT_EQ(fileSize(m, stored.c_str()), 0) << "a stored file's name of the session's own";
    EXPECT_EQ(countInDir(m, "/ab"), 0u) << "the stored file is still listed";
    EXPECT_EQ(fileSize(m, "kept"), 5);
    // The host records the stored file again: it is listed, and reaches the document.
    ASSERT_EQ(update(m, {stored.c_str(), 9}), "");
    EXPECT_EQ(countInDir(m, "/ab"), 1u) << "the stored file recorded again";
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(catalogue().contains("<name>own</name>")) << catalogue().constData();

    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, stored.c_str()), 9) << "the stored file recorded again";
    EXPECT_EQ(fileSize(next, "own"), 0);
    ASSERT_EQ(releaseBackupFileManager(next), 0);
}

#endif

// ---- A clean session -------------------------------------------------------------------

// A session released cleanly leaves no journal and no other file of its own, and one that
// changes nothing makes no journal at all.
TEST_F(JournalLifecycle, ACleanSessionLeavesNoFileBehind)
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

} // namespace

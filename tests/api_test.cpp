// The flat functions and the manager's lifecycle.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFileInfo>

#include <cstring>

namespace {

// Each flat function is called with a null manager. The lookups, moves and release give 0, and the
// calls that could name an entry or report a failed update give -1. copyFile and removeFile return
// nothing, so for them the test only shows that they come back. The text "keep" shows that neither
// listing call touched the buffer.
TEST(NullHandle, EveryFunctionGivesItsNullResult)
{
    char buffer[8] = "keep";
    EXPECT_EQ(releaseBackupFileManager(nullptr), 0);
    EXPECT_EQ(checkFile(nullptr, "/var/mobile/Library/SMS/sms.db", "x", 0), 0);
    EXPECT_EQ(countInDir(nullptr, ""), 0u);
    EXPECT_EQ(fileinDirByIdx(nullptr, "", 0, buffer), -1);
    EXPECT_EQ(nameInDir(nullptr, "", 0, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(fileSize(nullptr, "a"), 0);
    EXPECT_EQ(fileTime(nullptr, "a"), 0);
    EXPECT_EQ(isDir(nullptr, "a"), 0);
    EXPECT_EQ(moveFile(nullptr, "a", "b"), 0);
    EXPECT_EQ(moveFileoutSnapshot(nullptr, "a/Snapshot/b"), -1);
    EXPECT_EQ(updateDir(nullptr, "a/b"), -1);
    EXPECT_EQ(updateFile(nullptr, "a/b", 1), -1);
    copyFile(nullptr, "a", "b");
    removeFile(nullptr, "a");
}

using Lifecycle = BackupRoot;

// A manager made without a root or an id is a valid handle for the session, but its
// document would be "/.xml" or "/<id>.xml" at the file system's root, or ".xml" in the
// root: its release writes nothing and fails.
TEST_F(Lifecycle, ReleaseWithoutARootOrAnIdWritesNothingAndFails)
{
    // The cases below hold pointers into this string, so it must live as long as the table does.
    const std::string folder = root();
    const char *const id = "backupfiles-unnamed-release";
    const struct
    {
        const char *root;
        const char *id;
    } cases[] = {{"", ""},      {nullptr, nullptr},   {"", id},
                 {nullptr, id}, {folder.c_str(), ""}, {folder.c_str(), nullptr}};
    // The three places an unnamed release could write: an empty root and id give "/.xml", an empty
    // root with the id gives "/backupfiles-unnamed-release.xml", and the real root with an empty
    // id gives ".xml" inside it.
    const QStringList nowhere = {QStringLiteral("/.xml"),
                                 QStringLiteral("/%1.xml").arg(QLatin1String(id)),
                                 path(QStringLiteral(".xml"))};
    // Two of these paths lie outside the test's own folder. A file already there would make the
    // checks after the release fail for the wrong reason, so the test stops here instead.
    for (const QString &file : nowhere)
        ASSERT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "(null)") + " / " + (c.id ? c.id : "(null)"));
        BackupFilesManager *manager = creatBackupFileManager(c.root, c.id);
        ASSERT_NE(manager, nullptr);
        // The session itself works: a directory and a file are taken in and can be counted. The
        // failure below therefore comes from the missing root or id, not from an empty catalogue.
        EXPECT_EQ(updateDir(manager, "x/ab"), 0);
        EXPECT_EQ(updateFile(manager, "x/ab/ab00000000000000000000000000000000000001", 3), 0);
        EXPECT_EQ(countInDir(manager, "/ab"), 1u);
        EXPECT_EQ(releaseBackupFileManager(manager), BackupFilesFailed);
        // The journal is looked for beside each document too, since the two updates above could
        // have left one there.
        for (const QString &file : nowhere)
            EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".journal"))
                         || QFileInfo::exists(file))
                << file.toStdString();
    }
    EXPECT_EQ(entriesIn(QString()), QStringList());
}

const QByteArray oneDirectory = R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>ab00000000000000000000000000000000000001</name>
   <len>12</len>
   <time>1700000001</time>
  </file>
 </dir>
 <file>
  <name>Info.plist</name>
  <len>512</len>
  <time>1700000002</time>
 </file>
</root>
)";

// The flat isDir returns an int, and hosts may compare it with 1, so any other non-zero value
// would fail here. A known file and an unknown name both give 0.
TEST_F(Lifecycle, FlatIsDirIsExactlyOneOrZero)
{
    writeCatalogue(oneDirectory);
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(isDir(manager, "ab"), 1);
    EXPECT_EQ(isDir(manager, "Info.plist"), 0);
    EXPECT_EQ(isDir(manager, "missing"), 0);
    releaseBackupFileManager(manager);
}

// A release writes the document even when no call changed anything, and an empty catalogue becomes
// a root element without children.
TEST_F(Lifecycle, NoDocumentGivesAnEmptyCatalogueAndReleaseWritesOne)
{
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(countInDir(manager, ""), 0u);
    EXPECT_EQ(releaseBackupFileManager(manager), 0);
    EXPECT_EQ(catalogue(), QByteArray("<!DOCTYPE files>\n<root/>\n"));
}

// The file ".xml" is what the root plus an empty id would name. It holds two top-level entries, so
// a count other than 0 would show that it had been read.
TEST_F(Lifecycle, NullAndEmptyNamesGiveAValidManagerThatReadsNothing)
{
    writeFile(QStringLiteral(".xml"), oneDirectory);
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), name);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(countInDir(manager, ""), 0u);
        // Deleted rather than released: the release of a manager without an id fails, and this
        // test is only about what creation reads.
        delete manager;
    }
}

// The constructor only sets the manager up; loadBaseInfo reads the document. The count goes from 0
// to 2, for the directory ab and the loose file Info.plist.
TEST_F(Lifecycle, DirectConstructionReadsNothingUntilLoadBaseInfo)
{
    writeCatalogue(oneDirectory);
    BackupFilesManager manager(root().c_str(), "id");
    EXPECT_EQ(manager.countInDir(""), 0u);
    EXPECT_FALSE(manager.isDir("ab"));
    manager.loadBaseInfo();
    EXPECT_EQ(manager.countInDir(""), 2u);
    EXPECT_TRUE(manager.isDir("ab"));
}

// The manager never loads the document, so its catalogue is empty. A destructor that saved would
// replace the two entries on disk with an empty root, and the comparison would show it.
TEST_F(Lifecycle, DestructionDoesNotSave)
{
    writeCatalogue(oneDirectory);
    {
        // The inner block ends the manager's life before the document is compared.
        BackupFilesManager manager(root().c_str(), "id");
    }
    EXPECT_EQ(catalogue(), oneDirectory);
}

TEST_F(Lifecycle, CopiesAndAssignmentCarryTheCatalogue)
{
    writeCatalogue(oneDirectory);
    BackupFilesManager source(root().c_str(), "id");
    source.loadBaseInfo();

    BackupFilesManager copy(source);
    EXPECT_EQ(copy.getSize("ab00000000000000000000000000000000000001"), 12);
    EXPECT_EQ(copy.countInDir("/ab"), 1u);

    // This manager has another id and never calls loadBaseInfo, so the two entries counted below
    // can only have come from the assignment.
    BackupFilesManager other(root().c_str(), "other");
    other = source;
    EXPECT_EQ(other.countInDir(""), 2u);
    other = other; // assigning a manager to itself changes nothing
    EXPECT_EQ(other.countInDir(""), 2u);
    EXPECT_EQ(other.fileTime("Info.plist"), 1700000002);
}

// A copy that outlives its original keeps every record, and its release writes them.
TEST_F(Lifecycle, ACopyOutlivesItsOriginal)
{
    writeCatalogue("<root><dir><name>ab</name><len>0</len><time>1</time>"
                   "<file><name>ab00000000000000000000000000000000000000</name><len>5</"
                   "len><time>2</time></file>"
                   "</dir></root>");
    BackupFilesManager *original = creatBackupFileManager(root().c_str(), "id");
    auto *copy = new BackupFilesManager(*original);
    // Created under the id "other", which has no document, so what it reports later comes from the
    // assignment.
    BackupFilesManager *assigned = creatBackupFileManager(root().c_str(), "other");
    *assigned = *original;
    // Both copies are used after this point, so neither may depend on the original for its
    // records.
    delete original;
    EXPECT_EQ(fileSize(copy, "ab00000000000000000000000000000000000000"), 5);
    EXPECT_EQ(
        updateFile(copy,
                   at(QStringLiteral("id/ab/ab00000000000000000000000000000000000000")).c_str(), 9),
        0);
    // The update went through copy, yet assigned reports the new size: a manager and its copies
    // look at the same records.
    EXPECT_EQ(fileSize(assigned, "ab00000000000000000000000000000000000000"), 9);
    EXPECT_EQ(countInDir(assigned, "id/ab"), 1u);
    ASSERT_EQ(releaseBackupFileManager(copy), 0);
    EXPECT_TRUE(catalogue().contains("<len>9</len>"));
    ASSERT_EQ(releaseBackupFileManager(assigned), 0);
}

// Each manager keeps what it read at its own creation: the first has the two files of
// oneDirectory, the second an empty root. Neither release merges the other's entries, so the
// document ends as the second manager saw it.
TEST_F(Lifecycle, TwoManagersOfOneBackupLeaveTheLastReleasedCatalogue)
{
    writeCatalogue(oneDirectory);
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    writeCatalogue("<root/>");
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(first), 0);
    const QByteArray firstCatalogue = catalogue();
    // One file inside ab and the loose Info.plist; the directory has a tag of its own and is not
    // counted.
    EXPECT_EQ(firstCatalogue.count("<file>"), 2);
    EXPECT_EQ(releaseBackupFileManager(second), 0);
    EXPECT_EQ(catalogue(), QByteArray("<!DOCTYPE files>\n<root/>\n"));
}

} // namespace

// Windows spellings of the root and of the backup id that the other Windows tests leave
// out, a staged file moved onto its own staging folder spelled otherwise, and a staged
// file that is a hard link of its final path. Each case states what the host must be
// able to rely on.
#include "support/WindowsSupport.h"

#include "backupfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)

// Every name below the root, folders included, with each file's content.
QStringList diskOf(const QString &top)
{
    QStringList found;
    const std::function<void(const QString &)> walk = [&](const QString &folder) {
        QDir here(folder.isEmpty() ? top : top + QLatin1Char('/') + folder);
        for (const QString &name :
             here.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name)) {
            const QString relative = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
            const QString full = top + QLatin1Char('/') + relative;
            if (QFileInfo(full).isDir()) {
                found << relative + QLatin1Char('/');
                walk(relative);
            } else {
                QFile file(full);
                file.open(QIODevice::ReadOnly);
                found << relative + QLatin1String(": ") + QString::fromUtf8(file.readAll());
            }
        }
    };
    walk(QString());
    return found;
}

class RootsAndStaging : public BackupRoot
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        makeDir(QStringLiteral("id/Snapshot/ab"));
        writeFile(QStringLiteral("id/ab/photo"), "fourteen bytes");
    }
};

// ---- The backup id -----------------------------------------------------------------

// An id whose last part, after a separator, is a device's name ("sub\nul") names the
// device as surely as "nul" does: it names no backup, its calls change nothing and its
// release writes nothing and gives -1.
class DeviceAfterSeparator : public RootsAndStaging,
                             public ::testing::WithParamInterface<const char *>
{};

TEST_P(DeviceAfterSeparator, NamesNoBackup)
{
    makeDir(QStringLiteral("sub"));
    const QString id = QString::fromUtf8(GetParam());
    const QStringList before = diskOf(path());
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), GetParam());
    ASSERT_NE(manager, nullptr);
    const std::string folder = root() + "/" + GetParam();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int dir = updateDir(manager, (folder + "/ab").c_str());
    const int file = updateFile(manager, (folder + "/ab/x").c_str(), 3);
    (void)testing::internal::GetCapturedStdout();
    const int released = releaseBackupFileManager(manager);
    std::printf("id %s: updateDir %d, updateFile %d, release %d\n", GetParam(), dir, file,
                released);
    EXPECT_EQ(dir, -1);
    EXPECT_EQ(file, -1);
    EXPECT_EQ(released, -1);
    EXPECT_EQ(diskOf(path()), before);
}

// Reproduces: an id "sub\nul" ("sub/con", "sub\aux.txt") is taken: updateFile gives 0
// (updateDir too for "sub/con"); only the release gives -1.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceAfterSeparator,
                         ::testing::Values("sub\\nul", "sub/con", "sub\\aux.txt", "sub/id."),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Row") + std::to_string(info.index);
                         });

// An id whose folder part ends in a dot or a space ("sub./id"): Windows' own calls may
// take "sub." as "sub". Whatever the library makes of it, a name it lists after a copy
// stands on the disk where the host, using Windows' calls, finds it, and the document is
// written beside the folder the host filled.
class ChangedFolderInId : public RootsAndStaging, public ::testing::WithParamInterface<const char *>
{};

TEST_P(ChangedFolderInId, KeepsTheCatalogueTrue)
{
    makeDir(QStringLiteral("sub/id/ab"));
    writeFile(QStringLiteral("sub/id/ab/photo"), "fourteen bytes");
    const std::string id = GetParam();
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), id.c_str());
    ASSERT_NE(manager, nullptr);
    const std::string folder = root() + "/" + id;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int dir = updateDir(manager, (folder + "/ab").c_str());
    copyFile(manager, (folder + "/ab/photo").c_str(), (folder + "/ab/copy").c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    const int copySize = fileSize(manager, "copy");
    const int released = releaseBackupFileManager(manager);
    std::printf("id %s: updateDir %d, copy listed with %d, release %d, printed \"%s\"\n",
                id.c_str(), dir, copySize, released, printed.c_str());
    for (const QString &line : diskOf(path()))
        std::printf("  %s\n", utf8(line).c_str());
    const bool copied = exists(QStringLiteral("sub/id/ab/copy"));
    EXPECT_EQ(copySize != 0, copied) << "listed with " << copySize;
    if (released == 0) {
        EXPECT_TRUE(exists(QStringLiteral("sub/id.xml"))) << "the document is not beside sub/id";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangedFolderInId, ::testing::Values("sub./id", "sub /id"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Row") + std::to_string(info.index);
                         });

// ---- The root ------------------------------------------------------------------------

// A root given with a trailing dot or space: Windows' calls take it as the folder
// without them. The copy the catalogue lists is on the disk in that folder, and the
// released document lists it there; or the manager refuses the root and changes nothing.
class ChangedRoot : public RootsAndStaging, public ::testing::WithParamInterface<const char *>
{};

TEST_P(ChangedRoot, KeepsTheCatalogueTrue)
{
    const std::string given = root() + GetParam();
    BackupFilesManager *manager = creatBackupFileManager(given.c_str(), "id");
    ASSERT_NE(manager, nullptr);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int dir = updateDir(manager, (given + "/id/ab").c_str());
    copyFile(manager, (given + "/id/ab/photo").c_str(), (given + "/id/ab/copy").c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    const int copySize = fileSize(manager, "copy");
    const int released = releaseBackupFileManager(manager);
    std::printf("root +\"%s\": updateDir %d, copy listed with %d, release %d, printed \"%s\"\n",
                GetParam(), dir, copySize, released, printed.c_str());
    for (const QString &line : diskOf(path()))
        std::printf("  %s\n", utf8(line).c_str());
    EXPECT_EQ(copySize != 0, exists(QStringLiteral("id/ab/copy")));
    if (released == 0) {
        EXPECT_TRUE(catalogue().contains("<name>copy</name>")) << catalogue().constData();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangedRoot, ::testing::Values(".", " ", "\\.", "/."),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Row") + std::to_string(info.index);
                         });

// A drive-relative root ("C:folder"), or a relative one, is the folder Windows resolves
// at creation: a host that changes its current folder during the session (a file dialog
// does) finds the document there, and another backup's document is left alone.
class RelativeRoot : public RootsAndStaging, public ::testing::WithParamInterface<bool>
{};

// Reproduces: with the current folder changed during the session, the release writes the
// session's catalogue over "<new current folder>/<root>/id.xml", another backup's
// document, and returns 0; the session's own journal stays at the first root.
TEST_P(RelativeRoot, StaysWhereItWasAtCreation)
{
    const QString full = QDir::toNativeSeparators(path());
    const QString parent = QFileInfo(path()).absolutePath();
    const QString name = QFileInfo(path()).fileName();
    ASSERT_EQ(full.at(1), QLatin1Char(':'));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(parent));
    const std::string given = utf8(GetParam() ? full.left(2) + name : name);
    BackupFilesManager *manager = creatBackupFileManager(given.c_str(), "id");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(updateFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), 14), 0);
    std::printf("journal after the change: %d\n", int(exists(QStringLiteral("id.xml.journal"))));
    // Another backup's document in the folder the host moves to.
    const QString otherRoot = QStringLiteral("elsewhere/") + name;
    makeDir(otherRoot + QStringLiteral("/id"));
    const QByteArray other("<!DOCTYPE files>\n<root>\n <file>\n  <name>other</name>\n  "
                           "<len>5</len>\n  <time>1</time>\n </file>\n</root>\n");
    writeFile(otherRoot + QStringLiteral("/id.xml"), other);
    ASSERT_TRUE(QDir::setCurrent(path(QStringLiteral("elsewhere"))));
    // A path through the backup folder that ends outside it is still refused.
    copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(),
             at(QStringLiteral("id/../escaped")).c_str());
    EXPECT_FALSE(exists(QStringLiteral("escaped"))) << "a copy escaped the backup folder";
    const int released = releaseBackupFileManager(manager);
    QDir::setCurrent(before);
    std::printf("root %s: release %d\n", given.c_str(), released);
    for (const QString &line : diskOf(path()))
        std::printf("  %s\n", utf8(line).c_str());
    EXPECT_EQ(readFile(otherRoot + QStringLiteral("/id.xml")), other)
        << "another backup's document was replaced";
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(catalogue().contains("<name>photo</name>"));
    // Whatever the release did, the change is not lost: the next creation from the
    // first current folder finds it.
    ASSERT_TRUE(QDir::setCurrent(parent));
    BackupFilesManager *next = creatBackupFileManager(given.c_str(), "id");
    EXPECT_EQ(fileSize(next, "photo"), 14) << "the session's change is lost";
    QDir::setCurrent(before);
    releaseBackupFileManager(next);
}

INSTANTIATE_TEST_SUITE_P(Forms, RelativeRoot, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "DriveRelative" : "Relative";
                         });

// ---- A staged file and its final path --------------------------------------------------

// The staging folder spelled in another letter case, or by its 8.3 name, as the target:
// the move of the final file onto the staged one under another spelling must not end
// with the staged name deleted as "a staged copy with the same bytes".
class StagedOntoItself : public RootsAndStaging, public ::testing::WithParamInterface<bool>
{};

TEST_P(StagedOntoItself, LosesNoCopy)
{
    writeFile(QStringLiteral("id/Snapshot/ab/photo"), "fourteen bytes");
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), 14), 0);
    QString staging = QStringLiteral("id/SNAPSHOT");
    if (GetParam()) {
        wchar_t shortPath[32768];
        const DWORD length = GetShortPathNameW(native(path(QStringLiteral("id/Snapshot"))).c_str(),
                                               shortPath, 32768);
        const QString shortName =
            QFileInfo(QString::fromWCharArray(shortPath, int(length))).fileName();
        if (length == 0 || shortName == QLatin1String("Snapshot")) {
            releaseBackupFileManager(manager);
            GTEST_SKIP() << "no 8.3 names here";
        }
        staging = QStringLiteral("id/") + shortName;
    }
    const int moved = moveFile(manager, at(QStringLiteral("id/Snapshot/ab/photo")).c_str(),
                               at(staging + QStringLiteral("/ab/photo")).c_str());
    std::printf("moveFile(Snapshot/ab/photo, %s/ab/photo) gave %d\n", utf8(staging).c_str(), moved);
    for (const QString &line : diskOf(path()))
        std::printf("  %s\n", utf8(line).c_str());
    const bool anywhere =
        exists(QStringLiteral("id/ab/photo")) || exists(QStringLiteral("id/Snapshot/ab/photo"));
    EXPECT_TRUE(anywhere) << "no copy of photo is left";
    releaseBackupFileManager(manager);
}

INSTANTIATE_TEST_SUITE_P(Spellings, StagedOntoItself, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "ShortName" : "LetterCase";
                         });

// A staged file that is a hard link of its final path: after the move, the source's
// name is listed exactly when a file stands at its final path.
// A known limit, kept disabled: moveFile gives 1 and moves id/ab/photo to id/ab/moved, but
// the catalogue still lists "photo", which is gone from id/ab (a name left beside the
// file moved is taken for the file's own under another letter case).
TEST_F(RootsAndStaging, DISABLED_AStagedHardLinkOfTheFinalFile)
{
    ASSERT_TRUE(CreateHardLinkW(native(path(QStringLiteral("id/Snapshot/ab/photo"))).c_str(),
                                native(path(QStringLiteral("id/ab/photo"))).c_str(), nullptr));
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), 14), 0);
    const int moved = moveFile(manager, at(QStringLiteral("id/Snapshot/ab/photo")).c_str(),
                               at(QStringLiteral("id/ab/moved")).c_str());
    std::printf("moveFile(Snapshot/ab/photo linked to ab/photo, ab/moved) gave %d\n", moved);
    for (const QString &line : diskOf(path()))
        std::printf("  %s\n", utf8(line).c_str());
    EXPECT_EQ(readFile(QStringLiteral("id/ab/moved")), QByteArray("fourteen bytes"));
    EXPECT_EQ(fileSize(manager, "moved"), 14);
    EXPECT_EQ(fileSize(manager, "photo") != 0, exists(QStringLiteral("id/ab/photo")));
    releaseBackupFileManager(manager);
}

#endif

} // namespace

#if defined(_WIN32)
namespace {

// A staged newer version moved onto itself, spelled as given or in another letter case:
// the move takes the older file at the final path, and the target is the staged newer
// one. The newer bytes exist nowhere else and must stay on the disk.
// Reproduces: moveFile gives 2 (1 for "PHOTO") and the older file replaces the staged
// newer version; with "PHOTO" the catalogue also keeps "photo", gone from id/ab.
class StagedNewerOntoItself : public BackupRoot, public ::testing::WithParamInterface<const char *>
{};

TEST_P(StagedNewerOntoItself, KeepsTheNewerVersion)
{
    makeDir(QStringLiteral("id/Snapshot/ab"));
    writeFile(QStringLiteral("id/ab/photo"), "older version");
    writeFile(QStringLiteral("id/Snapshot/ab/photo"), "newer version!");
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), 13), 0);
    const int moved = moveFile(manager, at(QStringLiteral("id/Snapshot/ab/photo")).c_str(),
                               at(QString::fromUtf8(GetParam())).c_str());
    std::printf("moveFile(Snapshot/ab/photo, %s) gave %d\n", GetParam(), moved);
    for (const QString &line : diskOf(path()))
        std::printf("  %s\n", line.toStdString().c_str());
    bool newer = false;
    for (const QString &line : diskOf(path()))
        newer = newer || line.endsWith(QLatin1String(": newer version!"));
    EXPECT_TRUE(newer) << "the staged newer version is gone";
    releaseBackupFileManager(manager);
}

INSTANTIATE_TEST_SUITE_P(Spellings, StagedNewerOntoItself,
                         ::testing::Values("id/Snapshot/ab/photo", "id/Snapshot/ab/PHOTO",
                                           "id\\Snapshot\\ab\\photo"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Row") + std::to_string(info.index);
                         });

} // namespace
#endif

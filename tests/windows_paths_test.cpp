// Paths and names as Windows takes them. A name that Windows changes on the way (a
// trailing dot or space, a device's name) never enters the backup; "\" separates on
// Windows wherever a call splits or judges a path; a drive-relative, rooted, UNC, long
// ("\\?\") or device ("\\.\") path is judged by the absolute path that Windows resolves;
// and a backup id that Windows would change names no backup. Elsewhere these names are
// names like any other, and "\" is one of their characters: there nothing changes.
#include "support/WindowsSupport.h"

#include "platform/Paths.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using Names = std::vector<std::string>;

#if defined(_WIN32)
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

const char stored[] = "ab3c1e0d9f5a2b7c4e6d8f0a1b2c3d4e5f607182";
static_assert(sizeof(stored) == 41, "40 characters");

// What a call printed on the standard output.
std::string printedBy(const std::function<void()> &call)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// ---- The names ---------------------------------------------------------------------

TEST(WindowsKeepsName, RefusesWhatWindowsChangesOnTheWay)
{
    for (const char *name :
         {"photo", "photo.txt", ".hidden", "a.b", "a. b", "..a", "CONSOLE", "con1", "COM10", "LPT",
          "COMX", "nul_", "xnul.txt", "Info.plist", "COM\xc2\xb9x", "com\xc2\xb4", stored}) {
        EXPECT_TRUE(backupfiles::windowsKeepsName(QString::fromUtf8(name))) << name;
    }
    for (const char *name : {"photo.",
                             "photo ",
                             "dots...",
                             "sp .",
                             ".",
                             "..",
                             " ",
                             "CON",
                             "con",
                             "Nul",
                             "PRN",
                             "aux",
                             "nul.txt",
                             "NUL.tar.gz",
                             "aux .txt",
                             "Com1",
                             "com9.log",
                             "COM0",
                             "LPT1",
                             "lpt5.x",
                             "LPT9",
                             "COM\xc2\xb9",
                             "lpt\xc2\xb3.txt",
                             "Com\xc2\xb2"}) {
        EXPECT_FALSE(backupfiles::windowsKeepsName(QString::fromUtf8(name))) << name;
        // The file system here takes it as spelled unless it is Windows'.
        EXPECT_EQ(backupfiles::fileSystemHolds(QString::fromUtf8(name)), !onWindows) << name;
    }
}

// The backup root of every test below: "id/ab/" holding "photo" (14 bytes), recorded,
// and "id/Snapshot/ab/".
class WindowsPaths : public RecordedPhoto
{
protected:
    // Every name below the root, folders included, with each file's content.
    QStringList disk() const
    {
        QStringList found;
        const std::function<void(const QString &)> walk = [&](const QString &folder) {
            for (const QString &name : entriesIn(folder)) {
                const QString relative = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
                if (QFileInfo(path(relative)).isDir()) {
                    found << relative + QLatin1Char('/');
                    walk(relative);
                } else if (!relative.endsWith(QLatin1String(".journal"))) {
                    found << relative + QLatin1String(": ") + QString::fromUtf8(readFile(relative));
                }
            }
        };
        walk(QString());
        return found;
    }
    void expectPhotoAsItWas()
    {
        EXPECT_EQ(readFile(QStringLiteral("id/ab/photo")), QByteArray("fourteen bytes"));
        EXPECT_EQ(fileSize(manager, "photo"), 14);
    }
};

// A copy or a move to a name that Windows changes would reach another file than the one
// named ("photo." is "photo", "nul.txt" is the device): on Windows it is refused with
// the "file not add" line, and nothing changes on the disk or in the catalogue, nor is
// the only copy of the source lost. Elsewhere the name is made as spelled.
struct ChangedName
{
    const char *label;
    const char *name;
};

void PrintTo(const ChangedName &row, std::ostream *out)
{
    *out << row.label;
}

const ChangedName changedNames[] = {
    {"TrailingDot", "photo."},
    {"TrailingSpace", "photo "},
    {"Dots", "dots..."},
    {"SpaceDot", "sp ."},
    {"Console", "CON"},
    {"NulWithExtension", "nul.txt"},
    {"AuxLowerCase", "aux.log"},
    {"Com1", "Com1"},
    {"Lpt9WithExtension", "LPT9.txt"},
};

class NameWindowsChanges : public WindowsPaths, public ::testing::WithParamInterface<ChangedName>
{};

TEST_P(NameWindowsChanges, IsNoCopyTarget)
{
    const QString target = QStringLiteral("id/ab/") + QLatin1String(GetParam().name);
    const QStringList before = disk();
    const std::string line = printedBy(
        [&] { copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), at(target).c_str()); });
    if (onWindows) {
        EXPECT_EQ(line, "file not add : " + at(target) + "\n");
        EXPECT_EQ(disk(), before);
        EXPECT_EQ(fileSize(manager, GetParam().name), 0);
        expectPhotoAsItWas();
        ASSERT_EQ(release(), 0);
        EXPECT_FALSE(catalogue().contains(GetParam().name));
    } else {
        EXPECT_EQ(line, "");
        EXPECT_EQ(readFile(target), QByteArray("fourteen bytes"));
        EXPECT_EQ(fileSize(manager, GetParam().name), 14);
    }
}

TEST_P(NameWindowsChanges, IsNoMoveTarget)
{
    const QString target = QStringLiteral("id/ab/") + QLatin1String(GetParam().name);
    const QStringList before = disk();
    int moved = 0;
    (void)printedBy([&] {
        moved = moveFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), at(target).c_str());
    });
    if (onWindows) {
        // Refused, or found to be the very file: either way nothing is done.
        EXPECT_NE(moved, MoveRenamed);
        EXPECT_EQ(disk(), before);
        EXPECT_EQ(fileSize(manager, GetParam().name), 0);
        expectPhotoAsItWas();
    } else {
        EXPECT_EQ(moved, MoveRenamed);
        EXPECT_EQ(readFile(target), QByteArray("fourteen bytes"));
        EXPECT_FALSE(exists(QStringLiteral("id/ab/photo")));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NameWindowsChanges, ::testing::ValuesIn(changedNames),
                         [](const ::testing::TestParamInfo<ChangedName> &info) {
                             return std::string(info.param.label);
                         });

// Removing "photo." removes the file of that name: on Windows none can have it, and the
// path reaches "photo", which stays, listed.
TEST_F(WindowsPaths, RemovingANameWindowsChangesLeavesTheFileItReaches)
{
    if (!onWindows)
        writeFile(QStringLiteral("id/ab/photo."), "dotted");
    removeFile(manager, at(QStringLiteral("id/ab/photo.")).c_str());
    if (!onWindows) {
        EXPECT_FALSE(exists(QStringLiteral("id/ab/photo.")));
    }
    expectPhotoAsItWas();
    ASSERT_EQ(release(), 0);
    EXPECT_TRUE(catalogue().contains("<name>photo</name>"));
}

#if defined(_WIN32)
// A file reached by its 8.3 short name is the file itself: a move onto that name moves
// nothing and loses nothing.
TEST_F(WindowsPaths, MovingAFileToItsShortNameKeepsIt)
{
    const QString name = QStringLiteral("longfilename-document.txt");
    writeFile(QStringLiteral("id/ab/") + name, "the document");
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + name).c_str(), 12), 0);
    const std::wstring native =
        QDir::toNativeSeparators(path(QStringLiteral("id/ab/") + name)).toStdWString();
    wchar_t shortPath[MAX_PATH + 1];
    const DWORD length = GetShortPathNameW(native.c_str(), shortPath, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    const QString shortName = QFileInfo(QString::fromWCharArray(shortPath, int(length))).fileName();
    if (shortName.compare(name, Qt::CaseInsensitive) == 0)
        GTEST_SKIP() << "this volume gives no file an 8.3 name";
    const std::string target = at(QStringLiteral("id/ab/") + shortName);
    const QStringList before = disk();

    EXPECT_NE(moveFile(manager, at(QStringLiteral("id/ab/") + name).c_str(), target.c_str()),
              MoveRenamed);
    EXPECT_EQ(disk(), before);
    EXPECT_EQ(fileSize(manager, utf8(name).c_str()), 12);
    EXPECT_EQ(fileSize(manager, utf8(shortName).c_str()), 0);
    ASSERT_EQ(release(), 0);
    EXPECT_EQ(readFile(QStringLiteral("id/ab/") + name), QByteArray("the document"));
}

// ---- "\" on Windows ------------------------------------------------------------------

// A Windows host writes its paths with "\": every call splits and judges them as it
// does those written with "/", and the root given with "\" is the same root.
TEST_F(WindowsPaths, EveryCallTakesBackslashesAsSeparators)
{
    ASSERT_EQ(release(), 0);
    const QString rootNative = QDir::toNativeSeparators(path());
    manager = creatBackupFileManager(utf8(rootNative).c_str(), "id");
    const auto win = [&rootNative](const char *relative) {
        return utf8(rootNative + QLatin1Char('\\') + QLatin1String(relative));
    };
    EXPECT_EQ(fileSize(manager, "photo"), 14); // the same document

    EXPECT_EQ(updateDir(manager, win("id\\cd").c_str()), 0);
    EXPECT_TRUE(isDir(manager, "cd"));
    const std::string reported = "ab" + std::string(37, '0') + "1";
    EXPECT_EQ(updateFile(manager, win(("id\\ab\\" + reported).c_str()).c_str(), 7), 0);
    EXPECT_EQ(listing(manager, "/ab"), Names{reported});

    copyFile(manager, win("id\\ab\\photo").c_str(), win("id\\ab\\copied").c_str());
    EXPECT_EQ(readFile(QStringLiteral("id/ab/copied")), QByteArray("fourteen bytes"));
    EXPECT_EQ(fileSize(manager, "copied"), 14);

    EXPECT_EQ(moveFile(manager, win("id\\ab\\copied").c_str(), win("id\\ab\\moved").c_str()),
              MoveRenamed);
    EXPECT_FALSE(exists(QStringLiteral("id/ab/copied")));
    EXPECT_EQ(fileSize(manager, "copied"), 0);
    EXPECT_EQ(fileSize(manager, "moved"), 14);

    writeFile(QStringLiteral("id/Snapshot/ab/") + QLatin1String(stored), "staged");
    EXPECT_EQ(moveFileoutSnapshot(
                  manager, win((std::string("id\\Snapshot\\ab\\") + stored).c_str()).c_str()),
              0);
    EXPECT_EQ(readFile(QStringLiteral("id/ab/") + QLatin1String(stored)), QByteArray("staged"));

    removeFile(manager, win("id\\ab\\moved").c_str());
    EXPECT_FALSE(exists(QStringLiteral("id/ab/moved")));
    EXPECT_EQ(fileSize(manager, "moved"), 0);

    // The store path's own name, whatever the category flags.
    EXPECT_EQ(
        checkFile(manager, "/private/var/mobile/x", win("id\\status.plist").c_str(), CategorySms),
        1);

    ASSERT_EQ(release(), 0);
    const QByteArray document = catalogue();
    EXPECT_TRUE(document.contains("<name>cd</name>"));
    EXPECT_FALSE(document.contains("moved"));
    EXPECT_FALSE(document.contains("copied"));
    EXPECT_FALSE(document.contains("\\"));
}
#else
// ---- "\" elsewhere ---------------------------------------------------------------------

// Where "\" is a character of a name, a path is split at "/" alone, as ever.
TEST_F(WindowsPaths, BackslashStaysACharacterOfAName)
{
    EXPECT_EQ(updateFile(manager, at(QStringLiteral("id\\ab\\x")).c_str(), 3), 0);
    EXPECT_EQ(fileSize(manager, "id\\ab\\x"), 3);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(updateFile(manager, "id\\ab\\y", 3), -1); }),
              "file not add : id\\ab\\y\n");

    copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(),
             at(QStringLiteral("id/ab/back\\slash")).c_str());
    EXPECT_EQ(readFile(QStringLiteral("id/ab/back\\slash")), QByteArray("fourteen bytes"));
    EXPECT_EQ(fileSize(manager, "back\\slash"), 14);
    removeFile(manager, at(QStringLiteral("id/ab/back\\slash")).c_str());
    EXPECT_FALSE(exists(QStringLiteral("id/ab/back\\slash")));
    EXPECT_EQ(fileSize(manager, "back\\slash"), 0);

    // No staging marker in "id\Snapshot\x": nothing to do.
    writeFile(QStringLiteral("id\\Snapshot\\x"), "kept");
    EXPECT_EQ(moveFileoutSnapshot(manager, at(QStringLiteral("id\\Snapshot\\x")).c_str()), 0);
    EXPECT_EQ(readFile(QStringLiteral("id\\Snapshot\\x")), QByteArray("kept"));
    expectPhotoAsItWas();
}
#endif

#if defined(_WIN32)
// ---- The forms of a Windows path ----------------------------------------------------------

// Each form, from the current folder at the root: a path that Windows takes inside the
// backup folder is acted on there, one that it takes outside is not acted on at all,
// whatever its spelling says. R is the root's absolute path, D its drive ("C:"), and
// P the root's path on that drive ("\users\...").
struct PathForm
{
    const char *label;
    const char *form; // with R, D and P to be replaced; the last name is the one made
    bool inside;
};

void PrintTo(const PathForm &row, std::ostream *out)
{
    *out << row.label;
}

const PathForm pathForms[] = {
    {"DriveRelativeEscaping", "Did/x/../../drive-escape", false},
    {"DriveRelativeInside", "Did/ab/x/../drive-inside", true},
    {"RootedEscaping", "P\\id\\x/../../rooted-escape", false},
    {"RootedInside", "P\\id\\ab\\rooted-inside", true},
    {"LongInside", "\\\\?\\R\\id\\ab\\long-inside", true},
    {"LongEscaping", "\\\\?\\R\\id\\..\\long-escape", false},
    {"LongWithSlashesInside", "//?/R/id/ab/long-slashed", true},
    {"DeviceInside", "\\\\.\\R\\id\\ab\\device-inside", true},
    {"DeviceEscaping", "\\\\.\\R\\id\\..\\device-escape", false},
    {"DeviceAboveTheDrive", "\\\\.\\R\\id\\ab\\..\\..\\..\\..\\..\\..\\..\\..\\device-above",
     false},
};

class WindowsPathForm : public WindowsPaths, public ::testing::WithParamInterface<PathForm>
{
protected:
    std::string spelled() const
    {
        const QString absolute = QDir::toNativeSeparators(QFileInfo(path()).absoluteFilePath());
        QString form = QString::fromUtf8(GetParam().form);
        if (form.startsWith(QLatin1Char('D')))
            form.replace(0, 1, absolute.left(2));
        else if (form.startsWith(QLatin1Char('P')))
            form.replace(0, 1, absolute.mid(2));
        else
            form.replace(QLatin1Char('R'), absolute);
        return utf8(form);
    }
    QString made() const { return QFileInfo(QString::fromUtf8(GetParam().form)).fileName(); }
};

TEST_P(WindowsPathForm, IsCopiedToWhereWindowsTakesIt)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(path()));
    const QStringList before = disk();
    copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), spelled().c_str());
    const QStringList after = disk();
    QDir::setCurrent(previous);
    const std::string name = utf8(made());
    if (GetParam().inside) {
        EXPECT_EQ(readFile(QStringLiteral("id/ab/") + made()), QByteArray("fourteen bytes"));
        EXPECT_EQ(fileSize(manager, name.c_str()), 14);
        EXPECT_EQ(after.size(), before.size() + 1);
    } else {
        EXPECT_EQ(after, before);
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("..")) + QLatin1Char('/') + made()));
        EXPECT_EQ(fileSize(manager, name.c_str()), 0);
    }
}

TEST_P(WindowsPathForm, IsRecordedAsAFolderOnlyInside)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(path()));
    const int recorded = updateDir(manager, spelled().c_str());
    QDir::setCurrent(previous);
    const std::string name = utf8(made());
    EXPECT_EQ(recorded, GetParam().inside ? 0 : -1);
    EXPECT_EQ(isDir(manager, name.c_str()), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowsPathForm, ::testing::ValuesIn(pathForms),
                         [](const ::testing::TestParamInfo<PathForm> &info) {
                             return std::string(info.param.label);
                         });

// Before the host has made the backup folder, a drive-relative path through it is
// judged all the same: "C:fresh/x/../../escape", from the root, is the root's.
TEST_F(WindowsPaths, ADriveRelativePathEscapesNoFolderYetToBeMade)
{
    BackupFilesManager *fresh = creatBackupFileManager(root().c_str(), "fresh");
    const QString drive = QFileInfo(path()).absoluteFilePath().left(2);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(path()));
    const QStringList before = disk();
    copyFile(fresh, at(QStringLiteral("id/ab/photo")).c_str(),
             utf8(drive + QStringLiteral("fresh/x/../../drive-escape")).c_str());
    const int recorded =
        updateDir(fresh, utf8(drive + QStringLiteral("fresh/x/../../dir")).c_str());
    const QStringList after = disk();
    QDir::setCurrent(previous);
    EXPECT_EQ(after, before);
    EXPECT_EQ(fileSize(fresh, "drive-escape"), 0);
    EXPECT_EQ(recorded, -1);
    EXPECT_FALSE(isDir(fresh, "dir"));
    delete fresh;
}

// A backup on a share: a UNC path, in either spelling, is judged by what Windows
// resolves, and ".." never climbs above the share. Nothing stands on the share here;
// updateDir records what it is told, without the disk.
TEST(WindowsUncPaths, AreJudgedAsWindowsResolvesThem)
{
    BackupFilesManager *manager = creatBackupFileManager("\\\\backup-server\\share\\R", "id");
    ASSERT_NE(manager, nullptr);
    const struct
    {
        const char *path;
        const char *name;
        bool inside;
    } rows[] = {
        {"//backup-server/share/R/id/x/../unc-inside", "unc-inside", true},
        {"\\\\?\\UNC\\backup-server\\share\\R\\id\\ab\\unc-long-inside", "unc-long-inside", true},
        {"\\\\backup-server\\share\\R\\id\\..\\unc-escape", "unc-escape", false},
        {"\\\\?\\UNC\\backup-server\\share\\R\\id\\..\\..\\unc-long-escape", "unc-long-escape",
         false},
        {"//backup-server/share/R/id/../../../../../unc-above", "unc-above", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(updateDir(manager, row.path), row.inside ? 0 : -1) << row.path;
        EXPECT_EQ(isDir(manager, row.name), row.inside) << row.path;
    }
    delete manager;
}
#endif

// ---- The backup id ------------------------------------------------------------------------

// On Windows an id that ends in a dot or a space names two folders, "id" for Windows'
// own calls and "id " in the long form, and a device's name is no folder at all: such a
// manager changes nothing, and its release writes nothing and fails. Elsewhere the id
// is a folder's name like any other.
class ChangedId : public WindowsPaths, public ::testing::WithParamInterface<const char *>
{};

TEST_P(ChangedId, NamesNoBackupOnWindows)
{
    ASSERT_EQ(release(), 0);
    const QString id = QString::fromUtf8(GetParam());
    if (!onWindows) {
        makeDir(id + QStringLiteral("/ab"));
        writeFile(id + QStringLiteral("/ab/photo"), "fourteen bytes");
    }
    const QStringList before = disk();
    const auto in = [&](const char *relative) {
        return at(id + QLatin1Char('/') + QLatin1String(relative));
    };
    manager = creatBackupFileManager(root().c_str(), GetParam());
    ASSERT_NE(manager, nullptr);
    const int dir = updateDir(manager, in("cd").c_str());
    int file = 0;
    (void)printedBy([&] { file = updateFile(manager, in("ab/photo").c_str(), 14); });
    copyFile(manager, in("ab/photo").c_str(), in("ab/copied").c_str());
    const int moved = moveFile(manager, in("ab/photo").c_str(), in("ab/moved").c_str());
    removeFile(manager, in("ab/moved").c_str());
    const int staged = moveFileoutSnapshot(manager, in("Snapshot/ab/photo").c_str());
    if (onWindows) {
        EXPECT_EQ(dir, -1);
        EXPECT_EQ(file, -1);
        EXPECT_EQ(moved, MoveFailed);
        EXPECT_EQ(staged, BackupFilesFailed);
        EXPECT_EQ(countInDir(manager, ""), 0u);
        EXPECT_EQ(release(), -1);
        EXPECT_EQ(disk(), before);
    } else {
        EXPECT_EQ(dir, 0);
        EXPECT_EQ(file, 0);
        EXPECT_EQ(moved, MoveRenamed);
        EXPECT_EQ(release(), 0);
        EXPECT_TRUE(exists(id + QStringLiteral(".xml")));
        EXPECT_EQ(readFile(id + QStringLiteral("/ab/copied")), QByteArray("fourteen bytes"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangedId, ::testing::Values("id ", "id.", "id. ", "nul", "Con.x"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             switch (info.index) {
                             case 0:
                                 return std::string("TrailingSpace");
                             case 1:
                                 return std::string("TrailingDot");
                             case 2:
                                 return std::string("DotAndSpace");
                             case 3:
                                 return std::string("Device");
                             default:
                                 return std::string("DeviceWithExtension");
                             }
                         });

} // namespace

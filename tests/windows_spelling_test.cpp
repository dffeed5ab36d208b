// One file reached under two spellings on Windows (letter case, an 8.3 name, a stream's
// form, another drive letter for the same folder), roots and folders named otherwise, and
// journals and documents that another program holds. Each case states what the host must
// be able to rely on.
#include "support/WindowsSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <chrono>
#include <future>
#include <thread>
#endif

namespace {

#if defined(_WIN32)

// Under Wine, the same folder on the Z: drive (Wine's view of the Linux root); empty
// elsewhere. Through the prefix's "dosdevices/c:" link, or (canonical) through the
// folder it leads to, "drive_c", as a Linux-side path names it.
QString onDriveZ(const QString &path, bool canonical)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return QString();
    char *name = unixName(native(path).c_str());
    if (!name)
        return QString();
    QString result = QStringLiteral("Z:") + QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    if (canonical)
        result.replace(QStringLiteral("/dosdevices/c:/"), QStringLiteral("/drive_c/"));
    return result;
}

DWORD serialOf(const QString &path)
{
    const HANDLE file = CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information = {};
    if (file != INVALID_HANDLE_VALUE) {
        GetFileInformationByHandle(file, &information);
        CloseHandle(file);
    }
    return information.dwVolumeSerialNumber;
}

// The backup root: "id/ab/photo" (14 bytes) recorded, "id/Snapshot/ab/".
class OtherSpelling : public RecordedPhoto
{
protected:
    // After a call: every name the catalogue lists as a file of 14 bytes must be on the
    // disk in id/ab, and a file still on the disk must not have lost its entry.
    void expectCatalogueMatchesDisk(const char *name)
    {
        const bool listed = fileSize(manager, name) != 0;
        const bool onDisk = exists(QStringLiteral("id/ab/") + QLatin1String(name));
        EXPECT_EQ(listed, onDisk) << name << (listed ? " is listed" : " is not listed")
                                  << (onDisk ? " and on the disk" : " and not on the disk");
    }
};

// ---- One file under another letter case or its 8.3 name --------------------------------

// Reproduces: removeFile with the name in another letter case deletes the file and keeps
// its entry (the catalogue lists "photo", 14 bytes, which is gone).
TEST_F(OtherSpelling, RemovingAFileUnderAnotherLetterCaseDropsItsEntry)
{
    removeFile(manager, at(QStringLiteral("id/ab/PHOTO")).c_str());
    expectCatalogueMatchesDisk("photo");
}

// Reproduces: moveFile from the name in another letter case moves the file, returns 1,
// and keeps the source's real entry (the catalogue lists "photo", gone, and "moved").
TEST_F(OtherSpelling, MovingAFileFromAnotherLetterCaseDropsItsEntry)
{
    EXPECT_EQ(moveFile(manager, at(QStringLiteral("id/ab/PHOTO")).c_str(),
                       at(QStringLiteral("id/ab/moved")).c_str()),
              MoveRenamed);
    EXPECT_EQ(readFile(QStringLiteral("id/ab/moved")), QByteArray("fourteen bytes"));
    expectCatalogueMatchesDisk("photo");
}

// Reproduces: removeFile by the file's 8.3 name deletes it and keeps the long name's
// entry.
TEST_F(OtherSpelling, RemovingAFileByItsShortNameDropsItsEntry)
{
    const QString name = QStringLiteral("longfilename-document.txt");
    writeFile(QStringLiteral("id/ab/") + name, "fourteen bytes");
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + name).c_str(), 14), 0);
    const QString shortName = shortNameOf(path(QStringLiteral("id/ab/") + name));
    if (shortName.isEmpty())
        GTEST_SKIP() << "no 8.3 names here";
    removeFile(manager, at(QStringLiteral("id/ab/") + shortName).c_str());
    expectCatalogueMatchesDisk(utf8(name).c_str());
}

// Reproduces: moveFile from "photo." moves "photo" (Windows drops the dot) and returns 1,
// but drops the entry "photo." only: the catalogue lists "photo", which is gone.
TEST_F(OtherSpelling, MovingFromANameWindowsChangesDropsTheEntryOfTheFileMoved)
{
    const int moved = moveFile(manager, at(QStringLiteral("id/ab/photo.")).c_str(),
                               at(QStringLiteral("id/ab/moved")).c_str());
    std::printf("moveFile(photo., moved) gave %d\n", moved);
    expectCatalogueMatchesDisk("photo");
    expectCatalogueMatchesDisk("moved");
}

// Reproduces: moveFile from the file's 8.3 name moves it and keeps the long name's entry.
TEST_F(OtherSpelling, MovingFromAShortNameDropsTheEntryOfTheFileMoved)
{
    const QString name = QStringLiteral("longfilename-document.txt");
    writeFile(QStringLiteral("id/ab/") + name, "fourteen bytes");
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/") + name).c_str(), 14), 0);
    const QString shortName = shortNameOf(path(QStringLiteral("id/ab/") + name));
    if (shortName.isEmpty())
        GTEST_SKIP() << "no 8.3 names here";
    EXPECT_EQ(moveFile(manager, at(QStringLiteral("id/ab/") + shortName).c_str(),
                       at(QStringLiteral("id/ab/moved")).c_str()),
              MoveRenamed);
    expectCatalogueMatchesDisk(utf8(name).c_str());
}

// NTFS takes "folder::$INDEX_ALLOCATION" as the folder itself; the library's look at a
// path refuses any ":" in a name while its open, rename and delete do not. Under Wine
// this shows what Wine does with the form.
TEST_F(OtherSpelling, MovingOntoItselfThroughTheFoldersIndexStream)
{
    const int moved = moveFile(manager, at(QStringLiteral("id/ab/photo")).c_str(),
                               at(QStringLiteral("id/ab::$INDEX_ALLOCATION/PHOTO")).c_str());
    std::printf("moveFile(photo, ab::$INDEX_ALLOCATION/PHOTO) gave %d\n", moved);
    EXPECT_TRUE(exists(QStringLiteral("id/ab/photo"))) << "the only copy is gone";
}

// Degenerate spellings through every call: none may crash, change the disk or record a
// name in the backup that is not there.
TEST_F(OtherSpelling, DegeneratePathFormsChangeNothing)
{
    const char *forms[] = {"\\\\",
                           "\\\\?\\",
                           "\\\\.\\",
                           "\\\\?\\C:",
                           "\\\\.\\C:",
                           "C:",
                           "\\",
                           "\\\\?\\UNC\\",
                           "\\\\?\\UNC\\x",
                           "//?/",
                           "\\\\.\\NUL",
                           "\\\\?\\NUL",
                           "\\\\?\\GLOBALROOT\\",
                           "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
                           "C:..",
                           "\\\\x\\",
                           "\\\\x\\y",
                           "//",
                           "///",
                           "\\\\?\\C:\\..\\..",
                           "\\\\.\\C:\\..\\..\\..",
                           "\\??\\C:\\x"};
    for (const char *form : forms) {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), form);
        copyFile(manager, form, at(QStringLiteral("id/ab/copied")).c_str());
        (void)moveFile(manager, form, at(QStringLiteral("id/ab/moved")).c_str());
        (void)moveFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), form);
        (void)moveFileoutSnapshot(manager, form);
        (void)updateDir(manager, form);
        (void)updateFile(manager, form, 1);
        removeFile(manager, form);
        (void)checkFile(manager, form, form, 0);
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(readFile(QStringLiteral("id/ab/photo")), QByteArray("fourteen bytes")) << form;
        EXPECT_EQ(fileSize(manager, "photo"), 14) << form;
    }
    BackupFilesManager *odd[] = {
        creatBackupFileManager("\\\\?\\", "id"), creatBackupFileManager("\\\\.\\", "x"),
        creatBackupFileManager("C:", "id"), creatBackupFileManager(root().c_str(), "\\\\?\\C:\\x"),
        creatBackupFileManager(root().c_str(), "..\\..\\x")};
    for (BackupFilesManager *each : odd)
        delete each;
}

// ---- The folder's part of the path, spelled otherwise ----------------------------------

// "id/<spelling>/photo" for spellings Windows may take as "ab" or as another folder: after
// a removal or a move, a name is listed exactly when its file is on the disk.
class FolderSpelling : public OtherSpelling, public ::testing::WithParamInterface<const char *>
{};

// (A removal at a path where no file stands drops the name all the same, as the host's
// contract says: only a listed name whose file is gone is a fault here.)
TEST_P(FolderSpelling, RemovalLeavesNoEntryOfAGoneFile)
{
    removeFile(manager,
               at(QStringLiteral("id/") + QString::fromUtf8(GetParam()) + QStringLiteral("/photo"))
                   .c_str());
    EXPECT_FALSE(fileSize(manager, "photo") != 0 && !exists(QStringLiteral("id/ab/photo")));
}

TEST_P(FolderSpelling, MoveKeepsTheCatalogueTrue)
{
    const int moved = moveFile(
        manager,
        at(QStringLiteral("id/") + QString::fromUtf8(GetParam()) + QStringLiteral("/photo"))
            .c_str(),
        at(QStringLiteral("id/ab/moved")).c_str());
    std::printf("moveFile(id/%s/photo, id/ab/moved) gave %d\n", GetParam(), moved);
    expectCatalogueMatchesDisk("photo");
    expectCatalogueMatchesDisk("moved");
}

INSTANTIATE_TEST_SUITE_P(Spellings, FolderSpelling,
                         ::testing::Values("ab ", "ab.", "AB", "ab/.", "./ab", "ab//", "ab\\",
                                           "ab\\.\\", "x/../ab", "ab::$INDEX_ALLOCATION"));

// ---- The root under its 8.3 name ----------------------------------------------------------

// Reproduces: a manager made with the root's 8.3 form (as GetTempPathW gives it) refuses
// every path the host writes with the long form of the same root: no copy, updateDir -1.
TEST_F(OtherSpelling, ARootGivenByItsShortNameTakesPathsSpelledLong)
{
    ASSERT_EQ(release(), 0);
    const QString shortRoot = shortPathOf(path());
    if (shortRoot.isEmpty() || shortRoot.compare(path(), Qt::CaseInsensitive) == 0)
        GTEST_SKIP() << "no 8.3 names here";
    manager = creatBackupFileManager(utf8(shortRoot).c_str(), "id");
    EXPECT_EQ(fileSize(manager, "photo"), 14) << utf8(shortRoot);
    EXPECT_EQ(updateDir(manager, at(QStringLiteral("id/cd")).c_str()), 0);
    copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(),
             at(QStringLiteral("id/ab/copied")).c_str());
    EXPECT_EQ(readFile(QStringLiteral("id/ab/copied")), QByteArray("fourteen bytes"));
    EXPECT_EQ(fileSize(manager, "copied"), 14);
    writeFile(QStringLiteral("id/Snapshot/ab/staged"), "staged");
    EXPECT_EQ(moveFileoutSnapshot(manager, at(QStringLiteral("id/Snapshot/ab/staged")).c_str()), 0);
    EXPECT_TRUE(exists(QStringLiteral("id/ab/staged")));
}

// The same, the other way round: the root given long, the backup folder's path written
// through the id's 8.3 name.
TEST_F(OtherSpelling, ABackupFolderReachedByItsShortNameIsInside)
{
    ASSERT_EQ(release(), 0);
    const QString id = QStringLiteral("a-long-backup-identifier");
    makeDir(id + QStringLiteral("/ab"));
    writeFile(id + QStringLiteral("/ab/photo"), "fourteen bytes");
    const QString shortId = shortNameOf(path(id));
    if (shortId.isEmpty())
        GTEST_SKIP() << "no 8.3 names here";
    manager = creatBackupFileManager(root().c_str(), utf8(id).c_str());
    copyFile(manager, at(shortId + QStringLiteral("/ab/photo")).c_str(),
             at(shortId + QStringLiteral("/ab/copied")).c_str());
    EXPECT_EQ(readFile(id + QStringLiteral("/ab/copied")), QByteArray("fourteen bytes"))
        << utf8(shortId);
    EXPECT_EQ(fileSize(manager, "copied"), 14);
}

// ---- The same folder on another drive letter (Wine's Z:) ----------------------------------

// Reproduces (Wine, DosDevices row): through "Z:/.../dosdevices/c:/..." the library's look
// at a path answers "nothing there" (a ":" in a name), so the folder is not seen on the
// way and the copy and updateDir act outside it. The DriveC row holds.
class OnDriveZ : public OtherSpelling, public ::testing::WithParamInterface<bool>
{};

TEST_P(OnDriveZ, APathThroughTheBackupOnAnotherDriveLetterMayNotEscape)
{
    const QString z = onDriveZ(path(), GetParam());
    if (z.isEmpty())
        GTEST_SKIP() << "not under Wine";
    std::printf("C: serial %08lx, Z: serial %08lx, root on Z: %s\n", serialOf(path()), serialOf(z),
                utf8(z).c_str());
    copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(),
             utf8(z + QStringLiteral("/id/x/../../z-escape")).c_str());
    EXPECT_FALSE(exists(QStringLiteral("z-escape")));
    EXPECT_EQ(fileSize(manager, "z-escape"), 0);
    EXPECT_EQ(updateDir(manager, utf8(z + QStringLiteral("/id/x/../../z-dir")).c_str()), -1);
    EXPECT_FALSE(isDir(manager, "z-dir"));
}

// Reproduces (Wine, DosDevices row): moving a file onto itself spelled through
// "Z:/.../dosdevices/c:/..." in another letter case deletes the only copy and returns 1,
// the catalogue listing "PHOTO" (14 bytes). The DriveC row holds.
TEST_P(OnDriveZ, MovingAFileOntoItselfOnAnotherDriveLetterKeepsIt)
{
    const QString z = onDriveZ(path(), GetParam());
    if (z.isEmpty())
        GTEST_SKIP() << "not under Wine";
    const int moved = moveFile(manager, at(QStringLiteral("id/ab/photo")).c_str(),
                               utf8(z + QStringLiteral("/id/ab/PHOTO")).c_str());
    std::printf("moveFile gave %d\n", moved);
    const bool kept = exists(QStringLiteral("id/ab/photo"));
    EXPECT_TRUE(kept) << "the only copy is gone";
    if (!kept) {
        EXPECT_EQ(fileSize(manager, "PHOTO"), 0) << "and the catalogue lists PHOTO";
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, OnDriveZ, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "DriveC" : "DosDevices");
                         });

// ---- Names that reach a stream --------------------------------------------------------

// A path naming the file's unnamed stream is the file itself: removing it must not leave
// the entry of a file that is gone, nor delete a file the call did not name.
TEST_F(OtherSpelling, RemovingTheUnnamedStreamOfAFile)
{
    removeFile(manager, at(QStringLiteral("id/ab/photo::$DATA")).c_str());
    std::printf("photo after removeFile(photo::$DATA): %s\n",
                exists(QStringLiteral("id/ab/photo")) ? "kept" : "gone");
    expectCatalogueMatchesDisk("photo");
}

TEST_F(OtherSpelling, MovingFromTheUnnamedStreamOfAFile)
{
    const int moved = moveFile(manager, at(QStringLiteral("id/ab/photo::$DATA")).c_str(),
                               at(QStringLiteral("id/ab/moved")).c_str());
    std::printf("moveFile(photo::$DATA, moved) gave %d\n", moved);
    expectCatalogueMatchesDisk("photo");
    expectCatalogueMatchesDisk("moved");
}

// Console device names that Windows 11 reserves beside CON.
TEST_F(OtherSpelling, ConsoleDeviceNamesAreNoCopyTargets)
{
    for (const char *name : {"CONIN$", "CONOUT$", "conout$.txt"}) {
        const QString target = QStringLiteral("id/ab/") + QLatin1String(name);
        copyFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), at(target).c_str());
        const int size = fileSize(manager, name);
        std::printf("copy to %s: on disk %s, listed %d bytes\n", name,
                    exists(target) ? "yes" : "no", size);
        EXPECT_EQ(size != 0, exists(target)) << name;
    }
}

// ---- A journal that another program holds --------------------------------------------

class Holder
{
public:
    explicit Holder(const QString &path)
    {
        handle = CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~Holder()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    bool holds() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

std::thread heldFor(const QString &path, std::chrono::milliseconds time)
{
    std::promise<bool> begun;
    std::future<bool> held = begun.get_future();
    std::thread holding([path, time, &begun] {
        Holder holder(path);
        begun.set_value(holder.holds());
        std::this_thread::sleep_for(time);
    });
    EXPECT_TRUE(held.get()) << "could not hold " << path.toStdString();
    return holding;
}

class HeldJournal : public BackupRoot, public ::testing::WithParamInterface<int>
{};

class HeldJournalMoment : public BackupRoot
{};

// A dead session's journal that a scanner holds at the next creation: its change must
// not be lost, for a moment's hold or a long one (the journal is not waited for as the
// document is: it is taken up at the session's first change, or at the next creation).
TEST_P(HeldJournal, OfADeadSessionKeepsItsChanges)
{
    makeDir(QStringLiteral("id/ab"));
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateDir(first, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(first, at(QStringLiteral("id/ab/journaled")).c_str(), 9), 0);
    dies(first, path());
    ASSERT_TRUE(exists(QStringLiteral("id.xml.journal")));

    std::thread holding =
        heldFor(path(QStringLiteral("id.xml.journal")), std::chrono::milliseconds(GetParam()));
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    const int seen = fileSize(second, "journaled");
    const int released = releaseBackupFileManager(second);
    holding.join();
    std::printf("hold %d ms: seen %d, release %d, journal %s, damaged %s\n", GetParam(), seen,
                released, exists(QStringLiteral("id.xml.journal")) ? "kept" : "gone",
                exists(QStringLiteral("id.xml.journal.damaged")) ? "yes" : "no");
    // Either the change was read, or it is still on the disk for the next creation.
    if (seen != 9) {
        BackupFilesManager *third = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(third, "journaled"), 9) << "the dead session's change is lost";
        releaseBackupFileManager(third);
    } else {
        EXPECT_EQ(released, 0);
        EXPECT_TRUE(catalogue().contains("journaled"));
    }
}

// A program that opens the live journal with every sharing (a backup or sync client) and
// keeps it open past the release: the release's deletion of the journal only marks it,
// and the next session meets the marked name. Neither session's change may be lost.
// Reproduces (Wine): the next session journals into the marked file, which goes when the
// other program lets go: a change whose call returned 0 is lost with a dying host.
TEST_F(HeldJournalMoment, SharedPastTheReleaseLosesNoChange)
{
    makeDir(QStringLiteral("id/ab"));
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateDir(first, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(first, at(QStringLiteral("id/ab/one")).c_str(), 1), 0);
    const HANDLE shared =
        CreateFileW(native(path(QStringLiteral("id.xml.journal"))).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE) << GetLastError();
    const int firstReleased = releaseBackupFileManager(first);
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    const int seenOne = fileSize(second, "one");
    const int two = updateFile(second, at(QStringLiteral("id/ab/two")).c_str(), 2);
    std::printf("before the second dies: journal %s\n",
                exists(QStringLiteral("id.xml.journal")) ? "stands" : "gone");
    dies(second, path());
    std::printf("after: journal %s, %d bytes\n",
                exists(QStringLiteral("id.xml.journal")) ? "stands" : "gone",
                int(readFile(QStringLiteral("id.xml.journal")).size()));
    CloseHandle(shared);
    std::printf("once the other program lets go: journal %s\n",
                exists(QStringLiteral("id.xml.journal")) ? "stands" : "gone");
    BackupFilesManager *third = creatBackupFileManager(root().c_str(), "id");
    std::printf("first release %d, second saw one=%d, updateFile %d; third: one=%d two=%d\n",
                firstReleased, seenOne, two, fileSize(third, "one"), fileSize(third, "two"));
    EXPECT_EQ(fileSize(third, "one"), 1);
    EXPECT_EQ(fileSize(third, "two"), 2) << "the dying session's journaled change is lost";
    releaseBackupFileManager(third);
}

// A catalogue document that is a symbolic link: the release writes where it leads, and
// the link stays. Under Wine CreateSymbolicLinkW answers TRUE and makes nothing, so this
// fails on Wine's side; a link made on the Linux side is replaced by a file (see the
// report), which a test inside Wine cannot make.
TEST_F(HeldJournalMoment, ADocumentThatIsASymbolicLinkStaysOne)
{
    writeFile(QStringLiteral("real.xml"), "<!DOCTYPE files>\n<root/>\n");
    if (!CreateSymbolicLinkW(native(path(QStringLiteral("id.xml"))).c_str(),
                             native(path(QStringLiteral("real.xml"))).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here: " << GetLastError();
    makeDir(QStringLiteral("id/ab"));
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/x")).c_str(), 3), 0);
    const DWORD before = GetFileAttributesW(native(path(QStringLiteral("id.xml"))).c_str());
    EXPECT_EQ(releaseBackupFileManager(manager), 0);
    const DWORD after = GetFileAttributesW(native(path(QStringLiteral("id.xml"))).c_str());
    std::printf("id.xml attributes before %lx after %lx; id.xml holds x: %d; real.xml: %s\n",
                before, after, int(readFile(QStringLiteral("id.xml")).contains("<name>x</name>")),
                readFile(QStringLiteral("real.xml")).constData());
    EXPECT_TRUE(readFile(QStringLiteral("real.xml")).contains("<name>x</name>"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("id.xml"))).isSymLink());
}

// A document of which another program locks only a range past its start (a database or
// an indexer's byte-range lock) for the whole session: the part before reads, the rest
// does not. It is never taken for damaged, never replaced.
TEST_F(HeldJournalMoment, ADocumentLockedInTheMiddleIsNeverReplaced)
{
    QByteArray document = "<!DOCTYPE files>\n<root>\n";
    for (int i = 0; i < 200; ++i)
        document += " <file>\n  <name>f" + QByteArray::number(i)
                    + "</name>\n  <len>1</len>\n  <time>1</time>\n </file>\n";
    document += "</root>\n";
    writeCatalogue(document);
    makeDir(QStringLiteral("id/ab"));
    const HANDLE file =
        CreateFileW(native(path(QStringLiteral("id.xml"))).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OVERLAPPED range = {};
    range.Offset = 4096;
    ASSERT_TRUE(
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &range));
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    const unsigned int listed = countInDir(manager, "");
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/x")).c_str(), 3), 0);
    const int released = releaseBackupFileManager(manager);
    UnlockFileEx(file, 0, 100, 0, &range);
    CloseHandle(file);
    std::printf("listed %u, release %d, damaged %d, journal %d\n", listed, released,
                int(exists(QStringLiteral("id.xml.damaged"))),
                int(exists(QStringLiteral("id.xml.journal"))));
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
    EXPECT_EQ(readFile(QStringLiteral("id.xml")).left(document.size()),
              document.left(document.size()))
        << "the document was replaced";
    BackupFilesManager *next = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(next, "f199"), 1);
    EXPECT_EQ(fileSize(next, "x"), 3);
    releaseBackupFileManager(next);
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldJournal, ::testing::Values(300, 2500));

// A dead session's journal held for 300 ms at the next creation: once the hold ends, the
// new session's first change and its release must not drop the dead session's change
// (holds under Wine).
TEST_F(HeldJournalMoment, ThatEndsBeforeTheNextChangeKeepsTheDeadSessionsChange)
{
    makeDir(QStringLiteral("id/ab"));
    BackupFilesManager *first = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateDir(first, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(first, at(QStringLiteral("id/ab/journaled")).c_str(), 9), 0);
    dies(first, path());

    std::thread holding =
        heldFor(path(QStringLiteral("id.xml.journal")), std::chrono::milliseconds(300));
    BackupFilesManager *second = creatBackupFileManager(root().c_str(), "id");
    holding.join();
    const int seen = fileSize(second, "journaled");
    ASSERT_EQ(updateFile(second, at(QStringLiteral("id/ab/later")).c_str(), 5), 0);
    const int released = releaseBackupFileManager(second);
    std::printf("seen %d, release %d, journal %s\n", seen, released,
                exists(QStringLiteral("id.xml.journal")) ? "kept" : "gone");
    BackupFilesManager *third = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(third, "journaled"), 9) << "the dead session's change is lost";
    EXPECT_EQ(fileSize(third, "later"), 5);
    releaseBackupFileManager(third);
}

#endif

} // namespace

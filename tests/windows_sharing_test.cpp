// The documents among other programs: one that another program holds for a moment at
// creation (a sync client, a virus scanner), copies kept aside that never replace one
// another, and a saved document that keeps the attributes the user gave the old one.
#include "backupfiles.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <QDir>

#include <windows.h>

#include <chrono>
#include <future>
#include <thread>
#endif

namespace {

const QByteArray oldDocument = "<!DOCTYPE files>\n<root>\n"
                               " <dir>\n  <name>ab</name>\n  <len>0</len>\n  <time>1</time>\n"
                               "  <file>\n   <name>ab01</name>\n   <len>3</len>\n"
                               "   <time>2</time>\n  </file>\n </dir>\n</root>\n";

class KeptCopies : public BackupRoot
{
protected:
    int session() { return releaseBackupFileManager(creatBackupFileManager(root().c_str(), "id")); }
};

// Each session meets another document it cannot read; each one is kept under the next
// free name, beside those kept before it.
TEST_F(KeptCopies, EveryUnreadableDocumentKeepsItsOwnCopy)
{
    const QByteArray first = "<root><dir><name>ab</name></dir>";
    const QByteArray second = "<root><file><name>Info.plist</name></file";
    writeCatalogue(first);
    EXPECT_EQ(session(), 0);
    writeCatalogue(second);
    EXPECT_EQ(session(), 0);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), first);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged-2")), second);

    // Too large to be read at all (2 GiB, sparse): moved aside whole, to the next name.
    const qint64 size = (qint64(1) << 31) + 1;
    QFile big(path(QStringLiteral("id.xml")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(size));
    big.close();
    EXPECT_EQ(session(), 0);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("id.xml.damaged-3"))).size(), size);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), first);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged-2")), second);
    EXPECT_EQ(catalogue(), QByteArray("<!DOCTYPE files>\n<root/>\n"));

    // A readable document keeps nothing aside.
    EXPECT_EQ(session(), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged-4")));
}

#if defined(_WIN32)

// ---- Another program's hold at creation ------------------------------------------------

// How another program holds a file: open with no sharing at all, or open and locked
// whole.
enum class Hold { NoSharing, Locked };

const char *holdName(Hold hold)
{
    return hold == Hold::NoSharing ? "open without sharing" : "locked whole";
}

class Holder
{
public:
    Holder(const QString &path, Hold how)
    {
        const QString native = QDir::toNativeSeparators(path);
        const DWORD sharing =
            how == Hold::NoSharing ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        handle = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()),
                             GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE && how == Hold::Locked) {
            OVERLAPPED whole = {};
            if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                            MAXDWORD, MAXDWORD, &whole))
                letGo();
        }
    }
    ~Holder() { letGo(); }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    bool holds() const { return handle != INVALID_HANDLE_VALUE; }
    void letGo()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Holds path from another thread for the given time; the hold has begun when the call
// returns.
std::thread heldFor(const QString &path, Hold how, std::chrono::milliseconds time)
{
    std::promise<bool> begun;
    std::future<bool> held = begun.get_future();
    std::thread holding([path, how, time, &begun] {
        Holder holder(path, how);
        begun.set_value(holder.holds());
        std::this_thread::sleep_for(time);
    });
    EXPECT_TRUE(held.get()) << "the test could not hold " << path.toStdString();
    return holding;
}

class HeldDocument : public BackupRoot, public ::testing::WithParamInterface<Hold>
{
protected:
    QString document() const { return path(QStringLiteral("id.xml")); }
};

// A moment's hold is waited out: the catalogue is read whole, and the release writes it
// back with the session's change.
TEST_P(HeldDocument, ForAMomentIsReadWhole)
{
    writeCatalogue(oldDocument);
    std::thread holding = heldFor(document(), GetParam(), std::chrono::milliseconds(300));
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    holding.join();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(listing(manager, "id/ab"), (std::vector<std::string>{"ab01"}));
    EXPECT_EQ(fileSize(manager, "ab01"), 3);
    EXPECT_EQ(updateFile(manager, (root() + "/id/ab02").c_str(), 4), 0);
    EXPECT_EQ(releaseBackupFileManager(manager), 0);
    const QByteArray saved = catalogue();
    EXPECT_TRUE(saved.contains("<name>ab01</name>")) << saved.constData();
    EXPECT_TRUE(saved.contains("<name>ab02</name>")) << saved.constData();
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
}

// Held past the wait, at creation and at the release alike: the document is never taken
// for damaged. The release fails and keeps the document and the journal; once the hold
// ends, the next creation has both.
TEST_P(HeldDocument, ForTheWholeSessionIsNeverReplaced)
{
    writeCatalogue(oldDocument);
    Holder holder(document(), GetParam());
    ASSERT_TRUE(holder.holds());
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(updateFile(manager, (root() + "/id/ab02").c_str(), 4), 0);
    EXPECT_EQ(releaseBackupFileManager(manager), -1);
    holder.letGo();
    EXPECT_EQ(catalogue(), oldDocument);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
    EXPECT_TRUE(exists(QStringLiteral("id.xml.journal")));

    manager = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(manager, "ab01"), 3);
    EXPECT_EQ(fileSize(manager, "ab02"), 4);
    EXPECT_EQ(releaseBackupFileManager(manager), 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldDocument, ::testing::Values(Hold::NoSharing, Hold::Locked),
                         [](const ::testing::TestParamInfo<Hold> &info) {
                             return std::string(info.param == Hold::NoSharing ? "NoSharing"
                                                                              : "Locked");
                         });

// The inventory is waited for too: without it, the filter would miss every
// application's files for the whole session.
TEST_F(KeptCopies, AnInventoryHeldForAMomentIsReadWhole)
{
    writeCatalogue(oldDocument);
    writeInventory("<Apps><App><Identify>com.viber</Identify>"
                   "<Container>/private/var/mobile/Containers/Data/Application/V</Container>"
                   "</App></Apps>");
    for (const Hold how : {Hold::NoSharing, Hold::Locked}) {
        SCOPED_TRACE(holdName(how));
        std::thread holding =
            heldFor(path(QStringLiteral("id_app.xml")), how, std::chrono::milliseconds(300));
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        holding.join();
        EXPECT_EQ(checkFile(manager, "/var/mobile/Containers/Data/Application/V/Documents/db",
                            "id/ab/x", CategoryViber),
                  1);
        EXPECT_EQ(releaseBackupFileManager(manager), 0);
    }
}

// ---- Attributes the saved document keeps -----------------------------------------------

TEST_F(KeptCopies, TheSavedDocumentKeepsTheHiddenAndSystemAttributes)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const DWORD given :
         {DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), DWORD(FILE_ATTRIBUTE_HIDDEN),
          DWORD(FILE_ATTRIBUTE_SYSTEM), DWORD(FILE_ATTRIBUTE_NORMAL)}) {
        SCOPED_TRACE(given);
        writeCatalogue(oldDocument);
        const QString native = QDir::toNativeSeparators(path(QStringLiteral("id.xml")));
        const wchar_t *name = reinterpret_cast<const wchar_t *>(native.utf16());
        ASSERT_TRUE(SetFileAttributesW(name, given));
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(updateFile(manager, (root() + "/id/ab02").c_str(), 4), 0);
        EXPECT_EQ(releaseBackupFileManager(manager), 0);
        EXPECT_TRUE(catalogue().contains("<name>ab02</name>"));
        const DWORD now = GetFileAttributesW(name);
        ASSERT_NE(now, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(now & kept, given & kept);
        EXPECT_EQ(now & FILE_ATTRIBUTE_READONLY, DWORD(0));
        ASSERT_TRUE(SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL));
    }
    EXPECT_EQ(entriesIn(QString()).filter(QStringLiteral(".saving-")), QStringList());
}

#endif

} // namespace

// checkFile: the category bits, the early and fixed-name tests, and the application
// inventory behind the categories that belong to applications.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QMap>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Bits 0 to 14, the range the loop in EachBitAdmitsExactlyItsOwnFiles walks. FixedFileIdsOnly and
// the bits from 15 up lie outside it, so an expected 0 under this mask says that no category holds
// the file, not that some mode was switched on.
constexpr int allCategories = 0x7FFF;

// The application document of a device with the usual applications installed: each
// application's data container, its shared group containers and its environment, all
// as full device paths.
const QByteArray deviceInventory = R"(<?xml version="1.0" encoding="UTF-8"?>
<Applications>
 <Application>
  <Identify>net.whatsapp.WhatsApp</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
  <GroupContainers>
   <group.net.whatsapp.WhatsApp.shared>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</group.net.whatsapp.WhatsApp.shared>
  </GroupContainers>
  <EnvironmentVariables>
   <CFFIXED_USER_HOME>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</CFFIXED_USER_HOME>
   <HOME>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</HOME>
   <TMPDIR>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29/tmp/</TMPDIR>
  </EnvironmentVariables>
 </Application>
 <Application>
  <Identify>com.apple.mobilenotes</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/C2CFD1F6-CA20-47A5-A3BF-1A50E1AD678E</Container>
  <GroupContainers>
   <group.com.apple.notes>/private/var/mobile/Containers/Shared/AppGroup/8CDBA913-410A-4ACF-A036-D0977E6047FD</group.com.apple.notes>
  </GroupContainers>
  <EnvironmentVariables>
   <HOME>/private/var/mobile/Containers/Data/Application/C2CFD1F6-CA20-47A5-A3BF-1A50E1AD678E</HOME>
   <TMPDIR>/private/var/mobile/Containers/Data/Application/C2CFD1F6-CA20-47A5-A3BF-1A50E1AD678E/tmp/</TMPDIR>
  </EnvironmentVariables>
 </Application>
 <Application>
  <Identify>com.kik.chat</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/FECF57E3-8E09-454A-8EC2-34CF10242CF5</Container>
  <GroupContainers/>
  <EnvironmentVariables>
   <HOME>/private/var/mobile/Containers/Data/Application/FECF57E3-8E09-454A-8EC2-34CF10242CF5</HOME>
  </EnvironmentVariables>
 </Application>
 <Application>
  <Identify>jp.naver.line</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/000F648C-9590-433F-99B3-CE745AAA34B9</Container>
 </Application>
 <Application>
  <Identify>com.facebook.Facebook</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/833514FA-77E7-479A-8C11-729903197482</Container>
 </Application>
 <Application>
  <Identify>com.facebook.Messenger</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/5DADC349-8A28-4E06-BAFE-D8B4866F4CB4</Container>
 </Application>
 <Application>
  <Identify>com.tencent.xin</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/C64B0968-824C-4AB3-A6B8-130C88BBFF18</Container>
 </Application>
 <Application>
  <Identify>com.tencent.mqq</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/86282B4F-C28C-495C-90C4-A37E773317C1</Container>
 </Application>
 <Application>
  <Identify>com.apple.mobilesafari</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/D0051BB3-08E8-4DDA-8E68-8139604093DA</Container>
 </Application>
 <Application>
  <Identify>com.viber</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/887DDFBC-A27F-4EA5-B8EB-62972BDD29CE</Container>
 </Application>
 <Application>
  <Identify>com.apple.reminders</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/59848F67-8380-433E-81D2-2A6D6D8909C5</Container>
 </Application>
 <Application>
  <Identify>com.example.photos</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/91A96CF1-FDF2-4198-8501-A7801CD6BCEB</Container>
  <GroupContainers>
   <group.com.example.photos>/private/var/mobile/Containers/Shared/AppGroup/F865FBB1-1091-4003-9041-D9A1896DAF41</group.com.example.photos>
  </GroupContainers>
 </Application>
</Applications>
)";

// A store path as the host forms it: its backup root, the backup id, the staging
// folder, the two-character directory and the stored name.
const char *const stagedFile =
    "C:/Backups/00008030-001A2B3C4D5E6F70/Snapshot/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";

// A manager of a backup whose application document is given (or missing).
class Filter : public BackupRoot
{
protected:
    // The document has to be on disk before the manager is created, because creation is what reads
    // it. A null pointer writes no document, while "" writes an empty one; the inventory table has
    // a row for each. Call this once in a test: a second call would overwrite the manager pointer
    // that TearDown releases.
    void load(const char *inventory)
    {
        if (inventory)
            writeInventory(QByteArray(inventory));
        manager = creatBackupFileManager(root().c_str(), "id");
        ASSERT_NE(manager, nullptr);
    }

    // ReadingTheInventoryAgainOnlyAdds never calls load(), so there the release receives the null
    // pointer that manager starts with.
    void TearDown() override { releaseBackupFileManager(manager); }

    // Both paths go through as raw pointers, null included, so that the tables can ask about
    // missing paths as well as empty ones.
    int check(const char *devicePath, const char *storePath, int flags) const
    {
        return checkFile(manager, devicePath, storePath, flags);
    }

    // Null until load() has run; a test that uses check() calls load() first.
    BackupFilesManager *manager = nullptr;
};

// Table rows are named, in test names and in failure messages, by their name field.
template<typename Row>
std::string rowName(const testing::TestParamInfo<Row> &info)
{
    // GoogleTest wants these names non-empty, unique within the suite and made of ASCII letters,
    // digits or underscores, so a new row needs a name of that kind. The row "Sms" becomes the
    // test Files/Categories.EachBitAdmitsExactlyItsOwnFiles/Sms.
    return info.param.name;
}

// ---- Every category bit against files of every category --------------------------

struct Sample
{
    const char *name;
    const char *devicePath;
    // Several bits may be set, and any one of them is then enough; 0 marks a file that no category
    // takes.
    int admittedBy; // the category bits that admit the file
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type. Without it a failing row would be printed as the raw bytes of the struct,
// pointers included.
void PrintTo(const Sample &row, std::ostream *out)
{
    *out << row.name;
}

// The paths begin with /var/ although the inventory says /private/var/: the filter drops the first
// thirteen characters of a container and searches for the rest, "mobile/Containers/...", anywhere
// in the path. Rows with 0 are near misses, such as Extras.db beside the calendar database. The
// table also serves WithoutAnInventoryOnlyTheLiteralCategoriesAdmit, which takes "/Containers/" in
// a path as the sign that an application owns the file, so a new row has to fit that reading too.
const Sample samples[] = {
    {"Sms", "/var/mobile/Library/SMS/sms.db", CategorySms},
    {"SmsAttachment", "/var/mobile/Library/SMS/Attachments/0a/10/IMG_0042.jpeg", CategorySms},
    {"AddressBook", "/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
     CategoryAddressBook | CategorySms | CategoryCallHistory},
    {"AddressBookImages", "/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb",
     CategoryAddressBook | CategorySms | CategoryCallHistory},
    {"Calendar", "/var/mobile/Library/Calendar/Calendar.sqlitedb",
     CategoryCalendar | CategoryReminders},
    {"CalendarOtherFile", "/var/mobile/Library/Calendar/Extras.db", 0},
    {"WhatsAppContainer",
     "/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29/Documents/"
     "messages.sqlite",
     CategoryWhatsApp},
    {"WhatsAppGroup",
     "/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697/Message/Media/"
     "1.jpg",
     CategoryWhatsApp},
    {"WhatsAppTemporary",
     "/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29/tmp/upload.part",
     CategoryWhatsApp},
    {"NotesDb", "/var/mobile/Library/Notes/notes.db", CategoryNotes},
    {"NotesSqlite", "/var/mobile/Library/Notes/notes.sqlite", CategoryNotes},
    {"NotesSqliteJournal", "/var/mobile/Library/Notes/notes.sqlite-wal", CategoryNotes},
    {"NotesOtherFile", "/var/mobile/Library/Notes/notes.idx", 0},
    {"NotesGroup",
     "/var/mobile/Containers/Shared/AppGroup/8CDBA913-410A-4ACF-A036-D0977E6047FD/NoteStore.sqlite",
     CategoryNotes},
    {"Kik",
     "/var/mobile/Containers/Data/Application/FECF57E3-8E09-454A-8EC2-34CF10242CF5/Documents/"
     "chat.db",
     CategoryKik},
    {"Line",
     "/var/mobile/Containers/Data/Application/000F648C-9590-433F-99B3-CE745AAA34B9/Library/"
     "talk.sqlite",
     CategoryLine},
    {"Facebook",
     "/var/mobile/Containers/Data/Application/833514FA-77E7-479A-8C11-729903197482/Library/Caches/"
     "feed.db",
     CategoryFacebook},
    {"Messenger",
     "/var/mobile/Containers/Data/Application/5DADC349-8A28-4E06-BAFE-D8B4866F4CB4/Documents/"
     "threads.db",
     CategoryFacebook},
    {"TencentXin",
     "/var/mobile/Containers/Data/Application/C64B0968-824C-4AB3-A6B8-130C88BBFF18/Documents/"
     "MM.sqlite",
     CategoryTencentXin},
    {"TencentMqq",
     "/var/mobile/Containers/Data/Application/86282B4F-C28C-495C-90C4-A37E773317C1/Documents/"
     "msg.db",
     CategoryTencentMqq},
    {"SafariContainer",
     "/var/mobile/Containers/Data/Application/D0051BB3-08E8-4DDA-8E68-8139604093DA/Library/Safari/"
     "SuspendState.plist",
     CategorySafari},
    {"SafariBookmarksDb", "/var/mobile/Library/Safari/Bookmarks.db", CategorySafari},
    {"SafariBookmarksPlist", "/var/mobile/Library/Safari/Bookmarks.plist", CategorySafari},
    {"SafariHistory", "/var/mobile/Library/Safari/History.db", CategorySafari},
    {"SafariHistoryJournal", "/var/mobile/Library/Safari/History.db-wal", CategorySafari},
    {"SafariOtherFile", "/var/mobile/Library/Safari/RecentlyClosedTabs.plist", 0},
    {"CallHistoryDb", "/var/mobile/Library/CallHistoryDB/CallHistory.storedata",
     CategoryCallHistory},
    {"CallHistoryOlder", "/var/mobile/Library/CallHistory/call_history.db", CategoryCallHistory},
    {"Voicemail", "/var/mobile/Library/Voicemail/voicemail.db", CategoryVoicemail},
    {"VoicemailMessage", "/var/mobile/Library/Voicemail/12.amr", CategoryVoicemail},
    {"Viber",
     "/var/mobile/Containers/Data/Application/887DDFBC-A27F-4EA5-B8EB-62972BDD29CE/Documents/"
     "Contacts.data",
     CategoryViber},
    {"Reminders",
     "/var/mobile/Containers/Data/Application/59848F67-8380-433E-81D2-2A6D6D8909C5/Library/"
     "Reminders/Data.sqlite",
     CategoryReminders},
    {"Photo", "/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC", 0},
    {"OtherApplication",
     "/var/mobile/Containers/Data/Application/91A96CF1-FDF2-4198-8501-A7801CD6BCEB/Documents/"
     "album.db",
     0},
    {"OtherApplicationGroup",
     "/var/mobile/Containers/Shared/AppGroup/F865FBB1-1091-4003-9041-D9A1896DAF41/thumbs.db", 0},
};

// Filter brings the backup and the manager, WithParamInterface the row. GoogleTest builds a new
// fixture for each row, so each one loads the inventory into a manager of its own.
class Categories : public Filter, public testing::WithParamInterface<Sample>
{};

TEST_P(Categories, EachBitAdmitsExactlyItsOwnFiles)
{
    load(deviceInventory.constData());
    const Sample &sample = GetParam();
    // Fifteen rounds, from bit 0 to bit 14. The signed shift ends at 0x8000, far from the sign
    // bit.
    for (int bit = 0x1; bit <= 0x4000; bit <<= 1) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << bit);
        // For the AddressBook row three of the fifteen rounds expect 1, those of the address book,
        // the messages and the call history; the other twelve expect 0. Asking one bit at a time
        // shows a bit that admits too much as well as one that admits too little.
        EXPECT_EQ(check(sample.devicePath, stagedFile, bit), (sample.admittedBy & bit) ? 1 : 0);
    }
    // The categories that must not take the file, asked all together: for a row admitted by 0x2
    // alone this is 0x7FFD. The mask must not come out as 0, since flags 0 switch the filtering
    // off and admit everything; no row sets all fifteen bits, so it never does.
    const int others = allCategories & ~sample.admittedBy;
    EXPECT_EQ(check(sample.devicePath, stagedFile, others), 0);
    // With admittedBy 0 the union would be 0x7FFF once more, the very question just answered with
    // 0. For the other rows it shows that the bits which do not match cannot veto the one that
    // does.
    if (sample.admittedBy != 0) {
        EXPECT_EQ(check(sample.devicePath, stagedFile, sample.admittedBy | others), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Categories, testing::ValuesIn(samples), rowName<Sample>);

// ---- Single answers: flags 0, the early tests, the fixed names, trimming ----------

struct Case
{
    // Becomes part of the test's name through rowName(), so it has to differ from the names of the
    // other rows.
    const char *name;
    const char *devicePath;
    const char *storePath;
    // Signed as in checkFile, which is why rows that set bit 31 cast an unsigned literal.
    int flags;
    int expected;
};

void PrintTo(const Case &row, std::ostream *out)
{
    *out << row.name;
}

// A path the messages category admits. Where a row with this path expects 0, it is the flags that
// turned it away.
const char *const smsDb = "/var/mobile/Library/SMS/sms.db";
// No category admits this path and no application in the inventory owns it, so an expected 1
// beside it has to come from the store path or from flags 0.
const char *const photo = "/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC";
// Forty characters, the whole length that fixed-name mode compares. Used alone it shows that no
// folder is needed in front of the name.
const char *const fixedName = "3a47b0981ed7c10f3e2800aa66bac96a3b5db28e";
// The same name below the staging folder. The name in stagedFile has the same form but is not one
// of the fixed ones, so exchanging the two changes nothing but the match.
const char *const stagedFixedFile =
    "C:/Backups/00008030-001A2B3C4D5E6F70/Snapshot/3a/3a47b0981ed7c10f3e2800aa66bac96a3b5db28e";
// A second fixed name, in a path without the staging folder, so the answer depends neither on one
// single name nor on the Snapshot part.
const char *const finalFixedFile =
    "C:/Backups/00008030-001A2B3C4D5E6F70/1a/1a0e7afc19d307da602ccdcece51af33afe92c53";
// Admitted for the part of the path that begins with "/Status"; the row with OldStatus.plist shows
// that the slash belongs to it.
const char *const statusPlist = "C:/Backups/00008030-001A2B3C4D5E6F70/Status.plist";

// Many rows come in pairs that differ in one thing, so a changed answer points at one rule. In
// fixed-name mode the last 40 characters decide: with ".tmp" behind the name they begin four
// characters late and match nothing, and a name of 39 characters is too short. Two spaces behind
// the name would shift them likewise, were the path not trimmed first. Bit 28 together with the
// messages bit gives 0x10000002, which is no longer the mode, so 0x2 is tested and brings the
// address book along.
const Case cases[] = {
    // Flags 0: no filtering at all.
    {"NoFlagsAdmitAPhoto", photo, stagedFile, 0, 1},
    {"NoFlagsAdmitNullPaths", nullptr, nullptr, 0, 1},
    {"NoFlagsAdmitEmptyPaths", "", "", 0, 1},

    // Literals are found in any letter case, anywhere in the device path.
    {"SmsLowerCase", "/var/mobile/library/sms/sms.db", stagedFile, CategorySms, 1},
    {"SmsWithoutClosingSlash", "/var/mobile/Library/SMS", stagedFile, CategorySms, 0},
    {"SmsWithoutLeadingSlash", "SMS/sms.db", stagedFile, CategorySms, 0},
    {"AddressBookUpperCase", "/VAR/MOBILE/LIBRARY/ADDRESSBOOK/ADDRESSBOOK.SQLITEDB", stagedFile,
     CategoryAddressBook, 1},
    {"CalendarMixedCase", "/var/mobile/library/calendar/calendar.SQLITEDB", stagedFile,
     CategoryCalendar, 1},
    {"VoicemailInAnyCaseAnywhere", "/var/mobile/Media/Recordings/VOICEMAIL-backup/1.m4a",
     stagedFile, CategoryVoicemail, 1},
    {"CallHistoryInAFileName", "/var/mobile/Library/Preferences/callhistory.plist", stagedFile,
     CategoryCallHistory, 1},
    {"SafariBookmarksDbOutsideLibrary", "/var/mobile/Safari/Bookmarks.db", stagedFile,
     CategorySafari, 1},
    {"SafariBookmarksPlistOutsideLibrary", "/var/mobile/Safari/Bookmarks.plist", stagedFile,
     CategorySafari, 0},
    {"RemindersBringTheCalendarDatabase", "/var/mobile/Library/Calendar/Calendar.sqlitedb",
     stagedFile, CategoryReminders, 1},
    {"CalendarAndRemindersTogether", "/var/mobile/Library/Calendar/Calendar.sqlitedb", stagedFile,
     CategoryCalendar | CategoryReminders, 1},
    {"SeveralBitsOneHolds", "/var/mobile/Library/Voicemail/12.amr", stagedFile,
     CategorySms | CategoryNotes | CategoryVoicemail, 1},

    // The manifest in the device path and the status file in the store path belong
    // to every backup, whatever the flags.
    {"ManifestInDevicePath", "/var/mobile/Library/Backup/Manifest.db", stagedFile, CategorySms, 1},
    {"ManifestInAnyCase", "/var/mobile/Library/Backup/MANIFEST.PLIST", stagedFile, CategoryViber,
     1},
    {"ManifestInFixedNameMode", "/var/mobile/Library/Backup/Manifest.db", stagedFile,
     FixedFileIdsOnly, 1},
    {"ManifestWithUnknownBits", "/var/mobile/Library/Backup/Manifest.db", stagedFile, 0x8000, 1},
    {"ManifestWithoutSlash", "/var/mobile/Library/Backup/OldManifest.db", stagedFile, allCategories,
     0},
    {"ManifestInStorePathDoesNotCount", photo,
     "C:/Backups/00008030-001A2B3C4D5E6F70/Snapshot/Manifest.db", allCategories, 0},
    {"StatusInStorePath", photo, statusPlist, CategorySms, 1},
    {"StatusInAnyCase", photo, "C:/Backups/00008030-001A2B3C4D5E6F70/STATUS.plist", CategoryNotes,
     1},
    {"StatusInFixedNameMode", nullptr, statusPlist, FixedFileIdsOnly, 1},
    {"StatusWithUnknownBits", photo, statusPlist, static_cast<int>(0x80000000u), 1},
    {"StatusInDevicePathDoesNotCount", "/var/mobile/Status.plist", stagedFile, allCategories, 0},
    {"StatusWithoutSlash", photo, "C:/Backups/00008030-001A2B3C4D5E6F70/OldStatus.plist",
     allCategories, 0},

    // Fixed-name mode: only the last 40 characters of the store path count.
    {"FixedNameStaged", photo, stagedFixedFile, FixedFileIdsOnly, 1},
    {"FixedNameInFinalPlace", photo, finalFixedFile, FixedFileIdsOnly, 1},
    {"FixedNameAlone", photo, fixedName, FixedFileIdsOnly, 1},
    {"FixedNameWithoutDevicePath", nullptr, stagedFixedFile, FixedFileIdsOnly, 1},
    {"FixedNameInUpperCase", photo,
     "C:/Backups/00008030-001A2B3C4D5E6F70/3A/3A47B0981ED7C10F3E2800AA66BAC96A3B5DB28E",
     FixedFileIdsOnly, 0},
    {"FixedNameWithSuffix", photo,
     "C:/Backups/00008030-001A2B3C4D5E6F70/3a/3a47b0981ed7c10f3e2800aa66bac96a3b5db28e.tmp",
     FixedFileIdsOnly, 0},
    {"FixedNameCutShort", photo, "3a47b0981ed7c10f3e2800aa66bac96a3b5db28", FixedFileIdsOnly, 0},
    {"FixedNameModeIgnoresCategories", smsDb, stagedFile, FixedFileIdsOnly, 0},
    {"FixedNameModeNullStorePath", smsDb, nullptr, FixedFileIdsOnly, 0},
    // Bit 28 with any other bit is no mode: the other bits are tested as usual.
    {"FixedNameBitWithSmsTestsSms", smsDb, stagedFile, FixedFileIdsOnly | CategorySms, 1},
    {"FixedNameBitWithSmsTestsAddressBook", "/var/mobile/Library/AddressBook/AddressBook.sqlitedb",
     stagedFile, FixedFileIdsOnly | CategorySms, 1},
    {"FixedNameBitWithSmsIgnoresFixedNames", photo, stagedFixedFile, FixedFileIdsOnly | CategorySms,
     0},
    {"FixedNameBitWithUnknownBitIsNoMode", photo, stagedFixedFile, FixedFileIdsOnly | 0x8000, 0},

    // Bits 15 to 31 select nothing.
    {"Bit15", smsDb, stagedFile, 0x8000, 0},
    {"Bit27", smsDb, stagedFile, 0x08000000, 0},
    {"Bit31", smsDb, stagedFile, static_cast<int>(0x80000000u), 0},
    {"AllUnknownBits", smsDb, stagedFixedFile, static_cast<int>(0xFFFF8000u), 0},

    // White space around a path is dropped, white space inside it stays.
    {"DevicePathInSpaces", "  /var/mobile/Library/SMS/sms.db  ", stagedFile, CategorySms, 1},
    {"DevicePathInTabsAndLineBreaks", "\t\r\n/var/mobile/Library/SMS/sms.db\r\n\t", stagedFile,
     CategorySms, 1},
    {"SpaceInsideDevicePath", "/var/mobile/Library/ SMS/sms.db", stagedFile, CategorySms, 0},
    {"StorePathInSpaces", photo,
     "  C:/Backups/00008030-001A2B3C4D5E6F70/3a/3a47b0981ed7c10f3e2800aa66bac96a3b5db28e  ",
     FixedFileIdsOnly, 1},
    {"StorePathInTabsAndLineBreaks", photo,
     "\r\nC:/Backups/00008030-001A2B3C4D5E6F70/3a/3a47b0981ed7c10f3e2800aa66bac96a3b5db28e\t\n",
     FixedFileIdsOnly, 1},
    {"SpaceInsideStoredName", photo, "3a47b0981ed7c10f3e2800aa66bac96a 3b5db28e", FixedFileIdsOnly,
     0},
    {"StatusBehindSpaces", photo, "   C:/Backups/00008030-001A2B3C4D5E6F70/Status.plist\n",
     CategorySms, 1},

    // Null and empty paths match no literal.
    {"NullDevicePath", nullptr, stagedFile, allCategories, 0},
    {"EmptyDevicePath", "", stagedFile, allCategories, 0},
    {"OnlySpacesInDevicePath", " \t\n", stagedFile, allCategories, 0},
    {"NullStorePath", smsDb, nullptr, CategorySms, 1},
};

class Answers : public Filter, public testing::WithParamInterface<Case>
{};

TEST_P(Answers, ForOneFile)
{
    // The full inventory is loaded even for rows about literals, so that a 0 under allCategories
    // also says that no application owns the path.
    load(deviceInventory.constData());
    const Case &row = GetParam();
    // Rows with null paths reach checkFile unchanged, so they also test that a null is accepted
    // there.
    EXPECT_EQ(check(row.devicePath, row.storePath, row.flags), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Answers, testing::ValuesIn(cases), rowName<Case>);

// The categories defined by device paths need no inventory; those defined by
// applications then admit nothing.
TEST_F(Filter, WithoutAnInventoryOnlyTheLiteralCategoriesAdmit)
{
    // Null, so the manager is created for a backup that has no application document.
    load(nullptr);
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.name);
        // Matches the data containers and the shared group containers alike, since both lie below
        // a folder named Containers.
        const bool inContainer =
            std::string(sample.devicePath).find("/Containers/") != std::string::npos;
        // Three outcomes: the Sms row expects 1, because its literal needs no inventory;
        // WhatsAppContainer expects 0, because nothing says who owns the folder; CalendarOtherFile
        // expects 0 with or without an inventory.
        const int expected = sample.admittedBy != 0 && !inContainer ? 1 : 0;
        // All categories are asked at once, so a container path that any of them took without an
        // inventory would show here.
        EXPECT_EQ(check(sample.devicePath, stagedFile, allCategories), expected);
    }
}

// ---- The application document ---------------------------------------------------

const char *const inDataA = "/var/mobile/Containers/Data/Application/"
                            "AAA8531A-3D22-4815-96AB-A8C90CB7FE29/Documents/messages.sqlite";
// Differs from inDataA only in the identifier of the container folder. When a row expects 1 for
// one and 0 for the other, the container decided and not the file name or the folders above it.
const char *const inDataB = "/var/mobile/Containers/Data/Application/"
                            "3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17/Documents/messages.sqlite";
// The container of this path belongs to the messenger in deviceInventory as well; those of inDataB
// and inGroupH appear only in the small documents below.
const char *const inGroupG = "/var/mobile/Containers/Shared/AppGroup/"
                             "C407F27F-417C-41BC-81DD-7794DCA4F697/Message/Media/1.jpg";
// The partner of inGroupG, with the same ending and another container. Rows that hold several
// elements use the four paths to tell which of the elements were read.
const char *const inGroupH = "/var/mobile/Containers/Shared/AppGroup/"
                             "9B1E4A6C-2D7F-4C03-8E95-1A7F3B6D2C40/Message/Media/1.jpg";

// One question to the manager of the row. The path may be null, which the filter answers as it
// does an empty one.
struct Probe
{
    const char *devicePath;
    int expected;
};

struct Inventory
{
    const char *name;
    const char *document;      // null: the backup has no application document
    // Each probe is asked of the same manager, so rows can state what a document admits beside
    // what it must leave out.
    std::vector<Probe> probes; // asked with CategoryWhatsApp
};

void PrintTo(const Inventory &row, std::ostream *out)
{
    *out << row.name;
}

// "/private/var/" has exactly thirteen characters, so it stays whole and has to occur whole in the
// path. One more character, "/private/var/Q", leaves "Q", which is found in q.db because letter
// case is ignored. "/private/var/mobile/" leaves "mobile/", which "/var/Mobile" lacks for want of
// the slash. "file:/device/" is thirteen characters too, so what follows it is kept. An empty
// container is contained in any text, so its owner takes every path, even a null one.
const Inventory inventories[] = {
    // The first thirteen characters go, whatever they are, and only from a longer text.
    {"CutAtThirteenKeepsTheText",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/</Container>
       </Application></Applications>)",
     {{"/private/var/mobile/Library/Preferences/x.plist", 1},
      {"/var/mobile/Library/Preferences/x.plist", 0}}},
    {"CutAtFourteenKeepsTheLastCharacter",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/Q</Container>
       </Application></Applications>)",
     {{"/var/mobile/Library/q.db", 1}, {"/var/mobile/Library/a.db", 0}}},
    {"CutAtTwentyKeepsTheLastSeven",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/</Container>
       </Application></Applications>)",
     {{"/var/mobile/Library/a.db", 1}, {"/var/Mobile", 0}, {"/var/root/Library/a.db", 0}}},
    {"CutWhateverThePrefix",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>file:/device//var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application></Applications>)",
     {{inDataA, 1}}},
    {"ContainerFoundInTheMiddle",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application></Applications>)",
     {{"/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29/"
       "Documents/messages.sqlite",
       1},
      {"C:/Export/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29", 1},
      {"/var/mobile/Containers/Data/Application/aaa8531a-3d22-4815-96ab-a8c90cb7fe29/Documents/"
       "messages.sqlite",
       1},
      {"/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815", 0},
      {"\\var\\mobile\\Containers\\Data\\Application\\AAA8531A-3D22-4815-96AB-"
       "A8C90CB7FE29\\Documents",
       0},
      {inDataB, 0}}},
    {"ContainerTextIsNotTrimmed",
     "<Applications><Application>"
     "<Identify>net.whatsapp.WhatsApp</Identify>"
     "<Container>/private/var/mobile/Containers/Data/Application/"
     "AAA8531A-3D22-4815-96AB-A8C90CB7FE29 </Container>"
     "</Application></Applications>",
     {{inDataA, 0},
      {"/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29 /x", 1},
      // The device path loses its trailing space before the search.
      {"/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29 ", 0}}},
    {"NonAsciiContainer",
     u8R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Media/Récents</Container>
       </Application></Applications>)",
     {{u8"/var/mobile/Media/RÉCENTS/IMG_0001.HEIC", 1},
      {"/var/mobile/Media/Recents/IMG_0001.HEIC", 0}}},

    // Which elements count.
    {"GroupContainersAndEnvironment",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <GroupContainers>
           <group.net.whatsapp.WhatsApp.shared>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</group.net.whatsapp.WhatsApp.shared>
           <string>/private/var/mobile/Containers/Shared/AppGroup/9B1E4A6C-2D7F-4C03-8E95-1A7F3B6D2C40</string>
         </GroupContainers>
         <EnvironmentVariables>
           <HOME>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</HOME>
           <Container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</Container>
         </EnvironmentVariables>
       </Application></Applications>)",
     {{inGroupG, 1},
      {inGroupH, 1},
      {inDataA, 1},
      {inDataB, 1},
      {"/var/mobile/Library/SMS/sms.db", 0}}},
    {"SecondOfEachElementIgnored",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
         <GroupContainers><Group>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</Group></GroupContainers>
         <Identify>com.example.photos</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</Container>
         <GroupContainers><Group>/private/var/mobile/Containers/Shared/AppGroup/9B1E4A6C-2D7F-4C03-8E95-1A7F3B6D2C40</Group></GroupContainers>
         <EnvironmentVariables><HOME>/private/var/mobile/Library/Preferences</HOME></EnvironmentVariables>
         <EnvironmentVariables><HOME>/private/var/mobile/Library/SMS</HOME></EnvironmentVariables>
       </Application></Applications>)",
     {{inDataA, 1},
      {inGroupG, 1},
      {"/var/mobile/Library/Preferences/a.plist", 1},
      {inDataB, 0},
      {inGroupH, 0},
      {"/var/mobile/Library/SMS/sms.db", 0}}},
    {"SecondIdentifyIgnored",
     R"(<Applications><Application>
         <Identify>com.example.photos</Identify>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application></Applications>)",
     {{inDataA, 0}}},
    {"TwoElementsWithOneIdentifier",
     R"(<Applications>
       <Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application>
       <Application>
         <Identify>com.example.photos</Identify>
         <Container>/private/var/mobile/Containers/Shared/AppGroup/9B1E4A6C-2D7F-4C03-8E95-1A7F3B6D2C40</Container>
       </Application>
       <Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <GroupContainers><Group>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</Group></GroupContainers>
       </Application>
     </Applications>)",
     {{inDataA, 1}, {inGroupG, 1}, {inGroupH, 0}}},
    {"MissingIdentify",
     R"(<Applications>
       <Application>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application>
       <Application>
         <Identify/>
         <Container>/private/var/mobile/Containers/Shared/AppGroup/9B1E4A6C-2D7F-4C03-8E95-1A7F3B6D2C40</Container>
       </Application>
       <Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</Container>
       </Application>
     </Applications>)",
     {{inDataA, 0}, {inGroupH, 0}, {inDataB, 1}}},
    {"IdentifierCaseAndWhiteSpaceCount",
     R"(<Applications>
       <Application>
         <Identify>net.WhatsApp.whatsapp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application>
       <Application>
         <Identify> net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</Container>
       </Application>
       <Application>
         <Identify>
           net.whatsapp.WhatsApp
         </Identify>
         <Container>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</Container>
       </Application>
     </Applications>)",
     {{inDataA, 0}, {inDataB, 0}, {inGroupG, 0}}},
    {"TagsMatchInTheirOwnCase",
     R"(<Applications>
       <Application>
         <identify>net.whatsapp.WhatsApp</identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
       </Application>
       <Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</container>
         <groupContainers><Group>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</Group></groupContainers>
         <Environmentvariables><HOME>/private/var/mobile/Containers/Shared/AppGroup/9B1E4A6C-2D7F-4C03-8E95-1A7F3B6D2C40</HOME></Environmentvariables>
       </Application>
     </Applications>)",
     {{inDataA, 0}, {inDataB, 0}, {inGroupG, 0}, {inGroupH, 0}}},
    {"NestedTextJoinsIntoOnePath",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <GroupContainers>
           <Group>/private/var/mobile/Containers/Shared/<b>AppGroup/</b><b>C407F27F-417C-41BC-81DD-7794DCA4F697</b></Group>
           <Group><b>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</b><b>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</b></Group>
         </GroupContainers>
       </Application></Applications>)",
     {{inGroupG, 1},
      {"/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29/private/var/"
       "mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17/x",
       1},
      {inDataA, 0},
      {inDataB, 0}}},
    {"AnyRootAndApplicationTag",
     R"(<?xml version="1.0"?>
       <!-- written by the host -->
       <plist>stray text<?note ignored?>
         <dict><Identify>net.whatsapp.WhatsApp</Identify><!-- one application -->
           <Container kind="data">/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
         </dict>
         <wrapper><Application>
           <Identify>net.whatsapp.WhatsApp</Identify>
           <Container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</Container>
         </Application></wrapper>
       </plist>)",
     {{inDataA, 1}, {inDataB, 0}}},

    // An empty path is found in every path, the empty one included.
    {"EmptyContainerOwnsEveryPath",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container/>
       </Application></Applications>)",
     {{"/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC", 1}, {"", 1}, {nullptr, 1}}},
    {"WhiteSpaceOnlyContainerIsEmpty",
     "<Applications><Application><Identify>net.whatsapp.WhatsApp</Identify>"
     "<Container> \n\t </Container></Application></Applications>",
     {{"/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC", 1}}},
    {"EmptyGroupContainerOwnsEveryPath",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
         <GroupContainers><Group>/private/var/mobile/Containers/Shared/AppGroup/C407F27F-417C-41BC-81DD-7794DCA4F697</Group><Group></Group></GroupContainers>
       </Application></Applications>)",
     {{"/var/mobile/Media/DCIM/100CAMERA/IMG_0001.HEIC", 1}}},

    // Documents that give nothing.
    {"NoDocument", nullptr, {{inDataA, 0}, {"", 0}}},
    {"MalformedDocument",
     R"(<Applications><Application>
         <Identify>net.whatsapp.WhatsApp</Identify>
         <Container/>
       </Application>
       <Application>
         <Identify>com.example.photos</Identify>
     </Applications>)",
     {{inDataA, 0}}},
    {"RootHoldsOnlyText",
     "<Applications>/private/var/mobile/Containers/Data/Application/"
     "AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Applications>",
     {{inDataA, 0}}},
    {"EmptyFile", "", {{inDataA, 0}}},
};

// The same fixture under a suite name of its own, because GoogleTest binds one parameter type to a
// suite and these rows are whole documents with their probes.
class Inventories : public Filter, public testing::WithParamInterface<Inventory>
{};

TEST_P(Inventories, DecideWhichPathsAnApplicationOwns)
{
    // Hands on the row's pointer as it is: null for the backup without a document, "" for the
    // empty file.
    load(GetParam().document);
    for (const Probe &probe : GetParam().probes) {
        // Names the probe in a failure message, since the test's name tells only the row. The null
        // path gets a text of its own here.
        SCOPED_TRACE(probe.devicePath ? probe.devicePath : "(null)");
        // With this one flag and this store path a 1 can come only from the inventory: the stored
        // name is neither the status file nor asked for in fixed-name mode, and no probe holds
        // "/Manifest". That is also why the path of sms.db expects 0 here unless a container
        // covers it.
        EXPECT_EQ(check(probe.devicePath, stagedFile, CategoryWhatsApp), probe.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, Inventories, testing::ValuesIn(inventories),
                         rowName<Inventory>);

// A host that drives the class itself may load twice; the second reading adds to the
// first and takes nothing away.
TEST_F(Filter, ReadingTheInventoryAgainOnlyAdds)
{
    // The first document names container A only.
    writeInventory(R"(<Applications><Application>
        <Identify>net.whatsapp.WhatsApp</Identify>
        <Container>/private/var/mobile/Containers/Data/Application/AAA8531A-3D22-4815-96AB-A8C90CB7FE29</Container>
      </Application></Applications>)");
    // Constructing the manager reads nothing; the load is a step of its own, which
    // creatBackupFileManager otherwise takes for the caller. That makes it possible to load twice.
    // The fixture's own manager stays unused in this test.
    BackupFilesManager direct(root().c_str(), "id");
    direct.loadBaseInfo();
    // Names container B only, under the same identifier. Whatever is still known of A after the
    // next load must therefore come from the first one.
    writeInventory(R"(<Applications><Application>
        <Identify>net.whatsapp.WhatsApp</Identify>
        <Container>/private/var/mobile/Containers/Data/Application/3F6E1D0B-7C2A-4E58-9A41-6B2D8C0E5F17</Container>
      </Application></Applications>)");
    direct.loadBaseInfo();
    // Fails if a second load clears the list or replaces the entry of the application.
    EXPECT_EQ(direct.checkFile(inDataA, stagedFile, CategoryWhatsApp), 1);
    // Fails if a second load is skipped, or if an identifier already known keeps its old paths
    // only.
    EXPECT_EQ(direct.checkFile(inDataB, stagedFile, CategoryWhatsApp), 1);
}

// ---- The fast search against the plain one -------------------------------------------

// The filter folds a path once and finds all its texts in one pass. Here every answer is
// compared with the plain definition, QString::indexOf ignoring case, on random paths
// made of the texts it looks for in random letter case, characters that fold onto ASCII
// (KELVIN SIGN, LONG S), other scripts and surrogate pairs.
TEST_F(Filter, FoldedSearchAnswersAsQtCaseInsensitiveSearch)
{
    // One text and the categories it serves. Exactly one of literal and application is set in each
    // row, and the loops below test each for null.
    struct Row
    {
        // A row counts when it shares at least one bit with the flags: 0x4200 serves both 0x200
        // and 0x4000.
        int categories;
        const char *literal; // or
        // An identifier and not a text to search for; its paths are looked up in containers.
        const char *application;
    };
    // States the filter's table a second time, apart from the library, so a text or a bit changed
    // there has to be changed here too. The order has no meaning, since one hit is enough. Bits
    // that occur in several rows, such as 0x8 and 0x400, admit a path when any of those rows
    // matches.
    const Row rows[] = {
        {0x2, "/SMS/", nullptr},
        {0x803, "/AddressBook/", nullptr},
        {0x4200, "Library/Calendar/Calendar.sqlitedb", nullptr},
        {0x4, nullptr, "net.whatsapp.WhatsApp"},
        {0x8, "Library/Notes/notes.db", nullptr},
        {0x8, "Library/Notes/notes.sqlite", nullptr},
        {0x8, nullptr, "com.apple.mobilenotes"},
        {0x10, nullptr, "com.kik.chat"},
        {0x20, nullptr, "jp.naver.line"},
        {0x40, nullptr, "com.facebook.Facebook"},
        {0x40, nullptr, "com.facebook.Messenger"},
        {0x80, nullptr, "com.tencent.xin"},
        {0x100, nullptr, "com.tencent.mqq"},
        {0x400, nullptr, "com.apple.mobilesafari"},
        {0x400, "Safari/Bookmarks.db", nullptr},
        {0x400, "Library/Safari/Bookmarks.plist", nullptr},
        {0x400, "Library/Safari/History", nullptr},
        {0x800, "CallHistory", nullptr},
        {0x1000, "Voicemail", nullptr},
        {0x2000, nullptr, "com.viber"},
        {0x4000, nullptr, "com.apple.reminders"},
    };
    // Containers as the inventory gives them; the filter compares what follows the
    // thirteen characters of "/private/var/".
    const QMap<QString, QStringList> containers = {
        {QStringLiteral("net.whatsapp.WhatsApp"),
         {QStringLiteral("mobile/Containers/Data/Application/AAA8531A"),
          QStringLiteral("mobile/Containers/Shared/AppGroup/\u212Aelvin")}},
        {QStringLiteral("com.viber"), {QStringLiteral("mobile/\u00C9t\u00E9/\U0001F600x")}},
        {QStringLiteral("com.kik.chat"), {QStringLiteral("Media/\u017Fpecial")}},
        {QStringLiteral("com.apple.reminders"), {QStringLiteral("\u03A3\u03C3\u03C2")}},
    };
    // The map is turned into a document, so the paths take the same way through reading and
    // cutting as those of a real inventory. The tags App and G serve as well as others, because
    // the reader goes by Identify and GroupContainers. Group containers are used since an
    // application may have many of them, while a second Container element is ignored.
    QByteArray inventory = "<Applications>";
    for (auto it = containers.cbegin(); it != containers.cend(); ++it) {
        inventory += "<App><Identify>" + it.key().toUtf8() + "</Identify><GroupContainers>";
        // The prefix added here is the thirteen characters that the filter cuts off again, so its
        // search text ends up equal to the entry in the map, which is what plain() searches for.
        for (const QString &c : it.value())
            inventory += "<G>/private/var/" + c.toUtf8() + "</G>";
        inventory += "</GroupContainers></App>";
    }
    // The joined text is a temporary that lives until load() returns, and load() copies it into a
    // QByteArray, so the pointer is not used beyond that.
    load(inventory + "</Applications>");

    // KELVIN SIGN folds to k and LONG S to s, so a path can match an ASCII text without holding
    // its letters, while U+0130 has no folding to a single character. The short pieces build
    // matches across a seam: "/", "SMS" and "/" in a row give "/SMS/". None of the pieces holds
    // white space, so trimming cannot make the two searches see different paths.
    QStringList pieces = {
        QStringLiteral("/var/"),      QStringLiteral("/"),      QStringLiteral("x"),
        QStringLiteral("\u212A"),     QStringLiteral("\u017F"), QStringLiteral("\u0130"),
        QStringLiteral("\U0001F600"), QStringLiteral("\u00E9"), QStringLiteral("\u03C2"),
        QStringLiteral("Manifest"),   QStringLiteral("SMS")};
    // The literals themselves go in as pieces, since random characters alone would hardly ever
    // form one. Rows for applications have none and are passed over.
    for (const Row &row : rows) {
        if (row.literal)
            pieces << QString::fromLatin1(row.literal);
    }
    // The container texts of all applications join the pieces, which gives the inventory rows
    // their hits. They bring the Greek sigmas, which share one folding, and a character outside
    // the basic plane, which takes two QChars.
    for (const QStringList &list : containers)
        pieces << list;

    // A fixed seed, so a failing path comes back on the next run with the same standard library.
    // Another library may turn the same engine output into other numbers.
    std::mt19937 random(7);
    // Gives 0 to n - 1, each equally likely; n has to be at least 1.
    const auto pick = [&random](int n) {
        return std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    // Works on its own copy, so the shared pieces stay as they are. About one character in three
    // is converted, half of those to upper and half to lower case. This can also change the
    // character itself: LONG S in upper case is a plain S, and KELVIN SIGN in lower case a plain
    // k. Surrogates have no case and stay paired.
    const auto scramble = [&](QString text) {
        for (QChar &c : text) {
            if (pick(3) == 0)
                c = pick(2) ? c.toUpper() : c.toLower();
        }
        return text;
    };
    // The slow definition that the filter is measured against: one search of the whole path for
    // each text. It knows nothing of flags 0, of fixed-name mode or of the early tests, so the
    // loop below has to keep those out or answer for them itself.
    const auto plain = [&](const QString &path, int flags) {
        for (const Row &row : rows) {
            if (!(flags & row.categories))
                continue;
            if (row.literal && path.contains(QLatin1String(row.literal), Qt::CaseInsensitive))
                return 1;
            if (row.application) {
                // An application without an entry in containers gives an empty list here, so its
                // rows admit nothing, just as in the filter, whose inventory does not name it
                // either.
                for (const QString &c : containers.value(QLatin1String(row.application))) {
                    if (path.contains(c, Qt::CaseInsensitive))
                        return 1;
                }
            }
        }
        return 0;
    };

    int admitted = 0;
    for (int i = 0; i < 20000; ++i) {
        QString path;
        // One to four pieces, so the path is never empty. A single piece tests a text that starts
        // and ends with the path, several test matches inside it and across the seams.
        for (int n = 1 + pick(4); n > 0; --n)
            path += scramble(pieces.at(pick(pieces.size())));
        // One round in four asks all categories, the others a single bit from 0 to 14. The flags
        // are thus never 0, which would admit everything, and never hold bit 28.
        const int flags = pick(4) == 0 ? 0x7fff : 1 << pick(15);
        // No "/Manifest" in the path: that test is not the one compared here.
        const bool early = path.contains(QLatin1String("/Manifest"), Qt::CaseInsensitive);
        // A path with "/Manifest" belongs to every backup whatever the flags, so 1 is expected
        // there without asking plain(), which does not know that rule. The pieces "/" and
        // "Manifest" next to each other make such a path.
        const int expected = early ? 1 : plain(path, flags);
        admitted += expected;
        // The store path holds neither a status file nor a fixed name, so it cannot decide the
        // answer. Surrogate pairs reach this point whole, so the conversion to UTF-8 loses
        // nothing. The assertion is a fatal one: the first difference ends the run with its path
        // and flags, instead of up to 20000 messages.
        ASSERT_EQ(check(path.toUtf8().constData(), "id/ab/x", flags), expected)
            << path.toStdString() << " flags " << flags;
    }
    // Guards against a test that proves nothing: were hardly any path to match, both searches
    // would agree on 0 throughout. More than one path in twenty has to be admitted, so pieces or
    // rows that are changed must still give enough hits.
    EXPECT_GT(admitted, 1000);
}

} // namespace

// The category filter.
//
// The host asks about every file the device offers, hundreds of thousands of times in
// one backup, so a call decodes each path once and allocates nothing else: the texts
// to look for are Latin-1 literals and the application identifiers are static strings.
#include "BackupFilesManager.h"

#include "backupfiles.h"
#include "catalogue/FileEntry.h"

#include <QStringView>

namespace {

// One check of a category: a text that the device path contains, case ignored, or an
// application whose containers hold the device path.
struct Check
{
    enum Kind { Contains, OwnedBy };

    int categories;          // the category bits that make this check
    Kind kind;
    QLatin1String literal;   // Contains
    QString application;     // OwnedBy
};

Check contains(int categories, const char *literal)
{
    return Check{categories, Check::Contains, QLatin1String(literal), QString()};
}

Check ownedBy(int categories, const QString &application)
{
    return Check{categories, Check::OwnedBy, QLatin1String(), application};
}

// In the order they are made; the first that holds admits the file. A category with
// several checks has consecutive rows, so each check is made at most once whatever
// combination of bits selects it. Some categories share a check: SMS and call history
// bring the address book with them, reminders the calendar database.
const Check checks[] = {
    contains(CategorySms, "/SMS/"),
    contains(CategoryAddressBook | CategorySms | CategoryCallHistory, "/AddressBook/"),
    contains(CategoryCalendar | CategoryReminders, "Library/Calendar/Calendar.sqlitedb"),
    ownedBy(CategoryWhatsApp, QStringLiteral("net.whatsapp.WhatsApp")),

    contains(CategoryNotes, "Library/Notes/notes.db"),
    contains(CategoryNotes, "Library/Notes/notes.sqlite"),
    ownedBy(CategoryNotes, QStringLiteral("com.apple.mobilenotes")),

    ownedBy(CategoryKik, QStringLiteral("com.kik.chat")),
    ownedBy(CategoryLine, QStringLiteral("jp.naver.line")),
    ownedBy(CategoryFacebook, QStringLiteral("com.facebook.Facebook")),
    ownedBy(CategoryFacebook, QStringLiteral("com.facebook.Messenger")),
    ownedBy(CategoryTencentXin, QStringLiteral("com.tencent.xin")),
    ownedBy(CategoryTencentMqq, QStringLiteral("com.tencent.mqq")),

    ownedBy(CategorySafari, QStringLiteral("com.apple.mobilesafari")),
    contains(CategorySafari, "Safari/Bookmarks.db"),
    contains(CategorySafari, "Library/Safari/Bookmarks.plist"),
    contains(CategorySafari, "Library/Safari/History"),

    // "CallHistory" already covers "CallHistoryDB"; the first row names the database
    // folder itself.
    contains(CategoryCallHistory, "CallHistoryDB"),
    contains(CategoryCallHistory, "CallHistory"),
    contains(CategoryVoicemail, "Voicemail"),
    ownedBy(CategoryViber, QStringLiteral("com.viber")),
    ownedBy(CategoryReminders, QStringLiteral("com.apple.reminders")),
};

// The stored name is the last 40 characters of the store path.
constexpr int storedNameLength = 40;

} // namespace

int BackupFilesManager::checkFile(const char *devicePath, const char *storePath, int flags)
{
    if (flags == 0)
        return 1;

    // White space around a path is not part of it; white space inside is.
    const QString device = backupfiles::fromHost(devicePath).trimmed();
    const QString store = backupfiles::fromHost(storePath).trimmed();

    // The device's own bookkeeping files belong to every backup.
    if (device.contains(QLatin1String("/Manifest"), Qt::CaseInsensitive)
        || store.contains(QLatin1String("/Status.plist"), Qt::CaseInsensitive))
        return 1;

    if (flags == FixedFileIdsOnly)
        return fixedFileIds.contains(QStringView(store).right(storedNameLength), Qt::CaseSensitive)
            ? 1 : 0;

    for (const Check &check : checks) {
        if ((flags & check.categories) == 0)
            continue;
        const bool holds = check.kind == Check::Contains
            ? device.contains(check.literal, Qt::CaseInsensitive)
            : checkFileByAPPID(check.application, device);
        if (holds)
            return 1;
    }
    return 0;
}

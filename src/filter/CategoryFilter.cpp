// The category filter.
//
// The host asks about every file the device offers, hundreds of thousands of times in
// one backup, so a call decodes each path once and allocates nothing else: the texts
// to look for are Latin-1 literals and the application identifiers are static strings.
#include "BackupFilesManager.h"

#include "backupfiles.h"
#include "catalogue/HostText.h"
#include "filter/FilterIndex.h"

#include <QStringView>

#include <algorithm>

namespace {

using backupfiles::FilterCheck;

FilterCheck contains(int categories, const char *literal)
{
    return FilterCheck{categories, literal, QString()};
}

FilterCheck ownedBy(int categories, const QString &application)
{
    return FilterCheck{categories, nullptr, application};
}

// In the order they are made; the first that holds admits the file. A category with
// several checks has consecutive rows, so each check is made at most once whatever
// combination of bits selects it. Some categories share a check: SMS and call history
// bring the address book with them, reminders the calendar database.
const FilterCheck checks[] = {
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
constexpr int checkCount = int(sizeof checks / sizeof checks[0]);
static_assert(checkCount <= 32, "one bit per check");

// The stored name is the last 40 characters of the store path.
constexpr int storedNameLength = 40;

// Whether text contains literal, case ignored as QString::indexOf ignores it. The
// literal is in lower case and begins with "/", which no other character folds to, so
// only the places of a "/" need a closer look.
bool containsFromSlash(QStringView text, QLatin1String literal)
{
    const qsizetype length = literal.size();
    const QChar *chars = text.data();
    for (qsizetype at = 0; text.size() - at >= length; ++at) {
        if (chars[at] != QLatin1Char('/'))
            continue;
        qsizetype i = 1;
        while (i < length && chars[at + i].toCaseFolded() == QLatin1Char(literal[i]))
            ++i;
        if (i == length)
            return true;
    }
    return false;
}

// QStringList::contains, case-sensitive, without a call per name.
bool isOneOf(const QStringList &names, QStringView text)
{
    for (const QString &name : names) {
        if (name.size() == text.size() && (text.isEmpty() || name.at(0) == text.at(0))
            && std::equal(name.constBegin(), name.constEnd(), text.begin()))
            return true;
    }
    return false;
}

// The checks the flags select, one bit each.
quint32 selectedChecks(int flags)
{
    quint32 selected = 0;
    for (int i = 0; i < checkCount; ++i) {
        if (flags & checks[i].categories)
            selected |= quint32(1) << i;
    }
    return selected;
}

} // namespace

int BackupFilesManager::checkFile(const char *devicePath, const char *storePath, int flags)
{
    if (flags == 0)
        return 1;

    // White space around a path is not part of it; white space inside is.
    const QString device = backupfiles::fromHost(devicePath).trimmed();
    const QString store = backupfiles::fromHostPath(storePath).trimmed();

    // The device's own bookkeeping files belong to every backup.
    if (containsFromSlash(device, QLatin1String("/manifest"))
        || containsFromSlash(store, QLatin1String("/status.plist")))
        return 1;

    if (flags == FixedFileIdsOnly)
        return isOneOf(fixedFileIds, QStringView(store).right(storedNameLength)) ? 1 : 0;

    const quint32 selected = selectedChecks(flags);
    // Case-insensitive searches fold every character they pass; folding the path once
    // and finding every check in one pass gives the same answers at a fraction of the
    // cost. The checks have no side effects, so the first selected one that holds is as
    // good as any.
    backupfiles::FoldedText foldedDevice;
    if (backupfiles::foldCase(device, foldedDevice)) {
        if (!filterIndex)
            filterIndex = QSharedPointer<const backupfiles::FilterIndex>::create(checks, checkCount,
                                                                                 appTable);
        return (filterIndex->holding(foldedDevice) & selected) ? 1 : 0;
    }

    // Paths with surrogate pairs: each check the slow way, in order.
    for (int i = 0; i < checkCount; ++i) {
        if (!(selected & (quint32(1) << i)))
            continue;
        const FilterCheck &check = checks[i];
        const bool holds = check.literal
                               ? device.contains(QLatin1String(check.literal), Qt::CaseInsensitive)
                               : checkFileByAPPID(check.application, device);
        if (holds)
            return 1;
    }
    return 0;
}

/*
 * Translates between category flags and their names through one table. Parsing is all or nothing:
 * the caller's flags are set only when every name is known, otherwise only the unknown name is.
 */
#include "Categories.h"

#include "backupfiles.h"

namespace tool {

// Names are printed in this order. The size also stands in the header, so a new row changes both.
const Category categories[15] = {
    {"addressbook", CategoryAddressBook},
    {"sms", CategorySms},
    {"whatsapp", CategoryWhatsApp},
    {"notes", CategoryNotes},
    {"kik", CategoryKik},
    {"line", CategoryLine},
    {"facebook", CategoryFacebook},
    {"tencentxin", CategoryTencentXin},
    {"tencentmqq", CategoryTencentMqq},
    {"calendar", CategoryCalendar},
    {"safari", CategorySafari},
    {"callhistory", CategoryCallHistory},
    {"voicemail", CategoryVoicemail},
    {"viber", CategoryViber},
    {"reminders", CategoryReminders},
};

// "SMS, notes" gives CategorySms | CategoryNotes, as case and surrounding spaces do not count.
bool parseCategories(const QString &list, int *flags, QString *unknown)
{
    int result = 0;
    const QStringList names = list.split(QLatin1Char(','));
    for (const QString &given : names) {
        const QString name = given.trimmed();
        int flag = 0;
        for (const Category &category : categories) {
            if (name.compare(QLatin1String(category.name), Qt::CaseInsensitive) == 0)
                flag = category.flag;
        }
        // Zero marks a name not found, so no row may have flag 0. An empty entry, as in "sms,",
        // ends here too.
        if (flag == 0) {
            *unknown = name;
            return false;
        }
        result |= flag;
    }
    *flags = result;
    return true;
}

// Bits that match no row are left out, and 0 gives an empty string.
QString categoryNames(int flags)
{
    QStringList names;
    for (const Category &category : categories) {
        if (flags & category.flag)
            names.append(QLatin1String(category.name));
    }
    return names.join(QLatin1Char('|'));
}

QString allCategoryNames()
{
    QStringList names;
    for (const Category &category : categories)
        names.append(QLatin1String(category.name));
    return names.join(QStringLiteral(", "));
}

} // namespace tool

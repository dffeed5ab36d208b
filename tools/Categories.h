// The category flags of checkFile by the names the tool gives them.
#ifndef BACKUPFILES_TOOL_CATEGORIES_H
#define BACKUPFILES_TOOL_CATEGORIES_H

#include <QString>
#include <QStringList>

namespace tool {

struct Category
{
    const char *name; // the flag's name in lower case without "Category"
    int flag;
};

// In the order of their bits.
extern const Category categories[15];

// The flags of a comma-separated list of names; false, with the first unknown name
// in unknown, when a name is not one of them.
bool parseCategories(const QString &list, int *flags, QString *unknown);

// "sms|whatsapp" for the bits set in flags.
QString categoryNames(int flags);

QString allCategoryNames(); // "addressbook, sms, ..."

} // namespace tool

#endif // BACKUPFILES_TOOL_CATEGORIES_H

// The application inventory and the ownership test.
#include "BackupFilesManager.h"

#include "filter/FilterIndex.h"

#include <QDomDocument>

namespace {

// The inventory names containers by their full device path, "/private/var/mobile/...",
// while the host asks about paths that begin at "/var/mobile/...". Dropping the first
// thirteen characters ("/private/var/") leaves a path that occurs in both. The dropped
// characters are not looked at: the inventory always writes them the same way.
constexpr int devicePrefixLength = 13;

QString withoutDevicePrefix(const QString &text)
{
    return text.size() > devicePrefixLength ? text.mid(devicePrefixLength) : text;
}

} // namespace

void BackupFilesManager::parserAppInfo(QDomDocument document)
{
    const QString identifyTag = QStringLiteral("Identify");
    const QString containerTag = QStringLiteral("Container");
    const QString listTags[] = {QStringLiteral("GroupContainers"),
                                QStringLiteral("EnvironmentVariables")};

    filterIndex.reset(); // built again from the grown inventory when next needed

    // Neither the root's tag nor an application's tag is looked at.
    const QDomElement root = document.documentElement();
    for (QDomElement application = root.firstChildElement(); !application.isNull();
         application = application.nextSiblingElement()) {
        const QString identifier = application.firstChildElement(identifyTag).text();
        // An application gets its entry with its first path, so every entry holds one.
        const auto append = [this, &identifier](const QDomElement &element) {
            appTable[identifier].append(withoutDevicePrefix(element.text()));
        };

        const QDomElement container = application.firstChildElement(containerTag);
        if (!container.isNull())
            append(container);
        for (const QString &tag : listTags) {
            // Each child is one path, whatever its tag; a null list has no children.
            const QDomElement list = application.firstChildElement(tag);
            for (QDomElement item = list.firstChildElement(); !item.isNull();
                 item = item.nextSiblingElement())
                append(item);
        }
    }
}

bool BackupFilesManager::checkFileByAPPID(const QString &identifier, const QString &path)
{
    // constFind: asking about an application the inventory lacks must not add it, and
    // must not detach a table shared with a copy of the manager.
    const auto entry = appTable.constFind(identifier);
    if (entry == appTable.constEnd())
        return false;
    // An empty container path occurs in every path, so such an application owns them all.
    for (const QString &container : entry.value()) {
        if (path.indexOf(container, 0, Qt::CaseInsensitive) != -1)
            return true;
    }
    return false;
}

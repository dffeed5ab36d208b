// The application inventory and the ownership test.
#include "BackupFilesManager.h"

#include <QDomDocument>

void BackupFilesManager::parserAppInfo(QDomDocument)
{
}

bool BackupFilesManager::checkFileByAPPID(const QString &, const QString &)
{
    return false;
}

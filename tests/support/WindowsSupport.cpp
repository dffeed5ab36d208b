/*
 * Builds a backup with one recorded photo and turns paths into the spellings Windows gives them.
 * The fixture keeps its manager until release or TearDown gives it back. The short-name helper
 * takes the last component of the short path, which is asked for with native separators and
 * returned with "/".
 */
#include "support/WindowsSupport.h"

#include <QDir>
#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#endif

std::string utf8(const QString &text)
{
    return text.toStdString();
}

void RecordedPhoto::SetUp()
{
    BackupRoot::SetUp();
    makeDir(QStringLiteral("id/Snapshot/ab"));
    writeFile(QStringLiteral("id/ab/photo"), "fourteen bytes");
    manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(updateDir(manager, at(QStringLiteral("id/ab")).c_str()), 0);
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/ab/photo")).c_str(), 14), 0);
}

void RecordedPhoto::TearDown()
{
    if (manager)
        releaseBackupFileManager(manager);
}

int RecordedPhoto::release()
{
    const int result = releaseBackupFileManager(manager);
    // Cleared so that TearDown does not release the same manager a second time.
    manager = nullptr;
    return result;
}

#if defined(_WIN32)

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString shortPathOf(const QString &path)
{
    wchar_t shortPath[32768];
    const DWORD length = GetShortPathNameW(native(path).c_str(), shortPath, 32768);
    // Zero means that the call failed; a length of at least the buffer's size means that the path
    // did not fit.
    if (length == 0 || length >= 32768)
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(shortPath, int(length)));
}

QString shortNameOf(const QString &path)
{
    const QString name = QFileInfo(shortPathOf(path)).fileName();
    return name.compare(QFileInfo(path).fileName(), Qt::CaseInsensitive) == 0 ? QString() : name;
}

#endif

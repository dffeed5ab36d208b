// What the Windows tests share: a backup with one recorded file, and the spellings of a
// path that Windows gives it.
#ifndef BACKUPFILES_TESTS_WINDOWS_SUPPORT_H
#define BACKUPFILES_TESTS_WINDOWS_SUPPORT_H

#include "support/TestSupport.h"

#include "backupfiles.h"

#include <QString>

#include <string>

// A path as the flat functions take it.
std::string utf8(const QString &text);

// The backup root: "id/ab/photo" (14 bytes, "fourteen bytes") recorded by updateDir and
// updateFile, and an empty "id/Snapshot/ab/".
class RecordedPhoto : public BackupRoot
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Releases the manager (it is gone afterwards) and gives the release's result.
    int release();

    BackupFilesManager *manager = nullptr;
};

#if defined(_WIN32)
// path with Windows' separators, as its calls take it.
std::wstring native(const QString &path);
// The 8.3 name Windows gives the last component of path; empty when it gives none or the
// short name is the name itself.
QString shortNameOf(const QString &path);
// The whole path in its 8.3 form ("/" separators); empty when Windows gives none.
QString shortPathOf(const QString &path);
#endif

#endif

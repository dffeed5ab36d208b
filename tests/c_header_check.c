/* Compiled as strict C99: the public header must need nothing but C. */
#include "backupfiles.h"

#include <stddef.h>

/* Calls the public functions from plain C with the kinds of argument a C host passes, so a
   declaration or macro that needs C++ breaks the build. The results are folded into the returned
   sum, which leaves no value unused; the number itself means nothing. */
int backupfiles_c_header_check(void);

int backupfiles_c_header_check(void)
{
    BackupFilesManager *manager = creatBackupFileManager("root", "id");
    char name[41];
    int wanted = checkFile(manager, "/var/mobile/Library/SMS/sms.db", "id/3d/x",
                           CategorySms | CategoryWhatsApp);
    long long time = fileTime(manager, "Info.plist");
    if (countInDir(manager, "") > 0)
        wanted += fileinDirByIdx(manager, "", 0, name) == BackupFilesOk;
    wanted += nameInDir(manager, "", 0, name, sizeof name) + nameInDir(manager, "", 0, NULL, 0);
    return wanted + (int)time + (moveFile(manager, "a", "b") == MoveRenamed)
           + releaseBackupFileManager(manager) + BACKUPFILES_VERSION_MAJOR * 10000
           + BACKUPFILES_VERSION_MINOR * 100 + BACKUPFILES_VERSION_PATCH;
}

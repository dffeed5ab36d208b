/* Compiled as strict C99: the public header must need nothing but C. */
#include "backupfiles.h"

int backupfiles_c_header_check(void);

int backupfiles_c_header_check(void)
{
    BackupFilesManager *manager = creatBackupFileManager("root", "id");
    char name[41];
    int wanted = checkFile(manager, "/var/mobile/Library/SMS/sms.db", "id/3d/x",
                           CategorySms | CategoryWhatsApp);
    long long time = fileTime(manager, "Info.plist");
    if (countInDir(manager, "") > 0)
        wanted += fileinDirByIdx(manager, "", 0, name);
    return wanted + (int)time + (moveFile(manager, "a", "b") == MoveRenamed)
        + releaseBackupFileManager(manager);
}

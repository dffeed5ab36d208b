#include "BackupFilesManager.h"

#include "catalogue/HostText.h"
#include "catalogue/RecordStore.h"
#include "platform/Files.h"
#include "platform/Paths.h"

BackupFilesManager::BackupFilesManager(const char *rootDir, const char *backupId)
    : records(new backupfiles::ManagerRecords),
      rootDir(backupfiles::fromHostPath(rootDir)),
      backupId(backupfiles::fromHost(backupId)),
      hasDamagedCatalogue(false)
{
    fixedFileIds << QStringLiteral("f358ad085a7235d186e839b2c2b6a9c29a03e533")
                 << QStringLiteral("5a4935c78a5255723f707230a451d79c540d2741")
                 << QStringLiteral("81b7fe4b60b1d80e04b158a642b68803d982987d")
                 << QStringLiteral("a3388bc3048d99c38f0f6c485177ebcc64de0514")
                 << QStringLiteral("edc077100b5d5caa335ccfb13634677fae81826a")
                 << QStringLiteral("1f5a521220a3ad80ebfdc196978df8e7a2e49dee")
                 << QStringLiteral("2bde6c81fc593b9bafad8908286c17489b428bff")
                 << QStringLiteral("046fb947db1acaf95941fb16f44edcf4f97d9f6e")
                 << QStringLiteral("b988b29539ad191bc9cd3cbd0c8cc8db7d82b91d")
                 << QStringLiteral("ebb20ff73819feeaf8b7b15ce2bde7295699ad3e")
                 << QStringLiteral("e23c4fcbad929e7ae7078da2c19849d4311c0a15")
                 << QStringLiteral("a28a06c0cc64c4b8e9d50b7a1832eac8b1b4a7d2")
                 << QStringLiteral("dce1684af4bc70fa5be6a574435beb4cc50e21fd")
                 << QStringLiteral("3a47b0981ed7c10f3e2800aa66bac96a3b5db28e")
                 << QStringLiteral("1a0e7afc19d307da602ccdcece51af33afe92c53");
    // The root where it leads now: a host that changes its current folder later (a file
    // dialog does) still works on this backup, and its release writes this backup's
    // document. A root that cannot be placed names no backup.
    QString anchored;
    if (!this->rootDir.isEmpty()) {
        if (backupfiles::anchoredPath(this->rootDir, anchored).done())
            this->rootDir = anchored;
        else
            idRefused = true;
    }
    // Every part of the id: "sub/nul" names a device as "nul" does.
    const QString parts = backupfiles::withSlashSeparators(this->backupId);
    for (const QString &part : parts.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        idRefused = idRefused || !backupfiles::fileSystemHolds(part);
}

// Member-wise copies: the containers are implicitly shared, and the records behind
// records are shared on purpose (a size refreshed through one manager is seen
// through its copies).
BackupFilesManager::BackupFilesManager(const BackupFilesManager &other) = default;

// Defaulted here rather than in the header, where ManagerRecords is only declared: deleting the
// records with their last holder needs the full type.
BackupFilesManager::~BackupFilesManager() = default;

// Both names are replaced along with the catalogue, while the journal slot stays this manager's
// own.
BackupFilesManager &BackupFilesManager::operator=(const BackupFilesManager &other) = default;

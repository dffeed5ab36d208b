// Generated backups of realistic shape for the benchmarks.
#ifndef BACKUPFILES_BENCHDATA_H
#define BACKUPFILES_BENCHDATA_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace bench {

// The id of the generated backups: 40 hex digits, as an older device names them.
extern const char backupId[];

// A catalogue document in the form the library writes: the 256 two-character
// directories holding entries named by 40 lower-case hex digits (SHA-1 of a domain
// path, so the directories fill unevenly), realistic sizes and times, and the loose
// Info.plist, Manifest.db, Manifest.plist and Status.plist.
QByteArray catalogueDocument(int entries, std::vector<std::string> *fileNames = nullptr);

// An application document of 50 applications with containers, group containers and
// environment variables as a device reports them, and the container UUIDs it uses.
QByteArray inventoryDocument(QStringList *containers);

// Device and store paths of one backup in a realistic mix: system databases, photos,
// application files inside and outside the inventory's containers.
struct Offer
{
    std::string devicePath;
    std::string storePath;
};
std::vector<Offer> offers(const QStringList &containers);

} // namespace bench

#endif // BACKUPFILES_BENCHDATA_H

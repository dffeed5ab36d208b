// Managers used from several threads at once, as a host that backs up several devices
// in parallel drives them: one manager per thread. CI also runs this binary under
// ThreadSanitizer.
#include "support/TestSupport.h"

#include "backupfiles.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts the flat functions under load from several threads, one manager to a thread, and judges the
// result in two stages. While it runs, a thread compares the answers it gets with values it can
// work out itself and puts the first mismatch into its own slot of a vector. After the join the
// main thread reads those slots and the saved documents, which are complete only then, because
// releaseBackupFileManager writes them at the end of each worker. This inventory gives the
// application a container, and the path that checkFile is asked about lies below it.
const QByteArray inventory = R"(<Applications>
 <Application>
  <Identify>net.whatsapp.WhatsApp</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/5A0C1B4E-8F3D-4C2A-9E71-2B6D8F0A3C15</Container>
 </Application>
</Applications>
)";

// The 40-character stored name number n of a backup, under its two-character folder.
std::string storedName(const std::string &folder, int n)
{
    // The 38 padded digits and the terminator need 39 bytes. For folder "b0" and n = 255 the
    // result is "b0", 36 zeros and "ff": 40 characters.
    char tail[48];
    std::snprintf(tail, sizeof tail, "%038x", n);
    return folder + tail;
}

using Threads = BackupRoot;

// Every call of the flat API but the lifecycle, in rounds, on six backups at once.
// Each thread checks its own answers; afterwards each document must hold exactly its
// own backup's names.
TEST_F(Threads, ManagersOfDifferentBackupsRunAtTheSameTime)
{
    const int threadCount = 6;
    // Counts checks, not rounds, and is tested between rounds. At eight checks a round, plus four
    // in a round with store operations, a thread runs about 5000 rounds, far more than the 500
    // that fill its folder.
    const int callsPerThread = 40000;
    for (int t = 0; t < threadCount; ++t) {
        const QString id = QStringLiteral("backup-%1").arg(t);
        writeCatalogue("<!DOCTYPE files>\n<root/>\n", id);
        writeInventory(inventory, id);
        makeDir(id + QStringLiteral("/b%1").arg(t));
        // No thread reports this file, yet the final count of 501 includes it.
        writeFile(id + QStringLiteral("/Info.plist"), "<plist/>");
    }

    // Sized before the first thread starts, so the references taken to its elements stay valid and
    // no two threads write to the same one.
    std::vector<std::string> failures(threadCount);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    const std::string rootPath = root();
    for (int t = 0; t < threadCount; ++t) {
        // The number t is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::string &failure = failures[t];
            const std::string id = "backup-" + std::to_string(t);
            const std::string folder = "b" + std::to_string(t);
            const std::string backup = rootPath + "/" + id;
            BackupFilesManager *manager = creatBackupFileManager(rootPath.c_str(), id.c_str());
            if (!manager) {
                failure = "no manager";
                return;
            }
            // All threads in the calls at once, not one after the other.
            ++started;
            while (started < threadCount)
                std::this_thread::yield();
            int calls = 0;
            // Keeps the first failure, with its call number, as later ones may just follow from
            // it. The counter it advances is also what ends the loop.
            auto expect = [&](bool ok, const char *what) {
                ++calls;
                if (!ok && failure.empty())
                    failure = std::string(what) + " at call " + std::to_string(calls);
            };
            expect(updateDir(manager, (backup + "/" + folder).c_str()) == 0, "updateDir");
            const std::string source = backup + "/" + folder + "/source";
            const std::string copy = backup + "/" + folder + "/copy";
            const std::string moved = backup + "/" + folder + "/moved";
            char name[41];
            for (int round = 0; calls < callsPerThread; ++round) {
                // From round 500 on the names repeat: round 1203 updates name 203 with size 1203.
                // The entry must be replaced in place, so the count stays at 500 and index 203
                // still gives that name.
                const int n = round % 500;
                const std::string stored = storedName(folder, n);
                const std::string path = backup + "/Snapshot/" + folder + "/" + stored;
                expect(updateFile(manager, path.c_str(), static_cast<unsigned>(round)) == 0,
                       "updateFile");
                expect(fileSize(manager, stored.c_str()) == round, "fileSize");
                expect(fileTime(manager, stored.c_str()) > 0, "fileTime");
                expect(isDir(manager, folder.c_str()) == 1, "isDir");
                const unsigned int count = countInDir(manager, ("/" + folder).c_str());
                expect(count == static_cast<unsigned>(std::min(round + 1, 500)), "countInDir");
                // The 41 is the 40 characters and the terminator. fileinDirByIdx below is given no
                // buffer size, so the buffer must already fit a whole stored name.
                expect(nameInDir(manager, ("/" + folder).c_str(), static_cast<unsigned>(n), name,
                                 sizeof name)
                               == 41
                           && stored == name,
                       "nameInDir");
                expect(
                    fileinDirByIdx(manager, ("/" + folder).c_str(), static_cast<unsigned>(n), name)
                            == 0
                        && stored == name,
                    "fileinDirByIdx");
                expect(
                    checkFile(manager,
                              "/var/mobile/Containers/Data/Application/"
                              "5A0C1B4E-8F3D-4C2A-9E71-2B6D8F0A3C15/Documents/ChatStorage.sqlite",
                              "", CategoryWhatsApp)
                        == 1,
                    "checkFile");
                // Happens in rounds 0, 1000, 2000 and so on. The copy is moved and then removed,
                // so no entry may stay behind: the next round's countInDir and the final 501 would
                // show one.
                if (round % 1000 == 0) {
                    // The store operations, on real files in this backup's folder.
                    QFile file(QString::fromStdString(source));
                    expect(file.open(QIODevice::WriteOnly) && file.write("bytes") == 5, "write");
                    // Closing flushes QFile's buffer, without which copyFile could find fewer than
                    // 5 bytes.
                    file.close();
                    copyFile(manager, source.c_str(), copy.c_str());
                    expect(fileSize(manager, "copy") == 5, "copyFile");
                    expect(moveFile(manager, copy.c_str(), moved.c_str()) == MoveRenamed,
                           "moveFile");
                    removeFile(manager, moved.c_str());
                    expect(fileSize(manager, "moved") == 0, "removeFile");
                }
            }
            expect(releaseBackupFileManager(manager) == 0, "releaseBackupFileManager");
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], "");
        const QByteArray document = catalogue(QStringLiteral("backup-%1").arg(t));
        EXPECT_EQ(document.count("<file>"), 500 + 1) << "its stored names and Info.plist";
        for (int other = 0; other < threadCount; ++other) {
            // Finding another backup's folder name here would mean that state leaked between
            // managers.
            const QByteArray folder = "<name>b" + QByteArray::number(other) + "</name>";
            EXPECT_EQ(document.contains(folder), other == t) << "folder of backup " << other;
        }
    }
}

// Two managers of one backup, each in its own thread: each keeps its own catalogue,
// and the document that stays is one of the two whole.
TEST_F(Threads, TwoManagersOfOneBackupRunAtTheSameTime)
{
    writeCatalogue("<!DOCTYPE files>\n<root/>\n");
    makeDir(QStringLiteral("id/ab"));
    makeDir(QStringLiteral("id/cd"));
    std::vector<std::string> failures(2);
    std::vector<std::thread> threads;
    const std::string rootPath = root();
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const std::string folder = t == 0 ? "ab" : "cd";
            BackupFilesManager *manager = creatBackupFileManager(rootPath.c_str(), "id");
            updateDir(manager, (rootPath + "/id/" + folder).c_str());
            for (int n = 0; n < 2000; ++n) {
                const std::string stored = storedName(folder, n % 300);
                updateFile(manager, (rootPath + "/id/" + folder + "/" + stored).c_str(), 1);
            }
            // The 2000 updates run over 300 names, hence 300. The two entries at the top are the
            // thread's own folder and one file; the other thread's folder would make three.
            if (countInDir(manager, "") != 2 || countInDir(manager, ("/" + folder).c_str()) != 300)
                failures[t] = "the catalogue holds another manager's entries";
            if (releaseBackupFileManager(manager) != 0)
                failures[t] = "release failed";
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<std::string>(2));
    const QByteArray document = catalogue();
    EXPECT_EQ(document.count("<file>"), 300 + 1);
    // Unequal means that exactly one of the folders is there. A merged document would hold both
    // and fail.
    EXPECT_NE(document.contains("<name>ab</name>"), document.contains("<name>cd</name>"));
}

} // namespace

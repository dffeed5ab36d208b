// Each system call of a host session failed in turn, as SQLite tests its I/O layer.
//
// The session: a creation over an existing catalogue, inventory and a dead session's
// journal (which it replays), updates, the four store calls and the release. It runs
// once with each call that the platform layer makes failing in turn (EIO for every
// call, EINTR for every call, ENOSPC for the calls that write, EACCES for the opens;
// their Windows counterparts there), and once more with the host dying before its
// release. After each run a clean creation checks that the host ended normally, that
// no file was lost or torn, that every catalogue entry no call touched is still there
// with its size and time, that every update the host was told of is there, and that,
// after the clean session, nothing but the two documents stands beside the backup
// folder.
#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/SystemCalls.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

using backupfiles::SystemCall;

// A stored file's name: the directory's two characters, then 38 more hex digits.
QString stored(const char *directory, int n)
{
    return QLatin1String(directory) + QString(36, QLatin1Char('0'))
           + QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0'));
}

// The files of the backup as the session leaves them untouched, and the catalogue.
const QString untouched = stored("ab", 1), copySource = stored("ab", 2), removed = stored("ab", 3),
              moveSource = stored("ab", 4), moveTarget = stored("cd", 5),
              keptInCd = stored("cd", 6), staged = stored("cd", 7), dead = stored("ab", 8),
              added = stored("ab", 9), copyTarget = stored("cd", 10);

QByteArray catalogueDocument()
{
    return QStringLiteral(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>%1</name>
   <len>3</len>
   <time>1700000001</time>
  </file>
  <file>
   <name>%2</name>
   <len>3</len>
   <time>1700000002</time>
  </file>
  <file>
   <name>%3</name>
   <len>5</len>
   <time>1700000003</time>
  </file>
  <file>
   <name>%4</name>
   <len>5</len>
   <time>1700000004</time>
  </file>
 </dir>
 <dir>
  <name>cd</name>
  <len>0</len>
  <time>1700000010</time>
  <file>
   <name>%5</name>
   <len>4</len>
   <time>1700000011</time>
  </file>
 </dir>
 <file>
  <name>kept</name>
  <len>5</len>
  <time>1700000020</time>
 </file>
 <file>
  <name>Info.plist</name>
  <len>5</len>
  <time>1700000021</time>
 </file>
</root>
)")
        .arg(untouched, copySource, removed, moveSource, keptInCd)
        .toUtf8();
}

const QByteArray inventory = R"(<?xml version="1.0"?>
<Apps>
 <App>
  <Identify>net.whatsapp.WhatsApp</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/1111</Container>
 </App>
</Apps>
)";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exists(const QString &path)
{
    return QFile::exists(path);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// What the session's files hold.
const QByteArray untouchedBytes = "one", copyBytes = "src", removedBytes = "gone!",
                 movedBytes = "moved", keptBytes = "keep", stagedBytes = "staged",
                 deadBytes = "deadfile", addedBytes = "ninebytes";

// The backup before the session: the documents, the files, and the journal of a
// session that died after one update.
void prepare(const QString &root)
{
    const QString id = root + QStringLiteral("/id/");
    writeFile(root + QStringLiteral("/id.xml"), catalogueDocument());
    writeFile(root + QStringLiteral("/id_app.xml"), inventory);
    writeFile(id + QStringLiteral("Info.plist"), "plist");
    writeFile(id + QStringLiteral("ab/") + untouched, untouchedBytes);
    writeFile(id + QStringLiteral("ab/") + copySource, copyBytes);
    writeFile(id + QStringLiteral("ab/") + removed, removedBytes);
    writeFile(id + QStringLiteral("ab/") + moveSource, movedBytes);
    writeFile(id + QStringLiteral("cd/") + keptInCd, keptBytes);
    writeFile(id + QStringLiteral("Snapshot/cd/") + staged, stagedBytes);
    writeFile(id + QStringLiteral("ab/") + dead, deadBytes);
    BackupFilesManager *m = creatBackupFileManager(utf8(root).c_str(), "id");
    if (updateFile(m, utf8(id + QStringLiteral("ab/") + dead).c_str(), 8) != 0)
        std::abort();
    // The session dies: its journal stays as a kill leaves it (a destroyed manager
    // would drop the change).
    const QString journal = root + QStringLiteral("/id.xml.journal");
    const QByteArray bytes = readFile(journal);
    delete m;
    writeFile(journal, bytes);
    // Written by the host after the dead session, before the next one.
    writeFile(id + QStringLiteral("ab/") + added, addedBytes);
}

// The results the host was given, as "name value" lines.
using Report = QMap<QString, qint64>;

void writeReport(const QString &path, const Report &report)
{
    QByteArray text;
    for (auto it = report.begin(); it != report.end(); ++it)
        text += it.key().toUtf8() + ' ' + QByteArray::number(it.value()) + '\n';
    writeFile(path, text);
}

Report readReport(const QString &path)
{
    Report report;
    for (const QByteArray &line : readFile(path).split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0)
            report.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1).toLongLong());
    }
    return report;
}

const char *const kindNames[] = {"open", "close",  "read",   "write", "status", "sync", "truncate",
                                 "lock", "rename", "remove", "list",  "cwd",    "mode"};
static_assert(sizeof kindNames / sizeof *kindNames == int(SystemCall::Kinds), "a name per kind");

// The session, in this process, with plan in force: its results go to report; a host
// that dies ends here, with _exit, before the release.
int session(const QStringList &arguments)
{
    const QString root = arguments.at(0), reportPath = arguments.at(1);
    const bool dies = arguments.at(2) == QLatin1String("dies");
    backupfiles::FaultPlan plan;
    plan.kinds = arguments.at(3).toUInt();
    plan.nth = arguments.at(4).toULongLong();
    plan.error = arguments.at(5).toInt();
    backupfiles::planFaults(plan);

    const std::string id = utf8(root) + "/id/";
    Report report;
    BackupFilesManager *m = creatBackupFileManager(utf8(root).c_str(), "id");
    report[QStringLiteral("updateDir")] = updateDir(m, (id + "cd").c_str());
    report[QStringLiteral("updateStaged")] =
        updateFile(m, (id + "Snapshot/cd/" + utf8(staged)).c_str(), 6);
    report[QStringLiteral("updateAdded")] = updateFile(m, (id + "ab/" + utf8(added)).c_str(), 9);
    copyFile(m, (id + "ab/" + utf8(copySource)).c_str(), (id + "cd/" + utf8(copyTarget)).c_str());
    report[QStringLiteral("moveFile")] = moveFile(m, (id + "ab/" + utf8(moveSource)).c_str(),
                                                  (id + "cd/" + utf8(moveTarget)).c_str());
    report[QStringLiteral("moveOut")] =
        moveFileoutSnapshot(m, (id + "Snapshot/cd/" + utf8(staged)).c_str());
    removeFile(m, (id + "ab/" + utf8(removed)).c_str());
    report[QStringLiteral("wanted")] =
        checkFile(m, "/var/mobile/Containers/Data/Application/1111/Documents/ChatStorage.sqlite",
                  (id + "ab/" + utf8(untouched)).c_str(), CategoryWhatsApp);
    if (!dies)
        report[QStringLiteral("release")] = releaseBackupFileManager(m);
    report[QStringLiteral("faults")] = qint64(backupfiles::faultsMade());
    for (int kind = 0; kind < int(SystemCall::Kinds); ++kind)
        report[QLatin1String(kindNames[kind])] = qint64(backupfiles::callsMade(SystemCall(kind)));
    writeReport(reportPath, report);
    if (dies)
        _exit(0);
    return 0;
}

const ChildRegistration sessionChild("session", session);

// The backup alone, for a session run from outside (scripts/seam-check).
const ChildRegistration prepareChild("prepare", [](const QStringList &arguments) {
    prepare(arguments.at(0));
    return 0;
});

// The errors a run gives the failing call, by the kinds of call each fits.
struct Failure
{
    const char *label;
    int error;
    quint32 kinds;
};

constexpr quint32 everyKind = (1u << unsigned(SystemCall::Kinds)) - 1;
constexpr quint32 writing = 1u << unsigned(SystemCall::Write) | 1u << unsigned(SystemCall::Sync)
                            | 1u << unsigned(SystemCall::Truncate)
                            | 1u << unsigned(SystemCall::Open) | 1u << unsigned(SystemCall::Rename);
constexpr quint32 opening = 1u << unsigned(SystemCall::Open);

#if defined(_WIN32)
const Failure failures[] = {{"IoError", ERROR_IO_DEVICE, everyKind},
                            {"SharingViolation", ERROR_SHARING_VIOLATION, opening},
                            {"DiskFull", ERROR_DISK_FULL, writing},
                            {"AccessDenied", ERROR_ACCESS_DENIED, opening}};
#else
const Failure failures[] = {{"IoError", EIO, everyKind},
                            {"Interrupted", EINTR, everyKind},
                            {"NoSpace", ENOSPC, writing},
                            {"NoPermission", EACCES, opening}};
#endif

struct FaultRun
{
    const Failure *failure;
    bool dies;
};

void PrintTo(const FaultRun &run, std::ostream *out)
{
    *out << run.failure->label << (run.dies ? "ThenTheHostDies" : "");
}

class EachCallFailing : public ::testing::TestWithParam<FaultRun>
{
protected:
    // A session in a child, in a fresh backup under folder; its report.
    Report runSession(const QString &folder, bool dies, quint32 kinds, quint64 nth, int error,
                      std::string &problem)
    {
        QDir(folder).removeRecursively();
        const QString root = folder + QStringLiteral("/root");
        prepare(root);
        const QString reportPath = folder + QStringLiteral("/report");
        const QStringList arguments = {root,
                                       reportPath,
                                       dies ? QStringLiteral("dies") : QStringLiteral("releases"),
                                       QString::number(kinds),
                                       QString::number(nth),
                                       QString::number(error)};
#if defined(_WIN32)
        // Starting a process is dear under Wine: a host that releases runs here, with the
        // seam cleared again before anything is checked. Only a host that dies needs a
        // process of its own.
        if (!dies) {
            const int code = session(arguments);
            backupfiles::planFaults({});
            if (code != 0)
                problem = "the session failed";
            return readReport(reportPath);
        }
#endif
        const ChildOutcome child = runChild("session", arguments);
        if (!child.exited || child.code != 0)
            problem = "the host " + child.what;
        return readReport(reportPath);
    }
};

// What a clean creation finds after a run, against what the host was told: empty when
// nothing is wrong.
std::vector<std::string> check(const QString &root, const Report &told)
{
    std::vector<std::string> wrong;
    const auto expect = [&wrong](bool holds, const std::string &what) {
        if (!holds)
            wrong.push_back(what);
    };
    const QString id = root + QStringLiteral("/id/");
    // Files: whole where they were, or where a call the host was told of put them.
    expect(readFile(id + QStringLiteral("ab/") + untouched) == untouchedBytes, "untouched file");
    expect(readFile(id + QStringLiteral("ab/") + copySource) == copyBytes, "copy source");
    expect(readFile(id + QStringLiteral("cd/") + keptInCd) == keptBytes, "file in cd");
    expect(readFile(id + QStringLiteral("ab/") + dead) == deadBytes, "dead session's file");
    expect(readFile(id + QStringLiteral("ab/") + added) == addedBytes, "added file");
    expect(readFile(id + QStringLiteral("Info.plist")) == "plist", "Info.plist");
    const QString copied = id + QStringLiteral("cd/") + copyTarget;
    expect(!exists(copied) || readFile(copied) == copyBytes, "copy target torn");
    const bool moved = told.value(QStringLiteral("moveFile"), -1) == MoveRenamed;
    expect(
        readFile(
            id + (moved ? QStringLiteral("cd/") + moveTarget : QStringLiteral("ab/") + moveSource))
                == movedBytes
            && !exists(id
                       + (moved ? QStringLiteral("ab/") + moveSource
                                : QStringLiteral("cd/") + moveTarget)),
        moved ? "moved file not at its target alone" : "unmoved file not at its source alone");
    const bool movedOut = told.value(QStringLiteral("moveOut"), -1) == 0;
    expect(
        readFile(id + (movedOut ? QStringLiteral("cd/") : QStringLiteral("Snapshot/cd/")) + staged)
            == stagedBytes,
        movedOut ? "staged file not at its final path" : "staged file not where it was staged");
    const QString gone = id + QStringLiteral("ab/") + removed;
    expect(!exists(gone) || readFile(gone) == removedBytes, "removed file torn");

    BackupFilesManager *m = creatBackupFileManager(utf8(root).c_str(), "id");
    const auto entry = [m](const QString &name, int size, qint64 time) {
        return fileSize(m, utf8(name).c_str()) == size
               && (time < 0 || fileTime(m, utf8(name).c_str()) == time);
    };
    // Entries no call touched keep their size and time.
    expect(isDir(m, "ab") && fileTime(m, "ab") == 1700000000, "directory ab");
    expect(isDir(m, "cd") && fileTime(m, "cd") == 1700000010, "directory cd");
    expect(entry(untouched, 3, 1700000001), "untouched entry");
    expect(entry(copySource, 3, 1700000002), "copy source's entry");
    expect(entry(keptInCd, 4, 1700000011), "entry in cd");
    expect(entry(QStringLiteral("kept"), 5, 1700000020), "loose entry");
    expect(entry(QStringLiteral("Info.plist"), 5, 1700000021), "Info.plist's entry");
    // Every update the host was told of, the dead session's included.
    expect(entry(dead, 8, -1), "the dead session's update");
    if (told.value(QStringLiteral("updateStaged"), -1) == 0)
        expect(entry(staged, 6, -1), "staged file's update");
    if (told.value(QStringLiteral("updateAdded"), -1) == 0)
        expect(entry(added, 9, -1), "added file's update");
    if (moved)
        expect(entry(moveTarget, 5, -1) && fileSize(m, utf8(moveSource).c_str()) == 0,
               "the move's entries");
    // What the disk shows of the calls that tell the host nothing.
    if (exists(copied))
        expect(entry(copyTarget, 3, -1), "the copy's entry");
    if (!exists(gone))
        expect(fileSize(m, utf8(removed).c_str()) == 0, "the removed file's entry");
    expect(releaseBackupFileManager(m) == 0, "the clean release");
    QStringList beside =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    beside.sort();
    expect(beside
               == QStringList{QStringLiteral("id"), QStringLiteral("id.xml"),
                              QStringLiteral("id_app.xml")},
           "beside the backup folder: " + utf8(beside.join(QLatin1Char(' '))));
    return wrong;
}

TEST_P(EachCallFailing, LosesNothingTheHostWasToldOf)
{
    const FaultRun run = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.path() + QStringLiteral("/run");

    // The calls the session makes, by kind, with nothing failing; and the results it
    // gives, which a call that is only interrupted must not change.
    std::string problem;
    const Report clean = runSession(folder, run.dies, everyKind, 0, 0, problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(check(folder + QStringLiteral("/root"), clean), std::vector<std::string>());

    int runs = 0, failed = 0;
    std::vector<std::string> firstFailures;
    for (int kind = 0; kind < int(SystemCall::Kinds); ++kind) {
        const quint32 bit = backupfiles::faultKind(SystemCall(kind));
        if (!(run.failure->kinds & bit))
            continue;
        const qint64 calls = clean.value(QLatin1String(kindNames[kind]));
        for (qint64 nth = 1; nth <= calls; ++nth) {
            const Report told =
                runSession(folder, run.dies, bit, quint64(nth), run.failure->error, problem);
            std::vector<std::string> wrong;
            if (!problem.empty())
                wrong.push_back(problem);
            else if (told.value(QStringLiteral("faults")) != 1)
                wrong.push_back("the planned failure was not made");
            else
                wrong = check(folder + QStringLiteral("/root"), told);
#if !defined(_WIN32)
            // An interrupted call is made again: the host sees nothing of it.
            if (run.failure->error == EINTR) {
                // The calls counted, one more for the call made again, aside.
                Report same = told, expected = clean;
                for (const char *counted : kindNames) {
                    same.remove(QLatin1String(counted));
                    expected.remove(QLatin1String(counted));
                }
                same.remove(QStringLiteral("faults"));
                expected.remove(QStringLiteral("faults"));
                if (same != expected)
                    wrong.push_back("the interruption changed a result");
            }
#endif
            ++runs;
            if (!wrong.empty()) {
                ++failed;
                std::string line =
                    std::string(kindNames[kind]) + " call " + std::to_string(nth) + ":";
                for (const std::string &w : wrong)
                    line += " " + w + ";";
                if (firstFailures.size() < 20)
                    firstFailures.push_back(line);
            }
        }
    }
    std::string calls;
    for (int kind = 0; kind < int(SystemCall::Kinds); ++kind)
        calls += std::string(" ") + kindNames[kind] + " "
                 + std::to_string(clean.value(QLatin1String(kindNames[kind])));
    std::printf("%d runs, each failing one call of a session of:%s\n", runs, calls.c_str());
    EXPECT_EQ(failed, 0) << [&] {
        std::string all;
        for (const std::string &f : firstFailures)
            all += f + "\n";
        return all;
    }();
}

std::vector<FaultRun> runs()
{
    std::vector<FaultRun> all;
    for (const Failure &failure : failures)
        for (const bool dies : {false, true})
            all.push_back({&failure, dies});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Session, EachCallFailing, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<FaultRun> &info) {
                             return std::string(info.param.failure->label)
                                    + (info.param.dies ? "ThenTheHostDies" : "");
                         });

} // namespace

int main(int argc, char **argv)
{
    int code = 0;
    if (runChildIfAsked(argc, argv, code))
        return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

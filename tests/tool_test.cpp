// The backupfiles command-line tool, run as a process on real backup folders.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

namespace {

struct Outcome
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

struct Options
{
    QByteArray input;
    QString workingDirectory;
    QString temporaryDirectory;   // TMPDIR of the tool
};

Outcome tool(const QStringList &arguments, const Options &options = Options())
{
    QProcess process;
    process.setProgram(QStringLiteral(BACKUPFILES_TOOL_PATH));
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!options.temporaryDirectory.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), options.temporaryDirectory);
    process.setProcessEnvironment(environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.start();
    Outcome run;
    if (!process.waitForStarted())
        return run;
    process.write(options.input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QStringList lines(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every file and folder below dir with its bytes and modification time, so a test can
// tell that nothing was written, replaced or touched.
struct State
{
    QByteArray bytes;
    qint64 modified;
    bool operator==(const State &other) const
    {
        return bytes == other.bytes && modified == other.modified;
    }
};

QMap<QString, State> everything(const QString &dir)
{
    QMap<QString, State> states;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray bytes;
        if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }
        states.insert(QDir(dir).relativeFilePath(path),
                      State{bytes, info.lastModified().toMSecsSinceEpoch()});
    }
    return states;
}

QStringList names(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

void setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC),
                                 QFileDevice::FileModificationTime));
}

QString stored(const char *domainPath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(domainPath), QCryptographicHash::Sha1).toHex());
}

const QString smsDb = stored("HomeDomain-Library/SMS/sms.db");               // 3d0d7e5f...
const QString addressBook = stored("HomeDomain-Library/AddressBook/AddressBook.sqlitedb");
const QString calendar = stored("HomeDomain-Library/Calendar/Calendar.sqlitedb");

// A small backup: two directories with three stored files (one empty) and two loose
// files, in the catalogue and on disk alike.
const QByteArray catalogueDocument = QStringLiteral(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>3d</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>%1</name>
   <len>12</len>
   <time>1700000001</time>
  </file>
 </dir>
 <dir>
  <name>31</name>
  <len>0</len>
  <time>1700000002</time>
  <file>
   <name>%2</name>
   <len>0</len>
   <time>1700000003</time>
  </file>
  <file>
   <name>31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</name>
   <len>5</len>
   <time>1700000004</time>
  </file>
 </dir>
 <file>
  <name>Info.plist</name>
  <len>7</len>
  <time>1700000005</time>
 </file>
 <file>
  <name>Status.plist</name>
  <len>3</len>
  <time>1700000006</time>
 </file>
</root>
)").arg(smsDb, addressBook).toUtf8();

const QByteArray inventoryDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Applications>
 <Application>
  <Identify>net.whatsapp.WhatsApp</Identify>
  <Container>/private/var/mobile/Containers/Data/Application/6C4D3B2A-1F0E-4D9C-8B7A-6E5F4D3C2B1A</Container>
  <GroupContainers>
   <GroupContainer>/private/var/mobile/Containers/Shared/AppGroup/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D</GroupContainer>
  </GroupContainers>
 </Application>
</Applications>
)";

class Tool : public BackupRoot
{
protected:
    void SetUp() override
    {
        BackupRoot::SetUp();
        writeCatalogue(catalogueDocument);
        writeInventory(inventoryDocument);
        writeFile(QStringLiteral("id/3d/") + smsDb, "sms database");
        writeFile(QStringLiteral("id/31/") + addressBook, "");
        writeFile(QStringLiteral("id/31/31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "12345");
        writeFile(QStringLiteral("id/Info.plist"), "<plist>");
        writeFile(QStringLiteral("id/Status.plist"), "abc");
        makeDir(QStringLiteral("id/Snapshot"));
    }

    // The tool on the fixture's backup: "ls" runs "backupfiles ls ROOT id".
    Outcome run(QStringList arguments, const Options &options = Options()) const
    {
        arguments.insert(1, path());
        arguments.insert(2, QStringLiteral("id"));
        return tool(arguments, options);
    }

    QString document() const { return path(QStringLiteral("id.xml")); }
};

// ---- Usage -----------------------------------------------------------------------

TEST(ToolUsage, HelpForTheToolAndEveryCommand)
{
    const Outcome help = tool({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    const char *const commands[] = {"demo", "ls", "tree", "stat", "check", "verify", "rebuild"};
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(help.out.contains(QByteArray("  ") + command + ' '));
        const Outcome own = tool({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(own.code, 0);
        EXPECT_TRUE(own.out.startsWith(QByteArray("Usage: backupfiles ") + command + ' ')) << own.out.constData();
        EXPECT_TRUE(own.err.isEmpty());
    }
}

// Bad usage gives exit code 2 and one sentence on stderr that names what is at fault.
TEST(ToolUsage, MistakesAreOneSentenceOnStderrWithExitCode2)
{
    const struct
    {
        QStringList arguments;
        const char *named;
    } cases[] = {
        {{}, "no command"},
        {{QStringLiteral("lss")}, "lss"},
        {{QStringLiteral("ls"), QStringLiteral("/r")}, "ROOT ID [DIR]"},
        {{QStringLiteral("stat"), QStringLiteral("/r"), QStringLiteral("id")}, "ROOT ID NAME"},
        {{QStringLiteral("tree"), QStringLiteral("/r"), QStringLiteral("id"), QStringLiteral("--depth")}, "--depth"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id")}, "--categories or --fixed-only"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id"), QStringLiteral("--fixed-only"),
          QStringLiteral("--categories=sms")}, "--categories or --fixed-only"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id"), QStringLiteral("--categories")},
         "--categories needs a value"},
        {{QStringLiteral("rebuild"), QStringLiteral("/r"), QStringLiteral("id"), QStringLiteral("--dry-run=yes")},
         "--dry-run takes no value"},
        {{QStringLiteral("ls"), QStringLiteral("/no/such/root"), QStringLiteral("id")}, "/no/such/root/id.xml"},
        {{QStringLiteral("verify"), QStringLiteral("/no/such/root"), QStringLiteral("id")}, "/no/such/root/id.xml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Outcome run = tool(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
        EXPECT_EQ(lines(run.err).size(), 1) << run.err.constData();
        EXPECT_TRUE(run.err.startsWith("backupfiles")) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.constData();
    }
}

TEST_F(Tool, UnknownCategoryListsTheValidNames)
{
    const Outcome check = run({QStringLiteral("check"), QStringLiteral("--categories"), QStringLiteral("sms,sns")});
    EXPECT_EQ(check.code, 2);
    EXPECT_EQ(lines(check.err).size(), 1);
    EXPECT_TRUE(check.err.contains("\"sns\""));
    for (const char *name : {"addressbook", "sms", "whatsapp", "notes", "kik", "line", "facebook",
                             "tencentxin", "tencentmqq", "calendar", "safari", "callhistory",
                             "voicemail", "viber", "reminders"})
        EXPECT_TRUE(check.err.contains(name)) << name;
}

TEST_F(Tool, DamagedCatalogueIsUnreadableInput)
{
    writeCatalogue("<!DOCTYPE files>\n<root><dir><name>3d</name></root>\n");
    for (const char *command : {"ls", "tree", "verify"}) {
        SCOPED_TRACE(command);
        const Outcome shown = run({QString::fromLatin1(command)});
        EXPECT_EQ(shown.code, 2);
        EXPECT_TRUE(shown.out.isEmpty());
        EXPECT_EQ(lines(shown.err).size(), 1);
        EXPECT_TRUE(shown.err.contains(document().toUtf8() + " is damaged")) << shown.err.constData();
    }
}

// A host released a manager over a damaged document: the library kept the damaged
// bytes beside the new document, which lists only what that session knew.
TEST_F(Tool, DamagedCopyBesideTheCatalogueIsNoted)
{
    writeFile(QStringLiteral("id.xml.damaged"), "<root><dir>");
    const Outcome ls = run({QStringLiteral("ls")});
    EXPECT_EQ(ls.code, 0);
    EXPECT_EQ(lines(ls.out).size(), 5);
    EXPECT_EQ(lines(ls.err).size(), 1);
    EXPECT_TRUE(ls.err.contains(path(QStringLiteral("id.xml.damaged")).toUtf8())) << ls.err.constData();
}

// ---- ls, tree, stat --------------------------------------------------------------

TEST_F(Tool, LsShowsTheTopLevelAndOneDirectoryWithTotals)
{
    const Outcome top = run({QStringLiteral("ls")});
    EXPECT_EQ(top.code, 0) << top.err.constData();
    EXPECT_EQ(QString::fromUtf8(top.out),
              QStringLiteral("d          0  2023-11-14T22:13:20Z  3d\n"
                             "d          0  2023-11-14T22:13:22Z  31\n"
                             "-          7  2023-11-14T22:13:25Z  Info.plist\n"
                             "-          3  2023-11-14T22:13:26Z  Status.plist\n"
                             "4 entries: 2 directories, 2 files, 10 bytes\n"));

    // An empty file is listed like any other: a device that misses one starts over.
    const Outcome directory = run({QStringLiteral("ls"), QStringLiteral("31")});
    EXPECT_EQ(directory.code, 0);
    EXPECT_EQ(QString::fromUtf8(directory.out),
              QStringLiteral("-          0  2023-11-14T22:13:23Z  %1\n"
                             "-          5  2023-11-14T22:13:24Z  31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
                             "2 entries: 0 directories, 2 files, 5 bytes\n").arg(addressBook));
    EXPECT_EQ(run({QStringLiteral("ls"), QStringLiteral("/31/")}).out, directory.out);
}

TEST_F(Tool, LsOfWhatIsNoDirectoryIsAFinding)
{
    for (const char *name : {"ff", "Info.plist"}) {
        SCOPED_TRACE(name);
        const Outcome ls = run({QStringLiteral("ls"), QString::fromLatin1(name)});
        EXPECT_EQ(ls.code, 1);
        EXPECT_TRUE(ls.out.isEmpty());
        EXPECT_TRUE(ls.err.contains(name));
    }
}

TEST_F(Tool, TreeShowsBothLevels)
{
    const Outcome tree = run({QStringLiteral("tree")});
    EXPECT_EQ(tree.code, 0) << tree.err.constData();
    EXPECT_EQ(QString::fromUtf8(tree.out),
              QStringLiteral("d          0  2023-11-14T22:13:20Z  3d\n"
                             "-         12  2023-11-14T22:13:21Z    %1\n"
                             "d          0  2023-11-14T22:13:22Z  31\n"
                             "-          0  2023-11-14T22:13:23Z    %2\n"
                             "-          5  2023-11-14T22:13:24Z    31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
                             "-          7  2023-11-14T22:13:25Z  Info.plist\n"
                             "-          3  2023-11-14T22:13:26Z  Status.plist\n"
                             "7 entries: 2 directories, 5 files, 27 bytes\n").arg(smsDb, addressBook));
}

TEST_F(Tool, JsonForScripts)
{
    const Outcome tree = run({QStringLiteral("tree"), QStringLiteral("--json")});
    ASSERT_EQ(tree.code, 0);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(tree.out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << tree.out.constData();
    EXPECT_EQ(object.value(QStringLiteral("catalogue")).toString(), document());
    const QJsonArray entries = object.value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 4);
    const QJsonObject sms = entries.at(0).toObject().value(QStringLiteral("children")).toArray().at(0).toObject();
    EXPECT_EQ(sms.value(QStringLiteral("name")).toString(), smsDb);
    EXPECT_EQ(sms.value(QStringLiteral("type")).toString(), QStringLiteral("file"));
    EXPECT_EQ(sms.value(QStringLiteral("size")).toInt(), 12);
    EXPECT_EQ(sms.value(QStringLiteral("time")).toString(), QStringLiteral("2023-11-14T22:13:21Z"));
    EXPECT_EQ(sms.value(QStringLiteral("seconds")).toDouble(), 1700000001.0);
    const QJsonObject totals = object.value(QStringLiteral("totals")).toObject();
    EXPECT_EQ(totals.value(QStringLiteral("directories")).toInt(), 2);
    EXPECT_EQ(totals.value(QStringLiteral("files")).toInt(), 5);
    EXPECT_EQ(totals.value(QStringLiteral("bytes")).toInt(), 27);

    const Outcome ls = run({QStringLiteral("ls"), QStringLiteral("3d"), QStringLiteral("--json")});
    const QJsonObject listing = QJsonDocument::fromJson(ls.out).object();
    EXPECT_EQ(listing.value(QStringLiteral("directory")).toString(), QStringLiteral("3d"));
    EXPECT_EQ(listing.value(QStringLiteral("entries")).toArray().size(), 1);
}

TEST_F(Tool, StatShowsOneEntryAndWhereItIsListed)
{
    const Outcome file = run({QStringLiteral("stat"), smsDb});
    EXPECT_EQ(file.code, 0);
    EXPECT_EQ(lines(file.out),
              (QStringList{QStringLiteral("name    ") + smsDb, QStringLiteral("type    file"),
                           QStringLiteral("size    12 bytes"),
                           QStringLiteral("time    2023-11-14T22:13:21Z (1700000001)"),
                           QStringLiteral("listed  directory 3d")}));

    const Outcome directory = run({QStringLiteral("stat"), QStringLiteral("31"), QStringLiteral("--json")});
    const QJsonObject object = QJsonDocument::fromJson(directory.out).object();
    EXPECT_EQ(object.value(QStringLiteral("type")).toString(), QStringLiteral("dir"));
    EXPECT_EQ(object.value(QStringLiteral("count")).toInt(), 2);
    EXPECT_EQ(object.value(QStringLiteral("listed")).toArray(), QJsonArray{QString()});

    // The lookups take a bare name, not a path.
    for (const char *missing : {"3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", "info.plist"}) {
        SCOPED_TRACE(missing);
        const Outcome none = run({QStringLiteral("stat"), QString::fromLatin1(missing)});
        EXPECT_EQ(none.code, 1);
        EXPECT_TRUE(none.out.isEmpty());
        EXPECT_EQ(lines(none.err).size(), 1);
    }
}

// ---- check -----------------------------------------------------------------------

const QByteArray offered = QStringLiteral(
    "/var/mobile/Library/SMS/sms.db\tid/Snapshot/3d/%1\n"
    "/var/mobile/Media/DCIM/100APPLE/IMG_0001.HEIC\tid/Snapshot/5d/5d1ba4e5e1c4e4a0a1b4d1e1f0c0a0b0c0d0e0f1\n"
    "/var/mobile/Containers/Shared/AppGroup/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D/ChatStorage.sqlite\tid/Snapshot/7c/7c7fba66680ef796b916b067077cc246adacf01d\r\n"
    "\n"
    "/var/mobile/Library/CallHistoryDB/CallHistory.storedata\tid/Snapshot/5a/5a4935c78a5255723f707230a451d79c540d2741\n"
    "/var/mobile/Library/Calendar/Calendar.sqlitedb\n").arg(smsDb).toUtf8();

TEST_F(Tool, CheckPrintsTheAcceptedLinesAndCountsOnStderr)
{
    writeFile(QStringLiteral("offered.txt"), offered);
    const Outcome check = run({QStringLiteral("check"), QStringLiteral("--categories"),
                           QStringLiteral("sms,WhatsApp"), path(QStringLiteral("offered.txt"))});
    EXPECT_EQ(check.code, 0) << check.err.constData();
    EXPECT_EQ(lines(check.out),
              (QStringList{QStringLiteral("/var/mobile/Library/SMS/sms.db\tid/Snapshot/3d/") + smsDb,
                           QStringLiteral("/var/mobile/Containers/Shared/AppGroup/A1B2C3D4-E5F6-4A7B-8C9D-"
                                          "0E1F2A3B4C5D/ChatStorage.sqlite\tid/Snapshot/7c/"
                                          "7c7fba66680ef796b916b067077cc246adacf01d")}));
    EXPECT_TRUE(check.err.contains("2 of 5 accepted")) << check.err.constData();

    // A line without a TAB is a device path alone.
    const Outcome calendar = run({QStringLiteral("check"), QStringLiteral("--categories=reminders"),
                              path(QStringLiteral("offered.txt"))});
    EXPECT_EQ(lines(calendar.out), QStringList{QStringLiteral("/var/mobile/Library/Calendar/Calendar.sqlitedb")});
}

TEST_F(Tool, CheckFixedOnlyReadsStandardInput)
{
    Options options;
    options.input = offered;
    for (const QStringList &source : {QStringList{}, QStringList{QStringLiteral("-")}}) {
        SCOPED_TRACE(source.join(QString()).toStdString());
        const Outcome check = run(QStringList{QStringLiteral("check"), QStringLiteral("--fixed-only")} + source, options);
        EXPECT_EQ(check.code, 0);
        EXPECT_EQ(lines(check.out),
                  QStringList{QStringLiteral("/var/mobile/Library/CallHistoryDB/CallHistory.storedata\t"
                                             "id/Snapshot/5a/5a4935c78a5255723f707230a451d79c540d2741")});
        EXPECT_TRUE(check.err.contains("1 of 5 accepted")) << check.err.constData();
    }
}

TEST_F(Tool, CheckWithoutInventoryNotesItAndGoesOn)
{
    QFile::remove(path(QStringLiteral("id_app.xml")));
    Options options;
    options.input = offered;
    const Outcome check = run({QStringLiteral("check"), QStringLiteral("--categories=whatsapp,sms")}, options);
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(lines(check.out).size(), 1);
    EXPECT_TRUE(check.err.contains("id_app.xml")) << check.err.constData();

    const Outcome missing = run({QStringLiteral("check"), QStringLiteral("--fixed-only"), path(QStringLiteral("none.txt"))});
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.err.contains("none.txt"));
}

// ---- verify and rebuild ----------------------------------------------------------

TEST_F(Tool, VerifyFindsNothingWhenCatalogueAndDiskAgree)
{
    // Whatever waits in the staging folder is not the catalogue's business.
    writeFile(QStringLiteral("id/Snapshot/3d/") + smsDb, "newer content");
    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 0) << verify.out.constData();
    EXPECT_EQ(lines(verify.out).size(), 1);
    EXPECT_TRUE(verify.out.startsWith("verify: no findings")) << verify.out.constData();
}

TEST_F(Tool, VerifyReportsEachDriftOnItsOwnLine)
{
    QFile::remove(path(QStringLiteral("id/3d/") + smsDb));
    writeFile(QStringLiteral("id/Info.plist"), "<plist></plist>");
    writeFile(QStringLiteral("id/Manifest.db"), "SQLite format 3");
    writeFile(QStringLiteral("id/20/") + calendar, "calendar");
    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 1);
    EXPECT_EQ(lines(verify.out),
              (QStringList{QStringLiteral("untracked 20/: on disk, not in the catalogue"),
                           QStringLiteral("untracked 20/%1: on disk, not in the catalogue").arg(calendar),
                           QStringLiteral("missing   3d/%1: in the catalogue, not on disk").arg(smsDb),
                           QStringLiteral("size      Info.plist: 7 bytes in the catalogue, 15 on disk"),
                           QStringLiteral("untracked Manifest.db: on disk, not in the catalogue"),
                           QStringLiteral("verify: 5 findings (1 missing, 1 size, 3 untracked) between 7 "
                                          "catalogue entries and 9 entries on disk")}));

    const Outcome json = run({QStringLiteral("verify"), QStringLiteral("--json")});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(QJsonDocument::fromJson(json.out).object().value(QStringLiteral("findings")).toArray().size(), 5);
}

TEST_F(Tool, VerifyTellsAFileListedInTheWrongPlace)
{
    // A stored file reported before its directory is listed at the top level.
    writeCatalogue(QStringLiteral("<!DOCTYPE files>\n<root><dir><name>3d</name><len>0</len><time>1</time></dir>"
                                  "<file><name>%1</name><len>12</len><time>2</time></file></root>\n")
                       .arg(smsDb).toUtf8());
    QDir(path(QStringLiteral("id"))).removeRecursively();
    writeFile(QStringLiteral("id/3d/") + smsDb, "sms database");
    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 1);
    EXPECT_EQ(lines(verify.out).first(),
              QStringLiteral("moved     %1: listed at the top level in the catalogue, stored as 3d/%1 on disk").arg(smsDb));
}

TEST_F(Tool, RebuildRecordsTheFolderAsItStandsAndVerifyThenFindsNothing)
{
    QFile::remove(path(QStringLiteral("id/3d/") + smsDb));
    writeFile(QStringLiteral("id/Info.plist"), "<plist></plist>");
    writeFile(QStringLiteral("id/20/") + calendar, "calendar");
    writeFile(QStringLiteral("id/Snapshot/20/") + calendar, "staged calendar");
    setModified(path(QStringLiteral("id/20/") + calendar), 1710000000);
    setModified(path(QStringLiteral("id/Info.plist")), 1710000001);
    const QByteArray before = catalogue();
    const QMap<QString, State> backup = everything(path(QStringLiteral("id")));
    ASSERT_EQ(run({QStringLiteral("verify")}).code, 1);

    const Outcome rebuild = run({QStringLiteral("rebuild")});
    EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
    EXPECT_TRUE(rebuild.err.isEmpty()) << rebuild.err.constData();
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), before);
    EXPECT_EQ(everything(path(QStringLiteral("id"))), backup) << "a file of the backup was touched";

    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 0) << verify.out.constData();

    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(listing(manager, ""), (std::vector<std::string>{"20", "31", "3d", "Info.plist", "Status.plist"}));
    EXPECT_EQ(listing(manager, "/20"), std::vector<std::string>{calendar.toStdString()});
    EXPECT_EQ(listing(manager, "/3d"), std::vector<std::string>{});
    EXPECT_EQ(fileSize(manager, calendar.toUtf8().constData()), 8);
    EXPECT_EQ(fileTime(manager, calendar.toUtf8().constData()), 1710000000);
    EXPECT_EQ(fileSize(manager, "Info.plist"), 15);
    EXPECT_EQ(fileTime(manager, "Info.plist"), 1710000001);
    EXPECT_EQ(isDir(manager, "Snapshot"), 0);
    delete manager;
}

TEST_F(Tool, RebuildWritesWhatTheLibraryItselfSaves)
{
    QFile::remove(document());
    ASSERT_EQ(run({QStringLiteral("rebuild")}).code, 0);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.bak")));
    const QByteArray rebuilt = catalogue();
    ASSERT_FALSE(rebuilt.isEmpty());
    EXPECT_FALSE(rebuilt.startsWith("<?xml")) << "the library writes no declaration";
    EXPECT_EQ(releaseBackupFileManager(creatBackupFileManager(root().c_str(), "id")), 0);
    EXPECT_EQ(catalogue(), rebuilt);
}

TEST_F(Tool, RebuildKeepsADamagedDocumentAndNeverOverwritesAKeptOne)
{
    const QByteArray damaged = "<!DOCTYPE files>\n<root><dir><name>3d";
    writeCatalogue(damaged);
    ASSERT_EQ(run({QStringLiteral("rebuild")}).code, 0);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), damaged);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));

    const QMap<QString, State> rootBefore = everything(path());
    const Outcome again = run({QStringLiteral("rebuild")});
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(lines(again.err).size(), 1);
    EXPECT_TRUE(again.err.contains(path(QStringLiteral("id.xml.bak")).toUtf8()));
    EXPECT_EQ(everything(path()), rootBefore);
}

TEST_F(Tool, RebuildLeavesOutWhatTheCatalogueCannotHold)
{
    writeFile(QStringLiteral("id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d2"), "39 characters");
    writeFile(QStringLiteral("id/3d/ab0d7e5fb2ce288813306e4d4636395e047a3d28"), "other prefix");
    writeFile(QStringLiteral("id/3d/sub/x"), "nested");
    writeFile(QStringLiteral("id/abc/x"), "long directory name");
    const Outcome rebuild = run({QStringLiteral("rebuild")});
    EXPECT_EQ(rebuild.code, 0);
    EXPECT_EQ(lines(rebuild.err).size(), 4) << rebuild.err.constData();
    for (const char *left : {"3d/3d0d7e5fb2ce288813306e4d4636395e047a3d2:", "3d/ab0d7e5fb2ce", "3d/sub/", "abc/"})
        EXPECT_TRUE(rebuild.err.contains(left)) << left;
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(listing(manager, "/3d"), std::vector<std::string>{smsDb.toStdString()});
    EXPECT_EQ(countInDir(manager, ""), 4u);
    delete manager;
}

TEST_F(Tool, RebuildDryRunPrintsThePlanAndWritesNothing)
{
    QFile::remove(path(QStringLiteral("id/Status.plist")));
    setModified(path(QStringLiteral("id/Info.plist")), 1720000000);
    const QMap<QString, State> before = everything(path());
    const Outcome dry = run({QStringLiteral("rebuild"), QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.code, 0);
    const QStringList printed = lines(dry.out);
    EXPECT_TRUE(printed.contains(QStringLiteral("-          7  2024-07-03T09:46:40Z  Info.plist"))) << dry.out.constData();
    EXPECT_FALSE(dry.out.contains("Status.plist"));
    EXPECT_TRUE(printed.contains(QStringLiteral("would write ") + document()));
    EXPECT_EQ(everything(path()), before);
}

// ---- Read-only commands ----------------------------------------------------------

// releaseBackupFileManager rewrites the catalogue document (and keeps a damaged one
// aside); the commands that only look must never get that far.
TEST_F(Tool, ReadOnlyCommandsWriteNoDocument)
{
    writeFile(QStringLiteral("offered.txt"), offered);
    const QByteArray damaged = "<!DOCTYPE files>\n<root><dir><name>3d";
    for (const QByteArray &document : {catalogueDocument, damaged}) {
        writeCatalogue(document);
        setModified(path(QStringLiteral("id.xml")), 1577836800);
        setModified(path(QStringLiteral("id_app.xml")), 1577836800);
        const QMap<QString, State> before = everything(path());
        const QStringList commands[] = {
            {QStringLiteral("ls")},
            {QStringLiteral("ls"), QStringLiteral("31"), QStringLiteral("--json")},
            {QStringLiteral("tree")},
            {QStringLiteral("stat"), QStringLiteral("Info.plist")},
            {QStringLiteral("check"), QStringLiteral("--categories=sms"), path(QStringLiteral("offered.txt"))},
            {QStringLiteral("check"), QStringLiteral("--fixed-only"), path(QStringLiteral("offered.txt"))},
            {QStringLiteral("verify")},
        };
        for (const QStringList &command : commands) {
            SCOPED_TRACE((command.join(QLatin1Char(' ')) + (document == damaged ? QStringLiteral(" (damaged)") : QString()))
                             .toStdString());
            const Outcome shown = run(command);
            EXPECT_NE(shown.code, -1);
            EXPECT_EQ(everything(path()), before);
        }
    }
}

// ---- demo ------------------------------------------------------------------------

const char demoId[] = "c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab";

TEST(ToolDemo, RunsAWholeSessionInsideItsFolder)
{
    QTemporaryDir parent;
    QTemporaryDir temporary;
    QTemporaryDir workingDirectory;
    const QString dir = parent.path() + QStringLiteral("/demo");
    Options options;
    options.temporaryDirectory = temporary.path();
    options.workingDirectory = workingDirectory.path();
    const Outcome demo = tool({QStringLiteral("demo"), dir}, options);
    ASSERT_EQ(demo.code, 0) << demo.err.constData();
    EXPECT_TRUE(demo.err.isEmpty()) << demo.err.constData();

    // Every step of a host session, through the flat functions, in order.
    const QString out = QString::fromUtf8(demo.out);
    int at = 0;
    for (const char *call : {"creatBackupFileManager", "accept", "reject", "updateDir", "updateFile",
                             "moveFileoutSnapshot", "moveFile ", "copyFile", "removeFile",
                             "countInDir", "releaseBackupFileManager = 0"}) {
        const int found = out.indexOf(QLatin1String(call), at);
        EXPECT_GE(found, 0) << call << " missing or out of order";
        at = qMax(at, found);
    }
    const QString document = dir + QLatin1Char('/') + QLatin1String(demoId) + QStringLiteral(".xml");
    EXPECT_TRUE(out.endsWith(QStringLiteral("Written: %1\nLook again with: backupfiles tree %2 %3   (or verify)\n")
                                 .arg(document, dir, QLatin1String(demoId))))
        << demo.out.constData();

    // Nothing outside the demo's folder.
    EXPECT_EQ(names(parent.path()), QStringList{QStringLiteral("demo")});
    EXPECT_EQ(names(temporary.path()), QStringList{});
    EXPECT_EQ(names(workingDirectory.path()), QStringList{});
    EXPECT_EQ(names(dir), (QStringList{QLatin1String(demoId), QLatin1String(demoId) + QStringLiteral(".xml"),
                                       QLatin1String(demoId) + QStringLiteral("_app.xml")}));

    // The session left a catalogue that agrees with the folder.
    const Outcome verify = tool({QStringLiteral("verify"), dir, QLatin1String(demoId)});
    EXPECT_EQ(verify.code, 0) << verify.out.constData();

    // It ends with the tree of the document it wrote and that document's path.
    const Outcome tree = tool({QStringLiteral("tree"), dir, QLatin1String(demoId)});
    QStringList expected = lines(tree.out);
    for (QString &line : expected)
        line.prepend(QStringLiteral("  "));
    EXPECT_TRUE(out.contains(QStringLiteral("The catalogue now, as the next session reads it:\n")
                             + expected.join(QLatin1Char('\n')) + QStringLiteral("\n\nWritten: ")))
        << demo.out.constData();
}

TEST(ToolDemo, SessionEndsWithTheExpectedCatalogue)
{
    QTemporaryDir parent;
    const QString dir = parent.path() + QStringLiteral("/demo");
    ASSERT_EQ(tool({QStringLiteral("demo"), dir}).code, 0);
    const QByteArray root = dir.toUtf8();
    BackupFilesManager *manager = creatBackupFileManager(root.constData(), demoId);
    const QString chatBefore = stored("AppDomain-net.whatsapp.WhatsApp-Documents/ChatStorage.sqlite");
    const QString chatAfter = stored("AppDomainGroup-group.net.whatsapp.WhatsApp.shared-ChatStorage.sqlite");
    const QString photo = stored("CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.HEIC");
    const QString copy = stored("HomeDomain-Library/AddressBook/AddressBookImages.sqlitedb");
    const QString notSelected = stored("HomeDomain-Library/Safari/Bookmarks.db");
    // Refreshed, new, moved, copied and removed entries.
    EXPECT_EQ(fileSize(manager, smsDb.toUtf8().constData()), 24576);
    EXPECT_EQ(listing(manager, "/20"), std::vector<std::string>{calendar.toStdString()});
    EXPECT_EQ(fileSize(manager, chatAfter.toUtf8().constData()), 16384);
    EXPECT_EQ(fileTime(manager, chatBefore.toUtf8().constData()), 0);
    EXPECT_EQ(fileSize(manager, copy.toUtf8().constData()), 4096);
    EXPECT_EQ(fileTime(manager, photo.toUtf8().constData()), 0);
    EXPECT_EQ(fileTime(manager, notSelected.toUtf8().constData()), 0);
    EXPECT_EQ(fileSize(manager, "Manifest.db"), 12288);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/%1/Snapshot/Manifest.db").arg(QLatin1String(demoId))));
    delete manager;
}

TEST(ToolDemo, WithoutAFolderItMakesAndPrintsATemporaryOne)
{
    QTemporaryDir temporary;
    Options options;
    options.temporaryDirectory = temporary.path();
    const Outcome demo = tool({QStringLiteral("demo")}, options);
    ASSERT_EQ(demo.code, 0) << demo.err.constData();
    const QStringList made = names(temporary.path());
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made.first().startsWith(QStringLiteral("backupfiles-demo-")));
    EXPECT_TRUE(demo.out.startsWith(QStringLiteral("The sample backup root (ROOT below) is %1/%2\n")
                                        .arg(QDir(temporary.path()).canonicalPath(), made.first())
                                        .toUtf8())
                || demo.out.startsWith(QStringLiteral("The sample backup root (ROOT below) is %1/%2\n")
                                           .arg(temporary.path(), made.first())
                                           .toUtf8()))
        << demo.out.constData();
}

TEST(ToolDemo, RefusesAFolderThatHoldsSomething)
{
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/keep"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Outcome demo = tool({QStringLiteral("demo"), dir.path()});
    EXPECT_EQ(demo.code, 2);
    EXPECT_TRUE(demo.err.contains(dir.path().toUtf8()));
    EXPECT_EQ(names(dir.path()), QStringList{QStringLiteral("keep")});
}

} // namespace

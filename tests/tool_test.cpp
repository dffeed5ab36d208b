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
#include <QSet>

#include <functional>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// What one run of the tool left behind. The code stays -1 when the tool did not start, ran past
// the time limit or crashed, which keeps such a run apart from the documented exit codes 0 to 3.
struct Outcome
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

struct Options
{
    // Written to the tool's standard input, which is closed right after it; when empty, the tool
    // meets the end of its input at once.
    QByteArray input;
    // When empty, the tool inherits the working directory of the test program.
    QString workingDirectory;
    QString temporaryDirectory; // the tool's temporary folder: TMPDIR, and TMP and TEMP on Windows
    QString outputFile;         // standard output, instead of a pipe
};

// Runs the tool to its end and collects its exit code and both streams. Environment, working
// directory and redirection have to be set before start, because QProcess applies them when it
// creates the child. A run that does not start or is still going after 60 seconds comes back with
// code -1 and no output, so a hanging tool fails its test instead of stopping the suite.
Outcome tool(const QStringList &arguments, const Options &options = Options())
{
    QProcess process;
    process.setProgram(QStringLiteral(BACKUPFILES_TOOL_PATH));
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!options.temporaryDirectory.isEmpty()) {
        environment.insert(QStringLiteral("TMPDIR"), options.temporaryDirectory);
#if defined(_WIN32)
        // What GetTempPathW, and so QDir::tempPath, reads there.
        const QString native = QDir::toNativeSeparators(options.temporaryDirectory);
        // The test program's own values are replaced for the child alone; the environment here is
        // a copy, so the next run starts from the system's again.
        environment.insert(QStringLiteral("TMP"), native);
        environment.insert(QStringLiteral("TEMP"), native);
#endif
    }
    process.setProcessEnvironment(environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    // Append opens the target without cutting it, which also suits a device such as /dev/full.
    // With this redirection nothing comes through the pipe, so the outcome's out stays empty and
    // just err can be examined.
    if (!options.outputFile.isEmpty())
        process.setStandardOutputFile(options.outputFile, QIODevice::Append);
    process.start();
    Outcome run;
    if (!process.waitForStarted())
        return run;
    process.write(options.input);
    // Gives the tool the end of its input once everything is written. Without it, a command that
    // reads standard input would wait for more until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed child to be gone, so that the QProcess is not destroyed while its
        // process still runs.
        process.waitForFinished();
        return run;
    }
    // After a crash QProcess has no meaningful exit code, so a tool that died by a signal is
    // reported as -1 and cannot pass for one that ended with 0 or 1.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QStringList lines(const QByteArray &text)
{
    // The final line end adds no entry: "a\nb\n" gives 2 lines and empty output gives 0, which
    // lets tests count messages by size(). Blank lines vanish too, so they are not counted, while
    // a carriage return stays part of its line and would show up in a comparison.
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every file and folder below dir with its bytes and modification time, so a test can
// tell that nothing was written, replaced or touched.
struct State
{
    // Empty for a folder, and also for a file that could not be opened for reading.
    QByteArray bytes;
    // In milliseconds since the epoch: a file rewritten with the same bytes still differs from its
    // former state by this value.
    qint64 modified;
    bool operator==(const State &other) const
    {
        return bytes == other.bytes && modified == other.modified;
    }
};

// Takes a snapshot of dir, keyed by the path relative to it. Tests take one before and one after a
// command and compare the two maps: a new, missing, changed or rewritten entry at any depth makes
// them unequal. Since modification times count, a test must not touch the folder itself between
// the two.
QMap<QString, State> everything(const QString &dir)
{
    QMap<QString, State> states;
    // Hidden and system entries are included so that a leftover temporary file with a leading dot
    // is noticed as well.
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

// The names directly inside dir, not those further down, sorted by name as QDir does by default.
// Hidden entries are included; a folder that cannot be read gives an empty list.
QStringList names(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                               | QDir::System);
}

// Gives a file a fixed modification time, so that a test can expect an exact time or notice a
// later write. A failed ASSERT in here leaves just this helper: the calling test is marked as
// failed but goes on.
void setModified(const QString &path, qint64 seconds)
{
    QFile file(path);
    // QFile sets the time through an open handle, so the file must exist and be open first; the
    // bytes are not changed.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC),
                                 QFileDevice::FileModificationTime));
}

// The name under which the backup stores a file: the SHA-1 of "domain-path" in lower-case hex,
// always 40 characters. In this file's layout the first two characters name the folder, so a hash
// that starts with 3d0d lies in "id/3d/".
QString stored(const char *domainPath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(domainPath), QCryptographicHash::Sha1).toHex());
}

// Must stay above catalogueDocument and offered, which put it into their text while the program
// initialises its globals: within one file that happens in the order of definition, and a later
// place would give them an empty name.
const QString smsDb = stored("HomeDomain-Library/SMS/sms.db"); // 3d0d7e5f...
// Its hash starts with 31, the directory in which the sample catalogue lists it with 0 bytes.
const QString addressBook = stored("HomeDomain-Library/AddressBook/AddressBook.sqlitedb");
// Its hash starts with 20, a directory that the sample catalogue and folder both lack. Tests use
// it as the file that is new.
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
)")
                                         .arg(smsDb, addressBook)
                                         .toUtf8();

// One application with a data container and one shared group container. The group container's
// identifier, A1B2C3D4 and so on, returns in the third line of the offered files; that match is
// what ties the chat database there to this application. Here the path starts with /private/var,
// there with /var.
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

// The sample backup that most tests start from. Catalogue and disk agree in names and sizes, so
// verify has no findings at first and each test adds just the difference it is about. Modification
// times on disk are not set and differ from the catalogue's.
class Tool : public BackupRoot
{
protected:
    // Also called from inside tests that empty the root and need the same start again for their
    // next round, so it has to work more than once on the same fixture.
    void SetUp() override
    {
        BackupRoot::SetUp();
        writeCatalogue(catalogueDocument);
        writeInventory(inventoryDocument);
        // Twelve bytes, as the catalogue says. The files below match their listed lengths in the
        // same way, with 0, 5, 7 and 3 bytes; changing a text here without the document would turn
        // into a size finding.
        writeFile(QStringLiteral("id/3d/") + smsDb, "sms database");
        writeFile(QStringLiteral("id/31/") + addressBook, "");
        writeFile(QStringLiteral("id/31/31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "12345");
        writeFile(QStringLiteral("id/Info.plist"), "<plist>");
        writeFile(QStringLiteral("id/Status.plist"), "abc");
        // The staging folder, which the catalogue does not list; an entry for it among verify's
        // findings would be a mistake.
        makeDir(QStringLiteral("id/Snapshot"));
    }

    // The tool on the fixture's backup: "ls" runs "backupfiles ls ROOT id".
    Outcome run(QStringList arguments, const Options &options = Options()) const
    {
        // Root and id go directly behind the command name, so the list must not be empty: {"ls",
        // "31", "--json"} becomes "ls ROOT id 31 --json". Commands without these two arguments,
        // such as diff, are run through tool() instead.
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
    // The short option has to give the very same text, so the later checks on help.out hold for
    // both.
    EXPECT_EQ(tool({QStringLiteral("-h")}).out, help.out);
    // Kept by hand: a command added to the tool has to be added here as well, or its help goes
    // untested.
    const char *const commands[] = {"demo",   "ls",      "tree",    "stat",    "check",
                                    "verify", "rebuild", "restore", "recover", "diff"};
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        // The spaces around the name make it stand as a word of its own in the command list, so a
        // mention inside another word is not enough.
        EXPECT_TRUE(help.out.contains(QByteArray("  ") + command + ' '));
        const QString name = QString::fromLatin1(command);
        const Outcome own = tool({name, QStringLiteral("--help")});
        EXPECT_EQ(own.code, 0);
        EXPECT_TRUE(own.out.startsWith(QByteArray("Usage: backupfiles ") + command + ' '))
            << own.out.constData();
        EXPECT_TRUE(own.err.isEmpty());
        // Three ways to ask for one command's help, "ls --help", "help ls" and "ls -h", have to
        // agree byte for byte.
        EXPECT_EQ(tool({QStringLiteral("help"), name}).out, own.out);
        EXPECT_EQ(tool({name, QStringLiteral("-h")}).out, own.out);
    }
    // Every exit code with its meaning.
    for (const char *code :
         {"\n  0  done", "\n  1  a finding", "\n  2  bad usage", "\n  3  refused for safety"})
        EXPECT_TRUE(help.out.contains(code)) << code;
    for (const char *version : {"--version", "-V"}) {
        const Outcome shown = tool({QString::fromLatin1(version)});
        EXPECT_EQ(shown.code, 0);
        // Fixes the form, three numbers separated by dots on a single line, and leaves the numbers
        // open, so raising the version needs no change here.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^backupfiles \\d+\\.\\d+\\.\\d+\n$"))
                        .match(QString::fromUtf8(shown.out))
                        .hasMatch())
            << shown.out.constData();
    }
}

// Bad usage gives exit code 2 and one sentence on stderr that names what is at fault.
TEST(ToolUsage, MistakesAreOneSentenceOnStderrWithExitCode2)
{
    // Each row is a complete command line and a piece of text that its message must contain. The
    // rows go through tool() and not run(), because in many of them the root or the id is missing
    // or is itself the mistake. The last two rows show that a catalogue that is not there counts
    // as bad input too, with the full path of the document in the message.
    const struct
    {
        QStringList arguments;
        const char *named;
    } cases[] = {
        {{}, "no command"},
        {{QStringLiteral("lss")}, "lss"},
        {{QStringLiteral("ls"), QStringLiteral("/r")}, "ROOT ID [DIR]"},
        {{QStringLiteral("stat"), QStringLiteral("/r"), QStringLiteral("id")}, "ROOT ID NAME"},
        {{QStringLiteral("tree"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--depth")},
         "--depth"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id")},
         "--categories, --flags or --fixed-only"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--fixed-only"), QStringLiteral("--categories=sms")},
         "--categories, --flags or --fixed-only"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--categories")},
         "missing value after --categories"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--flags=0x1g")},
         "0x1g"},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--flags=-1")},
         "-1"},
        {{QStringLiteral("rebuild"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--dry-run=yes")},
         "unexpected value after --dry-run"},
        {{QStringLiteral("tree"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--json"), QStringLiteral("--json")},
         "--json is given twice"},
        {{QStringLiteral("ls"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--json"), QStringLiteral("--json-lines")},
         "not both"},
        {{QStringLiteral("restore"), QStringLiteral("/r"), QStringLiteral("id"),
          QStringLiteral("--from=old")},
         "old"},
        {{QStringLiteral("help"), QStringLiteral("lss")}, "lss"},
        {{QStringLiteral("diff"), QStringLiteral("/r/a.xml")}, "A.xml B.xml"},
        // What the documents' paths would be made of: ROOT/ID.xml must lie in ROOT.
        {{QStringLiteral("rebuild"), QString(), QString(), QStringLiteral("--dry-run")},
         "ROOT is empty"},
        {{QStringLiteral("ls"), QStringLiteral("/r"), QString()}, "ID is empty"},
        {{QStringLiteral("verify"), QStringLiteral("/r"), QStringLiteral("/")}, "ID is empty"},
        {{QStringLiteral("tree"), QStringLiteral("/r"), QStringLiteral("a/b")}, "\"a/b\""},
        {{QStringLiteral("check"), QStringLiteral("/r"), QStringLiteral(".."),
          QStringLiteral("--fixed-only")},
         "\"..\""},
        {{QStringLiteral("ls"), QStringLiteral("/no/such/root"), QStringLiteral("id")},
         "/no/such/root/id.xml"},
        {{QStringLiteral("verify"), QStringLiteral("/no/such/root"), QStringLiteral("id")},
         "/no/such/root/id.xml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Outcome run = tool(c.arguments);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
        // Exactly one line: a usage text printed behind the message would fail here. Together with
        // the empty standard output this keeps a script from taking an error for a result.
        EXPECT_EQ(lines(run.err).size(), 1) << run.err.constData();
        EXPECT_TRUE(run.err.startsWith("backupfiles")) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.constData();
    }
}

TEST_F(Tool, UnknownCategoryListsTheValidNames)
{
    // The valid "sms" stands next to the near miss "sns": the message has to quote the one at
    // fault and not reject the list as a whole.
    const Outcome check =
        run({QStringLiteral("check"), QStringLiteral("--categories"), QStringLiteral("sms,sns")});
    EXPECT_EQ(check.code, 2);
    EXPECT_EQ(lines(check.err).size(), 1);
    EXPECT_TRUE(check.err.contains("\"sns\""));
    // The names that the message has to offer. The list is written out here, so a renamed category
    // shows up as a failure.
    for (const char *name :
         {"addressbook", "sms", "whatsapp", "notes", "kik", "line", "facebook", "tencentxin",
          "tencentmqq", "calendar", "safari", "callhistory", "voicemail", "viber", "reminders"})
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
        EXPECT_TRUE(shown.err.contains(document().toUtf8() + " is damaged"))
            << shown.err.constData();
        EXPECT_TRUE(shown.err.contains("line 2")) << shown.err.constData();
    }
}

// A host released a manager over a damaged document: the library kept the damaged
// bytes beside the new document, which lists only what that session knew.
TEST_F(Tool, DamagedCopyBesideTheCatalogueIsNoted)
{
    writeFile(QStringLiteral("id.xml.damaged"), "<root><dir>");
    const Outcome ls = run({QStringLiteral("ls")});
    EXPECT_EQ(ls.code, 0);
    // The damaged copy does not get in the way: the four top-level entries of the intact document
    // are listed as usual.
    EXPECT_EQ(lines(ls.out).size(), 4);
    // The note, which comes first, and the line with the totals.
    EXPECT_EQ(lines(ls.err).size(), 2);
    EXPECT_TRUE(
        ls.err.startsWith("backupfiles: note: " + path(QStringLiteral("id.xml.damaged")).toUtf8()))
        << ls.err.constData();
}

// A session's journal beside the catalogue: the tool says so once and leaves it, and
// everything else, as it stands, whether the session still runs or died; the next
// creation then brings the change into the document.
TEST_F(Tool, JournalBesideTheCatalogueIsNotedAndLeftAlone)
{
    // A full-length name of 2 + 38 = 40 characters that starts with 3d, like the name of a stored
    // file, so the library lists it in directory 3d, where the test looks for it.
    const QByteArray name = "3d" + QByteArray(38, 'b');
    const QByteArray added = path(QStringLiteral("id/3d/")).toUtf8() + name;
    writeFile(QStringLiteral("id/3d/") + QLatin1String(name), "new");
    BackupFilesManager *session = creatBackupFileManager(path().toUtf8().constData(), "id");
    // The session is not released here. Its change is therefore in the journal while the document
    // still lacks it, which is the state that this test is about.
    ASSERT_EQ(updateFile(session, added.constData(), 3), 0);
    const QString journal = path(QStringLiteral("id.xml.journal"));
    ASSERT_TRUE(QFileInfo::exists(journal));
    const QByteArray note =
        "backupfiles: note: " + journal.toUtf8() + " stands beside the catalogue";
    // The running session has to come first: dies() ends it for good and leaves just the journal.
    for (const bool running : {true, false}) {
        if (!running)
            dies(session, path()); // the journal stays
        // Taken anew in each round, because dies() puts the journal's bytes back and may thereby
        // change the file's time.
        const QMap<QString, State> before = everything(path());
        for (const QStringList &command : {QStringList{QStringLiteral("ls"), QStringLiteral("3d")},
                                           QStringList{QStringLiteral("verify")}}) {
            SCOPED_TRACE((command.join(QLatin1Char(' '))
                          + (running ? QStringLiteral(" (running)") : QString()))
                             .toStdString());
            const Outcome shown = run(command);
            // A normal end is all that is asked for, since the two commands may differ: ls finds
            // its directory, whereas verify meets a file on disk that the document does not list.
            EXPECT_NE(shown.code, -1);
            // One note for each run, however often the tool comes across the journal.
            EXPECT_EQ(shown.err.count(note), 1) << shown.err.constData();
            EXPECT_EQ(everything(path()), before);
        }
        // Without --with-journal the document alone counts, so the name that is still just in the
        // journal must not appear.
        EXPECT_FALSE(run({QStringLiteral("ls"), QStringLiteral("3d")}).out.contains(name));
    }
    releaseBackupFileManager(creatBackupFileManager(path().toUtf8().constData(), "id"));
    EXPECT_FALSE(QFileInfo::exists(journal));
    const Outcome after = run({QStringLiteral("ls"), QStringLiteral("3d")});
    EXPECT_TRUE(after.out.contains(name)) << after.out.constData();
    EXPECT_FALSE(after.err.contains("journal")) << after.err.constData();
}

// A host that died before its release left its calls in the journal: the read-only
// commands show the catalogue as the journal leaves it when asked, writing nothing, the
// messages point to the journal, rebuild refuses to lose it, and recover writes it.
TEST_F(Tool, RecoverWritesWhatTheJournalOfADeadSessionHolds)
{
    // Two rounds. In the first the journal adds to the sample's document. In the second there is
    // no document, so the journal is the sole source: a plain ls then ends with 2 instead of 1,
    // and recover adds 3 entries instead of 2.
    for (const bool documentStands : {true, false}) {
        SCOPED_TRACE(documentStands ? "beside a document" : "before the first release");
        // The fixture was set up once for the whole test, so each round empties the root and fills
        // it again; otherwise the second would begin with what recover wrote in the first.
        QDir(path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path()));
        SetUp();
        if (!documentStands)
            QFile::remove(document());
        const QString journal = path(QStringLiteral("id.xml.journal"));
        writeFile(QStringLiteral("id/20/") + calendar, "calendar");
        BackupFilesManager *session = creatBackupFileManager(root().c_str(), "id");
        // These two calls are what the session leaves in its journal, hence the "changes of 2
        // calls" in the note further down. The size 8 is the length of "calendar", so catalogue
        // and disk agree once the journal is applied.
        ASSERT_EQ(updateDir(session, at(QStringLiteral("id/20")).c_str()), 0);
        ASSERT_EQ(updateFile(session, at(QStringLiteral("id/20/") + calendar).c_str(), 8), 0);
        dies(session, path());
        ASSERT_TRUE(QFileInfo::exists(journal));
        // Taken after dies(), so that the comparisons below cover the journal as the dead session
        // left it.
        const QMap<QString, State> before = everything(path());

        const Outcome plain = run({QStringLiteral("ls"), QStringLiteral("20")});
        EXPECT_TRUE(plain.err.contains(journal.toUtf8())) << plain.err.constData();
        EXPECT_TRUE(plain.err.contains("backupfiles recover " + path().toUtf8() + " id"))
            << plain.err.constData();
        // With a document, a directory that is not listed is a finding (1); without one there is
        // nothing to read (2).
        EXPECT_EQ(plain.code, documentStands ? 1 : 2) << "20 is not in the document";

        const Outcome ls =
            run({QStringLiteral("ls"), QStringLiteral("20"), QStringLiteral("--with-journal")});
        EXPECT_EQ(ls.code, 0) << ls.err.constData();
        EXPECT_TRUE(ls.out.contains(calendar.toUtf8())) << ls.out.constData();
        EXPECT_TRUE(ls.err.contains("backupfiles: note: shown as the session journal "
                                    + journal.toUtf8()
                                    + " leaves the catalogue: the changes of 2 calls made over "
                                      "the document. Nothing was written."))
            << ls.err.constData();
        const Outcome stat =
            run({QStringLiteral("stat"), calendar, QStringLiteral("--with-journal"),
                 QStringLiteral("--json-lines")});
        EXPECT_EQ(stat.code, 0) << stat.err.constData();
        // The whole output is parsed as one object, which works because stat prints a single
        // entry.
        EXPECT_EQ(QJsonDocument::fromJson(stat.out).object().value(QStringLiteral("size")).toInt(),
                  8);
        const Outcome tree = run({QStringLiteral("tree"), QStringLiteral("--with-journal")});
        EXPECT_TRUE(tree.out.contains("    " + calendar.toUtf8())) << tree.out.constData();
        // Left out of the second round: the journal then holds just the new entries, while the
        // sample's other files still lie on disk, so catalogue and folder could not agree.
        if (documentStands) {
            // Seen without the journal, directory 20 and its file are on disk but not listed,
            // which makes findings; with the journal applied they are gone.
            EXPECT_EQ(run({QStringLiteral("verify")}).code, 1);
            const Outcome verify =
                run({QStringLiteral("verify"), QStringLiteral("--with-journal")});
            EXPECT_EQ(verify.code, 0) << verify.out.constData() << verify.err.constData();
        }
        EXPECT_EQ(everything(path()), before) << "--with-journal wrote something";

        const Outcome rebuild = run({QStringLiteral("rebuild")});
        EXPECT_EQ(rebuild.code, 3) << rebuild.err.constData();
        EXPECT_TRUE(rebuild.err.contains("backupfiles recover")) << rebuild.err.constData();
        EXPECT_EQ(everything(path()), before);

        const Outcome recover = run({QStringLiteral("recover")});
        EXPECT_EQ(recover.code, 0) << recover.err.constData();
        // The summary is the last line, so whatever the tool says before it does not matter here.
        // Two entries are added to a document, the directory 20 and the calendar file. Without a
        // document updateDir also lists an Info.plist, which makes three.
        EXPECT_EQ(lines(recover.err).last(),
                  QStringLiteral("recover: %1 now holds what the journal %2 brought back: %3 "
                                 "added, 0 removed, 0 changed")
                      .arg(document(), journal)
                      .arg(documentStands ? 2 : 3)); // and Info.plist
        EXPECT_FALSE(QFileInfo::exists(journal));
        const Outcome after = run({QStringLiteral("ls"), QStringLiteral("20")});
        EXPECT_EQ(after.code, 0) << after.err.constData();
        EXPECT_TRUE(after.out.contains(calendar.toUtf8()));
        EXPECT_FALSE(after.err.contains("journal")) << after.err.constData();
        // With the journal gone, a second recover has nothing to do; that is a success with a
        // message and not an error.
        const Outcome nothing = run({QStringLiteral("recover")});
        EXPECT_EQ(nothing.code, 0);
        EXPECT_TRUE(nothing.err.contains("there is no session journal")) << nothing.err.constData();
    }
}

// ---- ls, tree, stat --------------------------------------------------------------

TEST_F(Tool, LsShowsTheTopLevelAndOneDirectoryWithTotals)
{
    const Outcome top = run({QStringLiteral("ls")});
    EXPECT_EQ(top.code, 0) << top.err.constData();
    // Type, size, UTC time and name. The sample's first entry has the time 1700000000, which is
    // 22:13:20, and each further one is a second later in document order. The entries keep that
    // order: 3d stands before 31, which sorting by name would turn round.
    EXPECT_EQ(QString::fromUtf8(top.out),
              QStringLiteral("d          0  2023-11-14T22:13:20Z  3d\n"
                             "d          0  2023-11-14T22:13:22Z  31\n"
                             "-          7  2023-11-14T22:13:25Z  Info.plist\n"
                             "-          3  2023-11-14T22:13:26Z  Status.plist\n"));
    // The totals cover what is listed and nothing below it: 7 + 3 = 10 bytes, without the files
    // inside 3d and 31. They go to stderr, so standard output holds entries alone.
    EXPECT_EQ(top.err, "4 entries: 2 directories, 2 files, 10 bytes\n");

    // An empty file is listed like any other: a device that misses one starts over.
    const Outcome directory = run({QStringLiteral("ls"), QStringLiteral("31")});
    EXPECT_EQ(directory.code, 0);
    EXPECT_EQ(QString::fromUtf8(directory.out),
              QStringLiteral(
                  "-          0  2023-11-14T22:13:23Z  %1\n"
                  "-          5  2023-11-14T22:13:24Z  31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n")
                  .arg(addressBook));
    EXPECT_EQ(directory.err, "2 entries: 0 directories, 2 files, 5 bytes\n");
    // Slashes before and after a directory name make no difference.
    EXPECT_EQ(run({QStringLiteral("ls"), QStringLiteral("/31/")}).out, directory.out);
}

TEST_F(Tool, LsOfWhatIsNoDirectoryIsAFinding)
{
    // The first name is not listed at all, the second is listed but is a file. Both give exit code
    // 1, because the command itself was well formed.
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
    // Each directory is followed at once by its own entries, whose names are set two spaces
    // further in.
    EXPECT_EQ(QString::fromUtf8(tree.out),
              QStringLiteral(
                  "d          0  2023-11-14T22:13:20Z  3d\n"
                  "-         12  2023-11-14T22:13:21Z    %1\n"
                  "d          0  2023-11-14T22:13:22Z  31\n"
                  "-          0  2023-11-14T22:13:23Z    %2\n"
                  "-          5  2023-11-14T22:13:24Z    31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
                  "-          7  2023-11-14T22:13:25Z  Info.plist\n"
                  "-          3  2023-11-14T22:13:26Z  Status.plist\n")
                  .arg(smsDb, addressBook));
    // Both levels count here: 12 + 0 + 5 + 7 + 3 = 27 bytes in five files.
    EXPECT_EQ(tree.err, "7 entries: 2 directories, 5 files, 27 bytes\n");
}

TEST_F(Tool, JsonForScripts)
{
    const Outcome tree = run({QStringLiteral("tree"), QStringLiteral("--json")});
    ASSERT_EQ(tree.code, 0);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(tree.out, &error).object();
    // Checked before the values are read: a failed parse would give an empty object, and the
    // checks below would then fail without showing why.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << tree.out.constData();
    EXPECT_EQ(object.value(QStringLiteral("catalogue")).toString(), document());
    const QJsonArray entries = object.value(QStringLiteral("entries")).toArray();
    // The four top-level entries. Files inside a directory are nested as its children and do not
    // stand beside it.
    ASSERT_EQ(entries.size(), 4);
    const QJsonObject sms =
        entries.at(0).toObject().value(QStringLiteral("children")).toArray().at(0).toObject();
    EXPECT_EQ(sms.value(QStringLiteral("name")).toString(), smsDb);
    EXPECT_EQ(sms.value(QStringLiteral("type")).toString(), QStringLiteral("file"));
    EXPECT_EQ(sms.value(QStringLiteral("size")).toInt(), 12);
    EXPECT_EQ(sms.value(QStringLiteral("time")).toString(), QStringLiteral("2023-11-14T22:13:21Z"));
    // The same moment as the text above, in seconds since the epoch. A double holds whole numbers
    // of this size exactly, so comparing for equality is sound.
    EXPECT_EQ(sms.value(QStringLiteral("seconds")).toDouble(), 1700000001.0);
    const QJsonObject totals = object.value(QStringLiteral("totals")).toObject();
    EXPECT_EQ(totals.value(QStringLiteral("directories")).toInt(), 2);
    EXPECT_EQ(totals.value(QStringLiteral("files")).toInt(), 5);
    EXPECT_EQ(totals.value(QStringLiteral("bytes")).toInt(), 27);

    const Outcome ls = run({QStringLiteral("ls"), QStringLiteral("3d"), QStringLiteral("--json")});
    const QJsonObject listing = QJsonDocument::fromJson(ls.out).object();
    EXPECT_EQ(listing.value(QStringLiteral("directory")).toString(), QStringLiteral("3d"));
    // A single entry, the one file in 3d: with a directory named, the document's other entries
    // stay out.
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

    const Outcome directory =
        run({QStringLiteral("stat"), QStringLiteral("31"), QStringLiteral("--json")});
    const QJsonObject object = QJsonDocument::fromJson(directory.out).object();
    EXPECT_EQ(object.value(QStringLiteral("type")).toString(), QStringLiteral("dir"));
    // Both files in 31, the one of 0 bytes included.
    EXPECT_EQ(object.value(QStringLiteral("count")).toInt(), 2);
    EXPECT_EQ(object.value(QStringLiteral("listed")).toArray(), QJsonArray{QString()});

    // The lookups take a bare name, not a path.
    for (const char *missing : {"3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", "info.plist"}) {
        SCOPED_TRACE(missing);
        // Neither finds anything: the first puts the directory before a name that is listed, and
        // the second differs from the listed Info.plist in the case of one letter, so the lookup
        // is case-sensitive.
        const Outcome none = run({QStringLiteral("stat"), QString::fromLatin1(missing)});
        EXPECT_EQ(none.code, 1);
        EXPECT_TRUE(none.out.isEmpty());
        EXPECT_EQ(lines(none.err).size(), 1);
    }
}

// ---- check -----------------------------------------------------------------------

const QByteArray offered =
    QStringLiteral("/var/mobile/Library/SMS/sms.db\tid/Snapshot/3d/%1\n"
                   "/var/mobile/Media/DCIM/100APPLE/IMG_0001.HEIC\tid/Snapshot/5d/"
                   "5d1ba4e5e1c4e4a0a1b4d1e1f0c0a0b0c0d0e0f1\n"
                   "/var/mobile/Containers/Shared/AppGroup/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D/"
                   "ChatStorage.sqlite\tid/Snapshot/7c/7c7fba66680ef796b916b067077cc246adacf01d\r\n"
                   "\n"
                   "/var/mobile/Library/CallHistoryDB/CallHistory.storedata\tid/Snapshot/5a/"
                   "5a4935c78a5255723f707230a451d79c540d2741\n"
                   "/var/mobile/Library/Calendar/Calendar.sqlitedb\n")
        .arg(smsDb)
        .toUtf8();

TEST_F(Tool, CheckPrintsTheAcceptedLinesAndCountsOnStderr)
{
    writeFile(QStringLiteral("offered.txt"), offered);
    // The second category is written in mixed case and still has to be recognised.
    const Outcome check =
        run({QStringLiteral("check"), QStringLiteral("--categories"),
             QStringLiteral("sms,WhatsApp"), path(QStringLiteral("offered.txt"))});
    EXPECT_EQ(check.code, 0) << check.err.constData();
    // The first line is accepted by its path, the second because it lies in the group container
    // that the application document lists. The input line of the latter ends in CR LF; the CR must
    // not stay on the store path, and this comparison would show it if it did.
    EXPECT_EQ(lines(check.out),
              (QStringList{
                  QStringLiteral("/var/mobile/Library/SMS/sms.db\tid/Snapshot/3d/") + smsDb,
                  QStringLiteral("/var/mobile/Containers/Shared/AppGroup/A1B2C3D4-E5F6-4A7B-8C9D-"
                                 "0E1F2A3B4C5D/ChatStorage.sqlite\tid/Snapshot/7c/"
                                 "7c7fba66680ef796b916b067077cc246adacf01d")}));
    // Five lines count, not six: the blank one in the input is passed over.
    EXPECT_TRUE(check.err.contains("2 of 5 accepted")) << check.err.constData();

    // A line without a TAB is a device path alone.
    const Outcome calendar = run({QStringLiteral("check"), QStringLiteral("--categories=reminders"),
                                  path(QStringLiteral("offered.txt"))});
    // The reminders category takes the calendar database here. The line comes out as it went in,
    // without a TAB added for the empty store path.
    EXPECT_EQ(lines(calendar.out),
              QStringList{QStringLiteral("/var/mobile/Library/Calendar/Calendar.sqlitedb")});
}

TEST_F(Tool, CheckFixedOnlyReadsStandardInput)
{
    Options options;
    options.input = offered;
    // No file name and "-" both mean standard input.
    for (const QStringList &source : {QStringList{}, QStringList{QStringLiteral("-")}}) {
        SCOPED_TRACE(source.join(QString()).toStdString());
        const Outcome check = run(
            QStringList{QStringLiteral("check"), QStringLiteral("--fixed-only")} + source, options);
        EXPECT_EQ(check.code, 0);
        // With --fixed-only no category is given, and the call history line is the one out of five
        // that passes.
        EXPECT_EQ(
            lines(check.out),
            QStringList{QStringLiteral("/var/mobile/Library/CallHistoryDB/CallHistory.storedata\t"
                                       "id/Snapshot/5a/5a4935c78a5255723f707230a451d79c540d2741")});
        EXPECT_TRUE(check.err.contains("1 of 5 accepted")) << check.err.constData();
    }
}

// A line without a TAB is taken as a device path alone, and said so with its number.
TEST_F(Tool, CheckNotesALineWithoutATab)
{
    Options options;
    options.input =
        "/var/mobile/Library/SMS/sms.db\n"
        "/var/mobile/Library/Notes/notes.sqlite\tid/Snapshot/ca/x\n"
        "/var/mobile/Library/SMS/sms.db id/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28\n";
    const Outcome check =
        run({QStringLiteral("check"), QStringLiteral("--categories=sms,notes")}, options);
    EXPECT_EQ(check.code, 0);
    // The notes carry the numbers of the input lines, 1 and 3, and the summary repeats how many
    // there were. A missing store path does not decide the outcome: 3 of 3 are accepted.
    EXPECT_EQ(lines(check.err),
              (QStringList{QStringLiteral("backupfiles: note: line 1 of standard input has no TAB: "
                                          "taken as a device path with an empty store path."),
                           QStringLiteral("backupfiles: note: line 3 of standard input has no TAB: "
                                          "taken as a device path with an empty store path."),
                           QStringLiteral("check: 3 of 3 accepted (sms|notes, flags 0xa); 2 "
                                          "lines without a TAB")}))
        << check.err.constData();
}

TEST_F(Tool, CheckWithoutInventoryNotesItAndGoesOn)
{
    // Without the application document no container can be traced to an application.
    QFile::remove(path(QStringLiteral("id_app.xml")));
    Options options;
    options.input = offered;
    const Outcome check =
        run({QStringLiteral("check"), QStringLiteral("--categories=whatsapp,sms")}, options);
    EXPECT_EQ(check.code, 0);
    // Just the message database is left, which is accepted by its path; the line inside the group
    // container drops out. The run still succeeds, with a note that names the document it did
    // without.
    EXPECT_EQ(lines(check.out).size(), 1);
    EXPECT_TRUE(check.err.contains("id_app.xml")) << check.err.constData();

    const Outcome missing = run({QStringLiteral("check"), QStringLiteral("--fixed-only"),
                                 path(QStringLiteral("none.txt"))});
    // A missing input file is different from a missing application document: with nothing to
    // check, the command ends with 2.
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
    EXPECT_TRUE(verify.out.isEmpty());
    EXPECT_EQ(lines(verify.err).size(), 1);
    // Seven entries are the two directories and five files of the sample; the staged file is
    // neither counted nor compared.
    EXPECT_TRUE(verify.err.startsWith("verify: no findings; the 7 entries of"))
        << verify.err.constData();
}

TEST_F(Tool, VerifyReportsEachDriftOnItsOwnLine)
{
    // The changes cover three kinds of drift: a listed file that is gone, a listed file with
    // another size (15 bytes instead of 7), and files or folders that are not listed.
    QFile::remove(path(QStringLiteral("id/3d/") + smsDb));
    writeFile(QStringLiteral("id/Info.plist"), "<plist></plist>");
    writeFile(QStringLiteral("id/Manifest.db"), "SQLite format 3");
    writeFile(QStringLiteral("id/20/") + calendar, "calendar");
    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 1);
    // One list ordered by path and not grouped by kind: 20/ comes first although it was made last.
    // A new folder is reported itself, and so is the file in it.
    EXPECT_EQ(
        lines(verify.out),
        (QStringList{QStringLiteral("untracked 20/: on disk, not in the catalogue"),
                     QStringLiteral("untracked 20/%1: on disk, not in the catalogue").arg(calendar),
                     QStringLiteral("missing   3d/%1: in the catalogue, not on disk").arg(smsDb),
                     QStringLiteral("size      Info.plist: 7 bytes in the catalogue, 15 on disk"),
                     QStringLiteral("untracked Manifest.db: on disk, not in the catalogue")}));
    // Nine on disk: the seven listed ones without the removed file make 6, and the new folder, the
    // file in it and Manifest.db make 9. The staging folder is not among them.
    EXPECT_EQ(verify.err, "verify: 5 findings (1 missing, 1 size, 3 untracked) between 7 catalogue "
                          "entries and 9 entries on disk\n");

    const Outcome json = run({QStringLiteral("verify"), QStringLiteral("--json")});
    EXPECT_EQ(json.code, 1);
    // The same five findings in JSON, so the two forms cannot drift apart in number.
    EXPECT_EQ(QJsonDocument::fromJson(json.out)
                  .object()
                  .value(QStringLiteral("findings"))
                  .toArray()
                  .size(),
              5);
}

// Every directory and file that the catalogue lists, as "directory/name" paths; files
// of 0 bytes only when asked for.
QSet<QString> listedPaths(const QString &root, bool emptyFiles = true)
{
    QSet<QString> paths;
    BackupFilesManager *manager = creatBackupFileManager(root.toUtf8().constData(), "id");
    // Records path unless name is a file of 0 bytes and the caller left those out. The lookups
    // take the bare name, while the set keeps the path with its directory, so an entry that is
    // listed in another place counts as a different one.
    const auto take = [&](const QString &path, const std::string &name) {
        if (emptyFiles || isDir(manager, name.c_str()) || fileSize(manager, name.c_str()) != 0)
            paths.insert(path);
    };
    for (const std::string &top : listing(manager, "")) {
        const QString name = QString::fromStdString(top);
        take(name, top);
        for (const std::string &inner : listing(manager, ("/" + top).c_str()))
            take(name + QLatin1Char('/') + QString::fromStdString(inner), inner);
    }
    // Deleted and not released: a release would write the document again, and this helper must
    // leave the catalogue as it found it.
    delete manager;
    return paths;
}

// What the library's own rules make of ordinary calls that succeed is no finding of
// verify, but a note in plain words; and rebuild keeps every file the library lists.
TEST_F(Tool, VerifyAndRebuildJudgeByTheLibrarysRules)
{
    const QString sms = QStringLiteral("id/3d/") + smsDb;
    // Each row holds calls that a host may make, and the notes that verify has to print about
    // their result, in order. The rows run on a fresh sample, so they do not depend on one
    // another.
    const struct
    {
        const char *label;
        // Makes its calls on a manager that the loop below creates and releases. A failed ASSERT
        // in here ends this function alone; the loop still goes on with its checks.
        std::function<void(BackupFilesManager *)> session;
        QStringList notes; // on stderr, after "backupfiles: note: "
    } cases[] = {
        {"a move into another directory that keeps the name leaves the entry listed where it was",
         [&](BackupFilesManager *m) {
             makeDir(QStringLiteral("id/4e"));
             ASSERT_EQ(updateDir(m, at(QStringLiteral("id/4e")).c_str()), 0);
             // The result is 2 for this move, which keeps the name and changes the directory. The
             // moves in this file that change the name give 1.
             ASSERT_EQ(moveFile(m, at(sms).c_str(), at(QStringLiteral("id/4e/") + smsDb).c_str()),
                       2);
         },
         {QStringLiteral("elsewhere 3d/%1: listed in 3d in the catalogue, stored as 4e/%1 on "
                         "disk: the library lists a name where it was first recorded")
              .arg(smsDb)}},
        {"a target in a folder never reported is listed at the top level",
         [&](BackupFilesManager *m) {
             // Made on disk but deliberately not reported with updateDir; that is why a second
             // note, about the folder itself, is expected here.
             makeDir(QStringLiteral("id/sub"));
             ASSERT_EQ(moveFile(m, at(QStringLiteral("id/Status.plist")).c_str(),
                                at(QStringLiteral("id/sub/Moved.plist")).c_str()),
                       1);
         },
         {QStringLiteral("elsewhere Moved.plist: listed at the top level in the catalogue, "
                         "stored as sub/Moved.plist on disk: the library lists a name where it "
                         "was first recorded"),
          QStringLiteral("unreported sub/: a folder on disk that no updateDir reported; the "
                         "catalogue lists the entries in it by name")}},
        {"a stored file reported before its directory is listed at the top level",
         [&](BackupFilesManager *m) {
             writeFile(QStringLiteral("id/20/") + calendar, "calendar");
             ASSERT_EQ(updateFile(m, at(QStringLiteral("id/20/") + calendar).c_str(), 8), 0);
             // Comes too late to matter: the file was listed at the top level when it was
             // reported, and reporting its directory afterwards does not move the entry.
             ASSERT_EQ(updateDir(m, at(QStringLiteral("id/20")).c_str()), 0);
         },
         {QStringLiteral("elsewhere %1: listed at the top level in the catalogue, stored as "
                         "20/%1 on disk: the library lists a name where it was first recorded")
              .arg(calendar)}},
        {"updateDir lists an Info.plist of 0 bytes that the backup lacks",
         [&](BackupFilesManager *m) {
             // Gone from the catalogue at load, not by removeFile, which leaves the name
             // listed twice.
             makeDir(QStringLiteral("id/20"));
             // The call is about directory 20; that Info.plist gets an entry is a side effect of
             // it. The folder 20 is made first, so verify has nothing to say about 20 itself.
             ASSERT_EQ(updateDir(m, at(QStringLiteral("id/20")).c_str()), 0);
         },
         {QStringLiteral("empty     Info.plist: listed with 0 bytes, not on disk: the library "
                         "records 0 bytes for a copy from a missing source and for an "
                         "Info.plist the backup lacks")}},
        {"copyFile from a missing source records a target of 0 bytes",
         [&](BackupFilesManager *m) {
             // Gone.plist is never written in this test, so the source is missing. The target gets
             // an entry all the same, with no file behind it.
             copyFile(m, at(QStringLiteral("id/Gone.plist")).c_str(),
                      at(QStringLiteral("id/Copy.plist")).c_str());
         },
         {QStringLiteral("empty     Copy.plist: listed with 0 bytes, not on disk: the library "
                         "records 0 bytes for a copy from a missing source and for an "
                         "Info.plist the backup lacks")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh backup for each case.
        QDir(path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path()));
        // Fills the emptied root with the sample again. Without this fresh start, the folders and
        // entries of one case would turn up in the next one's notes.
        SetUp();
        // The label selects this case, which needs a sample without Info.plist in the document and
        // on disk. If its wording loses "Info.plist", or another label gains it, the preparation
        // reaches the wrong case.
        if (QString::fromLatin1(c.label).contains(QLatin1String("Info.plist"))) {
            const int from = catalogueDocument.indexOf(" <file>\n  <name>Info.plist");
            writeCatalogue(
                QByteArray(catalogueDocument)
                    .remove(from, catalogueDocument.indexOf(" <file>", from + 1) - from));
            QFile::remove(path(QStringLiteral("id/Info.plist")));
        }
        BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
        c.session(manager);
        // Writes the session's result into the document. The tool runs as a process of its own and
        // reads just what is on disk.
        ASSERT_EQ(releaseBackupFileManager(manager), 0);

        const Outcome verify = run({QStringLiteral("verify")});
        EXPECT_EQ(verify.code, 0) << verify.out.constData() << verify.err.constData();
        EXPECT_TRUE(verify.out.isEmpty()) << verify.out.constData();
        QStringList notes;
        for (const QString &line : lines(verify.err)) {
            // The prefix is 19 characters long, which is what mid(19) cuts off; both have to
            // change together. Other lines, such as the summary, are not collected.
            if (line.startsWith(QLatin1String("backupfiles: note: ")))
                notes.append(line.mid(19));
        }
        EXPECT_EQ(notes, c.notes) << verify.err.constData();
        // Notes alone leave the exit code at 0 and the findings at none, while the summary still
        // mentions them.
        EXPECT_TRUE(verify.err.contains("verify: no findings; ")) << verify.err.constData();
        EXPECT_TRUE(verify.err.contains("by the library's rules, not findings"))
            << verify.err.constData();
        const Outcome json = run({QStringLiteral("verify"), QStringLiteral("--json")});
        const QJsonObject parsed = QJsonDocument::fromJson(json.out).object();
        EXPECT_EQ(parsed.value(QStringLiteral("findings")).toArray().size(), 0);
        // In JSON the notes have a list of their own, so a script that counts findings is not
        // misled by them.
        EXPECT_EQ(parsed.value(QStringLiteral("notes")).toArray().size(), c.notes.size())
            << json.out.constData();

        // Nothing the library lists as a file on disk is dropped, so no --force is asked
        // for, and the rebuilt catalogue verifies as well.
        // (An entry of 0 bytes with no file has nothing on disk to keep.)
        const QSet<QString> listed = listedPaths(path(), false);
        const Outcome rebuild = run({QStringLiteral("rebuild")});
        EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
        // Files of 0 bytes are included on this side, so a path from the first set can be missing
        // here just because the rebuild dropped it or listed it elsewhere.
        const QSet<QString> kept = listedPaths(path());
        for (const QString &entry : listed)
            EXPECT_TRUE(kept.contains(entry)) << entry.toStdString() << "\n"
                                              << rebuild.err.constData();
        // The rebuilt document has to satisfy verify too; otherwise the two commands would judge
        // the same folder by different rules.
        const Outcome again = run({QStringLiteral("verify")});
        EXPECT_EQ(again.code, 0) << again.out.constData();
    }
}

TEST_F(Tool, RebuildRecordsTheFolderAsItStandsAndVerifyThenFindsNothing)
{
    // Sets up one of each: an entry whose file is gone, a file with another size, a file and
    // folder that are new, and a staged copy that must be ignored.
    QFile::remove(path(QStringLiteral("id/3d/") + smsDb));
    writeFile(QStringLiteral("id/Info.plist"), "<plist></plist>");
    writeFile(QStringLiteral("id/20/") + calendar, "calendar");
    // Same name as the stored file but 15 bytes instead of 8, so a rebuild that read the staging
    // folder would give itself away by the size checked below.
    writeFile(QStringLiteral("id/Snapshot/20/") + calendar, "staged calendar");
    // Fixed times let the rebuilt entries be compared exactly, further down.
    setModified(path(QStringLiteral("id/20/") + calendar), 1710000000);
    setModified(path(QStringLiteral("id/Info.plist")), 1710000001);
    const QByteArray before = catalogue();
    const QMap<QString, State> backup = everything(path(QStringLiteral("id")));
    // Makes sure that there is something to repair; without it, the clean verify after the rebuild
    // would prove little.
    ASSERT_EQ(run({QStringLiteral("verify")}).code, 1);

    // The entry of the file gone from disk is dropped only when asked to.
    const Outcome rebuild = run({QStringLiteral("rebuild"), QStringLiteral("--force")});
    EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
    EXPECT_TRUE(rebuild.out.isEmpty()) << rebuild.out.constData();
    // Added are directory 20 and its file, removed is the entry without a file, and changed is
    // Info.plist, which grew from 7 to 15 bytes.
    EXPECT_TRUE(rebuild.err.contains("2 added, 1 removed, 1 changed")) << rebuild.err.constData();
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), before);
    EXPECT_EQ(everything(path(QStringLiteral("id"))), backup) << "a file of the backup was touched";

    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 0) << verify.out.constData();

    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(listing(manager, ""),
              (std::vector<std::string>{"20", "31", "3d", "Info.plist", "Status.plist"}));
    EXPECT_EQ(listing(manager, "/20"), std::vector<std::string>{calendar.toStdString()});
    // The folder 3d is still on disk, so it stays listed although its one file is gone.
    EXPECT_EQ(listing(manager, "/3d"), std::vector<std::string>{});
    EXPECT_EQ(fileSize(manager, calendar.toUtf8().constData()), 8);
    // An entry that is new, or whose size changed, takes the modification time of the file on
    // disk, here the one set above.
    EXPECT_EQ(fileTime(manager, calendar.toUtf8().constData()), 1710000000);
    EXPECT_EQ(fileSize(manager, "Info.plist"), 15);
    EXPECT_EQ(fileTime(manager, "Info.plist"), 1710000001);
    // Sizes unchanged on disk: the recorded times stay, whatever the files' times.
    EXPECT_EQ(fileTime(manager, "31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 1700000004);
    EXPECT_EQ(fileTime(manager, "31"), 1700000002);
    EXPECT_EQ(isDir(manager, "Snapshot"), 0);
    // Deleted without a release, which would write the document a second time.
    delete manager;
}

TEST_F(Tool, RebuildWritesWhatTheLibraryItselfSaves)
{
    QFile::remove(document());
    ASSERT_EQ(run({QStringLiteral("rebuild")}).code, 0);
    // There was no document before, so there is nothing to keep.
    EXPECT_FALSE(exists(QStringLiteral("id.xml.bak")));
    const QByteArray rebuilt = catalogue();
    ASSERT_FALSE(rebuilt.isEmpty());
    EXPECT_FALSE(rebuilt.startsWith("<?xml")) << "the library writes no declaration";
    // Loads the rebuilt document and saves it again without a change. Equal bytes afterwards show
    // that the tool writes in the library's own form, so the next session does not reshape the
    // file.
    EXPECT_EQ(releaseBackupFileManager(creatBackupFileManager(root().c_str(), "id")), 0);
    EXPECT_EQ(catalogue(), rebuilt);
}

TEST_F(Tool, RebuildKeepsADamagedDocumentAndNeverOverwritesAKeptOne)
{
    const QByteArray damaged = "<!DOCTYPE files>\n<root><dir><name>3d";
    writeCatalogue(damaged);
    // Works without --force: from a damaged document no entries can be read, so none would be
    // dropped.
    ASSERT_EQ(run({QStringLiteral("rebuild")}).code, 0);
    // The damaged bytes are kept unchanged under the rebuild's own name; ".damaged" is what the
    // library uses when it keeps such a document.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), damaged);
    EXPECT_FALSE(exists(QStringLiteral("id.xml.damaged")));

    const QMap<QString, State> rootBefore = everything(path());
    // The catalogue is now the rebuilt document while ".bak" holds the damaged one. Keeping the
    // current document would overwrite that copy, so the command refuses with 3 and leaves the
    // root as it was.
    const Outcome again = run({QStringLiteral("rebuild")});
    EXPECT_EQ(again.code, 3);
    EXPECT_EQ(lines(again.err).size(), 1);
    EXPECT_TRUE(again.err.contains(path(QStringLiteral("id.xml.bak")).toUtf8()));
    EXPECT_EQ(everything(path()), rootBefore);
}

// A host session of every store call, as the host guide describes it, leaves a
// catalogue that verify finds nothing in, and in which a rebuild changes no entry.
TEST_F(Tool, VerifyIsCleanAfterASessionOfEveryStoreCall)
{
    const QString note = stored("HomeDomain-Library/Notes/notes.sqlite");
    // Three names with their own hashes, so original, copy and renamed file can lie in different
    // directories.
    const QString copied = stored("HomeDomain-Library/Notes/notes.sqlite-copy");
    const QString renamed = stored("HomeDomain-Library/Notes/notes.sqlite-renamed");
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    // Builds the path in the staging folder, with the first two characters of the name as the
    // folder; the helper after it gives the place in the backup proper. The word final is a
    // keyword just in certain positions and may name a variable.
    const auto staged = [&](const QString &name) {
        return at(QStringLiteral("id/Snapshot/%1/%2").arg(name.left(2), name));
    };
    const auto final = [&](const QString &name) {
        return at(QStringLiteral("id/%1/%2").arg(name.left(2), name));
    };
    // The file arrives in the staging folder; its directory is made and reported.
    writeFile(QStringLiteral("id/Snapshot/%1/%2").arg(note.left(2), note), "notes database");
    makeDir(QStringLiteral("id/") + note.left(2));
    // Cuts the path at its last slash to get the staging folder, which is reported like any other
    // directory before the file in it.
    EXPECT_EQ(updateDir(m, staged(note).substr(0, staged(note).rfind('/')).c_str()), 0);
    EXPECT_EQ(updateDir(m, at(QStringLiteral("id/") + note.left(2)).c_str()), 0);
    // Fourteen is the length of "notes database". The calls pass the size on as a number, so
    // verify would report a wrong one here.
    EXPECT_EQ(updateFile(m, staged(note).c_str(), 14), 0);
    EXPECT_EQ(moveFileoutSnapshot(m, staged(note).c_str()), 0);
    EXPECT_EQ(moveFile(m, staged(note).c_str(), final(note).c_str()), 0);
    // The target folders have to exist and be reported before files go into them. An entry whose
    // directory is reported later would be listed at the top level, and verify would then print a
    // note about it.
    for (const QString &name : {copied, renamed}) {
        makeDir(QStringLiteral("id/") + name.left(2));
        EXPECT_EQ(updateDir(m, at(QStringLiteral("id/") + name.left(2)).c_str()), 0);
    }
    copyFile(m, final(note).c_str(), final(copied).c_str());
    EXPECT_EQ(moveFile(m, final(copied).c_str(), final(renamed).c_str()), 1);
    // The move took the copy away from its first name; copying back from the renamed file makes
    // both names exist at the end.
    copyFile(m, final(renamed).c_str(), final(copied).c_str());
    // An update of a stored file that is already in place, and a file that goes.
    writeFile(QStringLiteral("id/Status.plist"), "done");
    // The new content is 4 bytes where the catalogue had 3, so leaving out this call would end in
    // a size finding.
    EXPECT_EQ(updateFile(m, at(QStringLiteral("id/Status.plist")).c_str(), 4), 0);
    removeFile(m, final(smsDb).c_str());
    ASSERT_EQ(releaseBackupFileManager(m), 0);

    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 0) << verify.out.constData() << verify.err.constData();
    // The summary alone: not even a note by the library's rules is left after this session.
    EXPECT_EQ(lines(verify.err).size(), 1) << verify.err.constData();
    const Outcome rebuild = run({QStringLiteral("rebuild")});
    EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
    // Rebuilding from the folder reaches the same entries as the calls did, so the calls and the
    // disk scan agree.
    EXPECT_TRUE(rebuild.err.contains("0 added, 0 removed, 0 changed")) << rebuild.err.constData();
}

// Every file the library would list is kept, where the library lists a new file of its
// name; a folder inside a directory, whose entries are not read, is left out.
TEST_F(Tool, RebuildKeepsEveryFileTheLibraryWouldList)
{
    // One character short of a stored name, so it is not sorted by its prefix and is expected at
    // the top level, although the file lies in 3d.
    const QString shorter = QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d2");
    // Full length, but with the prefix ab, for which there is no directory; it is expected at the
    // top level as well.
    const QString otherPrefix = QStringLiteral("ab0d7e5fb2ce288813306e4d4636395e047a3d28");
    // Has the prefix of the listed directory 31. It is written to the folder abc below, and yet
    // has to be listed in 31.
    const QString intoPrefix = QStringLiteral("31bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    writeFile(QStringLiteral("id/3d/") + shorter, "39 characters");
    writeFile(QStringLiteral("id/3d/") + otherPrefix, "other prefix");
    // Two folders deep, so it is left out together with its folder. The file of the same name in
    // abc lies one level down and is kept; that is the "x" in the top-level listing.
    writeFile(QStringLiteral("id/3d/sub/x"), "nested");
    writeFile(QStringLiteral("id/abc/x"), "long directory name");
    writeFile(QStringLiteral("id/abc/") + intoPrefix, "stored in another folder");
    const Outcome rebuild = run({QStringLiteral("rebuild")});
    EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
    // Exactly one thing is left out, and the note gives its path and the reason.
    EXPECT_EQ(lines(rebuild.err).filter(QStringLiteral("left out")),
              QStringList{QStringLiteral("backupfiles: note: left out 3d/sub/: a folder inside a "
                                         "directory.")})
        << rebuild.err.constData();
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(
        listing(manager, ""),
        (std::vector<std::string>{"31", "3d", "abc", shorter.toStdString(),
                                  otherPrefix.toStdString(), "Info.plist", "Status.plist", "x"}));
    EXPECT_EQ(listing(manager, "/3d"), std::vector<std::string>{smsDb.toStdString()});
    EXPECT_EQ(listing(manager, "/31"),
              (std::vector<std::string>{"31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                        addressBook.toStdString(), intoPrefix.toStdString()}));
    // The folder abc is listed but has no entries: the names of its two files put one at the top
    // level and the other in 31.
    EXPECT_EQ(listing(manager, "/abc"), std::vector<std::string>{});
    delete manager;
}

TEST_F(Tool, RebuildDryRunPrintsThePlanAndWritesNothing)
{
    QFile::remove(path(QStringLiteral("id/Status.plist")));
    writeFile(QStringLiteral("id/Info.plist"), "<plist></plist>");
    // 1720000000 is 2024-07-03T09:46:40Z, the time expected for this file in the printed plan.
    setModified(path(QStringLiteral("id/Info.plist")), 1720000000);
    const QMap<QString, State> before = everything(path());
    const Outcome dry = run({QStringLiteral("rebuild"), QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.code, 0);
    const QStringList printed = lines(dry.out);
    EXPECT_TRUE(printed.contains(QStringLiteral("-         15  2024-07-03T09:46:40Z  Info.plist")))
        << dry.out.constData();
    // The size on disk is the listed one, so the plan keeps the recorded time and ignores that of
    // the file just written.
    EXPECT_TRUE(printed.contains(QStringLiteral(
        "-          5  2023-11-14T22:13:24Z    31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")));
    // Its file is gone, so the planned catalogue on standard output lacks it; the list of
    // differences on stderr names it as removed.
    EXPECT_FALSE(dry.out.contains("Status.plist"));
    EXPECT_TRUE(dry.err.contains("would write " + document().toUtf8())) << dry.err.constData();
    EXPECT_TRUE(dry.err.contains("  removed Status.plist\n")) << dry.err.constData();
    // The dry run ends with 0 although the rebuild itself would refuse, and it says so, with the
    // number of entries at stake.
    EXPECT_TRUE(dry.err.contains("would refuse without --force: 1 entry")) << dry.err.constData();
    EXPECT_EQ(everything(path()), before);
}

// ---- Read-only commands ----------------------------------------------------------

// releaseBackupFileManager rewrites the catalogue document (and keeps a damaged one
// aside); the commands that only look must never get that far.
TEST_F(Tool, ReadOnlyCommandsWriteNoDocument)
{
    writeFile(QStringLiteral("offered.txt"), offered);
    const QByteArray damaged = "<!DOCTYPE files>\n<root><dir><name>3d";
    // Once with a readable document and once with one that breaks off in the middle: the second is
    // the case in which a release would put the damaged bytes aside.
    for (const QByteArray &written : {catalogueDocument, damaged}) {
        writeCatalogue(written);
        // Moves the documents' times far into the past, so that even a rewrite with the same bytes
        // changes the snapshot.
        setModified(path(QStringLiteral("id.xml")), 1577836800);
        setModified(path(QStringLiteral("id_app.xml")), 1577836800);
        const QMap<QString, State> before = everything(path());
        const QStringList commands[] = {
            {QStringLiteral("ls")},
            {QStringLiteral("ls"), QStringLiteral("31"), QStringLiteral("--json")},
            {QStringLiteral("tree")},
            {QStringLiteral("stat"), QStringLiteral("Info.plist")},
            {QStringLiteral("check"), QStringLiteral("--categories=sms"),
             path(QStringLiteral("offered.txt"))},
            {QStringLiteral("check"), QStringLiteral("--fixed-only"),
             path(QStringLiteral("offered.txt"))},
            {QStringLiteral("verify")},
            {QStringLiteral("verify"), QStringLiteral("--json-lines")},
            {QStringLiteral("tree"), QStringLiteral("--json")},
            {QStringLiteral("check"), QStringLiteral("--flags=0x20e"), QStringLiteral("--explain"),
             path(QStringLiteral("offered.txt"))},
            {QStringLiteral("rebuild"), QStringLiteral("--dry-run")},
        };
        for (const QStringList &command : commands) {
            SCOPED_TRACE((command.join(QLatin1Char(' '))
                          + (written == damaged ? QStringLiteral(" (damaged)") : QString()))
                             .toStdString());
            const Outcome shown = run(command);
            // Over the damaged document some of these commands fail as they should, so the exit
            // code is open; just a crash or a run past the time limit counts as wrong.
            EXPECT_NE(shown.code, -1);
            // Compared after each command and not once at the end, so the trace names the one that
            // wrote.
            EXPECT_EQ(everything(path()), before);
        }
        const Outcome diff = tool({QStringLiteral("diff"), document(), document()});
        // A document has no changes against itself (0), and a damaged one cannot be compared at
        // all (2).
        EXPECT_EQ(diff.code, written == damaged ? 2 : 0);
        EXPECT_EQ(everything(path()), before);
    }
}

// ---- What the library reads, the tool shows ----------------------------------------

// Names come from the document, not back through fileinDirByIdx's Latin-1: a name beyond
// U+00FF is shown and looked up, and a name with a control character that the library
// reads back is no damage.
TEST_F(Tool, NamesAreShownAndLookedUpAsTheDocumentHoldsThem)
{
    // Contains two characters beyond U+00FF. The file is written to disk as well, since the last
    // part of this test rebuilds the catalogue from the folder.
    const QString omega = QStringLiteral("\u03a9mega-\u4e2d.plist");
    writeFile(QStringLiteral("id/") + omega, "12345");
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(updateFile(manager, at(QStringLiteral("id/") + omega).c_str(), 5), 0);
    // There is no such file, and the path does not lie below the root; the last component becomes
    // the name. The escape \x01 ends before the n, which is not a hex digit.
    ASSERT_EQ(updateFile(manager, "x/tab\x01name", 1), 0);
    ASSERT_EQ(releaseBackupFileManager(manager), 0);

    const Outcome ls = run({QStringLiteral("ls")});
    EXPECT_EQ(ls.code, 0) << ls.err.constData();
    EXPECT_TRUE(ls.out.contains("  " + omega.toUtf8() + '\n')) << ls.out.constData();
    // Shown escaped on the terminal; --json below gives the name as it is.
    EXPECT_TRUE(ls.out.contains("  tab\\x01name\n")) << ls.out.constData();
    const Outcome stat = run({QStringLiteral("stat"), omega});
    EXPECT_EQ(stat.code, 0) << stat.err.constData();
    EXPECT_TRUE(stat.out.contains("size    5 bytes")) << stat.out.constData();
    const Outcome json = run({QStringLiteral("ls"), QStringLiteral("--json")});
    const QJsonArray entries =
        QJsonDocument::fromJson(json.out).object().value(QStringLiteral("entries")).toArray();
    QStringList shown;
    for (const QJsonValue &entry : entries)
        shown.append(entry.toObject().value(QStringLiteral("name")).toString());
    EXPECT_TRUE(shown.contains(omega));
    EXPECT_TRUE(shown.contains(QStringLiteral("tab\x01name")));

    // Rebuilt from disk, the name reads back as it stands there.
    QFile::remove(path(QStringLiteral("id.xml")));
    // With the document deleted, nothing but the folder can supply the names. The entry with the
    // control character had no file and is gone, so verify can end without findings.
    ASSERT_EQ(run({QStringLiteral("rebuild")}).code, 0);
    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 0) << verify.out.constData();
}

using ToolOutput = BackupRoot;

// A document is input like any other: a name with control characters must not reach
// the terminal as escape sequences, and a name with a line end must not forge a line
// of the listing.
TEST_F(ToolOutput, NamesFromTheDocumentCannotDriveTheTerminalOrForgeLines)
{
    // The character references stand for ESC (27), BEL (7) and line feed (10). What follows the
    // line feed has the exact form of a listing line, so printed raw it would look like an entry
    // of its own.
    writeCatalogue(
        "<root><dir><name>x&#27;]0;title&#7;&#27;[31mred</name><len>0</len><time>1</time></dir>"
        "<dir><name>a&#10;d          0  1970-01-01T00:00:01Z  "
        "forged</name><len>0</len><time>1</time></dir>"
        "</root>");
    for (const char *command : {"ls", "tree"}) {
        SCOPED_TRACE(command);
        const Outcome outcome = tool({QString::fromLatin1(command), path(), QStringLiteral("id")});
        const QByteArray &shown = outcome.out;
        EXPECT_EQ(outcome.code, 0);
        EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
        EXPECT_FALSE(shown.contains('\a'));
        // A raw line end in the second name would make it three.
        EXPECT_EQ(shown.count('\n'), 2) << "two entries, two lines";
    }
}

// Whatever the library refuses, every command refuses, saying why in one sentence.
TEST_F(Tool, DocumentsBeyondTheLibrarysLimitsAreRefusedWithTheReason)
{
    // The first document nests 300 elements where 256 levels are the limit. The second is small,
    // but its entity of 2000 characters is used 600 times and would grow to 1,200,000 characters
    // when expanded.
    const struct
    {
        QByteArray document;
        const char *reason;
    } cases[] = {
        {"<!DOCTYPE files>\n<root>" + QByteArray("<a>").repeated(300)
             + QByteArray("</a>").repeated(300) + "</root>\n",
         "nests deeper than 256 levels"},
        {"<!DOCTYPE files [<!ENTITY a \"" + QByteArray(2000, 'x') + "\">]>\n<root><file><name>"
             + QByteArray("&a;").repeated(600) + "</name></file></root>\n",
         "entities"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        writeCatalogue(c.document);
        for (const char *command : {"ls", "verify"}) {
            const Outcome shown = run({QString::fromLatin1(command)});
            EXPECT_EQ(shown.code, 2);
            EXPECT_TRUE(shown.out.isEmpty());
            EXPECT_EQ(lines(shown.err).size(), 1) << shown.err.constData();
            // The reason has to be named; a general message about a damaged document would not
            // help the user with one that is well formed.
            EXPECT_TRUE(shown.err.contains(c.reason)) << shown.err.constData();
        }
    }
}

// ---- Output ------------------------------------------------------------------------

TEST_F(Tool, CountsAndTimesReadAsWritten)
{
    // The times lie at the edges of what can be written with a four-digit year. 253402300799 is
    // the last second of 9999; one second more has to be shown as the plain number. -62167219201
    // lies one second before the year 0 and is shown as a number too.
    writeCatalogue(
        "<!DOCTYPE files>\n<root><dir><name>3d</name><len>0</len><time>1</time>"
        "<file><name>3d0d7e5fb2ce288813306e4d4636395e047a3d28</name><len>1</len>"
        "<time>253402300800</time></file></dir>"
        "<file><name>Old.plist</name><len>2</len><time>-62167219201</time></file>"
        "<file><name>Last.plist</name><len>3</len><time>253402300799</time></file></root>\n");
    const Outcome directory = run({QStringLiteral("ls"), QStringLiteral("3d")});
    EXPECT_EQ(directory.out,
              "-          1  253402300800  3d0d7e5fb2ce288813306e4d4636395e047a3d28\n");
    // The singular forms, and "0 directories" in the plural.
    EXPECT_EQ(directory.err, "1 entry: 0 directories, 1 file, 1 byte\n");
    const Outcome top = run({QStringLiteral("ls")});
    EXPECT_TRUE(top.out.contains("-          2  -62167219201  Old.plist\n")) << top.out.constData();
    EXPECT_TRUE(top.out.contains("-          3  9999-12-31T23:59:59Z  Last.plist\n"))
        << top.out.constData();
    EXPECT_EQ(top.err, "3 entries: 1 directory, 2 files, 5 bytes\n");
}

// The JSON forms parse, whole or a line at a time, and agree.
TEST_F(Tool, JsonLinesGiveOneObjectALine)
{
    const Outcome tree = run({QStringLiteral("tree"), QStringLiteral("--json-lines")});
    ASSERT_EQ(tree.code, 0);
    const QStringList objects = lines(tree.out);
    // Both levels in one flat sequence: four top-level entries and the three files inside the
    // directories.
    ASSERT_EQ(objects.size(), 7);
    for (const QString &line : objects) {
        QJsonParseError error;
        QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    // The second line is the file in 3d, directly behind its directory. Without nesting, the
    // directory has to be named in the object itself.
    const QJsonObject sms = QJsonDocument::fromJson(objects.at(1).toUtf8()).object();
    EXPECT_EQ(sms.value(QStringLiteral("name")).toString(), smsDb);
    EXPECT_EQ(sms.value(QStringLiteral("directory")).toString(), QStringLiteral("3d"));

    QFile::remove(path(QStringLiteral("id/Info.plist")));
    const Outcome verify = run({QStringLiteral("verify"), QStringLiteral("--json-lines")});
    EXPECT_EQ(verify.code, 1);
    // One finding means one line, which is why the whole output can be parsed as a single object;
    // a second finding would make this parse fail.
    EXPECT_EQ(QJsonDocument::fromJson(verify.out).object().value(QStringLiteral("path")).toString(),
              QStringLiteral("Info.plist"));
}

#if !defined(_WIN32)
// A full disk is an error with exit code 2; a reader that went away ends the tool quietly.
// (/dev/full, a shell pipeline and SIGPIPE: POSIX only.)
TEST_F(Tool, OutputThatCannotBeWrittenIsAFailureAndAClosedPipeIsQuiet)
{
    for (const QStringList &command :
         {QStringList{QStringLiteral("ls")},
          QStringList{QStringLiteral("tree"), QStringLiteral("--json")},
          QStringList{QStringLiteral("verify")}}) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        Options options;
        // A Linux device that can be opened but fails each write as a full disk does.
        options.outputFile = QStringLiteral("/dev/full");
        QFile::remove(path(QStringLiteral("id/Info.plist"))); // verify has a line to print
        const Outcome full = run(command, options);
        // The failed write outranks the command's own result: verify has a finding here and would
        // otherwise end with 1.
        EXPECT_EQ(full.code, 2);
        EXPECT_EQ(lines(full.err).size(), 1) << full.err.constData();
        EXPECT_TRUE(full.err.contains("No space left on device")) << full.err.constData();
    }

    // More than a pipe holds, so the tool is still writing when head has gone; with
    // SIGPIPE as it comes and with SIGPIPE ignored (the tool then sees EPIPE).
    QByteArray large = "<!DOCTYPE files>\n<root>\n";
    // A line of the tree for such an entry takes about 40 bytes, so 5000 of them give some 200,000
    // bytes, well beyond the 65,536 that a Linux pipe holds by default.
    for (int i = 0; i < 5000; ++i)
        large +=
            "<file><name>f" + QByteArray::number(i) + "</name><len>1</len><time>1</time></file>\n";
    writeCatalogue(large + "</root>\n");
    for (const char *trap : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(trap);
        QProcess shell;
        // Tool and root are handed over as $0 and $1 and not pasted into the script, so spaces or
        // quotes in the paths need no escaping. The trap, when present, is inherited by the tool
        // and makes it see a failed write instead of the signal.
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QString::fromLatin1(trap)
                         + QStringLiteral("\"$0\" tree \"$1\" id | head -c 10 >/dev/null"),
                     QStringLiteral(BACKUPFILES_TOOL_PATH), path()});
        ASSERT_TRUE(shell.waitForFinished(60000));
        // The pipeline's exit status is that of head, so the tool is judged here by its silence
        // alone.
        EXPECT_TRUE(shell.readAllStandardError().isEmpty());
    }
}
#endif

// ---- rebuild and restore -------------------------------------------------------------

TEST_F(Tool, RebuildRefusesToDropEntriesOfAReadableCatalogueWithoutForce)
{
    // Takes the folder away with both files in it, so three entries would go: the directory and
    // its two files.
    QDir(path(QStringLiteral("id/31"))).removeRecursively();
    const QMap<QString, State> before = everything(path());
    const Outcome refused = run({QStringLiteral("rebuild")});
    EXPECT_EQ(refused.code, 3) << "a safety refusal has its own exit code";
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains("0 added, 3 removed, 0 changed")) << refused.err.constData();
    EXPECT_TRUE(refused.err.contains("  removed 31/31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"))
        << refused.err.constData();
    EXPECT_TRUE(refused.err.contains("--force")) << refused.err.constData();
    // The refusal comes before anything is kept or written: not even a ".bak" has appeared.
    EXPECT_EQ(everything(path()), before);

    const Outcome forced = run({QStringLiteral("rebuild"), QStringLiteral("--force")});
    EXPECT_EQ(forced.code, 0) << forced.err.constData();
    // Force permits the loss but does not skip the copy of the former document.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), catalogueDocument);
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    // What is left at the top level is 3d, Info.plist and Status.plist.
    EXPECT_EQ(countInDir(manager, ""), 3u);
    delete manager;
}

// A rebuild stopped between keeping the document and writing the new one leaves a copy
// of the very document as ".bak": that blocks nothing. Another document there does,
// except for a dry run, which writes nothing.
TEST_F(Tool, KeptCopyBlocksARebuildOnlyWhenItHoldsAnotherDocument)
{
    writeFile(QStringLiteral("id.xml.bak"), catalogueDocument);
    const Outcome dry = run({QStringLiteral("rebuild"), QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.code, 0);
    EXPECT_FALSE(dry.err.contains("different document")) << dry.err.constData();
    const Outcome rebuild = run({QStringLiteral("rebuild")});
    EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
    // The copy already held the document that was to be kept, so it stands unchanged after the
    // rebuild.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), catalogueDocument);

    // A valid document, but not the one that the catalogue holds now, so keeping the current one
    // would overwrite it.
    writeFile(QStringLiteral("id.xml.bak"), "<!DOCTYPE files>\n<root/>\n");
    const QMap<QString, State> before = everything(path());
    const Outcome blockedDry = run({QStringLiteral("rebuild"), QStringLiteral("--dry-run")});
    // The dry run succeeds where the rebuild itself refuses, and names the obstacle in advance.
    EXPECT_EQ(blockedDry.code, 0);
    EXPECT_TRUE(blockedDry.err.contains("a different document stands there already"))
        << blockedDry.err.constData();
    const Outcome blocked = run({QStringLiteral("rebuild")});
    EXPECT_EQ(blocked.code, 3);
    EXPECT_EQ(lines(blocked.err).size(), 1) << blocked.err.constData();
    EXPECT_EQ(everything(path()), before);
}

#if !defined(_WIN32)
// Linux lets a file name be any bytes; one that is not UTF-8 cannot be carried by a
// catalogue, and is reported by both rebuild and verify. Windows names are UTF-16.
TEST_F(Tool, AFileNameThatIsNotUtf8IsReportedAsLeftOut)
{
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The name is put together as bytes,
    // because turning it into a QString would lose them.
    const QByteArray name = QFile::encodeName(path(QStringLiteral("id"))) + "/bad-\xff\xfe.plist";
    // Opened through POSIX for the same reason. O_EXCL fails if the name is there already, so the
    // file is known to be this test's own.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);

    const Outcome verify = run({QStringLiteral("verify")});
    EXPECT_EQ(verify.code, 1);
    // The two bytes are shown as escapes, so the message itself stays readable text.
    EXPECT_EQ(verify.out,
              "untracked bad-\\xff\\xfe.plist: on disk, and its name is not valid UTF-8, so no "
              "catalogue can list it\n");
    const Outcome rebuild = run({QStringLiteral("rebuild")});
    // The rebuild still succeeds: one file that cannot be listed does not hold up the others, and
    // the message says which was left out.
    EXPECT_EQ(rebuild.code, 0) << rebuild.err.constData();
    EXPECT_TRUE(rebuild.err.contains("left out bad-\\xff\\xfe.plist: the name is not valid UTF-8"))
        << rebuild.err.constData();
    ::unlink(name.constData()); // which Qt could not name to remove it
}
#endif

// The kept document is copied into place and the one it replaces kept beside it, so
// that a second restore changes nothing.
TEST_F(Tool, RestorePutsTheKeptCopyBackOnce)
{
    EXPECT_EQ(run({QStringLiteral("restore")}).code, 2); // nothing kept yet
    QFile::remove(path(QStringLiteral("id/Status.plist")));
    // Force is needed because the entry of the deleted file goes. That also makes the rebuilt
    // document differ from the kept one, so the restore has something to change.
    ASSERT_EQ(run({QStringLiteral("rebuild"), QStringLiteral("--force")}).code, 0);
    const QByteArray rebuilt = catalogue();

    const Outcome restore = run({QStringLiteral("restore")});
    EXPECT_EQ(restore.code, 0) << restore.err.constData();
    EXPECT_EQ(restore.err, "restore: " + document().toUtf8() + " now holds the document from "
                               + document().toUtf8() + ".bak; the document it replaced is kept as "
                               + document().toUtf8() + ".replaced\n");
    EXPECT_EQ(catalogue(), catalogueDocument);
    // The kept copy is copied and not moved, so it is still there after the restore.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.bak")), catalogueDocument);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.replaced")), rebuilt);
    // The full list of names: documents and copies, with no temporary file left behind.
    EXPECT_EQ(
        names(path()),
        (QStringList{QStringLiteral("id"), QStringLiteral("id.xml"), QStringLiteral("id.xml.bak"),
                     QStringLiteral("id.xml.replaced"), QStringLiteral("id_app.xml")}));
    const QMap<QString, State> restored = everything(path());
    const Outcome again = run({QStringLiteral("restore")});
    EXPECT_EQ(again.code, 0) << again.err.constData();
    EXPECT_TRUE(again.err.contains("holds the same document")) << again.err.constData();
    EXPECT_EQ(everything(path()), restored) << "a second restore undid the first";

    // A copy the library would refuse again is no restoration; with two copies the
    // user says which.
    writeFile(QStringLiteral("id.xml.damaged"), "<root><dir>");
    EXPECT_EQ(run({QStringLiteral("restore")}).code, 2);
    const QMap<QString, State> before = everything(path());
    const Outcome damaged =
        run({QStringLiteral("restore"), QStringLiteral("--from"), QStringLiteral("damaged")});
    EXPECT_EQ(damaged.code, 2);
    EXPECT_TRUE(damaged.err.contains("damaged")) << damaged.err.constData();
    EXPECT_EQ(everything(path()), before);
}

// ---- diff and check ------------------------------------------------------------------

TEST_F(Tool, DiffTellsWhatChangedBetweenTwoDocuments)
{
    // These calls report sizes that need not match the disk: Info.plist stays at 7 bytes and
    // directory 20 is never made. That does no harm, as diff compares two documents and does not
    // look at the folder.
    BackupFilesManager *manager = creatBackupFileManager(root().c_str(), "id");
    updateFile(manager, at(QStringLiteral("id/Info.plist")).c_str(), 99);
    removeFile(manager,
               at(QStringLiteral("id/31/31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")).c_str());
    updateDir(manager, at(QStringLiteral("id/20")).c_str());
    updateFile(manager, at(QStringLiteral("id/20/") + calendar).c_str(), 8);
    ASSERT_EQ(releaseBackupFileManager(manager), 0);
    writeFile(QStringLiteral("before.xml"), catalogueDocument);

    const Outcome diff =
        tool({QStringLiteral("diff"), path(QStringLiteral("before.xml")), document()});
    EXPECT_EQ(diff.code, 1);
    const QStringList shown = lines(diff.out);
    // One line for each call above. What the first document lists comes first, here the removed
    // and the changed entry, then what is new in the second.
    ASSERT_EQ(shown.size(), 4) << diff.out.constData();
    // The lines are compared by their beginning, because the times of the updated entries come
    // from the test run.
    EXPECT_TRUE(shown.at(0).startsWith(
        QStringLiteral("removed 31/31aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: file 5 bytes at ")));
    EXPECT_TRUE(shown.at(1).startsWith(QStringLiteral(
        "changed Info.plist: file 7 bytes at 2023-11-14T22:13:25Z -> file 99 bytes at ")));
    EXPECT_TRUE(shown.at(2).startsWith(QStringLiteral("added   20: directory 0 bytes at ")));
    EXPECT_TRUE(
        shown.at(3).startsWith(QStringLiteral("added   20/%1: file 8 bytes at ").arg(calendar)));
    EXPECT_TRUE(diff.err.startsWith("diff: 4 changes (2 added, 1 removed, 1 changed, 0 moved)"))
        << diff.err.constData();

    const Outcome json = tool({QStringLiteral("diff"), path(QStringLiteral("before.xml")),
                               document(), QStringLiteral("--json")});
    const QJsonArray changes =
        QJsonDocument::fromJson(json.out).object().value(QStringLiteral("changes")).toArray();
    // The JSON form has the same changes in the same order, so index 1 is again Info.plist, with
    // its size before and after.
    ASSERT_EQ(changes.size(), 4) << json.out.constData();
    const QJsonObject changed = changes.at(1).toObject();
    EXPECT_EQ(changed.value(QStringLiteral("change")).toString(), QStringLiteral("changed"));
    EXPECT_EQ(
        changed.value(QStringLiteral("before")).toObject().value(QStringLiteral("size")).toInt(),
        7);
    EXPECT_EQ(
        changed.value(QStringLiteral("after")).toObject().value(QStringLiteral("size")).toInt(),
        99);

    const Outcome same = tool({QStringLiteral("diff"), document(), document()});
    EXPECT_EQ(same.code, 0);
    EXPECT_TRUE(same.out.isEmpty());
    EXPECT_TRUE(same.err.startsWith("diff: 0 changes")) << same.err.constData();
}

// Host code passes numbers; 0 admits everything. --explain names the category and the
// application container.
TEST_F(Tool, CheckTakesTheFlagsAsHostCodePassesThemAndExplains)
{
    writeFile(QStringLiteral("offered.txt"), offered);
    const Outcome named = run({QStringLiteral("check"), QStringLiteral("--categories=sms,whatsapp"),
                               path(QStringLiteral("offered.txt"))});
    const Outcome number = run({QStringLiteral("check"), QStringLiteral("--flags=0x6"),
                                path(QStringLiteral("offered.txt"))});
    EXPECT_EQ(number.code, 0);
    EXPECT_EQ(number.out, named.out);
    // The value may be decimal and stand as an argument of its own; the result is the same as with
    // "--flags=0x6".
    EXPECT_EQ(run({QStringLiteral("check"), QStringLiteral("--flags"), QStringLiteral("6"),
                   path(QStringLiteral("offered.txt"))})
                  .out,
              named.out);
    // Hides the helper function of the same name for the rest of this test.
    const Outcome everything = run({QStringLiteral("check"), QStringLiteral("--flags=0"),
                                    path(QStringLiteral("offered.txt"))});
    // The five lines that are not blank, the photo included, which no category in this file's
    // tests selects.
    EXPECT_EQ(lines(everything.out).size(), 5);
    EXPECT_TRUE(everything.err.contains("5 of 5 accepted")) << everything.err.constData();

    const Outcome explained =
        run({QStringLiteral("check"), QStringLiteral("--flags=0x6"), QStringLiteral("--explain"),
             path(QStringLiteral("offered.txt"))});
    const QStringList shown = lines(explained.out);
    ASSERT_EQ(shown.size(), 2);
    // The explanation follows the accepted line behind a further TAB, so the device path and store
    // path in front of it stay as they were.
    EXPECT_TRUE(shown.at(0).endsWith(QStringLiteral("\t# sms (by its path)")))
        << shown.at(0).toStdString();
    // The container is given as the application document spells it, with /private in front,
    // although the offered path starts with /var/mobile.
    EXPECT_TRUE(shown.at(1).endsWith(QStringLiteral(
        "\t# whatsapp (in /private/var/mobile/Containers/Shared/AppGroup/"
        "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D, a container of net.whatsapp.WhatsApp)")))
        << shown.at(1).toStdString();
    const Outcome json =
        run({QStringLiteral("check"), QStringLiteral("--flags=0"), QStringLiteral("--explain"),
             QStringLiteral("--json"), path(QStringLiteral("offered.txt"))});
    const QJsonArray accepted =
        QJsonDocument::fromJson(json.out).object().value(QStringLiteral("accepted")).toArray();
    ASSERT_EQ(accepted.size(), 5) << json.out.constData();
    // With flags 0 nothing is matched against a category, so the reason is the flags themselves.
    EXPECT_EQ(accepted.at(0).toObject().value(QStringLiteral("reason")).toString(),
              QStringLiteral("flags 0 admit everything"));

    // The catalogue is not the filter's business: a damaged one changes nothing.
    writeCatalogue("<root><dir>");
    // The output is still the same as before the catalogue was damaged, so check does not depend
    // on reading it.
    EXPECT_EQ(run({QStringLiteral("check"), QStringLiteral("--flags=0x6"),
                   path(QStringLiteral("offered.txt"))})
                  .out,
              named.out);
}

// ---- demo ------------------------------------------------------------------------

const char demoId[] = "c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab";

TEST(ToolDemo, RunsAWholeSessionInsideItsFolder)
{
    // Three separate folders, for the demo's parent, its temporary files and its working
    // directory: a stray file then shows by its place where it came from.
    QTemporaryDir parent;
    QTemporaryDir temporary;
    QTemporaryDir workingDirectory;
    // Does not exist yet, so the tool has to make it.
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
    // The space behind "moveFile " keeps it from matching moveFileoutSnapshot, which starts with
    // the same letters and is expected just before it.
    for (const char *call : {"creatBackupFileManager", "accept", "reject", "updateDir",
                             "updateFile", "moveFileoutSnapshot", "moveFile ", "copyFile",
                             "removeFile", "countInDir", "releaseBackupFileManager = 0"}) {
        // The search begins where the previous call was found, so a call that was printed just
        // earlier counts as missing.
        const int found = out.indexOf(QLatin1String(call), at);
        EXPECT_GE(found, 0) << call << " missing or out of order";
        // A call that is not found gives -1; taking the larger value keeps the last good position,
        // so the calls after it are still judged by themselves.
        at = qMax(at, found);
    }
    const QString document =
        dir + QLatin1Char('/') + QLatin1String(demoId) + QStringLiteral(".xml");
    // The hint runs as printed, wherever the tool lies (on Windows with its drive).
#if defined(_WIN32)
    const QString toolPath = QFileInfo(QStringLiteral(BACKUPFILES_TOOL_PATH)).absoluteFilePath();
#else
    const QString toolPath = QStringLiteral(BACKUPFILES_TOOL_PATH);
#endif
    // The four values are filled in at once by their numbers, so a percent sign in one of the
    // paths is not taken for a further marker. %2, %3 and %4 are used twice, in the two commands
    // that the user can paste.
    EXPECT_TRUE(out.endsWith(QStringLiteral("Written: %1\nLook again with: %4 tree %2 %3\n"
                                            "            and: %4 verify %2 %3\n")
                                 .arg(document, dir, QLatin1String(demoId), toolPath)))
        << demo.out.constData();

    // Nothing outside the demo's folder.
    EXPECT_EQ(names(parent.path()), QStringList{QStringLiteral("demo")});
    EXPECT_EQ(names(temporary.path()), QStringList{});
    EXPECT_EQ(names(workingDirectory.path()), QStringList{});
    // The backup folder and its two documents, with no journal, kept copy or temporary file beside
    // them.
    EXPECT_EQ(names(dir),
              (QStringList{QLatin1String(demoId), QLatin1String(demoId) + QStringLiteral(".xml"),
                           QLatin1String(demoId) + QStringLiteral("_app.xml")}));

    // The session left a catalogue that agrees with the folder.
    const Outcome verify = tool({QStringLiteral("verify"), dir, QLatin1String(demoId)});
    EXPECT_EQ(verify.code, 0) << verify.out.constData();

    // It ends with the tree of the document it wrote and that document's path.
    const Outcome tree = tool({QStringLiteral("tree"), dir, QLatin1String(demoId)});
    // The demo shows listing and totals together, whereas tree sends them to separate streams, so
    // both are joined here, each line set in by two spaces.
    QStringList expected = lines(tree.out) + lines(tree.err);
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
    // The same chat database under two domains, and so with two different hashes: the name before
    // the move and the one after it.
    const QString chatBefore =
        stored("AppDomain-net.whatsapp.WhatsApp-Documents/ChatStorage.sqlite");
    const QString chatAfter =
        stored("AppDomainGroup-group.net.whatsapp.WhatsApp.shared-ChatStorage.sqlite");
    const QString photo = stored("CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.HEIC");
    const QString copy = stored("HomeDomain-Library/AddressBook/AddressBookImages.sqlitedb");
    const QString notSelected = stored("HomeDomain-Library/Safari/Bookmarks.db");
    // Refreshed, new, moved, copied and removed entries.
    EXPECT_EQ(fileSize(manager, smsDb.toUtf8().constData()), 24576);
    EXPECT_EQ(listing(manager, "/20"), std::vector<std::string>{calendar.toStdString()});
    EXPECT_EQ(fileSize(manager, chatAfter.toUtf8().constData()), 16384);
    // The old name of the moved database must be gone. A time of 0 stands here for a name that is
    // not listed, as it does for the photo and the file that was not selected.
    EXPECT_EQ(fileTime(manager, chatBefore.toUtf8().constData()), 0);
    EXPECT_EQ(fileSize(manager, copy.toUtf8().constData()), 4096);
    EXPECT_EQ(fileTime(manager, photo.toUtf8().constData()), 0);
    EXPECT_EQ(fileTime(manager, notSelected.toUtf8().constData()), 0);
    EXPECT_EQ(fileSize(manager, "Manifest.db"), 12288);
    // Manifest.db is listed with its size, so its file must have left the staging folder.
    EXPECT_FALSE(QFileInfo::exists(
        dir + QStringLiteral("/%1/Snapshot/Manifest.db").arg(QLatin1String(demoId))));
    // Deleted without a release, so this look at the demo's catalogue does not write it.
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
    // Exactly one entry, the demo's own folder; a second one would be a temporary file left
    // behind.
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made.first().startsWith(QStringLiteral("backupfiles-demo-")));
    // The temporary folder may be reached through a symbolic link, and the first line may show the
    // path as given or with the link resolved, so either form is accepted.
    EXPECT_TRUE(
        demo.out.startsWith(QStringLiteral("The sample backup root (ROOT below) is %1/%2\n")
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
    // Closed before the tool starts, so that no open handle of the test is in play when the tool
    // looks at the folder.
    file.close();
    const Outcome demo = tool({QStringLiteral("demo"), dir.path()});
    EXPECT_EQ(demo.code, 2);
    EXPECT_TRUE(demo.err.contains(dir.path().toUtf8()));
    // Refusing is not enough: the file that was there must remain and nothing may have been added.
    EXPECT_EQ(names(dir.path()), QStringList{QStringLiteral("keep")});
}

} // namespace

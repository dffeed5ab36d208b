// backupfiles: a command-line tool over the backupfiles library, for host developers
// who need to look into a backup's catalogue, try the category filter, and see the
// library work.
#include "Cli.h"
#include "Commands.h"

#include <QCoreApplication>

using namespace tool;

namespace {

const Option json{QStringLiteral("json"), false};

const Command commands[] = {
    {"demo", "[DIR]", "run a complete host session on a built-in sample",
     "Builds a sample backup root in DIR (default: a new temporary folder, whose path it\n"
     "prints): an earlier catalogue document, an application inventory, an Info.plist and\n"
     "a staging folder. Then it runs one host session through the library's flat functions,\n"
     "printing each step: create the manager, filter the files the device offers, write and\n"
     "report the accepted ones, take them out of the staging folder, move, copy and remove,\n"
     "browse, release. It ends with the catalogue's tree and the path of the written\n"
     "document. Nothing is written outside DIR; DIR must be empty or not exist yet.",
     {}, 0, 1, runDemo},
    {"ls", "ROOT ID [DIR] [--json]", "list the top level, or one directory, of the catalogue",
     "Lists the catalogue as a host browses it (countInDir, nameInDir, then isDir,\n"
     "fileSize and fileTime per name): type (d or -), size in bytes, time, name; then the\n"
     "totals. Without DIR the top level, with DIR the directory of that name. A DIR that\n"
     "is not a directory of the catalogue is a finding (exit 1).",
     {json}, 2, 3, runLs},
    {"tree", "ROOT ID [--json]", "list the catalogue as its two-level tree",
     "Lists the top level of the catalogue and, indented below each directory, the entries\n"
     "in it, with the totals of the whole catalogue.",
     {json}, 2, 2, runTree},
    {"stat", "ROOT ID NAME [--json]", "show one entry of the catalogue",
     "Shows the type, size and time that the catalogue holds for the bare entry name NAME\n"
     "(a name, not a path: \"3d\" or \"3d0d7e5fb2ce288813306e4d4636395e047a3d28\"), and\n"
     "where it is listed. A name that is not in the catalogue is a finding (exit 1).",
     {json}, 3, 3, runStat},
    {"check", "ROOT ID (--categories LIST | --fixed-only) [FILE|-] [--json]",
     "print the files that the category filter accepts",
     "Reads lines \"device path<TAB>store path\" from FILE, or standard input when FILE is\n"
     "- or not given, asks the library's checkFile about each with the selected flags,\n"
     "and prints the lines it accepts; the count goes to standard error. A line without a\n"
     "TAB is a device path with an empty store path. The application inventory\n"
     "ROOT/ID_app.xml tells which device paths belong to which application.\n"
     "\n"
     "  --categories LIST  comma-separated category names: addressbook, sms, whatsapp,\n"
     "                     notes, kik, line, facebook, tencentxin, tencentmqq, calendar,\n"
     "                     safari, callhistory, voicemail, viber, reminders\n"
     "  --fixed-only       accept only the fifteen fixed backup file names (the last 40\n"
     "                     characters of the store path)",
     {{QStringLiteral("categories"), true}, {QStringLiteral("fixed-only"), false}, json}, 2, 3,
     runCheck},
    {"verify", "ROOT ID [--json]", "compare the catalogue with the backup folder on disk",
     "Compares the catalogue with the backup folder ROOT/ID, one line per finding:\n"
     "  missing    an entry whose file or directory is not on disk\n"
     "  untracked  a file or folder on disk that the catalogue lacks (\"Snapshot\" aside)\n"
     "  size       a file whose size on disk differs from the catalogue's\n"
     "  kind       a directory in one, a file in the other\n"
     "  moved      a file listed in one place and stored in another\n"
     "  twice      a name listed more than once in one place\n"
     "then a summary. Any finding gives exit code 1. On a terminal it shows its progress\n"
     "on standard error while it reads a large folder.",
     {json}, 2, 2, runVerify},
    {"rebuild", "ROOT ID [--dry-run]", "make a new catalogue from the backup folder on disk",
     "Recovery for a catalogue document that is lost or damaged. Builds a catalogue from\n"
     "the backup folder ROOT/ID as the library records one: the two-character directories,\n"
     "the 40-character files inside them that begin with their directory's name, and the\n"
     "loose top-level files, with sizes from disk and the files' modification times;\n"
     "\"Snapshot\" and anything else is left out, with a note on standard error. The\n"
     "library's own save writes it to ROOT/ID.xml atomically, and a document it replaces\n"
     "is kept as ROOT/ID.xml.bak (which must not exist yet). No file of the backup folder\n"
     "is touched.\n"
     "\n"
     "  --dry-run  print what would be recorded, and write nothing",
     {{QStringLiteral("dry-run"), false}}, 2, 2, runRebuild},
};

void printToolHelp()
{
    printLine(QStringLiteral(
        "backupfiles: look into a backup's catalogue, try the category filter, and see the\n"
        "backupfiles library work.\n"
        "\n"
        "Usage: backupfiles COMMAND ARGUMENTS   (backupfiles COMMAND --help for one command)\n"
        "\n"
        "Commands:"));
    for (const Command &command : commands) {
        const QString usage = QStringLiteral("  %1 %2").arg(QLatin1String(command.name),
                                                           QLatin1String(command.synopsis));
        if (usage.size() < 30)
            printLine(QStringLiteral("%1 %2").arg(usage, -30).arg(QLatin1String(command.summary)));
        else
            printLine(usage + QStringLiteral("\n%1 %2").arg(QString(), 30).arg(QLatin1String(command.summary)));
    }
    printLine(QStringLiteral(
        "\n"
        "ROOT is the folder that holds the backup folders and their documents, ID the name of\n"
        "one backup folder in it: the catalogue document is ROOT/ID.xml and the application\n"
        "inventory ROOT/ID_app.xml. Times are ISO 8601 in UTC. ls, tree, stat, check and\n"
        "verify only read: they never write either document.\n"
        "\n"
        "Exit codes: 0 done, 1 a finding (drift, a name not there), 2 bad usage or input that\n"
        "cannot be read."));
}

void printCommandHelp(const Command &command)
{
    printLine(QStringLiteral("Usage: backupfiles %1 %2\n\n%3")
                  .arg(QLatin1String(command.name), QLatin1String(command.synopsis),
                       QLatin1String(command.help)));
}

bool asksForHelp(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Gives the arguments in the system's own encoding on every platform.
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given (see backupfiles --help)."));
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help")) {
        if (name == QLatin1String("help") && !arguments.isEmpty())
            return fail(QStringLiteral("say backupfiles %1 --help for the help of %1.")
                            .arg(arguments.first()));
        printToolHelp();
        return Done;
    }
    if (name == QLatin1String("--version")) {
        printLine(QStringLiteral("backupfiles " BACKUPFILES_VERSION));
        return Done;
    }

    for (const Command &command : commands) {
        if (name != QLatin1String(command.name))
            continue;
        if (asksForHelp(arguments)) {
            printCommandHelp(command);
            return Done;
        }
        Arguments parsed;
        QString error;
        if (!parsed.parse(arguments, command.options, &error))
            return usageError(command, error);
        const int given = parsed.positional().size();
        if (given < command.minPositional || given > command.maxPositional)
            return usageError(command, QStringLiteral("expects %1, not %2 argument%3")
                                           .arg(QLatin1String(command.synopsis))
                                           .arg(given)
                                           .arg(given == 1 ? QString() : QStringLiteral("s")));
        return command.run(command, parsed);
    }
    return fail(QStringLiteral("%1 is not a command (see backupfiles --help).").arg(name));
}

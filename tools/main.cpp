// backupfiles: a command-line tool over the backupfiles library, for host developers
// who need to look into a backup's catalogue, try the category filter, and see the
// library work.
#include "Cli.h"
#include "Commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#if defined(_WIN32)
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

using namespace tool;

namespace {

// Turns a command line into one call of a command's function. main handles help and version itself
// and looks up the first argument in the commands table; runCommand parses the rest with the
// options of that table entry, checks them, and calls the entry's run function. The result goes
// back through finish as the exit code. The table feeds the lookup, the parsing and the help texts
// alike, so a command is added by giving it an entry there.
QCommandLineOption flag(const char *name, const char *description)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description));
}

// A non-empty value name is what makes QCommandLineOption expect a value after the option; without
// one it is a plain switch, as flag makes it.
QCommandLineOption valued(const char *name, const char *description, const char *value)
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                              QLatin1String(value));
}

// Shared by the commands that offer JSON. The two options must be defined ahead of the table,
// which copies them: objects in one source file are initialised in the order of their definition.
const QCommandLineOption json = flag("json", "one JSON document");
const QCommandLineOption jsonLines = flag("json-lines", "one JSON object a line");

// A macro, so that the compiler can join it to the string literal before it. It opens with an
// empty line, so the text in front has to end its own line first.
#define JSON_FORMS \
    "\n" \
    "  --json        one JSON document, written as it is made\n" \
    "  --json-lines  one JSON object a line (what jq and log tools stream best)\n"

// An entry holds the name, the synopsis, the one-line summary, the full help, the options, the
// least and greatest number of positional arguments, and the function to run. For ls, 2 and 3
// stand for ROOT and ID with an optional DIR. The limits repeat what the synopsis says, so the two
// must be changed together. A help text must end in a line feed, because printCommandHelp cuts its
// last character. The general help lists the commands in this order.
const Command commands[] = {
    {"demo",
     "[DIR]",
     "run a complete host session on a built-in sample",
     "Builds a sample backup root in DIR (default: a new temporary folder, whose path it\n"
     "prints): an earlier catalogue document, an application inventory, an Info.plist and\n"
     "a staging folder. Then it runs one host session through the library's flat functions,\n"
     "printing each step: create the manager, filter the files the device offers, write and\n"
     "report the accepted ones, take them out of the staging folder, move, copy and remove,\n"
     "browse, release. It ends with the catalogue's tree and the path of the written\n"
     "document. Nothing is written outside DIR; DIR must be empty or not exist yet.\n",
     {},
     0,
     1,
     runDemo},
    {"ls",
     "ROOT ID [DIR] [--json | --json-lines]",
     "list the top level, or one directory, of the catalogue",
     "Lists the catalogue as a host browses it: type (d or -), size in bytes, time, name;\n"
     "the totals go to standard error. Without DIR the top level, with DIR the directory of\n"
     "that name. A DIR that is not a directory of the catalogue is a finding (exit "
     "1).\n" JSON_FORMS,
     {json, jsonLines},
     2,
     3,
     runLs},
    {"tree",
     "ROOT ID [--json | --json-lines]",
     "list the catalogue as its two-level tree",
     "Lists the top level of the catalogue and, indented below each directory, the entries\n"
     "in it; the totals of the whole catalogue go to standard error.\n" JSON_FORMS,
     {json, jsonLines},
     2,
     2,
     runTree},
    {"stat",
     "ROOT ID NAME [--json]",
     "show one entry of the catalogue",
     "Shows the type, size and time that the catalogue holds for the bare entry name NAME\n"
     "(a name, not a path: \"3d\" or \"3d0d7e5fb2ce288813306e4d4636395e047a3d28\"), and\n"
     "where it is listed. A name that is not in the catalogue is a finding (exit 1).\n",
     {json},
     3,
     3,
     runStat},
    {"check",
     "ROOT ID (--categories LIST | --flags N | --fixed-only) [FILE|-] [--explain] [--json | "
     "--json-lines]",
     "print the files that the category filter accepts",
     "Reads lines \"device path<TAB>store path\" from FILE, or standard input when FILE is\n"
     "- or not given, asks the library's checkFile about each with the selected flags,\n"
     "and prints the lines it accepts; the count goes to standard error. A line without a\n"
     "TAB is a device path with an empty store path. Only the application inventory\n"
     "ROOT/ID_app.xml is read: it tells which device paths belong to which application.\n"
     "\n"
     "  --categories LIST  comma-separated category names: addressbook, sms, whatsapp,\n"
     "                     notes, kik, line, facebook, tencentxin, tencentmqq, calendar,\n"
     "                     safari, callhistory, voicemail, viber, reminders\n"
     "  --flags N          the flags as host code passes them: 0x20e, 6, or 0 (admits\n"
     "                     everything)\n"
     "  --fixed-only       accept only the fifteen fixed backup file names (the last 40\n"
     "                     characters of the store path)\n"
     "  --explain          say after each accepted line which category, and which\n"
     "                     application container, admitted it\n" JSON_FORMS,
     {valued("categories", "category names", "LIST"), valued("flags", "flags", "N"),
      flag("fixed-only", "fixed names only"), flag("explain", "explain"), json, jsonLines},
     2,
     3,
     runCheck},
    {"verify",
     "ROOT ID [--json | --json-lines]",
     "compare the catalogue with the backup folder on disk",
     "Compares the catalogue with the backup folder ROOT/ID, one line per finding:\n"
     "  missing    an entry whose file or directory is not on disk\n"
     "  untracked  a file or folder on disk that the catalogue lacks (\"Snapshot\" aside),\n"
     "             or whose name is not valid UTF-8, which no catalogue can hold\n"
     "  size       a file whose size on disk differs from the catalogue's\n"
     "  kind       a directory in one, a file in the other\n"
     "  moved      a file listed in one place and stored in another\n"
     "  twice      a name listed more than once in one place\n"
     "The summary goes to standard error. Any finding gives exit code 1.\n" JSON_FORMS,
     {json, jsonLines},
     2,
     2,
     runVerify},
    {"rebuild",
     "ROOT ID [--dry-run] [--force]",
     "make a new catalogue from the backup folder on disk",
     "Recovery for a catalogue document that is lost or damaged. Builds a catalogue from\n"
     "the backup folder ROOT/ID as the library records one: the two-character directories,\n"
     "the 40-character files inside them that begin with their directory's name, and the\n"
     "loose top-level files, with sizes from disk; a file whose size is the one the present\n"
     "catalogue holds keeps its recorded time, any other takes its modification time.\n"
     "\"Snapshot\" and whatever else the catalogue cannot hold is left out, each with a note\n"
     "on standard error. Before writing it tells what changes against the present\n"
     "catalogue (added, removed, changed, with examples), and it refuses to drop entries of\n"
     "a catalogue the library reads unless --force is given. The library's own writer and\n"
     "atomic save write ROOT/ID.xml; the document it replaces is kept as ROOT/ID.xml.bak\n"
     "(which must not hold another document). No file of the backup folder is touched.\n"
     "\n"
     "  --dry-run  print what would be recorded, and write nothing\n"
     "  --force    write it even though entries of a readable catalogue are dropped\n",
     {flag("dry-run", "write nothing"), flag("force", "drop entries")},
     2,
     2,
     runRebuild},
    {"restore",
     "ROOT ID [--from bak|damaged]",
     "bring back a kept catalogue document",
     "Puts a kept document back as ROOT/ID.xml: ROOT/ID.xml.bak (kept by rebuild) or\n"
     "ROOT/ID.xml.damaged (kept by the library when it could not read a document, and\n"
     "mended since). The library must read it. The document it replaces takes the kept\n"
     "one's name, so a second restore undoes the first; every step is atomic.\n"
     "\n"
     "  --from bak|damaged  which one, when both stand\n",
     {valued("from", "which kept document", "bak|damaged")},
     2,
     2,
     runRestore},
    {"diff",
     "A.xml B.xml [--json | --json-lines]",
     "what changed between two catalogue documents",
     "Compares two catalogue documents, such as the one before a session and the one\n"
     "after: added, removed, changed (kind, size or time) and moved entries, each where it\n"
     "is first listed. The count goes to standard error; any change gives exit code "
     "1.\n" JSON_FORMS,
     {json, jsonLines},
     2,
     2,
     runDiff},
};

// Matches the exact name, case included, and gives null for an unknown one. The pointer leads into
// the static table, so the caller does not own it.
const Command *commandNamed(const QString &name)
{
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

void printToolHelp()
{
    printLine(QStringLiteral(
        "backupfiles: look into a backup's catalogue, try the category filter, and see the\n"
        "backupfiles library work.\n"
        "\n"
        "Usage: backupfiles COMMAND ARGUMENTS   (backupfiles help COMMAND for one command)\n"
        "\n"
        "Commands:"));
    for (const Command &command : commands) {
        const QString usage = QStringLiteral("  %1 %2").arg(QLatin1String(command.name),
                                                            QLatin1String(command.synopsis));
        // The summaries share one column. "  demo [DIR]" has 12 characters and is padded to 30 (a
        // negative width aligns left), with the summary after one more space. The usage of ls has
        // 42, so it takes a line of its own and the summary follows below, behind 30 blanks and a
        // space.
        if (usage.size() < 30)
            printLine(QStringLiteral("%1 %2").arg(usage, -30).arg(QLatin1String(command.summary)));
        else
            printLine(
                usage
                + QStringLiteral("\n%1 %2").arg(QString(), 30).arg(QLatin1String(command.summary)));
    }
    // This text is not made from the table: a new exit code, or another command that only reads,
    // has to be entered here by hand.
    printLine(QStringLiteral(
        "\n"
        "ROOT is the folder that holds the backup folders and their documents, ID the name of\n"
        "one backup folder in it: the catalogue document is ROOT/ID.xml and the application\n"
        "inventory ROOT/ID_app.xml. Times are ISO 8601 in UTC. Data goes to standard output,\n"
        "notes and each command's summary to standard error. ls, tree, stat, check, verify\n"
        "and diff only read: they never write a document.\n"
        "\n"
        "Exit codes: 0 done, 1 a finding (drift, a change, a name not there), 2 bad usage,\n"
        "input that cannot be read or output that cannot be written.\n"
        "\n"
        "  -h, --help     this help (backupfiles help COMMAND, or COMMAND --help, for one)\n"
        "  -V, --version  the version"));
}

void printCommandHelp(const Command &command)
{
    QString help = QLatin1String(command.help);
    // Drops the line feed that closes each help text in the table, as the text is handed to
    // printLine like the others, without a final line end.
    help.chop(1);
    printLine(QStringLiteral("Usage: backupfiles %1 %2\n\n%3")
                  .arg(QLatin1String(command.name), QLatin1String(command.synopsis), help));
}

} // namespace

namespace {

// The checks run from general to particular: syntax, a request for help, repeated options, options
// that exclude each other, number of arguments. The command's function is reached only when they
// have passed, so it need not repeat them.
int runCommand(const Command &command, const QStringList &arguments)
{
    QCommandLineParser parser;
    // Reads "-json" as "--json". The parser's default would take it as the four short options j,
    // s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("help"));
    parser.addOption(help);
    for (const QCommandLineOption &option : command.options)
        parser.addOption(option);
    // parse skips the first element as the program's name, so one is put in front. Unlike process,
    // it returns on an error instead of ending the program, which leaves the message and exit code
    // to usageError.
    if (!parser.parse(QStringList{QStringLiteral("backupfiles")} + arguments)) {
        // Unknown names come without their dashes, which are put back by length: "x" becomes "-x",
        // "colour" becomes "--colour".
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            return usageError(
                command,
                QStringLiteral("unknown option %1%2")
                    .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        // Fits Qt's sentence into the tool's own message by removing the full stop and the quotes
        // and lowering the first letter: "Missing value after '--flags'." becomes "missing value
        // after --flags".
        QString error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        error.replace(QLatin1Char('\''), QString());
        return usageError(command, error.left(1).toLower() + error.mid(1));
    }
    // Comes before the argument count is checked, so that "ls --help" works without ROOT and ID. A
    // syntax error still goes first.
    if (parser.isSet(help)) {
        printCommandHelp(command);
        return Done;
    }
    // optionNames has one item for each time an option was given, so a count above 1 shows a
    // repetition. Looking for the first name is enough, as the options in the table have a single
    // name.
    const QStringList given = parser.optionNames();
    for (const QCommandLineOption &option : command.options) {
        const QString name = option.names().first();
        if (given.count(name) > 1)
            return usageError(command, QStringLiteral("option --%1 is given twice").arg(name));
    }
    // A command that does not offer one of these options has already refused it as unknown while
    // parsing.
    if (given.contains(QStringLiteral("json")) && given.contains(QStringLiteral("json-lines")))
        return usageError(command, QStringLiteral("give --json or --json-lines, not both"));
    // Both limits are included. "ls" with ROOT alone has a count of 1, below its minimum of 2, and
    // the message quotes the synopsis next to "1 argument".
    const int count = parser.positionalArguments().size();
    if (count < command.minPositional || count > command.maxPositional)
        return usageError(command, QStringLiteral("expects %1, not %2")
                                       .arg(QLatin1String(command.synopsis),
                                            counted(count, "argument", "arguments")));
    const Arguments parsed(parser);
    // The parser lives in this function, so it outlasts the command's run.
    return command.run(command, parsed);
}

} // namespace

int main(int argc, char *argv[])
{
#if defined(_WIN32)
    // The same bytes in and out as elsewhere: text mode would write "\r\n" for every
    // line end, read a name list's "\r\n" as "\n" and end standard input at the
    // first Ctrl-Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // Gives the arguments in the system's own encoding on every platform.
    QCoreApplication application(argc, argv);
    // Needs the application object to exist already. mid(1) leaves out the program's own name.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Large outputs leave in large writes.
    static char buffer[1 << 16];
    // setvbuf has to come before the first output to the stream. The buffer is static because
    // stdout is still flushed after main has returned, when a local array would be gone.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given (see backupfiles --help)."));
    // Takes the name off the list, so what remains is what the command gets to parse.
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help")) {
        // The word "help" alone accepts a command's name. "--help ls" prints the general help and
        // leaves "ls" unread.
        if (name == QLatin1String("help") && !arguments.isEmpty()) {
            const Command *command = commandNamed(arguments.first());
            if (!command)
                return fail(QStringLiteral("%1 is not a command (see backupfiles --help).")
                                .arg(arguments.first()));
            printCommandHelp(*command);
            return finish(Done);
        }
        printToolHelp();
        return finish(Done);
    }
    if (name == QLatin1String("--version") || name == QLatin1String("-V")) {
        printLine(QStringLiteral("backupfiles " BACKUPFILES_VERSION));
        return finish(Done);
    }
    // Options of a command have to follow its name: in "--json ls ROOT ID" the first argument is
    // looked up as a command and refused.
    const Command *command = commandNamed(name);
    if (!command)
        return fail(QStringLiteral("%1 is not a command (see backupfiles --help).").arg(name));
    // The command's exit code passes through finish, as it does after the help and version texts;
    // the calls of fail above return directly.
    return finish(runCommand(*command, arguments));
}

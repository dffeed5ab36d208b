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

const QCommandLineOption json = flag("json", "one JSON document");
const QCommandLineOption jsonLines = flag("json-lines", "one JSON object a line");
const QCommandLineOption withJournal =
    flag("with-journal", "the catalogue as the session journal leaves it");

#define JSON_FORMS \
    "\n" \
    "  --json        one JSON document, written as it is made\n" \
    "  --json-lines  one JSON object a line (what jq and log tools stream best)\n"

#define WITH_JOURNAL \
    "  --with-journal  the catalogue as the session journal ROOT/ID.xml.journal leaves it:\n" \
    "                  its changes made over the document, in memory, as the next\n" \
    "                  creation of a manager makes them; nothing is written\n"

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
     "ROOT ID [DIR] [--with-journal] [--json | --json-lines]",
     "list the top level, or one directory, of the catalogue",
     "Lists the catalogue as a host browses it: type (d or -), size in bytes, time, name;\n"
     "the totals go to standard error. Without DIR the top level, with DIR the directory of\n"
     "that name. A DIR that is not a directory of the catalogue is a finding (exit "
     "1).\n" JSON_FORMS WITH_JOURNAL,
     {json, jsonLines, withJournal},
     2,
     3,
     runLs},
    {"tree",
     "ROOT ID [--with-journal] [--json | --json-lines]",
     "list the catalogue as its two-level tree",
     "Lists the top level of the catalogue and, indented below each directory, the entries\n"
     "in it; the totals of the whole catalogue go to standard error.\n" JSON_FORMS WITH_JOURNAL,
     {json, jsonLines, withJournal},
     2,
     2,
     runTree},
    {"stat",
     "ROOT ID NAME [--with-journal] [--json | --json-lines]",
     "show one entry of the catalogue",
     "Shows the type, size and time that the catalogue holds for the bare entry name NAME\n"
     "(a name, not a path: \"3d\" or \"3d0d7e5fb2ce288813306e4d4636395e047a3d28\"), and\n"
     "where it is listed. A name that is not in the catalogue is a finding (exit 1).\n"
     "\n"
     "  --json        one JSON object\n"
     "  --json-lines  the same object on one line\n" WITH_JOURNAL,
     {json, jsonLines, withJournal},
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
     "TAB is taken as a device path with an empty store path, and noted on standard\n"
     "error with its number. Only the application inventory\n"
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
     "ROOT ID [--with-journal] [--json | --json-lines]",
     "compare the catalogue with the backup folder on disk",
     "Compares the catalogue with the backup folder ROOT/ID by the library's own rules,\n"
     "one line per finding:\n"
     "  missing    an entry whose file or directory is not on disk\n"
     "  untracked  a file or folder on disk that the catalogue lacks (\"Snapshot\" aside),\n"
     "             or whose name is not valid UTF-8, which no catalogue can hold\n"
     "  size       a file whose size on disk differs from the catalogue's\n"
     "  kind       a directory in one, a file in the other\n"
     "  twice      a name listed more than once in one place\n"
     "What the library's rules make of ordinary calls is no finding; it is noted on\n"
     "standard error (in --json a \"notes\" array, in --json-lines objects with \"note\"):\n"
     "  elsewhere  an entry listed in one place and stored in another: the library lists\n"
     "             a name where it was first recorded (a move that keeps the name, a\n"
     "             file reported before its directory or in a folder never reported)\n"
     "  empty      an entry of 0 bytes with no file on disk: what copyFile records for\n"
     "             a source that is not there, and updateDir for a missing Info.plist\n"
     "  unreported a folder on disk that no updateDir reported, whose entries the\n"
     "             catalogue lists by name\n"
     "The summary goes to standard error. Any finding gives exit code 1.\n" JSON_FORMS WITH_JOURNAL,
     {json, jsonLines, withJournal},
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
     "a catalogue the library reads unless --force is given (exit 3). Every file that the\n"
     "library would list is recorded: one outside its two-character directory is listed\n"
     "where the present catalogue lists it, or else where the library lists a new name\n"
     "(a 40-character name in the directory of its first two characters, when there is\n"
     "one; any other at the top level). The library's own writer and\n"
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
     "Puts a copy of a kept document in place as ROOT/ID.xml: ROOT/ID.xml.bak (kept by\n"
     "rebuild) or ROOT/ID.xml.damaged (kept by the library when it could not read a\n"
     "document, and mended since). The library must read it. The kept document stays\n"
     "where it is, and the document it replaces is kept as ROOT/ID.xml.replaced (which\n"
     "must not hold another document), so a second restore changes nothing; every step\n"
     "is atomic.\n"
     "\n"
     "  --from bak|damaged  which one, when both stand\n",
     {valued("from", "which kept document", "bak|damaged")},
     2,
     2,
     runRestore},
    {"recover",
     "ROOT ID",
     "write the catalogue a session's journal leaves",
     "For a session that died before its release: the library's journal\n"
     "ROOT/ID.xml.journal holds the changes of its calls. Creates a manager of the backup,\n"
     "which replays them, and releases it at once, which writes ROOT/ID.xml and removes\n"
     "the journal; then tells what the journal brought back (added, removed, changed).\n"
     "Run it only when no host works on the backup: a running session holds its journal,\n"
     "so the document is written without that session's changes, and the journal stays\n"
     "for the session's own release (exit 1).\n",
     {},
     2,
     2,
     runRecover},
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

const char *const toolIntro =
    "backupfiles: look into a backup's catalogue, try the category filter, and see the\n"
    "backupfiles library work.";

const char *const toolNotes =
    "ROOT is the folder that holds the backup folders and their documents, ID the name of\n"
    "one backup folder in it: the catalogue document is ROOT/ID.xml and the application\n"
    "inventory ROOT/ID_app.xml. Times are ISO 8601 in UTC. Data goes to standard output,\n"
    "notes and each command's summary to standard error. ls, tree, stat, check, verify\n"
    "and diff only read: they never write a document.";

// The exit codes with what each means; --help and the manual page list them all.
const struct
{
    int code;
    const char *meaning;
} exitCodes[] = {
    {Done, "done, nothing to report"},
    {Finding, "a finding: drift, a change, a name not there, a journal left standing"},
    {Failure, "bad usage, input that cannot be read or output that cannot be written"},
    {Refused, "refused for safety: the command would lose data, and changed nothing"},
};

void printToolHelp()
{
    printLine(QLatin1String(toolIntro)
              + QStringLiteral("\n\n"
                               "Usage: backupfiles COMMAND ARGUMENTS   (backupfiles help COMMAND "
                               "for one command)\n"
                               "\n"
                               "Commands:"));
    for (const Command &command : commands) {
        const QString usage = QStringLiteral("  %1 %2").arg(QLatin1String(command.name),
                                                            QLatin1String(command.synopsis));
        if (usage.size() < 30)
            printLine(QStringLiteral("%1 %2").arg(usage, -30).arg(QLatin1String(command.summary)));
        else
            printLine(
                usage
                + QStringLiteral("\n%1 %2").arg(QString(), 30).arg(QLatin1String(command.summary)));
    }
    printLine(QLatin1Char('\n') + QLatin1String(toolNotes) + QStringLiteral("\n\nExit codes:"));
    for (const auto &exit : exitCodes)
        printLine(QStringLiteral("  %1  %2").arg(exit.code).arg(QLatin1String(exit.meaning)));
    printLine(QStringLiteral(
        "\n"
        "  -h, --help     this help (backupfiles help COMMAND, or COMMAND --help, for one)\n"
        "  -V, --version  the version\n"
        "  --man          this manual as a manual page (roff)\n"
        "  --bash-completion  a bash completion script for the commands and their options"));
}

// Text as roff takes it literally: backslashes escaped, and a line that would start
// with a control character guarded.
QString roff(const QString &text)
{
    QStringList lines = QString(text)
                            .replace(QLatin1Char('\\'), QStringLiteral("\\e"))
                            .replace(QLatin1Char('-'), QStringLiteral("\\-"))
                            .split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    }
    return lines.join(QLatin1Char('\n'));
}

// The manual page, made from the command table, as the build installs it.
void printManPage()
{
    QString page = QStringLiteral(".TH BACKUPFILES 1 \"\" \"backupfiles " BACKUPFILES_VERSION
                                  "\" \"User Commands\"\n"
                                  ".SH NAME\n"
                                  "backupfiles \\- look into a backup's catalogue, try the "
                                  "category filter, and see the backupfiles library work\n"
                                  ".SH SYNOPSIS\n");
    for (const Command &command : commands)
        page += QStringLiteral(".B backupfiles %1\n%2\n.br\n")
                    .arg(QLatin1String(command.name), roff(QLatin1String(command.synopsis)));
    page += QStringLiteral(".SH DESCRIPTION\n") + roff(QLatin1String(toolNotes))
            + QStringLiteral("\n.SH COMMANDS\n");
    for (const Command &command : commands) {
        QString help = QLatin1String(command.help);
        help.chop(1);
        page += QStringLiteral(".SS \"%1 %2\"\n%3.\n.PP\n.nf\n%4\n.fi\n")
                    .arg(QLatin1String(command.name), roff(QLatin1String(command.synopsis)),
                         roff(QLatin1String(command.summary)), roff(help));
    }
    page += QStringLiteral(".SH OPTIONS\n"
                           ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nthe tool's help; "
                           "\\fBbackupfiles help\\fR \\fICOMMAND\\fR for one command\n"
                           ".TP\n\\fB\\-V\\fR, \\fB\\-\\-version\\fR\nthe version\n"
                           ".TP\n\\fB\\-\\-man\\fR\nthis manual as a manual page (roff)\n"
                           ".TP\n\\fB\\-\\-bash\\-completion\\fR\na bash completion script for the "
                           "commands and their options\n"
                           ".SH EXIT STATUS\n");
    for (const auto &exit : exitCodes)
        page +=
            QStringLiteral(".TP\n%1\n%2\n").arg(exit.code).arg(roff(QLatin1String(exit.meaning)));
    printLine(page.trimmed());
}

// A bash completion script, made from the command table: command names first, then
// each command's options; paths are left to bash's own file completion.
void printBashCompletion()
{
    QStringList names;
    QString cases;
    for (const Command &command : commands) {
        names.append(QLatin1String(command.name));
        QStringList options{QStringLiteral("--help")};
        for (const QCommandLineOption &option : command.options) {
            const QString name = option.names().first();
            options.append(QStringLiteral("--") + name
                           + (option.valueName().isEmpty() ? QString() : QStringLiteral("=")));
        }
        cases += QStringLiteral("        %1) options=\"%2\" ;;\n")
                     .arg(QLatin1String(command.name), options.join(QLatin1Char(' ')));
    }
    printLine(
        QStringLiteral(
            "# bash completion for backupfiles, made by backupfiles --bash-completion\n"
            "_backupfiles()\n"
            "{\n"
            "    local current=${COMP_WORDS[COMP_CWORD]}\n"
            "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
            "        COMPREPLY=($(compgen -W \"%1 help --help --version\" -- \"$current\"))\n"
            "        return\n"
            "    fi\n"
            "    if [[ ${COMP_WORDS[1]} == help ]]; then\n"
            "        [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W \"%1\" -- \"$current\"))\n"
            "        return\n"
            "    fi\n"
            "    local options=\n"
            "    case ${COMP_WORDS[1]} in\n"
            "%2"
            "    esac\n"
            "    if [[ $current == -* ]]; then\n"
            "        compopt -o nospace 2>/dev/null\n"
            "        COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
            "        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} != *= ]] && compopt +o nospace "
            "2>/dev/null\n"
            "    else\n"
            "        COMPREPLY=($(compgen -f -- \"$current\"))\n"
            "    fi\n"
            "}\n"
            "complete -o filenames -F _backupfiles backupfiles")
            .arg(names.join(QLatin1Char(' ')), cases));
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
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Large outputs leave in large writes.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given (see backupfiles --help)."));
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help")) {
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
    if (name == QLatin1String("--man") && arguments.isEmpty()) {
        printManPage();
        return finish(Done);
    }
    if (name == QLatin1String("--bash-completion") && arguments.isEmpty()) {
        printBashCompletion();
        return finish(Done);
    }
    if (name == QLatin1String("--version") || name == QLatin1String("-V")) {
        printLine(QStringLiteral("backupfiles " BACKUPFILES_VERSION));
        return finish(Done);
    }
    const Command *command = commandNamed(name);
    if (!command)
        return fail(QStringLiteral("%1 is not a command (see backupfiles --help).").arg(name));
    return finish(runCommand(*command, arguments));
}

// What every command of the tool shares: its arguments, its output, its exit codes.
#ifndef BACKUPFILES_TOOL_CLI_H
#define BACKUPFILES_TOOL_CLI_H

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>

namespace tool {

// The tool's exit codes: scripts tell a finding from a failure by them.
enum Exit {
    Done = 0,     // the command did its job and found nothing to report
    Finding = 1,  // it did its job and found something (drift, a name not there)
    Failure = 2   // bad usage, or input that cannot be read
};

struct Option
{
    QString name;        // without the leading "--"
    bool takesValue;
};

struct Command;

// The arguments of one command after its name: options as --name, --name VALUE or
// --name=VALUE in any position, "--" ending them, and the positional arguments.
class Arguments
{
public:
    // False, with one sentence in error, for an unknown option or a missing value.
    bool parse(const QStringList &arguments, const QVector<Option> &options, QString *error);

    bool has(const QString &option) const { return given.contains(option); }
    QString value(const QString &option) const;
    const QStringList &positional() const { return rest; }

private:
    QStringList given;
    QStringList values;
    QStringList rest;
};

struct Command
{
    const char *name;
    const char *synopsis;   // the arguments after the command's name
    const char *summary;    // one line for the tool's own help
    const char *help;       // the rest of "backupfiles NAME --help"
    QVector<Option> options;
    int minPositional;
    int maxPositional;
    int (*run)(const Command &command, const Arguments &arguments);
};

// Output goes out as UTF-8, a line at a time.
void printLine(const QString &line);
void printError(const QString &line);

// Prints "backupfiles: <sentence>" on stderr and gives the exit code to return.
int fail(const QString &sentence, int code = Failure);

// A usage error of a command: the sentence and where its help is.
int usageError(const Command &command, const QString &sentence);

// True when stderr is an interactive terminal, where progress lines are welcome.
bool stderrIsTerminal();

// A progress line on stderr, rewritten in place a few times a second while a long
// walk runs; silent when stderr is not a terminal, so logs and pipes stay clean.
class Progress
{
public:
    // Shows "<what>: <done> <unit>".
    Progress(const QString &what, const QString &unit);
    ~Progress();
    void step(qint64 done);
    void finish();

private:
    QString what;
    QString unit;
    bool enabled;
    bool shown = false;
    QElapsedTimer clock;
};

// Seconds since 1970-01-01 00:00 UTC as ISO 8601 in UTC ("2024-05-01T09:30:00Z").
QString isoTime(qint64 seconds);

// "<root>/<id><suffix>", formed as the library forms its document paths.
QString backupPath(const QString &root, const QString &id, const QString &suffix);

// Host paths and names go to the library as UTF-8.
QByteArray toHost(const QString &text);

} // namespace tool

#endif // BACKUPFILES_TOOL_CLI_H

// What every command of the tool shares: its arguments, its output, its exit codes.
#ifndef BACKUPFILES_TOOL_CLI_H
#define BACKUPFILES_TOOL_CLI_H

#include <QByteArray>
#include <QCommandLineOption>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

class QCommandLineParser;

namespace tool {

// The tool's exit codes: scripts tell a finding from a failure by them.
enum Exit {
    Done = 0,    // the command did its job and found nothing to report
    Finding = 1, // it did its job and found something (drift, a name not there)
    Failure = 2, // bad usage, input that cannot be read, output that cannot be written
    Refused = 3  // a safety refusal: the command would lose data, and changed nothing
};

struct Command;

// The arguments of one command after its name, as Qt's parser took them.
class Arguments
{
public:
    explicit Arguments(const QCommandLineParser &parser);
    bool has(const QString &option) const;
    QString value(const QString &option) const;
    const QStringList &positional() const { return rest; }

private:
    const QCommandLineParser &parser;
    QStringList rest;
};

struct Command
{
    const char *name;
    const char *synopsis; // the arguments after the command's name
    const char *summary;  // one line for the tool's own help
    const char *help;     // the rest of "backupfiles NAME --help"
    QList<QCommandLineOption> options;
    int minPositional;
    int maxPositional;
    int (*run)(const Command &command, const Arguments &arguments);
};

// ROOT and ID as the first two arguments: refused when empty or when ID holds a path
// separator or is "." or ".." (the documents would lie elsewhere); a trailing "/", as
// tab completion gives it, is dropped from both. False with a sentence in error.
bool backupArguments(const Arguments &arguments, QString *root, QString *id, QString *error);

// ---- Output --------------------------------------------------------------------------
//
// Standard output carries the data, UTF-8, buffered; standard error the notes and the
// one summary line of each command. A stream that leads to a Windows console gets the
// same text as UTF-16, which the console shows whatever its code page. A write that fails is noticed: the command stops
// and the tool exits with Failure, saying why, except for a reader that went away (a
// closed pipe), where it ends quietly.

void write(const QByteArray &bytes);
void write(const char *bytes, qsizetype size);
void printLine(const QString &line);
// True once standard output cannot take more; long outputs stop early.
bool outputFailed();
// Flushes standard output and gives the exit code the tool ends with.
int finish(int code);

void printError(const QString &line);
// The summary of a command, on stderr, whatever else it prints.
void summary(const QString &line);

// Prints "backupfiles: <sentence>" on stderr and gives the exit code to return.
int fail(const QString &sentence, int code = Failure);

// A usage error of a command: the sentence and where its help is.
int usageError(const Command &command, const QString &sentence);

// "1 entry", "2 entries".
QString counted(qint64 n, const char *one, const char *many);

// ---- Progress ------------------------------------------------------------------------

// True when stderr is an interactive terminal, where progress lines are welcome.
bool stderrIsTerminal();

// A progress line on stderr, rewritten in place a few times a second while a long
// step runs; silent when stderr is not a terminal, so logs and pipes stay clean.
// "<what>: <done> of <total> <unit> (<n>%)", or without the total where it is not known.
class Progress
{
public:
    Progress(const QString &what, const QString &unit, qint64 total = -1);
    ~Progress();
    void step(qint64 done)
    {
        if (enabled && (done & 1023) == 0)
            show(done);
    }
    // For steps that come seldom (a folder, not a file).
    void stepEach(qint64 done)
    {
        if (enabled)
            show(done);
    }
    void finish();

private:
    void show(qint64 done);

    QString what;
    QString unit;
    qint64 total;
    bool enabled;
    bool shown = false;
    int width = 0;
    QElapsedTimer clock;
};

// For a step the tool cannot count into (the library reading a document): a line that
// tells the time gone by, from a thread of its own, while the object lives.
class Busy
{
public:
    explicit Busy(const QString &what);
    ~Busy();

private:
    QString what;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
};

// ---- Forms ---------------------------------------------------------------------------

// Seconds since 1970-01-01 00:00 UTC as ISO 8601 in UTC ("2024-05-01T09:30:00Z"); a time
// outside the years 0000 to 9999 as its number.
QString isoTime(qint64 seconds);
void appendIsoTime(QByteArray &out, qint64 seconds);

// A JSON string of text (quotes included), appended.
void appendJson(QByteArray &out, const QString &text);

// "<root>/<id><suffix>", formed as the library forms its document paths.
QString backupPath(const QString &root, const QString &id, const QString &suffix);

// Host paths and names go to the library as UTF-8.
QByteArray toHost(const QString &text);

} // namespace tool

#endif // BACKUPFILES_TOOL_CLI_H

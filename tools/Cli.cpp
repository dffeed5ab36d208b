#include "Cli.h"
#include "ConsoleText.h"

#include <QCommandLineParser>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tool {

// The parser is held by reference and must outlive this object; the positional list is a copy
// taken here.
Arguments::Arguments(const QCommandLineParser &parser)
    : parser(parser), rest(parser.positionalArguments())
{}

bool Arguments::has(const QString &option) const
{
    return parser.isSet(option);
}

QString Arguments::value(const QString &option) const
{
    return parser.value(option);
}

namespace {

QString withoutTrailingSlashes(QString path)
{
    // Stopping at one character keeps "/" as the root folder instead of making it empty; "a//"
    // becomes "a".
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

} // namespace

// Positional arguments 0 and 1 are read unchecked, so at least two must be present. Both outputs
// are already overwritten when it returns false.
bool backupArguments(const Arguments &arguments, QString *root, QString *id, QString *error)
{
    *root = withoutTrailingSlashes(arguments.positional().at(0));
    *id = withoutTrailingSlashes(arguments.positional().at(1));
    if (root->isEmpty()) {
        *error = QStringLiteral("ROOT is empty; give the folder that holds the backup folders");
        return false;
    }
    // An ID of slashes alone, such as "//", was cut to one separator above, which the two
    // comparisons catch.
    if (id->isEmpty() || *id == QLatin1String("/") || *id == QLatin1String("\\")) {
        *error = QStringLiteral("ID is empty; give the name of one backup folder in ROOT");
        return false;
    }
    if (id->contains(QLatin1Char('/')) || id->contains(QLatin1Char('\\'))
        || *id == QLatin1String(".") || *id == QLatin1String("..")) {
        *error = QStringLiteral("ID \"%1\" is not the name of a folder in ROOT (it holds a "
                                "separator or is . or ..); give ROOT and ID apart")
                     .arg(arguments.positional().at(1));
        return false;
    }
    return true;
}

namespace {

// Once set, this stays set for the rest of the run, so writeError keeps the errno of the first
// failure.
bool writeFailed = false;
int writeError = 0;

} // namespace

void write(const char *bytes, qsizetype size)
{
    if (writeFailed || size <= 0)
        return;
    if (!writeText(stdout, bytes, static_cast<size_t>(size))) {
        writeFailed = true;
        writeError = errno;
    }
}

void write(const QByteArray &bytes)
{
    write(bytes.constData(), bytes.size());
}

void printLine(const QString &line)
{
    write(line.toUtf8() + '\n');
}

bool outputFailed()
{
    return writeFailed;
}

namespace {

void flushOutput()
{
    if (!writeFailed && !flushText(stdout)) {
        writeFailed = true;
        writeError = errno;
    }
}

} // namespace

int finish(int code)
{
    flushOutput();
    // Lost output outranks the command's own result: Done and Finding both become Failure.
    if (!writeFailed)
        return code;
    // A reader that stopped reading (head, a pager that quit) wants no message.
    if (writeError == EPIPE)
        return Failure;
    std::fprintf(stderr,
                 "backupfiles: standard output could not be written (%s); what "
                 "was printed is incomplete.\n",
                 std::strerror(writeError));
    return Failure;
}

void printError(const QString &line)
{
    // Whatever went to stdout comes first when both streams reach one terminal.
    flushOutput();
    const QByteArray bytes = line.toUtf8() + '\n';
    (void)writeText(stderr, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void summary(const QString &line)
{
    // Counts of an output that did not get through would mislead.
    flushOutput();
    if (!writeFailed)
        printError(line);
}

int fail(const QString &sentence, int code)
{
    printError(QStringLiteral("backupfiles: ") + sentence);
    return code;
}

int usageError(const Command &command, const QString &sentence)
{
    const QString name = QString::fromLatin1(command.name);
    printError(QStringLiteral("backupfiles %1: %2 (see backupfiles help %1).").arg(name, sentence));
    return Failure;
}

QString counted(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

bool stderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

namespace {

// Rewrites the line in place; blanks what a longer line before it left.
void showLine(const QString &text, int *width)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray line = '\r' + bytes;
    if (bytes.size() < *width)
        line += QByteArray(*width - bytes.size(), ' ');
    *width = qMax(*width, static_cast<int>(bytes.size()));
    (void)writeText(stderr, line.constData(), static_cast<size_t>(line.size()));
    (void)flushText(stderr);
}

void blankLine(int width)
{
    // No terminal escapes, which older Windows consoles print literally.
    const QByteArray blank = '\r' + QByteArray(width, ' ') + '\r';
    (void)writeText(stderr, blank.constData(), static_cast<size_t>(blank.size()));
    (void)flushText(stderr);
}

} // namespace

Progress::Progress(const QString &what, const QString &unit, qint64 total)
    : what(what), unit(unit), total(total), enabled(stderrIsTerminal())
{
    clock.start();
}

Progress::~Progress()
{
    finish();
}

void Progress::show(qint64 done)
{
    // After a second, four times a second: quick steps show nothing.
    if (clock.elapsed() < (shown ? 250 : 1000))
        return;
    clock.restart();
    // The percentage is rounded down: 2048 of 5000 gives 204800 / 5000 = 40. A total of 0 or less
    // takes the other branch, which also keeps the division from meeting zero.
    QString text = QStringLiteral("%1: %2").arg(what).arg(done);
    if (total > 0)
        text += QStringLiteral(" of %1 %2 (%3%)").arg(total).arg(unit).arg(done * 100 / total);
    else
        text += QLatin1Char(' ') + unit;
    flushOutput();
    showLine(text, &width);
    shown = true;
}

void Progress::finish()
{
    // Clearing shown makes a second call, such as the destructor's, do nothing.
    if (shown)
        blankLine(width);
    shown = false;
}

Busy::Busy(const QString &what) : what(what)
{
    if (!stderrIsTerminal())
        return;
    // Started in the body rather than the initialiser list, because mutex, wake and done are
    // declared after thread and must exist before it runs.
    thread = std::thread([this] {
        QElapsedTimer clock;
        clock.start();
        int width = 0;
        // The lock is held while drawing and given up only inside wait_for.
        std::unique_lock<std::mutex> lock(mutex);
        // Nothing for the first second; then the time every quarter of one.
        if (wake.wait_for(lock, std::chrono::seconds(1), [this] { return done; }))
            return;
        do {
            showLine(QStringLiteral("%1 (%2 s)")
                         .arg(this->what)
                         .arg(clock.elapsed() / 1000.0, 0, 'f', 1),
                     &width);
        } while (!wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return done; }));
        blankLine(width);
    });
}

Busy::~Busy()
{
    if (!thread.joinable())
        return;
    {
        // Setting done under the lock keeps the change from falling between the thread's test and
        // its wait, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    thread.join();
}

namespace {

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
void civilFromDays(qint64 days, qint64 *year, int *month, int *day)
{
    // Moves day 0 to 0000-03-01, so that a leap day ends its year. Day 19844 becomes 739312: era
    // 5, day of era 8827, year of era 24, day of year 61, month index 2, hence 2024-05-01.
    days += 719468;
    // Rounds down for negative days too: -1 gives era -1, not 0.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Fills from the right with leading zeros and moves the caller's pointer on: 5 in width 2 gives
// "05". The value must not be negative, and digits beyond the width are dropped.
void appendDigits(char *&at, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
    at += width;
}

// Years 0000 to 9999 are what four digits hold.
constexpr qint64 firstSecond = -62167219200; // 0000-01-01T00:00:00Z
constexpr qint64 lastSecond = 253402300799;  // 9999-12-31T23:59:59Z

} // namespace

void appendIsoTime(QByteArray &out, qint64 seconds)
{
    if (seconds < firstSecond || seconds > lastSecond) {
        out += QByteArray::number(seconds);
        return;
    }
    // Rounds down before 1970: second -1 gives day -1 and 86399 seconds within it, so
    // 1969-12-31T23:59:59Z.
    const qint64 days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const qint64 inDay = seconds - days * 86400;
    qint64 year;
    int month, day;
    civilFromDays(days, &year, &month, &day);
    // Exactly the 20 characters of the form, without a NUL, so the append below passes the length.
    char text[20];
    char *at = text;
    appendDigits(at, year, 4);
    *at++ = '-';
    appendDigits(at, month, 2);
    *at++ = '-';
    appendDigits(at, day, 2);
    *at++ = 'T';
    appendDigits(at, inDay / 3600, 2);
    *at++ = ':';
    appendDigits(at, inDay / 60 % 60, 2);
    *at++ = ':';
    appendDigits(at, inDay % 60, 2);
    *at++ = 'Z';
    out.append(text, static_cast<int>(at - text));
}

QString isoTime(qint64 seconds)
{
    QByteArray text;
    appendIsoTime(text, seconds);
    return QString::fromLatin1(text);
}

void appendJson(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
            out.append(escaped, 6);
        } else {
            out += c;
        }
    }
    out += '"';
}

QString backupPath(const QString &root, const QString &id, const QString &suffix)
{
    // Both places are filled in one pass, so a "%2" inside root stays as it is.
    return QString(QStringLiteral("%1/%2") + suffix).arg(root, id);
}

QByteArray toHost(const QString &text)
{
    return text.toUtf8();
}

} // namespace tool

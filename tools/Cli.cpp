#include "Cli.h"

#include <QDateTime>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tool {

bool Arguments::parse(const QStringList &arguments, const QVector<Option> &options,
                      QString *error)
{
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" is a positional argument (standard input), as is everything
        // after "--".
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            rest.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const Option *option = nullptr;
        for (const Option &candidate : options) {
            if (candidate.name == name)
                option = &candidate;
        }
        if (!option) {
            *error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
        QString value;
        if (option->takesValue) {
            if (equals >= 0) {
                value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments.at(++i);
            } else {
                *error = QStringLiteral("option --%1 needs a value").arg(name);
                return false;
            }
        } else if (equals >= 0) {
            *error = QStringLiteral("option --%1 takes no value").arg(name);
            return false;
        }
        if (given.contains(name)) {
            *error = QStringLiteral("option --%1 is given twice").arg(name);
            return false;
        }
        given.append(name);
        values.append(value);
    }
    return true;
}

QString Arguments::value(const QString &option) const
{
    const int at = given.indexOf(option);
    return at < 0 ? QString() : values.at(at);
}

namespace {

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

} // namespace

void printLine(const QString &line)
{
    writeLine(stdout, line);
}

void printError(const QString &line)
{
    // Whatever went to stdout comes first when both streams reach one terminal.
    std::fflush(stdout);
    writeLine(stderr, line);
}

int fail(const QString &sentence, int code)
{
    printError(QStringLiteral("backupfiles: ") + sentence);
    return code;
}

int usageError(const Command &command, const QString &sentence)
{
    const QString name = QString::fromLatin1(command.name);
    printError(QStringLiteral("backupfiles %1: %2 (see backupfiles %1 --help).").arg(name, sentence));
    return Failure;
}

bool stderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

Progress::Progress(const QString &what, const QString &unit)
    : what(what), unit(unit), enabled(stderrIsTerminal())
{
    clock.start();
}

Progress::~Progress()
{
    finish();
}

void Progress::step(qint64 done)
{
    // Four times a second is enough to see it move and costs nothing.
    if (!enabled || clock.elapsed() < 250)
        return;
    clock.restart();
    const QByteArray line = QStringLiteral("\r%1: %2 %3").arg(what).arg(done).arg(unit).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    shown = true;
}

void Progress::finish()
{
    if (!shown)
        return;
    // Blank the line so the next output starts clean; no terminal escapes, which
    // older Windows consoles print literally.
    const QByteArray blank = QByteArray("\r") + QByteArray(what.size() + unit.size() + 24, ' ') + '\r';
    std::fputs(blank.constData(), stderr);
    std::fflush(stderr);
    shown = false;
}

QString isoTime(qint64 seconds)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // Beyond the years QDateTime can show, the number itself is the honest answer.
    return time.isValid() ? time.toString(Qt::ISODate) : QString::number(seconds);
}

QString backupPath(const QString &root, const QString &id, const QString &suffix)
{
    return QString(QStringLiteral("%1/%2") + suffix).arg(root, id);
}

QByteArray toHost(const QString &text)
{
    return text.toUtf8();
}

} // namespace tool

/*
 * Supplies the tests with a temporary backup root, readers for listings and documents, awkward
 * names, and ways to run a body in a process of its own. Functions that take a body share one
 * convention: an empty string is a pass and anything else is the failure's text. Except on
 * Windows, that text travels from the child through a pipe, and the parent reads it to the end
 * before it collects the exit status. A fresh program goes further: the test binary starts itself
 * again for the running test, and the same call then acts as the child.
 */
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// GoogleTest finds PrintTo through the namespace of its argument, so the printers for Qt types
// stand in the global one.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

// A failed status gives an empty result, so a test comparing two fingerprints should first make
// sure that the file is there.
QByteArray fingerprintOf(const QString &path)
{
    backupfiles::FileStatus status;
    return backupfiles::fileStatus(path, backupfiles::Links::Followed, status).done()
               ? status.fingerprint
               : QByteArray();
}

// Leaves the journal as it stood before the manager was destroyed, as though the process had ended
// without the destructor. Only the journal is put back; other files keep what the destructor did
// to them.
void dies(BackupFilesManager *manager, const QString &root, const QString &id)
{
    QFile journal(root + QLatin1Char('/') + id + QStringLiteral(".xml.journal"));
    // The bytes must be read before the delete, since afterwards the journal may be gone or
    // changed.
    const bool stood = journal.open(QIODevice::ReadOnly);
    const QByteArray bytes = stood ? journal.readAll() : QByteArray();
    journal.close();
    delete manager;
    if (!stood)
        return;
    // An untouched journal is not rewritten. Otherwise it is made again or cut to nothing and
    // filled with the saved bytes.
    if (journal.open(QIODevice::ReadOnly) && journal.readAll() == bytes)
        return;
    journal.close();
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(journal.write(bytes), bytes.size());
}

void BackupRoot::SetUp()
{
    // A fatal failure in SetUp keeps the test's body from running, so no test works on a root that
    // could not be made.
    ASSERT_TRUE(dir.isValid());
}

QString BackupRoot::path(const QString &relative) const
{
    // An empty name gives the root itself without a trailing slash, which lets entriesIn list the
    // root.
    return relative.isEmpty() ? dir.path() : dir.path() + QLatin1Char('/') + relative;
}

std::string BackupRoot::root() const
{
    return dir.path().toStdString();
}

std::string BackupRoot::at(const QString &relative) const
{
    return path(relative).toStdString();
}

// Makes the missing folders first. The assertions end only this helper, so the calling test
// records a failure but runs on.
void BackupRoot::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A missing file and an empty one both give an empty result; exists() tells them apart.
QByteArray BackupRoot::readFile(const QString &relative) const
{
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool BackupRoot::exists(const QString &relative) const
{
    return QFileInfo::exists(path(relative));
}

void BackupRoot::makeDir(const QString &relative) const
{
    ASSERT_TRUE(QDir().mkpath(path(relative)));
}

// Hidden and system entries are included so that a leftover file shows, and sorting by name makes
// the result fit for comparison with a fixed list.
QStringList BackupRoot::entriesIn(const QString &relative) const
{
    return QDir(path(relative))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

void BackupRoot::writeCatalogue(const QByteArray &xml, const QString &id) const
{
    writeFile(id + QStringLiteral(".xml"), xml);
}

void BackupRoot::writeInventory(const QByteArray &xml, const QString &id) const
{
    writeFile(id + QStringLiteral("_app.xml"), xml);
}

QByteArray BackupRoot::catalogue(const QString &id) const
{
    return readFile(id + QStringLiteral(".xml"));
}

// Gives the names as the bytes the library wrote, each cut at its first zero byte because the
// buffer is read as a C string. An error part way leaves the list shorter than the count.
std::vector<std::string> listing(BackupFilesManager *manager, const char *path)
{
    std::vector<std::string> names;
    // The host's duty is a buffer longer than every name; the tests use long names.
    static std::vector<char> buffer(4 * 1024 * 1024);
    const unsigned int count = countInDir(manager, path);
    for (unsigned int i = 0; i < count; ++i) {
        if (fileinDirByIdx(manager, path, i, buffer.data()) != 0)
            break;
        names.emplace_back(buffer.data());
    }
    return names;
}

// Makes documents from different runs comparable: a time at or after since becomes the word now,
// an older one stays. With since 1000, a time of 1500 is replaced and 900 is kept.
QByteArray withRecentTimesAsNow(const QByteArray &document, qint64 since)
{
    QString text = QString::fromUtf8(document);
    const QRegularExpression time(QStringLiteral("<time>(-?\\d+)</time>"));
    QString out;
    int last = 0;
    for (auto it = time.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between the last match and this one. The rest after the final match is
        // added behind the loop, so a document without times comes back whole.
        out += text.midRef(last, match.capturedStart() - last);
        out += match.captured(1).toLongLong() >= since ? QStringLiteral("<time>now</time>")
                                                       : match.captured(0);
        last = match.capturedEnd();
    }
    out += text.midRef(last);
    return out.toUtf8();
}

QStringList trickyNames()
{
    const QString hex = QStringLiteral("ab0123456789abcdef0123456789abcdef012345");
    // The first ones lie close to a 40-digit hexadecimal name: other case, a last character that
    // is no digit, one character less or more. 0x0100 + '5' is U+0135, whose low byte is that of
    // '5', so code that narrows a character to 8 bits would take it for a digit. The names of
    // 70000 characters exceed what a 16-bit length can count.
    QStringList names = {hex,
                         hex.toUpper(),
                         QStringLiteral("aB0123456789abcdef0123456789abcdef012345"),
                         hex.left(39) + QLatin1Char('g'),
                         hex.left(39) + QChar(0x0100 + '5'),
                         hex.left(39) + QChar(0xff10 + 5), // a full-width digit
                         hex.left(39),
                         hex + QLatin1Char('0'),
                         QString(),
                         QStringLiteral("ab"),
                         QStringLiteral("AB"),
                         QStringLiteral("Ab"),
                         QString(QChar(0xe9)),
                         QString(QChar(0x00c9)),
                         QString(QChar(0xd800)),
                         QString(70000, QLatin1Char('n')),
                         QString(70000, QChar(0x4e2d)),
                         QString(1, QChar(0)),
                         QString(2, QChar(0))};
    // Each number is padded to 38 hexadecimal digits behind "ab", which makes 40 characters; 255
    // ends in "00ff". The short decimal names beside them do not have that form.
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("ab%1").arg(i, 38, 16, QLatin1Char('0')) << QString::number(i);
    return names;
}

// The last value is false for names that contain U+FFFE or U+FFFF or consist of white space alone,
// and true for the others, including those with white space around or inside other text.
const std::vector<HostName> hostNames = {
    {"NonCharacterFFFE", "\xef\xbf\xbe", false},
    {"NonCharacterFFFFInsideAName", "Status\xef\xbf\xbf.plist", false},
    {"Spaces", "   ", false},
    {"CarriageReturn", "\r", false},
    {"TabAndNewline", "\t\n", false},
    {"NoBreakSpace", "\xc2\xa0", false},
    {"IdeographicSpace", "\xe3\x80\x80", false},
    {"CdataEnd", "]]>", true},
    {"SpacesAround", " a ", true},
    {"CarriageReturnInside", "a\rb", true},
    {"ControlCharacter", "a\x01b", true},
    {"ReferenceAndTag", "&amp;<b>", true},
    {"EncodedSurrogate", "\xed\xa0\x80x", true}, // not UTF-8: becomes U+FFFD
    {"ByteOrderMark", "a\xef\xbb\xbf", true},
    {"OtherNonCharacter", "\xef\xb7\x90", true}, // U+FDD0
    {"Accented", "caf\xc3\xa9", true},
    {"OutsideTheBasicPlane", "\xf0\x9f\x93\xb1", true},
};

void PrintTo(const HostName &name, std::ostream *out)
{
    *out << name.label;
}

#if defined(_WIN32)

// Windows has no fork and no user to become: the body runs in this process, and
// scripts/windows-check runs the whole test program as an unprivileged user, since
// under Wine as root the read-only attribute stops no write.
std::string BackupRoot::unprivileged(const std::function<std::string()> &body) const
{
    return body();
}

// The time limit is not applied here, and a crash in the body ends the whole test program.
std::string inChild(const std::function<std::string()> &body, unsigned)
{
    return body();
}

std::string inFreshProgram(const std::function<std::string()> &body, unsigned)
{
    return body();
}

#else

namespace {

// The numbers hold only when the system has no user called nobody.
struct Unprivileged
{
    uid_t uid = 65534;
    gid_t gid = 65534;
};

Unprivileged unprivilegedUser()
{
    Unprivileged user;
    // The result points to storage that a later lookup may overwrite, so the numbers are copied
    // out at once.
    if (const passwd *nobody = getpwnam("nobody")) {
        user.uid = nobody->pw_uid;
        user.gid = nobody->pw_gid;
    }
    return user;
}

} // namespace

// Without root rights nothing is handed over and the body simply runs in a child as the current
// user. Either way it is a forked copy: variables that the body sets do not reach the test, only
// files and the returned text do.
std::string BackupRoot::unprivileged(const std::function<std::string()> &body) const
{
    const bool root = geteuid() == 0;
    const Unprivileged user = unprivilegedUser();
    if (root) {
        const QByteArray top = QFile::encodeName(dir.path());
        // The iterator below yields only what lies inside the folder, so the folder itself is
        // handed over first.
        if (chown(top.constData(), user.uid, user.gid) != 0)
            return "cannot hand the root folder to the unprivileged user";
        QDirIterator it(dir.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // lchown changes a symbolic link itself and not its target, which may lie outside the
            // root.
            if (lchown(QFile::encodeName(it.next()).constData(), user.uid, user.gid) != 0)
                return "cannot hand " + it.filePath().toStdString() + " to the unprivileged user";
        }
    }

    return inChild([&] {
        // The order matters: groups and group id must go while the process is still root, because
        // after setuid it may no longer change them. The last test makes sure that root was really
        // given up.
        if (root
            && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0
                || geteuid() == 0))
            return std::string("cannot become the unprivileged user");
        return body();
    });
}

namespace {

// Writes all of text to a pipe, as far as the reader takes it.
void writeAll(int end, const std::string &text)
{
    const char *at = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A pipe may take only part of the text, so the loop moves on by what was written.
        const ssize_t n = write(end, at, left);
        if (n <= 0)
            break;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

// A child that reports its failure on a pipe, once it has ended.
struct Ended
{
    std::string report;
    // As waitpid fills it in; to be read with the W macros and only when lost is false.
    int status = 0;
    bool lost = false;
};

Ended awaitChild(pid_t child, int channel)
{
    Ended ended;
    char buffer[512];
    ssize_t n;
    // Reads to the end before waiting. A child whose report is larger than the pipe holds would
    // block in its write, and a parent already in waitpid would wait for ever. The end comes only
    // once every write end is closed, so the caller must have closed its own.
    while ((n = read(channel, buffer, sizeof buffer)) > 0)
        ended.report.append(buffer, static_cast<size_t>(n));
    close(channel);
    ended.lost = waitpid(child, &ended.status, 0) != child;
    return ended;
}

// Empty when the child passed, otherwise what went wrong: report, or how it ended.
std::string verdict(const Ended &ended, const std::string &report, unsigned seconds)
{
    if (ended.lost)
        return "lost the child";
    // Tested before the other signals, since running out of time is itself a death by signal and
    // would otherwise be reported as a bare number.
    if (WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGALRM)
        return "the child was still running after " + std::to_string(seconds) + " s";
    if (!WIFEXITED(ended.status))
        return "the child died with signal " + std::to_string(WTERMSIG(ended.status));
    // A child can fail without a word, as when the exec fails and it leaves with 127.
    if (WEXITSTATUS(ended.status) != 0 && report.empty())
        return "the child failed";
    return report;
}

// Set in a fresh program's environment: the descriptor of its report, and its test.
const char freshProgramVariable[] = "BACKUPFILES_FRESH_PROGRAM";
// Comes first in every report of a fresh program, so that one which never reached the
// test (a filter that matched nothing) is not taken for a pass.
const char freshProgramRan = '+';

// The child's failure comes back through a pipe; with killed, a child whose body passed
// is killed instead of exiting.
std::string runInChild(const std::function<std::string()> &body, unsigned seconds, bool killed)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(channel[0]);
        // The alarm's default action ends the process, so a body that hangs cannot hold up the
        // test run.
        alarm(seconds);
        const std::string failure = body();
        writeAll(channel[1], failure);
        // SIGKILL cannot be caught, so no destructor or exit handler runs and the disk stays as
        // the body left it. A body that failed exits normally, to keep its report apart from the
        // kill.
        if (killed && failure.empty())
            raise(SIGKILL);
        // _exit skips exit handlers and does not flush the output buffers copied from the parent,
        // which would print their text twice.
        _exit(failure.empty() ? 0 : 1);
    }
    close(channel[1]);
    const Ended ended = awaitChild(child, channel[0]);
    // Here death by SIGKILL is the pass. With a report present, the ordinary verdict below hands
    // that report on.
    if (killed && ended.report.empty() && !ended.lost)
        return WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL
                   ? std::string()
                   : "the child was not killed";
    return verdict(ended, ended.report, seconds);
}

} // namespace

std::string inChild(const std::function<std::string()> &body, unsigned seconds)
{
    return runInChild(body, seconds, false);
}

std::string killedInChild(const std::function<std::string()> &body, unsigned seconds)
{
    return runInChild(body, seconds, true);
}

// Runs twice with different roles. In the test program it starts the binary again; there the test
// begins anew, its set-up included, and on reaching this call finds the variable set, runs the
// body and exits. Whatever the test does before the call therefore happens in both processes.
std::string inFreshProgram(const std::function<std::string()> &body, unsigned seconds)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return "no test is running";
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (const char *asked = getenv(freshProgramVariable)) {
        char *rest = nullptr;
        const long end = std::strtol(asked, &rest, 10);
        // The value has the form "7 Suite.Test": strtol reads the 7 and leaves rest at the space,
        // behind which the name must be that of the running test.
        if (rest == asked || *rest != ' ' || name != rest + 1)
            return "the fresh program was started for another test";
        const std::string failure = body();
        // A pass is sent as "+" alone, a failure as "+" followed by its text.
        writeAll(int(end), std::string(1, freshProgramRan) + failure);
        _exit(failure.empty() ? 0 : 1);
    }
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return "the test program's own path is not known";
    // readlink adds no ending zero, so one byte of the buffer was kept back for it.
    program[length] = 0;
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    // A descriptor from pipe() stays open across exec under the same number, so the number is
    // enough for the fresh program to find its channel.
    const std::string environment = std::to_string(channel[1]) + " " + name;
    const std::string filter = "--gtest_filter=" + name;
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(channel[0]);
        // Set in the child only. In the parent it would make the next call here take the branch of
        // the fresh program.
        setenv(freshProgramVariable, environment.c_str(), 1);
        // The fresh program's own report of the test would read as this one's.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        alarm(seconds); // pending across the exec
        execl(program, program, filter.c_str(), static_cast<char *>(nullptr));
        // Reached only when the exec fails; the parent then gets an empty report and status 127.
        _exit(127);
    }
    close(channel[1]);
    const Ended ended = awaitChild(child, channel[0]);
    const bool ran = !ended.report.empty() && ended.report[0] == freshProgramRan;
    const std::string failure = verdict(ended, ran ? ended.report.substr(1) : "", seconds);
    // An empty verdict counts as a pass only if the mark arrived; a program that ended with status
    // 0 without reaching the body is a failure.
    return ran || !failure.empty() ? failure : "the fresh program did not run the test";
}

#endif

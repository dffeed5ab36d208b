// Shared by the tests: a temporary backup root, documents written inline, and text
// printing for failures.
#ifndef BACKUPFILES_TESTSUPPORT_H
#define BACKUPFILES_TESTSUPPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const QByteArray &bytes, std::ostream *out);

// A fresh backup root in a temporary folder; the backup id is "id" unless a test
// names another.
class BackupRoot : public ::testing::Test
{
protected:
    void SetUp() override;

    QString path(const QString &relative = QString()) const;
    std::string root() const;                      // the root as UTF-8, for the flat functions
    std::string at(const QString &relative) const; // a path below the root, UTF-8

    void writeFile(const QString &relative, const QByteArray &bytes) const;
    QByteArray readFile(const QString &relative) const;
    bool exists(const QString &relative) const;
    void makeDir(const QString &relative) const;
    // Every name in a folder, hidden ones included, sorted: shows leftover temporaries.
    QStringList entriesIn(const QString &relative) const;

    // The catalogue document of backup id, and its application document.
    void writeCatalogue(const QByteArray &xml, const QString &id = QStringLiteral("id")) const;
    void writeInventory(const QByteArray &xml, const QString &id = QStringLiteral("id")) const;
    QByteArray catalogue(const QString &id = QStringLiteral("id")) const;

    // Runs body in a forked child that is not root: when the tests run as root (CI
    // does), the child first becomes user "nobody", since root ignores the permission
    // bits that a permission case is about. The whole root folder is handed to that
    // user first. body reports a failure as text; the result is empty when it passed,
    // and otherwise what went wrong, so a test writes EXPECT_EQ(unprivileged(...), "").
    std::string unprivileged(const std::function<std::string()> &body) const;

    QTemporaryDir dir;
};

// Runs body in a forked child, killed after the given seconds (a call that would block
// the host forever fails instead of hanging the suite). The result is as for
// BackupRoot::unprivileged: empty when body passed, otherwise what went wrong.
std::string inChild(const std::function<std::string()> &body, unsigned seconds = 120);

#if !defined(_WIN32)
// Runs body in a forked child that is then killed with SIGKILL once body has passed: the
// host dies after its last call, its files and its journal as a kill leaves them. The
// result is as for inChild; a child that ended any other way is a failure too.
std::string killedInChild(const std::function<std::string()> &body, unsigned seconds = 120);
#endif

// Runs body in this test program started afresh for the running test alone, killed after
// the given seconds: a host's process meets the library fresh, while a forked child
// inherits whatever earlier tests left in this one (the library's state, a disposition).
// The fresh program runs the test up to this call again, in a fixture of its own, then
// body in place of the rest. The result is as for inChild.
std::string inFreshProgram(const std::function<std::string()> &body, unsigned seconds = 60);

// The fingerprint the library takes of the file at path (empty when it cannot be looked
// at), for journals written by hand.
QByteArray fingerprintOf(const QString &path);

class BackupFilesManager;

// The host dies here, without the manager's release: the journal "<root>/<id>.xml.journal"
// is left as a kill leaves it. (Destroying a manager drops the changes it journaled,
// which a dead host never does, so the journal's bytes are put back after it.)
void dies(BackupFilesManager *manager, const QString &root,
          const QString &id = QStringLiteral("id"));

// What a host sees of a catalogue through the flat functions.
std::vector<std::string> listing(BackupFilesManager *manager, const char *path);

// Names a host may pass (UTF-8), and whether a catalogue document can hold them: a
// name that it cannot hold would make the whole document unreadable (U+FFFE, U+FFFF)
// or come back as another name (white space only, as QChar::isSpace sees it). The
// others are the near misses that must still be taken and read back whole.
struct HostName
{
    const char *label;
    const char *utf8;
    bool holds;
};
extern const std::vector<HostName> hostNames;
void PrintTo(const HostName &name, std::ostream *out);

// Names that a packing or a comparison could confuse: hex digits in both cases, 40
// characters that are not all hex, names one case apart, the empty name, wide and
// very long names.
QStringList trickyNames();

// A catalogue document with every time from since on written as "now", so that a test
// can compare a document written at release with the one it expects.
QByteArray withRecentTimesAsNow(const QByteArray &document, qint64 since);

#endif // BACKUPFILES_TESTSUPPORT_H

/*
 * Builds a small backup on disk and compares a manager's catalogue with the updates a test made.
 * The fixture writes the backup after its base's set-up, and the same writer serves any other
 * root. The helpers that update, remove or compare return text that is empty on success and ends
 * in "; " otherwise, so results of several calls can be joined into one message.
 */
#include "support/JournalBackup.h"

#include "backupfiles.h"
#include "platform/SystemCalls.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#if !defined(_WIN32)
#include <unistd.h>

bool awaitByte(int end)
{
    char c;
    // read gives 0 once no write end is open, so the caller must close its own copy of that end,
    // or the writer's death goes unnoticed.
    return ::read(end, &c, 1) == 1;
}
#endif

void writeJournalBackup(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/id/Snapshot"));
    QDir().mkpath(root + QStringLiteral("/id/ab"));
    // A failed assertion leaves just the lambda, so the remaining files are still attempted.
    const auto write = [&root](const char *name, const QByteArray &bytes) {
        QFile file(root + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    write("id/Info.plist", "plist");
    // "kept" stands in the catalogue alone, with no file created for it; its length of 5 is the
    // value missingFrom expects.
    write("id.xml", R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
 </dir>
 <file>
  <name>kept</name>
  <len>5</len>
  <time>1700000001</time>
 </file>
</root>
)");
}

std::string missingFrom(BackupFilesManager *manager, const std::vector<Update> &updates,
                        bool keptRemoved)
{
    std::string missing;
    for (size_t i = 0; i < updates.size(); ++i) {
        const Update &update = updates[i];
        // Each name once, at its last update.
        bool later = false;
        // For the updates a=10, b=20, a=30 the first is skipped because a comes again, and a is
        // expected to have 30. The names are compared as text, not as pointers.
        for (size_t j = i + 1; j < updates.size(); ++j)
            later = later || std::string(updates[j].name) == update.name;
        if (later)
            continue;
        const int expected = int(update.size);
        const int size = fileSize(manager, update.name);
        if (size != expected)
            missing += std::string(update.name) + " has " + std::to_string(size) + ", not "
                       + std::to_string(expected) + "; ";
    }
    // A removed "kept" is expected to read as size 0, so this check does not tell it from an empty
    // file.
    const int kept = fileSize(manager, "kept");
    if (kept != (keptRemoved ? 0 : 5))
        missing += "kept has " + std::to_string(kept) + "; ";
    return missing;
}

void JournalBackup::SetUp()
{
    BackupRoot::SetUp();
    writeJournalBackup(path());
}

std::string JournalBackup::file(const char *name) const
{
    return at(QStringLiteral("id/ab/") + QString::fromUtf8(name));
}

std::string JournalBackup::update(BackupFilesManager *manager, const Update &u) const
{
    // The size is passed on as given; no file is written here, so a test that needs one on disk
    // has to create it.
    return updateFile(manager, file(u.name).c_str(), u.size) == 0
               ? std::string()
               : std::string("updateFile refused ") + u.name + "; ";
}

std::string JournalBackup::removeJournal() const
{
    return takeAway(journal(), TakenAway::Removed).empty()
               ? std::string()
               : std::string("cannot remove the journal; ");
}

void JournalUnderFaults::TearDown()
{
    // The plan is emptied before the base's tear-down, so that its clean-up meets no planned
    // fault.
    backupfiles::planFaults({});
    JournalBackup::TearDown();
}

// GoogleTest finds this overload by the argument's type and prints the word in place of the raw
// value.
void PrintTo(Ending ending, std::ostream *out)
{
    *out << (ending == Ending::Killed ? "Killed" : "Released");
}

void PrintTo(TakenAway how, std::ostream *out)
{
    *out << (how == TakenAway::Removed ? "Removed" : "Renamed");
}

std::string takenAwayName(const ::testing::TestParamInfo<TakenAway> &info)
{
    return info.param == TakenAway::Removed ? "Removed" : "Renamed";
}

std::string takeAway(const QString &journal, TakenAway how)
{
    const QByteArray name = QFile::encodeName(journal);
    // The new name differs just by its suffix, so the rename stays within one folder and file
    // system.
    const int done = how == TakenAway::Removed
                         ? std::remove(name.constData())
                         : std::rename(name.constData(), (name + ".moved").constData());
    return done == 0 ? std::string() : std::string("cannot take the journal away; ");
}

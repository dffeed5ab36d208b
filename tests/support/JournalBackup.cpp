/*
 * Lays out folders and then files for a small backup under the given root, in that order because
 * opening a file for writing creates no missing folder.
 */
#include "support/JournalBackup.h"

#include <QDir>
#include <QFile>

#if !defined(_WIN32)
#include <unistd.h>

bool awaitByte(int end)
{
    // End of file gives 0 and an error gives -1, so both come back as false.
    char c;
    return ::read(end, &c, 1) == 1;
}
#endif

void writeJournalBackup(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/id/Snapshot"));
    QDir().mkpath(root + QStringLiteral("/id/ab"));
    const auto write = [&root](const char *name, const QByteArray &bytes) {
        QFile file(root + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    write("id/Info.plist", "plist");
    // No file named kept is written, so its entry stands in the catalogue alone.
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

void JournalBackup::SetUp()
{
    BackupRoot::SetUp();
    writeJournalBackup(path());
}

std::string JournalBackup::file(const char *name) const
{
    return at(QStringLiteral("id/ab/") + QString::fromUtf8(name));
}

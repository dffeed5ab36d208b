/*
 * Reads a backup's catalogue for the commands that show one, and turns its records into text and
 * JSON. The arguments give the root and id, these give the paths of document and journal, and the
 * document is read first, with the journal's changes laid over it only on request. A null
 * catalogue comes after its message has been printed, so a caller just returns the exit code. The
 * output functions append to a buffer the caller owns; it is written out in blocks, and the caller
 * writes what is left at the end.
 */
#include "Show.h"

#include <QFileInfo>

namespace tool {

// The outcome is stored in reading, when given, before any return, so a caller that gets null can
// still tell a refused document from an unreadable one, as recover does.
std::unique_ptr<Catalogue> openDocument(const QString &path, const QString &what, bool allowMissing,
                                        Reading *reading, const QString &missingHint,
                                        const QString &refusedHint)
{
    std::unique_ptr<Catalogue> catalogue(new Catalogue);
    const QFileInfo info(path);
    Reading read;
    {
        // The block ends the progress display before a message below is printed. The size is in
        // whole millions of bytes: 2,500,000 shows as 2 MB.
        Busy busy(QStringLiteral("reading %1 (%2 MB)").arg(path).arg(info.size() / 1000000));
        read = catalogue->read(path);
    }
    if (reading)
        *reading = read;
    switch (read) {
    case Reading::Read:
        return catalogue;
    case Reading::Missing:
        // Nothing was read into it, so this is the empty catalogue.
        if (allowMissing)
            return catalogue;
        fail(QStringLiteral("there is no %1 %2%3.").arg(what, path, missingHint));
        return nullptr;
    case Reading::Refused:
        fail(QStringLiteral("the %1 %2 is damaged: the library does not read it (%3)%4.")
                 .arg(what, path, refusalReason(catalogue->refusedBytes()), refusedHint));
        return nullptr;
    case Reading::Unreadable:
        break;
    }
    // A folder at this path also ends up here and gets its own wording, as "cannot be read" would
    // hide the plain cause.
    fail(info.isDir() ? QStringLiteral("%1 is a folder, not a %2%3.").arg(path, what, refusedHint)
                      : QStringLiteral("the %1 %2 cannot be read%3.").arg(what, path, refusedHint));
    return nullptr;
}

namespace {

// Compares only the first name of each option, so the caller has to pass that one and not an
// alias.
bool offers(const Command &command, const char *option)
{
    for (const QCommandLineOption &offered : command.options) {
        if (offered.names().first() == QLatin1String(option))
            return true;
    }
    return false;
}

// The damaged tail is told in both cases: with 3 changes and a bad end, the text gives the changes
// of 3 calls and then says that the last records are left out.
QString replayedText(const JournalReplay &replayed)
{
    QString text = replayed.folded || replayed.changes == 0
                       ? QStringLiteral("none of its changes is new to the document")
                       : QStringLiteral("the changes of %1 made over the document")
                             .arg(counted(replayed.changes, "call", "calls"));
    if (replayed.damagedTail)
        text += QStringLiteral("; its last records do not check and are left out, as the "
                               "library leaves them");
    return text;
}

std::unique_ptr<Catalogue> openCatalogue(const QString &root, const QString &id, bool withJournal)
{
    const QString path = backupPath(root, id, QStringLiteral(".xml"));
    const QString journal = path + QStringLiteral(".journal");
    // Looked up once, so that the hint, the acceptance of a missing document and the notes below
    // agree even if a session starts or ends meanwhile.
    const bool journalStands = QFileInfo::exists(journal);
    const QString recover = QStringLiteral("backupfiles recover %1 %2").arg(root, id);
    // The library would start from an empty catalogue, which the tool must not present
    // as the truth; but a session that died before its first release left its changes
    // in the journal, which a new manager replays.
    const QString missingHint =
        journalStands
            ? QStringLiteral(", but the session journal %1 stands beside it: a session died "
                             "before its first release (%2 writes the document from it; "
                             "--with-journal shows it without writing)")
                  .arg(journal, recover)
            : QStringLiteral(" (backupfiles rebuild makes one from the backup folder)");
    // Missing is accepted only if the journal stands and is to be replayed: the empty catalogue is
    // then the base for its changes. Otherwise the hint is printed and null returned.
    std::unique_ptr<Catalogue> catalogue =
        openDocument(path, QStringLiteral("catalogue document"), withJournal && journalStands,
                     nullptr, missingHint,
                     QStringLiteral(", so a host would start from an empty catalogue (backupfiles "
                                    "rebuild makes a new one from the backup folder)"));
    if (!catalogue)
        return nullptr;
    // This is a note and no failure: the catalogue is still returned and shown.
    const QString damaged = path + QStringLiteral(".damaged");
    if (QFileInfo::exists(damaged))
        printError(QStringLiteral("backupfiles: note: %1 stands beside the catalogue: a document "
                                  "the library could not read was replaced, so entries may be "
                                  "missing (backupfiles verify tells, backupfiles restore brings "
                                  "it back).")
                       .arg(damaged));
    if (!journalStands)
        return catalogue;
    if (!withJournal) {
        // Only looked at: taking it, replaying it or clearing what it names is the
        // library's, at the next creation, and would write into a live session's backup.
        printError(QStringLiteral("backupfiles: note: %1 stands beside the catalogue: a session "
                                  "of this backup is running, or ended without its release. "
                                  "What is shown is the document without the changes in it; the "
                                  "running session's release, or else the next creation, writes "
                                  "them into the document (--with-journal shows them, %2 writes "
                                  "them once no session runs).")
                       .arg(journal, recover));
        return catalogue;
    }
    // The replay changes this catalogue in place, so the same object is returned below with the
    // changes in it.
    const JournalReplay replayed = catalogue->replayJournal(journal);
    switch (replayed.state) {
    // The journal went away after the look above; the document is shown as it was read, without a
    // note.
    case JournalReplay::Absent:
        break;
    case JournalReplay::Replayed:
        printError(QStringLiteral("backupfiles: note: shown as the session journal %1 leaves "
                                  "the catalogue: %2. Nothing was written.")
                       .arg(journal, replayedText(replayed)));
        break;
    case JournalReplay::NotJournal:
        printError(QStringLiteral("backupfiles: note: %1 is no session journal, so it brings "
                                  "nothing; the next creation moves it aside.")
                       .arg(journal));
        break;
    // The user asked for the journal's changes, so showing the document without them would pass
    // for the full answer.
    case JournalReplay::Unreadable:
        fail(QStringLiteral("the session journal %1 cannot be read.").arg(journal));
        return nullptr;
    }
    return catalogue;
}

} // namespace

// Each way out with a null catalogue sets exit first: the usage error's code for refused
// arguments, Failure for a catalogue that could not be opened.
ShownBackup openShownBackup(const Command &command, const Arguments &arguments)
{
    ShownBackup shown;
    QString error;
    if (!backupArguments(arguments, &shown.root, &shown.id, &error)) {
        shown.exit = usageError(command, error);
        return shown;
    }
    // The arguments are asked about the option only if the command offers it; for other commands
    // the journal is just noted.
    const bool withJournal =
        offers(command, "with-journal") && arguments.has(QStringLiteral("with-journal"));
    std::unique_ptr<Catalogue> catalogue = openCatalogue(shown.root, shown.id, withJournal);
    if (!catalogue) {
        shown.exit = Failure;
        return shown;
    }
    // Taken before the move, which leaves the local pointer null. The object itself lives on until
    // exit, so the plain pointer in shown stays valid.
    shown.catalogue = catalogue.get();
    Catalogue::keepUntilExit(std::move(catalogue));
    return shown;
}

// Entries is the sum of directories and files. A directory's own size is left out of bytes, and
// the sum has 64 bits, so two files of 3,000,000,000 bytes give 6,000,000,000.
void Totals::add(const Record &record)
{
    ++entries;
    if (record.isDirectory) {
        ++directories;
    } else {
        ++files;
        bytes += record.size;
    }
}

QString totalsText(const Totals &totals)
{
    return QStringLiteral("%1: %2, %3, %4")
        .arg(counted(totals.entries, "entry", "entries"),
             counted(totals.directories, "directory", "directories"),
             counted(totals.files, "file", "files"), counted(totals.bytes, "byte", "bytes"));
}

// Appends a bare object without comma or newline; the caller places it in its own JSON.
void appendTotalsJson(QByteArray &out, const Totals &totals)
{
    out += "{\"entries\": " + QByteArray::number(totals.entries)
           + ", \"directories\": " + QByteArray::number(totals.directories)
           + ", \"files\": " + QByteArray::number(totals.files)
           + ", \"bytes\": " + QByteArray::number(totals.bytes) + '}';
}

// Converts the runs between control characters as a whole. Surrogates are not control characters,
// so a pair is never split and its UTF-8 stays valid.
QByteArray shownName(const QString &name)
{
    QByteArray out;
    // Covers 0x00 to 0x1f, with tab and newline, and 0x7f to 0x9f.
    const auto control = [](ushort c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); };
    int from = 0;
    for (int i = 0; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        if (!control(c))
            continue;
        out += name.mid(from, i - from).toUtf8();
        const char hex[] = "0123456789abcdef";
        // Two hex digits are enough, as c is below 0xa0: 0x9b gives 9 and 11, shown as \x9b. The
        // array has no closing zero, so the append needs its length of 4.
        const char escaped[] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
        out.append(escaped, 4);
        from = i + 1;
    }
    // The rest after the last control character, or the whole name if it had none.
    out += name.mid(from).toUtf8();
    return out;
}

void appendEntryLine(QByteArray &out, const QString &name, const Record &record, bool inner)
{
    out += record.isDirectory ? 'd' : '-';
    out += ' ';
    const QByteArray size = QByteArray::number(record.size);
    // Right-aligns the size in ten columns: 1234 gets six spaces. The largest 32-bit size,
    // 4294967295, has ten digits and needs none.
    if (size.size() < 10)
        out += QByteArray(10 - size.size(), ' ');
    out += size;
    out += "  ";
    appendIsoTime(out, record.time);
    out += inner ? "    " : "  ";
    out += shownName(name);
    out += '\n';
}

// The name goes to appendJson as it is, without the \xNN form of the text output, so a reader of
// the JSON gets the name itself.
void appendEntryJson(QByteArray &out, const QString &name, const Record &record,
                     const QString *directory)
{
    out += "{\"name\": ";
    appendJson(out, name);
    if (directory) {
        out += ", \"directory\": ";
        appendJson(out, *directory);
    }
    out += record.isDirectory ? ", \"type\": \"dir\"" : ", \"type\": \"file\"";
    out += ", \"size\": " + QByteArray::number(record.size) + ", \"time\": \"";
    appendIsoTime(out, record.time);
    out += "\", \"seconds\": " + QByteArray::number(record.time) + '}';
}

// The result of find is dropped, so a name without a record looks like an empty file. A caller
// that must tell the two apart has to call find itself, as verify does for its empty entries.
Record lookUp(const Catalogue &catalogue, const QString &name)
{
    Record record;
    catalogue.find(name, &record);
    return record;
}

// Below 65536 bytes nothing is written, so the caller must write the remainder after its loop. The
// output is checked on every call, which lets this stand as a loop condition.
bool flushBlock(QByteArray &out)
{
    if (out.size() >= 1 << 16) {
        write(out);
        out.resize(0); // keeps the block reserved
    }
    return !outputFailed();
}

} // namespace tool

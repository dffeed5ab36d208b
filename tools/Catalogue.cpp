#include "Catalogue.h"

#include "Cli.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace tool {

ReadOnlyManager::ReadOnlyManager(const QString &root, const QString &id)
    : manager(new BackupFilesManager(toHost(root).constData(), toHost(id).constData()))
{
    manager->loadBaseInfo();
}

// Destroying the class does not save; that is the point of this wrapper.
ReadOnlyManager::~ReadOnlyManager() = default;

// Well-formedness is what this sees; the library's reader also refuses documents that
// nest too deep or whose entities expand too far, which the tool then shows as empty.
QString documentProblem(const QString &path, const QString &kind)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("there is no %1 %2").arg(kind, path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a %2").arg(path, kind);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the %1 %2 cannot be read (%3)").arg(kind, path, file.errorString());
    QXmlStreamReader reader(&file);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return QStringLiteral("the %1 %2 is damaged (line %3: %4)")
            .arg(kind, path)
            .arg(reader.lineNumber())
            .arg(reader.errorString());
    return QString();
}

QString catalogueProblem(const QString &root, const QString &id)
{
    const QString path = backupPath(root, id, QStringLiteral(".xml"));
    const QString problem = documentProblem(path, QStringLiteral("catalogue document"));
    if (problem.isEmpty())
        return problem;
    if (!QFileInfo::exists(path))
        return problem + QStringLiteral(" (backupfiles rebuild makes one from the backup folder)");
    return problem + QStringLiteral(", so the library would start from an empty catalogue "
                                    "(backupfiles rebuild makes a new one)");
}

namespace {

void writeEntry(QXmlStreamWriter &writer, const Entry &entry)
{
    writer.writeStartElement(entry.isDirectory ? QStringLiteral("dir") : QStringLiteral("file"));
    writer.writeTextElement(QStringLiteral("name"), entry.name);
    writer.writeTextElement(QStringLiteral("len"), QString::number(entry.size));
    writer.writeTextElement(QStringLiteral("time"), QString::number(entry.time));
    for (const Entry &child : entry.children)
        writeEntry(writer, child);
    writer.writeEndElement();
}

} // namespace

QByteArray catalogueDocument(const QVector<Entry> &entries)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeDTD(QStringLiteral("<!DOCTYPE files>"));
    writer.writeStartElement(QStringLiteral("root"));
    for (const Entry &entry : entries)
        writeEntry(writer, entry);
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

void noteDamagedCopy(const QString &root, const QString &id)
{
    const QString damaged = backupPath(root, id, QStringLiteral(".xml.damaged"));
    if (QFileInfo::exists(damaged))
        printError(QStringLiteral("backupfiles: note: %1 stands beside the catalogue: a document "
                                  "the library could not read was replaced, so entries may be "
                                  "missing (backupfiles verify tells, backupfiles rebuild mends).")
                       .arg(damaged));
    const QString journal = backupPath(root, id, QStringLiteral(".xml.journal"));
    if (QFileInfo::exists(journal))
        printError(QStringLiteral("backupfiles: note: %1 stands beside the catalogue: a session "
                                  "is running or ended without its release; unless one is "
                                  "running, what is shown includes its changes, which the next "
                                  "creation writes into the document.")
                       .arg(journal));
}

std::vector<char> nameBuffer(qint64 documentBytes)
{
    // A name has at most as many UTF-16 code units as its document has bytes, plus
    // what entities expand to, which the library's reader caps at one mebicharacter.
    // fileinDirByIdx writes one byte per code unit and a NUL.
    const qint64 entityCap = 1024 * 1024;
    return std::vector<char>(static_cast<size_t>(qMax<qint64>(documentBytes, 0) + entityCap + 1));
}

QVector<Entry> readDirectory(BackupFilesManager *manager, const QString &directory,
                             bool withChildren, std::vector<char> &buffer)
{
    // The listing takes the directory from the second "/"-component of its path.
    const QByteArray path = directory.isEmpty() ? QByteArray() : toHost(QLatin1Char('/') + directory);
    QVector<Entry> entries;
    const unsigned int count = countInDir(manager, path.constData());
    entries.reserve(static_cast<int>(count));
    for (unsigned int i = 0; i < count; ++i) {
        if (fileinDirByIdx(manager, path.constData(), i, buffer.data()) != 0)
            break;
        Entry entry;
        // Names come back as Latin-1 but are looked up as UTF-8.
        entry.name = QString::fromLatin1(buffer.data());
        const QByteArray name = toHost(entry.name);
        entry.isDirectory = isDir(manager, name.constData()) == 1;
        entry.size = static_cast<quint32>(fileSize(manager, name.constData()));
        entry.time = fileTime(manager, name.constData());
        if (withChildren && entry.isDirectory)
            entry.children = readDirectory(manager, entry.name, false, buffer);
        entries.append(entry);
    }
    return entries;
}

Totals totalsOf(const QVector<Entry> &entries, bool recursive)
{
    Totals totals;
    for (const Entry &entry : entries) {
        if (entry.isDirectory) {
            ++totals.directories;
        } else {
            ++totals.files;
            totals.bytes += entry.size;
        }
        if (recursive) {
            const Totals inner = totalsOf(entry.children, true);
            totals.directories += inner.directories;
            totals.files += inner.files;
            totals.bytes += inner.bytes;
        }
    }
    return totals;
}

QString entryLine(const Entry &entry, const QString &indent)
{
    return QStringLiteral("%1 %2  %3  %4%5")
        .arg(entry.isDirectory ? QLatin1Char('d') : QLatin1Char('-'))
        .arg(entry.size, 10)
        .arg(isoTime(entry.time), indent, entry.name);
}

namespace {

QString counted(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString totalsLine(const Totals &totals, qint64 entries)
{
    return QStringLiteral("%1: %2, %3, %4")
        .arg(counted(entries, "entry", "entries"),
             counted(totals.directories, "directory", "directories"),
             counted(totals.files, "file", "files"),
             counted(totals.bytes, "byte", "bytes"));
}

QJsonObject entryJson(const Entry &entry, bool withChildren)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), entry.name);
    object.insert(QStringLiteral("type"),
                  entry.isDirectory ? QStringLiteral("dir") : QStringLiteral("file"));
    object.insert(QStringLiteral("size"), static_cast<qint64>(entry.size));
    object.insert(QStringLiteral("time"), isoTime(entry.time));
    object.insert(QStringLiteral("seconds"), entry.time);
    if (withChildren && entry.isDirectory) {
        QJsonArray children;
        for (const Entry &child : entry.children)
            children.append(entryJson(child, false));
        object.insert(QStringLiteral("children"), children);
    }
    return object;
}

QJsonObject totalsJson(const Totals &totals, qint64 entries)
{
    QJsonObject object;
    object.insert(QStringLiteral("entries"), entries);
    object.insert(QStringLiteral("directories"), totals.directories);
    object.insert(QStringLiteral("files"), totals.files);
    object.insert(QStringLiteral("bytes"), totals.bytes);
    return object;
}

void printJson(const QJsonObject &object)
{
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

} // namespace tool

#include "catalogue/CatalogueReader.h"

#include "catalogue/CatalogueBuilder.h"
#include "catalogue/DocumentGuard.h"

#include "platform/FileDevice.h"

#include <QBuffer>
#include <QDomDocument>

#include <vector>

// The SAX classes are deprecated in Qt 5.15, but they are what QDomDocument::setContent
// parses with there, and the catalogue is built from that parser's reports.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlDefaultHandler>

namespace backupfiles {

bool parseDocument(QIODevice &device, QDomDocument &document)
{
    return parseWithinLimits(device, document);
}

bool parseDocument(const QByteArray &bytes, QDomDocument &document)
{
    return parseWithinLimits(bytes, document);
}

namespace {

// What QDomDocument's handler would build into a tree, taken as the reports come. The
// tree reader looks at the document element, its dir and file children, their file
// children, and in each entry the first child element named name, len and time, whose
// text() is every text and CDATA node below it in document order (comments, processing
// instructions and entity references without text give none). Only those are kept
// here; every other report changes nothing that the walk reads. The tree's handler
// refuses a report in one case, text outside every element, and so does this one.
class TreeReports : public QXmlDefaultHandler
{
public:
    explicit TreeReports(qint64 sizeHint) : sizeHint(sizeHint) {}

    void finish(RecordStore &records) { builder->finish(records); }

    bool startDocument() override
    {
        builder.reset(new CatalogueBuilder(sizeHint));
        open.clear();
        rootSeen = false;
        text = nullptr;
        files.clear();
        return true;
    }

    bool startElement(const QString &, const QString &, const QString &qName,
                      const QXmlAttributes &) override
    {
        open.push_back(roleOf(qName));
        switch (open.back()) {
        case Role::Directory:
            directory = Entry();
            files.clear();
            break;
        case Role::LooseFile:
        case Role::DirectoryFile:
            file = Entry();
            break;
        case Role::Field:
            text = &entryOf(open[open.size() - 2]).fields[fieldOf(qName)];
            break;
        default:
            break;
        }
        return true;
    }

    bool endElement(const QString &, const QString &, const QString &) override
    {
        const Role role = open.back();
        open.pop_back();
        switch (role) {
        case Role::Directory:
            // Entered with its files at its end, where its name may only just have come.
            builder->addDirectory(directory.name(), directory.size(), directory.time());
            for (Entry &f : files)
                builder->addFile(f.name(), f.size(), f.time());
            files.clear();
            break;
        case Role::DirectoryFile:
            files.push_back(std::move(file));
            break;
        case Role::LooseFile:
            builder->addLooseFile(file.name(), file.size(), file.time());
            break;
        case Role::Field:
            text = nullptr;
            break;
        default:
            break;
        }
        return true;
    }

    // CDATA sections come here too: text() takes them as it takes text.
    bool characters(const QString &characters) override
    {
        if (open.empty())
            return false;
        if (text)
            text->append(characters);
        return true;
    }

private:
    enum class Role : unsigned char { Root, Directory, LooseFile, DirectoryFile, Field, Other };

    // The first name, len and time child of an entry; a missing one reads as empty.
    struct Entry
    {
        QString fields[3];
        bool seen[3] = {false, false, false};

        QString name() { return std::move(fields[0]); }
        quint32 size() const { return fields[1].toUInt(nullptr, 10); }
        qint64 time() const { return fields[2].toLongLong(nullptr, 10); }
    };

    static int fieldOf(const QString &tag)
    {
        if (tag == QLatin1String("name"))
            return 0;
        if (tag == QLatin1String("len"))
            return 1;
        if (tag == QLatin1String("time"))
            return 2;
        return -1;
    }

    Entry &entryOf(Role role) { return role == Role::Directory ? directory : file; }

    Role roleOf(const QString &tag)
    {
        if (open.empty()) {
            // The document element is the first; the parser refuses a second.
            if (rootSeen)
                return Role::Other;
            rootSeen = true;
            return Role::Root;
        }
        switch (open.back()) {
        case Role::Root:
            if (tag == QLatin1String("dir"))
                return Role::Directory;
            return tag == QLatin1String("file") ? Role::LooseFile : Role::Other;
        case Role::Directory:
            if (tag == QLatin1String("file"))
                return Role::DirectoryFile;
            Q_FALLTHROUGH();
        case Role::LooseFile:
        case Role::DirectoryFile: {
            const int field = fieldOf(tag);
            Entry &entry = entryOf(open.back());
            if (field < 0 || entry.seen[field])
                return Role::Other;
            entry.seen[field] = true;
            return Role::Field;
        }
        case Role::Field:
        case Role::Other:
            break;
        }
        // Below a field, its text still goes to it (text() takes all of it).
        return Role::Other;
    }

    const qint64 sizeHint;
    std::unique_ptr<CatalogueBuilder> builder;
    std::vector<Role> open;
    bool rootSeen = false;
    Entry directory;
    Entry file;
    // The field whose text the characters go to, while one is open.
    QString *text = nullptr;
    // The files of the open directory, entered after it.
    std::vector<Entry> files;
};

} // namespace

bool readGeneralCatalogue(QIODevice &device, RecordStore &records)
{
    TreeReports reports(device.size());
    if (!parseWithinLimits(device, reports))
        return false;
    // A read error ends the parser's input where it happens, which may look like the
    // end of a whole document.
    if (!readFailure(device).done())
        return false;
    reports.finish(records);
    return true;
}

DocumentState readCatalogueDocument(const QString &path, RecordStore &records, QByteArray &damaged,
                                    bool *usedGeneralPath, QByteArray *fingerprint)
{
    const auto parse = [&](FileDevice &file) {
        if (usedGeneralPath)
            *usedGeneralPath = false;
        if (readWrittenCatalogue(file, file.size(), records))
            return true;
        if (usedGeneralPath)
            *usedGeneralPath = true;
        return file.seek(0) && readGeneralCatalogue(file, records);
    };
    return readDocument(path, parse, damaged, fingerprint);
}

} // namespace backupfiles

QT_WARNING_POP

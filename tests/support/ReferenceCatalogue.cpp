/*
 * Turns catalogue bytes into a plain Catalogue value and back by way of a whole QDomDocument.
 * Reading starts with a separate SAX pass that counts what the parser meets, and a document within
 * the limits then goes on to setContent and the tree walk. Writing builds a tree from rootNames;
 * names the tree writer cannot carry are found by a trial round trip, then spelled another way
 * through placeholders swapped in the finished bytes. Two converters carry the same value to and
 * from the library's RecordStore, so results from either side compare with ==.
 */
#include "support/ReferenceCatalogue.h"

#include <QBuffer>
#include <QDomDocument>
#include <QMap>
#include <QSharedPointer>

// QXmlSimpleReader and its companions are deprecated in Qt 5, so the warnings stay off until the
// pop at the end, which covers their uses as well as the includes.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlDefaultHandler>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

namespace reference {

// Children compare as a list, so the same names in another order make the records differ.
bool operator==(const Record &a, const Record &b)
{
    return a.name == b.name && a.children == b.children && a.isDirectory == b.isDirectory
           && a.size == b.size && a.time == b.time;
}

// refused takes part, so a refused document never equals an accepted one that holds no entries.
bool operator==(const Catalogue &a, const Catalogue &b)
{
    return a.refused == b.refused && a.rootNames == b.rootNames && a.records == b.records;
}

namespace {

std::string quoted(const QString &text)
{
    std::string out = "\"";
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('\\')) {
            out += static_cast<char>(c.unicode());
        } else {
            // A code unit is at most ffff, so the text takes six characters and a terminator,
            // seven of the eight bytes.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c.unicode());
            out += hex;
        }
    }
    return out + "\"";
}

} // namespace

// Has the signature GoogleTest looks for when it prints a value, found through the namespace of
// Catalogue.
void PrintTo(const Catalogue &catalogue, std::ostream *out)
{
    if (catalogue.refused) {
        *out << "(refused)";
        return;
    }
    *out << "top:";
    for (const QString &name : catalogue.rootNames)
        *out << ' ' << quoted(name);
    for (auto it = catalogue.records.cbegin(); it != catalogue.records.cend(); ++it) {
        // Key and name are printed separately because they can differ, as they do inside
        // writeSpelled.
        const Record &r = it.value();
        *out << "\n  " << quoted(it.key()) << (r.isDirectory ? " dir " : " file ") << quoted(r.name)
             << ' ' << r.size << ' ' << r.time;
        if (!r.children.isEmpty()) {
            *out << " [";
            for (const QString &child : r.children)
                *out << ' ' << quoted(child);
            *out << " ]";
        }
    }
}

namespace {

using RecordPtr = QSharedPointer<Record>;

// A missing field gives a null element with empty text, so the name comes out empty and the
// numbers 0. Text that is no number or does not fit also gives 0: a len of 4294967296 is one past
// quint32 and reads as 0.
RecordPtr readEntry(const QDomElement &element, bool isDirectory)
{
    RecordPtr record = RecordPtr::create();
    record->name = element.firstChildElement(QStringLiteral("name")).text();
    record->size = element.firstChildElement(QStringLiteral("len")).text().toUInt(nullptr, 10);
    record->time = element.firstChildElement(QStringLiteral("time")).text().toLongLong(nullptr, 10);
    record->isDirectory = isDirectory;
    return record;
}

QDomElement textElement(QDomDocument &document, const QString &tag, const QString &text)
{
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    return element;
}

// Writes the entry's own three fields only. writeCatalogue appends a directory's files afterwards,
// so they follow name, len and time.
QDomElement entryElement(QDomDocument &document, const Record &record)
{
    QDomElement element =
        document.createElement(record.isDirectory ? QStringLiteral("dir") : QStringLiteral("file"));
    element.appendChild(textElement(document, QStringLiteral("name"), record.name));
    element.appendChild(textElement(document, QStringLiteral("len"), QString::number(record.size)));
    element.appendChild(
        textElement(document, QStringLiteral("time"), QString::number(record.time)));
    return element;
}

} // namespace

namespace {

// Well past the limits, and well short of what overflows an 8 MB stack (about 20,000
// element levels or 50,000 parentheses) or takes much memory or time.
constexpr int depthCut = 2000;
// 4 << 20 is 4194304, four times the limit in withinLimits; like the expansion count, it is in
// UTF-16 code units.
constexpr qint64 expansionCut = 4 << 20;
constexpr int parenthesesCut = 4000;
constexpr int declarationsCut = 4000;

// Counts opening parentheses as the parser pulls characters, but only inside the internal subset,
// so those in entry names cost nothing. Parentheses from parameter entity text are added by
// Counter::startEntity to the same total.
class CountingInput : public QXmlInputSource
{
public:
    CountingInput(QIODevice *device, ParserView &view, const bool &inSubset)
        : QXmlInputSource(device), view(view), inSubset(inSubset)
    {}

    QChar next() override
    {
        // Once either class has cut the parse, every further read gives the end of the document,
        // so the parser gets no more text to work on.
        if (view.cutShort)
            return QChar(EndOfDocument);
        // The base class calls next() itself after fetching data; count the outermost
        // call only.
        ++nesting;
        const QChar c = QXmlInputSource::next();
        --nesting;
        // Without the nesting test, a character fetched through an inner next() would be counted
        // twice. The count rises before the comparison, so number 4001 makes the cut.
        if (nesting == 0 && inSubset && c == QLatin1Char('(')
            && ++view.parentheses > parenthesesCut) {
            view.cutShort = true;
            return QChar(EndOfDocument);
        }
        return c;
    }

private:
    ParserView &view;
    // Refers to the flag inside Counter, which must therefore outlive this object.
    const bool &inSubset;
    int nesting = 0;
};

// Fills the same ParserView as CountingInput from the parser's events. A handler that returns
// false stops the parse.
class Counter : public QXmlDefaultHandler
{
public:
    explicit Counter(ParserView &view) : view(view) {}

    bool inSubset = false;

    bool startElement(const QString &, const QString &, const QString &,
                      const QXmlAttributes &) override
    {
        // The root element is level 1. Level 2001 is still recorded in depth before it makes the
        // cut.
        view.depth = qMax(view.depth, ++level);
        return level <= depthCut || cut();
    }
    bool endElement(const QString &, const QString &, const QString &) override
    {
        --level;
        return true;
    }
    bool startDTD(const QString &, const QString &, const QString &) override
    {
        // From here until endDTD, CountingInput counts parentheses.
        inSubset = true;
        return true;
    }
    bool endDTD() override
    {
        inSubset = false;
        return true;
    }
    bool internalEntityDecl(const QString &name, const QString &value) override
    {
        if (++view.declarations > declarationsCut)
            return cut();
        // A parameter entity is declared with a leading percent sign but looked up in startEntity
        // by its bare name, so "%p" is kept as "p".
        if (name.startsWith(QLatin1Char('%')))
            parameterValues.insert(name.mid(1), value);
        else
            generalValues.insert(name, value);
        return true;
    }
    bool startEntity(const QString &name) override
    {
        // The parser keeps one binding per name across both kinds.
        const bool parameter = parameterValues.contains(name);
        // Without a declared value there is no length to count, so the pass ends and the document
        // is refused.
        if (!parameter && !generalValues.contains(name)) {
            view.undeclaredEntity = true;
            return cut();
        }
        const QString value = parameter ? parameterValues.value(name) : generalValues.value(name);
        // Each reference adds the full declared length: ten references to an entity of 100
        // characters add 1000.
        view.expansion += value.size();
        if (parameter)
            view.parentheses += value.count(QLatin1Char('('));
        return (view.expansion <= expansionCut && view.parentheses <= parenthesesCut) || cut();
    }

private:
    bool cut()
    {
        view.cutShort = true;
        return false;
    }

    ParserView &view;
    int level = 0;
    QMap<QString, QString> generalValues, parameterValues;
};

} // namespace

bool ParserView::withinLimits() const
{
    // The limits are inclusive: depth 256 passes and 257 fails. The cuts at 2000, 4 MiB and 4000
    // lie above them, so a document cut for size would have failed here anyway.
    return parsed && !cutShort && depth <= 256 && expansion <= 1024 * 1024 && parentheses <= 1024
           && declarations <= 1024;
}

ParserView parserView(const QByteArray &bytes)
{
    ParserView view;
    QBuffer buffer;
    buffer.setData(bytes);
    Counter counter(view);
    // Made after counter because it binds to counter.inSubset. Both write to view, which is
    // declared before them.
    CountingInput input(&buffer, view, counter.inSubset);
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(
        QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"), false);
    // Without this feature startEntity would not be called, and expansion would stay 0.
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-start-end-entity"),
                      true);
    reader.setContentHandler(&counter);
    reader.setErrorHandler(&counter);
    reader.setLexicalHandler(&counter);
    reader.setDeclHandler(&counter);
    reader.setDTDHandler(&counter);
    // An input ended early by CountingInput involves no handler returning false, so cutShort is
    // checked beside the parser's own result.
    view.parsed = reader.parse(&input) && !view.cutShort;
    return view;
}

Catalogue readCatalogue(const QByteArray &bytes)
{
    Catalogue catalogue;
    QDomDocument document;
    // The order matters: the limits are judged first, so setContent never builds a tree for a
    // document that exceeds them. A refused catalogue has no names and no records.
    if (!parserView(bytes).withinLimits() || !document.setContent(bytes)) {
        catalogue.refused = true;
        return catalogue;
    }

    // Records are shared while walking, as the library shares them: a directory whose
    // name a later file takes still receives its files.
    QMap<QString, RecordPtr> map;
    const QDomElement root = document.documentElement();
    const QString dirTag = QStringLiteral("dir");
    const QString fileTag = QStringLiteral("file");
    // Only direct children of the root are visited, and only file elements directly inside them,
    // so nested directories and unknown elements are passed over. The root's own tag is not
    // checked.
    for (QDomElement dir = root.firstChildElement(dirTag); !dir.isNull();
         dir = dir.nextSiblingElement(dirTag)) {
        const RecordPtr directory = readEntry(dir, true);
        catalogue.rootNames.append(directory->name);
        map.insert(directory->name, directory);
        for (QDomElement file = dir.firstChildElement(fileTag); !file.isNull();
             file = file.nextSiblingElement(fileTag)) {
            const RecordPtr entry = readEntry(file, false);
            directory->children.append(entry->name);
            // A later entry replaces an earlier one of the same name, while the listings keep
            // both. If directory "a" holds files "a" and "b", the records are two files, "a" and
            // "b"; the directory, and its list of children, is no longer in the map.
            map.insert(entry->name, entry);
        }
    }
    // Loose files come after all directories wherever they stand in the document, so a loose file
    // wins over a directory of the same name.
    for (QDomElement file = root.firstChildElement(fileTag); !file.isNull();
         file = file.nextSiblingElement(fileTag)) {
        const RecordPtr entry = readEntry(file, false);
        catalogue.rootNames.append(entry->name);
        map.insert(entry->name, entry);
    }
    // Copies are taken only now, when every directory has its full list of children.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        catalogue.records.insert(it.key(), *it.value());
    return catalogue;
}

QByteArray writeCatalogue(const Catalogue &catalogue)
{
    QDomDocument document(QStringLiteral("files"));
    QDomElement root = document.createElement(QStringLiteral("root"));
    document.appendChild(root);
    for (const QString &name : catalogue.rootNames) {
        const auto record = catalogue.records.constFind(name);
        // A listed name without a record is skipped, here and among the children; writeHeld relies
        // on this when it erases records.
        if (record == catalogue.records.constEnd())
            continue;
        QDomElement element = entryElement(document, record.value());
        // Goes one level down: the children of a child are not written.
        for (const QString &childName : record.value().children) {
            const auto child = catalogue.records.constFind(childName);
            if (child != catalogue.records.constEnd())
                element.appendChild(entryElement(document, child.value()));
        }
        root.appendChild(element);
    }
    return document.toByteArray(1);
}

// Compares whole catalogues, so a refused document fails as surely as a changed name. Size and
// time are 0, which leaves the name as the only thing at stake.
bool holdsName(const QString &name)
{
    Catalogue one;
    one.rootNames = QStringList{name};
    one.records.insert(name, Record{name, {}, false, 0, 0});
    const Catalogue read = readCatalogue(writeCatalogue(one));
    return read == one;
}

namespace {

// The bytes the tree writer gives for the one child of an element: "<n>" child "</n>\n".
QByteArray treeBytes(const QDomNode &child)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("n"));
    document.appendChild(element);
    element.appendChild(document.importNode(child, true));
    const QByteArray bytes = document.toByteArray(1);
    // Drops the 3 bytes of the opening tag and the 5 of the closing tag with its newline. From
    // "<n>ab</n>\n", 10 bytes, the 2 bytes "ab" remain.
    return bytes.mid(3, bytes.size() - 3 - 5);
}

QByteArray textBytes(const QString &text)
{
    QDomDocument document;
    return treeBytes(document.createTextNode(text));
}

// The name with each character (a surrogate pair is one) that the tree writer cannot
// write between two letters as a character reference to each of its code units.
QByteArray referenced(const QString &name)
{
    QByteArray spelled;
    QString run;
    for (int i = 0; i < name.size();) {
        // A high surrogate followed by a low one is taken as one character; a surrogate standing
        // alone counts as one unit and is tested by itself.
        const int units =
            name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        const QString character = name.mid(i, units);
        // The letters on both sides keep a space from being judged as white-space-only text, which
        // the parser is told not to report.
        if (holdsName(QLatin1Char('a') + character + QLatin1Char('a'))) {
            run += character;
        } else {
            // The pending text has to go out before the reference, or the characters would change
            // places.
            if (!run.isEmpty())
                spelled += textBytes(run);
            run.clear();
            for (QChar c : character)
                spelled += "&#x" + QByteArray::number(c.unicode(), 16) + ';';
        }
        i += units;
    }
    if (!run.isEmpty())
        spelled += textBytes(run);
    return spelled;
}

// The tree writer's document of catalogue, where the names of some records are given
// as spelled bytes in place of the tree writer's text.
QByteArray writeSpelled(Catalogue catalogue, const QMap<QString, QByteArray> &spellings)
{
    // Works on its own copy of the catalogue, whose names it overwrites. Each key in spellings
    // must be the key of a record.
    QList<QPair<QByteArray, QByteArray>> replacements;
    int n = 0;
    for (auto it = spellings.cbegin(); it != spellings.cend(); ++it) {
        QString placeholder;
        // Numbers already used as record keys are skipped, so a placeholder cannot be mistaken for
        // a real entry with that key.
        do
            placeholder = QStringLiteral("spelled-%1").arg(n++);
        while (catalogue.records.contains(placeholder));
        // Only the name changes, not the key, so rootNames and children still find the record.
        catalogue.records[it.key()].name = placeholder;
        replacements.append(
            {"<name>" + placeholder.toUtf8() + "</name>", "<name>" + it.value() + "</name>"});
    }
    QByteArray bytes = writeCatalogue(catalogue);
    // Replaces every occurrence, so a record listed in several places is spelled the same way in
    // each.
    for (const auto &r : replacements)
        bytes.replace(r.first, r.second);
    return bytes;
}

// The same round trip as holdsName, with the name given as these bytes.
bool spellingHolds(const QString &name, const QByteArray &spelling)
{
    Catalogue one;
    one.rootNames = QStringList{name};
    one.records.insert(name, Record{name, {}, false, 0, 0});
    return readCatalogue(writeSpelled(one, {{name, spelling}})) == one;
}

} // namespace

QByteArray writeHeld(const Catalogue &catalogue)
{
    Catalogue kept = catalogue;
    QMap<QString, QByteArray> spellings;
    // Advances in the body because a record may be erased on the way. name refers into the record,
    // so it must not be used after the erase.
    for (auto it = kept.records.begin(); it != kept.records.end();) {
        const QString &name = it->name;
        if (holdsName(name)) {
            ++it;
            continue;
        }
        QDomDocument document;
        // The order decides the output: character references are preferred, and the CDATA section
        // is tried only when they fail.
        const QByteArray forms[] = {referenced(name), treeBytes(document.createCDATASection(name))};
        bool held = false;
        for (const QByteArray &form : forms) {
            if (spellingHolds(name, form)) {
                spellings.insert(it.key(), form);
                held = true;
                break;
            }
        }
        it = held ? std::next(it) : kept.records.erase(it);
    }
    return writeSpelled(kept, spellings);
}

namespace {

QStringList listedNames(const backupfiles::RecordStore &records,
                        const backupfiles::RecordList *listed)
{
    QStringList names;
    // A null list gives no names, the same as an empty one.
    if (listed) {
        for (const backupfiles::Listed &entry : *listed)
            names.append(records.record(entry.id).name());
    }
    return names;
}

} // namespace

Catalogue fromStore(const backupfiles::RecordStore &records)
{
    Catalogue catalogue;
    catalogue.rootNames = listedNames(records, &records.topLevel());
    // Records are keyed by their own name. A record that is listed but not visited here shows only
    // as a name in a listing.
    records.forEachFound([&](const backupfiles::Record &e) {
        catalogue.records.insert(e.name(), Record{e.name(), listedNames(records, e.children()),
                                                  e.isDirectory(), e.size, e.time});
    });
    return catalogue;
}

backupfiles::RecordStore toStore(const Catalogue &catalogue)
{
    backupfiles::RecordBuilder built;
    QMap<QString, backupfiles::RecordId> ids;
    // All keyed records are added before anything is listed, so a directory "a" can list "b"
    // although "b" sorts later.
    for (auto it = catalogue.records.cbegin(); it != catalogue.records.cend(); ++it) {
        const Record &r = it.value();
        const backupfiles::RecordId id = built.add(r.name, r.isDirectory, r.size, r.time);
        built.enter(id);
        ids.insert(it.key(), id);
    }
    const auto listed = [&](const QString &name) {
        // A name without a record gets a new empty file each time it is listed, added but never
        // entered.
        return ids.contains(name) ? ids.value(name) : built.add(name, false, 0, 0);
    };
    for (auto it = catalogue.records.cbegin(); it != catalogue.records.cend(); ++it) {
        for (const QString &child : it.value().children)
            built.listIn(ids.value(it.key()), listed(child));
    }
    for (const QString &name : catalogue.rootNames)
        built.list(listed(name));
    backupfiles::RecordStore records;
    built.finish(records);
    return records;
}

} // namespace reference

QT_WARNING_POP

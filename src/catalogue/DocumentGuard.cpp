#include "catalogue/DocumentGuard.h"

#include <QBuffer>
#include <QDomDocument>
#include <QHash>
#include <QString>

// The SAX classes are deprecated in Qt 5.15, but they are what QDomDocument::setContent
// parses with there, and the limits must be those of that parser.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlDefaultHandler>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

namespace backupfiles {

namespace {

struct Entity
{
    qint64 length = 0;
    int parentheses = 0;
};

// What the parser has read so far, against the limits.
struct Reading
{
    int depth = 0;
    qint64 expansion = 0;
    int parentheses = 0;
    bool inSubset = false;
    bool stopped = false;
};

// The document's own characters come through here, as the parser asks for them. Text
// that the parser takes from entities does not: that is counted by the handler below.
class Input : public QXmlInputSource
{
public:
    Input(QIODevice *device, Reading &reading) : QXmlInputSource(device), reading(reading) {}

    QChar next() override
    {
        if (reading.stopped)
            return QChar(EndOfDocument);
        // Once it has fetched more data, QXmlInputSource::next() calls next() again for
        // the character it returns: only the outermost call hands one to the parser.
        if (fetching)
            return QXmlInputSource::next();
        fetching = true;
        const QChar c = QXmlInputSource::next();
        fetching = false;
        // Not handed out when it would take the parser past the limit: the end of the
        // document here makes the parser unwind with an error instead of recursing.
        if (reading.inSubset && c == QLatin1Char('(')
            && ++reading.parentheses > maxSubsetParentheses) {
            reading.stopped = true;
            return QChar(EndOfDocument);
        }
        return c;
    }

private:
    Reading &reading;
    bool fetching = false;
};

class Handler : public QXmlDefaultHandler
{
public:
    explicit Handler(Reading &reading) : reading(reading) {}

    bool startElement(const QString &, const QString &, const QString &,
                      const QXmlAttributes &) override
    {
        return ++reading.depth <= maxNestingDepth || stop();
    }

    bool endElement(const QString &, const QString &, const QString &) override
    {
        --reading.depth;
        return true;
    }

    bool startDTD(const QString &, const QString &, const QString &) override
    {
        reading.inSubset = true;
        return true;
    }

    bool endDTD() override
    {
        reading.inSubset = false;
        return true;
    }

    // The value comes as the parser will insert it: character references resolved,
    // parameter entities expanded, references to general entities left as references.
    // Only the declaration that binds a name is reported, and one name binds one entity
    // of either kind; a parameter entity's name comes with its '%'.
    bool internalEntityDecl(const QString &name, const QString &value) override
    {
        if (++declarations > maxEntityDeclarations)
            return stop();
        const bool parameter = name.startsWith(QLatin1Char('%'));
        // Text of a parameter entity can hold a content model, which the parser reads
        // from its entity stack without asking the input for characters.
        entities.insert(parameter ? name.mid(1) : name,
                        Entity{value.size(), parameter ? int(value.count(QLatin1Char('('))) : 0});
        return true;
    }

    // Reported (with the report-start-end-entity feature) for every internal entity
    // that the parser is about to read, general or parameter, wherever the reference
    // stands, nested references included; the name comes without '%'.
    bool startEntity(const QString &name) override
    {
        const auto entity = entities.constFind(name);
        // The parser reads no entity that it has not declared (external ones are never
        // fetched); one it did not tell about is refused rather than guessed at.
        if (entity == entities.constEnd())
            return stop();
        reading.expansion += entity->length;
        reading.parentheses += entity->parentheses;
        return (reading.expansion <= maxEntityExpansion
                && reading.parentheses <= maxSubsetParentheses)
               || stop();
    }

    QString errorString() const override { return QStringLiteral("document limits exceeded"); }

private:
    bool stop()
    {
        reading.stopped = true;
        return false;
    }

    Reading &reading;
    QHash<QString, Entity> entities;
    int declarations = 0;
};

// The features that QDomDocument::setContent(bytes) gives its reader; the reports of
// where entities start on top, when asked for. Those change how the reader cuts text
// into reports, not what it reads, so the tree is never built by a pass that has them.
void configure(QXmlSimpleReader &reader, bool entityReports)
{
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(
        QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"), false);
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-start-end-entity"),
                      entityReports);
}

// Passes every report on to the handlers that QDomDocument installed (or to one handler
// of ours that takes the same reports), counting levels and watching for what this
// pass cannot count: an internal entity (whose text the parser would read without a
// report, since entity reports would change the tree), and a skipped entity (which the
// tree's handler takes in content and ignores elsewhere, but can only tell apart when
// it has the reader QDomDocument made itself; a handler that ignores it everywhere
// takes it).
class Forwarder : public QXmlContentHandler,
                  public QXmlErrorHandler,
                  public QXmlLexicalHandler,
                  public QXmlDeclHandler,
                  public QXmlDTDHandler
{
public:
    explicit Forwarder(Reading &reading) : reading(reading) {}

    QXmlContentHandler *content = nullptr;
    QXmlErrorHandler *errors = nullptr;
    QXmlLexicalHandler *lexical = nullptr;
    QXmlDeclHandler *declarations = nullptr;
    QXmlDTDHandler *dtd = nullptr;
    bool takesSkippedEntities = false;
    bool needsEntityCount = false;

    // Every report to handler, which takes skipped entities wherever they stand.
    void reportTo(QXmlDefaultHandler &handler)
    {
        content = &handler;
        errors = &handler;
        lexical = &handler;
        declarations = &handler;
        dtd = &handler;
        takesSkippedEntities = true;
    }

    void setDocumentLocator(QXmlLocator *locator) override { content->setDocumentLocator(locator); }
    bool startDocument() override { return content->startDocument(); }
    bool endDocument() override { return content->endDocument(); }
    bool startPrefixMapping(const QString &prefix, const QString &uri) override
    {
        return content->startPrefixMapping(prefix, uri);
    }
    bool endPrefixMapping(const QString &prefix) override
    {
        return content->endPrefixMapping(prefix);
    }
    bool startElement(const QString &uri, const QString &localName, const QString &qName,
                      const QXmlAttributes &attributes) override
    {
        if (++reading.depth > maxNestingDepth)
            return stop();
        return content->startElement(uri, localName, qName, attributes);
    }
    bool endElement(const QString &uri, const QString &localName, const QString &qName) override
    {
        --reading.depth;
        return content->endElement(uri, localName, qName);
    }
    bool characters(const QString &text) override { return content->characters(text); }
    bool ignorableWhitespace(const QString &text) override
    {
        return content->ignorableWhitespace(text);
    }
    bool processingInstruction(const QString &target, const QString &data) override
    {
        return content->processingInstruction(target, data);
    }
    bool skippedEntity(const QString &name) override
    {
        // A parameter entity is never skipped in content: the tree's handler ignores it.
        if (name.startsWith(QLatin1Char('%')))
            return true;
        return takesSkippedEntities ? content->skippedEntity(name) : handOver();
    }

    bool warning(const QXmlParseException &exception) override
    {
        return errors->warning(exception);
    }
    bool error(const QXmlParseException &exception) override { return errors->error(exception); }
    bool fatalError(const QXmlParseException &exception) override
    {
        return errors->fatalError(exception);
    }

    bool startDTD(const QString &name, const QString &publicId, const QString &systemId) override
    {
        reading.inSubset = true;
        return lexical->startDTD(name, publicId, systemId);
    }
    bool endDTD() override
    {
        reading.inSubset = false;
        return lexical->endDTD();
    }
    bool startEntity(const QString &name) override { return lexical->startEntity(name); }
    bool endEntity(const QString &name) override { return lexical->endEntity(name); }
    bool startCDATA() override { return lexical->startCDATA(); }
    bool endCDATA() override { return lexical->endCDATA(); }
    bool comment(const QString &text) override { return lexical->comment(text); }

    bool attributeDecl(const QString &element, const QString &attribute, const QString &type,
                       const QString &valueDefault, const QString &value) override
    {
        return declarations->attributeDecl(element, attribute, type, valueDefault, value);
    }
    bool internalEntityDecl(const QString &, const QString &) override { return handOver(); }
    bool externalEntityDecl(const QString &name, const QString &publicId,
                            const QString &systemId) override
    {
        return declarations->externalEntityDecl(name, publicId, systemId);
    }

    bool notationDecl(const QString &name, const QString &publicId,
                      const QString &systemId) override
    {
        return dtd->notationDecl(name, publicId, systemId);
    }
    bool unparsedEntityDecl(const QString &name, const QString &publicId, const QString &systemId,
                            const QString &notationName) override
    {
        return dtd->unparsedEntityDecl(name, publicId, systemId, notationName);
    }

    QString errorString() const override
    {
        return reading.stopped || needsEntityCount ? QStringLiteral("document limits exceeded")
                                                   : content->errorString();
    }

private:
    bool stop()
    {
        reading.stopped = true;
        return false;
    }

    bool handOver()
    {
        needsEntityCount = true;
        return false;
    }

    Reading &reading;
};

// QDomDocument installs its handlers on the reader it is given; this one reports to
// the forwarder instead, which passes everything on to them.
class ForwardingReader : public QXmlSimpleReader
{
public:
    explicit ForwardingReader(Forwarder &forwarder) : forwarder(forwarder)
    {
        configure(*this, false);
    }

    void setContentHandler(QXmlContentHandler *handler) override
    {
        forwarder.content = handler;
        QXmlSimpleReader::setContentHandler(&forwarder);
    }
    void setErrorHandler(QXmlErrorHandler *handler) override
    {
        forwarder.errors = handler;
        QXmlSimpleReader::setErrorHandler(&forwarder);
    }
    void setLexicalHandler(QXmlLexicalHandler *handler) override
    {
        forwarder.lexical = handler;
        QXmlSimpleReader::setLexicalHandler(&forwarder);
    }
    void setDeclHandler(QXmlDeclHandler *handler) override
    {
        forwarder.declarations = handler;
        QXmlSimpleReader::setDeclHandler(&forwarder);
    }
    void setDTDHandler(QXmlDTDHandler *handler) override
    {
        forwarder.dtd = handler;
        QXmlSimpleReader::setDTDHandler(&forwarder);
    }

private:
    Forwarder &forwarder;
};

} // namespace

bool withinDocumentLimits(QIODevice &device)
{
    if (device.size() > maxDocumentSize)
        return false;
    // Read as QDomDocument::setContent reads a device: the same input source (so the
    // same decoding), the same reader with the same features and handlers for the same
    // reports, and the reports of where entities start.
    Reading reading;
    Input input(&device, reading);
    Handler handler(reading);
    QXmlSimpleReader reader;
    configure(reader, true);
    reader.setContentHandler(&handler);
    reader.setErrorHandler(&handler);
    reader.setLexicalHandler(&handler);
    reader.setDeclHandler(&handler);
    reader.setDTDHandler(&handler);
    return reader.parse(&input) && !reading.stopped;
}

bool withinDocumentLimits(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return withinDocumentLimits(buffer);
}

bool parseWithinLimits(QIODevice &device, QDomDocument &document)
{
    if (device.size() > maxDocumentSize)
        return false;
    // The usual document declares no entity: the tree is then built by the very pass
    // that counts its levels and its parentheses, and there is nothing else to count.
    {
        Reading reading;
        Input input(&device, reading);
        Forwarder forwarder(reading);
        ForwardingReader reader(forwarder);
        if (document.setContent(&input, &reader))
            return true;
        if (!forwarder.needsEntityCount)
            return false;
    }
    // One that does is measured by a pass of its own first: where its entities start
    // is reported only to a pass that builds no tree.
    return device.seek(0) && withinDocumentLimits(device) && device.seek(0)
           && document.setContent(&device);
}

bool parseWithinLimits(const QByteArray &bytes, QDomDocument &document)
{
    QBuffer buffer;
    buffer.setData(bytes);
    return buffer.open(QIODevice::ReadOnly) && parseWithinLimits(buffer, document);
}

bool parseWithinLimits(QIODevice &device, QXmlDefaultHandler &handler)
{
    if (device.size() > maxDocumentSize)
        return false;
    // As for a tree: one pass when no entity is declared, which the handler is told of
    // from its start again (startDocument) if it has to be read once more.
    {
        Reading reading;
        Input input(&device, reading);
        Forwarder forwarder(reading);
        forwarder.reportTo(handler);
        QXmlSimpleReader reader;
        configure(reader, false);
        reader.setContentHandler(&forwarder);
        reader.setErrorHandler(&forwarder);
        reader.setLexicalHandler(&forwarder);
        reader.setDeclHandler(&forwarder);
        reader.setDTDHandler(&forwarder);
        if (reader.parse(&input))
            return true;
        if (!forwarder.needsEntityCount)
            return false;
    }
    if (!device.seek(0) || !withinDocumentLimits(device) || !device.seek(0))
        return false;
    // Then read as QDomDocument::setContent reads it with a reader of its own.
    QXmlInputSource input(&device);
    QXmlSimpleReader reader;
    configure(reader, false);
    reader.setContentHandler(&handler);
    reader.setErrorHandler(&handler);
    reader.setLexicalHandler(&handler);
    reader.setDeclHandler(&handler);
    reader.setDTDHandler(&handler);
    return reader.parse(&input);
}

} // namespace backupfiles

QT_WARNING_POP

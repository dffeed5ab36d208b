#include "catalogue/DocumentGuard.h"

#include <QBuffer>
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

    QString errorString() const override
    {
        return QStringLiteral("document limits exceeded");
    }

private:
    bool stop()
    {
        reading.stopped = true;
        return false;
    }

    Reading &reading;
    QHash<QString, Entity> entities;
};

} // namespace

bool withinDocumentLimits(const QByteArray &bytes)
{
    // Read as QDomDocument::setContent(bytes) reads: the same device, the same input
    // source (so the same decoding), the same reader with the same features and
    // handlers for the same reports. One feature is added, the reports of where
    // entities start; it changes how the reader cuts text into reports, not what it
    // reads, which is why the tree is built by a pass of its own.
    QBuffer buffer;
    buffer.setData(bytes);
    Reading reading;
    Input input(&buffer, reading);
    Handler handler(reading);
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"),
                      false);
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-start-end-entity"), true);
    reader.setContentHandler(&handler);
    reader.setErrorHandler(&handler);
    reader.setLexicalHandler(&handler);
    reader.setDeclHandler(&handler);
    reader.setDTDHandler(&handler);
    return reader.parse(&input) && !reading.stopped;
}

} // namespace backupfiles

QT_WARNING_POP

/*
 * Answers three questions the plain way: how much a document asks of the XML parser, which
 * containers each application names, and whether a file is wanted for a set of category flags.
 * measureDocument stands alone as a SAX pass that stops at the first bound exceeded. readInventory
 * builds a map from application identifier to container names; ownedBy searches a path for those
 * names, and checkFile combines that with fixed path tests. readInventory does not call
 * measureDocument, so measuring is a separate step for the caller.
 */
#include "support/ReferenceInventory.h"

#include <QBuffer>
#include <QDomDocument>
#include <QHash>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlDefaultHandler>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

namespace reference {

namespace {

// Collects the measure from parser events. A handler returning false ends the parse, so the
// measure then holds the counts up to and including the event that broke a bound.
class Measuring : public QXmlDefaultHandler
{
public:
    Measuring(const MeasureBounds &bounds, qint64 parentheses) : bounds(bounds)
    {
        // Starts from the parentheses found in the raw bytes; each entity reference adds its own
        // to that.
        measure.parentheses = parentheses;
    }

    bool startElement(const QString &, const QString &, const QString &,
                      const QXmlAttributes &) override
    {
        ++depth;
        measure.depth = qMax(measure.depth, depth);
        // The bound is inclusive: with a bound of 256, level 257 raises the flag and is still
        // recorded as the depth reached.
        if (depth > bounds.depth) {
            measure.overDepth = true;
            return false;
        }
        return true;
    }

    bool endElement(const QString &, const QString &, const QString &) override
    {
        --depth;
        return true;
    }

    // The values arrive as the parser will expand them, character references
    // resolved. A parameter entity is declared with its "%" and started without it;
    // a name counts with the larger of its values.
    bool internalEntityDecl(const QString &name, const QString &value) override
    {
        // Counts each declaration reported, even for a name already known. The number itself is
        // not kept in the measure, only the flag.
        if (++declarations > bounds.declarations) {
            measure.overDeclarations = true;
            return false;
        }
        Value &known = declared[name.startsWith(QLatin1Char('%')) ? name.mid(1) : name];
        // Length and parentheses take their maximum separately, so the two may come from different
        // declarations. With "x" of 10 characters and "%x" of 4, either reference counts 10.
        known.length = qMax(known.length, qint64(value.size()));
        known.parentheses = qMax(known.parentheses, qint64(value.count(QLatin1Char('('))));
        return true;
    }

    // Called before the parser reads the replacement text, wherever the reference
    // stands, so the pass stops before that text is read.
    bool startEntity(const QString &name) override
    {
        // An unknown name gives a zero value, so it adds nothing and the pass goes on.
        const Value value = declared.value(name);
        measure.entityText += value.length;
        measure.parentheses += value.parentheses;
        // Both flags are settled before the return, so one reference can raise both. With a bound
        // of 1000, two references to a 500-character entity pass and a third stops the parse at
        // 1500.
        measure.overEntityText = measure.entityText > bounds.entityText;
        measure.overParentheses = measure.parentheses > bounds.parentheses;
        return !measure.overEntityText && !measure.overParentheses;
    }

    DocumentMeasure measure;

private:
    struct Value
    {
        qint64 length = 0;
        qint64 parentheses = 0;
    };
    // A copy, so the handler does not depend on the caller's object.
    const MeasureBounds bounds;
    int depth = 0;
    int declarations = 0;
    QHash<QString, Value> declared;
};

} // namespace

DocumentMeasure measureDocument(const QByteArray &bytes, const MeasureBounds &bounds)
{
    // Not even read when the document's own parentheses are too many: in a content
    // model each would cost the parser a level of recursion.
    const qint64 parentheses = bytes.count('(');
    // This counts every parenthesis in the bytes, those in text and comments too, so it may be
    // more than the parser would meet in content models. Depth and entity text are not measured on
    // this path.
    if (parentheses > bounds.parentheses) {
        DocumentMeasure measure;
        measure.parentheses = parentheses;
        measure.overParentheses = true;
        return measure;
    }
    // As QDomDocument::setContent reads bytes: through a buffer, with the features it
    // sets, and start and end of entities reported besides.
    QBuffer buffer;
    buffer.setData(bytes);
    QXmlInputSource source(&buffer);
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(
        QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"), false);
    // startEntity depends on this feature; without it no entity text would be counted.
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-start-end-entity"),
                      true);
    Measuring handler(bounds, parentheses);
    reader.setContentHandler(&handler);
    reader.setLexicalHandler(&handler);
    reader.setDeclHandler(&handler);
    // The result is not used: for a malformed document the measure covers what was read before the
    // error. The false asks for the whole document in one go, not piece by piece.
    reader.parse(&source, false);
    return handler.measure;
}

QT_WARNING_POP

namespace {

// The first child element with this tag, or a null element.
QDomElement firstChild(const QDomElement &parent, const QString &tag)
{
    // Looks at direct children only, so the same tag deeper down is not found.
    const QDomNodeList nodes = parent.childNodes();
    for (int i = 0; i < nodes.size(); ++i) {
        const QDomElement element = nodes.at(i).toElement();
        if (!element.isNull() && element.tagName() == tag)
            return element;
    }
    return QDomElement();
}

QVector<QDomElement> childElements(const QDomElement &parent)
{
    // Keeps document order. Text and comments turn into null elements and are left out.
    QVector<QDomElement> elements;
    const QDomNodeList nodes = parent.childNodes();
    for (int i = 0; i < nodes.size(); ++i) {
        const QDomElement element = nodes.at(i).toElement();
        if (!element.isNull())
            elements.append(element);
    }
    return elements;
}

} // namespace

Inventory readInventory(const QByteArray &bytes)
{
    Inventory inventory;
    QDomDocument document;
    // Returns before parsed is set, so a caller can tell an unreadable document from one that
    // lists no applications.
    if (!document.setContent(bytes))
        return inventory;
    inventory.parsed = true;

    const auto append = [&inventory](const QString &identifier, const QDomElement &element) {
        const QString text = element.text();
        inventory.texts.append(text);
        // Drops the first 13 characters, but only from longer text: 14 characters leave the last
        // one, while 13 are kept whole. texts keeps the full form.
        inventory.applications[identifier].append(text.size() > 13 ? text.mid(13) : text);
    };
    // Takes every child element of the root, whatever its tag. Applications with the same
    // identifier share one list, and those without an Identify element come under the empty
    // identifier.
    for (const QDomElement &application : childElements(document.documentElement())) {
        const QString identifier = firstChild(application, QStringLiteral("Identify")).text();
        const QDomElement container = firstChild(application, QStringLiteral("Container"));
        if (!container.isNull())
            append(identifier, container);
        // The items inside each list are taken whatever their tag. A missing list gives a null
        // element without children, so it adds nothing.
        for (const QString &list :
             {QStringLiteral("GroupContainers"), QStringLiteral("EnvironmentVariables")}) {
            for (const QDomElement &item : childElements(firstChild(application, list)))
                append(identifier, item);
        }
    }
    return inventory;
}

bool ownedBy(const Inventory &inventory, const QString &identifier, const QString &path)
{
    // A path is owned when one of the application's container names occurs anywhere in it,
    // ignoring case: "abc" owns "/x/ABC/y". An identifier not in the inventory owns nothing.
    const auto it = inventory.applications.constFind(identifier);
    if (it == inventory.applications.constEnd())
        return false;
    for (const QString &container : it.value()) {
        if (path.indexOf(container, 0, Qt::CaseInsensitive) != -1)
            return true;
    }
    return false;
}

int checkFile(const Inventory &inventory, const char *devicePath, const char *storePath, int flags)
{
    // White space around both paths is removed first, so it cannot disturb the comparison of the
    // last 40 characters further down.
    const QString p = QString::fromUtf8(devicePath).trimmed();
    const QString s = QString::fromUtf8(storePath).trimmed();
    const auto contains = [](const QString &text, const char *literal) {
        return text.indexOf(QLatin1String(literal), 0, Qt::CaseInsensitive) != -1;
    };
    const auto owned = [&](const char *identifier) {
        return ownedBy(inventory, QLatin1String(identifier), p);
    };

    // No flags means no filter: every file is wanted.
    if (flags == 0)
        return 1;
    // Stands before the flag tests, so these files are wanted whatever categories are chosen.
    if (contains(p, "/Manifest") || contains(s, "/Status.plist"))
        return 1;
    // An exact comparison, not a bit test. Combined with another bit, as in 0x10000002, this
    // branch is passed over and only the category tests for the other bit apply.
    if (flags == 0x10000000) {
        const QStringList fixedFileIds = {
            QStringLiteral("f358ad085a7235d186e839b2c2b6a9c29a03e533"),
            QStringLiteral("5a4935c78a5255723f707230a451d79c540d2741"),
            QStringLiteral("81b7fe4b60b1d80e04b158a642b68803d982987d"),
            QStringLiteral("a3388bc3048d99c38f0f6c485177ebcc64de0514"),
            QStringLiteral("edc077100b5d5caa335ccfb13634677fae81826a"),
            QStringLiteral("1f5a521220a3ad80ebfdc196978df8e7a2e49dee"),
            QStringLiteral("2bde6c81fc593b9bafad8908286c17489b428bff"),
            QStringLiteral("046fb947db1acaf95941fb16f44edcf4f97d9f6e"),
            QStringLiteral("b988b29539ad191bc9cd3cbd0c8cc8db7d82b91d"),
            QStringLiteral("ebb20ff73819feeaf8b7b15ce2bde7295699ad3e"),
            QStringLiteral("e23c4fcbad929e7ae7078da2c19849d4311c0a15"),
            QStringLiteral("a28a06c0cc64c4b8e9d50b7a1832eac8b1b4a7d2"),
            QStringLiteral("dce1684af4bc70fa5be6a574435beb4cc50e21fd"),
            QStringLiteral("3a47b0981ed7c10f3e2800aa66bac96a3b5db28e"),
            QStringLiteral("1a0e7afc19d307da602ccdcece51af33afe92c53"),
        };
        // Only the last 40 characters of the store path count, so a leading folder does no harm. A
        // shorter path is compared whole, and letter case matters here, unlike in the other tests.
        return fixedFileIds.contains(s.right(40), Qt::CaseSensitive) ? 1 : 0;
    }

    // The category tests in their order; a test is made when one of its bits is set.
    const auto selected = [flags](int bits) { return (flags & bits) != 0; };
    // A failed test falls through to the next, so one bit can select several kinds of path: 0x2
    // accepts "/SMS/" here and "/AddressBook/" just below.
    if (selected(0x2) && contains(p, "/SMS/"))
        return 1;
    if (selected(0x1 | 0x2 | 0x800) && contains(p, "/AddressBook/"))
        return 1;
    // 0x4000 comes up again near the end, where it also accepts files owned by
    // com.apple.reminders.
    if (selected(0x200 | 0x4000) && contains(p, "Library/Calendar/Calendar.sqlitedb"))
        return 1;
    // Tests by owner depend on the inventory; when it lists no containers for the application they
    // fail, and only the path tests can accept a file.
    if (selected(0x4) && owned("net.whatsapp.WhatsApp"))
        return 1;
    if (selected(0x8)
        && (contains(p, "Library/Notes/notes.db") || contains(p, "Library/Notes/notes.sqlite")
            || owned("com.apple.mobilenotes")))
        return 1;
    if (selected(0x10) && owned("com.kik.chat"))
        return 1;
    if (selected(0x20) && owned("jp.naver.line"))
        return 1;
    if (selected(0x40) && (owned("com.facebook.Facebook") || owned("com.facebook.Messenger")))
        return 1;
    if (selected(0x80) && owned("com.tencent.xin"))
        return 1;
    if (selected(0x100) && owned("com.tencent.mqq"))
        return 1;
    // The path tests let these files through even when the inventory does not name the
    // application.
    if (selected(0x400)
        && (owned("com.apple.mobilesafari") || contains(p, "Safari/Bookmarks.db")
            || contains(p, "Library/Safari/Bookmarks.plist")
            || contains(p, "Library/Safari/History")))
        return 1;
    if (selected(0x800) && (contains(p, "CallHistoryDB") || contains(p, "CallHistory")))
        return 1;
    if (selected(0x1000) && contains(p, "Voicemail"))
        return 1;
    if (selected(0x2000) && owned("com.viber"))
        return 1;
    if (selected(0x4000) && owned("com.apple.reminders"))
        return 1;
    // Reached when no chosen category matched, including when flags holds only bits that no test
    // uses.
    return 0;
}

} // namespace reference

#include "catalogue/DocumentGuard.h"

#include <QHash>
#include <QSet>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlInputSource>

namespace backupfiles {

QString decodeDocument(const QByteArray &bytes)
{
    // The same decoder that QDomDocument::setContent runs on bytes.
    QXmlInputSource source;
    source.setData(bytes);
    return source.data();
}

QT_WARNING_POP

namespace {

bool isNameEnd(QChar c)
{
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('>') || c == QLatin1Char(';')
        || c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('&')
        || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('%')
        || c == QLatin1Char('[') || c == QLatin1Char(']');
}

bool startsWith(const QChar *at, const QChar *end, QLatin1String literal)
{
    const int n = literal.size();
    if (end - at < n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (at[i] != QLatin1Char(literal[i]))
            return false;
    }
    return true;
}

// Position after the first occurrence of literal at or after at, or end.
const QChar *skipPast(const QChar *at, const QChar *end, QLatin1String literal)
{
    for (; at < end; ++at) {
        if (startsWith(at, end, literal))
            return at + literal.size();
    }
    return end;
}

const QChar *skipSpace(const QChar *at, const QChar *end)
{
    while (at < end && at->isSpace())
        ++at;
    return at;
}

const QChar *skipName(const QChar *at, const QChar *end)
{
    while (at < end && !isNameEnd(*at))
        ++at;
    return at;
}

// Position after a quoted literal starting at at (which holds the quote), or end.
const QChar *skipQuoted(const QChar *at, const QChar *end)
{
    const QChar quote = *at++;
    while (at < end && *at != quote)
        ++at;
    return at < end ? at + 1 : end;
}

constexpr int maxEntityChain = 64;

struct EntityCost
{
    qint64 length = 0;  // characters of the full expansion
    int depth = 0;      // element levels the expansion opens below the reference
};

class Scanner
{
public:
    explicit Scanner(const QString &text) : text(text) {}

    bool run()
    {
        const QChar *at = text.constData();
        const QChar *end = at + text.size();
        EntityCost total;
        return scanMarkup(at, end, 0, true, total);
    }

private:
    // Walks content (a document, or an entity's replacement text), counting element
    // depth from base and the text that entity references expand to.
    bool scanMarkup(const QChar *at, const QChar *end, int base, bool topLevel,
                    EntityCost &cost)
    {
        int depth = base;
        while (at < end) {
            if (*at == QLatin1Char('&')) {
                at = reference(at, end, depth, cost);
                if (!at)
                    return false;
                continue;
            }
            if (*at != QLatin1Char('<')) {
                ++cost.length;
                ++at;
                continue;
            }
            if (startsWith(at, end, QLatin1String("<!--"))) {
                at = skipPast(at + 4, end, QLatin1String("-->"));
            } else if (startsWith(at, end, QLatin1String("<![CDATA["))) {
                const QChar *stop = skipPast(at + 9, end, QLatin1String("]]>"));
                cost.length += stop - at;
                at = stop;
            } else if (startsWith(at, end, QLatin1String("<?"))) {
                at = skipPast(at + 2, end, QLatin1String("?>"));
            } else if (topLevel && startsWith(at, end, QLatin1String("<!DOCTYPE"))) {
                at = doctype(at + 9, end);
            } else if (startsWith(at, end, QLatin1String("</"))) {
                if (depth > base)
                    --depth;
                at = skipPast(at + 2, end, QLatin1String(">"));
            } else {
                if (depth + 1 > maxNestingDepth)
                    return false;
                cost.depth = qMax(cost.depth, depth + 1 - base);
                bool empty = false;
                at = startTag(at + 1, end, depth, cost, empty);
                if (!at)
                    return false;
                if (!empty)
                    ++depth;
            }
            if (cost.length > maxEntityExpansion && !topLevel)
                return false;
        }
        return true;
    }

    // A start tag after its "<": attribute values may hold references too.
    const QChar *startTag(const QChar *at, const QChar *end, int depth, EntityCost &cost,
                          bool &empty)
    {
        while (at < end && *at != QLatin1Char('>')) {
            if (*at == QLatin1Char('"') || *at == QLatin1Char('\'')) {
                const QChar quote = *at++;
                while (at < end && *at != quote) {
                    if (*at == QLatin1Char('&')) {
                        at = reference(at, end, depth, cost);
                        if (!at)
                            return nullptr;
                    } else {
                        ++at;
                    }
                }
                if (at < end)
                    ++at;
                continue;
            }
            empty = *at == QLatin1Char('/');
            ++at;
        }
        return at < end ? at + 1 : end;
    }

    // A reference at "&": counts what it expands to and how deep its markup goes.
    const QChar *reference(const QChar *at, const QChar *end, int depth, EntityCost &cost)
    {
        const QChar *nameStart = at + 1;
        if (nameStart < end && *nameStart == QLatin1Char('#')) {
            ++cost.length;
            return skipName(nameStart + 1, end);
        }
        const QChar *nameEnd = skipName(nameStart, end);
        const QString name(nameStart, static_cast<int>(nameEnd - nameStart));
        const EntityCost expansion = entityCost(name);
        cost.length += expansion.length;
        totalExpansion += expansion.length;
        if (totalExpansion > maxEntityExpansion)
            return nullptr;
        if (depth + expansion.depth > maxNestingDepth)
            return nullptr;
        cost.depth = qMax(cost.depth, depth + expansion.depth);
        return nameEnd < end && *nameEnd == QLatin1Char(';') ? nameEnd + 1 : nameEnd;
    }

    EntityCost entityCost(const QString &name)
    {
        const auto known = costs.constFind(name);
        if (known != costs.constEnd())
            return known.value();
        const auto value = entities.constFind(name);
        // Undeclared names, the predefined ones and recursive references (which the
        // parser refuses anyway) count as one character.
        if (value == entities.constEnd() || expanding.contains(name))
            return EntityCost{1, 0};
        // Entities nested in entities are expanded by recursion here; a chain this
        // long is no catalogue, and refusing it keeps the stack small.
        if (expanding.size() >= maxEntityChain)
            return EntityCost{maxEntityExpansion + 1, 0};
        expanding.insert(name);
        EntityCost cost;
        const QChar *begin = value.value().constData();
        const qint64 before = totalExpansion;
        if (!scanMarkup(begin, begin + value.value().size(), 0, false, cost))
            cost.length = maxEntityExpansion + 1;
        // Only references in the document itself add to the total; nested ones are
        // inside this entity's own length.
        totalExpansion = before;
        expanding.remove(name);
        costs.insert(name, cost);
        return cost;
    }

    // The document type declaration after "<!DOCTYPE": records internal general
    // entities; the rest of the internal subset is skipped.
    const QChar *doctype(const QChar *at, const QChar *end)
    {
        while (at < end && *at != QLatin1Char('>') && *at != QLatin1Char('[')) {
            if (*at == QLatin1Char('"') || *at == QLatin1Char('\''))
                at = skipQuoted(at, end);
            else
                ++at;
        }
        if (at < end && *at == QLatin1Char('[')) {
            ++at;
            while (at < end && *at != QLatin1Char(']')) {
                if (startsWith(at, end, QLatin1String("<!--")))
                    at = skipPast(at + 4, end, QLatin1String("-->"));
                else if (startsWith(at, end, QLatin1String("<?")))
                    at = skipPast(at + 2, end, QLatin1String("?>"));
                else if (startsWith(at, end, QLatin1String("<!ENTITY")))
                    at = entityDeclaration(at + 8, end);
                else if (*at == QLatin1Char('<'))
                    at = markupDeclaration(at + 1, end);
                else
                    ++at;
            }
        }
        return skipPast(at, end, QLatin1String(">"));
    }

    const QChar *markupDeclaration(const QChar *at, const QChar *end)
    {
        while (at < end && *at != QLatin1Char('>')) {
            if (*at == QLatin1Char('"') || *at == QLatin1Char('\''))
                at = skipQuoted(at, end);
            else
                ++at;
        }
        return at < end ? at + 1 : end;
    }

    const QChar *entityDeclaration(const QChar *at, const QChar *end)
    {
        at = skipSpace(at, end);
        bool parameter = false;
        if (at < end && *at == QLatin1Char('%')) {
            parameter = true;
            at = skipSpace(at + 1, end);
        }
        const QChar *nameStart = at;
        at = skipName(at, end);
        const QString name(nameStart, static_cast<int>(at - nameStart));
        at = skipSpace(at, end);
        if (at < end && (*at == QLatin1Char('"') || *at == QLatin1Char('\''))) {
            const QChar *valueStart = at + 1;
            at = skipQuoted(at, end);
            // The first declaration of a name is the binding one.
            if (!parameter && !entities.contains(name)) {
                const QChar *valueEnd = at > valueStart ? at - 1 : valueStart;
                entities.insert(name, QString(valueStart, static_cast<int>(valueEnd - valueStart)));
            }
        }
        return markupDeclaration(at, end);
    }

    const QString &text;
    QHash<QString, QString> entities;
    QHash<QString, EntityCost> costs;
    QSet<QString> expanding;
    qint64 totalExpansion = 0;
};

} // namespace

bool withinDocumentLimits(const QString &text)
{
    return Scanner(text).run();
}

} // namespace backupfiles

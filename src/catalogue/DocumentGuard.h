// Limits that a document must keep before Qt's tree reader builds it, measured by a
// pass of the very parser that the tree reader runs.
#ifndef BACKUPFILES_DOCUMENTGUARD_H
#define BACKUPFILES_DOCUMENTGUARD_H

#include <QByteArray>

class QDomDocument;

namespace backupfiles {

// Deeper nesting than this is refused: the parser and the tree recurse once per level,
// and a host thread on Windows has a 1 MB stack.
constexpr int maxNestingDepth = 256;
// More replacement text than this, read from internal entities, is refused: a document
// of a few kilobytes can otherwise expand to gigabytes.
constexpr qint64 maxEntityExpansion = 1024 * 1024;
// More parentheses than this in the internal subset are refused: the parser recurses
// once for each parenthesis of an element declaration's content model, so 100,000 of
// them (a 200 KB document) overflow an 8 MB stack, and 10,000 a 1 MB one.
constexpr int maxSubsetParentheses = 1024;
// More entity declarations than this are refused: the parser checks each new internal
// entity against all those declared before it, so 10,000 one-character entities (a
// 200 KB document) keep it busy for seconds and 50,000 for minutes.
constexpr int maxEntityDeclarations = 1024;

// Whether Qt's XML parser, reading bytes as QDomDocument::setContent(bytes) reads them,
// takes the whole document within the limits. Everything is counted as the parser
// reports it while it reads: elements as it starts them; each entity reference by the
// replacement text that the parser declared for it, at the moment it starts to read
// that text (in content, attribute values, entity values and the internal subset
// alike, nested references at every level); parentheses as it reads them in the
// internal subset, from the document or from a parameter entity. The pass stops at the
// first limit crossed, before the parser reads on, and builds no tree: refusing a
// document takes about the memory of its text and of what the limits allow.
bool withinDocumentLimits(const QByteArray &bytes);

// Parses bytes into document as QDomDocument::setContent(bytes) does when they are
// within the limits; false when they are not, or do not parse. A document that
// declares no entity is measured by the pass that builds its tree; any other by
// withinDocumentLimits first.
bool parseWithinLimits(const QByteArray &bytes, QDomDocument &document);

} // namespace backupfiles

#endif // BACKUPFILES_DOCUMENTGUARD_H

// Limits that a document must keep before Qt's tree reader builds it, or the general
// catalogue reader reads it, measured by a pass of the very parser that both run.
#ifndef BACKUPFILES_DOCUMENTGUARD_H
#define BACKUPFILES_DOCUMENTGUARD_H

#include <QByteArray>

#include <limits>

class QDomDocument;
class QIODevice;
class QXmlDefaultHandler;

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

// A document read from a device is no larger than QDomDocument::setContent can be given
// as one block of bytes; a larger one is refused unread, as it always was (and could
// not be kept aside as damaged either).
constexpr qint64 maxDocumentSize = std::numeric_limits<int>::max() - 32;

// Whether Qt's XML parser, reading device from where it stands as QDomDocument::setContent
// reads it, takes the whole document within the limits. Everything is counted as the
// parser reports it while it reads: elements as it starts them; each entity reference
// by the replacement text that the parser declared for it, at the moment it starts to
// read that text (in content, attribute values, entity values and the internal subset
// alike, nested references at every level); parentheses as it reads them in the
// internal subset, from the document or from a parameter entity. The pass stops at the
// first limit crossed, before the parser reads on, and builds no tree: refusing a
// document takes about the memory of its text and of what the limits allow.
bool withinDocumentLimits(QIODevice &device);
bool withinDocumentLimits(const QByteArray &bytes);

// Parses the document from the start of device into document as
// QDomDocument::setContent does when it is within the limits; false when it is not, or
// does not parse. A document that declares no entity is measured by the pass that
// builds its tree; any other by withinDocumentLimits first, the device read again.
bool parseWithinLimits(QIODevice &device, QDomDocument &document);
bool parseWithinLimits(const QByteArray &bytes, QDomDocument &document);

// The same pass, reporting to handler what QDomDocument's own handler is told while it
// builds that tree, so that handler can build from the reports what it would take from
// the tree. The parser stops when handler refuses a report, as it stops for the tree's
// handler. A document read twice is told from its startDocument again. Skipped entities
// are reported wherever they stand (the tree keeps only those in content, as nodes
// without text); a handler that builds from them must know which they are.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
bool parseWithinLimits(QIODevice &device, QXmlDefaultHandler &handler);
QT_WARNING_POP

} // namespace backupfiles

#endif // BACKUPFILES_DOCUMENTGUARD_H

// Limits checked on a document's bytes before Qt's tree reader sees them.
#ifndef BACKUPFILES_DOCUMENTGUARD_H
#define BACKUPFILES_DOCUMENTGUARD_H

#include <QByteArray>
#include <QString>

namespace backupfiles {

// Deeper nesting than this is refused: the tree reader recurses once per level, and a
// host thread on Windows has a 1 MB stack.
constexpr int maxNestingDepth = 256;
// More text than this produced by internal entities is refused: a one-megabyte
// document can otherwise expand to gigabytes.
constexpr qint64 maxEntityExpansion = 1024 * 1024;

// The document text as the tree reader decodes it (byte order mark, encoding
// declaration, UTF-8 otherwise).
QString decodeDocument(const QByteArray &bytes);

// False when the document nests elements deeper than maxNestingDepth or its entity
// references would expand to more than maxEntityExpansion characters. Scans without
// recursion on the document's own nesting; whether the document is well-formed is
// left to the parser.
bool withinDocumentLimits(const QString &text);

} // namespace backupfiles

#endif // BACKUPFILES_DOCUMENTGUARD_H

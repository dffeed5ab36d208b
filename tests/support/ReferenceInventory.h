// The application inventory and the category filter the literal way: the application
// document parsed into a QDomDocument tree, its containers taken as the document's
// format says, and every test of the filter made with Qt's own case-insensitive
// search. Nothing of the library is used, its document limits included.
#ifndef BACKUPFILES_REFERENCEINVENTORY_H
#define BACKUPFILES_REFERENCEINVENTORY_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

namespace reference {

// What the parser itself sees of a document before any tree is built: how deep its
// elements nest, how much entity text it expands, and how many parentheses it may
// read (the parser recurses on each one of a content model), from a streaming pass of
// the same parser that stops as soon as one of them passes its bound, so that no
// document can exhaust the stack or the memory here.
struct DocumentMeasure
{
    int depth = 0; // deepest element level reached; the root element is 1
    // Characters of the declared values of the entities that the parser expanded,
    // once per expansion: at least what the expansions bring into the document.
    qint64 entityText = 0;
    // Parentheses anywhere in the document and in every expanded entity value.
    qint64 parentheses = 0;
    bool overDepth = false; // stopped at depth maxDepth + 1
    bool overEntityText = false;
    bool overParentheses = false;
    bool overDeclarations = false; // more internal entities declared than bounded
};
struct MeasureBounds
{
    int depth;
    qint64 entityText;
    qint64 parentheses;
    int declarations;
};
DocumentMeasure measureDocument(const QByteArray &bytes, const MeasureBounds &bounds);

struct Inventory
{
    bool parsed = false;
    // Application identifier -> its container paths, after the 13-character cut.
    QMap<QString, QVector<QString>> applications;
    // Every container text as the document gives it, before the cut.
    QStringList texts;
};

// Parses with QDomDocument::setContent; only for documents whose measure is within
// bounds the caller trusts the parser with.
Inventory readInventory(const QByteArray &bytes);

bool ownedBy(const Inventory &inventory, const QString &identifier, const QString &path);

// checkFile's answer for a manager whose inventory this is.
int checkFile(const Inventory &inventory, const char *devicePath, const char *storePath, int flags);

} // namespace reference

#endif // BACKUPFILES_REFERENCEINVENTORY_H

// The texts the category filter looks for, case-folded once and arranged in a trie,
// so that one pass over a device path finds every check that holds.
#ifndef BACKUPFILES_FILTERINDEX_H
#define BACKUPFILES_FILTERINDEX_H

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <QVector>

#include <vector>

namespace backupfiles {

// A path folded as QString's case-insensitive comparisons fold it. Paths with
// surrogate pairs are left to Qt's own search (folding a pair differs at its edges),
// so folding them fails.
using FoldedText = QVarLengthArray<QChar, 512>;
bool foldCase(QStringView text, FoldedText &folded);

// One check of the filter: a text the path contains (case ignored) or an application
// that owns the path. Checks are numbered by their position in the filter's table.
struct FilterCheck
{
    int categories;
    const char *literal; // or null
    QString application; // when literal is null
};

class FilterIndex
{
public:
    FilterIndex(const FilterCheck *checks, int count,
                const QMap<QString, QVector<QString>> &appTable);

    // The checks, one bit each, that hold for a path folded by foldCase.
    quint32 holding(const FoldedText &folded) const;

private:
    struct Node
    {
        int firstEdge = 0;
        int edgeCount = 0;
        quint32 checks = 0; // the checks whose text ends here
    };
    struct Edge
    {
        QChar c;
        int child;
    };
    void add(const QString &text, quint32 checks);
    void flatten();

    std::vector<Node> nodes;
    std::vector<Edge> edges;
    quint32 always = 0; // checks that hold for every path (an empty container)
    // While building: the children of each node, unsorted.
    std::vector<std::vector<Edge>> building;
};

} // namespace backupfiles

#endif // BACKUPFILES_FILTERINDEX_H

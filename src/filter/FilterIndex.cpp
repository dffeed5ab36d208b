/*
 * Builds a trie from the filter's literals and the container paths of its applications, then tells
 * as a bit mask which checks a path satisfies. The constructor adds each text and then flattens
 * the child lists into one array, after which nothing can be added. Texts and paths must both go
 * through foldCase, since characters are compared exactly.
 */
#include "filter/FilterIndex.h"

#include <algorithm>

namespace backupfiles {

bool foldCase(QStringView text, FoldedText &folded)
{
    const int size = static_cast<int>(text.size());
    folded.resize(size);
    const ushort *in = reinterpret_cast<const ushort *>(text.data());
    ushort *out = reinterpret_cast<ushort *>(folded.data());
    for (int i = 0; i < size; ++i) {
        const ushort c = in[i];
        if (c < 0x80) {
            // The cast wraps characters below 'A' to large values, so one comparison tests both
            // ends: '@' gives 65535 and stays, 'A' gives 0 and becomes 0x61, 'a'.
            out[i] = ushort(c | (ushort(c - 'A') < 26 ? 0x20 : 0));
        } else {
            if (QChar::isSurrogate(c))
                return false;
            out[i] = QChar::toCaseFolded(c);
        }
    }
    return true;
}

FilterIndex::FilterIndex(const FilterCheck *checks, int count,
                         const QMap<QString, QVector<QString>> &appTable)
{
    // Node 0 is the root; nodes and building grow together, so one index serves both.
    building.emplace_back();
    nodes.emplace_back();
    for (int i = 0; i < count; ++i) {
        const quint32 bit = quint32(1) << i;
        if (checks[i].literal) {
            add(QString::fromLatin1(checks[i].literal), bit);
            continue;
        }
        const auto entry = appTable.constFind(checks[i].application);
        // An application the inventory lacks adds no text, so its bit is never set, as
        // checkFileByAPPID would answer.
        if (entry == appTable.constEnd())
            continue;
        for (const QString &container : entry.value())
            add(container, bit);
    }
    flatten();
}

void FilterIndex::add(const QString &text, quint32 checks)
{
    if (text.isEmpty()) {
        always |= checks;
        return;
    }
    // A text with a surrogate pair can only be found in a path that has one too, and
    // such paths are not searched here.
    FoldedText folded;
    if (!foldCase(text, folded))
        return;
    int node = 0;
    for (QChar c : folded) {
        auto &children = building[static_cast<size_t>(node)];
        const auto found =
            std::find_if(children.begin(), children.end(), [c](const Edge &e) { return e.c == c; });
        if (found != children.end()) {
            node = found->child;
            continue;
        }
        // The edge goes in before building grows, which may move the lists and leave children
        // dangling.
        const int child = static_cast<int>(nodes.size());
        children.push_back(Edge{c, child});
        nodes.emplace_back();
        building.emplace_back();
        node = child;
    }
    nodes[static_cast<size_t>(node)].checks |= checks;
}

// Lays each node's edges out as one run, sorted so that holding can stop at the first larger
// character.
void FilterIndex::flatten()
{
    for (size_t n = 0; n < nodes.size(); ++n) {
        auto &children = building[n];
        std::sort(children.begin(), children.end(),
                  [](const Edge &a, const Edge &b) { return a.c < b.c; });
        nodes[n].firstEdge = static_cast<int>(edges.size());
        nodes[n].edgeCount = static_cast<int>(children.size());
        edges.insert(edges.end(), children.begin(), children.end());
    }
    building.clear();
    building.shrink_to_fit();
}

quint32 FilterIndex::holding(const FoldedText &folded) const
{
    quint32 found = always;
    const QChar *text = folded.constData();
    const int size = folded.size();
    const Edge *allEdges = edges.data();
    for (int start = 0; start < size; ++start) {
        const Node *node = &nodes[0];
        for (int at = start; at < size; ++at) {
            const Edge *first = allEdges + node->firstEdge;
            const Edge *last = first + node->edgeCount;
            const QChar c = text[at];
            const Edge *edge = first;
            while (edge != last && edge->c < c)
                ++edge;
            if (edge == last || edge->c != c)
                break;
            node = &nodes[static_cast<size_t>(edge->child)];
            // Collected at every node passed, not just the last: "callhistorydb" sets the bits of
            // both "CallHistory" and "CallHistoryDB" in one walk.
            found |= node->checks;
        }
    }
    return found;
}

} // namespace backupfiles

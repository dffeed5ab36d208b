// Fetching ahead the parts of the catalogue's map that a lookup or an insertion will
// touch. In a map of a million names each step of a lookup (the bucket, the node it
// holds, the record behind the node) is a cache miss that the next step waits for;
// a loop over many names can instead ask for them a few names ahead.
//
// Qt 5 declares the members of QHashData and QHashNode public and keeps them binary
// compatible, and a QHash holds nothing but the pointer to its QHashData. Only hashes
// are kept between the steps and every pointer is read from the map afresh, so a map
// that changed meanwhile is merely fetched in vain.
#ifndef BACKUPFILES_HASHPREFETCH_H
#define BACKUPFILES_HASHPREFETCH_H

#include "catalogue/FileEntry.h"

#include <cstring>

namespace backupfiles {

inline void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

// The header and every character of a name (which spans two or three cache lines).
inline void prefetchText(const QString &text)
{
    const char *chars = reinterpret_cast<const char *>(text.constData());
    const char *last = chars + 2 * qMax(text.size(), 1) - 1;
    prefetch(chars - sizeof(QArrayData));
    for (const char *at = chars; at < last; at += 64)
        prefetch(at);
    prefetch(last);
}

inline QHashData *hashData(const FileMap &map)
{
    static_assert(sizeof(FileMap) == sizeof(QHashData *), "a QHash holds one pointer");
    QHashData *d;
    std::memcpy(&d, &map, sizeof d);
    return d;
}

// The hash that map files name under.
inline uint hashOf(const FileMap &map, const QString &name)
{
    return qHash(name, hashData(map)->seed);
}

inline QHashData::Node **bucketOf(const FileMap &map, uint hash)
{
    const QHashData *d = hashData(map);
    return d->numBuckets > 0 ? d->buckets + hash % uint(d->numBuckets) : nullptr;
}

inline void prefetchBucket(const FileMap &map, uint hash)
{
    if (QHashData::Node **bucket = bucketOf(map, hash))
        prefetch(bucket);
}

// Once the bucket is at hand: the first node of its chain.
inline void prefetchNode(const FileMap &map, uint hash)
{
    QHashData::Node **bucket = bucketOf(map, hash);
    if (bucket && *bucket != reinterpret_cast<QHashData::Node *>(hashData(map)))
        prefetch(*bucket);
}

// Once the node is at hand: the record it holds, when the node is the name's.
inline void prefetchRecord(const FileMap &map, uint hash)
{
    QHashData::Node **bucket = bucketOf(map, hash);
    if (!bucket || *bucket == reinterpret_cast<QHashData::Node *>(hashData(map)))
        return;
    using Node = QHashNode<QString, FileEntryPtr>;
    const Node *node = reinterpret_cast<const Node *>(*bucket);
    if (node->h == hash)
        prefetch(node->value.data());
}

} // namespace backupfiles

#endif // BACKUPFILES_HASHPREFETCH_H

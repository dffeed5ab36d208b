#include "catalogue/RecordStore.h"

#include "platform/LargeMemory.h"

#include <QRandomGenerator>
#include <QtAlgorithms>

#include <algorithm>
#include <mutex>
#include <new>

namespace backupfiles {

namespace {

inline void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    Q_UNUSED(address);
#endif
}

// A seed per process, so that names chosen to collide in one run do not in the next.
quint64 hashSeed()
{
    static const quint64 seed = QRandomGenerator::system()->generate64();
    return seed;
}

inline quint64 mix(quint64 x)
{
    x *= 0xbf58476d1ce4e5b9ull;
    return x ^ (x >> 31);
}

// The hash of a name's UTF-16 units, four at a time; the same from Latin-1 bytes.
template<typename Unit>
quint32 hashName(const Unit *units, int length)
{
    quint64 h = hashSeed() ^ (quint64(quint32(length)) * 0x9e3779b97f4a7c15ull);
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        const quint64 word = quint64(units[i]) | quint64(units[i + 1]) << 16
                             | quint64(units[i + 2]) << 32 | quint64(units[i + 3]) << 48;
        h = mix(h ^ word);
    }
    quint64 rest = 0;
    for (int shift = 0; i < length; ++i, shift += 16)
        rest |= quint64(units[i]) << shift;
    h = mix(mix(h ^ rest) ^ 0x94d049bb133111ebull);
    return quint32(h ^ (h >> 32));
}

// The value of each lowercase hexadecimal digit; 16 for anything else.
struct HexValues
{
    unsigned char of[256];
    constexpr HexValues() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = 16;
        for (int c = 0; c < 10; ++c)
            of['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; ++c)
            of['a' + c] = static_cast<unsigned char>(10 + c);
    }
};

constexpr HexValues hexValues;

inline unsigned hexValue(unsigned u)
{
    return u < 256 ? hexValues.of[u] : 16;
}

const char hexChars[] = "0123456789abcdef";

constexpr int hexNameLength = 40;

// Packs a stored file's name (40 lowercase hexadecimal digits) into 20 bytes.
template<typename Unit>
bool packHex(const Unit *units, int length, unsigned char *digits)
{
    if (length != hexNameLength)
        return false;
    // Without a branch per digit: letters and figures alternate at random.
    unsigned invalid = 0;
    for (int i = 0; i < hexNameLength; i += 2) {
        const unsigned high = hexValue(units[i]);
        const unsigned low = hexValue(units[i + 1]);
        invalid |= (high | low) & 16;
        digits[i / 2] = static_cast<unsigned char>(high << 4 | (low & 15));
    }
    return invalid == 0;
}

template<typename Unit>
bool fitsLatin1(const Unit *units, int length)
{
    unsigned wide = 0;
    for (int i = 0; i < length; ++i)
        wide |= unsigned(units[i]) >> 8;
    return wide == 0;
}

const ushort *unitsOf(const QString &name)
{
    return name.utf16();
}

const uchar *unitsOf(QLatin1String name)
{
    return reinterpret_cast<const uchar *>(name.data());
}

} // namespace

// ---- The arena ------------------------------------------------------------------------

// Records in blocks that never move, block k holding firstBlock << k of them, so that
// an id leads to its record in two steps and a growing arena copies nothing. Names
// that are not hex digits go into blocks of characters.
class RecordArena
{
public:
    ~RecordArena()
    {
        for (int k = 0; k < blockCount; ++k)
            freeLarge(blocks[k], blockBytes(k));
    }

    Record &at(RecordId id) const
    {
        const quint32 shifted = id + firstBlock;
        const int k = 31 - int(qCountLeadingZeroBits(shifted)) - firstBlockBits;
        return blocks[k][shifted - (firstBlock << k)];
    }

    template<typename Unit>
    RecordId make(const Unit *units, int length, bool isDirectory, quint32 size, qint64 time)
    {
        Record r;
        r.time = time;
        r.size = size;
        r.hash = hashName(units, length);
        r.directory = isDirectory;
        // A directory keeps its listing beside its name, which hex digits leave no
        // room for.
        if (!isDirectory && packHex(units, length, r.digits)) {
            r.form = Record::Form::Hex;
        } else {
            const bool narrow = fitsLatin1(units, length);
            r.form = narrow ? Record::Form::Latin1 : Record::Form::Utf16;
            Record::Text t{nullptr, nullptr, quint32(length)};
            char *characters =
                narrow ? allocateText(size_t(length), 1) : allocateText(2 * size_t(length), 2);
            if (narrow) {
                for (int i = 0; i < length; ++i)
                    characters[i] = static_cast<char>(units[i]);
            } else {
                ushort *wide = reinterpret_cast<ushort *>(characters);
                for (int i = 0; i < length; ++i)
                    wide[i] = static_cast<ushort>(units[i]);
            }
            t.characters = characters;
            r.setText(t);
        }
        return append(r);
    }

    // Copies every record of another arena after its own, names and listings with
    // them, and gives the id of the first: a record's id here is then its id there
    // plus that.
    RecordId append(const RecordArena &from)
    {
        const RecordId offset = records;
        for (RecordId id = 0; id < from.records; ++id)
            copy(from.at(id), offset);
        return offset;
    }

    // Null for a stored file's record, which has no room for a listing: only
    // directories list records, and a directory's name is never kept as digits.
    RecordList *listOf(Record &directory)
    {
        Q_ASSERT(directory.form != Record::Form::Hex);
        if (directory.form == Record::Form::Hex)
            return nullptr;
        Record::Text t = directory.text();
        if (!t.children) {
            t.children = newList();
            directory.setText(t);
        }
        return t.children;
    }

    // Held while a store shared with copies of a manager grows its arena: the copies
    // may be used from several threads. An arena being built has no other user.
    std::mutex growth;

private:
    static constexpr int firstBlockBits = 12;
    static constexpr quint32 firstBlock = 1u << firstBlockBits;
    static constexpr size_t textBlock = 64 * 1024;

    void copy(const Record &from, RecordId offset)
    {
        Record r = from;
        if (from.form != Record::Form::Hex) {
            Record::Text t = from.text();
            const size_t bytes =
                from.form == Record::Form::Latin1 ? t.length : 2 * size_t(t.length);
            char *characters = allocateText(bytes, 2);
            std::memcpy(characters, t.characters, bytes);
            t.characters = characters;
            if (t.children) {
                RecordList *list = newList();
                list->reserve(t.children->size());
                for (const Listed &listed : *t.children)
                    list->push_back(Listed{listed.id + offset, listed.hash});
                t.children = list;
            }
            r.setText(t);
        }
        append(r);
    }

    RecordId append(const Record &r)
    {
        const RecordId id = records;
        const quint32 shifted = id + firstBlock;
        const int k = 31 - int(qCountLeadingZeroBits(shifted)) - firstBlockBits;
        if (!blocks[k]) {
            // Left uninitialised: pages that no record reaches are never touched.
            blocks[k] = static_cast<Record *>(allocateLarge(blockBytes(k)));
            if (!blocks[k])
                throw std::bad_alloc();
        }
        blocks[k][shifted - (firstBlock << k)] = r;
        ++records;
        return id;
    }

    char *allocateText(size_t bytes, size_t alignment)
    {
        size_t pad = (alignment - reinterpret_cast<quintptr>(textCursor) % alignment) % alignment;
        if (!textCursor || pad + bytes > size_t(textLimit - textCursor)) {
            const size_t size = std::max(bytes, textBlock);
            texts.emplace_back(new char[size]);
            textCursor = texts.back().get();
            textLimit = textCursor + size;
            pad = 0;
        }
        char *at = textCursor + pad;
        textCursor = at + bytes;
        return at;
    }

    RecordList *newList()
    {
        lists.emplace_back(new RecordList);
        return lists.back().get();
    }

    static constexpr int blockCount = 32 - firstBlockBits;

    static size_t blockBytes(int k) { return (size_t(firstBlock) << k) * sizeof(Record); }

    Record *blocks[blockCount] = {};
    RecordId records = 0;
    std::vector<std::unique_ptr<char[]>> texts;
    char *textCursor = nullptr;
    char *textLimit = nullptr;
    std::vector<std::unique_ptr<RecordList>> lists;
};

// ---- Records ------------------------------------------------------------------------

// A million records take 40 MB.
static_assert(sizeof(Record) == 40, "a record holds its name's digits in place");

QString Record::name() const
{
    switch (form) {
    case Form::Hex: {
        QString name(hexNameLength, Qt::Uninitialized);
        QChar *out = name.data();
        for (int i = 0; i < hexNameLength / 2; ++i) {
            out[2 * i] = QLatin1Char(hexChars[digits[i] >> 4]);
            out[2 * i + 1] = QLatin1Char(hexChars[digits[i] & 15]);
        }
        return name;
    }
    case Form::Latin1: {
        const Text t = text();
        return QString::fromLatin1(t.characters, int(t.length));
    }
    case Form::Utf16: {
        const Text t = text();
        return QString(reinterpret_cast<const QChar *>(t.characters), int(t.length));
    }
    }
    return QString();
}

int Record::nameLength() const
{
    return form == Form::Hex ? hexNameLength : int(text().length);
}

void Record::nameAsLatin1(char *buffer) const
{
    switch (form) {
    case Form::Hex:
        for (int i = 0; i < hexNameLength / 2; ++i) {
            buffer[2 * i] = hexChars[digits[i] >> 4];
            buffer[2 * i + 1] = hexChars[digits[i] & 15];
        }
        buffer[hexNameLength] = '\0';
        return;
    case Form::Latin1: {
        const Text t = text();
        std::memcpy(buffer, t.characters, t.length);
        buffer[t.length] = '\0';
        return;
    }
    case Form::Utf16: {
        const Text t = text();
        const ushort *units = reinterpret_cast<const ushort *>(t.characters);
        for (quint32 i = 0; i < t.length; ++i)
            buffer[i] = units[i] < 0x100 ? static_cast<char>(units[i]) : '?';
        buffer[t.length] = '\0';
        return;
    }
    }
}

const char *Record::latin1() const
{
    return form == Form::Latin1 ? text().characters : nullptr;
}

RecordList *Record::children() const
{
    return form == Form::Hex ? nullptr : text().children;
}

template<typename Unit>
bool Record::nameEquals(const Unit *units, int length) const
{
    switch (form) {
    case Form::Hex: {
        unsigned char packed[hexNameLength / 2];
        return packHex(units, length, packed) && std::memcmp(packed, digits, sizeof packed) == 0;
    }
    case Form::Latin1: {
        const Text t = text();
        if (t.length != quint32(length))
            return false;
        const uchar *c = reinterpret_cast<const uchar *>(t.characters);
        for (int i = 0; i < length; ++i) {
            if (units[i] != c[i])
                return false;
        }
        return true;
    }
    case Form::Utf16: {
        const Text t = text();
        if (t.length != quint32(length))
            return false;
        const ushort *c = reinterpret_cast<const ushort *>(t.characters);
        for (int i = 0; i < length; ++i) {
            if (units[i] != c[i])
                return false;
        }
        return true;
    }
    }
    return false;
}

bool Record::nameEquals(const Record &other) const
{
    if (hash != other.hash)
        return false;
    if (form == Form::Hex && other.form == Form::Hex)
        return std::memcmp(digits, other.digits, sizeof digits) == 0;
    // Forms differ only where a directory and a file share hex digits for a name.
    const QString name = other.name();
    return nameEquals(name.utf16(), name.size());
}

// ---- The store ------------------------------------------------------------------------

RecordStore::RecordStore() : arena(std::make_shared<RecordArena>()) {}

RecordStore::Table::Table(size_t size)
    : cells(static_cast<Slot *>(allocateLarge(size * sizeof(Slot)))), count(size)
{
    if (!cells)
        throw std::bad_alloc();
    std::fill(cells, cells + size, Slot{0, noRecord});
}

RecordStore::Table::Table(const Table &other)
    : cells(other.count ? static_cast<Slot *>(allocateLarge(other.count * sizeof(Slot))) : nullptr),
      count(other.count)
{
    if (count && !cells)
        throw std::bad_alloc();
    if (count)
        std::memcpy(cells, other.cells, count * sizeof(Slot));
}

RecordStore::Table::Table(Table &&other) noexcept : cells(other.cells), count(other.count)
{
    other.cells = nullptr;
    other.count = 0;
}

RecordStore::Table &RecordStore::Table::operator=(Table other) noexcept
{
    std::swap(cells, other.cells);
    std::swap(count, other.count);
    return *this;
}

RecordStore::Table::~Table()
{
    freeLarge(cells, count * sizeof(Slot));
}

Record &RecordStore::record(RecordId id) const
{
    return arena->at(id);
}

template<typename Unit>
qint64 RecordStore::slotOf(const Unit *units, int length, quint32 hash) const
{
    if (table.empty())
        return -1;
    const size_t mask = table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot slot = table[i];
        if (slot.id == noRecord)
            return -1;
        if (slot.hash == hash && record(slot.id).nameEquals(units, length))
            return qint64(i);
    }
}

Record *RecordStore::find(QStringView name) const
{
    const auto *units = reinterpret_cast<const ushort *>(name.utf16());
    const int length = int(name.size());
    const qint64 at = slotOf(units, length, hashName(units, length));
    return at < 0 ? nullptr : &record(table[size_t(at)].id);
}

RecordId RecordStore::add(const QString &name, bool isDirectory, quint32 size, qint64 time)
{
    RecordId id;
    {
        std::lock_guard<std::mutex> lock(arena->growth);
        id = arena->make(name.utf16(), name.size(), isDirectory, size, time);
    }
    enter(id);
    return id;
}

void RecordStore::reserve(size_t records)
{
    size_t capacity = 16;
    while (capacity < 2 * records)
        capacity *= 2;
    if (capacity <= table.size())
        return;
    Table old(capacity);
    std::swap(old, table);
    const size_t mask = capacity - 1;
    for (size_t at = 0; at < old.size(); ++at) {
        const Slot slot = old[at];
        if (slot.id == noRecord)
            continue;
        size_t i = slot.hash & mask;
        while (table[i].id != noRecord)
            i = (i + 1) & mask;
        table[i] = slot;
    }
}

void RecordStore::enter(RecordId id)
{
    reserve(used + 1);
    const Record &r = record(id);
    const size_t mask = table.size() - 1;
    for (size_t i = r.hash & mask;; i = (i + 1) & mask) {
        Slot &slot = table[i];
        if (slot.id == noRecord) {
            slot = Slot{r.hash, id};
            ++used;
            return;
        }
        if (slot.hash == r.hash && record(slot.id).nameEquals(r)) {
            slot.id = id;
            return;
        }
    }
}

void RecordStore::remove(const QString &name)
{
    const qint64 at = slotOf(name.utf16(), name.size(), hashName(name.utf16(), name.size()));
    if (at < 0)
        return;
    // Later table of the run move back into the hole, so that no lookup stops short.
    const size_t mask = table.size() - 1;
    size_t hole = size_t(at);
    for (size_t i = (hole + 1) & mask; table[i].id != noRecord; i = (i + 1) & mask) {
        const size_t home = table[i].hash & mask;
        // Whether home lies cyclically in (hole, i]: then the slot stays.
        const bool stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!stays) {
            table[hole] = table[i];
            hole = i;
        }
    }
    table[hole] = Slot{0, noRecord};
    --used;
}

void RecordStore::listIn(Record &directory, RecordId id) const
{
    RecordList *list = directory.children();
    if (!list) {
        std::lock_guard<std::mutex> lock(arena->growth);
        list = arena->listOf(directory);
    }
    if (list)
        list->push_back(Listed{id, record(id).hash});
}

void RecordStore::unlistFrom(Record &directory, const QString &name) const
{
    RecordList *list = directory.children();
    if (!list)
        return;
    const ushort *units = name.utf16();
    const int length = name.size();
    const quint32 hash = hashName(units, length);
    const auto named = [&](const Listed &listed) {
        return listed.hash == hash && record(listed.id).nameEquals(units, length);
    };
    // The hashes are compared eight at a time, without a branch each, until one
    // matches: a directory of thousands of names is mostly passed over.
    const size_t n = list->size();
    const Listed *at = list->data();
    size_t first = 0;
    for (; first + 8 <= n; first += 8) {
        unsigned matches = 0;
        for (size_t k = 0; k < 8; ++k)
            matches |= unsigned(at[first + k].hash == hash);
        if (matches)
            break;
    }
    const auto from =
        std::find_if(list->begin() + static_cast<std::ptrdiff_t>(first), list->end(), named);
    if (from != list->end())
        list->erase(std::remove_if(from, list->end(), named), list->end());
}

const Record *RecordStore::findListed(const Listed &listed) const
{
    if (table.empty())
        return nullptr;
    const size_t mask = table.size() - 1;
    for (size_t i = listed.hash & mask;; i = (i + 1) & mask) {
        const Slot slot = table[i];
        if (slot.id == noRecord)
            return nullptr;
        if (slot.id == listed.id)
            return &record(slot.id);
        if (slot.hash == listed.hash && record(slot.id).nameEquals(record(listed.id)))
            return &record(slot.id);
    }
}

void RecordStore::prefetchName(const QString &name) const
{
    prefetchSlot(hashName(name.utf16(), name.size()));
}

void RecordStore::prefetchSlot(quint32 hash) const
{
    if (!table.empty())
        prefetch(&table[hash & (table.size() - 1)]);
}

// ---- Building ---------------------------------------------------------------------------

RecordBuilder::RecordBuilder() = default;

RecordBuilder::~RecordBuilder() = default;

RecordId RecordBuilder::add(const QString &name, bool isDirectory, quint32 size, qint64 time)
{
    return built.arena->make(unitsOf(name), name.size(), isDirectory, size, time);
}

RecordId RecordBuilder::add(QLatin1String name, bool isDirectory, quint32 size, qint64 time)
{
    return built.arena->make(unitsOf(name), name.size(), isDirectory, size, time);
}

void RecordBuilder::listIn(RecordId directory, RecordId id)
{
    if (RecordList *list = built.arena->listOf(built.record(directory)))
        list->push_back(Listed{id, built.record(id).hash});
}

void RecordBuilder::finish(RecordStore &records)
{
    // The usual case, a first load: the records are taken over as they are. Nothing in
    // an empty store leads to a record, so its arena has nothing to keep.
    if (records.isEmpty()) {
        built.reserve(entered.size());
        // Each entry's slot is fetched a few entries ahead of its insertion.
        constexpr size_t ahead = 8;
        const size_t n = entered.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + ahead < n)
                built.prefetchSlot(built.record(entered[i + ahead]).hash);
            built.enter(entered[i]);
        }
        records = std::move(built);
        return;
    }
    // Otherwise every record moves into the store's own arena, keeping its order, so
    // that its id there is its id here plus the records already there.
    RecordId offset;
    {
        std::lock_guard<std::mutex> lock(records.arena->growth);
        offset = records.arena->append(*built.arena);
    }
    for (RecordId id : entered)
        records.enter(id + offset);
    for (const Listed &listed : built.top)
        records.top.push_back(Listed{listed.id + offset, listed.hash});
}

} // namespace backupfiles

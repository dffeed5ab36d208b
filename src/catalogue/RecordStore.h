// The catalogue's records, and one manager's view of them.
//
// The records live in an arena shared by a manager and its copies and freed with the
// last of them: a size refreshed through one manager is seen through every copy, and
// letting a manager go frees a few large blocks rather than a million small ones. What
// belongs to one manager alone is which record a name finds (the lookup table) and the
// top-level listing; copying a store copies those, never the records. A record that no
// manager finds or lists any more stays in the arena until the arena goes.
//
// Each name is kept once: a stored file's 40 lowercase hexadecimal digits as 20 bytes in
// its record, any other name in the arena's blocks of characters, as Latin-1 when every
// character fits and as UTF-16 otherwise. A listing (the top level, or a directory's)
// holds the records listed in it; a directory's listing belongs to its record, so that
// it is shared as the record is. A listed record stands for its name: what the name
// finds is looked up whenever it matters, as the document is written.
#ifndef BACKUPFILES_RECORDSTORE_H
#define BACKUPFILES_RECORDSTORE_H

#include <QLatin1String>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

#include <cstring>
#include <memory>
#include <vector>

namespace backupfiles {

using RecordId = quint32;

// A place in a listing: the record, and the hash of its name, so that a walk over a
// listing that compares or looks up names need not reach every record.
struct Listed
{
    RecordId id;
    quint32 hash;
};
using RecordList = std::vector<Listed>;

class RecordArena;

// One catalogue entry. Made only by a RecordStore or a RecordBuilder.
class Record
{
public:
    qint64 time;
    quint32 size;

    bool isDirectory() const { return directory; }
    // The name as the host gave it.
    QString name() const;
    int nameLength() const;
    // The name one byte per UTF-16 unit, '?' for what Latin-1 cannot hold, then a NUL.
    void nameAsLatin1(char *buffer) const;
    // The stored digits when the name is one of them, else null.
    const unsigned char *hexDigits() const { return form == Form::Hex ? digits : nullptr; }
    // The name's bytes, for a Latin-1 name that is not hex digits.
    const char *latin1() const;
    // The ids listed in this directory, or null when it lists nothing.
    RecordList *children() const;

private:
    friend class RecordArena;
    friend class RecordBuilder;
    friend class RecordStore;

    enum class Form : quint8 { Hex, Latin1, Utf16 };

    template<typename Unit>
    bool nameEquals(const Unit *units, int length) const;
    bool nameEquals(const Record &other) const;

    // For Latin1 and Utf16: the characters, their count and the directory's listing,
    // kept in digits' bytes.
    struct Text
    {
        const char *characters;
        RecordList *children;
        quint32 length;
    };
    Text text() const
    {
        Text t;
        std::memcpy(&t.characters, digits, sizeof t.characters);
        std::memcpy(&t.children, digits + 8, sizeof t.children);
        std::memcpy(&t.length, digits + 16, sizeof t.length);
        return t;
    }
    void setText(const Text &t)
    {
        std::memcpy(digits, &t.characters, sizeof t.characters);
        std::memcpy(digits + 8, &t.children, sizeof t.children);
        std::memcpy(digits + 16, &t.length, sizeof t.length);
    }

    quint32 hash; // of the name, as the lookup table files it
    unsigned char digits[20];
    Form form;
    bool directory;
};

// A manager's catalogue: the shared records, which of them each name finds, and the
// top-level listing. Copies share the records and nothing else.
class RecordStore
{
public:
    RecordStore();

    // Nothing is found and nothing is listed.
    bool isEmpty() const { return used == 0 && top.empty(); }
    // How many names find a record.
    size_t size() const { return used; }

    // The record a name finds, or null. A record is changed in place through any
    // store that shares it, so a lookup never changes the store and needs no other.
    Record *find(const QString &name) const { return find(QStringView(name)); }
    Record *find(QStringView name) const;
    Record &record(RecordId id) const;

    // A new record, found by its name from now on in place of any other.
    RecordId add(const QString &name, bool isDirectory, quint32 size, qint64 time);
    // The name finds nothing any more; its records stay where they are listed.
    void remove(const QString &name);
    // Room for that many more names to be found without the table growing meanwhile.
    void expect(size_t more) { reserve(used + more); }

    const RecordList &topLevel() const { return top; }
    void list(RecordId id) { top.push_back(Listed{id, record(id).hash}); }
    void clearTopLevel() { top.clear(); }
    // Lists id in a directory's listing, which is the directory record's: like a
    // change in place, it is seen through every store that shares the record.
    void listIn(Record &directory, RecordId id) const;
    // Takes every record of that name out of a directory's listing, likewise.
    void unlistFrom(Record &directory, const QString &name) const;

    // The record that a listed record's name finds in this store, or null: what a
    // saved document holds for the listed name.
    const Record *findListed(const Listed &listed) const;
    // Fetches ahead what findListed will read.
    void prefetchListed(const Listed &listed) const { prefetchSlot(listed.hash); }
    // Fetches ahead what a lookup of name will read first.
    void prefetchName(const QString &name) const;

    // Every record that a name finds, in no particular order.
    template<typename Visit>
    void forEachFound(Visit visit) const
    {
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].id != noRecord)
                visit(record(table[i].id));
        }
    }

private:
    friend class RecordBuilder;

    static constexpr RecordId noRecord = 0xffffffffu;

    struct Slot
    {
        quint32 hash;
        RecordId id;
    };

    // The slots, in a block of memory of their own.
    class Table
    {
    public:
        Table() = default;
        // That many empty slots.
        explicit Table(size_t size);
        Table(const Table &other);
        Table(Table &&other) noexcept;
        Table &operator=(Table other) noexcept;
        ~Table();

        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        Slot &operator[](size_t i) { return cells[i]; }
        const Slot &operator[](size_t i) const { return cells[i]; }

    private:
        Slot *cells = nullptr;
        size_t count = 0;
    };

    template<typename Unit>
    qint64 slotOf(const Unit *units, int length, quint32 hash) const;
    void enter(RecordId id);
    void reserve(size_t records);
    void prefetchSlot(quint32 hash) const;

    std::shared_ptr<RecordArena> arena;
    // Open addressing with linear probing, at most half full; a power of two long.
    Table table;
    size_t used = 0;
    RecordList top;
};

// A manager's store, copied when a manager that shares it with a copy changes it.
struct ManagerRecords : QSharedData
{
    RecordStore store;
};

using ManagerStore = QSharedDataPointer<ManagerRecords>;

// The store read as it stands: one shared with a copy of the manager stays shared.
inline const RecordStore &readStore(const ManagerStore &records)
{
    return records.constData()->store;
}

// The store whose names or top-level listing are to change: the manager's own from now on.
inline RecordStore &ownStore(ManagerStore &records)
{
    return records->store;
}

// Builds a catalogue aside, in the order a document gives it, and hands it over whole:
// the one way the readers make records.
class RecordBuilder
{
public:
    RecordBuilder();
    ~RecordBuilder();

    // A record neither found nor listed yet.
    RecordId add(const QString &name, bool isDirectory, quint32 size, qint64 time);
    // The same for a name of Latin-1 characters.
    RecordId add(QLatin1String name, bool isDirectory, quint32 size, qint64 time);

    void list(RecordId id) { built.list(id); }
    void listIn(RecordId directory, RecordId id);
    // Room for that many records to be entered.
    void expect(size_t records) { entered.reserve(records); }
    // The record is found by its name; a later one of the same name wins.
    void enter(RecordId id) { entered.push_back(id); }

    // Adds everything to records, as entering and listing each record there would.
    void finish(RecordStore &records);

private:
    RecordStore built;
    std::vector<RecordId> entered;
};

} // namespace backupfiles

#endif // BACKUPFILES_RECORDSTORE_H

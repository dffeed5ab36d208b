// The record store on its own, against the plain containers it replaces: a name finds
// the record last added under it, removal leaves every other name findable, listings
// and copies behave as the manager's catalogue always has.
#include "support/TestSupport.h"

#include "catalogue/RecordStore.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using backupfiles::Listed;
using backupfiles::Record;
using backupfiles::RecordBuilder;
using backupfiles::RecordId;
using backupfiles::RecordStore;

// Turns a listing into the names of its records, in listing order. A null listing, as a record's
// children() may be, gives an empty list, so a comparison fails instead of the test crashing.
QStringList names(const RecordStore &records, const backupfiles::RecordList *listed)
{
    QStringList out;
    // The conditional yields a temporary list in both cases, and the range-for keeps it alive
    // until the loop ends.
    for (const Listed &entry : listed ? *listed : backupfiles::RecordList())
        out.append(records.record(entry.id).name());
    return out;
}

// Names of every form the store keeps apart: hex digits of a stored file (in either
// case), Latin-1, UTF-16, empty, and hex digits one short or long.
QString randomName(std::mt19937 &random)
{
    static const char hex[] = "0123456789abcdef";
    QString name;
    // Two of the six cases give random lower-case digits, so about a third of the pool has the
    // form of a stored file's name.
    switch (random() % 6) {
    case 0:
    case 1:
        for (int i = 0; i < 40; ++i)
            name += QLatin1Char(hex[random() % 16]);
        break;
    case 2:
        for (int i = 0; i < 40; ++i)
            name += QLatin1Char(random() % 2 ? 'A' : 'a');
        break;
    case 3:
        // Length 0 to 3, which is where the empty name comes from. The characters run from 0x20 to
        // 0xff.
        for (int i = 0, n = int(random() % 4); i < n; ++i)
            name += QChar(ushort(0x20 + random() % 0xe0));
        break;
    case 4:
        // One to three characters from 0x100 to 0x30ff: none fits Latin-1, and none is a
        // surrogate.
        for (int i = 0, n = int(random() % 3) + 1; i < n; ++i)
            name += QChar(ushort(0x100 + random() % 0x3000));
        break;
    default:
        // 39, 40 or 41 times 'f'. Only three names can come from here, so the pool holds
        // duplicates of them.
        name = QString(int(random() % 3) + 39, QLatin1Char('f'));
        break;
    }
    return name;
}

TEST(RecordStore, NamesFindWhatAQHashWouldFind)
{
    // A fixed seed gives the same names and steps on each run, so a failure can be repeated.
    std::mt19937 random(11);
    // Drawn from a pool, so that names come again after they were removed.
    QStringList pool;
    for (int i = 0; i < 3000; ++i)
        pool.append(randomName(random));
    RecordStore records;
    QHash<QString, quint32> expected; // name -> size of the record it finds
    for (int step = 0; step < 40000; ++step) {
        const QString &name = pool.at(int(random() % 3000));
        if (random() % 3 == 0) {
            records.remove(name);
            expected.remove(name);
        } else {
            // The step number serves as size, so no two adds share one and the size found tells
            // which add the name leads to.
            const quint32 size = quint32(step);
            records.add(name, random() % 4 == 0, size, step);
            expected.insert(name, size);
        }
        // A full sweep costs too much for each step. 40000 steps give 41 sweeps, at steps 0, 997,
        // 1994 and so on up to 39880.
        if (step % 997 == 0) {
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                const Record *found = records.find(it.key());
                ASSERT_TRUE(found) << qPrintable(it.key());
                EXPECT_EQ(found->size, it.value());
                EXPECT_EQ(found->name(), it.key());
            }
            // Each expected name was found above. An equal count then shows that no removed or
            // replaced record is visited as well.
            int count = 0;
            records.forEachFound([&](const Record &) { ++count; });
            EXPECT_EQ(count, expected.size());
        }
    }
    // The sweeps ask only for names that should be there; this one also asks for the removed and
    // never added ones.
    for (const QString &name : pool) {
        EXPECT_EQ(records.find(name) != nullptr, expected.contains(name));
    }
}

TEST(RecordStore, ADirectoryAndAFileOfOneHexNameAreOneName)
{
    // A directory's name is never packed, a file's is: both spellings find each other.
    const QString name = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    RecordStore records;
    const RecordId directory = records.add(name, true, 1, 1);
    records.list(directory);
    records.add(name, false, 2, 2);
    ASSERT_TRUE(records.find(name));
    EXPECT_FALSE(records.find(name)->isDirectory());
    // The top level still holds the directory's entry, but findListed goes by the entry's name and
    // so gives the file added later, of size 2.
    EXPECT_EQ(records.findListed(records.topLevel()[0])->size, 2u);
    // 40 digits and the terminating null. The directory's record is still readable by its id,
    // although its name now finds the file.
    char buffer[41];
    records.record(directory).nameAsLatin1(buffer);
    EXPECT_STREQ(buffer, "0123456789abcdef0123456789abcdef01234567");
}

TEST(RecordStore, ListingsHoldRecordsAndUnlistingGoesByName)
{
    RecordStore records;
    const RecordId ab = records.add(QStringLiteral("ab"), true, 0, 0);
    records.list(ab);
    // This reference is used across the adds below, so records must not move in memory when the
    // store grows.
    Record &directory = records.record(ab);
    const QString file = QStringLiteral("ab00000000000000000000000000000000000001");
    records.listIn(directory, records.add(file, false, 1, 1));
    records.listIn(directory, records.add(QStringLiteral("x\xe9"), false, 1, 1));
    records.listIn(directory, records.add(file, false, 2, 2)); // the name again
    EXPECT_EQ(names(records, directory.children()),
              (QStringList{file, QStringLiteral("x\xe9"), file}));
    // Both entries named file go, the one of size 1 and the one of size 2, because unlisting
    // compares names and not ids.
    records.unlistFrom(directory, file);
    EXPECT_EQ(names(records, directory.children()), QStringList{QStringLiteral("x\xe9")});
    // Unlisting leaves the name lookup alone: the name still finds the record added last.
    EXPECT_EQ(records.find(file)->size, 2u);
}

TEST(RecordStore, CopiesShareRecordsAndListingsButNotNames)
{
    RecordStore first;
    const RecordId ab = first.add(QStringLiteral("ab"), true, 0, 0);
    first.list(ab);
    RecordStore second = first;
    // Written through the copy and read through the original: one record stands behind both
    // stores.
    second.find(QStringLiteral("ab"))->size = 5;
    EXPECT_EQ(first.find(QStringLiteral("ab"))->size, 5u);

    const RecordId added = second.add(QStringLiteral("new"), false, 1, 1);
    second.listIn(*second.find(QStringLiteral("ab")), added);
    second.list(added);
    EXPECT_FALSE(first.find(QStringLiteral("new")));
    EXPECT_EQ(first.topLevel().size(), 1u);
    // The first store resolves an id that the second one made. It sees the new child because the
    // listing of ab is shared, while its own top level and names stay as they were.
    EXPECT_EQ(names(first, first.find(QStringLiteral("ab"))->children()),
              QStringList{QStringLiteral("new")});

    // Removal takes the name from one store's lookup only.
    first.remove(QStringLiteral("ab"));
    EXPECT_TRUE(second.find(QStringLiteral("ab")));
}

TEST(RecordStore, ABuilderAddsToAStoreThatHoldsRecordsAlready)
{
    RecordStore records;
    records.list(records.add(QStringLiteral("kept"), false, 1, 1));
    records.list(records.add(QStringLiteral("ab"), true, 2, 2));

    RecordBuilder built;
    const RecordId ab = built.add(QStringLiteral("ab"), true, 3, 3);
    built.list(ab);
    // list and enter are separate steps: list puts a record into the top level, enter makes its
    // name findable. "unfound" below is listed but not entered.
    built.enter(ab);
    const RecordId file =
        built.add(QLatin1String("ab00000000000000000000000000000000000002"), false, 4, 4);
    built.listIn(ab, file);
    built.enter(file);
    built.list(built.add(QStringLiteral("unfound"), false, 5, 5));
    built.finish(records);

    EXPECT_EQ(records.find(QStringLiteral("kept"))->size, 1u);
    EXPECT_EQ(records.find(QStringLiteral("ab"))->size, 3u);
    // What the store held comes first and the builder's entries follow. The old ab keeps its
    // place, so the name appears twice.
    EXPECT_EQ(names(records, &records.topLevel()),
              (QStringList{QStringLiteral("kept"), QStringLiteral("ab"), QStringLiteral("ab"),
                           QStringLiteral("unfound")}));
    EXPECT_EQ(names(records, records.find(QStringLiteral("ab"))->children()),
              QStringList{QStringLiteral("ab00000000000000000000000000000000000002")});
    EXPECT_FALSE(records.find(QStringLiteral("unfound")));
    // Index 1 is the old entry of ab, made with size 2. Looked up by name it gives the builder's
    // record, of size 3.
    EXPECT_EQ(records.findListed(records.topLevel()[1])->size, 3u);
}

// ---- Against a plain hash, with copies ------------------------------------------

// What the plain hash holds of a record.
struct Entry
{
    bool isDirectory;
    quint32 size;
};
using Model = QHash<QString, Entry>;

void expectSame(const backupfiles::RecordStore &store, const Model &model)
{
    ASSERT_EQ(store.size(), size_t(model.size()));
    for (auto it = model.begin(); it != model.end(); ++it) {
        const backupfiles::Record *found = store.find(it.key());
        ASSERT_NE(found, nullptr) << it.key().left(50).toStdString();
        EXPECT_EQ(found->name(), it.key());
        EXPECT_EQ(found->isDirectory(), it->isDirectory);
        EXPECT_EQ(found->size, it->size);
    }
    size_t visited = 0;
    store.forEachFound([&](const backupfiles::Record &r) {
        ++visited;
        EXPECT_TRUE(model.contains(r.name()));
    });
    EXPECT_EQ(visited, size_t(model.size()));
}

// Adds, removals, copies and assignments of tricky names, step by step against a plain
// hash: every name finds what the hash holds, in the original and in its copy.
TEST(RecordStore, AddsRemovalsAndCopiesAgreeWithAPlainHash)
{
    const QStringList names = trickyNames();
    std::mt19937 random(7);
    backupfiles::RecordStore a;
    Model ma;
    std::unique_ptr<backupfiles::RecordStore> b;
    Model mb;
    for (int step = 0; step < 20000; ++step) {
        const QString &name = names[int(random() % unsigned(names.size()))];
        const unsigned what = random() % 10;
        backupfiles::RecordStore &store = (b && (step & 1)) ? *b : a;
        Model &model = (b && (step & 1)) ? mb : ma;
        if (what < 5) {
            const bool dir = random() % 4 == 0;
            const quint32 size = random();
            store.add(name, dir, size, step);
            model.insert(name, Entry{dir, size});
        } else if (what < 9) {
            store.remove(name);
            model.remove(name);
        } else if (step % 1000 == 999) {
            // A copy, or a copy assigned over the last one; the original goes now and
            // then, and the copy carries on alone.
            if (b && random() % 3 == 0) {
                a = *b;
                ma = mb;
                b.reset();
            } else {
                b.reset(new backupfiles::RecordStore(a));
                mb = ma;
            }
        }
        if (step % 997 == 0) {
            expectSame(a, ma);
            if (b)
                expectSame(*b, mb);
            if (HasFatalFailure() || HasFailure())
                return;
        }
    }
    expectSame(a, ma);
    if (b)
        expectSame(*b, mb);
}

// Many names of one run of the table taken out in turn and put back: removal without
// holes must leave every other name findable.
TEST(RecordStore, RemovingMostOfAFullTableKeepsTheRestFindable)
{
    for (int n : {7, 8, 9, 63, 64, 65, 4095, 4096, 4097}) {
        SCOPED_TRACE(n);
        backupfiles::RecordStore store;
        Model model;
        for (int i = 0; i < n; ++i) {
            const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            store.add(name, false, quint32(i), 0);
            model.insert(name, Entry{false, quint32(i)});
        }
        for (int i = 0; i < n; i += 2) {
            const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            store.remove(name);
            model.remove(name);
        }
        expectSame(store, model);
        for (int i = 0; i < n; i += 4) {
            const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
            store.add(name, true, 1, 0);
            model.insert(name, Entry{true, 1});
        }
        expectSame(store, model);
    }
}

} // namespace

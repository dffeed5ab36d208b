// Speed and memory of the catalogue on backups of 10,000 to 1,000,000 files, each
// figure beside its floor measured in the same run on the same data.
//
//   backupfiles_bench [benchmark options]   runs everything and prints the summary
//   backupfiles_bench --peak=READER PATH    (internal) loads PATH with READER in this
//                                           fresh process and prints its peak RSS
//   backupfiles_bench --generate=N PATH     writes the document of N entries to PATH
//   backupfiles_bench --generate-fallback=N PATH
//                                           the same entries in a form that the
//                                           streaming reader leaves to the general one
//   backupfiles_bench --generate-commented=N PATH
//                                           the same with a comment in each directory
#include "BenchData.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/RecordStore.h"
#include "journal/JournalFormat.h"
#include "platform/Files.h"
#include "platform/JournalFile.h"
#include "support/ReferenceCatalogue.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

// The parser that the general reader runs, alone, for its floor.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QXmlDefaultHandler>
#include <QXmlInputSource>
#include <QXmlSimpleReader>
QT_WARNING_POP
#ifdef BACKUPFILES_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// glibc defers coalescing the millions of small blocks a catalogue frees until the
// next large allocation, which would then bill the previous iteration's teardown to
// the next load. A host loads into a fresh heap; so does each iteration here.
void settleHeap()
{
    malloc_trim(0);
}

std::string selfPath()
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        std::abort();
    return self;
}

// One generated backup folder per size, made on first use. The document is generated
// by a child process: generating it here would leave the heap strewn with a million
// freed blocks, and every later load would be slowed by allocating among them, which
// no host's first load is.
struct Backup
{
    QTemporaryDir dir;
    std::string root;
    QString document;
    QByteArray bytes;
    // Held for the whole run, so that the managers below work without a journal, as
    // they did before there was one, and measure the catalogue alone; the journal's
    // own costs are measured on a backup of their own.
    backupfiles::JournalFile journalHeld;
};

QByteArray readAll(const QString &path);

// The forms of a generated document: the written one, one with a declaration that the
// library never writes, one with a comment in each directory.
enum class Form { Written, Fallback, Commented };

// A document of that many entries in that form.
Backup &backup(int entries, Form form = Form::Written)
{
    static std::map<std::pair<int, Form>, std::unique_ptr<Backup>> made;
    std::unique_ptr<Backup> &slot = made[{entries, form}];
    if (!slot) {
        slot.reset(new Backup);
        slot->root = slot->dir.path().toStdString();
        slot->document = slot->dir.path() + QStringLiteral("/") + QLatin1String(bench::backupId)
                         + QStringLiteral(".xml");
        static const char *const generate[] = {
            " --generate=", " --generate-fallback=", " --generate-commented="};
        const std::string command = selfPath() + generate[int(form)] + std::to_string(entries) + " "
                                    + slot->document.toStdString();
        if (std::system(command.c_str()) != 0)
            std::abort();
        slot->bytes = readAll(slot->document);
        if (slot->journalHeld.open(slot->document + QStringLiteral(".journal"), true)
            != backupfiles::JournalFile::Opened::Yes)
            std::abort();
    }
    return *slot;
}

// The names of the file entries of a generated backup, for the update benchmarks.
const std::vector<std::string> &fileNames(int entries)
{
    static std::map<int, std::vector<std::string>> made;
    std::vector<std::string> &names = made[entries];
    if (names.empty())
        bench::catalogueDocument(entries, &names);
    return names;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

#ifdef BACKUPFILES_BENCH_PUGIXML
// pugixml parse + the same walk, building the same catalogue.
void pugixmlLoad(const QByteArray &bytes, backupfiles::RecordStore &records)
{
    pugi::xml_document document;
    if (!document.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size())))
        return;
    backupfiles::RecordBuilder built;
    const auto record = [&built](const pugi::xml_node &node, bool isDirectory) {
        return built.add(QString::fromUtf8(node.child("name").child_value()), isDirectory,
                         QString::fromUtf8(node.child("len").child_value()).toUInt(),
                         QString::fromUtf8(node.child("time").child_value()).toLongLong());
    };
    const pugi::xml_node root = document.document_element();
    for (pugi::xml_node dir = root.child("dir"); dir; dir = dir.next_sibling("dir")) {
        const backupfiles::RecordId directory = record(dir, true);
        built.list(directory);
        built.enter(directory);
        for (pugi::xml_node file = dir.child("file"); file; file = file.next_sibling("file")) {
            const backupfiles::RecordId entry = record(file, false);
            built.listIn(directory, entry);
            built.enter(entry);
        }
    }
    for (pugi::xml_node file = root.child("file"); file; file = file.next_sibling("file")) {
        const backupfiles::RecordId entry = record(file, false);
        built.list(entry);
        built.enter(entry);
    }
    built.finish(records);
}
#endif

// ---- Load and save --------------------------------------------------------------------

void readFloor(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(b.document));
    state.SetBytesProcessed(state.iterations() * b.bytes.size());
}

void loadLibrary(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        BackupFilesManager *manager = creatBackupFileManager(b.root.c_str(), bench::backupId);
        state.SetIterationTime(seconds(start));
        if (countInDir(manager, "") != 260)
            state.SkipWithError("the document did not load");
        delete manager; // without saving
        settleHeap();
    }
}

void loadReference(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        auto catalogue =
            std::make_unique<reference::Catalogue>(reference::readCatalogue(readAll(b.document)));
        state.SetIterationTime(seconds(start));
        catalogue.reset();
        settleHeap();
    }
}

// The processor time of this thread: the parses below are compared with each other
// within a few per cent, which the wall clock of a shared machine does not allow.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A document that is not in the written form goes through the general reader: the
// whole load; and through the limits and the tree reader (as the application document
// does): the parse with its limits, and the tree reader alone.
void loadFallback(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)), Form::Fallback);
    for (auto _ : state) {
        const double start = threadSeconds();
        BackupFilesManager *manager = creatBackupFileManager(b.root.c_str(), bench::backupId);
        state.SetIterationTime(threadSeconds() - start);
        if (countInDir(manager, "") != 260)
            state.SkipWithError("the document did not load");
        delete manager;
        settleHeap();
    }
}

// Each iteration parses into a new tree, timed on this thread; the tree is freed outside
// the time.
void timeTreeParse(benchmark::State &state, const std::function<bool(QDomDocument &)> &parse,
                   const char *refused)
{
    for (auto _ : state) {
        const double start = threadSeconds();
        auto document = std::make_unique<QDomDocument>();
        if (!parse(*document))
            state.SkipWithError(refused);
        state.SetIterationTime(threadSeconds() - start);
        document.reset();
        settleHeap();
    }
}

void parseFallback(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)), Form::Fallback);
    timeTreeParse(
        state,
        [&b](QDomDocument &document) { return backupfiles::parseDocument(b.bytes, document); },
        "the document was refused");
}

// The same with one entity declared, which takes a measuring pass of its own.
void parseFallbackWithEntity(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)), Form::Fallback);
    const QByteArray bytes =
        QByteArray(b.bytes).replace("<!DOCTYPE files>", "<!DOCTYPE files [<!ENTITY e 'e'>]>");
    timeTreeParse(
        state,
        [&bytes](QDomDocument &document) { return backupfiles::parseDocument(bytes, document); },
        "the document was refused");
}

void parseTreeFloor(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)), Form::Fallback);
    timeTreeParse(
        state, [&b](QDomDocument &document) { return document.setContent(b.bytes); },
        "the document did not parse");
}

// A million entries with one comment in each directory, as one who edits the document
// leaves it: streamed like the written form, in the wall-clock time a host waits.
void loadCommented(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)), Form::Commented);
    for (auto _ : state) {
        const auto start = Clock::now();
        BackupFilesManager *manager = creatBackupFileManager(b.root.c_str(), bench::backupId);
        state.SetIterationTime(seconds(start));
        if (countInDir(manager, "") != 260)
            state.SkipWithError("the document did not load");
        delete manager;
        settleHeap();
    }
}

// Qt's parser alone over the same document, with the features QDomDocument gives it and
// handlers that do nothing: what no reader built on its reports can go below.
void parseCommentedFloor(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)), Form::Commented);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    for (auto _ : state) {
        const auto start = Clock::now();
        QFile file(b.document);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("the document did not open");
        QXmlInputSource input(&file);
        QXmlDefaultHandler handler;
        QXmlSimpleReader reader;
        reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
        reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
        reader.setFeature(
            QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"),
            false);
        reader.setContentHandler(&handler);
        reader.setLexicalHandler(&handler);
        if (!reader.parse(&input))
            state.SkipWithError("the document did not parse");
        state.SetIterationTime(seconds(start));
    }
    QT_WARNING_POP
}

#ifdef BACKUPFILES_BENCH_PUGIXML
void loadPugixml(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        auto records = std::make_unique<backupfiles::RecordStore>();
        pugixmlLoad(readAll(b.document), *records);
        state.SetIterationTime(seconds(start));
        records.reset();
        settleHeap();
    }
}
#endif

void writeFloor(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    const QString path = b.dir.path() + QStringLiteral("/floor.bin");
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(b.bytes) != b.bytes.size())
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * b.bytes.size());
}

// The same bytes through the same atomic replacement the library uses, which waits for
// the disk before renaming.
void writeFloorAtomic(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    const QString path = b.dir.path() + QStringLiteral("/floor.bin");
    for (auto _ : state) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(b.bytes) != b.bytes.size()
            || !file.commit())
            state.SkipWithError("write failed");
    }
}

BackupFilesManager *loaded(int entries)
{
    static std::map<int, std::unique_ptr<BackupFilesManager>> managers;
    std::unique_ptr<BackupFilesManager> &slot = managers[entries];
    if (!slot) {
        Backup &b = backup(entries);
        slot.reset(creatBackupFileManager(b.root.c_str(), bench::backupId));
    }
    return slot.get();
}

void saveLibrary(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    BackupFilesManager *manager = loaded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (manager->saveFilesInfo() != 0)
            state.SkipWithError("save failed");
    }
    // The generated document is in the written form: saving gives it back unchanged.
    if (readAll(b.document) != b.bytes)
        state.SkipWithError("the saved document differs from the loaded one");
}

// What the host waits for when it lets a manager go: the save, then the teardown of
// everything the load built.
void releaseLibrary(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BackupFilesManager *manager = creatBackupFileManager(b.root.c_str(), bench::backupId);
        const auto start = Clock::now();
        if (releaseBackupFileManager(manager) != 0)
            state.SkipWithError("save failed");
        state.SetIterationTime(seconds(start));
        settleHeap();
    }
    if (readAll(b.document) != b.bytes)
        state.SkipWithError("the saved document differs from the loaded one");
}

void saveReference(benchmark::State &state)
{
    Backup &b = backup(static_cast<int>(state.range(0)));
    const reference::Catalogue catalogue = reference::readCatalogue(b.bytes);
    const QString path = b.dir.path() + QStringLiteral("/reference.xml");
    for (auto _ : state) {
        const QByteArray bytes = reference::writeCatalogue(catalogue);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            state.SkipWithError("write failed");
    }
}

// ---- Browsing and updates ---------------------------------------------------------------

// What a host does to answer a directory listing for the whole backup.
void listingWalk(benchmark::State &state)
{
    BackupFilesManager *manager = loaded(static_cast<int>(state.range(0)));
    std::vector<std::string> top;
    char buffer[256];
    for (unsigned int i = 0, n = countInDir(manager, ""); i < n; ++i) {
        fileinDirByIdx(manager, "", i, buffer);
        top.push_back(std::string("/") + buffer);
    }
    int64_t calls = 0;
    for (auto _ : state) {
        for (const std::string &directory : top) {
            const unsigned int n = countInDir(manager, directory.c_str());
            ++calls;
            for (unsigned int i = 0; i < n; ++i) {
                fileinDirByIdx(manager, directory.c_str(), i, buffer);
                benchmark::DoNotOptimize(fileSize(manager, buffer));
            }
            calls += 2 * int64_t(n);
        }
    }
    state.SetItemsProcessed(calls);
    state.counters["ns_per_call"] = benchmark::Counter(
        double(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string storePath(const std::string &name)
{
    return std::string(bench::backupId) + "/" + name.substr(0, 2) + "/" + name;
}

void updateExisting(benchmark::State &state)
{
    const std::vector<std::string> &names = fileNames(static_cast<int>(state.range(0)));
    BackupFilesManager *manager = loaded(static_cast<int>(state.range(0)));
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size() && i < 4096; ++i)
        paths.push_back(storePath(names[i * 7919 % names.size()]));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(updateFile(manager, paths[i++ % paths.size()].c_str(), 1234));
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A copy of a loaded manager whose map is its own already: the first change of a
// copy's map copies the whole map once, which no host pays per call.
BackupFilesManager *ownCopy(int entries, const std::string &root)
{
    auto *manager = new BackupFilesManager(*loaded(entries));
    const std::string dummy = root + "/no such folder/benchmark-detach";
    manager->updateFile(dummy.c_str(), 0);
    manager->removeFile(dummy.c_str());
    return manager;
}

void updateNew(benchmark::State &state)
{
    const std::unique_ptr<BackupFilesManager> copy(
        ownCopy(static_cast<int>(state.range(0)), backup(static_cast<int>(state.range(0))).root));
    BackupFilesManager &manager = *copy;
    std::vector<std::string> paths;
    for (int i = 0; i < 100000; ++i) {
        char name[41];
        std::snprintf(name, sizeof name, "%02x%038x", i % 256, i);
        paths.push_back(storePath(name));
    }
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(updateFile(&manager, paths[i++ % paths.size()].c_str(), 99));
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void removeFromDirectory(benchmark::State &state)
{
    const Backup &b = backup(static_cast<int>(state.range(0)));
    const std::vector<std::string> &names = fileNames(static_cast<int>(state.range(0)));
    const std::unique_ptr<BackupFilesManager> copy(
        ownCopy(static_cast<int>(state.range(0)), b.root));
    BackupFilesManager &manager = *copy;
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); i += 3)
        paths.push_back(b.root + "/" + storePath(names[i]));
    size_t i = 0;
    for (auto _ : state) {
        if (i == paths.size())
            state.SkipWithError("ran out of names");
        removeFile(&manager, paths[i++].c_str());
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- checkFile ---------------------------------------------------------------------------

struct Filter
{
    QTemporaryDir dir;
    BackupFilesManager *manager = nullptr;
    std::vector<bench::Offer> offers;
};

Filter &filter()
{
    static Filter f;
    if (!f.manager) {
        QStringList containers;
        QFile file(f.dir.path() + QStringLiteral("/") + QLatin1String(bench::backupId)
                   + QStringLiteral("_app.xml"));
        const QByteArray inventory = bench::inventoryDocument(&containers);
        if (!file.open(QIODevice::WriteOnly) || file.write(inventory) != inventory.size())
            std::abort();
        file.close();
        f.manager = creatBackupFileManager(f.dir.path().toUtf8().constData(), bench::backupId);
        f.offers = bench::offers(containers);
    }
    return f;
}

void checkFileFlags(benchmark::State &state)
{
    Filter &f = filter();
    const int flags = static_cast<int>(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        const bench::Offer &o = f.offers[i++ % f.offers.size()];
        benchmark::DoNotOptimize(
            checkFile(f.manager, o.devicePath.c_str(), o.storePath.c_str(), flags));
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Decoding both arguments from UTF-8 and trimming them: what any checkFile must do.
void decodeFloor(benchmark::State &state)
{
    Filter &f = filter();
    size_t i = 0;
    for (auto _ : state) {
        const bench::Offer &o = f.offers[i++ % f.offers.size()];
        benchmark::DoNotOptimize(QString::fromUtf8(o.devicePath.c_str()).trimmed());
        benchmark::DoNotOptimize(QString::fromUtf8(o.storePath.c_str()).trimmed());
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Peak memory, one fresh process per reader ----------------------------------------

long maxRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What the process holds in memory now, not at its peak.
long residentKib()
{
    long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        std::abort();
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int peakChild(const std::string &reader, const QString &path)
{
    const QString root = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (reader == "floor") {
        benchmark::DoNotOptimize(readAll(path));
    } else if (reader == "library" || reader == "resident") {
        const QByteArray rootBytes = root.toUtf8();
        const long before = residentKib();
        BackupFilesManager *manager =
            creatBackupFileManager(rootBytes.constData(), bench::backupId);
        if (countInDir(manager, "") != 260)
            return 1;
        // What the catalogue keeps once the load is over, beside the peak on the way.
        std::printf("%ld\n", reader == "resident" ? residentKib() - before : maxRssKib());
        return 0;
    } else if (reader == "reference") {
        benchmark::DoNotOptimize(reference::readCatalogue(readAll(path)));
#ifdef BACKUPFILES_BENCH_PUGIXML
    } else if (reader == "pugixml") {
        backupfiles::RecordStore records;
        pugixmlLoad(readAll(path), records);
#endif
    } else {
        return 1;
    }
    std::printf("%ld\n", maxRssKib());
    return 0;
}

double peakMib(const std::string &self, const std::string &reader, const QString &path)
{
    const std::string command = self + " --peak=" + reader + " " + path.toStdString();
    FILE *pipe = popen(command.c_str(), "r");
    long kib = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%ld", &kib) != 1)
            kib = -1;
        pclose(pipe);
    }
    return kib / 1024.0;
}

// ---- Store operations ------------------------------------------------------------------

// A copy into a folder that already holds files: its cost must not grow with them.
struct CopyFolder
{
    QTemporaryDir dir;
    QString folder;
    std::string from, to;
    std::unique_ptr<BackupFilesManager> manager;
};

CopyFolder &copyFolder(int files)
{
    static std::map<int, std::unique_ptr<CopyFolder>> made;
    std::unique_ptr<CopyFolder> &slot = made[files];
    if (slot)
        return *slot;
    slot.reset(new CopyFolder);
    CopyFolder &c = *slot;
    const QString backup = c.dir.path() + QStringLiteral("/") + QLatin1String(bench::backupId);
    c.folder = backup + QStringLiteral("/ab");
    if (!QDir().mkpath(c.folder) || !QDir().mkpath(backup + QStringLiteral("/Snapshot/ab")))
        std::abort();
    char name[41];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "ab%038x", i);
        QFile file(c.folder + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
    }
    QFile source(backup + QStringLiteral("/Snapshot/ab/source"));
    if (!source.open(QIODevice::WriteOnly) || source.write(QByteArray(4096, 's')) != 4096)
        std::abort();
    c.from = source.fileName().toStdString();
    c.to = (c.folder + QStringLiteral("/ab00000000000000000000000000000000000000")).toStdString();
    c.manager.reset(new BackupFilesManager(c.dir.path().toUtf8().constData(), bench::backupId));
    // The folder's creation on the disk first, and a few copies untimed: otherwise the
    // first copies' flushes wait for the journal to take in thousands of new files.
    ::sync();
    for (int i = 0; i < 100; ++i)
        c.manager->copyFile(c.from.c_str(), c.to.c_str());
    return c;
}

void copyIntoFolder(benchmark::State &state)
{
    const int files = static_cast<int>(state.range(0));
    CopyFolder &c = copyFolder(files);
    for (auto _ : state)
        c.manager->copyFile(c.from.c_str(), c.to.c_str());
    if (QDir(c.folder).entryList(QDir::Files | QDir::Hidden).size() != files)
        state.SkipWithError("the copy left files behind or took some away");
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- The session journal ----------------------------------------------------------------

// A backup of 10,000 entries of its own, with two managers: the first holds the journal,
// the second (of the same backup) works without one.
struct JournalBackup
{
    QTemporaryDir dir;
    std::string root;
    std::unique_ptr<BackupFilesManager> journaled, plain;
    std::vector<std::string> paths;
};

JournalBackup &journalBackup()
{
    static std::unique_ptr<JournalBackup> made;
    if (made)
        return *made;
    made.reset(new JournalBackup);
    JournalBackup &j = *made;
    j.root = j.dir.path().toStdString();
    std::vector<std::string> names;
    const QByteArray document = bench::catalogueDocument(10000, &names);
    QFile file(j.dir.path() + QStringLiteral("/") + QLatin1String(bench::backupId)
               + QStringLiteral(".xml"));
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        std::abort();
    file.close();
    for (size_t i = 0; i < 4096; ++i)
        j.paths.push_back(j.root + "/" + storePath(names[i * 7919 % names.size()]));
    j.journaled.reset(creatBackupFileManager(j.root.c_str(), bench::backupId));
    j.journaled->updateFile(j.paths[0].c_str(), 1);
    j.plain.reset(creatBackupFileManager(j.root.c_str(), bench::backupId));
    return j;
}

// The journal is told to be in place from its folder's times once they are two seconds
// old, and by a look at its name before that.
void settleFolder(const std::string &root, bool recently)
{
    const QString folder = QString::fromStdString(root);
    if (recently) {
        QFile touched(folder + QStringLiteral("/touched"));
        if (!touched.open(QIODevice::WriteOnly))
            std::abort();
        touched.close();
        touched.remove();
        return;
    }
    for (;;) {
        const qint64 age =
            QFileInfo(folder).metadataChangeTime().secsTo(QDateTime::currentDateTime());
        if (age > 2 && QFileInfo(folder).lastModified().secsTo(QDateTime::currentDateTime()) > 2)
            return;
        QThread::msleep(200);
    }
}

// updateFile of a known name: 0 without the journal, 1 with it (flushed to the device
// at most once a second) in a folder that has been quiet for two seconds, as through the
// whole of a session but its start, 2 with it within two seconds of a change in its
// folder (a fixed count of calls, which take less than that).
void journalCall(benchmark::State &state)
{
    JournalBackup &j = journalBackup();
    BackupFilesManager *manager = state.range(0) ? j.journaled.get() : j.plain.get();
    if (state.range(0) > 0)
        settleFolder(j.root, state.range(0) == 2);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(updateFile(manager, j.paths[i++ % j.paths.size()].c_str(), 1234));
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One updateFile record appended: 0 to a journal kept open, 1 the same with a device
// flush after each, 2 opened, appended and closed for each (a journal not kept open).
void journalAppend(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/bench.xml.journal");
    const QByteArray record =
        backupfiles::encodeChange({{backupfiles::ChangeOp::File,
                                    1234,
                                    1717236000,
                                    QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"),
                                    {backupfiles::EntryState::File, 1000, 1717235000}}});
    backupfiles::JournalFile file;
    if (state.range(0) < 2 && file.open(path, true) != backupfiles::JournalFile::Opened::Yes)
        state.SkipWithError("no journal");
    qint64 at = 0;
    for (auto _ : state) {
        if (state.range(0) == 2) {
            QFile each(path);
            if (!each.open(QIODevice::WriteOnly | QIODevice::Append)
                || each.write(record) != record.size())
                state.SkipWithError("append failed");
            continue;
        }
        if (!file.writeAt(at, record, QByteArray()).done()
            || (state.range(0) == 1 && !file.syncToDevice().done()))
            state.SkipWithError("append failed");
        at += record.size();
    }
    state.counters["bytes"] = record.size();
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A creation that replays a dead session's journal of that many records (each a new
// stored file, as a first backup reports them) beside a document of the 256 folders.
struct ReplayBackup
{
    QTemporaryDir dir;
    std::string root;
};

ReplayBackup &replayBackup(int records)
{
    static std::map<int, std::unique_ptr<ReplayBackup>> made;
    std::unique_ptr<ReplayBackup> &slot = made[records];
    if (slot)
        return *slot;
    slot.reset(new ReplayBackup);
    ReplayBackup &r = *slot;
    r.root = r.dir.path().toStdString();
    const QString document = r.dir.path() + QStringLiteral("/") + QLatin1String(bench::backupId)
                             + QStringLiteral(".xml");
    QByteArray xml("<!DOCTYPE files>\n<root>\n");
    char name[41];
    for (int d = 0; d < 256; ++d) {
        std::snprintf(name, sizeof name, "%02x", d);
        xml += QByteArray(" <dir>\n  <name>") + QByteArray(name)
               + "</name>\n  <len>0</len>\n  <time>1717236000</time>\n </dir>\n";
    }
    xml += "</root>\n";
    QFile file(document);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        std::abort();
    file.close();
    // The journal of the session that read this very document, as a kill leaves it.
    backupfiles::FileStatus read;
    if (!backupfiles::fileStatus(document, backupfiles::Links::Followed, read).done())
        std::abort();
    QByteArray journal = backupfiles::journalMagic() + backupfiles::encodeHeader(read.fingerprint);
    for (int i = 0; i < records; ++i) {
        std::snprintf(name, sizeof name, "%02x%038x", i % 256, i);
        journal +=
            backupfiles::encodeChange({{backupfiles::ChangeOp::File, quint32(i), 1717236000 + i,
                                        QString::fromLatin1(name), backupfiles::EntryState()}});
    }
    QFile out(document + QStringLiteral(".journal"));
    if (!out.open(QIODevice::WriteOnly) || out.write(journal) != journal.size())
        std::abort();
    return r;
}

void replayJournal(benchmark::State &state)
{
    ReplayBackup &r = replayBackup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        BackupFilesManager *manager = creatBackupFileManager(r.root.c_str(), bench::backupId);
        state.SetIterationTime(seconds(start));
        if (countInDir(manager, "/ff") != unsigned(state.range(0) / 256))
            state.SkipWithError("the journal was not replayed");
        delete manager; // without saving: the journal stays for the next iteration
        settleHeap();
    }
}

// ---- Summary -----------------------------------------------------------------------------

// Keeps the median of every benchmark, in seconds per iteration, and its counters.
class Collector : public benchmark::ConsoleReporter
{
public:
    // The table goes to a file: plain text, without terminal colour codes.
    Collector() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred
                || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            seconds[name] = run.real_accumulated_time / double(run.iterations);
            for (const auto &counter : run.counters)
                counters[name + ":" + counter.first] = counter.second.value;
        }
    }

    double time(const std::string &name) const
    {
        const auto it = seconds.find(name);
        return it == seconds.end() ? 0 : it->second;
    }

    double counter(const std::string &name, const std::string &key) const
    {
        const auto it = counters.find(name + ":" + key);
        return it == counters.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> seconds;
    std::map<std::string, double> counters;
};

void registerAll()
{
    using benchmark::RegisterBenchmark;
    const auto sizes = [](benchmark::internal::Benchmark *b) {
        b->Arg(10000)
            ->Arg(100000)
            ->Arg(1000000)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    };
    sizes(RegisterBenchmark("read_floor", readFloor));
    sizes(RegisterBenchmark("load", loadLibrary)->UseManualTime());
    sizes(RegisterBenchmark("load_reference", loadReference)->UseManualTime()->MinTime(0.01));
#ifdef BACKUPFILES_BENCH_PUGIXML
    sizes(RegisterBenchmark("load_pugixml", loadPugixml)->UseManualTime());
#endif
    const auto fallbackSizes = [](benchmark::internal::Benchmark *b) {
        b->Arg(10000)
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->UseManualTime();
    };
    fallbackSizes(RegisterBenchmark("load_fallback", loadFallback));
    fallbackSizes(RegisterBenchmark("parse_fallback", parseFallback));
    fallbackSizes(RegisterBenchmark("parse_fallback_entity", parseFallbackWithEntity));
    fallbackSizes(RegisterBenchmark("parse_tree_floor", parseTreeFloor));
    RegisterBenchmark("load_commented", loadCommented)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->UseManualTime();
    RegisterBenchmark("parse_commented_floor", parseCommentedFloor)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->UseManualTime();
    sizes(RegisterBenchmark("write_floor", writeFloor));
    sizes(RegisterBenchmark("write_floor_atomic", writeFloorAtomic));
    sizes(RegisterBenchmark("save", saveLibrary));
    sizes(RegisterBenchmark("save_reference", saveReference)->MinTime(0.01));
    sizes(RegisterBenchmark("release", releaseLibrary)->UseManualTime());
    const auto perCall = [](benchmark::internal::Benchmark *b) {
        b->Arg(10000)->Arg(1000000)->Repetitions(3)->ReportAggregatesOnly(true);
    };
    perCall(RegisterBenchmark("listing_walk", listingWalk)->Unit(benchmark::kMillisecond));
    perCall(RegisterBenchmark("update_existing", updateExisting));
    perCall(RegisterBenchmark("update_new", updateNew)->Iterations(100000));
    perCall(RegisterBenchmark("remove_file", removeFromDirectory)->Iterations(3000));
    RegisterBenchmark("check_file", checkFileFlags)
        ->Arg(0x7fff)
        ->Arg(0x10000000)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    RegisterBenchmark("decode_floor", decodeFloor)->Repetitions(3)->ReportAggregatesOnly(true);
    RegisterBenchmark("journal_call", journalCall)
        ->Arg(0)
        ->Arg(1)
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    RegisterBenchmark("journal_call", journalCall)
        ->Arg(2)
        ->Iterations(200000)
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    // Wall time: a device flush waits without using the processor.
    RegisterBenchmark("journal_append", journalAppend)
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    RegisterBenchmark("replay_journal", replayJournal)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    RegisterBenchmark("copy_file", copyIntoFolder)
        ->Arg(10)
        ->Arg(50000)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strncmp(argv[1], "--peak=", 7) == 0)
        return peakChild(argv[1] + 7, QString::fromLocal8Bit(argv[2]));
    const bool fallback = argc == 3 && std::strncmp(argv[1], "--generate-fallback=", 20) == 0;
    const bool commented = argc == 3 && std::strncmp(argv[1], "--generate-commented=", 21) == 0;
    if (fallback || commented || (argc == 3 && std::strncmp(argv[1], "--generate=", 11) == 0)) {
        // A document to look at or profile with: --generate=ENTRIES PATH
        QFile file(QString::fromLocal8Bit(argv[2]));
        QByteArray bytes = bench::catalogueDocument(std::atoi(std::strchr(argv[1], '=') + 1));
        // A declaration that the library never writes: the streaming reader hands the
        // document to the general reader.
        if (fallback)
            bytes.prepend("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
        // A comment, which no written document holds, first in each directory.
        if (commented)
            bytes.replace("\n <dir>\n", "\n <dir>\n  <!-- one directory -->\n");
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            return 1;
        // On the disk before anything is timed: writing back a fresh document would
        // otherwise run beside the first loads.
        ::fsync(file.handle());
        return 0;
    }

    registerAll();
    benchmark::Initialize(&argc, argv);
    // The full table goes to the error stream; the figures below to the output.
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);

    const Collector &c = collector;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n");
    for (const char *n : {"10000", "100000"}) {
        const std::string s = n;
        if (c.time("parse_fallback/" + s) > 0)
            std::printf(
                "fallback-%s (processor time): load %.3f s; parse with limits %.3f s, "
                "tree reader alone %.3f s (limits %.0f %% of it); with an entity declared "
                "%.3f s (%.0f %%)\n",
                n, c.time("load_fallback/" + s), c.time("parse_fallback/" + s),
                c.time("parse_tree_floor/" + s),
                100
                    * ratio(c.time("parse_fallback/" + s) - c.time("parse_tree_floor/" + s),
                            c.time("parse_tree_floor/" + s)),
                c.time("parse_fallback_entity/" + s),
                100
                    * ratio(c.time("parse_fallback_entity/" + s) - c.time("parse_tree_floor/" + s),
                            c.time("parse_tree_floor/" + s)));
    }
    // The rest is about the written form; a run filtered to other benchmarks stops here.
    if (c.time("load/1000000") == 0)
        return 0;

    const std::string self = selfPath();
    const Backup &big = backup(1000000);
    const double document = big.bytes.size() / (1024.0 * 1024.0);
    const double peakFloor = peakMib(self, "floor", big.document);
    const double peakLibrary = peakMib(self, "library", big.document);
    const double peakReference = peakMib(self, "reference", big.document);
    const double resident = peakMib(self, "resident", big.document) * 1024 * 1024 / 1e6;
    const Backup &other = backup(1000000, Form::Commented);
    const double commentedDocument = other.bytes.size() / (1024.0 * 1024.0);
    const double peakCommented = peakMib(self, "library", other.document);
#ifdef BACKUPFILES_BENCH_PUGIXML
    const double peakPugixml = peakMib(self, "pugixml", big.document);
#endif
    for (const char *n : {"10000", "100000", "1000000"}) {
        const std::string s = n;
        std::printf(
            "load-%s: library %.3f s, %.1f x read floor (%.3f s); tree reader %.3f s, %.1f x", n,
            c.time("load/" + s), ratio(c.time("load/" + s), c.time("read_floor/" + s)),
            c.time("read_floor/" + s), c.time("load_reference/" + s),
            ratio(c.time("load_reference/" + s), c.time("read_floor/" + s)));
#ifdef BACKUPFILES_BENCH_PUGIXML
        std::printf("; pugixml %.3f s, %.1f x", c.time("load_pugixml/" + s),
                    ratio(c.time("load_pugixml/" + s), c.time("read_floor/" + s)));
#endif
        std::printf("\n");
    }
    for (const char *n : {"10000", "100000", "1000000"}) {
        const std::string s = n;
        std::printf("save-%s: library %.3f s, %.1f x write floor (%.3f s), %.1f x atomic write "
                    "floor (%.3f s); "
                    "tree writer %.3f s, %.1f x\n",
                    n, c.time("save/" + s), ratio(c.time("save/" + s), c.time("write_floor/" + s)),
                    c.time("write_floor/" + s),
                    ratio(c.time("save/" + s), c.time("write_floor_atomic/" + s)),
                    c.time("write_floor_atomic/" + s), c.time("save_reference/" + s),
                    ratio(c.time("save_reference/" + s), c.time("write_floor/" + s)));
    }
    for (const char *n : {"10000", "100000", "1000000"}) {
        const std::string s = n;
        std::printf("release-%s: save and teardown %.3f s, %.1f x write floor; save alone %.3f s\n",
                    n, c.time("release/" + s),
                    ratio(c.time("release/" + s), c.time("write_floor/" + s)), c.time("save/" + s));
    }
    std::printf("resident at 1M after creation: %.0f bytes per entry\n", resident);
    std::printf("peak memory at 1M (document %.1f MiB): read floor %.0f MiB, library %.0f MiB "
                "(%.2f x document), "
                "tree reader %.0f MiB (%.2f x)",
                document, peakFloor, peakLibrary, peakLibrary / document, peakReference,
                peakReference / document);
#ifdef BACKUPFILES_BENCH_PUGIXML
    std::printf(", pugixml %.0f MiB (%.2f x)", peakPugixml, peakPugixml / document);
#endif
    std::printf("\n");
    std::printf(
        "other-form-1M (a comment in each directory): library %.3f s, %.1f x read floor; "
        "Qt's parser alone %.3f s, %.1f x; peak memory %.0f MiB (%.2f x document of %.1f MiB)\n",
        c.time("load_commented/1000000"),
        ratio(c.time("load_commented/1000000"), c.time("read_floor/1000000")),
        c.time("parse_commented_floor/1000000"),
        ratio(c.time("parse_commented_floor/1000000"), c.time("read_floor/1000000")), peakCommented,
        peakCommented / commentedDocument, commentedDocument);
    for (const char *b : {"listing_walk", "update_existing", "update_new", "remove_file"}) {
        std::printf("%s: %.0f ns per call at 10k, %.0f ns per call at 1M\n", b,
                    c.counter(std::string(b) + "/10000", "ns_per_call") * 1e9,
                    c.counter(std::string(b) + "/1000000", "ns_per_call") * 1e9);
    }
    const double decode = c.counter("decode_floor", "ns_per_call");
    const double every = c.counter("check_file/32767", "ns_per_call");
    const double fixed = c.counter("check_file/268435456", "ns_per_call");
    std::printf("checkFile: every category %.0f ns per call (%.1f x decode floor of %.0f ns), "
                "fixed names %.0f ns (%.1f x)\n",
                every * 1e9, ratio(every, decode), decode * 1e9, fixed * 1e9, ratio(fixed, decode));

    const double copySmall = c.counter("copy_file/10", "ns_per_call");
    const double copyLarge = c.counter("copy_file/50000", "ns_per_call");
    std::printf("copyFile: %.3f ms per copy into a folder of 10 files, %.3f ms into one of 50,000 "
                "(%.2f x)\n",
                copySmall * 1e3, copyLarge * 1e3, ratio(copyLarge, copySmall));

    const double plainCall = c.counter("journal_call/0", "ns_per_call");
    const double journaledCall = c.counter("journal_call/1", "ns_per_call");
    const double startCall = c.counter("journal_call/2/iterations:200000", "ns_per_call");
    std::printf(
        "journal: updateFile %.0f ns without, %.0f ns with the journal (+%.2f us; flushed "
        "at most once a second; +%.2f us within two seconds of a change in its folder); one "
        "%.0f-byte record appended %.2f us kept open, %.1f us with a device flush each, %.2f us "
        "opened per change; replay of 1M records %.3f s = %.2f x load-1M\n",
        plainCall * 1e9, journaledCall * 1e9, (journaledCall - plainCall) * 1e6,
        (startCall - plainCall) * 1e6, c.counter("journal_append/0", "bytes"),
        c.counter("journal_append/0", "ns_per_call") * 1e6,
        c.counter("journal_append/1", "ns_per_call") * 1e6,
        c.counter("journal_append/2", "ns_per_call") * 1e6, c.time("replay_journal/1000000"),
        ratio(c.time("replay_journal/1000000"), c.time("load/1000000")));

    const double load = ratio(c.time("load/1000000"), c.time("read_floor/1000000"));
    const double save = ratio(c.time("save/1000000"), c.time("write_floor/1000000"));
    const double release = ratio(c.time("release/1000000"), c.time("write_floor/1000000"));
#ifdef BACKUPFILES_BENCH_PUGIXML
    char pugixml[32];
    std::snprintf(pugixml, sizeof pugixml, "%.2f",
                  ratio(c.time("load/1000000"), c.time("load_pugixml/1000000")));
#else
    const char *pugixml = "n/a";
#endif
    std::printf(
        "load-1M: %.1f x read floor, peak memory %.2f x document, save-1M: %.1f x write floor, "
        "checkFile: %.1f x decode floor, pugixml load ratio: %s, release-1M: %.1f x write floor, "
        "resident: %.0f bytes per entry\n",
        load, peakLibrary / document, save, ratio(every, decode), pugixml, release, resident);
    return 0;
}

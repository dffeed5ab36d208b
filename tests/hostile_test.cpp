// Documents made to hurt a reader: each is either read or not read, quickly, without
// a crash and without letting outside content into the catalogue.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

#include <QFile>
#include <QThread>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <memory>
#include <tuple>

namespace {

using Strings = std::vector<std::string>;

class Hostile : public BackupRoot
{
protected:
    void TearDown() override { delete manager; }

    void load(const QByteArray &xml)
    {
        writeCatalogue(xml);
        delete manager;
        manager = creatBackupFileManager(root().c_str(), "id");
        ASSERT_NE(manager, nullptr);
    }

    Strings top() const { return listing(manager, ""); }

    BackupFilesManager *manager = nullptr;
};

const QByteArray ordinary = "<file><name>ok</name><len>1</len><time>2</time></file>";

TEST_F(Hostile, AnExternalEntityNeverReachesTheCatalogue)
{
    writeFile(QStringLiteral("secret.txt"), "SECRET");
    const QByteArray url = "file://" + path(QStringLiteral("secret.txt")).toUtf8();
    for (const QByteArray &use : {QByteArray("&x;"), QByteArray("a&x;b")}) {
        load("<!DOCTYPE root [<!ENTITY x SYSTEM \"" + url + "\">]><root><file><name>" + use
             + "</name></file>" + ordinary + "</root>");
        for (const std::string &name : top())
            EXPECT_EQ(name.find("SECRET"), std::string::npos) << name;
    }
    load("<!DOCTYPE root SYSTEM \"" + url + "\"><root>" + ordinary + "</root>");
    EXPECT_EQ(top(), Strings{"ok"});
}

TEST_F(Hostile, TheClassicEntityBombIsNotRead)
{
    QByteArray decls = "<!ENTITY lol \"lol\">";
    QByteArray previous = "lol";
    for (int i = 1; i <= 9; ++i) {
        const QByteArray name = "lol" + QByteArray::number(i);
        decls += "<!ENTITY " + name + " \"" + ("&" + previous + ";").repeated(10) + "\">";
        previous = name;
    }
    load("<!DOCTYPE root [" + decls + "]><root>" + ordinary + "<x>&lol9;</x></root>");
    EXPECT_EQ(top(), Strings{});
}

TEST_F(Hostile, LargeButHonestDocumentsAreRead)
{
    const QByteArray longName(1024 * 1024, 'n');
    load("<root><file><name>" + longName + "</name></file>" + ordinary + "</root>");
    EXPECT_EQ(top(), (Strings{longName.toStdString(), "ok"}));

    QByteArray siblings = "<root>";
    for (int i = 0; i < 1000000; ++i)
        siblings += "<x/>";
    load(siblings + ordinary + "</root>");
    EXPECT_EQ(top(), Strings{"ok"});
}

TEST_F(Hostile, BrokenBytesAreReadOrRefusedWhole)
{
    const struct
    {
        const char *what;
        QByteArray bytes;
        Strings expected;
    } cases[] = {
        {"truncated", "<root>" + ordinary + "<file><name>cut", {}},
        {"NUL byte", QByteArray("<root><file><name>a\0b</name></file></root>", 43), {}},
        {"after the root", "<root>" + ordinary + "</root>\n<root/>", {}},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.bytes);
        EXPECT_EQ(top(), c.expected);
    }
}

TEST_F(Hostile, InvalidUtf8AndUtf16AreHandledAsTheTreeReaderDoes)
{
    // Whatever the decoder makes of them, each gives one entry or none, and no crash.
    const QString text =
        QStringLiteral("<root>") + QString::fromLatin1(ordinary) + QStringLiteral("</root>");
    QByteArray le, be;
    for (QChar c : text) {
        le += char(c.unicode() & 0xff);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xff);
    }
    const QByteArray inputs[] = {
        "<root><file><name>a\xff\xfe"
        "b</name></file>"
            + ordinary + "</root>",
        "\xff\xfe" + le,
        "\xfe\xff" + be,
        le,
        be,
    };
    for (const QByteArray &bytes : inputs) {
        load(bytes);
        EXPECT_LE(top().size(), 2u);
    }
    load("\xff\xfe" + le);
    EXPECT_EQ(top(), Strings{"ok"});
    load("\xfe\xff" + be);
    EXPECT_EQ(top(), Strings{"ok"});
}

} // namespace

namespace {

// The application document goes through the same limits as the catalogue.
TEST_F(Hostile, AnApplicationDocumentTooDeepOrTooLargeIsNotRead)
{
    const QByteArray app =
        "<App><Identify>com.viber</Identify>"
        "<Container>/private/var/mobile/Containers/Data/Application/V</Container></App>";
    const char *device = "/var/mobile/Containers/Data/Application/V/Documents/db.sqlite";
    const auto wanted = [&](const QByteArray &inventory) {
        writeInventory(inventory);
        load("<root/>");
        return checkFile(manager, device, "id/ab/x", CategoryViber);
    };
    const auto deep = [&](int levels) {
        return "<Apps>" + app + QByteArray("<x>").repeated(levels - 1)
               + QByteArray("</x>").repeated(levels - 1) + "</Apps>";
    };
    EXPECT_EQ(wanted(deep(256)), 1);
    EXPECT_EQ(wanted(deep(257)), 0);
    EXPECT_EQ(wanted(deep(100000)), 0);
    EXPECT_EQ(wanted("<!DOCTYPE a [<!ENTITY e \"" + QByteArray(100 * 1024, 'a') + "\">]><Apps>"
                     + app + "<x>" + QByteArray("&e;").repeated(10000) + "</x></Apps>"),
              0);
}

} // namespace

// ---- Limits as the parser counts them ---------------------------------------------------

namespace {

// A document that the parser accepts, nesting or expanding just within or past a limit:
// its internal subset, and what follows the real content inside the root element.
struct LimitCase
{
    const char *name;
    QByteArray subset;
    QByteArray after;
    bool read;
};

void PrintTo(const LimitCase &c, std::ostream *out)
{
    *out << c.name;
}

enum class Kind { Catalogue, Application };

QByteArray times(const QByteArray &text, int n)
{
    return text.repeated(n);
}

const QByteArray app =
    "<App><Identify>com.viber</Identify>"
    "<Container>/private/var/mobile/Containers/Data/Application/V</Container></App>";
const char *const appFile = "/var/mobile/Containers/Data/Application/V/Documents/db.sqlite";

QByteArray limitDocument(Kind kind, const QByteArray &subset, const QByteArray &after)
{
    return kind == Kind::Catalogue
               ? "<!DOCTYPE root [" + subset + "]><root>" + ordinary + after + "</root>"
               : "<!DOCTYPE Apps [" + subset + "]><Apps>" + app + after + "</Apps>";
}

std::vector<LimitCase> limitCases()
{
    const QByteArray x1000(1000, 'x');
    // The parser does not ask an entity's text to be balanced: each reference to o
    // opens levels that as many references to c close.
    const auto unbalanced = [](int levels) {
        return "<!ENTITY o \"" + times("<x>", levels) + "\"><!ENTITY c \"" + times("</x>", levels)
               + "\">";
    };
    // A character reference in an entity value is markup once declared: "&#38;b;" is a
    // reference to b. Declared last to first, as the parser's own check of entity sizes
    // only follows references to entities declared before.
    const QByteArray indirect = "<!ENTITY c \"" + times("&#38;b;", 32) + "\"><!ENTITY b \""
                                + times("&#38;a;", 32) + "\"><!ENTITY a \"" + x1000 + "\">";
    const QByteArray throughParameter = "<!ENTITY % d \"<!ENTITY big '" + x1000 + "'>\"> %d;";
    const auto inEntityValue = [&](int references) {
        return "<!ENTITY % p \"" + x1000 + "\"><!ENTITY e \"" + times("%p;", references) + "\">";
    };
    // Every level of nested text is read: one t is its own 96 characters and 32 s.
    const auto nestedTo = [](int sLength) {
        return "<!ENTITY t \"" + times("&s;", 32) + "\"><!ENTITY s \"" + QByteArray(sLength, 's')
               + "\">";
    };
    const auto contentModel = [](int depth, const QByteArray &open = "(") {
        return "<!ELEMENT y " + times(open, depth) + "z" + times(")", depth) + ">";
    };
    // The parameter entity's parentheses come from character references, so that the
    // parser reads them only where the entity is included.
    // Each new internal entity costs the parser a look at all those before it.
    const auto declarations = [](int n, const QByteArray &before, const QByteArray &after) {
        QByteArray subset;
        for (int i = 0; i < n; ++i)
            subset += before + QByteArray::number(i) + after;
        return subset;
    };
    const QByteArray includedModel = "<!ENTITY % m \"" + contentModel(1000, "&#40;") + "\"> %m; ";
    return {
        {"UnbalancedEntities60000Levels", unbalanced(200), times("&o;", 300) + times("&c;", 300),
         false},
        {"UnbalancedEntities256Levels", unbalanced(5), times("&o;", 51) + times("&c;", 51), true},
        {"UnbalancedEntities257Levels", unbalanced(5), times("&o;", 51) + "<y/>" + times("&c;", 51),
         false},
        {"CharacterReferencesJustUnder1MiB", indirect, "<x>&c;</x>", true},
        {"CharacterReferencesPast1MiB", indirect, "<x>&c;&c;</x>", false},
        {"DeclaredByAParameterEntityJustUnder1MiB", throughParameter,
         "<x>" + times("&big;", 1000) + "</x>", true},
        {"DeclaredByAParameterEntityPast1MiB", throughParameter,
         "<x>" + times("&big;", 1049) + "</x>", false},
        {"ParameterEntitiesInAnEntityValueJustUnder1MiB", inEntityValue(1048), "", true},
        {"ParameterEntitiesInAnEntityValuePast1MiB", inEntityValue(1049), "", false},
        {"AttributeValueJustUnder1MiB", "<!ENTITY e \"" + x1000 + "\">",
         "<x a='" + times("&e;", 1048) + "'/>", true},
        {"AttributeValuePast1MiB", "<!ENTITY e \"" + x1000 + "\">",
         "<x a='" + times("&e;", 1049) + "'/>", false},
        {"NestedReferencesExactly1MiB", nestedTo(32765), "<x>&t;</x>", true},
        {"NestedReferencesOneCharacterPast1MiB", nestedTo(32766), "<x>&t;</x>", false},
        {"AChainOf1000EntitiesIsRead",
         [] {
             QByteArray chain;
             for (int i = 0; i < 1000; ++i)
                 chain += "<!ENTITY e" + QByteArray::number(i) + " \"&e" + QByteArray::number(i + 1)
                          + ";\">";
             return chain + "<!ENTITY e1000 \"end\">";
         }(),
         "<x>&e0;</x>", true},
        {"AContentModel1024Deep", contentModel(1024), "", true},
        {"AContentModel1025Deep", contentModel(1025), "", false},
        {"AContentModel100000Deep", contentModel(100000), "", false},
        {"AContentModelInAParameterEntity100000Deep",
         "<!ENTITY % m \"" + contentModel(100000) + "\"> %m;", "", false},
        {"ParenthesesOfAParameterEntityAndTheSubset1024", includedModel + contentModel(24), "",
         true},
        {"ParenthesesOfAParameterEntityAndTheSubset1025", includedModel + contentModel(25), "",
         false},
        // Those of its declaration are read too.
        {"ParenthesesOfAParameterEntityDeclaredAndIncluded",
         "<!ENTITY % m \"" + contentModel(600) + "\"> %m;", "", false},
        {"ParenthesesInTextAreNotCounted", "", "<x>" + times("(", 5000) + "</x>", true},
        {"1024EntityDeclarationsAreRead", declarations(1024, "<!ENTITY e", " 'x'>"), "", true},
        {"1025EntityDeclarationsAreRefused", declarations(1025, "<!ENTITY e", " 'x'>"), "", false},
        {"20000ParameterEntityDeclarationsAreRefused", declarations(20000, "<!ENTITY % p", " 'x'>"),
         "", false},
    };
}

class Limits : public Hostile, public ::testing::WithParamInterface<std::tuple<LimitCase, Kind>>
{
protected:
    // A host thread on Windows has a 1 MB stack: every document is loaded on one.
    void onHostThread(const std::function<void()> &body)
    {
        std::unique_ptr<QThread> thread(QThread::create(body));
        thread->setStackSize(1024 * 1024);
        thread->start();
        thread->wait();
    }
};

TEST_P(Limits, AreCountedAsTheParserReads)
{
    const LimitCase &c = std::get<0>(GetParam());
    const Kind kind = std::get<1>(GetParam());
    const QByteArray bytes = limitDocument(kind, c.subset, c.after);
    if (kind == Kind::Catalogue) {
        writeCatalogue(bytes);
    } else {
        writeCatalogue("<root/>");
        writeInventory(bytes);
    }
    onHostThread([&] { manager = creatBackupFileManager(root().c_str(), "id"); });
    ASSERT_NE(manager, nullptr);
    if (kind == Kind::Application) {
        EXPECT_EQ(checkFile(manager, appFile, "id/ab/x", CategoryViber), c.read ? 1 : 0);
        return;
    }
    EXPECT_EQ(top(), c.read ? Strings{"ok"} : Strings{});
    // A refused catalogue document is one that did not parse: kept aside at release.
    EXPECT_EQ(releaseBackupFileManager(manager), 0);
    manager = nullptr;
    EXPECT_EQ(exists(QStringLiteral("id.xml.damaged")), !c.read);
    if (!c.read) {
        EXPECT_EQ(readFile(QStringLiteral("id.xml.damaged")), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, Limits,
                         ::testing::Combine(::testing::ValuesIn(limitCases()),
                                            ::testing::Values(Kind::Catalogue, Kind::Application)),
                         [](const ::testing::TestParamInfo<std::tuple<LimitCase, Kind>> &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == Kind::Catalogue ? "_Catalogue"
                                                                                  : "_Application");
                         });

// ---- Memory of a refused document ---------------------------------------------------------

#if defined(_WIN32)
// Windows can neither cap a running process's memory nor reset its peak: the body
// runs, and its peak of committed memory is checked whenever it raised the process's
// peak (otherwise the body stayed below an earlier peak, which says nothing more).
std::string withinMemory(long budget, const std::function<std::string()> &body)
{
    PROCESS_MEMORY_COUNTERS before{}, after{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before))
        return "cannot measure memory";
    std::string failure;
    try {
        failure = body();
    } catch (const std::exception &e) {
        failure = std::string("threw ") + e.what();
    }
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after))
        return "cannot measure memory";
    if (failure.empty() && after.PeakPagefileUsage > before.PeakPagefileUsage) {
        const long long peak = static_cast<long long>(after.PeakPagefileUsage)
                               - static_cast<long long>(before.PagefileUsage);
        if (peak > budget)
            failure = "peak " + std::to_string(peak >> 20) + " MiB above the start";
    }
    return failure;
}
#else
long statusKib(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// Runs body in a forked child that may map no more than budget bytes beyond what it
// holds (AddressSanitizer reserves its shadow up front, so under it only the peak of
// resident memory is checked). The result is empty when body passed within budget.
std::string withinMemory(long budget, const std::function<std::string()> &body)
{
    return inChild([&] {
        const long mapped = statusKib("VmSize") * 1024;
        const rlimit limit{rlim_t(mapped + budget), rlim_t(mapped + budget)};
        // Writing 5 resets the peak of resident memory to what is resident now.
        std::ofstream(/**/ "/proc/self/clear_refs") << "5";
        const long resident = statusKib("VmRSS") * 1024;
        if (mapped <= 0 || resident <= 0
            || (!addressSanitizer && setrlimit(RLIMIT_AS, &limit) != 0))
            return std::string("cannot measure or limit memory");
        std::string failure;
        try {
            failure = body();
        } catch (const std::exception &e) {
            failure = std::string("threw ") + e.what();
        }
        const long peak = statusKib("VmHWM") * 1024 - resident;
        if (failure.empty() && peak > budget)
            failure = "peak " + std::to_string(peak >> 20) + " MiB above the start";
        return failure;
    });
}
#endif

TEST_F(Hostile, EntityBombsAreRefusedInLittleMemory)
{
    const QByteArray x1000(1000, 'x');
    const QByteArray large(100 * 1024, 'l');
    // Each would expand to 10^8 characters (200 MB) or more from a few hundred KB at most.
    const struct
    {
        const char *what;
        QByteArray subset, after;
    } bombs[] = {
        {"character references",
         "<!ENTITY c \"" + times("&#38;b;", 100) + "\"><!ENTITY b \"" + times("&#38;a;", 100)
             + "\"><!ENTITY a \"" + x1000 + "\">",
         "<x>" + times("&c;", 10) + "</x>"},
        {"declared by a parameter entity",
         "<!ENTITY % d \"<!ENTITY b '" + times("&#38;a;", 100) + "'><!ENTITY a '" + x1000
             + "'>\"> %d;",
         "<x>" + times("&b;", 1000) + "</x>"},
        {"one text", "<!ENTITY e \"" + large + "\">", "<x>" + times("&e;", 1000) + "</x>"},
        {"one attribute value", "<!ENTITY e \"" + large + "\">",
         "<x a='" + times("&e;", 1000) + "'/>"},
        {"parameter entities in an entity value",
         "<!ENTITY % p \"" + x1000 + "\"><!ENTITY e \"" + times("%p;", 100000) + "\">", ""},
    };
    for (const auto &bomb : bombs) {
        for (const Kind kind : {Kind::Catalogue, Kind::Application}) {
            SCOPED_TRACE(std::string(bomb.what)
                         + (kind == Kind::Catalogue ? ", catalogue" : ", application"));
            const QByteArray bytes = limitDocument(kind, bomb.subset, bomb.after);
            QFile::remove(path(QStringLiteral("id.xml")));
            QFile::remove(path(QStringLiteral("id_app.xml")));
            if (kind == Kind::Catalogue)
                writeCatalogue(bytes);
            else
                writeInventory(bytes);
            EXPECT_EQ(withinMemory(32 << 20,
                                   [&]() -> std::string {
                                       BackupFilesManager *m =
                                           creatBackupFileManager(root().c_str(), "id");
                                       const bool read =
                                           countInDir(m, "") != 0
                                           || checkFile(m, appFile, "id/ab/x", CategoryViber) != 0;
                                       delete m;
                                       return read ? "the bomb was read" : "";
                                   }),
                      "");
        }
    }
}

// A file's size is only what it claims: a sparse document of 64 GiB holds six bytes.
TEST_F(Hostile, ADocumentsClaimedSizeTakesNoMemory)
{
    writeCatalogue("<root>");
    ASSERT_TRUE(QFile::resize(path(QStringLiteral("id.xml")), qint64(64) << 30));
    EXPECT_EQ(withinMemory(32 << 20,
                           [&]() -> std::string {
                               BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                               const bool read = countInDir(m, "") != 0;
                               delete m;
                               return read ? "the document was read" : "";
                           }),
              "");
}

} // namespace

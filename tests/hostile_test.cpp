// Documents made to hurt a reader: each is either read or not read, quickly, without
// a crash and without letting outside content into the catalogue.
#include "support/TestSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"

namespace {

using Strings = std::vector<std::string>;

class Hostile : public BackupRoot
{
protected:
    void TearDown() override
    {
        delete manager;
    }

    void load(const QByteArray &xml)
    {
        writeCatalogue(xml);
        delete manager;
        manager = creatBackupFileManager(root().c_str(), "id");
        ASSERT_NE(manager, nullptr);
    }

    Strings top() const
    {
        return listing(manager, "");
    }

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
    const struct {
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
    const QString text = QStringLiteral("<root>") + QString::fromLatin1(ordinary)
        + QStringLiteral("</root>");
    QByteArray le, be;
    for (QChar c : text) {
        le += char(c.unicode() & 0xff);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xff);
    }
    const QByteArray inputs[] = {
        "<root><file><name>a\xff\xfe" "b</name></file>" + ordinary + "</root>",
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
    const QByteArray app = "<App><Identify>com.viber</Identify>"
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
    EXPECT_EQ(wanted("<!DOCTYPE a [<!ENTITY e \"" + QByteArray(100 * 1024, 'a') + "\">]><Apps>" + app
                     + "<x>" + QByteArray("&e;").repeated(10000) + "</x></Apps>"),
              0);
}

} // namespace

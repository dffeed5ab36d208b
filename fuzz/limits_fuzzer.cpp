// Internal subsets made from the fuzz bytes: general and parameter entities whose text
// holds character references, references (plain, nested, through a character
// reference, in attribute values), unbalanced markup, declarations and content models.
// The library's limits must say exactly what an unstopped count of the same parser
// says, and no document may crash the library on the stack that a Windows host thread
// has.
#include "FuzzSupport.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "catalogue/CatalogueReader.h"
#include "catalogue/DocumentGuard.h"
#include "support/ReferenceCatalogue.h"

#include <QDomDocument>
#include <QThread>

#include <functional>
#include <memory>

namespace {

// Every byte is taken in a statement of its own: the order in which a compiler
// evaluates arguments must not change the document that bytes make.
class Bytes
{
public:
    Bytes(const uint8_t *data, size_t size) : at(data), end(data + size) {}

    bool empty() const { return at == end; }
    unsigned next() { return at < end ? *at++ : 0u; }
    // Sizes near the limits come up as often as small ones.
    template<size_t N>
    int pick(const int (&choices)[N])
    {
        return choices[next() % N];
    }

private:
    const uint8_t *at, *end;
};

const int lengths[] = {0, 1, 3, 31, 96, 255, 1000, 1023, 1024, 1025, 4096, 32765, 32766};
const int counts[] = {1, 1, 2, 3, 10, 32, 51, 100, 255, 256, 1000, 1024, 1025};
const int levels[] = {1, 5, 24, 25, 200, 254, 255, 256, 257, 600, 1000, 1024, 1025};
// A small pool, so that general and parameter entities also compete for one name.
const char *const names[] = {"a", "b", "c", "d", "e", "f"};

QByteArray name(Bytes &in)
{
    return names[in.next() % 6];
}

// "&name;" (or what sign and name make) repeated.
QByteArray references(Bytes &in, const char *sign)
{
    const QByteArray reference = sign + name(in) + ";";
    return reference.repeated(in.pick(counts));
}

// Text for an entity value between double quotes, or for content.
QByteArray piece(Bytes &in, bool inSubset)
{
    switch (in.next() % 14) {
    case 0: {
        const int length = in.pick(lengths);
        return QByteArray(length, "x ()"[in.next() % 4]);
    }
    case 1: {
        static const char *const characters[] = {"&#38;", "&#60;", "&#37;", "&#40;",
                                                 "&#34;", "&#62;", "&#39;"};
        return characters[in.next() % 7];
    }
    case 2:
        return references(in, "&");
    case 3: // a reference once the value is declared
        return references(in, "&#38;");
    case 4:
        return references(in, "%");
    case 5:
        return references(in, "&#37;");
    case 6:
        return QByteArray("<x>").repeated(in.pick(levels));
    case 7:
        return QByteArray("</x>").repeated(in.pick(levels));
    case 8:
        return "<x a='" + references(in, "&") + "'/>";
    case 9:
        return "<x/>";
    case 10: { // a declaration, for the text of a parameter entity
        const QByteArray declared = name(in);
        const QByteArray inner = references(in, "&#38;");
        return "<!ENTITY " + declared + " '" + inner + QByteArray(in.pick(lengths), 'y') + "'>";
    }
    case 11: {
        const int depth = in.pick(levels);
        const QByteArray open = in.next() % 2 ? "(" : "&#40;";
        return "<!ELEMENT y " + open.repeated(depth) + "z" + QByteArray(")").repeated(depth) + ">";
    }
    case 12:
        return inSubset ? "<!ATTLIST x a CDATA '" + references(in, "&") + "'>"
                        : QByteArray("&amp;");
    default:
        return "<!-- (( -->";
    }
}

QByteArray value(Bytes &in)
{
    QByteArray text;
    for (unsigned n = in.next() % 6; n > 0; --n)
        text += piece(in, true);
    return text;
}

QByteArray subset(Bytes &in)
{
    QByteArray out;
    for (unsigned n = in.next() % 8; n > 0 && !in.empty(); --n) {
        switch (in.next() % 6) {
        case 0:
        case 1: {
            const QByteArray declared = name(in);
            out += "<!ENTITY " + declared + " \"" + value(in) + "\">";
            break;
        }
        case 2: {
            const QByteArray declared = name(in);
            out += "<!ENTITY % " + declared + " \"" + value(in) + "\">";
            break;
        }
        case 3:
            out += "%" + name(in) + "; ";
            break;
        default:
            out += piece(in, true);
            break;
        }
    }
    return out;
}

// The content of the root element: written-out levels are closed again, so that many
// documents are well-formed unless their entities open or close levels.
QByteArray content(Bytes &in)
{
    QByteArray out, closing;
    for (unsigned n = in.next() % 6; n > 0; --n) {
        switch (in.next() % 4) {
        case 0: {
            const int depth = in.pick(levels);
            out += QByteArray("<w>").repeated(depth);
            closing.prepend(QByteArray("</w>").repeated(depth));
            break;
        }
        case 1:
            out += "<v>" + references(in, "&") + "</v>";
            break;
        default:
            out += piece(in, false);
            break;
        }
    }
    return out + closing;
}

// Deepest element level of a tree, without recursion.
int treeDepth(const QDomNode &top)
{
    int deepest = 0, depth = 0;
    QDomNode node = top.firstChild();
    while (!node.isNull()) {
        if (node.isElement())
            deepest = qMax(deepest, depth + 1);
        if (node.hasChildNodes()) {
            node = node.firstChild();
            ++depth;
            continue;
        }
        while (!node.isNull() && node.nextSibling().isNull()) {
            node = node.parentNode();
            if (--depth < 0)
                return deepest;
        }
        if (!node.isNull())
            node = node.nextSibling();
    }
    return deepest;
}

// A host thread on Windows has a 1 MB stack.
void onHostThread(const std::function<void()> &body)
{
    std::unique_ptr<QThread> thread(QThread::create(body));
    thread->setStackSize(1024 * 1024);
    thread->start();
    thread->wait();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in(data, size);
    const bool application = in.next() % 2;
    const QByteArray declarations = subset(in);
    const QByteArray body = content(in);
    const QByteArray bytes =
        application
            ? "<!DOCTYPE Apps [" + declarations
                  + "]><Apps><App><Identify>com.viber</Identify>"
                    "<Container>/private/var/mobile/Containers/Data/Application/V</Container></App>"
                  + body + "</Apps>"
            : "<!DOCTYPE root [" + declarations + "]><root><file><name>ok</name></file>" + body
                  + "</root>";

    // The parser's own view, counted apart from the library and never stopped near a
    // limit.
    const reference::ParserView view = reference::parserView(bytes);
    // Both counts refuse such an entity; it would mean that the parser reads text that
    // it never declared.
    if (view.undeclaredEntity)
        fuzz::fail("the parser started an entity that it had not declared");

    bool within = false, parsed = false;
    int depth = 0;
    QString tree;
    onHostThread([&] {
        within = backupfiles::withinDocumentLimits(bytes);
        QDomDocument document;
        parsed = backupfiles::parseDocument(bytes, document);
        depth = treeDepth(document);
        tree = document.toString();
    });
    if (within != view.withinLimits())
        fuzz::fail("the limits and the parser's own count disagree");
    if (parsed && (!within || depth > backupfiles::maxNestingDepth))
        fuzz::fail("a document past the limits was parsed");
    // Within the limits the tree must be the one QDomDocument::setContent(bytes) builds.
    if (within) {
        QDomDocument plain;
        const bool plainParsed = plain.setContent(bytes);
        if (parsed != plainParsed || (parsed && tree != plain.toString()))
            fuzz::fail("a document within the limits gave another tree than setContent");
    }

    // The whole library, on the same stack, with the document in either role.
    const auto *raw = reinterpret_cast<const uint8_t *>(bytes.constData());
    fuzz::writeFile(application ? "id_app.xml" : "id.xml", raw, static_cast<size_t>(bytes.size()));
    fuzz::removeFile(application ? "id.xml" : "id_app.xml");
    onHostThread([&] {
        BackupFilesManager *manager = creatBackupFileManager(fuzz::root().c_str(), "id");
        const bool read =
            application ? checkFile(manager,
                                    "/var/mobile/Containers/Data/Application/V/Documents/db.sqlite",
                                    "id/ab/x", CategoryViber)
                              == 1
                        : countInDir(manager, "") == 1;
        if (read != parsed)
            fuzz::fail("the library read a document otherwise than its parse");
        delete manager; // without saving
    });
    return 0;
}

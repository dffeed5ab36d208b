// Well-formed catalogue documents in forms the library never writes, for comparing the
// general reader with the tree reader.
#ifndef BACKUPFILES_OTHERFORMS_H
#define BACKUPFILES_OTHERFORMS_H

#include <QByteArray>

#include <functional>

namespace reference {

// A document of a few directories and loose files whose every choice is taken from
// choose(n), a number below n: comments, processing instructions, CDATA sections,
// character and entity references (internal entities declared in the subset, holding
// text or whole entries), text split among them, white space of every kind between
// tags and inside them, attributes in any order and quoting, fields in any order,
// repeated, empty or holding elements, unknown elements (some holding entries), nested
// directories, files holding files, odd numbers. choose may run dry by giving 0.
QByteArray otherFormDocument(const std::function<unsigned(unsigned)> &choose);

} // namespace reference

#endif // BACKUPFILES_OTHERFORMS_H

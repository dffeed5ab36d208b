// Shared by the fuzz targets: a private backup root, made once per process.
#ifndef BACKUPFILES_FUZZSUPPORT_H
#define BACKUPFILES_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The root folder (created on first use) in which the targets write their documents.
const std::string &root();
void writeFile(const std::string &name, const uint8_t *data, size_t size);
std::string readFile(const std::string &name);
void removeFile(const std::string &name);

[[noreturn]] void fail(const char *what);

} // namespace fuzz

#endif // BACKUPFILES_FUZZSUPPORT_H

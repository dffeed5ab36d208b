/* Export macro of the backupfiles library. */
#ifndef BACKUPFILES_EXPORT_H
#define BACKUPFILES_EXPORT_H

/* CMake defines backupfiles_EXPORTS while it compiles the shared library; a compiler
 * run by hand that defines it selects the exporting branch as well. BACKUPFILES_STATIC
 * is for a program that links the library's code itself, as the project's own fault
 * tests do. */
#if defined(_WIN32)
#if defined(backupfiles_EXPORTS)
#define BACKUPFILES_EXPORT __declspec(dllexport)
#elif defined(BACKUPFILES_STATIC)
#define BACKUPFILES_EXPORT
#else
#define BACKUPFILES_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define BACKUPFILES_EXPORT __attribute__((visibility("default")))
#else
#define BACKUPFILES_EXPORT
#endif

#endif /* BACKUPFILES_EXPORT_H */

# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the -posix thread model)
# against a Qt built for that target. The Qt prefix comes from BACKUPFILES_MINGW_QT
# (a cache variable or the environment); scripts/windows-check builds one there, and
# GoogleTest for the unit tests in BACKUPFILES_MINGW_GTEST.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BACKUPFILES_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BACKUPFILES_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BACKUPFILES_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BACKUPFILES_MINGW_TRIPLET}-windres)

if(NOT BACKUPFILES_MINGW_QT)
    if(DEFINED ENV{BACKUPFILES_MINGW_QT})
        set(BACKUPFILES_MINGW_QT "$ENV{BACKUPFILES_MINGW_QT}")
    else()
        set(BACKUPFILES_MINGW_QT /var/cache/backupfiles/mingw-qt-5.15-Bkf)
    endif()
endif()
set(BACKUPFILES_MINGW_QT "${BACKUPFILES_MINGW_QT}" CACHE PATH "Qt 5 built for MinGW-w64")
if(NOT BACKUPFILES_MINGW_GTEST)
    if(DEFINED ENV{BACKUPFILES_MINGW_GTEST})
        set(BACKUPFILES_MINGW_GTEST "$ENV{BACKUPFILES_MINGW_GTEST}")
    else()
        set(BACKUPFILES_MINGW_GTEST /var/cache/backupfiles/mingw-gtest)
    endif()
endif()
set(BACKUPFILES_MINGW_GTEST "${BACKUPFILES_MINGW_GTEST}" CACHE PATH "GoogleTest built for MinGW-w64")
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BACKUPFILES_MINGW_QT BACKUPFILES_MINGW_GTEST)

# Only the MinGW sysroot and the cross Qt: the same machine's Linux Qt must never be
# found, or the DLL would be linked against ELF libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${BACKUPFILES_MINGW_TRIPLET} "${BACKUPFILES_MINGW_QT}"
    "${BACKUPFILES_MINGW_GTEST}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Qt5_DIR "${BACKUPFILES_MINGW_QT}/lib/cmake/Qt5" CACHE PATH "" FORCE)

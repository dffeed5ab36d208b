# The package a Windows host drops in, made by `cpack -G ZIP` in a MinGW build folder:
# bin/ holds backupfiles.dll and exactly the DLLs it loads (found in its import
# tables, and in theirs), lib/ the import libraries (libbackupfiles.dll.a for MinGW,
# backupfiles.lib for MSVC, and the backupfiles.def that the latter is made from),
# include/ the headers, examples/ the C example.

# The linker writes every export; the .def keeps the undecorated C names, the only
# ones another compiler can call. dlltool makes the MSVC import library from it.
set(BACKUPFILES_DEF_ALL ${CMAKE_CURRENT_BINARY_DIR}/backupfiles-all.def)
set(BACKUPFILES_DEF ${CMAKE_CURRENT_BINARY_DIR}/backupfiles.def)
set(BACKUPFILES_MSVC_LIB ${CMAKE_CURRENT_BINARY_DIR}/backupfiles.lib)
target_link_options(backupfiles PRIVATE "LINKER:--output-def,${BACKUPFILES_DEF_ALL}")
if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${BACKUPFILES_MINGW_TRIPLET}-dlltool dlltool REQUIRED)
endif()
add_custom_command(OUTPUT ${BACKUPFILES_DEF} ${BACKUPFILES_MSVC_LIB}
    COMMAND ${CMAKE_COMMAND} -DIN=${BACKUPFILES_DEF_ALL} -DOUT=${BACKUPFILES_DEF}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/CExportsDef.cmake
    COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${BACKUPFILES_DEF}
            --dllname $<TARGET_FILE_NAME:backupfiles> --output-lib ${BACKUPFILES_MSVC_LIB}
    DEPENDS backupfiles ${CMAKE_CURRENT_SOURCE_DIR}/CExportsDef.cmake
    VERBATIM)
add_custom_target(backupfiles_msvc_import ALL DEPENDS ${BACKUPFILES_DEF} ${BACKUPFILES_MSVC_LIB})
install(FILES ${BACKUPFILES_DEF} ${BACKUPFILES_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Where the DLLs that the library imports are found: the Qt it was built with and the
# compiler's runtime. What is found nowhere there is Windows' own and is not shipped.
# (CMake's file(GET_RUNTIME_DEPENDENCIES) looks for the lower-cased names, which a
# case-sensitive file system of a cross build does not hold.)
set(_backupfiles_runtime_dirs "$<TARGET_FILE_DIR:Qt5::Core>")
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE _backupfiles_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_backupfiles_dll}")
        get_filename_component(_backupfiles_dir "${_backupfiles_dll}" DIRECTORY)
        list(APPEND _backupfiles_runtime_dirs "${_backupfiles_dir}")
    endif()
endforeach()
set(_backupfiles_images "$<TARGET_FILE:backupfiles>")
if(TARGET backupfiles_tool)
    list(APPEND _backupfiles_images "$<TARGET_FILE:backupfiles_tool>")
endif()
install(CODE "
    set(IMAGES \"${_backupfiles_images}\")
    set(DIRECTORIES \"${_backupfiles_runtime_dirs}\")
    set(OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/RuntimeDlls.cmake\")
")

install(FILES ${PROJECT_SOURCE_DIR}/examples/host_example.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
    DESTINATION examples)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/WindowsPackageReadme.txt DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME backupfiles)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME backupfiles-${PROJECT_VERSION}-win64)
include(CPack)

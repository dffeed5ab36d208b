# Installs the built project into a scratch prefix and builds the C example host
# against the installation twice, with find_package(BackupFiles) and with pkg-config,
# both without Qt, and a C++ host of the class with its component; each one runs, and
# the installed tool's verify finds nothing in the backup the C example leaves. Run
# as a CTest test:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... -DGENERATOR=...
#         [-DCONFIG=...] [-DC_COMPILER=...] [-DCXX_COMPILER=...] [-DSANITIZE=ON]
#         -P PackageTest.cmake
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR GENERATOR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "PackageTest.cmake needs -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

set(config_options)
if(CONFIG)
    set(config_options --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_options}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

# What a host project finds in the prefix.
foreach(file
        include/backupfiles/backupfiles.h
        include/backupfiles/backupfiles_export.h
        include/backupfiles/BackupFilesManager.h
        ${LIBDIR}/cmake/BackupFiles/BackupFilesConfig.cmake
        ${LIBDIR}/cmake/BackupFiles/BackupFilesConfigVersion.cmake
        ${LIBDIR}/cmake/BackupFiles/BackupFilesTargets.cmake
        ${LIBDIR}/pkgconfig/backupfiles.pc)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "the installation lacks ${file}")
    endif()
endforeach()
if(CMAKE_HOST_UNIX AND NOT CMAKE_HOST_APPLE)
    # The linker's name and the SONAME are links to the one real file.
    file(GLOB real "${prefix}/${LIBDIR}/libbackupfiles.so.*.*.*")
    foreach(link libbackupfiles.so libbackupfiles.so.1)
        if(NOT IS_SYMLINK "${prefix}/${LIBDIR}/${link}")
            message(FATAL_ERROR "${LIBDIR}/${link} is not a symbolic link")
        endif()
    endforeach()
    if(NOT real)
        message(FATAL_ERROR "the installation lacks libbackupfiles.so.X.Y.Z")
    endif()
    # The installed tool runs with the installed library.
    execute_process(COMMAND "${prefix}/bin/backupfiles" --version
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output MATCHES "^backupfiles ")
        message(FATAL_ERROR "the installed tool does not run:\n${output}")
    endif()
    set(tool_runs ON)
    # Its manual page and bash completion, made from its command table.
    foreach(pair "share/man/man1/backupfiles.1;^\\.TH BACKUPFILES 1"
                 "share/bash-completion/completions/backupfiles;complete -o filenames -F _backupfiles backupfiles")
        list(GET pair 0 file)
        list(GET pair 1 expected)
        if(NOT EXISTS "${prefix}/${file}")
            message(FATAL_ERROR "the installation lacks ${file}")
        endif()
        file(READ "${prefix}/${file}" content)
        if(NOT content MATCHES "${expected}" OR NOT content MATCHES "recover")
            message(FATAL_ERROR "${file} is not the tool's own:\n${content}")
        endif()
    endforeach()
endif()

# The example asks for the version it is written for: the project's.
file(STRINGS "${SOURCE_DIR}/src/api/backupfiles.h" version_lines
    REGEX "#define BACKUPFILES_VERSION_(MAJOR|MINOR) ")
string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*" "\\1.\\2" version "${version_lines}")
file(READ "${SOURCE_DIR}/examples/CMakeLists.txt" example_project)
if(NOT example_project MATCHES "find_package\\(BackupFiles ${version} CONFIG")
    message(FATAL_ERROR "examples/CMakeLists.txt does not ask for BackupFiles ${version}")
endif()

set(compiler_options)
if(C_COMPILER)
    list(APPEND compiler_options "-DCMAKE_C_COMPILER=${C_COMPILER}")
endif()
if(CXX_COMPILER)
    list(APPEND compiler_options "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
# A sanitized library needs its runtime in the program that loads it.
if(SANITIZE)
    list(APPEND compiler_options "-DCMAKE_C_FLAGS=-fsanitize=address,undefined"
                                 "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined"
                                 "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()

# Builds a consumer project, runs it in a fresh folder and checks what it printed.
function(build_and_run name source_dir expected)
    set(binary "${WORK_DIR}/${name}")
    set(root "${WORK_DIR}/${name}-root")
    file(MAKE_DIRECTORY "${root}")
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}"
            --build-and-test "${source_dir}" "${binary}"
            --build-generator "${GENERATOR}"
            --build-options "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                            ${compiler_options} ${ARGN}
            --test-command "${binary}/${name}" "${root}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output MATCHES "${expected}")
        message(FATAL_ERROR "${name} failed:\n${output}")
    endif()
    if(NOT EXISTS "${root}/c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab.xml")
        message(FATAL_ERROR "${name} wrote no catalogue document")
    endif()
endfunction()

# The C example must build where Qt's development files are not to be had: Qt's CMake
# package is switched off and pkg-config sees no folder but the package's own. Its
# compile line then holds nothing of Qt (include folders, QT_ defines, Qt's -fPIC), and
# its link line no Qt library.
function(check_qt_free name)
    set(binary "${WORK_DIR}/${name}")
    file(READ "${binary}/compile_commands.json" commands)
    if(NOT commands MATCHES "host_example\\.c")
        message(FATAL_ERROR "${name}: no compile line for host_example.c:\n${commands}")
    endif()
    if(commands MATCHES "[Qq][Tt]5|QT_|-fPIC")
        message(FATAL_ERROR "${name}: Qt on the C example's compile line:\n${commands}")
    endif()
    file(GLOB_RECURSE link_lines "${binary}/CMakeFiles/host_example.dir/link.txt")
    foreach(file IN LISTS link_lines)
        file(READ "${file}" line)
        if(line MATCHES "Qt5")
            message(FATAL_ERROR "${name}: Qt on the C example's link line:\n${line}")
        endif()
    endforeach()
    message(STATUS "${name}: no Qt on its compile line")
endfunction()

find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs backupfiles
    RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE flags)
if(NOT result EQUAL 0 OR flags MATCHES "Qt" OR NOT flags MATCHES "-lbackupfiles")
    message(FATAL_ERROR "pkg-config --cflags --libs backupfiles:\n${flags}")
endif()
execute_process(COMMAND "${PKG_CONFIG}" --static --libs backupfiles
    RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE flags)
if(NOT result EQUAL 0 OR NOT flags MATCHES "-lQt5Core")
    message(FATAL_ERROR "pkg-config --static --libs backupfiles lacks Qt:\n${flags}")
endif()

foreach(way find_package pkg-config)
    if(way STREQUAL "pkg-config")
        set(option ON)
    else()
        set(option OFF)
    endif()
    build_and_run(host_example "${SOURCE_DIR}/examples" "released: 0"
        "-DBACKUPFILES_EXAMPLE_PKG_CONFIG=${option}" -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON)
    check_qt_free(host_example)
    # A real session: the installed tool finds nothing in the backup it leaves.
    if(tool_runs)
        execute_process(COMMAND "${prefix}/bin/backupfiles" verify "${WORK_DIR}/host_example-root"
                c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "backupfiles verify on the C example's backup (exit ${result}):\n${output}")
        endif()
        message(STATUS "backupfiles verify on the C example's backup: ${output}")
    endif()
    file(RENAME "${WORK_DIR}/host_example" "${WORK_DIR}/host_example-${way}")
    file(RENAME "${WORK_DIR}/host_example-root" "${WORK_DIR}/host_example-${way}-root")
    message(STATUS "C example built with ${way} and without Qt: ok")
endforeach()

# A C++ host of the class, through the component that brings Qt.
unset(ENV{PKG_CONFIG_LIBDIR})
build_and_run(manager_consumer "${SOURCE_DIR}/tests/package/manager" "listed: 1, saved: 0")
message(STATUS "C++ host of BackupFiles::manager: ok")

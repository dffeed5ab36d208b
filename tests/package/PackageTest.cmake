# Installs the built project into a scratch prefix and builds the C example host
# against the installation twice, with find_package(BackupFiles) and with pkg-config,
# running it each time. Run as a CTest test:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... -DGENERATOR=...
#         [-DCONFIG=...] [-DC_COMPILER=...] -P PackageTest.cmake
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
endif()

set(compiler_options)
if(C_COMPILER)
    set(compiler_options "-DCMAKE_C_COMPILER=${C_COMPILER}")
endif()
# A sanitized library needs its runtime in the program that loads it.
if(SANITIZE)
    list(APPEND compiler_options "-DCMAKE_C_FLAGS=-fsanitize=address,undefined"
                                 "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
foreach(way find_package pkg-config)
    if(way STREQUAL "pkg-config")
        set(option ON)
    else()
        set(option OFF)
    endif()
    set(root "${WORK_DIR}/${way}-root")
    file(MAKE_DIRECTORY "${root}")
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}"
            --build-and-test "${SOURCE_DIR}/examples" "${WORK_DIR}/${way}"
            --build-generator "${GENERATOR}"
            --build-options "-DCMAKE_PREFIX_PATH=${prefix}" "-DBACKUPFILES_EXAMPLE_PKG_CONFIG=${option}"
                            ${compiler_options}
            --test-command "${WORK_DIR}/${way}/host_example" "${root}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output MATCHES "released: 0")
        message(FATAL_ERROR "the example built with ${way} failed:\n${output}")
    endif()
    if(NOT EXISTS "${root}/c5e2a9d04b7f3186e0d92c4a7b15f83e6d2049ab.xml")
        message(FATAL_ERROR "the example built with ${way} wrote no catalogue document")
    endif()
    message(STATUS "example built with ${way}: ok")
endforeach()

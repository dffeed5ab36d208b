# Checks that the library exports exactly the flat functions and the members of
# BackupFilesManager: run as cmake -DNM=... -DLIBRARY=... -P ExportedSymbols.cmake
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()

set(flat creatBackupFileManager releaseBackupFileManager checkFile copyFile countInDir
    fileinDirByIdx fileSize fileTime isDir moveFile moveFileoutSnapshot nameInDir
    removeFile updateDir updateFile)
set(members checkFile copyFile countInDir fileTime fileinDirByIdx getSize isDir
    loadBaseInfo moveFile moveFileoutSnapshot nameInDir removeFile saveFilesInfo updateDir
    updateFile checkFileByAPPID parserAppInfo parserFileInfoInFile updateInfoPlist)

string(REPLACE "\n" ";" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
    # Weak copies of Qt's own inline functions appear in unoptimised builds; they are
    # Qt's exports, not ours.
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
        set(symbol ${CMAKE_MATCH_2})
        if(NOT symbol MATCHES "^_(init|fini)$"
           AND NOT (CMAKE_MATCH_1 MATCHES "^[WVu]$" AND NOT symbol MATCHES "BackupFilesManager"))
            list(APPEND exported ${symbol})
        endif()
    endif()
endforeach()

set(problems)
foreach(name IN LISTS flat)
    if(NOT name IN_LIST exported)
        list(APPEND problems "missing flat function ${name}")
    endif()
endforeach()
foreach(name IN LISTS members)
    string(LENGTH ${name} length)
    if(NOT exported MATCHES "_ZN18BackupFilesManager${length}${name}E")
        list(APPEND problems "missing member ${name}")
    endif()
endforeach()
foreach(symbol _ZTV18BackupFilesManager _ZN18BackupFilesManagerC1EPKcS1_
        _ZN18BackupFilesManagerC1ERKS_ _ZN18BackupFilesManagerD0Ev _ZN18BackupFilesManagerD1Ev
        _ZN18BackupFilesManageraSERKS_)
    if(NOT symbol IN_LIST exported)
        list(APPEND problems "missing ${symbol}")
    endif()
endforeach()
foreach(symbol IN LISTS exported)
    if(NOT symbol IN_LIST flat AND NOT symbol MATCHES "^_ZN?[TSVI]*18BackupFilesManager")
        list(APPEND problems "unexpected export ${symbol}")
    endif()
endforeach()

if(problems)
    string(REPLACE ";" "\n  " text "${problems}")
    message(FATAL_ERROR "export table of ${LIBRARY}:\n  ${text}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported symbols, as expected")

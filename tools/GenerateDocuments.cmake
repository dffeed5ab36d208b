# Writes the tool's manual page and bash completion, which the tool makes from its own
# command table:
#   cmake -DTOOL=... -DMAN_PAGE=... -DCOMPLETION=... -P GenerateDocuments.cmake
foreach(variable TOOL MAN_PAGE COMPLETION)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "GenerateDocuments.cmake needs -D${variable}=...")
    endif()
endforeach()
# A sanitized tool must not fail the build over what it leaves at exit.
set(ENV{ASAN_OPTIONS} "detect_leaks=0:$ENV{ASAN_OPTIONS}")
foreach(pair "--man;${MAN_PAGE}" "--bash-completion;${COMPLETION}")
    list(GET pair 0 option)
    list(GET pair 1 file)
    execute_process(COMMAND "${TOOL}" ${option}
        RESULT_VARIABLE result OUTPUT_FILE "${file}.part" ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "backupfiles ${option} failed (${result}): ${error}")
    endif()
    file(RENAME "${file}.part" "${file}")
endforeach()

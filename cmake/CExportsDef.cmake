# Keeps the C functions of a .def written by the linker (--output-def): every export
# whose name is not a C++ one, without ordinals, so that an import library made from
# it binds by name.
file(STRINGS "${IN}" lines)
set(out "LIBRARY backupfiles.dll\nEXPORTS\n")
foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_1}")
        if(NOT name MATCHES "^_Z")
            string(APPEND out "    ${name}\n")
        endif()
    endif()
endforeach()
file(WRITE "${OUT}" "${out}")

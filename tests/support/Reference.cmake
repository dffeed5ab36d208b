# The literal tree reader and writer that the tests and benchmarks compare against.
if(NOT TARGET backupfiles_reference)
    add_library(backupfiles_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/ReferenceCatalogue.cpp)
    target_include_directories(backupfiles_reference PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(backupfiles_reference PUBLIC backupfiles_documents Qt5::Core Qt5::Xml)
    backupfiles_warnings(backupfiles_reference)
endif()

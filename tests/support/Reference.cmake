# The literal references that the tests, fuzz targets and benchmarks compare against:
# the tree reader and writer of the catalogue document, the inventory and the filter
# (which link nothing of the library), and the model of the store and update calls.
if(NOT TARGET backupfiles_reference)
    add_library(backupfiles_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/ReferenceCatalogue.cpp
                ${CMAKE_CURRENT_LIST_DIR}/OtherForms.cpp)
    target_include_directories(backupfiles_reference PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(backupfiles_reference PUBLIC backupfiles_documents Qt5::Core Qt5::Xml)
    backupfiles_warnings(backupfiles_reference)
endif()
if(NOT TARGET backupfiles_reference_inventory)
    add_library(backupfiles_reference_inventory STATIC ${CMAKE_CURRENT_LIST_DIR}/ReferenceInventory.cpp)
    target_include_directories(backupfiles_reference_inventory PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(backupfiles_reference_inventory PUBLIC Qt5::Core Qt5::Xml)
    backupfiles_warnings(backupfiles_reference_inventory)
endif()
if(NOT TARGET backupfiles_store_model)
    add_library(backupfiles_store_model STATIC ${CMAKE_CURRENT_LIST_DIR}/StoreModel.cpp)
    target_include_directories(backupfiles_store_model PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(backupfiles_store_model PUBLIC backupfiles_manager)
    backupfiles_warnings(backupfiles_store_model)
endif()

# The Linux service's journal and its word with systemd (libsystemd): the log's
# lines as journal entries, and sd_notify. A library of their own, so that the
# tests drive them in-process; in every Linux build.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QV_JOURNAL_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(qvignition_service_journal STATIC ${CMAKE_CURRENT_LIST_DIR}/journal_entry.cpp
                                              ${CMAKE_CURRENT_LIST_DIR}/journal_service_manager.cpp)
target_include_directories(qvignition_service_journal PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qvignition_service_journal
    PUBLIC qvignition_service_contract PkgConfig::QV_JOURNAL_SYSTEMD
    PRIVATE qvignition_warnings)

# qm_port: what differs between the tools on POSIX and on Windows (port.h,
# Utf8ToCp1252 of codepage.h, folders.h), for the tools and the installer writer.
if(WIN32)
    add_library(qm_port STATIC ${CMAKE_CURRENT_LIST_DIR}/port_win32.cpp
        ${CMAKE_CURRENT_LIST_DIR}/port_common.cpp ${CMAKE_CURRENT_LIST_DIR}/codepage_win32.cpp
        ${CMAKE_CURRENT_LIST_DIR}/folders_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/folders_common.cpp)
    target_link_libraries(qm_port PRIVATE ntdll)
    # OpenSinkStream's streams: their fwrite and fclose calls are routed.
    target_link_options(qm_port INTERFACE -Wl,--wrap=fwrite -Wl,--wrap=fclose)

    # CLI11 and nlohmann-json are header-only: the host's headers, seen
    # through links in an include folder of their own, so that no other host
    # header reaches the cross compiler.
    set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${host_headers})
    foreach(dir CLI nlohmann)
        if(NOT EXISTS /usr/include/${dir})
            message(FATAL_ERROR "/usr/include/${dir} is missing: scripts/deps installs it")
        endif()
        file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
    endforeach()
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
else()
    add_library(qm_port STATIC ${CMAKE_CURRENT_LIST_DIR}/port_posix.cpp
        ${CMAKE_CURRENT_LIST_DIR}/port_common.cpp ${CMAKE_CURRENT_LIST_DIR}/codepage_iconv.cpp
        ${CMAKE_CURRENT_LIST_DIR}/folders_posix.cpp ${CMAKE_CURRENT_LIST_DIR}/folders_common.cpp)
endif()
# codepage.h, whose Utf8ToCp1252 has its two forms here, lies with the text code.
target_include_directories(qm_port PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../text)

# Makes TARGET a console program for Windows: one file (static C and C++
# libraries) with the application manifest of qminst.manifest (UTF-8 as the
# active code page, run as the invoking user).
function(qminst_windows_program target)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qminst.rc
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/thread_storage_win32.cpp)
    target_link_options(${target} PRIVATE -static -s)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qminst.manifest)
    set_target_properties(${target} PROPERTIES SUFFIX .exe)
endfunction()

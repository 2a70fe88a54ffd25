# The Debian package, made by CPack's DEB generator from the project's own
# install rules (whatever they install, the package carries): scripts/package.sh
# builds it. Included from data/desktop/CMakeLists.txt once the install
# rules exist; expects TUNELARK_APP_ID and TUNELARK_METAINFO_SOURCE.
#
# The package is a plain binary package of an installed tree; no debian/
# source folder is kept, because nothing else of a Debian source package
# (rules, patches, a source upload) is wanted.

# Summary and description come from the AppStream metadata, so the package
# and the software centres say the same. Each <p> becomes one paragraph,
# wrapped to fit a Debian description line.
function(tunelark_wrap_paragraph text width out)
    string(REGEX REPLACE "[ \t\r\n]+" ";" words "${text}")
    set(lines)
    set(line "")
    foreach(word IN LISTS words)
        if(word STREQUAL "")
            continue()
        endif()
        string(LENGTH "${line} ${word}" length)
        if(line STREQUAL "")
            set(line "${word}")
        elseif(length GREATER width)
            list(APPEND lines "${line}")
            set(line "${word}")
        else()
            string(APPEND line " ${word}")
        endif()
    endforeach()
    if(NOT line STREQUAL "")
        list(APPEND lines "${line}")
    endif()
    list(JOIN lines "\n" wrapped)
    set(${out} "${wrapped}" PARENT_SCOPE)
endfunction()

file(READ ${TUNELARK_METAINFO_SOURCE} metainfo)
string(REGEX MATCH "<summary>([^<]*)</summary>" _ "${metainfo}")
set(TUNELARK_SUMMARY "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "<p>[^<]*</p>" paragraphs "${metainfo}")
set(description "")
foreach(p IN LISTS paragraphs)
    string(REGEX REPLACE "</?p>" "" p "${p}")
    tunelark_wrap_paragraph("${p}" 72 wrapped)
    if(NOT description STREQUAL "")
        string(APPEND description "\n\n")
    endif()
    string(APPEND description "${wrapped}")
endforeach()
if(TUNELARK_SUMMARY STREQUAL "" OR description STREQUAL "")
    message(FATAL_ERROR "no <summary> or <p> in ${TUNELARK_METAINFO_SOURCE}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunelark)
set(CPACK_PACKAGE_VENDOR "The Tunelark developers")
set(CPACK_PACKAGE_CONTACT "Tunelark developers <packages@tunelark.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TUNELARK_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${description}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)

# The install rules run with DESTDIR pointing into CPack's staging tree and
# the real prefix, so that paths written into installed files (the desktop
# entry's Exec line) name /usr, not the staging tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps scans every ELF file in the package (the executable and any
# module installed beside it) and computes Depends from the libraries they
# link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window draws its texts in Tahoma when the font is there. Without
# qt6-wayland a Wayland desktop runs the program through XWayland, and one
# with no X server beside it cannot run it at all.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No conffiles: the station list under /usr/lib/tunelark is data that a
# package upgrade replaces; users' updated lists live in their own folders.

include(CPack)

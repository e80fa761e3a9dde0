# cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch folder> -P install_layout.cmake
# Installs the build tree into a fresh prefix and checks that it holds exactly what a package
# should: the two programs, the desktop entry and the icons, and nothing of the demo service
# or the tests.

string(RANDOM LENGTH 8 run)
set(prefix "${WORK_DIR}/install-${run}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(expected
    bin/kovalin
    bin/kovalin-cli
    bin/kovalin-pdf-worker
    share/applications/kovalin.desktop
    share/icons/hicolor/scalable/apps/kovalin.svg)
set(png_sizes 16 24 32 48 64 128 256)
foreach(size IN LISTS png_sizes)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/kovalin.png)
endforeach()
list(SORT expected)

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
set(problems "")
if(NOT installed STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${installed})
    set(extra ${installed})
    list(REMOVE_ITEM extra ${expected})
    string(APPEND problems "missing: ${missing}\nnot expected: ${extra}\n")
endif()

# A PNG's IHDR chunk holds its width and height as 32-bit numbers from byte 16.
foreach(size IN LISTS png_sizes)
    set(png "${prefix}/share/icons/hicolor/${size}x${size}/apps/kovalin.png")
    if(EXISTS "${png}")
        file(READ "${png}" header LIMIT 24 HEX)
        string(SUBSTRING "${header}" 32 8 width_hex)
        string(SUBSTRING "${header}" 40 8 height_hex)
        math(EXPR width "0x${width_hex}")
        math(EXPR height "0x${height_hex}")
        if(NOT header MATCHES "^89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
            string(APPEND problems "${size}x${size}/apps/kovalin.png is not a ${size} px PNG (${width}x${height})\n")
        endif()
    endif()
endforeach()

# The entry must name a program and an icon that the installation holds.
set(entry "${prefix}/share/applications/kovalin.desktop")
if(EXISTS "${entry}")
    file(STRINGS "${entry}" exec REGEX "^Exec=")
    file(STRINGS "${entry}" icon REGEX "^Icon=")
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" program "${exec}")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    if(NOT EXISTS "${prefix}/bin/${program}")
        string(APPEND problems "Exec names ${program}, which is not in bin/\n")
    endif()
    if(NOT EXISTS "${prefix}/share/icons/hicolor/scalable/apps/${icon}.svg")
        string(APPEND problems "Icon names ${icon}, which is not in the hicolor theme\n")
    endif()
endif()

file(REMOVE_RECURSE "${prefix}")
if(problems)
    message(FATAL_ERROR "The installation is not as a package expects:\n${problems}")
endif()

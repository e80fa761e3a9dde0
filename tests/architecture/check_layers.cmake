# Fails when a source file includes a module its layer may not see. Run by CTest:
#   cmake -DSOURCE_DIR=<repo>/src -P check_layers.cmake
#
# The core, bottom to top: base; async, config; platform; environment.h and sync_activity.h; library; store; links and
# browser. A layer includes only layers below it (the library API never sees the book files, the
# store never sees links or the browser hooks). The interface: texts; widgets; browser and offline
# (never each other); shell, which puts them together. Nothing in the core sees the interface,
# and only the QtWebEngine adapter names QtWebEngine.
cmake_minimum_required(VERSION 3.25)

set(rules
    "core/base|core/async core/config core/platform core/environment core/sync_activity core/library core/store core/links core/browser ui/ app/ cli/"
    "core/async|core/config core/platform core/environment core/sync_activity core/library core/store core/links core/browser ui/"
    "core/config|core/async core/platform core/environment core/sync_activity core/library core/store core/links core/browser ui/"
    "core/platform|core/environment core/sync_activity core/library core/store core/links core/browser ui/"
    "core/library|core/store core/links core/browser ui/"
    "core/store|core/links core/browser ui/"
    "core/links|core/browser ui/"
    "core/browser|ui/"
    "ui/widgets|ui/browser ui/offline ui/shell"
    "ui/browser|ui/offline ui/shell"
    "ui/offline|ui/browser ui/shell"
)

set(violations "")
foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 module)
    list(GET parts 1 forbidden)
    string(REPLACE " " ";" forbidden "${forbidden}")
    file(GLOB_RECURSE files "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
            foreach(prefix IN LISTS forbidden)
                string(FIND "${included}" "${prefix}" at)
                if(at EQUAL 0)
                    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                    list(APPEND violations "${shown} includes ${included} (${module} may not see ${prefix})")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

file(GLOB_RECURSE all "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(file IN LISTS all)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
    if(shown MATCHES "^ui/browser/webengine_view\\.(h|cpp)$")
        continue()
    endif()
    file(STRINGS "${file}" engine REGEX "#[ \t]*include[ \t]+<QtWebEngine|#[ \t]*include[ \t]+<QWebEngine")
    if(engine)
        list(APPEND violations "${shown} includes QtWebEngine (only the web view adapter may)")
    endif()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Layer rules broken:\n  ${text}")
endif()
message(STATUS "layers: every include follows the module rules")

# Fails when a source file includes a module its layer may not see, or when a source file belongs to
# no module with a rule (a new folder needs its place in the layers first). Run by CTest:
#   cmake -DSOURCE_DIR=<repo>/src -P check_layers.cmake
#
# The core, bottom to top: base; async, config; platform; library; sync_activity.h; environment.h;
# store; links; browser. A layer includes only layers below it: the library takes the few services
# it needs, never the environment that bundles them; the library API never sees the book files;
# the store never sees links or the browser hooks. The interface sees all of the core; within it,
# bottom to top: its log categories; texts; the translation of them; widgets; viewer; browser and offline (never each other); shell, which puts
# them together. The CLI and the PDF worker see the core only (the worker's messages are the
# core's document layer), the app everything but the CLI, and only the QtWebEngine adapter names
# QtWebEngine.
cmake_minimum_required(VERSION 3.25)

# "module|what it may see". A module is a folder (core/store) or a header with its source
# (core/environment names environment.h and environment.cpp). What it may see lists modules, or
# families ending in "/" (core/ is every module of the core); a module always sees itself.
set(rules
    "core/base|"
    "core/async|core/base"
    "core/config|core/base"
    "core/platform|core/base core/async core/config"
    "core/reading|core/base core/async core/config core/platform"
    "core/document|core/base core/reading"
    "core/library|core/base core/async core/config core/platform"
    "core/sync_activity|core/base core/async core/config core/platform core/library"
    "core/environment|core/base core/async core/config core/platform core/reading core/document core/library core/sync_activity"
    "core/store|core/base core/async core/config core/platform core/reading core/library core/sync_activity core/environment"
    "core/links|core/base core/async core/config core/platform core/reading core/library core/sync_activity core/environment core/store"
    "core/browser|core/base core/async core/config core/platform core/reading core/library core/sync_activity core/environment core/store core/links"
    "ui/log_categories|"
    "ui/texts|core/"
    "ui/translation|core/ ui/texts"
    "ui/speech|core/base core/platform ui/log_categories"
    "ui/widgets|core/ ui/log_categories ui/texts"
    "ui/viewer|core/ ui/log_categories ui/texts ui/widgets"
    "ui/browser|core/ ui/log_categories ui/texts ui/widgets"
    "ui/offline|core/ ui/log_categories ui/texts ui/widgets ui/viewer"
    "ui/shell|core/ ui/"
    "cli|core/"
    "pdf_worker|core/"
    "app|core/ ui/"
)

set(modules "")
foreach(rule IN LISTS rules)
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 module)
    list(APPEND modules "${module}")
endforeach()

# The module a path under the source folder belongs to, or "" when no rule names it.
function(module_of path result)
    set(found "")
    foreach(module IN LISTS modules)
        if(path MATCHES "^${module}/" OR path MATCHES "^${module}\\.(h|cpp)$")
            set(found "${module}")
        endif()
    endforeach()
    set(${result} "${found}" PARENT_SCOPE)
endfunction()

set(violations "")
file(GLOB_RECURSE all RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT all)
foreach(shown IN LISTS all)
    module_of("${shown}" module)
    if(module STREQUAL "")
        list(APPEND violations "${shown} belongs to no module with a layer rule")
        continue()
    endif()
    list(FIND modules "${module}" at)
    list(GET rules ${at} rule)
    string(REPLACE "|" ";" parts "${rule}")
    list(LENGTH parts count)
    set(allowed "")
    if(count GREATER 1)
        list(GET parts 1 allowed)
        string(REPLACE " " ";" allowed "${allowed}")
    endif()

    file(STRINGS "${SOURCE_DIR}/${shown}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
        module_of("${included}" target)
        if(target STREQUAL "")
            # A file beside the includer, or one the build generates.
            if(included MATCHES "^(core|ui|app|cli)/")
                list(APPEND violations "${shown} includes ${included}, which belongs to no module with a layer rule")
            endif()
            continue()
        endif()
        if(target STREQUAL module)
            continue()
        endif()
        set(seen FALSE)
        foreach(entry IN LISTS allowed)
            if(target STREQUAL entry)
                set(seen TRUE)
            elseif(entry MATCHES "/$")
                string(FIND "${target}" "${entry}" prefix)
                if(prefix EQUAL 0)
                    set(seen TRUE)
                endif()
            endif()
        endforeach()
        if(NOT seen)
            list(APPEND violations "${shown} includes ${included} (${module} may not see ${target})")
        endif()
    endforeach()

    if(NOT shown MATCHES "^ui/browser/webengine_view\\.(h|cpp)$")
        file(STRINGS "${SOURCE_DIR}/${shown}" engine REGEX "#[ \t]*include[ \t]+<QtWebEngine|#[ \t]*include[ \t]+<QWebEngine")
        if(engine)
            list(APPEND violations "${shown} includes QtWebEngine (only the web view adapter may)")
        endif()
    endif()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Layer rules broken:\n  ${text}")
endif()
list(LENGTH all files)
message(STATUS "layers: every include of the ${files} files follows the module rules")

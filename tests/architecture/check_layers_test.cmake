# Plants one broken include at a time in a copy of the source tree and expects check_layers.cmake to
# name it; the untouched copy must pass. Run by CTest:
#   cmake -DSOURCE_DIR=<repo>/src -DCHECK=<check_layers.cmake> -DWORK_DIR=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

# "file to plant in|line planted|what the check must say"
set(cases
    "core/library/library_client.h|#include \"core/environment.h\"|core/library may not see core/environment"
    "core/sync_activity.h|#include \"core/environment.h\"|core/sync_activity may not see core/environment"
    "core/environment.cpp|#include \"core/store/book_store.h\"|core/environment may not see core/store"
    "core/base/error.h|#include \"core/async/task_runner.h\"|core/base may not see core/async"
    "core/store/book_sync.cpp|#include \"core/links/link_router.h\"|core/store may not see core/links"
    "core/platform/preferences.cpp|#include \"ui/texts.h\"|core/platform may not see ui/texts"
    "ui/viewer/book_reader.cpp|#include \"ui/offline/shelf_page.h\"|ui/viewer may not see ui/offline"
    "ui/widgets/title_bar.cpp|#include \"ui/viewer/pdf_page_view.h\"|ui/widgets may not see ui/viewer"
    "ui/browser/browser_screen.cpp|#include \"ui/offline/shelf_page.h\"|ui/browser may not see ui/offline"
    "ui/offline/shelf_page.cpp|#include \"ui/browser/browser_screen.h\"|ui/offline may not see ui/browser"
    "ui/texts.cpp|#include \"ui/widgets/spinner.h\"|ui/texts may not see ui/widgets"
    "cli/main.cpp|#include \"ui/texts.h\"|cli may not see ui/texts"
    "app/main.cpp|#include \"cli/commands.h\"|app may not see cli"
    "core/unplaced/new_service.h|#pragma once|core/unplaced/new_service.h belongs to no module with a layer rule"
    "ui/browser/browser_screen.cpp|#include <QWebEngineView>|browser_screen.cpp includes QtWebEngine"
)

function(run_check tree result output)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK} RESULT_VARIABLE code OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    set(${result} "${code}" PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
set(tree "${WORK_DIR}/src")
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/" DESTINATION "${tree}")
run_check("${tree}" code out)
if(NOT code EQUAL 0)
    list(APPEND failures "the untouched tree fails:\n${out}")
endif()

foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 file)
    list(GET parts 1 line)
    list(GET parts 2 expected)
    set(planted "${tree}/${file}")
    set(before "")
    if(EXISTS "${planted}")
        file(READ "${planted}" before)
    endif()
    file(APPEND "${planted}" "\n${line}\n")
    run_check("${tree}" code out)
    string(FIND "${out}" "${expected}" at)
    if(code EQUAL 0 OR at EQUAL -1)
        list(APPEND failures "${line} in ${file} was not reported as \"${expected}\":\n${out}")
    endif()
    if(before STREQUAL "")
        file(REMOVE "${planted}")
    else()
        file(WRITE "${planted}" "${before}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
list(LENGTH cases count)
message(STATUS "layers: all ${count} planted violations were caught")

# Fails when a text of the screens has no finished English, or the Indonesian file an unfinished
# entry. lupdate reads the interface's sources into a copy of the English translation, where a new
# or changed text arrives unfinished; the Indonesian file is kept by hand and checked as it is.
# Run by CTest:
#   cmake -DLUPDATE=<lupdate> -DSOURCE_DIR=<repo>/src/ui -DTRANSLATIONS=<repo>/translations
#         -DWORK_DIR=<scratch folder> -P check_translations.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY_FILE "${TRANSLATIONS}/kovalin_en.ts" "${WORK_DIR}/kovalin_en.ts")
execute_process(COMMAND "${LUPDATE}" -silent -locations none "${SOURCE_DIR}" -ts "${WORK_DIR}/kovalin_en.ts"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed: ${output}")
endif()

# The source texts of the entries of a .ts file that are unfinished or empty.
function(unfinished_entries ts result)
    file(READ "${ts}" text)
    # A list splits at semicolons, and texts hold some.
    string(REPLACE ";" "&#59;" text "${text}")
    string(REPLACE "</message>" ";" messages "${text}")
    set(found "")
    foreach(message IN LISTS messages)
        if(message MATCHES "type=\"(vanished|obsolete)\"")
            continue()
        endif()
        if(message MATCHES "type=\"unfinished\"" OR message MATCHES "<translation></translation>"
           OR message MATCHES "<translation/>" OR message MATCHES "<numerusform></numerusform>")
            string(REGEX MATCH "<source>([^<]*)</source>" ignored "${message}")
            list(APPEND found "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${result} "${found}" PARENT_SCOPE)
endfunction()

unfinished_entries("${WORK_DIR}/kovalin_en.ts" english)
unfinished_entries("${TRANSLATIONS}/kovalin_id.ts" indonesian)
set(problems "")
foreach(source IN LISTS english)
    string(APPEND problems "\n  no finished English for \"${source}\"")
endforeach()
foreach(source IN LISTS indonesian)
    string(APPEND problems "\n  kovalin_id.ts: unfinished \"${source}\"")
endforeach()
if(problems)
    message(FATAL_ERROR "Translations to finish (update kovalin_en.ts with "
                        "`cmake --build <build> --target update_translations`, then translate):${problems}")
endif()
message(STATUS "Every text of the screens has its English")

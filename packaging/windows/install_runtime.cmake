# Runs at install time on Windows, after the programs are in bin/, so that bin/ runs on a machine
# with nothing else installed. The install(CODE) before it in CMakeLists.txt sets
# KOVALIN_WINDEPLOYQT and KOVALIN_DLL_DIRS.

set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")

# Qt's part: its DLLs, plugins, translations and the web engine's helper process, resources and
# locales, laid out beside kovalin.exe where Qt and the web engine look first. The compiler
# runtime comes from InstallRequiredSystemLibraries instead of windeployqt's installer copy.
execute_process(
    COMMAND "${KOVALIN_WINDEPLOYQT}" --no-compiler-runtime "${bin}/kovalin.exe" "${bin}/kovalin-cli.exe"
    RESULT_VARIABLE deploy_result)
if(NOT deploy_result EQUAL 0)
    message(FATAL_ERROR "windeployqt failed (${deploy_result}): ${KOVALIN_WINDEPLOYQT}")
endif()

# Everything else that anything now in bin/ loads (QtKeychain, QCoro, OpenSSL's libcrypto, and
# whatever those or Qt were built against). Scanning the installed folder rather than the build
# tree also covers the plugins and the helper process that windeployqt has just added.
file(GLOB executables "${bin}/*.exe")
file(GLOB_RECURSE modules "${bin}/*.dll")
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${executables}
    MODULES ${modules}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflicting
    # API sets are names the loader maps to system DLLs; no file carries them.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    DIRECTORIES "${bin}" ${KOVALIN_DLL_DIRS})

# Different files under one DLL name (a copy beside the programs and the original, say): the
# loader of an installed program would take a single one of them, so bin/ gets one as well.
foreach(name IN LISTS conflicting_FILENAMES)
    list(GET conflicting_${name} 0 first)
    message(STATUS "${name} found as ${conflicting_${name}}; installing ${first}")
    list(APPEND resolved "${first}")
endforeach()

if(unresolved)
    message(FATAL_ERROR "No file found for ${unresolved}; add its folder to KOVALIN_RUNTIME_DLL_DIRS")
endif()

# What the system provides stays out, and so does what is already in bin/.
file(TO_CMAKE_PATH "$ENV{SystemRoot}/" system_root)
file(TO_CMAKE_PATH "${bin}/" own_bin)
string(TOLOWER "${system_root}" system_root)
string(TOLOWER "${own_bin}" own_bin)
set(dlls "")
foreach(file IN LISTS resolved)
    file(TO_CMAKE_PATH "${file}" path)
    string(TOLOWER "${path}" path)
    string(FIND "${path}" "${system_root}" in_system)
    string(FIND "${path}" "${own_bin}" in_bin)
    if(NOT in_system EQUAL 0 AND NOT in_bin EQUAL 0)
        list(APPEND dlls "${file}")
    endif()
endforeach()

if(dlls)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE SHARED_LIBRARY FILES ${dlls})
endif()

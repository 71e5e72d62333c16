# The cross build for 64-bit Windows (cmake/mingw-w64.cmake with the Qt and the libraries that
# scripts/windows/ builds): host tools, static libraries, the DLLs beside the executables and
# the tests under Wine.

# The Windows Qt has qtbase only; the translation compiler runs on the build machine.
file(GLOB _host_linguist /usr/lib/*/cmake/Qt5LinguistTools)
list(TRANSFORM _host_linguist REPLACE "/Qt5LinguistTools$" "")
find_package(Qt5LinguistTools 5.15 REQUIRED
    PATHS ${VESTRA_HOST_QT_CMAKE_DIR} ${_host_linguist} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

# A static liblzma must not be declared as imported from a DLL.
set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
# A static libcrypto brings the Windows libraries it calls.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

get_filename_component(VESTRA_WINDOWS_QT_PREFIX "${Qt5_DIR}/../../.." ABSOLUTE)

# Deploy: everything the executables load, beside them in bin/, so that bin/ runs as it is on
# Windows and under Wine. The plugins go into the subdirectories Qt looks for beside the
# executable.
set(_bin ${CMAKE_BINARY_DIR}/bin)
set(_deploy_commands "")
foreach(_module Core Gui Widgets Network Concurrent Test)
    list(APPEND _deploy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
        ${VESTRA_WINDOWS_QT_PREFIX}/bin/Qt5${_module}.dll ${_bin}/)
endforeach()
foreach(_plugin platforms/qwindows platforms/qoffscreen platforms/qminimal
        imageformats/qjpeg imageformats/qgif imageformats/qico styles/qwindowsvistastyle)
    get_filename_component(_dir ${_plugin} DIRECTORY)
    if(EXISTS ${VESTRA_WINDOWS_QT_PREFIX}/plugins/${_plugin}.dll)
        list(APPEND _deploy_commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_bin}/${_dir}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different
                ${VESTRA_WINDOWS_QT_PREFIX}/plugins/${_plugin}.dll ${_bin}/${_dir}/)
    endif()
endforeach()
# The compiler's own runtime: the posix-thread libstdc++ and its helpers.
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
        message(FATAL_ERROR "The MinGW runtime ${_dll} was not found")
    endif()
    list(APPEND _deploy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_path} ${_bin}/)
endforeach()
add_custom_target(vestra_windows_deploy ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_bin}
    ${_deploy_commands}
    COMMENT "Putting the Qt and MinGW DLLs beside the Windows executables")

# Tests run under Wine (the toolchain's emulator) in a private prefix of this build, made once
# by a setup fixture. Tests that need Linux programs of their own stay off.
set(VESTRA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(VESTRA_WINE_ENVIRONMENT
    "WINEPREFIX=${VESTRA_WINE_PREFIX}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=winemenubuilder.exe,winedbg.exe,mscoree,mshtml=d"
    # Programs copied elsewhere (the launcher in the process tests) still find the DLLs. Wine
    # shows the Unix root as drive Z:.
    "WINEPATH=Z:${_bin}"
    "QT_PLUGIN_PATH=Z:${_bin}")
# Not built for Windows: fault injection through Linux file attributes and mounts, nginx and
# its Linux processes (e2e), the process tests (their fixture adopts orphans through prctl and
# /proc; under Wine the launcher process is tested by scripts/windows/wine-launcher-test.sh,
# below) and the platform layer's own tests, which scripts/run-windows-tests.sh already runs.
set(VESTRA_UNBUILT_TESTS tst_chunkwriting tst_packagescan)
set(VESTRA_UNBUILT_TEST_DIRS e2e platform process)
# Built but not yet run under Wine, as cases in them assume Linux: signals to end a child
# (tst_firstinstancetester, tst_democlient), a home directory from $HOME (tst_funneleventsender),
# symbolic links, which Qt makes as .lnk shortcuts here (tst_launcherselfupdater), and two input
# files whose names differ only in letter case (tst_publisher). tst_publisherverify matches the
# report's lines with Linux line ends.
set(VESTRA_WINDOWS_SKIPPED_TESTS tst_firstinstancetester tst_funneleventsender tst_launcherselfupdater
    tst_publisher tst_democlient tst_publisherverify)

function(vestra_platform_test_setup name)
    get_property(_have GLOBAL PROPERTY VESTRA_WINE_FIXTURE)
    if(NOT _have)
        set_property(GLOBAL PROPERTY VESTRA_WINE_FIXTURE TRUE)
        set(_script ${CMAKE_SOURCE_DIR}/tests/platform/wine-prefix.sh)
        add_test(NAME wine_prefix_setup COMMAND bash ${_script} start ${VESTRA_WINE_PREFIX})
        add_test(NAME wine_prefix_cleanup COMMAND bash ${_script} stop ${VESTRA_WINE_PREFIX})
        set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_qt TIMEOUT 300
            ENVIRONMENT "${VESTRA_WINE_ENVIRONMENT}")
        set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_qt TIMEOUT 60
            ENVIRONMENT "${VESTRA_WINE_ENVIRONMENT}")
    endif()
    # A test named after its program needs the DLLs beside it before it runs.
    if(TARGET ${name})
        add_dependencies(${name} vestra_windows_deploy)
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${VESTRA_WINE_ENVIRONMENT})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_qt)
    if(name IN_LIST VESTRA_WINDOWS_SKIPPED_TESTS)
        set_property(TEST ${name} PROPERTY DISABLED TRUE)
    endif()
endfunction()

# The launcher as a player runs it, under Wine + Xvfb against nginx on 127.0.0.1: first launch
# and self-update. The Windows store is published by a Linux build's vestra-publish, so the test
# exists only when one is named.
set(VESTRA_LINUX_BUILD_DIR "" CACHE PATH "A Linux build of this tree whose bin/vestra-publish publishes the Windows store")
function(vestra_add_wine_launcher_test)
    if(NOT VESTRA_BUILD_TESTS OR NOT VESTRA_LINUX_BUILD_DIR)
        return()
    endif()
    add_test(NAME wine_launcher_process
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows/wine-launcher-test.sh
            ${VESTRA_LINUX_BUILD_DIR} ${CMAKE_BINARY_DIR})
    # Its own prefix, X server and nginx; the long part is Wine making the prefix.
    set_tests_properties(wine_launcher_process PROPERTIES TIMEOUT 900 LABELS wine-process)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vestra_add_wine_launcher_test)

# Cross-compiling for 64-bit Windows with Debian's mingw-w64. The -posix compilers are the ones
# whose libstdc++ has std::thread and std::mutex; the default -win32 ones lack both.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESTRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESTRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESTRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VESTRA_MINGW_TRIPLET}-windres)

# VESTRA_WINDOWS_PREFIXES: further Windows install trees to search, such as the Qt and the
# libraries scripts/windows/ builds into their cache.
set(CMAKE_FIND_ROOT_PATH /usr/${VESTRA_MINGW_TRIPLET} ${VESTRA_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine. The 64-bit loader is taken directly: Debian's "wine" wrapper warns on
# every start when the 32-bit half is not installed.
find_program(VESTRA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VESTRA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VESTRA_WINE})
endif()

# Link zlib and OpenSSL's libcrypto statically: fewer DLLs to carry beside the executables.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# The ZPAQ reference library, built from Debian's source package "zpaq" as a static library of its
# own. scripts/fetch-zpaq-source.sh (run by scripts/install-deps.sh) places the source outside the
# tracked tree; it is never copied into the repository.
set(VESTRA_ZPAQ_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.cache/zpaq" CACHE PATH
    "Directory holding libzpaq.cpp and libzpaq.h from Debian's zpaq source package")
if(NOT EXISTS "${VESTRA_ZPAQ_SOURCE_DIR}/libzpaq.cpp" OR NOT EXISTS "${VESTRA_ZPAQ_SOURCE_DIR}/libzpaq.h")
    message(FATAL_ERROR "libzpaq source not found in ${VESTRA_ZPAQ_SOURCE_DIR}. "
                        "Run: bash scripts/fetch-zpaq-source.sh (or scripts/install-deps.sh), "
                        "or point -DVESTRA_ZPAQ_SOURCE_DIR at a directory holding libzpaq.cpp and libzpaq.h.")
endif()

# libzpaq compiles the ZPAQL programs of a stream to x86-64 code. Elsewhere, and where the host
# forbids executable memory, the interpreter runs them (-DVESTRA_ZPAQ_JIT=OFF).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(VestraZpaqJitDefault ON)
else()
    set(VestraZpaqJitDefault OFF)
endif()
option(VESTRA_ZPAQ_JIT "Let libzpaq compile ZPAQL to machine code" ${VestraZpaqJitDefault})

add_library(vestra_zpaq STATIC "${VESTRA_ZPAQ_SOURCE_DIR}/libzpaq.cpp")
target_include_directories(vestra_zpaq SYSTEM PUBLIC "${VESTRA_ZPAQ_SOURCE_DIR}")
set_target_properties(vestra_zpaq PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(vestra_zpaq PRIVATE -w -O2)
if(NOT WIN32)
    target_compile_definitions(vestra_zpaq PRIVATE unix)
endif()
if(NOT VESTRA_ZPAQ_JIT)
    target_compile_definitions(vestra_zpaq PRIVATE NOJIT)
endif()

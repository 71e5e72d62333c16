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

# A stream carries ZPAQL programs that the decoder runs, and a hostile one may never halt. libzpaq's
# interpreter has no step limit, so the build compiles a copy of libzpaq.cpp (in the build
# directory) whose interpreter loop reports the instructions it runs to
# libzpaq::countZpaqlSteps(), which the decoder supplies and which throws once a blob has used
# its budget. The JIT stays off: its machine code would run uncounted.
function(vestra_zpaq_patch Text Anchor Replacement OutVar)
    string(FIND "${Text}" "${Anchor}" First)
    string(FIND "${Text}" "${Anchor}" Last REVERSE)
    if(First EQUAL -1 OR NOT First EQUAL Last)
        message(FATAL_ERROR "libzpaq.cpp in ${VESTRA_ZPAQ_SOURCE_DIR} does not hold exactly one\n"
                            "${Anchor}\nThe step counting cannot be added: this libzpaq differs from the "
                            "one the build knows. Adapt cmake/Zpaq.cmake to it.")
    endif()
    string(REPLACE "${Anchor}" "${Replacement}" Text "${Text}")
    set(${OutVar} "${Text}" PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VESTRA_ZPAQ_SOURCE_DIR}/libzpaq.cpp")
file(READ "${VESTRA_ZPAQ_SOURCE_DIR}/libzpaq.cpp" VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "namespace libzpaq {\n"
    "namespace libzpaq {\n\n// Supplied by the program: charged after each run of a ZPAQL program, and every 65536\n// instructions within a long one; may throw to stop the decode.\nvoid countZpaqlSteps(U64 steps, int components);\n"
    VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "  pc=hbegin;\n  a=input;\n  while (execute()) ;\n"
    "  pc=hbegin;\n  a=input;\n  U32 steps=0;\n  while (execute())\n    if (++steps==65536) countZpaqlSteps(steps, 0), steps=0;\n  countZpaqlSteps(steps+1, header[6]);\n"
    VestraZpaqText)
set(VestraZpaqPatched "${CMAKE_CURRENT_BINARY_DIR}/vestra-zpaq/libzpaq.cpp")
# Written only when it changes, so that a new configure does not rebuild the library.
file(WRITE "${VestraZpaqPatched}.new" "${VestraZpaqText}")
configure_file("${VestraZpaqPatched}.new" "${VestraZpaqPatched}" COPYONLY)
file(REMOVE "${VestraZpaqPatched}.new")

add_library(vestra_zpaq STATIC "${VestraZpaqPatched}")
target_include_directories(vestra_zpaq SYSTEM PUBLIC "${VESTRA_ZPAQ_SOURCE_DIR}")
set_target_properties(vestra_zpaq PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(vestra_zpaq PRIVATE -w -O2)
target_compile_definitions(vestra_zpaq PRIVATE NOJIT)
if(NOT WIN32)
    target_compile_definitions(vestra_zpaq PRIVATE unix)
endif()

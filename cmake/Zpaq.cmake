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

# A stream carries ZPAQL programs that the decoder runs, and a hostile one may never halt. libzpaq
# has no step limit, so the build compiles a copy of libzpaq.cpp (in the build directory) that
# charges the instructions the programs run, and for each byte decoded through a model
# libzpaq::zpaqlComponentSteps per component, to the thread's libzpaq::zpaqlStepsLeft; when that
# runs out it calls libzpaq::zpaqlStepsExhausted(), which the decoder supplies and which throws.
# The decoder sets the counter for each blob; elsewhere it starts so high that it never runs out.
#  - The interpreter counts each instruction.
#  - The JIT (x86-64) charges where loops start (the targets of backward jumps, and the start) the
#    longest path forward to the next such place; a counter that runs out returns 5 to run(). rcode[8] records whose counter the code uses: a program moved to another thread is
#    compiled again.
# libzpaq compiles the ZPAQL programs of a stream to x86-64 code. Elsewhere, and where the host
# forbids executable memory, the interpreter runs them (-DVESTRA_ZPAQ_JIT=OFF).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(VestraZpaqJitDefault ON)
else()
    set(VestraZpaqJitDefault OFF)
endif()
option(VESTRA_ZPAQ_JIT "Let libzpaq compile ZPAQL to machine code" ${VestraZpaqJitDefault})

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
vestra_zpaq_patch("${VestraZpaqText}" "namespace libzpaq {\n" [=[
namespace libzpaq {

// Supplied by the program: the steps a model's component costs for each decoded byte, and what
// happens when a thread's steps run out (it throws to stop the decode).
extern const U32 zpaqlComponentSteps;
void zpaqlStepsExhausted();
thread_local U64 zpaqlStepsLeft=~U64(0);

static inline void chargeZpaqlSteps(U64 n) {
  if (n>zpaqlStepsLeft) {
    zpaqlStepsLeft=0;
    zpaqlStepsExhausted();
  }
  else zpaqlStepsLeft-=n;
}
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "  pc=hbegin;\n  a=input;\n  while (execute()) ;\n" [=[
  pc=hbegin;
  a=input;
  U32 steps=0;
  while (execute())
    if (++steps==65536) chargeZpaqlSteps(steps), steps=0;
  chargeZpaqlSteps(steps+1+U64(header[6])*zpaqlComponentSteps);
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "  int o=5;  // rcode output index, reserve space for jmp\n" [=[
  int o=16;  // rcode output index, reserve space for jmp and the counter's address at rcode[8]
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "  } while (done>0);\n" [=[
  } while (done>0);

  // Steps are charged where loops start: at the targets of backward jumps, and at the start. From
  // there the code runs forward until it reaches the next such place, so a place's charge is the
  // longest path forward from it that meets none.
  Array<int> vestraWeight(hlen), vestraSkip(hlen), vestraHead(hlen);
  vestraHead[0]=1;
  for (int i=0; i<hlen; ++i) {
    const int op=hcomp[i];
    if (!it[i]) continue;
    int target=-1;
    if (op==255) target=hcomp[i+1]+256*hcomp[i+2];
    if (op==39||op==47||op==63) target=i+2+(hcomp[i+1]<<24>>24);
    if (target>=0 && target<=i) vestraHead[target]=1;
  }
  for (int i=hlen-1; i>=0; --i) {
    const int op=hcomp[i];
    if (!it[i]) continue;
    int next1=i+oplen(hcomp+i), next2=-1;
    if (iserr(op) || op==56 || op==63 || op==255) next1=-1;
    if (op==255) next2=hcomp[i+1]+256*hcomp[i+2];
    if (op==39||op==47||op==63) next2=i+2+(hcomp[i+1]<<24>>24);
    int longest=0;
    if (next1>i && next1<hlen && !vestraHead[next1]) longest=vestraWeight[next1];
    if (next2>i && next2<hlen && !vestraHead[next2] && vestraWeight[next2]>longest)
      longest=vestraWeight[next2];
    vestraWeight[i]=1+longest;
  }
  for (int i=0; i<hlen; ++i)
    if (!vestraHead[i]) vestraWeight[i]=0;
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "        it[i]=o;\n        ++done;\n" [=[
        it[i]=o;
        ++done;
        if (S==8 && vestraWeight[i]>0) {
          put2l(0x48b8, &zpaqlStepsLeft); // mov rax, &counter
          put3(0x488128);               // sub qword [rax], weight
          put4r(U32(vestraWeight[i]));
          put2(0x730a);                 // jae L1
          put1a(0xb8, 5);               // mov eax, 5  ; steps used up
          put1a(0xe9, halt-o-4);        // jmp near halt ; L1:
          vestraSkip[i]=o-it[i];
        }
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "      o=it[i];\n      assert(o>=16 && o<rcode_size);\n" [=[
      o=it[i]+vestraSkip[i];
      assert(o>=16 && o<rcode_size);
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "#else\n  if (!rcode) {\n    allocx(rcode, rcode_size, (hend*10+4096)&-4096);\n" [=[
#else
  if (rcode && *(U64**)&rcode[8]!=&zpaqlStepsLeft)  // compiled on another thread
    allocx(rcode, rcode_size, 0);
  if (!rcode) {
    allocx(rcode, rcode_size, (hend*10+4096)&-4096);
]=] VestraZpaqText)
vestra_zpaq_patch("${VestraZpaqText}" "  a=input;\n  const U32 rc=((int(*)())(&rcode[0]))();\n" [=[
  a=input;
  if (*(U64**)&rcode[8]!=&zpaqlStepsLeft) *(U64**)&rcode[8]=&zpaqlStepsLeft;
  if (header[6]) chargeZpaqlSteps(U64(header[6])*zpaqlComponentSteps);
  const U32 rc=((int(*)())(&rcode[0]))();
  if (rc==5) zpaqlStepsLeft=0, zpaqlStepsExhausted();
]=] VestraZpaqText)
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
if(NOT VESTRA_ZPAQ_JIT)
    target_compile_definitions(vestra_zpaq PRIVATE NOJIT)
endif()
if(NOT WIN32)
    target_compile_definitions(vestra_zpaq PRIVATE unix)
    # The step counter is read for every byte decoded; the library is linked into programs, never
    # loaded later, so its thread-local variable can take the direct access.
    target_compile_options(vestra_zpaq PRIVATE -ftls-model=initial-exec)
endif()

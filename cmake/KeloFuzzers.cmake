# The libFuzzer build (KELO_BUILD_FUZZERS=ON): clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer on every object, and only the code the fuzzers under tests/fuzz
# feed. scripts/fuzz configures it with clang++-16 into build-fuzz/.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELO_BUILD_FUZZERS needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-16")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "KELO_BUILD_FUZZERS needs clang 16 or later, not ${CMAKE_CXX_COMPILER_VERSION}: clang 14 cannot compile <expected>")
endif()

# libstdc++ 12 offers <expected> only when the compiler announces C++20 concepts in full
# (__cpp_concepts >= 202002L, for conditionally trivial special members). clang 16 implements
# those but still announces 201907L (clang 19 is the first to announce 202002L), so the
# announcement is made here.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# Every object is instrumented for coverage and checked; any sanitizer report ends the run
# (a finding), rather than being printed and passed over.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# kelo_fuzzer(<name> SOURCES ... [DEPS ...])
#   A libFuzzer program fuzz_<name> (libFuzzer's main); its seed corpus is corpus/<name>.
function(kelo_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests) # support/TemporaryDirectory.h
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

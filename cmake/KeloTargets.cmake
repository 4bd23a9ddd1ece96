# kelo_library(<name> SOURCES ... [DEPS ...])
#   One static library per source folder, named kelo_<name>; headers are included
#   from src/ ("platform/dispatch/DispatchQueue.h").
function(kelo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kelo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kelo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelo_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelo_test(<name> LABELS ... SOURCES ... [DEPS ...])
#   A GoogleTest executable whose cases are registered with CTest one by one and
#   carry the given labels (unit or integration, plus the service they need). The
#   program links the tests' shared helpers (tests/support, "support/Name.h"). The
#   target unit_tests builds every one labelled unit, and nothing else.
function(kelo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
  if("unit" IN_LIST ARG_LABELS)
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${name})
  endif()
endfunction()

# kelo_benchmark(<name> SOURCES ... [DEPS ...])
function(kelo_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

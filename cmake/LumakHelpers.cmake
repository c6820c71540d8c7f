# lumak_add_library(<name>
#     SOURCES <files...>          sources and headers of the library
#     DEPS <targets...>           libraries it links (propagated)
#     TEST_DEPS <targets...>      extra libraries for its tests only
#     TEST_LABELS <labels...>     e.g. "display" for tests that need an X server
#     TEST_ENVIRONMENT <VAR=value...>  environment of every test run
#     TEST_DATA <dir>)            folder exported to the tests as LUMAK_TESTDATA
#
# Creates the static library lumak_<name>. Every source foo.cpp that has a
# foo_test.cpp beside it contributes that file to one test executable,
# lumak_<name>_test, registered with CTest.
function(lumak_add_library name)
  cmake_parse_arguments(ARG "" "TEST_DATA" "SOURCES;DEPS;TEST_DEPS;TEST_LABELS;TEST_ENVIRONMENT;TESTS" ${ARGN})
  set(target lumak_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMAK_LIBRARY_TARGETS ${target})

  if(NOT LUMAK_TESTS)
    return()
  endif()
  set(tests ${ARG_TESTS})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".cpp")
      string(REGEX REPLACE "\\.cpp$" "_test.cpp" test_src ${src})
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${test_src})
        list(APPEND tests ${test_src})
      endif()
    endif()
  endforeach()
  if(NOT tests)
    return()
  endif()
  add_executable(${target}_test ${tests})
  target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_TEST_DATA)
    target_compile_definitions(${target}_test PRIVATE LUMAK_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TEST_DATA}")
  endif()
  set(labels ${name} ${ARG_TEST_LABELS})
  set(environment)
  if(ARG_TEST_ENVIRONMENT)
    set(environment ENVIRONMENT "${ARG_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target}_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600 ${environment})
endfunction()

# lumak_add_benchmark(<name> SOURCES <files...> DEPS <targets...>)
# A Google Benchmark executable, built only with LUMAK_BENCH.
function(lumak_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LUMAK_BENCH)
    return()
  endif()
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY LUMAK_BENCHMARKS bench_${name})
endfunction()

# Writes <build>/lumak_libraries.txt for the layer check: one line per library, its target name,
# folder, archive, the libraries it links and its sources, tab-separated (lists ';'-separated).
function(lumak_write_library_list)
  get_property(targets GLOBAL PROPERTY LUMAK_LIBRARY_TARGETS)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(sources ${target} SOURCES)
    if(NOT links)
      set(links "")
    endif()
    string(APPEND lines "${target}\t${folder}\t$<TARGET_FILE:${target}>\t${links}\t${sources}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/lumak_libraries.txt CONTENT "${lines}")
endfunction()

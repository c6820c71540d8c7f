# Fuzz targets: one libFuzzer entry point (LLVMFuzzerTestOneInput) per reader of outside bytes.
#
# lumak_add_fuzz_target(<name>
#     SOURCE <file>               the entry point
#     DEPS <targets...>           libraries it links
#     CORPUS <dir>                seed corpus, relative to the calling folder
#     MAX_LEN <bytes>)            longest input libFuzzer makes, where its default (4 KB) is too
#                                 short to reach what the reader must survive (a deeply nested tree)
#
# With LUMAK_FUZZ (clang, `make fuzz`): fuzz_<name>, built with -fsanitize=fuzzer and run by
# `make fuzz` from its seeds, new inputs going to the build folder. With LUMAK_TESTS:
# fuzz_replay_<name>, the same entry point behind a small main that feeds it every seed; CTest runs
# it, so a fixed finding stays fixed.
function(lumak_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS;MAX_LEN" "DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  if(LUMAK_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCE})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set(options)
    if(ARG_MAX_LEN)
      set(options "-max_len=${ARG_MAX_LEN}")
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMAK_FUZZ_TARGETS "$<TARGET_FILE:fuzz_${name}>=${corpus}=${options}")
  endif()
  if(LUMAK_TESTS)
    # The replay main is compiled once for every replay program.
    if(NOT TARGET lumak_fuzz_replay_main)
      add_library(lumak_fuzz_replay_main STATIC ${PROJECT_SOURCE_DIR}/foundation/fuzz/fuzz_replay_main.cpp)
      target_compile_options(lumak_fuzz_replay_main PRIVATE ${LUMAK_TEST_CODE_FLAGS})
    endif()
    add_executable(fuzz_replay_${name} ${ARG_SOURCE})
    target_link_libraries(fuzz_replay_${name} PRIVATE ${ARG_DEPS} lumak_fuzz_replay_main)
    target_compile_options(fuzz_replay_${name} PRIVATE ${LUMAK_TEST_CODE_FLAGS})
    lumak_add_test(NAME FuzzReplay.${name} COMMAND fuzz_replay_${name} ${corpus})
    set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS "fuzz" TIMEOUT 120)
  endif()
endfunction()

# Writes the list of fuzz targets and their corpora for `make fuzz`, one "executable=corpus=options"
# a line,
# and adds lumak_fuzz_targets, which builds them all.
function(lumak_write_fuzz_list)
  if(LUMAK_FUZZ)
    get_property(entries GLOBAL PROPERTY LUMAK_FUZZ_TARGETS)
    set(targets)
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\$<TARGET_FILE:([^>]*)>=.*" "\\1" target "${entry}")
      list(APPEND targets ${target})
    endforeach()
    string(REPLACE ";" "\n" lines "${entries}")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}\n")
    add_custom_target(lumak_fuzz_targets DEPENDS ${targets})
  endif()
endfunction()

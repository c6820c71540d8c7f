# Run by ctest before the tests (script mode): lists the suites of one test program and writes a
# ctest file with one test per suite, "--gtest_filter=<suite>.*". A process per suite instead of
# per test: the start-up of a sanitized test program (libraries, Qt, the leak check at exit) costs
# about a fifth of a second, which summed over every test was half the sanitized test time.
#
# file is the ctest file written; environment a list of VAR=value for every suite; the optional
# last argument the suites that run with no other test beside them.
function(lumak_write_suites program file label timeout environment)
  set(serial "${ARGV5}")
  execute_process(COMMAND "${program}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
  get_filename_component(program_name "${program}" NAME)
  if(NOT result EQUAL 0)
    # A program that cannot list its tests is one test that fails the same way and shows why.
    file(WRITE "${file}"
      "add_test([==[${program_name}.ListsItsTests]==] [==[${program}]==] --gtest_list_tests)\n"
      "set_tests_properties([==[${program_name}.ListsItsTests]==] PROPERTIES LABELS ${label})\n")
    return()
  endif()
  # Suite lines start at the line's beginning and end in "." (a comment may follow); test lines
  # are indented.
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_/]*\\." suite_lines "${listing}")
  set(content "")
  foreach(line IN LISTS suite_lines)
    string(STRIP "${line}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS ${label} TIMEOUT ${timeout}")
    if(environment)
      string(APPEND content " ENVIRONMENT \"")
      list(JOIN environment ";" joined)
      string(APPEND content "${joined}\"")
    endif()
    # list(FIND), not IN_LIST: ctest runs this script without the project's policies.
    list(FIND serial "${suite}" serial_index)
    if(NOT serial_index EQUAL -1)
      string(APPEND content " RUN_SERIAL TRUE")
    endif()
    string(APPEND content ")\n")
  endforeach()
  file(WRITE "${file}" "${content}")
endfunction()

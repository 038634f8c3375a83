# Read by ctest (see tests/CMakeLists.txt): one test per GoogleTest suite of the
# test program, run in a process of its own. A process per single test would
# start ROOT (and, under the sanitizers, map its shadow memory) for each of
# some 270 tests: that start was more than a third of the suite's time. Every
# test still begins in an empty folder of its own (MirovanTest::SetUp).
#
# Set by the including file: exe (the test program), workdir.
execute_process(COMMAND "${exe}" --gtest_list_tests
                WORKING_DIRECTORY "${workdir}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # A test program that cannot even list its tests is one failing test.
  add_test(mirovan_tests.list "${exe}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start at column 0 ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."),
  # their tests are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES
      WORKING_DIRECTORY "${workdir}"
      TIMEOUT 1200)
  endif()
endforeach()

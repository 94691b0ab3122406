# Configures a fresh tree as on a machine without toml++, CLI11 and Eigen
# (find_package switched off for each) and without matplotlib, and checks
# that the suites which need them show up as tests that report themselves
# skipped with the reason, instead of vanishing from the test list.
# Nothing is built.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DCTEST=... -P missing_libraries.cmake
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE=Release -DHEOM_BUILD_TESTS=ON -DHEOM_BUILD_BENCH=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_tomlplusplus=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_Eigen3=ON -DHEOM_PLOTS_AS_WITHOUT_MATPLOTLIB=ON
  RESULT_VARIABLE configured OUTPUT_VARIABLE configure_log ERROR_VARIABLE configure_log)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without the optional libraries failed (${configured}):\n${configure_log}")
endif()

# Each stand-in, with a word of the reason it must print.
set(expected
  "study.unavailable|toml\\+\\+"
  "study.unavailable|CLI11"
  "study.unavailable|Eigen"
  "direct_solves_unavailable|Eigen"
  "slurm.parts_unavailable|study library"
  "slurm.study_unavailable|heom_study"
  "plots.matplotlib_missing|matplotlib")
execute_process(
  COMMAND ${CTEST} --test-dir ${BINARY_DIR} -V -R "unavailable|matplotlib_missing"
  RESULT_VARIABLE tested OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT tested EQUAL 0)
  message(FATAL_ERROR "the stand-in tests did not all end as skipped (${tested}):\n${log}")
endif()
foreach(pair IN LISTS expected)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 word)
  string(REPLACE "." "\\." name_pattern "${name}")
  if(NOT log MATCHES "${name_pattern} [. ]*[*]*Skipped")
    message(FATAL_ERROR "${name} is missing or not skipped:\n${log}")
  endif()
  if(NOT log MATCHES "skipped: [^\n]*${word}")
    message(FATAL_ERROR "no stand-in gives the reason \"${word}\":\n${log}")
  endif()
endforeach()
# The programs that need none of them are still there.
foreach(name program_run program_failures plots.record_fields)
  string(REPLACE "." "\\." name_pattern "${name}")
  execute_process(COMMAND ${CTEST} --test-dir ${BINARY_DIR} -N -R "^${name_pattern}$"
                  OUTPUT_VARIABLE listed)
  if(NOT listed MATCHES "Total Tests: 1")
    message(FATAL_ERROR "${name} is not listed without the optional libraries:\n${listed}")
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY_DIR})

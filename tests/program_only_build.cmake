# Configures a fresh tree with the tests and the benchmarks switched off,
# builds only the program in it, and checks that the configuration looked for
# no test or benchmark library (find_package leaves a cache entry for every
# package it looks for, found or not).
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -P program_only_build.cmake
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE=Release -DHEOM_BUILD_TESTS=OFF -DHEOM_BUILD_BENCH=OFF
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without tests and benchmarks failed (${configured})")
endif()

file(STRINGS ${BINARY_DIR}/CMakeCache.txt looked_for REGEX "^(GTest|GTEST|gtest|benchmark)[A-Za-z_]*[:=]")
if(looked_for)
  message(FATAL_ERROR "a test library was looked for: ${looked_for}")
endif()
if(EXISTS ${BINARY_DIR}/tests OR EXISTS ${BINARY_DIR}/bench)
  message(FATAL_ERROR "the tests or the benchmarks were configured")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target two_level_heom
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building two_level_heom failed (${built})")
endif()
if(NOT EXISTS ${BINARY_DIR}/driver/two_level_heom)
  message(FATAL_ERROR "no program after the build")
endif()
file(REMOVE_RECURSE ${BINARY_DIR})

# norv_library(<name> FOLDER <dir> [INCLUDES ...] DEPS ...): the library norv_<name> from every
# .cpp in <dir>.
# A folder without sources yet becomes an interface library, so dependants link either way.
function(norv_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "INCLUDES;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_FOLDER}/*.cpp)
  if(sources)
    add_library(norv_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(norv_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(norv_${name} ${scope} ${ARG_DEPS})
  if(ARG_INCLUDES)
    target_include_directories(norv_${name} ${scope} ${ARG_INCLUDES})
  endif()
endfunction()

# norv_tests(<folder> DEPS ...): one GoogleTest executable for tests/<folder>, registered with ctest.
function(norv_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name ${folder})
  add_executable(norv_${name}_tests ${sources})
  target_link_libraries(norv_${name}_tests PRIVATE ${ARG_DEPS} norv_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(norv_${name}_tests PRIVATE
    NORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NORV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(norv_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# norv_single_file_program(<dir> <stem> PREFIX p [FUZZ] DEPS ...): the program p<stem> from
# <dir>/<stem>.cpp, linking only the libraries it names (and the test doubles).
function(norv_single_file_program dir stem)
  cmake_parse_arguments(ARG "FUZZ" "PREFIX" "DEPS" ${ARGN})
  set(target ${ARG_PREFIX}${stem})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/${dir}/${stem}.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} norv_test_support)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${target} PRIVATE benchmark::benchmark)
  endif()
endfunction()

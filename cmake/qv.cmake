# qv_module(NAME DEPS ...): a static library of every .cpp in the current
# folder except *_test.cpp, and, with tests on, one GoogleTest executable of
# the *_test.cpp files linked against it.
function(qv_module name)
  cmake_parse_arguments(QV "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  add_library(qv_${name} STATIC ${sources})
  target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qv_${name} PUBLIC ${QV_DEPS})
  target_compile_options(qv_${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(QV_BUILD_TESTS AND tests)
    add_executable(qv_${name}_tests ${tests})
    set_target_properties(qv_${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(qv_${name}_tests PRIVATE qv_${name} ${QV_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(qv_${name}_tests PRIVATE
      QV_BUILD_DIR="${CMAKE_BINARY_DIR}" QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(qv_${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# quillmar_module(NAME [DEPS target...] [TEST_DEPS target...])
#
# Builds the sources of the calling folder into a static library NAME, and the
# tests in the mirrored folder under tests/ (files named *_test.cpp) into one
# GoogleTest executable NAME_tests registered with CTest. Headers live beside
# their sources; includes are written from the source root ("core/x/y.h").
#
# With QUILLMAR_FUZZ, every file tests/fuzz/<folder>/*_fuzz.cpp of the mirrored
# folder becomes a libFuzzer target NAME_<file stem> linked with NAME and
# FUZZ_DEPS, written to <build>/fuzz and built by the target quillmar_fuzz.
function(quillmar_module name)
  cmake_parse_arguments(QM "" "" "DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${QM_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${QM_DEPS} Threads::Threads)
  endif()

  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(QUILLMAR_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/${rel}/*_fuzz.cpp")
    foreach(fuzzer IN LISTS fuzzers)
      get_filename_component(stem "${fuzzer}" NAME_WE)
      add_executable(${name}_${stem} "${fuzzer}")
      target_link_libraries(${name}_${stem} PRIVATE ${name} ${QM_FUZZ_DEPS})
      target_link_options(${name}_${stem} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${name}_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
      add_dependencies(quillmar_fuzz ${name}_${stem})
    endforeach()
  endif()

  if(QUILLMAR_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${rel}/*_test.cpp")
    if(tests)
      file(GLOB test_support CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${rel}/support/*.cpp")
      add_executable(${name}_tests ${tests} ${test_support})
      target_link_libraries(${name}_tests PRIVATE ${name} ${QM_TEST_DEPS} quillmar_test_support
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        QUILLMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILLMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
      # Test names start with the module's folder ("core.string."), so that
      # "ctest -R '^core\\.'" selects one subsystem and "-R '^core\\.string\\.'" one module.
      string(REPLACE "/" "." test_prefix "${rel}")
      gtest_discover_tests(${name}_tests TEST_PREFIX "${test_prefix}." DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()

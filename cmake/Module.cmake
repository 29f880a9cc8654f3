# larkspire_module(NAME SOURCES... ) is not needed: each module globs its own sources, so that
# several people can add files to one module without touching its build file.
function(larkspire_module_tests module)
  # Every *_test.cpp in the calling folder becomes one test program (on Windows all of them one
  # program), which knows its own name as LARKSPIRE_TEST_PROGRAM; support/*.cpp is shared by them.
  # Names (without extension) in the caller's `tests_left_out` are not built: what a platform cannot
  # build or run. The caller's `test_properties` are set on every test of the Windows program.
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(left_out ${tests_left_out})
    list(REMOVE_ITEM support ${CMAKE_CURRENT_SOURCE_DIR}/support/${left_out}.cpp)
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${left_out}.cpp)
  endforeach()
  set(support_target "")
  if(support)
    set(support_target ${module}_test_support)
    add_library(${support_target} STATIC ${support})
    target_link_libraries(${support_target} PUBLIC ${module} test_support ${ARGN})
  endif()
  if(WIN32)
    # One program for the folder: linking a static Windows program costs more than compiling a test.
    larkspire_folder_test_program(name)
    add_executable(${name} ${tests})
    target_link_libraries(${name} PRIVATE ${module} test_support ${support_target} ${ARGN})
    target_compile_definitions(${name} PRIVATE LARKSPIRE_TEST_PROGRAM="${name}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${test_properties})
    return()
  endif()
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    add_executable(${name} ${test_source})
    target_link_libraries(${name} PRIVATE ${module} test_support ${support_target} ${ARGN})
    target_compile_definitions(${name} PRIVATE LARKSPIRE_TEST_PROGRAM="${name}")
    # The heaviest case (a million event lines through a run, with sanitizers) takes about a minute
    # on a quiet machine and passed 300 s on a loaded one; the cases' own waits are bounded far below.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()

# The Windows build's one test program of the calling folder: its path below tests/ with "_" for
# "/", then "_tests" ("platform_windows_tests" for tests/platform/windows).
function(larkspire_folder_test_program variable)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  set(${variable} ${folder}_tests PARENT_SCOPE)
endfunction()

# Every test program of the calling folder starts the process tests' child program (tests/platform).
function(larkspire_tests_start_test_child)
  if(WIN32)
    larkspire_folder_test_program(name)
    add_dependencies(${name} test_child)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    add_dependencies(${name} test_child)
  endforeach()
endfunction()

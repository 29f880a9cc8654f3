# The Windows cross build: Windows 10 API, wide-character Win32 calls.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

# Unity builds: the sources of a target compiled a few at a time as one, so the Windows headers
# and the templates they share are read and instantiated once per batch.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Every program in one folder, so a test finds the child program it starts beside itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Libraries of the Windows cross build. Header-only nlohmann-json comes from the build machine
# through a folder that holds nothing else, so no other host header can be picked up.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

find_package(ZLIB REQUIRED)

# libsodium, libcurl and mbedTLS (curl's TLS) have no mingw build in Debian:
# scripts/windows-dependencies.sh builds them from Debian's source packages into this prefix, once
# per build folder. The build runs it as one of its steps, so our own sources compile meanwhile
# and only what uses the libraries waits for them. They are known by the names the Linux build
# finds them by.
set(dependencies ${CMAKE_BINARY_DIR}/dependencies/prefix)
set(LARKSPIRE_WINDOWS_DEPENDENCIES ${dependencies})
set(dependency_libraries libsodium.a libcurl.a libmbedtls.a libmbedx509.a libmbedcrypto.a)
list(TRANSFORM dependency_libraries PREPEND ${dependencies}/lib/)
add_custom_command(
  OUTPUT ${dependencies}/complete ${dependency_libraries}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-dependencies.sh ${CMAKE_BINARY_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-dependencies.sh
  COMMENT "libsodium, libcurl and mbedTLS from Debian's source packages"
  USES_TERMINAL)
add_custom_target(windows_dependencies DEPENDS ${dependencies}/complete)
function(larkspire_windows_dependency name file)
  cmake_parse_arguments(PARSE_ARGV 2 dependency "" "" "DEFINITIONS;LINKS")
  string(REPLACE "::" "_" library ${name})
  add_library(${library} INTERFACE)
  # Not imported: the include folder is made by the step above, and the libraries' users wait for it.
  target_include_directories(${library} SYSTEM INTERFACE ${dependencies}/include)
  target_compile_definitions(${library} INTERFACE ${dependency_DEFINITIONS})
  target_link_libraries(${library} INTERFACE ${dependencies}/lib/${file} ${dependency_LINKS})
  add_dependencies(${library} windows_dependencies)
  add_library(${name} ALIAS ${library})
endfunction()
larkspire_windows_dependency(MbedTLS::mbedcrypto libmbedcrypto.a LINKS bcrypt advapi32)
larkspire_windows_dependency(MbedTLS::mbedx509 libmbedx509.a LINKS MbedTLS::mbedcrypto)
larkspire_windows_dependency(MbedTLS::mbedtls libmbedtls.a LINKS MbedTLS::mbedx509 ws2_32)
larkspire_windows_dependency(CURL::libcurl libcurl.a DEFINITIONS CURL_STATICLIB
                             LINKS MbedTLS::mbedtls ws2_32 bcrypt advapi32 crypt32)
larkspire_windows_dependency(PkgConfig::SODIUM libsodium.a DEFINITIONS SODIUM_STATIC LINKS advapi32)

# Test programs are asked for their tests when ctest starts, not while building: so the build runs
# no Windows program, and Wine's first start is not counted against a discovery time-out.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest built from its sources for the target (Debian's `googletest` package).
macro(larkspire_windows_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own build file names the targets GTest::gtest, GTest::gtest_main and GTest::gmock too.
endmacro()

# Resource scripts (the program's icon), compiled by windres.
enable_language(RC)

# Precompiled headers, one set for our libraries and one for the tests, each compiled once and
# reused by every target (the cross build has no compiler cache in CI). Called once all targets
# are defined.
function(larkspire_windows_precompiled_headers)
  set(empty_source ${CMAKE_BINARY_DIR}/precompiled-headers.cpp)
  file(WRITE ${empty_source} "")
  set(standard_headers <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory> <mutex>
                       <optional> <span> <string> <string_view> <thread> <vector>)
  add_library(larkspire_source_headers OBJECT ${empty_source})
  target_link_libraries(larkspire_source_headers PRIVATE nlohmann_json::nlohmann_json build_settings larkspire_options)
  target_precompile_headers(larkspire_source_headers PRIVATE ${standard_headers} <nlohmann/json.hpp>)
  add_library(larkspire_test_headers OBJECT ${empty_source})
  target_link_libraries(larkspire_test_headers PRIVATE nlohmann_json::nlohmann_json build_settings test_support)
  target_precompile_headers(larkspire_test_headers PRIVATE ${standard_headers} <nlohmann/json.hpp>
                            <gtest/gtest.h> <gmock/gmock.h>)

  get_property(folders DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(folders)
    list(POP_FRONT folders folder)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${folder} ours)
    if(NOT ours)
      continue()  # GoogleTest's own
    endif()
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
        if("test_support" IN_LIST links)
          set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM larkspire_test_headers)
        elseif(type STREQUAL "STATIC_LIBRARY")
          set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM larkspire_source_headers)
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

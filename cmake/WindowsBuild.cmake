# The Windows cross build: Windows 10 API, wide-character Win32 calls.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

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

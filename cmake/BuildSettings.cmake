# Values that differ between a development build and a shipped one. The defaults point at a
# local backend and at test keys whose private halves live only in the test fixtures.
set(LARKSPIRE_APP_IDENTIFIER "ch.larkspire.desktop" CACHE STRING "Reverse-domain application identifier")
set(LARKSPIRE_BACKEND_URL "http://127.0.0.1:54321" CACHE STRING "Base address of the hosted backend")
set(LARKSPIRE_BACKEND_DOMAIN "supabase.co" CACHE STRING "Domain of the hosted backend service; the project host lies in it")
set(LARKSPIRE_BACKEND_PUBLISHABLE_KEY "sb_publishable_development_key" CACHE STRING "Publishable client key of the backend")
set(LARKSPIRE_PACKAGE_PUBLIC_KEY "0bXzq0FBZfGQ8GwnE/msIUorSzE/6WxcsKdJpX2qpG4=" CACHE STRING "Base64 Ed25519 public key that signs packages")
set(LARKSPIRE_PACKAGE_CONTEXT_TAG "larkspire-v1" CACHE STRING "12-character context tag of package statements")
set(larkspire_update_test_key
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjg2NUJGQUI0RjA1NTM5RgpSV1NmVXdWUHE3OWwrUHRraFBjQTBPMVBoNTB3c3JFYWRydnlSQ1JNakpnYnpjZlFla3N1V0dsRAo=")
# Build folders made before the key took this form still cache the old development default.
if(LARKSPIRE_UPDATE_PUBLIC_KEY STREQUAL "az3/cH9Gfq+FT7dccYmZzAIu5jl0Z5l0fVSLdT8yo+s=")
  unset(LARKSPIRE_UPDATE_PUBLIC_KEY CACHE)
endif()
set(LARKSPIRE_UPDATE_PUBLIC_KEY "${larkspire_update_test_key}"
    CACHE STRING "Base64 text of the minisign public-key file whose key signs application updates (152 characters)")
set(LARKSPIRE_UPDATE_FEED_URL "${LARKSPIRE_BACKEND_URL}/storage/v1/object/public/releases/latest.json" CACHE STRING "Address of the update feed")

include(${CMAKE_CURRENT_LIST_DIR}/UpdateKeyCheck.cmake)
larkspire_check_update_public_key("${LARKSPIRE_UPDATE_PUBLIC_KEY}")
include(${CMAKE_CURRENT_LIST_DIR}/PackageSettingsCheck.cmake)
larkspire_check_package_context_tag("${LARKSPIRE_PACKAGE_CONTEXT_TAG}")
larkspire_check_package_public_key("${LARKSPIRE_PACKAGE_PUBLIC_KEY}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)

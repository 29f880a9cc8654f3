# cmake -DSETTING=tag|key -DVALUE=<setting> -P check_package_settings.cmake: the configure-time
# check of a package-signing setting on its own, as the build runs it.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PackageSettingsCheck.cmake)
if(SETTING STREQUAL "tag")
  larkspire_check_package_context_tag("${VALUE}")
else()
  larkspire_check_package_public_key("${VALUE}")
endif()
message(STATUS "accepted")

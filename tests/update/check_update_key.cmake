# cmake -DKEY=<setting> -P check_update_key.cmake: the configure-time check of the update-signing
# key setting on its own, as the build runs it.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/UpdateKeyCheck.cmake)
larkspire_check_update_public_key("${KEY}")
message(STATUS "accepted")

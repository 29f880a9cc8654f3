# Applied to every target of ours through larkspire_options.
# larkspire_warnings alone: for a program that must be built without the sanitizers.
add_library(larkspire_warnings INTERFACE)
target_compile_options(larkspire_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(LARKSPIRE_WERROR)
  target_compile_options(larkspire_warnings INTERFACE -Werror)
endif()
add_library(larkspire_options INTERFACE)
target_link_libraries(larkspire_options INTERFACE larkspire_warnings)
if(LARKSPIRE_SANITIZE)
  # No vptr check: WebKit and JavaScriptCore are built without RTTI, and their objects pass through
  # inline library code (shared_ptr's) that our instrumented objects provide, which then aborts on
  # a type mismatch that is none.
  target_compile_options(larkspire_options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(larkspire_options INTERFACE -fsanitize=address,undefined)
endif()

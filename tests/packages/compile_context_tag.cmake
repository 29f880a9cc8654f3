# cmake -DCOMPILER=<c++> -DTEMPLATE=<build_settings.h.in> -DFOLDER=<scratch> -P compile_context_tag.cmake:
# the settings header made with a context tag of characters that mean something in C++ text
# compiles and holds the tag unchanged.
set(LARKSPIRE_PACKAGE_CONTEXT_TAG "a\"b\\c\\\"?/*'{")
file(REMOVE_RECURSE ${FOLDER})
configure_file(${TEMPLATE} ${FOLDER}/build_settings.h @ONLY)
file(WRITE ${FOLDER}/tag.cpp [=[
#include "build_settings.h"
static_assert(larkspire::build_settings::package_context_tag == std::string_view("a\"b\\c\\\"?/*'{"));
]=])
execute_process(COMMAND ${COMPILER} -std=c++23 -fsyntax-only -I${FOLDER} ${FOLDER}/tag.cpp RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the settings header does not hold the context tag")
endif()
message(STATUS "holds the tag")

# cmake -DSOURCE=DIR -DBUILD=DIR -DTARGET=NAME -DSETTINGS=<-D arguments joined by "|"> -P build_next_release.cmake
# Configures and builds the release under test of the next version (0.1.3) in a build folder of its
# own, with the build settings of the calling build, so the self-update window test has a newer
# program to publish. Sanitizers stay off there: the newer program is only installed and started.
string(REPLACE "|" ";" settings "${SETTINGS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=Debug
                        -DLARKSPIRE_VERSION=0.1.3 ${settings}
                RESULT_VARIABLE configured)
if(configured)
  message(FATAL_ERROR "the 0.1.3 build could not be configured")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET} RESULT_VARIABLE built)
if(built)
  message(FATAL_ERROR "the 0.1.3 program could not be built")
endif()

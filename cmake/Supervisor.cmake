# Every program of this build finds the supervisor of the processes it starts beside its own file
# (platform/linux/process_supervisor.cpp), the way a release has it: one copy of
# `larkspire-supervisor` goes into each folder that holds a program of ours, made before the programs
# of that folder are linked.

function(larkspire_executables_below directory result)
  set(found "")
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    larkspire_executables_below(${subdirectory} below)
    list(APPEND found ${below})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The folder `program`'s file is made in.
function(larkspire_program_folder program result)
  get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${program} BINARY_DIR)
  endif()
  set(${result} ${folder} PARENT_SCOPE)
endfunction()

function(larkspire_place_supervisor_beside_programs)
  get_target_property(supervisor_folder larkspire-supervisor BINARY_DIR)
  larkspire_executables_below(${PROJECT_SOURCE_DIR} programs)
  set(folders "")
  foreach(program ${programs})
    if(program STREQUAL "larkspire-supervisor")
      continue()
    endif()
    larkspire_program_folder(${program} folder)
    if(folder STREQUAL supervisor_folder)
      continue()
    endif()
    string(MD5 folder_key "${folder}")
    if(NOT folder IN_LIST folders)
      list(APPEND folders ${folder})
      add_custom_command(OUTPUT ${folder}/larkspire-supervisor
                         COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:larkspire-supervisor> ${folder}/larkspire-supervisor
                         DEPENDS larkspire-supervisor VERBATIM)
      add_custom_target(larkspire_supervisor_${folder_key} DEPENDS ${folder}/larkspire-supervisor)
    endif()
    add_dependencies(${program} larkspire_supervisor_${folder_key})
  endforeach()
endfunction()

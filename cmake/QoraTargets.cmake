# Core libraries: one static library per folder, each with the folders it may
# include declared next to it. A check at build time fails the build when a
# core file includes Qt, ui/ or a folder that is not among its dependencies,
# so the core stays free of the toolkit and of cycles between folders.

set(QORA_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake)

# qora_core_library(NAME FOLDER dir SOURCES ... [DEPENDS core libs...] [LINK other libs...])
function(qora_core_library name)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;DEPENDS;LINK" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/engine/include ${CMAKE_SOURCE_DIR}/recorder/include)
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_LINK})

  # What this folder may include: itself and, transitively, its dependencies.
  set(allowed ${L_FOLDER})
  foreach(dep IN LISTS L_DEPENDS)
    get_property(dep_allowed TARGET ${dep} PROPERTY QORA_ALLOWED_FOLDERS)
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(TARGET ${name} PROPERTY QORA_ALLOWED_FOLDERS ${allowed})
  set_property(GLOBAL APPEND PROPERTY QORA_CORE_LIBRARIES ${name})

  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${L_FOLDER}/*.h ${CMAKE_SOURCE_DIR}/${L_FOLDER}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.includes.ok)
  string(REPLACE ";" "|" allowed_arg "${allowed}")
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTARGET=${name} -DALLOWED=${allowed_arg} -DFILES=${files_arg}
            -DSTAMP=${stamp} -P ${QORA_INCLUDE_CHECK}
    DEPENDS ${files} ${QORA_INCLUDE_CHECK}
    COMMENT "Checking the includes of ${name}"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()

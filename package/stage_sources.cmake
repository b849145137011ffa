# cmake -DTORVANE_SOURCE_ROOT=<clone> -DTORVANE_PACKAGE_SRC=<package>/src -P stage_sources.cmake
#
# Copies the sources of the Octave-native modules into the Octave
# package's src/ folder, keeping their paths, with every header of the
# folders they come from and the help texts as headers (help/), and writes
# src/sources.mk: the lists the package's Makefile builds from.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/TorvaneSourceLists.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/TorvaneHelpText.cmake")

# The shared units over the Octave host, which replaces some of them.
set(shared ${TORVANE_HOST_SOURCES})
list(REMOVE_ITEM shared ${TORVANE_OCTAVE_HOST_REPLACES})
list(APPEND shared ${TORVANE_OCTAVE_HOST_SOURCES})

set(units ${shared} ${TORVANE_DEVICE_SOURCES} ${TORVANE_POOL_OCT_ENTRY} ${TORVANE_CONV_OCT_ENTRY}
  ${TORVANE_CONVT_OCT_ENTRY}
  ${TORVANE_HOSTEXEC_RUNTIME_SOURCES})
set(folders ${TORVANE_HOSTEXEC_INCLUDE_DIRS} ${TORVANE_OCTAVE_HOST_INCLUDE_DIR})
foreach(unit IN LISTS units)
  get_filename_component(folder "${unit}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)

set(files ${units})
foreach(folder IN LISTS folders)
  file(GLOB headers RELATIVE "${TORVANE_SOURCE_ROOT}" "${TORVANE_SOURCE_ROOT}/${folder}/*.h")
  list(APPEND files ${headers})
endforeach()
list(REMOVE_DUPLICATES files)
foreach(file IN LISTS files)
  configure_file("${TORVANE_SOURCE_ROOT}/${file}" "${TORVANE_PACKAGE_SRC}/${file}" COPYONLY)
endforeach()
foreach(name torvane torvane_conv torvane_convt)
  torvane_help_header("${TORVANE_SOURCE_ROOT}/help/${name}.m" "${TORVANE_PACKAGE_SRC}/help/${name}_help.h"
    ${name}_help)
endforeach()

function(make_list name)
  list(JOIN ARGN " \\\n  " joined)
  string(APPEND sources_mk "${name} := \\\n  ${joined}\n")
  set(sources_mk "${sources_mk}" PARENT_SCOPE)
endfunction()
set(sources_mk "# Written by stage_sources.cmake from the sources.cmake files of the clone.\n")
make_list(HOST_SOURCES ${shared})
make_list(DEVICE_SOURCES ${TORVANE_DEVICE_SOURCES})
make_list(POOL_ENTRY ${TORVANE_POOL_OCT_ENTRY})
make_list(CONV_ENTRY ${TORVANE_CONV_OCT_ENTRY})
make_list(CONVT_ENTRY ${TORVANE_CONVT_OCT_ENTRY})
make_list(HOSTEXEC_RUNTIME_SOURCES ${TORVANE_HOSTEXEC_RUNTIME_SOURCES})
make_list(INCLUDE_DIRS ${TORVANE_HOSTEXEC_INCLUDE_DIRS} ${TORVANE_OCTAVE_HOST_INCLUDE_DIR})
file(WRITE "${TORVANE_PACKAGE_SRC}/sources.mk" "${sources_mk}")

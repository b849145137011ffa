# GNU Octave's MEX headers, through mkoctfile. Octave resolves the MEX
# symbols when it loads the module, so nothing of Octave is linked.
find_program(MKOCTFILE_EXECUTABLE mkoctfile)
if(MKOCTFILE_EXECUTABLE)
  execute_process(COMMAND "${MKOCTFILE_EXECUTABLE}" -p OCTINCLUDEDIR
    OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${MKOCTFILE_EXECUTABLE}" -p BLAS_LIBS
    OUTPUT_VARIABLE OCTAVE_BLAS_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(OCTAVE_BLAS_LIBS)
endif()
find_program(OCTAVE_CLI_EXECUTABLE octave-cli)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OctaveMex REQUIRED_VARS MKOCTFILE_EXECUTABLE OCTAVE_INCLUDE_DIR OCTAVE_CLI_EXECUTABLE)

# What mkoctfile compiles and links an Octave-native module (.oct) with:
# Octave's include folders and its libraries, linked -Bsymbolic.
if(MKOCTFILE_EXECUTABLE)
  foreach(var INCFLAGS OCTAVE_LIBS LDFLAGS OCTLIBDIR)
    execute_process(COMMAND "${MKOCTFILE_EXECUTABLE}" -p ${var}
      OUTPUT_VARIABLE OCTAVE_${var} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    separate_arguments(OCTAVE_${var})
  endforeach()
  set(OCTAVE_OCT_INCLUDE_DIRS ${OCTAVE_INCFLAGS})
  list(FILTER OCTAVE_OCT_INCLUDE_DIRS INCLUDE REGEX "^-I")
  list(TRANSFORM OCTAVE_OCT_INCLUDE_DIRS REPLACE "^-I" "")
  # -shared is CMake's own for a module; the rest (-L, -Wl,-Bsymbolic) and
  # the libraries, in the folder mkoctfile adds, are the link of every
  # .oct file.
  set(OCTAVE_OCT_LINK_OPTIONS "-L${OCTAVE_OCTLIBDIR}" ${OCTAVE_LDFLAGS})
  list(REMOVE_ITEM OCTAVE_OCT_LINK_OPTIONS -shared)
  set(OCTAVE_OCT_LIBRARIES ${OCTAVE_OCTAVE_LIBS})
endif()

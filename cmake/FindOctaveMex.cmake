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

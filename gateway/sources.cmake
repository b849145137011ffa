list(APPEND TORVANE_HOST_SOURCES
  gateway/factory_mp3d.cpp
  gateway/input_checks.cpp
  gateway/options.cpp
  gateway/report_failure.cpp)
# One entry point per MEX file; everything else is shared by both.
set(TORVANE_POOL_ENTRY gateway/pool_mex_function.cpp)
set(TORVANE_CONV_ENTRY gateway/conv_mex_function.cpp)

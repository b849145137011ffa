list(APPEND TORVANE_HOST_SOURCES
  gateway/factory_mp3d.cpp
  gateway/factory_conv3d.cpp
  gateway/input_checks.cpp
  gateway/options.cpp
  gateway/report_failure.cpp
  gateway/pool_call.cpp
  gateway/conv_call.cpp)
# The entry points: one per module file, each calling its function's call
# in calls.h. MEX files (mexFunction) for MATLAB and GNU Octave's MEX
# interface; Octave-native modules (DEFUN_DLD) for GNU Octave.
set(TORVANE_POOL_ENTRY gateway/pool_mex_function.cpp)
set(TORVANE_CONV_ENTRY gateway/conv_mex_function.cpp)
set(TORVANE_CONVT_ENTRY gateway/convt_mex_function.cpp)
set(TORVANE_POOL_OCT_ENTRY gateway/pool_oct_function.cpp)
set(TORVANE_CONV_OCT_ENTRY gateway/conv_oct_function.cpp)
set(TORVANE_CONVT_OCT_ENTRY gateway/convt_oct_function.cpp)

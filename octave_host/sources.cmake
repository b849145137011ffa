# GNU Octave as the host of the Octave-native modules (torvane.oct,
# torvane_conv.oct): its MEX interface over Octave's arrays, the first
# write into new outputs, and its interrupt check, which takes the place of
# the one that checks nothing.
set(TORVANE_OCTAVE_HOST_SOURCES
  octave_host/mex_host.cpp
  octave_host/first_touch.cpp
  octave_host/host_interrupt_octave.cpp)
set(TORVANE_OCTAVE_HOST_REPLACES
  array/host_interrupt_none.cpp)
set(TORVANE_OCTAVE_HOST_INCLUDE_DIR octave_host/include)

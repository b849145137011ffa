list(APPEND TORVANE_HOST_SOURCES
  array/dev_array.cpp)

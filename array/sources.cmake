list(APPEND TORVANE_HOST_SOURCES
  array/dev_array.cpp
  array/host_interrupt_none.cpp)

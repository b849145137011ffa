list(APPEND TORVANE_HOST_SOURCES
  gateway/mex_function.cpp
  gateway/factory_mp3d.cpp
  gateway/options.cpp)

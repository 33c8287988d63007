# find_package(GaugeFramework): add_gauge() for gauges of one's own, from the
# framework installed beside this file.
include(${CMAKE_CURRENT_LIST_DIR}/framework/GaugeFramework.cmake)

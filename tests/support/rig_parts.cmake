# The pieces every rig is built from (what reached the host, a site's configuration), for
# the tests, the fuzz targets and the benchmarks alike: no test framework, and no plug-in
# objects of their own, so that each program links the plug-in's objects as it chooses.
add_library(pa_rig_parts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/host_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_site.cpp)
target_link_libraries(pa_rig_parts PUBLIC fephost_stand_in)

# Domain query: resolution of the service host name, the reachability probe
# and the refresh thread. The configuration comes from parley_rtc_service
# (linked both ways in CMakeLists.txt).
parley_module(parley_rtc_domain
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtc_domain_query.cpp
  LIBS parley_dns parley_rtc_debug)

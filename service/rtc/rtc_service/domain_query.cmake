# Domain query: resolution of the service host name, the reachability probe
# and the refresh thread. Part of the service module: it reads the
# configuration, and the service starts its thread.
list(APPEND PARLEY_SERVICE_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtc_domain_query.cpp)
list(APPEND PARLEY_SERVICE_CORE_LIBS parley_dns)

# Service core: start-up and shutdown, service messages and notifications,
# configuration, the service log, error codes and the exported interface.
set(PARLEY_SERVICE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_errcode.cpp
  # Placeholders and stand-ins for modules that have not landed yet.
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_pending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_mediactrl_standin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_log_upload.cpp
)

parley_module(parley_rtc_service SOURCES ${PARLEY_SERVICE_CORE_SOURCES} LIBS parley_rtc_debug parley_httptrans parley_zip parley_rtc_stats)
target_compile_definitions(parley_rtc_service PRIVATE PARLEY_VERSION_TEXT="${PROJECT_VERSION}")

# The statistics module posts with the service's message helpers, and the
# service starts it: a cycle of static libraries.
target_link_libraries(parley_rtc_stats PUBLIC parley_rtc_service)

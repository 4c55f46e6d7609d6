# Service core: start-up and shutdown, service messages and notifications,
# configuration, the service log, error codes and the exported interface.
set(PARLEY_SERVICE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_errcode.cpp
  # The room session.
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_room.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_users.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_service_stats.cpp
  # The log upload.
  ${CMAKE_CURRENT_LIST_DIR}/rtc_log_upload.cpp
)
# Media control is the service's only way to the media library; the HTTP
# client, the zip writer and the statistics module are started by the service
# and used by the log upload.
list(APPEND PARLEY_SERVICE_CORE_LIBS parley_media_ctrl parley_rtc_signal OpenSSL::Crypto ZEB_Media
     parley_httptrans parley_zip parley_rtc_stats)

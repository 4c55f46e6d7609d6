# WebSocket transport: the RTC_TRANS_ facade and the WSCLIENT_ client on libwebsockets.
parley_module(parley_rtc_trans
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtc_trans.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/rtc_wsclient.cpp
  LIBS parley_rtc_trans_filter parley_rtc_debug PkgConfig::LWS OpenSSL::SSL)

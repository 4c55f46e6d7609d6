# Log text filters (local address masking, starring of secret values).
parley_module(parley_rtc_trans_filter SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtc_trans_filter.cpp)

# Helpers shared by every module folder.
include(GNUInstallDirs)

set(PARLEY_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/include)

# Checks that listed sources exist. With PARLEY_ALLOW_MISSING_SOURCES (for a
# tree being written) a missing one is dropped with a warning instead.
function(_parley_existing out)
  set(kept "")
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(EXISTS ${path} OR src MATCHES "^\\$<")
      list(APPEND kept ${src})
    else()
      if(PARLEY_ALLOW_MISSING_SOURCES)
        message(WARNING "missing source ${path}")
      else()
        message(FATAL_ERROR "missing source ${path}")
      endif()
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# A static module of one of the two libraries, registered for its shared library.
function(_parley_static_module target define modules_prop)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  _parley_existing(M_SOURCES ${M_SOURCES})
  if(NOT M_SOURCES)
    set(M_SOURCES ${CMAKE_SOURCE_DIR}/cmake/empty.c)
  endif()
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PARLEY_INCLUDE_DIR})
  target_compile_definitions(${target} PRIVATE ${define}=1)
  target_link_libraries(${target} PUBLIC ${M_LIBS} yol_platform)
  set_property(GLOBAL APPEND PROPERTY ${modules_prop} ${target})
endfunction()

# parley_module(<target> SOURCES ... [LIBS ...]): a static module of libparley.
function(parley_module target)
  _parley_static_module(${target} XQ_RTC_BUILDING PARLEY_MODULES ${ARGN})
endfunction()

# zeb_media_module(<target> SOURCES ... [LIBS ...]): a static module of libZEB_Media.
function(zeb_media_module target)
  _parley_static_module(${target} MEDIA_BUILDING ZEB_MEDIA_MODULES ${ARGN})
endfunction()

# parley_test(<name> SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK name]): a
# GoogleTest suite whose cases run as separate CTest tests (one process each, so
# module state is fresh); cases that share a RESOURCE_LOCK never run at once.
function(parley_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  _parley_existing(T_SOURCES ${T_SOURCES})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE PARLEY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             PARLEY_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_props TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_RESOURCE_LOCK)
    set(_props RESOURCE_LOCK ${T_RESOURCE_LOCK} ${_props})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${_props})
endfunction()

function(_parley_shared target output modules_prop map)
  get_property(mods GLOBAL PROPERTY ${modules_prop})
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.c)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output}
                        LINK_DEPENDS ${map})
  # The installed tree has the public headers under include/parley.
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PARLEY_INCLUDE_DIR}>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/parley>)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # clang links the sanitizer runtimes into programs only, so the shared
  # libraries of the fuzz build leave those symbols to the program.
  if(NOT PARLEY_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${mods} -Wl,--no-whole-archive
                        yol_platform Threads::Threads)
endfunction()

function(parley_make_shared_libraries)
  _parley_shared(ZEB_Media ZEB_Media ZEB_MEDIA_MODULES ${CMAKE_SOURCE_DIR}/cmake/zeb_media.map)
  _parley_shared(parley parley PARLEY_MODULES ${CMAKE_SOURCE_DIR}/cmake/parley.map)
  target_link_libraries(parley PRIVATE ZEB_Media)
endfunction()

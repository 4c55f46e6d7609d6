# `cmake --install`: the two libraries, the platform layers they load, the
# public headers (under include/parley), one pkg-config file per library and
# the CMake package (find_package(parley CONFIG)).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Shared libraries of platform/ and its sub-folders, whichever layers exist.
function(_parley_platform_libs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _parley_platform_libs(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

_parley_platform_libs(${CMAKE_SOURCE_DIR}/platform PARLEY_PLATFORM_LIBS)
set(PARLEY_INSTALLED_LIBS parley ZEB_Media ${PARLEY_PLATFORM_LIBS})
# Every installed library carries the project version: libparley.so.1 (the
# SONAME) -> libparley.so.1.0.0, with the development link libparley.so.
# Installed libraries find each other beside themselves.
set_target_properties(${PARLEY_INSTALLED_LIBS} PROPERTIES
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                      INSTALL_RPATH "$ORIGIN")
set_target_properties(ZEB_Media PROPERTIES EXPORT_NAME zeb_media)
# A sanitizer build's libraries need the sanitizer runtime in the host too.
set(PARLEY_PC_LIBS_PRIVATE "")
if(PARLEY_SANITIZE STREQUAL "thread")
  set(PARLEY_PC_LIBS_PRIVATE "-fsanitize=thread")
elseif(PARLEY_SANITIZE)
  set(PARLEY_PC_LIBS_PRIVATE "-fsanitize=address,undefined")
endif()
if(PARLEY_PC_LIBS_PRIVATE)
  target_link_options(parley INTERFACE $<INSTALL_INTERFACE:${PARLEY_PC_LIBS_PRIVATE}>)
  target_link_options(ZEB_Media INTERFACE $<INSTALL_INTERFACE:${PARLEY_PC_LIBS_PRIVATE}>)
endif()

install(TARGETS parley ZEB_Media EXPORT parleyTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${PARLEY_PLATFORM_LIBS}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# What a host includes: the client interface, the media interface and the
# platform types the media records are written in.
install(FILES include/xq_rtc.h include/media_api.h include/zeb_media_types.h platform/include/yol_types.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/parley)
# The engine layers' inspection headers (a host looking at its synthetic
# window and speaker) go with pkg-config files of their own.
install(FILES platform/include/zeb_audio.h platform/include/zeb_video.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/parley/engine)

# The prefix is found from the file's own place, so an installed tree can move
# (and a test can install into a temporary directory).
file(RELATIVE_PATH PARLEY_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
foreach(pc parley zeb_media zeb_audio zeb_video)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(PARLEY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/parley)
install(EXPORT parleyTargets NAMESPACE parley:: DESTINATION ${PARLEY_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/parleyConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/parleyConfig.cmake INSTALL_DESTINATION ${PARLEY_CMAKE_DIR})
# One major version keeps one ABI.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/parleyConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/parleyConfig.cmake ${CMAKE_BINARY_DIR}/parleyConfigVersion.cmake
        DESTINATION ${PARLEY_CMAKE_DIR})

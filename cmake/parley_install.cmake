# `cmake --install`: the two libraries, the platform layers they load, the
# public headers (under include/parley) and one pkg-config file per library.
include(GNUInstallDirs)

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
# Installed libraries find each other beside themselves.
set_target_properties(${PARLEY_INSTALLED_LIBS} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${PARLEY_INSTALLED_LIBS}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The media library's types are written in the platform's basic types; the
# engine layers' headers let a host look at its synthetic window and speaker.
install(FILES include/xq_rtc.h include/media_api.h include/zeb_media_types.h platform/include/yol_types.h
              platform/include/zeb_audio.h platform/include/zeb_video.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/parley)

# A sanitizer build's libraries need the sanitizer runtime in the host too.
set(PARLEY_PC_LIBS_PRIVATE "")
if(PARLEY_SANITIZE)
  set(PARLEY_PC_LIBS_PRIVATE "-fsanitize=address,undefined")
endif()
# The prefix is found from the file's own place, so an installed tree can move
# (and a test can install into a temporary directory).
file(RELATIVE_PATH PARLEY_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
foreach(pc parley zeb_media)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

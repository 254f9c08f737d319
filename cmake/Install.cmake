# Install rules: the component, the flash job over it, our implementation of the flash library, the C
# interface, their headers, the programs nativeflash and ecusim, a package config so that consumers write
#   find_package(NativeFlasher CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE NativeFlasher::nativeflasher NativeFlasher::openblt)
# or, for the whole job (check, start, flash, verify, close) as nativeflash runs it,
#   target_link_libraries(app PRIVATE NativeFlasher::nf_flashjob)
# or, from C, target_link_libraries(app PRIVATE NativeFlasher::nativeflasher_c); and pkg-config files for the
# component (nativeflasher.pc) and the C interface (nativeflasher_c.pc).
# The component does not pick a library on its own (see flasher/CMakeLists.txt): a consumer links
# NativeFlasher::openblt, or a vendor build of the same C interface.
#
# Every header goes under the project's folder, one folder per part (NF_INSTALL_INCLUDEDIR/host, flasher,
# flashjob, openblt, capi); each target names the include folder and its part's folder, so that both
# #include "openblt.h" and #include <nativeflasher/openblt/openblt.h> compile, and the pkg-config files' Cflags
# name the same folders.
include(CMakePackageConfigHelpers)

set(NF_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/NativeFlasher)

# Every target that the exported ones link, also privately (static libraries carry their private links).
set(nf_exported_libraries nativeflasher nf_host openblt_headers openblt nf_flashjob nativeflasher_c)
if(NOT NF_SHARED)
  list(APPEND nf_exported_libraries openblt_static_headers openblt_firmware openblt_session)
  if(TARGET nf_platform)
    list(APPEND nf_exported_libraries nf_platform)
  endif()
endif()
install(TARGETS ${nf_exported_libraries}
  EXPORT NativeFlasherTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(program nativeflash ecusim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Each export header beside the headers that include it.
install(FILES
  ${PROJECT_SOURCE_DIR}/host/HostTypes.h
  ${PROJECT_SOURCE_DIR}/host/INativeFlashHandler.h
  ${PROJECT_SOURCE_DIR}/host/AppLogger.h
  ${PROJECT_SOURCE_DIR}/host/Utf.h
  ${NF_EXPORT_INCLUDE_DIR}/nf_host_export.h
  DESTINATION ${NF_INSTALL_INCLUDEDIR}/host)
install(FILES
  ${PROJECT_SOURCE_DIR}/flasher/NativeFlasher.h
  ${PROJECT_SOURCE_DIR}/flasher/NativeFlasherEntry.h
  ${PROJECT_SOURCE_DIR}/flasher/AnsiString.h
  ${NF_EXPORT_INCLUDE_DIR}/nativeflasher_export.h
  DESTINATION ${NF_INSTALL_INCLUDEDIR}/flasher)
install(FILES
  ${PROJECT_SOURCE_DIR}/flashjob/FlashJob.h
  ${PROJECT_SOURCE_DIR}/flashjob/Image.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobEvents.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobOptions.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobProgress.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobResult.h
  DESTINATION ${NF_INSTALL_INCLUDEDIR}/flashjob)
install(FILES
  ${PROJECT_SOURCE_DIR}/openblt/include/openblt.h
  ${PROJECT_SOURCE_DIR}/openblt/include/openblt_ext.h
  ${NF_EXPORT_INCLUDE_DIR}/openblt_export.h
  DESTINATION ${NF_INSTALL_INCLUDEDIR}/openblt)
install(FILES
  ${PROJECT_SOURCE_DIR}/capi/include/nativeflasher_c.h
  ${NF_EXPORT_INCLUDE_DIR}/nativeflasher_c_export.h
  DESTINATION ${NF_INSTALL_INCLUDEDIR}/capi)

install(EXPORT NativeFlasherTargets NAMESPACE NativeFlasher:: DESTINATION ${NF_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NativeFlasherConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/NativeFlasherConfig.cmake
  INSTALL_DESTINATION ${NF_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NativeFlasherConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/NativeFlasherConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/NativeFlasherConfigVersion.cmake
  DESTINATION ${NF_INSTALL_CMAKEDIR})

# The pkg-config files find the prefix from where they lie (${pcfiledir}), so that the tree can be installed
# anywhere (cmake --install --prefix) and moved.
set(NF_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${NF_PKGCONFIG_DIR}")
  set(NF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH nf_pc_up /${NF_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" nf_pc_up "${nf_pc_up}")
  set(NF_PC_PREFIX "\${pcfiledir}/${nf_pc_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(NF_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(NF_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(NF_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(NF_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The component's libraries by their file names: shared, the component and the logger it logs through; static,
# the component and the logger with the text converter they need (a consumer adds the flash library).
if(NF_SHARED)
  set(NF_PC_COMPONENT_LIBS "-lnativeflasher -lnativeflasher_host")
  set(NF_PC_COMPONENT_LIBS_PRIVATE "")
else()
  set(NF_PC_COMPONENT_LIBS "-lnativeflasher -lnf_host")
  set(NF_PC_COMPONENT_LIBS_PRIVATE "$<$<TARGET_EXISTS:nf_platform>:Libs.private: -lnf_platform>")
endif()
foreach(pc nativeflasher nativeflasher_c)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.configured @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc INPUT ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.configured)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${NF_PKGCONFIG_DIR})
endforeach()

# Install rules: the component, the flash job over it, our implementation of the flash library, their
# headers, the programs nativeflash and ecusim, and a package config so that consumers write
#   find_package(NativeFlasher CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE NativeFlasher::nativeflasher NativeFlasher::openblt)
# or, for the whole job (check, start, flash, verify, close) as nativeflash runs it,
#   target_link_libraries(app PRIVATE NativeFlasher::nf_flashjob)
# The component does not pick a library on its own (see flasher/CMakeLists.txt): a consumer links
# NativeFlasher::openblt, or a vendor build of the same C interface.
include(CMakePackageConfigHelpers)

set(NF_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/NativeFlasher)

# Every target that the exported ones link, also privately (static libraries carry their private links).
set(nf_exported_libraries nativeflasher nf_host openblt_headers openblt nf_flashjob)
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

# Header locations as the targets' INSTALL_INTERFACE include directories name them.
# Each export header beside the headers that include it.
install(FILES
  ${PROJECT_SOURCE_DIR}/host/HostTypes.h
  ${PROJECT_SOURCE_DIR}/host/INativeFlashHandler.h
  ${PROJECT_SOURCE_DIR}/host/AppLogger.h
  ${PROJECT_SOURCE_DIR}/host/Utf.h
  ${NF_EXPORT_INCLUDE_DIR}/nf_host_export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/host)
install(FILES
  ${PROJECT_SOURCE_DIR}/flasher/NativeFlasher.h
  ${PROJECT_SOURCE_DIR}/flasher/NativeFlasherEntry.h
  ${NF_EXPORT_INCLUDE_DIR}/nativeflasher_export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/flasher)
install(FILES
  ${PROJECT_SOURCE_DIR}/flashjob/FlashJob.h
  ${PROJECT_SOURCE_DIR}/flashjob/Image.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobEvents.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobOptions.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobProgress.h
  ${PROJECT_SOURCE_DIR}/flashjob/JobResult.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/flashjob)
install(FILES
  ${PROJECT_SOURCE_DIR}/openblt/include/openblt.h
  ${PROJECT_SOURCE_DIR}/openblt/include/openblt_ext.h
  ${NF_EXPORT_INCLUDE_DIR}/openblt_export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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

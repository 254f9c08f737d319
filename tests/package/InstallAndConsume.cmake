# Installs the build at BUILD_DIR into WORK_DIR/prefix, checks the installed files, builds the embedding
# example against the installed package and runs it (a host of the installed component: it links it, logs
# through AppLogger and flashes), and runs the installed nativeflash.
function(run)
  cmake_parse_arguments(RUN "" "EXPECT;OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
  if(NOT "${result}" STREQUAL "${RUN_EXPECT}")
    message(FATAL_ERROR "${RUN_COMMAND}\nexited ${result}, expected ${RUN_EXPECT}\n${out}\n${err}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_in text what)
  string(FIND "${text}" "${what}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "expected \"${what}\" in:\n${text}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run(EXPECT 0 COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# CMAKE_INSTALL_BINDIR, _LIBDIR and _INCLUDEDIR come from the build (tests/package/CMakeLists.txt): the folders
# that its install rules used, whatever its prefix made of them.
foreach(file
    ${CMAKE_INSTALL_BINDIR}/nativeflash
    ${CMAKE_INSTALL_BINDIR}/ecusim
    ${CMAKE_INSTALL_INCLUDEDIR}/openblt.h
    ${CMAKE_INSTALL_INCLUDEDIR}/openblt_ext.h
    ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/flasher/NativeFlasher.h
    ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/host/INativeFlashHandler.h
    ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/host/AppLogger.h
    ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/flasher/nativeflasher_export.h
    ${CMAKE_INSTALL_INCLUDEDIR}/openblt_export.h
    ${CMAKE_INSTALL_LIBDIR}/cmake/NativeFlasher/NativeFlasherConfig.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/NativeFlasher/NativeFlasherConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()
if(SHARED)
  foreach(library nativeflasher openblt nativeflasher_host)
    if(NOT EXISTS ${prefix}/${CMAKE_INSTALL_LIBDIR}/lib${library}.so)
      message(FATAL_ERROR "not installed: ${prefix}/${CMAKE_INSTALL_LIBDIR}/lib${library}.so")
    endif()
  endforeach()
endif()

set(consumer ${WORK_DIR}/build)
run(EXPECT 0 COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/embed -B ${consumer} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS})
run(EXPECT 0 COMMAND ${CMAKE_COMMAND} --build ${consumer})

set(firmware ${SOURCE_DIR}/examples/firmware/demo.srec)
run(EXPECT 2 OUTPUT usage COMMAND ${consumer}/embed-example)
expect_in("${usage}" "usage:")
# No ECU there: the component logs its failed start and the example exits 1.
run(EXPECT 1 OUTPUT noEcu COMMAND ${consumer}/embed-example ${WORK_DIR}/no-such-tty ${firmware})
expect_in("${noEcu}" "BltSessionStart() failed.")

# The example against the installed ecusim: ecusim prints its port on its first line and exits once the
# session has ended with PROGRAM_RESET.
set(bindir ${prefix}/${CMAKE_INSTALL_BINDIR})
execute_process(
  COMMAND ${bindir}/ecusim
  COMMAND sh -c "read -r port && exec \"$1\" \"$port\" \"$2\"" sh ${consumer}/embed-example ${firmware}
  RESULTS_VARIABLE results OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT "${results}" STREQUAL "0;0")
  message(FATAL_ERROR "ecusim | embed-example: exit statuses ${results}\n${out}\n${err}")
endif()
expect_in("${out}" "progress 100%")
expect_in("${out}" "Programming complete.")
expect_in("${out}" "verified")
# The host's sink hears the component's own entries: one AppLogger for the program and the component's library.
expect_in("${out}" "INFO [FlashFirmware] NativeFlasher.cpp: Programming phase complete. Firmware successfully written.")

# The installed tool runs on its own: the whole job on its simulated ECU.
run(EXPECT 0 OUTPUT flashed COMMAND ${prefix}/${CMAKE_INSTALL_BINDIR}/nativeflash --simulate --sim-baud 0 ${firmware})
expect_in("${flashed}" "verified:")

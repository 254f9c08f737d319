# Installs the build at BUILD_DIR into PREFIX (fresh), checks that its headers lie under the project's include
# folder alone, and copies the consumer programs PROGRAMS into its bin folder, beside the installed DLLs, so
# that the consumer tests load the installed component.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${result})\n${out}\n${err}")
endif()
foreach(file bin/nativeflasher.dll bin/openblt.dll bin/nativeflasher_host.dll bin/nativeflasher_c.dll
             bin/nativeflash.exe lib/libnativeflasher.dll.a lib/libnativeflasher_c.dll.a
             include/nativeflasher/flasher/NativeFlasherEntry.h include/nativeflasher/openblt/openblt.h
             include/nativeflasher/capi/nativeflasher_c.h include/nativeflasher/capi/nativeflasher_c_export.h
             lib/pkgconfig/nativeflasher.pc lib/pkgconfig/nativeflasher_c.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
  endif()
endforeach()
file(GLOB bare RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
if(NOT bare STREQUAL "nativeflasher")
  message(FATAL_ERROR "${PREFIX}/include holds more than nativeflasher/: ${bare}")
endif()
foreach(program IN LISTS PROGRAMS)
  file(COPY ${program} DESTINATION ${PREFIX}/bin)
endforeach()

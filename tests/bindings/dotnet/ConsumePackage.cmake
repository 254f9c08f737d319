# The NuGet package as a .NET developer takes it: `dotnet new console` in WORK_DIR, the README's example
# (EXAMPLE) as its program, `dotnet add package NativeFlasher` from the folder feed PACKAGE_DIR, a build, and the
# program run against ecusim by RUN_EXAMPLE (exit 0, the verify's log line, the simulator's memory equal to
# FIRMWARE), then against a port that does not exist (it fails and says "No such file or directory"). Its own
# package folder, so that the package comes from this build and not from an earlier copy. The program alone runs
# with RUN_ENVIRONMENT (a sanitizer build's preloaded runtime); the SDK's commands without it, and without build
# servers.
cmake_minimum_required(VERSION 3.25)
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}/Flash RESULT_VARIABLE result TIMEOUT 180
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result}):\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/Flash)
set(ENV{NUGET_PACKAGES} ${WORK_DIR}/packages)
# The console project is no part of this tree: none of the bindings' settings reach it.
file(WRITE ${WORK_DIR}/Directory.Build.props "<Project />\n")
run(${DOTNET} new console --name Flash --output . --force)
file(REMOVE ${WORK_DIR}/Flash/Program.cs)
configure_file(${EXAMPLE} ${WORK_DIR}/Flash/Program.cs COPYONLY)
run(${DOTNET} add package NativeFlasher --version ${VERSION} --source ${PACKAGE_DIR})
run(${DOTNET} build -c Release --nologo -v quiet -warnaserror --disable-build-servers)
set(program ${WORK_DIR}/Flash/bin/Release/net10.0/Flash)
if(NOT EXISTS ${WORK_DIR}/Flash/bin/Release/net10.0/runtimes/linux-x64/native/libnativeflasher_c.so)
  message(FATAL_ERROR "the consumer's build has no runtimes/linux-x64/native/libnativeflasher_c.so from the package")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${RUN_ENVIRONMENT} ${PYTHON} ${RUN_EXAMPLE} ${ECUSIM} ${FIRMWARE}
                        ${program} {port} {firmware}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer did not flash from the package (${result})")
endif()
# A port that does not exist: the example fails and says why.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${RUN_ENVIRONMENT} ${PYTHON} ${RUN_EXAMPLE} --missing-port ${ECUSIM}
                        ${FIRMWARE} ${program} {port} {firmware}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer did not say why a missing port fails (${result})")
endif()

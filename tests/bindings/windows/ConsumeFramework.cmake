# The NuGet package in a .NET Framework 4.7.2 program (built, not run: no .NET Framework here): the package's
# build targets must copy nativeflasher_c.dll beside the program, equal to the one it carries. The program's
# packages go to a folder of its own, so that the package comes from this build, with the machine's global
# folder to fall back on for the rest (the framework's reference assemblies, restored there first).
cmake_minimum_required(VERSION 3.25)
function(run directory)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${directory} RESULT_VARIABLE result TIMEOUT 180
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(project_head "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n    <TargetFramework>net472</TargetFramework>\n    <PlatformTarget>x64</PlatformTarget>\n    <LangVersion>latest</LangVersion>\n  </PropertyGroup>\n")
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/Directory.Build.props "<Project />\n")
file(WRITE ${WORK_DIR}/warm/Warm.csproj "${project_head}</Project>\n")
run(${WORK_DIR}/warm ${DOTNET} restore --disable-build-servers)
run(${WORK_DIR} ${DOTNET} nuget locals global-packages --list)
string(REGEX REPLACE "^.*global-packages: *([^\n]*).*$" "\\1" global "${output}")

file(WRITE ${WORK_DIR}/Fx/Fx.csproj "${project_head}  <ItemGroup>\n    <PackageReference Include=\"NativeFlasher\" Version=\"${VERSION}\" />\n  </ItemGroup>\n</Project>\n")
file(WRITE ${WORK_DIR}/Fx/Program.cs "static class Program\n{\n    static int Main() => NativeFlash.NativeFlasher.InterfaceVersion;\n}\n")
set(ENV{NUGET_PACKAGES} ${WORK_DIR}/packages)
run(${WORK_DIR}/Fx ${DOTNET} build -c Release --nologo -v quiet -warnaserror --disable-build-servers
    -p:RestoreAdditionalProjectSources=${PACKAGE_DIR} -p:RestoreFallbackFolders=${global})

set(program_folder ${WORK_DIR}/Fx/bin/Release/net472)
foreach(file Fx.exe NativeFlasher.dll nativeflasher_c.dll)
  if(NOT EXISTS ${program_folder}/${file})
    message(FATAL_ERROR "the .NET Framework program's folder has no ${file}")
  endif()
endforeach()
file(SHA256 ${program_folder}/nativeflasher_c.dll copied)
file(SHA256 ${WORK_DIR}/packages/nativeflasher/${VERSION}/runtimes/win-x64/native/nativeflasher_c.dll carried)
if(NOT copied STREQUAL carried)
  message(FATAL_ERROR "the nativeflasher_c.dll beside the program is not the package's")
endif()
message(STATUS "a net472 program got the package's nativeflasher_c.dll beside it")

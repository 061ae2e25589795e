# Assembles the package's payload folder: the installer program, its DIFx and
# support libraries, the INF, BinaryTablePaths.ini, the help cabinets and the
# files the INI names, each under the name the installer looks for. The folder
# and every file in it are writable by their owner only, as the installer
# demands of the folder it loads libraries from.
#
#   cmake -DPAYLOAD=<folder> -DSOURCE=<payload sources> -DBIN=<build bin>
#         -DMAKE_CAB=<fv-make-cab> -P assemble.cmake
file(REMOVE_RECURSE "${PAYLOAD}")
file(MAKE_DIRECTORY "${PAYLOAD}")
file(CHMOD "${PAYLOAD}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

set(programs OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(texts OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(put source name permissions)
  file(COPY_FILE "${source}" "${PAYLOAD}/${name}")
  file(CHMOD "${PAYLOAD}/${name}" PERMISSIONS ${${permissions}})
endfunction()

put("${BIN}/KPXInstallDriverX" KPXInstallDriverX programs)
put("${BIN}/libDifxAPIx.so" DifxAPIx.dll programs)
put("${BIN}/libKPXUtils.so" KPXUtils.dll programs)
put("${BIN}/FV7310HS" FV7310HS_0000_0.exe programs)
put("${BIN}/libFV7310LD.so" FV7310LD.dll programs)
put("${BIN}/libFV7310IP.so" FV7310IP.dll programs)
put("${BIN}/libFV7310CP.so" FV7310CP.dll programs)
put("${SOURCE}/FV7310.inf" FV7310.inf texts)
put("${SOURCE}/BinaryTablePaths.ini" BinaryTablePaths.ini texts)

file(GLOB languages RELATIVE "${SOURCE}/help" "${SOURCE}/help/*")
foreach(language IN LISTS languages)
  file(GLOB_RECURSE files RELATIVE "${SOURCE}/help/${language}" "${SOURCE}/help/${language}/*")
  set(entries "")
  foreach(f IN LISTS files)
    list(APPEND entries "${f}=${SOURCE}/help/${language}/${f}")
  endforeach()
  execute_process(COMMAND "${MAKE_CAB}" "${PAYLOAD}/HELP_${language}.CAB" ${entries} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot write HELP_${language}.CAB")
  endif()
  file(CHMOD "${PAYLOAD}/HELP_${language}.CAB" PERMISSIONS ${texts})
endforeach()

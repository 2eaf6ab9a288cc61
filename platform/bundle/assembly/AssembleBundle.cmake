# Lays out the console bundle at BUNDLE afresh (see CMakeLists.txt): built in
# a folder beside it, then put in its place, so no file of an earlier layout
# stays behind. Directories 0755, programs 0755, everything else 0644.
set(staging ${BUNDLE}.assembling)
file(REMOVE_RECURSE ${staging})

function(place source relative mode)
  get_filename_component(directory ${staging}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${directory})
  file(COPY_FILE ${source} ${staging}/${relative} ONLY_IF_DIFFERENT)
  if(mode STREQUAL "program")
    file(CHMOD ${staging}/${relative} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${staging}/${relative} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endfunction()

set(label com.tessaline.nodus.helper)
file(MAKE_DIRECTORY ${staging}/Contents)
execute_process(COMMAND ${VESK_CORE} release-artifact divezeravaInfoPlist ${IDENTITY}
  OUTPUT_FILE ${staging}/Contents/Info.plist RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the console's Info.plist could not be rendered from ${IDENTITY}")
endif()
# The build date the about panel shows, stamped as the bundle is assembled
# (SOURCE_DATE_EPOCH, when set, gives it for a reproducible build).
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
file(READ ${staging}/Contents/Info.plist info)
string(FIND "${info}" "</dict>" top_end REVERSE)
if(top_end LESS 0)
  message(FATAL_ERROR "the console's Info.plist has no dictionary to stamp its build date into")
endif()
string(SUBSTRING "${info}" 0 ${top_end} head)
string(SUBSTRING "${info}" ${top_end} -1 tail)
file(WRITE ${staging}/Contents/Info.plist
  "${head}  <key>VeskBuildDate</key>\n    <string>${build_date}</string>\n  ${tail}")
file(CHMOD ${staging}/Contents/Info.plist PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

place(${CONSOLE} Contents/MacOS/VeskDivezerava program)
place(${DRIVER} Contents/MacOS/vesk-session-driver program)
place(${INSTALLER} Contents/MacOS/vesk-helper-installer program)
place(${HELPER} Contents/Library/LaunchServices/${label} program)
place(${UNITS}/${label}.service Contents/Resources/${label}.service data)
place(${UNITS}/${label}.socket Contents/Resources/${label}.socket data)
place(${TRUST} Contents/Resources/VeskProfileTrust.json data)
place(${NOTICES} Contents/Resources/THIRD_PARTY_NOTICES.md data)
set(runtime Contents/Resources/VeskRuntime)
place(${RUNTIME_SCRIPT} ${runtime}/VeskSessionRuntime.sh program)
place(${GATE} ${runtime}/vesk-restricted-dns-gate program)
place(${DNSMASQ} ${runtime}/bootpd program)
# Every stand-in the helper or the runtime runs, under its bare tool name:
# the runtime's, then the observation's (the ifconfig script, and the built programs).
foreach(tool ${STANDIN_SCRIPTS})
  place(${STANDINS}/${tool} ${runtime}/linux-standins/${tool} program)
endforeach()
foreach(built ${STANDIN_PROGRAMS})
  get_filename_component(tool ${built} NAME)
  place(${built} ${runtime}/linux-standins/${tool} program)
endforeach()
# The udev rule that has phone-interface-name name a phone's interface.
get_filename_component(rule ${UDEV_RULE} NAME)
place(${UDEV_RULE} ${runtime}/linux-standins/${rule} data)

file(GLOB_RECURSE directories LIST_DIRECTORIES true ${staging}/*)
foreach(entry ${staging} ${directories})
  if(IS_DIRECTORY ${entry})
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
file(REMOVE_RECURSE ${BUNDLE})
file(RENAME ${staging} ${BUNDLE})

# Install rules and the Debian package of the host programs.
#
# Components:
#   board    what goes into the board's root file system: orvctl, orvpsk,
#            norflash, the monitor's init script, its defaults file and the
#            example action file, SWUpdate's norflash image handler with its
#            enabling note, their manual pages
#   host     the PC side: orvctl with its bash completion, orvpsk, sizetag,
#            norflash-swu, orvd-sim, flashkm-sim with its device-mode
#            library, norflash (to run under flashkm-sim) and SWUpdate's
#            norflash image handler with its note, the module's source for
#            building against a board kernel tree, manual pages
#   debian   copyright and changelog of the Debian package (scripts/package)
#   windows  sizetag.exe with a README and the licence (the win64 build)
#
#   cmake --install build --prefix /usr --component board    (DESTDIR works)
#
# The module's source is data here: nothing builds or loads it on the
# machine it is installed on, since on a PC physical address 0 is no flash.
include(GNUInstallDirs)

set(kit_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(kit_package_env ${CMAKE_BINARY_DIR}/kit-package.env)
file(WRITE ${kit_package_env} "KIT_VERSION=${PROJECT_VERSION}\n")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # Notepad of old shows a text file with bare line feeds as one line.
  foreach(pair "windows/README.txt;README.txt" "../LICENSE;LICENSE.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${kit_packaging_dir}/${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    string(REPLACE "@KIT_VERSION@" "${PROJECT_VERSION}" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/windows/${to} "${text}")
  endforeach()
  add_custom_target(kit_package_parts DEPENDS sizetag)
  install(TARGETS sizetag RUNTIME DESTINATION . COMPONENT windows)
  install(FILES ${CMAKE_BINARY_DIR}/windows/README.txt ${CMAKE_BINARY_DIR}/windows/LICENSE.txt
    DESTINATION . COMPONENT windows)
  return()
endif()

# Programs, in the components that carry them.
set(kit_programs_board orvctl orvpsk norflash)
set(kit_programs_host orvctl orvpsk sizetag norflash-swu orvd-sim flashkm-sim norflash)
foreach(component board host)
  foreach(target IN LISTS kit_programs_${component})
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    endif()
  endforeach()
endforeach()
# flashkm-sim preloads it from <its own folder>/../LIBDIR/orvkit.
if(TARGET flashkm_device)
  install(TARGETS flashkm_device
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvkit COMPONENT host
    RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvkit COMPONENT host)
endif()

# Manual pages, compressed as distributions ship them.
set(kit_man_board orvctl.8 orvpsk.1 norflash.8 orvctl-monitor.8 flashkm.4)
set(kit_man_host orvctl.8 orvpsk.1 sizetag.1 norflash-swu.1 orvd-sim.1 flashkm-sim.1 norflash.8
  flashkm.4)
set(kit_man_out ${CMAKE_BINARY_DIR}/man)
set(kit_man_files ${kit_man_board} ${kit_man_host})
list(REMOVE_DUPLICATES kit_man_files)

# Compresses IN into OUT at build time; -n keeps the result the same from
# build to build.
function(kit_gzip in out)
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${in} ${out}
    DEPENDS ${in}
    VERBATIM)
endfunction()

set(kit_man_gz)
foreach(page IN LISTS kit_man_files)
  kit_gzip(${kit_packaging_dir}/man/${page} ${kit_man_out}/${page}.gz)
  list(APPEND kit_man_gz ${kit_man_out}/${page}.gz)
endforeach()
add_custom_target(kit_manpages ALL DEPENDS ${kit_man_gz})
# The device's page under its node's name too.
file(MAKE_DIRECTORY ${kit_man_out})
file(CREATE_LINK flashkm.4.gz ${kit_man_out}/flash_ctl.4.gz SYMBOLIC)

foreach(component board host)
  foreach(page IN LISTS kit_man_${component})
    string(REGEX REPLACE ".*\\." "" section ${page})
    install(FILES ${kit_man_out}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT ${component})
  endforeach()
  install(FILES ${kit_man_out}/flash_ctl.4.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man4
    COMPONENT ${component})
endforeach()

# What an install needs built, for scripts/package.
add_custom_target(kit_package_parts DEPENDS kit_manpages)
foreach(target IN LISTS kit_programs_board kit_programs_host ITEMS flashkm_device)
  if(TARGET ${target})
    add_dependencies(kit_package_parts ${target})
  endif()
endforeach()

# The monitor at boot. Its paths depend on the prefix given to the install
# step, so the init script and its defaults file are written then: a /usr
# install keeps its settings in /etc and its pid file in /var/run.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR CMAKE_INSTALL_PREFIX STREQUAL \"/\")
    set(KIT_SYSCONFDIR /etc)
    set(KIT_RUNSTATEDIR /var/run)
  else()
    set(KIT_SYSCONFDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
    set(KIT_RUNSTATEDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LOCALSTATEDIR}/run\")
  endif()
  string(REGEX REPLACE \"/+$\" \"\" KIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(staged \"${CMAKE_BINARY_DIR}/board-init\")
  configure_file(\"${kit_packaging_dir}/init/orvctl-monitor\" \"\${staged}/orvctl-monitor\" @ONLY)
  configure_file(\"${kit_packaging_dir}/init/orvctl-monitor.default\"
    \"\${staged}/default/orvctl-monitor\" @ONLY)
  file(INSTALL \"\${staged}/orvctl-monitor\" DESTINATION \"\${KIT_SYSCONFDIR}/init.d\"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  file(INSTALL \"\${staged}/default/orvctl-monitor\" DESTINATION \"\${KIT_SYSCONFDIR}/default\")
  file(INSTALL \"${kit_packaging_dir}/init/action\" DESTINATION \"\${KIT_SYSCONFDIR}/orvctl\"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
" COMPONENT board)

# SWUpdate loads swupdate_handlers.lua from Lua 5.3's package path, of which
# DATADIR/lua/5.3 is part; the note beside the kit's files says what else
# the board needs for it.
# The host has it too, to try updates on flashkm-sim's chip.
foreach(component board host)
  install(FILES ${kit_packaging_dir}/swupdate/swupdate_handlers.lua
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lua/5.3 COMPONENT ${component})
  install(FILES ${kit_packaging_dir}/swupdate/README
    DESTINATION ${CMAKE_INSTALL_DATADIR}/orvkit/swupdate COMPONENT ${component})
endforeach()

# Host side: completion, and the module's source for a board kernel tree.
install(FILES ${kit_packaging_dir}/completion/orvctl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT host)
install(FILES ${PROJECT_SOURCE_DIR}/norlow/norlow.c ${PROJECT_SOURCE_DIR}/norlow/flash_ctl.h
    ${PROJECT_SOURCE_DIR}/norlow/Kbuild ${PROJECT_SOURCE_DIR}/norlow/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orvkit/flashkm COMPONENT host)

if(CMAKE_CROSSCOMPILING)
  return()
endif()

# The Debian package: host and debian components, under /usr.
set(kit_deb_name orvkit-host)
set(kit_deb_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${kit_deb_name})
string(TIMESTAMP kit_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(kit_maintainer "orvkit developers <orvkit@users.noreply.example.org>")
configure_file(${kit_packaging_dir}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
  @ONLY)
kit_gzip(${CMAKE_BINARY_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_target(kit_deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_dependencies(kit_package_parts kit_deb_changelog)
install(FILES ${kit_packaging_dir}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${kit_deb_doc} COMPONENT debian)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${kit_deb_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "orvkit")
set(CPACK_PACKAGE_CONTACT "${kit_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "board kit host tools: flash image, PSK, stand-ins")
set(CPACK_PACKAGE_DESCRIPTION
"The PC side of orvkit, the software kit of an ARMv5 board with a Wi-Fi
interface and a NOR flash chip: sizetag makes the length-prefixed flash
image, norflash-swu signs it into an SWUpdate bundle for the board's update
agent, orvpsk derives WPA pre-shared keys, orvctl controls the Wi-Fi
supplicant daemon (with bash completion), orvd-sim stands in for that
daemon, and flashkm-sim runs the flash module's own source, and programs
that open its device (norflash, the board's flash tool, and SWUpdate with
the kit's norflash image handler), against a model of the NOR chip.

The source of the flash module is included for building against the
board's kernel tree; it is never built or loaded on this machine.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without it the completion file is never loaded and Tab offers file names.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};host;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)

# Run by `cmake --install`: writes the files that name installed paths for the
# prefix of this installation, and installs them with the manual page.
# Set by the caller: QUILLWARD_WITH_SYSTEMD, QUILLWARD_VERSION, QUILLWARD_SOURCE_DIR,
# QUILLWARD_STAGING_DIR, QUILLWARD_SBINDIR, QUILLWARD_SYSCONFDIR,
# QUILLWARD_MANDIR, QUILLWARD_REPORT_DIR (relative, as GNUInstallDirs gives
# them) and
# QUILLWARD_SYSTEMD_UNIT_DIR (absolute, or empty).

function(quillward_absolute result dir)
  if(IS_ABSOLUTE "${dir}")
    set(${result} "${dir}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

quillward_absolute(QUILLWARD_FULL_SBINDIR "${QUILLWARD_SBINDIR}")
quillward_absolute(QUILLWARD_FULL_MANDIR "${QUILLWARD_MANDIR}")
quillward_absolute(QUILLWARD_FULL_REPORT_DIR "${QUILLWARD_REPORT_DIR}")
set(QUILLWARD_REPORT_PROGRAM "${QUILLWARD_FULL_REPORT_DIR}/quillward-report")
# As GNUInstallDirs does: below the prefix /usr, configuration lives in /etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT IS_ABSOLUTE "${QUILLWARD_SYSCONFDIR}")
  set(QUILLWARD_FULL_SYSCONFDIR "/${QUILLWARD_SYSCONFDIR}")
else()
  quillward_absolute(QUILLWARD_FULL_SYSCONFDIR "${QUILLWARD_SYSCONFDIR}")
endif()
if(QUILLWARD_SYSTEMD_UNIT_DIR)
  set(QUILLWARD_FULL_UNIT_DIR "${QUILLWARD_SYSTEMD_UNIT_DIR}")
else()
  set(QUILLWARD_FULL_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(QUILLWARD_ENVIRONMENT_FILE "${QUILLWARD_FULL_SYSCONFDIR}/default/quillward")
set(QUILLWARD_UNIT_FILE "${QUILLWARD_FULL_UNIT_DIR}/quillward.service")
set(QUILLWARD_INIT_SCRIPT "${QUILLWARD_FULL_SYSCONFDIR}/init.d/quillward")

configure_file("${QUILLWARD_SOURCE_DIR}/doc/quillward.8.in"
  "${QUILLWARD_STAGING_DIR}/quillward.8" @ONLY)

set(readable FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${QUILLWARD_SOURCE_DIR}/dist/quillward.default"
  DESTINATION "${QUILLWARD_FULL_SYSCONFDIR}/default" RENAME quillward ${readable})
file(INSTALL "${QUILLWARD_STAGING_DIR}/quillward.8" DESTINATION "${QUILLWARD_FULL_MANDIR}/man8" ${readable})
if(NOT QUILLWARD_WITH_SYSTEMD)
  # A build without systemd is started by an init script (System V's init,
  # busybox's rcS) instead of the unit.
  configure_file("${QUILLWARD_SOURCE_DIR}/dist/quillward.init.in"
    "${QUILLWARD_STAGING_DIR}/quillward.init" @ONLY)
  file(INSTALL "${QUILLWARD_STAGING_DIR}/quillward.init" DESTINATION "${QUILLWARD_FULL_SYSCONFDIR}/init.d"
    RENAME quillward FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  return()
endif()
configure_file("${QUILLWARD_SOURCE_DIR}/dist/quillward.service.in"
  "${QUILLWARD_STAGING_DIR}/quillward.service" @ONLY)
file(INSTALL "${QUILLWARD_STAGING_DIR}/quillward.service" DESTINATION "${QUILLWARD_FULL_UNIT_DIR}" ${readable})
# Beside the units: journald's drop-in directory in the same tree.
get_filename_component(QUILLWARD_SYSTEMD_DIR "${QUILLWARD_FULL_UNIT_DIR}" DIRECTORY)
file(INSTALL "${QUILLWARD_SOURCE_DIR}/dist/journald-quillward.conf"
  DESTINATION "${QUILLWARD_SYSTEMD_DIR}/journald.conf.d" RENAME quillward.conf ${readable})

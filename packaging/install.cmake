# Install rules. Every path follows GNUInstallDirs and the prefix of the
# install itself (also one given with cmake --install --prefix), and lands
# under DESTDIR when it is set. Nothing here touches the running system: the
# service's user and the configuration's group are the Debian package's
# postinst's job, or scripts/install-system's after a source install.
#
# The default install: barrier-gate, its man page, the systemd unit, the
# sysusers.d file, the README and the example configuration in the doc
# directory, and that example as the configuration unless one is there
# already. The component "tools", installed only when asked for
# (cmake --install BUILD --component tools): gate-sim and its man page.
include(GNUInstallDirs)

# Where systemd and systemd-sysusers look, under the prefix: not the
# library directory of GNUInstallDirs, which may name an architecture. An
# absolute path (the Debian package's /lib/systemd/system) is taken as it is.
set(BARRIER_GATE_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Directory of the systemd unit, relative to the install prefix or absolute")
set(BARRIER_GATE_SYSUSERSDIR "lib/sysusers.d" CACHE STRING
    "Directory of the sysusers.d file, relative to the install prefix or absolute")

install(TARGETS barrier-gate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/barrier-gate.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/barrier-gate.sysusers.conf
        DESTINATION ${BARRIER_GATE_SYSUSERSDIR} RENAME barrier-gate.conf)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/config.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit and the configuration need the prefix of the install: they are
# done by a script that runs then.
configure_file(${PROJECT_SOURCE_DIR}/packaging/install-time.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/install-time.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/install-time.cmake)

install(TARGETS gate-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/gate-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tools EXCLUDE_FROM_ALL)

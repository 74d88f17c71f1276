# Install rules: the binaries, the systemd unit and its user, the example
# configuration (it holds the broker password: readable only by root and the
# service's group) and the README.
include(GNUInstallDirs)

install(TARGETS barrier-gate gate-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unit as shipped names /usr/local/bin; another prefix gets its own path.
file(READ ${PROJECT_SOURCE_DIR}/packaging/barrier-gate.service unit)
string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" unit "${unit}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/barrier-gate.service "${unit}")
install(FILES ${PROJECT_BINARY_DIR}/packaging/barrier-gate.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/barrier-gate.sysusers.conf
        DESTINATION lib/sysusers.d RENAME barrier-gate.conf)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/config.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit reads its configuration from here, whatever the prefix.
set(BARRIER_GATE_CONFIG_DIR "/etc/barrier-gate")
install(DIRECTORY DESTINATION ${BARRIER_GATE_CONFIG_DIR}
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# An existing configuration is the operator's: never overwrite it.
install(CODE "
    set(config \"\$ENV{DESTDIR}${BARRIER_GATE_CONFIG_DIR}/config.json\")
    if(NOT EXISTS \"\${config}\")
        file(INSTALL \"${PROJECT_SOURCE_DIR}/examples/config.json\"
             DESTINATION \"${BARRIER_GATE_CONFIG_DIR}\"
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    endif()
    # On the target itself, make the service's user now, so that its group
    # can own the configuration.
    find_program(sysusers systemd-sysusers)
    if(sysusers AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
        execute_process(COMMAND \${sysusers}
                        \"${CMAKE_INSTALL_PREFIX}/lib/sysusers.d/barrier-gate.conf\")
    endif()
    execute_process(COMMAND getent group barrier-gate RESULT_VARIABLE no_group OUTPUT_QUIET)
    if(no_group EQUAL 0)
        execute_process(COMMAND chgrp barrier-gate \"\${config}\"
                                \"\$ENV{DESTDIR}${BARRIER_GATE_CONFIG_DIR}\")
    endif()
")

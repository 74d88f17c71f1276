# Install rules: the binaries, the systemd unit and its user, the example
# configuration (it holds the broker password: readable only by root and the
# service's group) and the README.
include(GNUInstallDirs)

install(TARGETS barrier-gate gate-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/barrier-gate.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/barrier-gate.sysusers.conf
        DESTINATION lib/sysusers.d RENAME barrier-gate.conf)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/config.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(BARRIER_GATE_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/barrier-gate"
    CACHE PATH "Where the service's configuration is installed")
install(DIRECTORY DESTINATION ${BARRIER_GATE_CONFIG_DIR}
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
# An existing configuration is the operator's: never overwrite it.
install(CODE "
    set(config \"\$ENV{DESTDIR}${BARRIER_GATE_CONFIG_DIR}/config.json\")
    if(NOT EXISTS \"\${config}\")
        file(INSTALL \"${PROJECT_SOURCE_DIR}/examples/config.json\"
             DESTINATION \"\$ENV{DESTDIR}${BARRIER_GATE_CONFIG_DIR}\"
             PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    endif()
    execute_process(COMMAND getent group barrier-gate RESULT_VARIABLE no_group OUTPUT_QUIET)
    if(no_group EQUAL 0)
        execute_process(COMMAND chgrp barrier-gate \"\${config}\"
                                \"\$ENV{DESTDIR}${BARRIER_GATE_CONFIG_DIR}\")
    endif()
")

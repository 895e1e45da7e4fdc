# What `cmake --install` puts in place: the command, its manual page and its bash
# completion. The manual page carries the project's version, and is compressed as
# installed manual pages usually are.
find_program(FERROW_GZIP gzip REQUIRED)

configure_file(${PROJECT_SOURCE_DIR}/doc/ferrow.1 ${PROJECT_BINARY_DIR}/ferrow.1 @ONLY)

# gzip -n leaves the name and time out of the header, so the same page compresses to the
# same bytes on every build.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/ferrow.1.gz
  COMMAND ${FERROW_GZIP} -9n -c ${PROJECT_BINARY_DIR}/ferrow.1 > ${PROJECT_BINARY_DIR}/ferrow.1.gz
  DEPENDS ${PROJECT_BINARY_DIR}/ferrow.1
  VERBATIM)
add_custom_target(ferrow_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/ferrow.1.gz)

install(TARGETS ferrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (--strip, and the Debian package) also drops the .comment section, the
# compilers' names that nothing reads.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ferrow\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
install(FILES ${PROJECT_BINARY_DIR}/ferrow.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/ferrow.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ferrow)

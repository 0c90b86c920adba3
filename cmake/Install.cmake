# Installation in the usual layout, and the Debian package (`make package`).
#
#   <prefix>/bin/quorvane, quorvane-join
#   <prefix>/share/quorvane/          what app/beside holds: Samples/, pointer files, a skin
#   <prefix>/share/applications/, metainfo/, icons/hicolor/, man/man1/
#
# The program looks for its files beside itself first (the build folder), then in
# ../share/quorvane, so the data folder must stay at that place relative to the programs.
include(GNUInstallDirs)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quorvane-join)
    install(TARGETS quorvane-join RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# A stripped install (the package's) also drops the compiler's notes, as dh_strip does.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program quorvane quorvane-join)
            set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
            if(EXISTS \"\${installed}\")
                execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                        --remove-section=.note \"\${installed}\"
                                COMMAND_ERROR_IS_FATAL ANY)
            endif()
        endforeach()
    endif()")

install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/beside/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane)

set(QUORVANE_APP_ID com.kestrova.Quorvane)
install(FILES ${CMAKE_SOURCE_DIR}/data/${QUORVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/${QUORVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages, compressed as Debian wants them (-n: no name or time stamp, same bytes each build).
set(QUORVANE_MAN_PAGES quorvane.1)
if(TARGET quorvane-join)
    list(APPEND QUORVANE_MAN_PAGES quorvane-join.1)
endif()
set(QUORVANE_MAN_OUTPUTS)
foreach(page ${QUORVANE_MAN_PAGES})
    set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/data/man/${page} > ${out}
        DEPENDS ${CMAKE_SOURCE_DIR}/data/man/${page}
        VERBATIM)
    list(APPEND QUORVANE_MAN_OUTPUTS ${out})
endforeach()
add_custom_target(quorvane-man ALL DEPENDS ${QUORVANE_MAN_OUTPUTS})
install(FILES ${QUORVANE_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian wants of every package: the licence in its machine-readable form, and the changelog.
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvane)
set(QUORVANE_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${QUORVANE_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/data/debian/changelog > ${QUORVANE_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog
    VERBATIM)
add_custom_target(quorvane-changelog ALL DEPENDS ${QUORVANE_CHANGELOG})
install(FILES ${QUORVANE_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvane)

# Completion of options and Ogg file names, where bash-completion loads it on demand.
install(FILES ${CMAKE_SOURCE_DIR}/data/completion/quorvane
              ${CMAKE_SOURCE_DIR}/data/completion/quorvane-join
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The metadata files pass their validators (when installed: scripts/install-deps has them).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_file_valid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/data/${QUORVANE_APP_ID}.desktop)
    set_tests_properties(desktop_file_valid PROPERTIES FAIL_REGULAR_EXPRESSION "error|warning")
endif()
if(APPSTREAMCLI)
    add_test(NAME metainfo_valid
             COMMAND ${APPSTREAMCLI} validate --no-net
                     ${CMAKE_SOURCE_DIR}/data/${QUORVANE_APP_ID}.metainfo.xml)
endif()

# The install test installs the real build: make sure it is built first.
if(TARGET test_install)
    add_dependencies(test_install quorvane quorvane-man quorvane-changelog)
    target_compile_definitions(test_install PRIVATE QUORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                                    QUORVANE_CMAKE="${CMAKE_COMMAND}")
    if(TARGET quorvane-join)
        add_dependencies(test_install quorvane-join)
    endif()
endif()

# Debian package: only what the rules above install, so no tests or benchmarks.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_CONTACT "Kestrova <support@kestrova.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Join several Ogg audio files into one")
# Debian shows the description as it stands, so its lines are kept short (lintian: at most 80).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quorvane joins Ogg Vorbis, Opus, FLAC and Speex files, in the order you\n"
    "choose, into one file. Files made with the same settings are joined\n"
    "losslessly: their packets are copied into one stream, nothing is\n"
    "re-encoded. Files that differ are decoded and, after asking, re-encoded\n"
    "once into the format that carries most of the audio: the sample rate and\n"
    "channel count with the largest share of the duration, FLAC when every file\n"
    "is lossless, Opus when Opus files carry most of it, else Vorbis.\n"
    "Every result is read back and checked before it replaces an earlier one.\n"
    "\n"
    "The package holds the window program, quorvane, and the command-line\n"
    "joiner for scripts, quorvane-join. Re-encoding needs ffmpeg.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.kestrova.com/quorvane/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files made alike join without ffmpeg (a re-encode without it says that it is needed); the
# Wayland plugin lets the window run on a Wayland desktop without XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, qt6-wayland")
include(CPack)

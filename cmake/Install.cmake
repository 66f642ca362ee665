# Installing like a desktop program: the program, its pictures (found by ResourceFolder()
# in <prefix>/share/obx), the menu entry, the icons of the hicolor theme and a systemd
# user unit for the proxy without windows. `cpack` makes a Debian package of the same.
include(GNUInstallDirs)

install(TARGETS obx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/images ${PROJECT_SOURCE_DIR}/assets/res
                  ${PROJECT_SOURCE_DIR}/assets/langs
        DESTINATION ${CMAKE_INSTALL_DATADIR}/obx)
if(OBX_GUI)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/obx.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/${size}x${size}/obx.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()
# systemd looks for user units in <prefix>/lib/systemd/user (not the multiarch libdir).
# The unit names the program by the prefix of the install itself (/usr for the package).
install(CODE "set(OBX_INSTALLED_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/obx\")
configure_file(\"${PROJECT_SOURCE_DIR}/packaging/obx.service\" \"${PROJECT_BINARY_DIR}/obx.service\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/obx.service DESTINATION lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME obx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "OBX")
set(CPACK_PACKAGE_CONTACT "OBX developers <obx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Personal anti-spam filter: a local POP3 proxy with a tray icon")
set(CPACK_PACKAGE_DESCRIPTION
    "OBX sits between your mail client and your POP3 mailboxes, judges every new message by\n"
    "your white and black lists and filter rules, and hides spam from the mail client.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# The real library dependencies, found by dpkg-shlibdeps from the program itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(OBX_GUI)
    # The X11 platform plugin and the GIF reader come with libqt6gui6 (found by shlibdeps).
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
endif()
include(CPack)

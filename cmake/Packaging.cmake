# The Debian package (scripts/package.sh): where the client's files go under /usr, and
# CPack's DEB generator with dependencies from dpkg-shlibdeps.
#
#   /usr/libexec/tavolowifi/  tavolowifi, libtw_webview.so (loaded from beside the executable;
#                             not under /usr/lib, which would call ldconfig for a private module)
#   /usr/bin/tavolowifi       a relative link to it
#   /usr/share/tavolowifi/    qdwifi.hsf (found there at run time, see client/shell)
#   launcher, AppStream metadata, hicolor icons, manual page, copyright and changelog
set(TW_APP_ID com.tavolowifi.TavoloWiFi)
set(TW_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(TW_PACKAGING_BUILD ${CMAKE_BINARY_DIR}/packaging)

# The icons at the sizes panels and launchers use (16 to 256 pixels, so a panel at scale 2
# finds 44-48 as well as 22-24) are drawn from the scalable one; the changelog is
# compressed as Debian policy asks (-n: no time stamp, so the package is reproducible).
find_program(TW_RSVG_CONVERT rsvg-convert)
find_program(TW_GZIP gzip)
set(icon_svg ${TW_PACKAGING_SOURCE}/${TW_APP_ID}.svg)
set(package_files ${TW_PACKAGING_BUILD}/changelog.gz ${TW_PACKAGING_BUILD}/tavolowifi.1.gz)
foreach(name changelog tavolowifi.1)
  add_custom_command(OUTPUT ${TW_PACKAGING_BUILD}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_PACKAGING_BUILD}
    COMMAND ${TW_GZIP} -9nc ${TW_PACKAGING_SOURCE}/${name} > ${TW_PACKAGING_BUILD}/${name}.gz
    DEPENDS ${TW_PACKAGING_SOURCE}/${name})
endforeach()
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${TW_PACKAGING_BUILD}/icons/${size}/${TW_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_PACKAGING_BUILD}/icons/${size}
    COMMAND ${TW_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Drawing the ${size}x${size} icon")
  list(APPEND package_files ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(tw_package_files DEPENDS ${package_files})

# The command-line name: a relative link, made at configure time (install keeps links).
file(MAKE_DIRECTORY ${TW_PACKAGING_BUILD}/bin)
file(CREATE_LINK ../libexec/tavolowifi/tavolowifi ${TW_PACKAGING_BUILD}/bin/tavolowifi SYMBOLIC)

install(TARGETS tavolowifi RUNTIME DESTINATION libexec/tavolowifi)
install(TARGETS tw_webview LIBRARY DESTINATION libexec/tavolowifi)
install(FILES ${TW_PACKAGING_BUILD}/bin/tavolowifi DESTINATION bin)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qdwifi.hsf DESTINATION share/tavolowifi)
install(FILES ${TW_PACKAGING_SOURCE}/${TW_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${TW_PACKAGING_SOURCE}/${TW_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${icon_svg} DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${TW_PACKAGING_BUILD}/tavolowifi.1.gz DESTINATION share/man/man1)
install(FILES ${TW_PACKAGING_SOURCE}/copyright ${TW_PACKAGING_BUILD}/changelog.gz
        DESTINATION share/doc/tavolowifi)

# Installing (and packaging) builds only what it installs, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavolowifi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TavoloWiFi team <dev@tavolowifi.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client of the TavoloWiFi internet-access service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Signs in with a phone number and goes online at the service's hotspot
gateways with one button; lists the open Wi-Fi networks around and joins
one; registers and resets passwords with a code sent to the phone; shows
the balance, membership and devices online, and buys membership.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tavolowifi.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring | keepassxc | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)

# The Debian package (cpack -G DEB, run by scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo-video-converter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvo")
set(CPACK_PACKAGE_CONTACT "Zelvo <support@zelvo.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zelvo.app/zovavor-video-converter.htm")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop video converter for devices and formats")
set(CPACK_PACKAGE_DESCRIPTION "Converts video and audio files for phones, portable players, \
game consoles, DVD, SVCD and VCD and general formats, with trimming, cropping, \
watermarks, colour adjustment and a preview player. zelvo-convert converts without \
the window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs are linked with come from dpkg-shlibdeps. The media
# libraries and SDL are opened by name at run time, and Qt's TLS plugin opens OpenSSL
# the same way (the update check fetches over https): those are listed here, as the
# scan cannot see them. Qt's platform and JPEG plugins come with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libavcodec59 (>= 7:5.1), libavformat59 (>= 7:5.1), libavutil57 (>= 7:5.1), \
libswscale6 (>= 7:5.1), libswresample4 (>= 7:5.1), libavfilter8 (>= 7:5.1), \
libavdevice59 (>= 7:5.1), libsdl2-2.0-0 (>= 2.0.20), libqt6core6 (>= 6.4), \
libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libssl3")
# xdg-open opens the output folder and web pages; a font for text watermarks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel")
include(CPack)

# The Debian package (scripts/package): what `cmake --install` puts in place, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruzor)
set(CPACK_PACKAGE_VENDOR "RU ZOR")
set(CPACK_PACKAGE_CONTACT "RU ZOR developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIFARE card programmer for access-control readers")
set(CPACK_PACKAGE_DESCRIPTION
    "RU ZOR programs contactless MIFARE cards for a family of access-control readers through a\
 desktop MIFARE reader on a serial port: working, programming, initialisation and service\
 cards, removal, MIFARE Plus cards taken to security level 1, and a sector-by-sector listing.\
 ruzor is the window, ruzor-cli the same operations from a terminal with batch production,\
 ruzor-sim a virtual reader on a pseudo-terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the programs link come from dpkg-shlibdeps. Qt loads its platform plugin and its
# SQL drivers at run time, so no library names them: without the platform plugin the window
# cannot open, without the SQLite driver the register cannot be kept.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
# The condensed face of the window's font, the driver for a register on a PostgreSQL server, and
# Qt's own texts (the standard buttons, the text fields' menus) in Russian.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-extra, libqt6sql6-psql, qt6-translations-l10n")
include(CPack)

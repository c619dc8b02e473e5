# Debian packages, by `cpack -G DEB` in the build directory (or tools/package.sh):
#   velloran-export  the command, its manual page and completion, the bundled samples;
#                    needs no Qt Gui or Widgets
#   velloran         the wizard, its desktop entry and icon; depends on velloran-export,
#                    whose samples the built-in alias shows
# The shared libraries each program needs become its dependencies through dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME velloran)
set(CPACK_PACKAGE_VENDOR "Velloran")
set(CPACK_PACKAGE_CONTACT "${VELLORAN_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY velloran)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL export wizard)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_EXPORT_PACKAGE_NAME velloran-export)
set(CPACK_DEBIAN_EXPORT_PACKAGE_SECTION database)
set(CPACK_COMPONENT_EXPORT_DESCRIPTION
  "Batch export of Paradox and dBase tables
velloran-export writes the records of a Paradox (.db) or dBase (.dbf) table
into a delimited text file (Windows-1251, CP866), a new dBase or Paradox
table, or a workbook (.xls, .xlsx), from the command line. Messages and the
manual page are in Russian. Includes the sample tables behind the built-in
SAMPLES alias.")

set(CPACK_DEBIAN_WIZARD_PACKAGE_NAME velloran)
set(CPACK_DEBIAN_WIZARD_PACKAGE_SECTION database)
# The window's font (the layout is sized for Liberation Sans), its fallback, and Qt's own
# Russian texts for the file dialogs.
set(CPACK_DEBIAN_WIZARD_PACKAGE_DEPENDS
  "velloran-export (= ${PROJECT_VERSION}), fonts-liberation2, fonts-dejavu-core, qt6-translations-l10n")
set(CPACK_COMPONENT_WIZARD_DESCRIPTION
  "Export wizard for Paradox and dBase tables
A six-page desktop wizard (Qt 6, in Russian) that exports the records of one
local Paradox or dBase table, with the fields in the chosen order and an
optional SQL statement, into a delimited text file, a new table or a
spreadsheet workbook.")

include(CPack)

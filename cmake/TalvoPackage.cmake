# The Debian package: `cpack -G DEB` in a build folder makes
# talvo-control_<version>_<arch>.deb of what `cmake --install` puts under
# /usr. Its dependencies are computed from the executable's shared libraries
# (dpkg-shlibdeps), not listed by hand. The package carries the build's
# settings: a production build (the production preset) is the one to ship;
# a development build's package trusts the development certificate and
# serves only the tests.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo-control)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR TALVO)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop application for the controller side of TALVO remote sessions")
set(CPACK_PACKAGE_DESCRIPTION
    "TALVO Control shows the hosted controller page of the TALVO remote-session service in one
window and gives it native capabilities: receiving files into a Desktop folder, remembering the
sign-in in the keyring, a compact home window and a full-window workspace, and an owner-only
performance lab.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TALVO Control developers <control@talvo.test>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKit runs every web process inside bubblewrap, with the session bus only
# through xdg-dbus-proxy; without them the application does not start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
include(CPack)

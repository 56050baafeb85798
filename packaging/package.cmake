# The Debian package: scripts/package.sh builds it in release mode; `cpack -G DEB` in any
# build directory makes one from that build. It holds what `cmake --install` installs.
set(PA_PACKAGE_MAINTAINER "pa4line developers <pa4line@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pa4line)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "PA server protocol plug-in for the SCADA front-end host")
# CPack puts the summary first and indents the lines; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"libpa4line.so connects the remote terminal units of a SCADA front-end host to a
public-address (PA) server over HTTP/JSON: it logs in and keeps its access token fresh,
polls the server's call stations, subsystems and zones, reports the link state to the
host, and carries out the host's start-microphone and stop-microphone commands.

The package also holds fephost, a stand-in front-end host for trying the plug-in out,
and pa-sim, a stand-in PA server for commissioning, with an example configuration.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries' packages come from dpkg-shlibdeps. The host framework library is the
# package's own: dpkg-shlibdeps finds it through the plug-in's and fephost's runpaths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

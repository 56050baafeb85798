# The Debian packages, made by scripts/package.sh from a release build (`cpack -G DEB` in any
# build directory packs that build):
#   pa4line        the plug-in alone, with the example configuration: what a production host
#                  needs (it brings its own host framework library);
#   pa4line-tools  fephost with its stand-in host framework library, pa-sim (also as a
#                  service that is not enabled), the manual pages: for commissioning and
#                  trying the plug-in out.
set(pa_default_maintainer "pa4line maintainers <pa4line-maintainers@example.org>")
set(PA_PACKAGE_MAINTAINER "${pa_default_maintainer}" CACHE STRING
  "The Maintainer field of the Debian packages and their changelog: Name <address>")
# Build directories configured before keep the former default, an address on localhost.
if(PA_PACKAGE_MAINTAINER STREQUAL "pa4line developers <pa4line@localhost>")
  set_property(CACHE PA_PACKAGE_MAINTAINER PROPERTY VALUE "${pa_default_maintainer}")
endif()

# What each package holds besides its programs and libraries.
set(PA_PLUGIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pa4line)
set(PA_TOOLS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pa4line-tools)
install(FILES packaging/copyright DESTINATION ${PA_PLUGIN_DOC_DIR} COMPONENT plugin)
install(FILES packaging/copyright DESTINATION ${PA_TOOLS_DOC_DIR} COMPONENT tools)

# The documents a site reads, with their links leading to one another where installed: what
# a production host needs in the plug-in's package, fephost's own in the tools'.
set(pa_package_prefix /usr)
set(pa_installed_docs
  README.md=${PA_PLUGIN_DOC_DIR}/README.md.gz
  docs/configuration.md=${PA_PLUGIN_DOC_DIR}/configuration.md.gz
  docs/host-integration.md=${PA_PLUGIN_DOC_DIR}/host-integration.md.gz
  docs/fephost.md=${PA_TOOLS_DOC_DIR}/fephost.md.gz)
set(pa_installed_doc_files "")
foreach(pair IN LISTS pa_installed_docs)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${pair}")
  set(source "${CMAKE_MATCH_1}")
  set(place "${CMAKE_MATCH_2}")
  get_filename_component(name "${place}" NAME)
  get_filename_component(destination "${place}" DIRECTORY)
  set(output ${CMAKE_BINARY_DIR}/packaging/doc/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DINPUT=${source}
      -DOUTPUT=${output} -DPREFIX=${pa_package_prefix} "-DINSTALLED=${pa_installed_docs}"
      -P ${CMAKE_SOURCE_DIR}/packaging/installed_doc.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_SOURCE_DIR}/packaging/installed_doc.cmake
    COMMENT "Installed form of ${source}"
    VERBATIM)
  list(APPEND pa_installed_doc_files ${output})
  if(destination STREQUAL PA_PLUGIN_DOC_DIR)
    install(FILES ${output} DESTINATION ${destination} COMPONENT plugin)
  else()
    install(FILES ${output} DESTINATION ${destination} COMPONENT tools)
  endif()
endforeach()
add_custom_target(installed-docs ALL DEPENDS ${pa_installed_doc_files})
install(FILES cfg/Pa4line.example.ini DESTINATION ${PA_PLUGIN_DOC_DIR}/examples
  RENAME Pa4line.ini COMPONENT plugin)
install(FILES cfg/pa-sim-directory.json DESTINATION ${CMAKE_INSTALL_DATADIR}/pa4line
  COMPONENT tools)
# pa-sim as a service that nobody enables: the package has no maintainer script.
install(FILES packaging/systemd/pa-sim.service DESTINATION lib/systemd/system COMPONENT tools)

# Informational lintian tags that stay, each with its reason in the file.
install(FILES packaging/lintian/pa4line DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  COMPONENT plugin)
install(FILES packaging/lintian/pa4line-tools
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT tools)

# The Debian changelog, made from CHANGELOG.md, in both packages.
set(PA_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${PA_DEBIAN_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/CHANGELOG.md
    -DOUTPUT=${PA_DEBIAN_CHANGELOG} -DSOURCE=${PROJECT_NAME}
    -DMAINTAINER=${PA_PACKAGE_MAINTAINER}
    -P ${CMAKE_SOURCE_DIR}/packaging/debian_changelog.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/packaging/debian_changelog.cmake
  COMMENT "Debian changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${PA_DEBIAN_CHANGELOG})
install(FILES ${PA_DEBIAN_CHANGELOG} DESTINATION ${PA_PLUGIN_DOC_DIR} COMPONENT plugin)
install(FILES ${PA_DEBIAN_CHANGELOG} DESTINATION ${PA_TOOLS_DOC_DIR} COMPONENT tools)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pa4line)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${pa_package_prefix})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin tools)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME pa4line)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME pa4line-tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first and indents the lines; an empty line separates paragraphs.
# Lines stay within 79 characters, the indent included.
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
"PA server protocol plug-in for the SCADA front-end host
libpa4line.so connects the remote terminal units of a SCADA front-end host
to a public-address (PA) server over HTTP/JSON: it logs in and keeps its
access token fresh, polls the server's call stations, subsystems and zones,
reports the link state to the host, and carries out the host's
start-microphone and stop-microphone commands.

The host brings its own host framework library. The package holds the
plug-in and a complete example configuration; pa4line-tools holds the
programs for commissioning a site.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"commissioning tools for the PA server protocol plug-in
fephost is a stand-in front-end host with its own host framework library:
it runs the plug-in for trying it out, and with --check it commissions a
site, checking that the site's configuration reaches the site's PA server
and saying why not.

pa-sim is a stand-in PA server for commissioning and tests.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "pa4line (= ${PROJECT_VERSION})")
# Up to 1.1.0 the one package pa4line held fephost, pa-sim and the simulator's directory file,
# which are the tools' now: an upgrade may unpack the tools first.
set(CPACK_DEBIAN_TOOLS_PACKAGE_BREAKS "pa4line (<< 1.2.0)")
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES "pa4line (<< 1.2.0)")
# For the HTTPS walk-through in the README, which makes its certificates with openssl.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS openssl)
# The libraries' packages come from dpkg-shlibdeps. The host framework library is nobody's
# package: the plug-in's comes with the host, and fephost's is in pa4line-tools itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

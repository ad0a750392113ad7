# The Debian package of the runtime component, made by CPack's DEB generator
# (scripts/package builds it and runs lintian on it). Included with
# QUORVEL_DEB=ON and the prefix /usr.
#
# What Debian asks of a package beyond the runtime component: compressed man
# pages and changelog, a copyright file, the configuration as a conffile
# under /etc, and maintainer scripts that make the user the services run as.

set(deb_dir ${PROJECT_BINARY_DIR}/debian)
set(deb_source ${PROJECT_SOURCE_DIR}/contrib/debian)

# The changelog names the version it packages; the two must agree.
file(STRINGS ${deb_source}/changelog deb_changelog_head LIMIT_COUNT 1)
if(NOT deb_changelog_head MATCHES "^quorvel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "contrib/debian/changelog does not start with the version ${PROJECT_VERSION}: "
                      "${deb_changelog_head}")
endif()

# gzip -n: no name or time stamp inside, so the same sources give the same package.
# The man pages as the build wrote them, with the version in their title line.
set(deb_plain ${deb_source}/changelog)
foreach(page ${QUORVEL_MAN_PAGES})
  list(APPEND deb_plain ${PROJECT_BINARY_DIR}/${page})
endforeach()
set(deb_compressed)
foreach(file ${deb_plain})
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${deb_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_dir}
    COMMAND gzip -9nc ${file} > ${deb_dir}/${name}.gz
    DEPENDS ${file} VERBATIM)
  list(APPEND deb_compressed ${deb_dir}/${name}.gz)
endforeach()
add_custom_target(quorvel_deb_files ALL DEPENDS ${deb_compressed})

foreach(page ${QUORVEL_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section "${page}")
  install(FILES ${deb_dir}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT runtime)
endforeach()
install(FILES ${deb_dir}/changelog.gz ${deb_source}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT runtime)
# The example stays whole beside the documentation; the conffile starts as
# the same text, and the user's edits survive upgrades (dpkg asks).
install(FILES quorvel.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
install(FILES quorvel.conf.example DESTINATION /etc/quorvel RENAME quorvel.conf
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
# Absolute destinations (/etc, /lib/systemd) and the prefix the units name
# need the files installed below DESTDIR with the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(QUORVEL_DEB_MAINTAINER "quorvel developers <quorvel@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "weather station logger for MySQL/MariaDB")
set(CPACK_PACKAGE_DESCRIPTION
  "quorvel reads a home weather station's console on a serial line and\n"
  "stores a time-stamped row of its current values in MySQL/MariaDB at each\n"
  "run, keeping every row in a spool while the database is away. Its tool\n"
  "fills downtime from the console's history ring, sends the readings to\n"
  "Citizen Weather (APRS), Weather Underground and an MQTT broker with Home\n"
  "Assistant discovery, and writes a page of charts. Systemd timers run it\n"
  "as the confined user quorvel, beside a service that sends the wind every\n"
  "few seconds to the broker.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The libraries come from the programs as linked (dpkg-shlibdeps); adduser
# makes the user. The page copies Chart.js, which nothing else needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjs-chart.js")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mysql-server | virtual-mysql-server, mosquitto")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${deb_source}/conffiles ${deb_source}/postinst ${deb_source}/prerm ${deb_source}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

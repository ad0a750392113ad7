# Run by `cmake --install`: writes the files that name install paths into
# QUORVEL_STAGE_DIR, from which the install rules copy them. Here
# CMAKE_INSTALL_PREFIX is the prefix being installed to, which may differ from
# the one the build was configured with.

# QUORVEL_STAGE says the component whose files are written: development
# (quorvel.pc) or runtime (the systemd units).

# pkg-config: paths below the prefix are kept relative to its variable.
if(QUORVEL_STAGE STREQUAL "development")
  set(QUORVEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${QUORVEL_INSTALL_${dir}}")
      set(QUORVEL_PC_${dir} "${QUORVEL_INSTALL_${dir}}")
    else()
      set(QUORVEL_PC_${dir} "\${prefix}/${QUORVEL_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file("${QUORVEL_SOURCE_DIR}/cmake/quorvel.pc.in" "${QUORVEL_STAGE_DIR}/quorvel.pc" @ONLY)
endif()

# The systemd units start the programs where they were installed.
if(NOT QUORVEL_STAGE STREQUAL "runtime")
  return()
endif()
if(IS_ABSOLUTE "${QUORVEL_INSTALL_BINDIR}")
  set(bindir "${QUORVEL_INSTALL_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_INSTALL_BINDIR}")
endif()
# The services hide the home directories (ProtectHome=) and have a /tmp of
# their own (PrivateTmp=). Programs below a home directory are shown to them
# read-only, on an empty home; below /tmp or /var/tmp they cannot be, and
# the install says so.
set(home_bindir FALSE)
if(bindir MATCHES "^/(home|root|run/user)(/|$)")
  set(home_bindir TRUE)
elseif(bindir MATCHES "^/(tmp|var/tmp)(/|$)")
  message(WARNING "The systemd units cannot start the programs in ${bindir}: each service "
                  "has a /tmp and /var/tmp of its own (PrivateTmp=yes), where the programs are "
                  "not. Install them elsewhere (--prefix /usr/local, /opt/quorvel or a home "
                  "directory) to run them from the timers.")
endif()
foreach(name ${QUORVEL_SYSTEMD_UNITS})
  file(READ "${QUORVEL_SOURCE_DIR}/contrib/${name}" text)
  string(REGEX REPLACE "(\nExecStart=)[^ \n]*/(quorvel[-a-z]*)" "\\1${bindir}/\\2"
         text "${text}")
  if(home_bindir)
    string(REPLACE "\nProtectHome=yes\n" "\nProtectHome=tmpfs\nBindReadOnlyPaths=${bindir}\n"
           text "${text}")
  endif()
  file(WRITE "${QUORVEL_STAGE_DIR}/${name}" "${text}")
endforeach()

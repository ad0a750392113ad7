# Run by `cmake --install`: writes the files that name install paths into
# QUORVEL_STAGE_DIR, from which the install rules copy them. Here
# CMAKE_INSTALL_PREFIX is the prefix being installed to, which may differ from
# the one the build was configured with.

# pkg-config: paths below the prefix are kept relative to its variable.
set(QUORVEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${QUORVEL_INSTALL_${dir}}")
    set(QUORVEL_PC_${dir} "${QUORVEL_INSTALL_${dir}}")
  else()
    set(QUORVEL_PC_${dir} "\${prefix}/${QUORVEL_INSTALL_${dir}}")
  endif()
endforeach()
configure_file("${QUORVEL_SOURCE_DIR}/cmake/quorvel.pc.in" "${QUORVEL_STAGE_DIR}/quorvel.pc" @ONLY)

# The systemd units start the programs where they were installed.
if(IS_ABSOLUTE "${QUORVEL_INSTALL_BINDIR}")
  set(bindir "${QUORVEL_INSTALL_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_INSTALL_BINDIR}")
endif()
foreach(name ${QUORVEL_SYSTEMD_UNITS})
  file(READ "${QUORVEL_SOURCE_DIR}/contrib/${name}" text)
  string(REGEX REPLACE "(\nExecStart=)[^ \n]*/(quorvel[-a-z]*)" "\\1${bindir}/\\2"
         text "${text}")
  file(WRITE "${QUORVEL_STAGE_DIR}/${name}" "${text}")
endforeach()

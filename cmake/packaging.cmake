# Packages from the install rules, with CPack (cpack in the build folder, or
# scripts/package.sh):
#   Linux:   a .deb and an .rpm (both install under /usr; the .rpm where
#            rpmbuild is there) and a .tar.gz of the same files;
#   Windows: a .zip with the two .exe files, README.md, docs/, LICENSE and
#            the changelog. The D2XX DLL is not in it: it comes with the chip
#            vendor's driver.

set(CPACK_PACKAGE_NAME qz4826s1)
set(CPACK_PACKAGE_VENDOR "the qz4826s1 developers")
set(CPACK_PACKAGE_CONTACT "qz4826s1 developers <qz4826s1@users.noreply.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "moves raw bytes between a file and the SDRAM of the QZ4826 memory board")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# read by cpack once per generator: the .deb leaves out the license component
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-generator.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  # the .rpm where rpmbuild is there to make it (Debian's package rpm)
  find_program(QZ_RPMBUILD rpmbuild)
  if(QZ_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # qz4826s1_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"qz4826s1 writes a file into the SDRAM of the QZ4826 board, or reads a range
of it into a file, through the board's FTDI USB chip (libftdi1).
qz4826s1-sim is the same tool on a simulated board. A udev rule lets the
user at the console, and the plugdev group, use the chip without root.")
  # dpkg-shlibdeps finds what the programs link to: libftdi1-2, the C and
  # C++ runtime, with the versions this build needs
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
      ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)  # qz4826s1-VERSION-1.ARCH.rpm
  set(CPACK_RPM_PACKAGE_SUMMARY
      "Moves raw bytes between a file and the SDRAM of the QZ4826 memory board")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Engineering")
  # rpmbuild finds what the programs link to: libftdi1.so.2, the C and C++ runtime
  set(CPACK_RPM_PACKAGE_AUTOREQ ON)
  set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
  # rpmbuild's Packager tag
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}")
  # under /usr only, where udev looks for the rule
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  # folders that the system's own packages own on Fedora and openSUSE
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/lib/udev /usr/lib/udev/rules.d
      /usr/share/bash-completion /usr/share/bash-completion/completions)
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/qz4826s1/LICENSE")
  # the changelog's history in the .rpm too (without one cpack makes up an entry)
  include(${PROJECT_SOURCE_DIR}/cmake/rpm-changelog.cmake)
  qz_rpm_changelog(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_BINARY_DIR}/rpm-changelog 1)
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
  set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm/post)
  set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm/postun)
endif()

include(CPack)

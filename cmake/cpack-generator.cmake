# Read by cpack for each generator in turn. A .deb carries the license in
# /usr/share/doc/qz4826s1/copyright, so it installs everything but LICENSE
# (the "license" component); the .tar.gz and the .rpm keep it.
if(CPACK_GENERATOR STREQUAL "DEB")
  string(REPLACE ";ALL;" ";Unspecified;" CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_INSTALL_CMAKE_PROJECTS}")
endif()

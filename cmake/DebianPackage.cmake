# `cpack -G DEB` in the build directory makes callora_<version>_<arch>.deb: the program in
# /usr/games, its manual page in /usr/share/man/man6.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME callora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "CALLORA developers")
set(CPACK_PACKAGE_CONTACT "CALLORA developers <callora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bingo caller for a text terminal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "CALLORA is for the person who runs a bingo game for a group of players.
It calls the numbers 1 to 75 at random, one per key press, on a B-I-N-G-O
board that brackets every called number; it checks the numbers a player
claims on a winning card against the calls; and it prints bingo cards, two
across and eight to a page, on a dot-matrix printer in double-width box
drawing or on any other printer in plain text.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps (from dpkg-dev) reads the libraries the program links against and names their
# packages with the versions it needs. Without it, name them by hand.
find_program(CALLORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CALLORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libncursesw6, libtinfo6")
endif()

include(CPack)

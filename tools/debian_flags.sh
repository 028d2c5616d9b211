# shellcheck shell=bash
# Debian's build flags, as a Debian package's build takes them from dpkg-buildflags:
# the C++ flags with the preprocessor's (fortified functions), and the linker's
# (read-only relocations, bound at start). Sourced by the scripts that build what the
# .deb ships, so that the program tested is the program packed.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# shellcheck disable=SC2034 # for the scripts that source this one
debian_flags=(
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
)

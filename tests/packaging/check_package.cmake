# Reads the CPack configuration a configure step wrote and checks what the Debian package says
# about itself: a description and section a user's package manager can show, a maintainer field
# with an address, and a Depends line that names every run-time package of the package list.
#
#   cmake -DCONFIG=<build>/CPackConfig.cmake -DPACKAGES=<source>/packaging/debian-packages.txt -P check_package.cmake
cmake_minimum_required(VERSION 3.25)
include("${CONFIG}")

set(problems "")
if(NOT CPACK_DEBIAN_PACKAGE_SECTION STREQUAL "video")
  string(APPEND problems "section is '${CPACK_DEBIAN_PACKAGE_SECTION}', not video\n")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[a-z]+>$")
  string(APPEND problems "maintainer '${CPACK_DEBIAN_PACKAGE_MAINTAINER}' is not 'Name <address>'\n")
endif()
if(CPACK_PACKAGE_DESCRIPTION_SUMMARY MATCHES "built using CMake" OR CPACK_PACKAGE_DESCRIPTION_SUMMARY STREQUAL "")
  string(APPEND problems "summary '${CPACK_PACKAGE_DESCRIPTION_SUMMARY}' is CMake's default\n")
endif()
string(LENGTH "${CPACK_PACKAGE_DESCRIPTION}" long_length)
if(long_length LESS 80)
  string(APPEND problems "no long description\n")
endif()

# Every package from the "# runtime" line of the package list on is one the package depends on,
# alone or as one alternative of a group.
file(STRINGS "${PACKAGES}" lines ENCODING UTF-8)
set(runtime FALSE)
string(REGEX REPLACE "\\([^)]*\\)" "" depends "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
string(REGEX REPLACE "[,|]" ";" depends "${depends}")
list(TRANSFORM depends STRIP)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "# runtime")
    set(runtime TRUE)
  elseif(runtime AND NOT line STREQUAL "" AND NOT line MATCHES "^#")
    if(NOT line IN_LIST depends)
      string(APPEND problems "Depends lacks ${line}\n")
    endif()
  endif()
endforeach()
if(NOT runtime)
  string(APPEND problems "no '# runtime' line in ${PACKAGES}\n")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "the Debian package's description is wrong:\n${problems}")
endif()

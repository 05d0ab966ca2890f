# Reads the CPack configuration a configure step wrote and checks what the Debian package says
# about itself: a description and section a user's package manager can show, a maintainer field
# with an address, and a Depends line that names every run-time package of the package list; with
# BUILD and SOURCE, also the menu entry, icon, copyright file and licence texts it installs.
#
#   cmake -DCONFIG=<build>/CPackConfig.cmake -DPACKAGES=<source>/packaging/debian-packages.txt
#         [-DBUILD=<build> -DSOURCE=<source>] -P check_package.cmake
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

# The desktop files the package installs, staged from this tree's install rules as the package
# stages them: a valid menu entry that starts the installed program with an icon that exists, a
# machine-readable Debian copyright file, and the licence texts in the folder the About box names.
if(DEFINED BUILD)
  set(stage "${BUILD}/package-check-stage")
  file(REMOVE_RECURSE "${stage}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}"
            "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr --component desktop
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND problems "the desktop files do not install: ${err}\n")
  endif()

  set(entry "${stage}/usr/share/applications/korvessa.desktop")
  if(NOT EXISTS "${entry}")
    string(APPEND problems "no menu entry at /usr/share/applications/korvessa.desktop\n")
  else()
    find_program(validate desktop-file-validate REQUIRED)
    execute_process(COMMAND "${validate}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR out MATCHES "error")
      string(APPEND problems "the menu entry is not valid: ${out}\n")
    endif()
    file(STRINGS "${entry}" exec REGEX "^Exec=")
    if(NOT exec MATCHES "^Exec=korvessa( |$)")
      string(APPEND problems "the menu entry does not start the installed program: '${exec}'\n")
    endif()
    file(STRINGS "${entry}" icon REGEX "^Icon=")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    if(icon STREQUAL "" OR NOT EXISTS "${stage}/usr/share/icons/hicolor/scalable/apps/${icon}.svg")
      string(APPEND problems "the menu entry's icon '${icon}' is not installed in the hicolor theme\n")
    endif()
  endif()

  set(copyright "${stage}/usr/share/doc/korvessa/copyright")
  if(NOT EXISTS "${copyright}")
    string(APPEND problems "no Debian copyright file at /usr/share/doc/korvessa/copyright\n")
  else()
    file(READ "${copyright}" text)
    foreach(field "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                  "\nUpstream-Name: korvessa\n" "\nFiles: " "\nCopyright: " "\nLicense: ")
      if(NOT text MATCHES "${field}")
        string(APPEND problems "the copyright file lacks '${field}'\n")
      endif()
    endforeach()
  endif()

  # The folder and the libraries as the About box states them.
  file(STRINGS "${SOURCE}/src/gui/backup/about.h" dir_line REGEX "LICENSES_DIR = ")
  string(REGEX REPLACE ".*LICENSES_DIR = \"([^\"]+)\".*" "\\1" licenses "${dir_line}")
  file(READ "${SOURCE}/src/gui/backup/about.cpp" about)
  set(readme "${stage}${licenses}/README")
  if(licenses STREQUAL "" OR NOT EXISTS "${readme}")
    string(APPEND problems "no licence folder at '${licenses}'\n")
  else()
    file(READ "${readme}" readme_text)
    foreach(library Qt libmpv FFmpeg)
      if(NOT about MATCHES "${library}" OR NOT readme_text MATCHES "${library} ")
        string(APPEND problems "the licence folder does not name ${library}\n")
      endif()
    endforeach()
    foreach(text LGPL-2.1 LGPL-3 GPL-2 GPL-3)
      if(NOT EXISTS "${stage}${licenses}/${text}")
        string(APPEND problems "the licence folder lacks ${text}\n")
      endif()
    endforeach()
  endif()
  file(REMOVE_RECURSE "${stage}")
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "the Debian package's description is wrong:\n${problems}")
endif()

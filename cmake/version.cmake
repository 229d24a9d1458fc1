# The version given to project() is the only one. The program's banner
# takes its minor number (printed as "0.%02d"); the manual page's header and
# the package's changelog spell it too and are checked here, so that a bump
# that misses one fails every build, with the tests left out or not. Each
# disagreement is reported before the configuration stops.

if(NOT PROJECT_VERSION_MAJOR STREQUAL "0" OR
   NOT PROJECT_VERSION_MINOR MATCHES "^[1-9]?[0-9]$" OR
   NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
  message(FATAL_ERROR
    "The banner shows versions 0.0 to 0.99 only, not ${PROJECT_VERSION}.")
endif()

# 0.6 is shown as 0.06.
if(PROJECT_VERSION_MINOR LESS 10)
  set(VORTLE_SHOWN_VERSION "0.0${PROJECT_VERSION_MINOR}")
else()
  set(VORTLE_SHOWN_VERSION "0.${PROJECT_VERSION_MINOR}")
endif()

# An edit of a file checked here configures anew, and the check runs again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/vortle.1)
file(STRINGS doc/vortle.1 VORTLE_PAGE_HEADER REGEX "^\\.TH ")
if(NOT VORTLE_PAGE_HEADER MATCHES "\"vortle ${VORTLE_SHOWN_VERSION}\"")
  message(SEND_ERROR
    "doc/vortle.1 must say \"vortle ${VORTLE_SHOWN_VERSION}\" in its "
    ".TH line: ${VORTLE_PAGE_HEADER}")
endif()

# A source tree without the packaging has no package version to disagree.
if(EXISTS ${PROJECT_SOURCE_DIR}/debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               debian/changelog)
  # The newest entry comes first: "vortle ([epoch:]upstream[-revision]) ..."
  file(STRINGS debian/changelog VORTLE_CHANGELOG_TOP LIMIT_COUNT 1)
  string(REGEX REPLACE "^vortle \\(([0-9]+:)?([^)]*)\\).*$" "\\2"
         VORTLE_PACKAGE_VERSION "${VORTLE_CHANGELOG_TOP}")
  string(REGEX REPLACE "-[^-]*$" "" VORTLE_PACKAGE_UPSTREAM
         "${VORTLE_PACKAGE_VERSION}")
  if(NOT VORTLE_PACKAGE_UPSTREAM STREQUAL PROJECT_VERSION)
    message(SEND_ERROR
      "debian/changelog's newest entry is for version "
      "\"${VORTLE_PACKAGE_UPSTREAM}\", the project is ${PROJECT_VERSION}: "
      "add an entry for it.")
  endif()
endif()

# The Debian changelog and the manual page name the project's version.
file(STRINGS "${SOURCE_DIR}/debian/changelog" changelog LIMIT_COUNT 1)
if(NOT changelog MATCHES "^heapdemo \\(${VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog does not start with version ${VERSION}: ${changelog}")
endif()
file(STRINGS "${SOURCE_DIR}/man/heapdemo.1" title REGEX "^\\.TH ")
if(NOT title MATCHES "\"heapdemo ${VERSION}\"")
  message(FATAL_ERROR "man/heapdemo.1 does not name version ${VERSION}: ${title}")
endif()

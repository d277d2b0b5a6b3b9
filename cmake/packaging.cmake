# Debian packages (scripts/package): proxy-verifier-cli holds the command line alone, so that a
# server installs no Qt; proxy-verifier holds the window. dpkg-shlibdeps finds what each
# depends on.
set(CPACK_PACKAGE_NAME proxy-verifier)
set(CPACK_PACKAGE_VENDOR "Proxy Verifier")
set(CPACK_PACKAGE_CONTACT "Proxy Verifier developers <proxy-verifier@example.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://localhost/proxy-verifier")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME proxy-verifier-cli)
# Each package's description: its synopsis, then the lines of its long description (CPack
# indents them). One string each: a CMake list would be joined with ";" into the lines.
set(CPACK_DEBIAN_CLI_DESCRIPTION "Checks which proxies of a list work, from the command line
Fetches a page through every proxy of a list (HTTP, HTTPS, SOCKS4/4a/5/5h,
with or without a login), concurrently, and reports which proxies work, how
fast, and what they reveal (exit address, anonymity, country); serves a judge
page of its own.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME proxy-verifier)
set(CPACK_DEBIAN_GUI_DESCRIPTION "Checks which proxies of a list work, in a window
Imports a list of proxies, checks every one concurrently through a
verification page, shows each row's delay, status and what the proxy reveals,
and exports the results.")
# dpkg-shlibdeps finds the oldest libcurl that has the functions called; the options the
# program sets (CURLOPT_PROTOCOLS_STR) came with 7.85.0.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL cli)
if(PV_BUILD_GUI)
    list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
include(CPack)

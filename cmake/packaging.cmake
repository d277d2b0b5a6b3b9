# Debian packages (scripts/package): proxy-verifier-cli holds the command line alone, so that a
# server installs no Qt; proxy-verifier holds the window. dpkg-shlibdeps finds what each
# depends on.
set(CPACK_PACKAGE_NAME proxy-verifier)
set(CPACK_PACKAGE_VENDOR "Proxy Verifier")
set(CPACK_PACKAGE_CONTACT "Proxy Verifier developers <proxy-verifier@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Checks which proxies of a list work, and what they reveal")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://localhost/proxy-verifier")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME proxy-verifier-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "Checks which proxies of a list work, from the command line\n"
    " Fetches a page through every proxy of a list (HTTP, HTTPS, SOCKS4/4a/5/5h, with or\n"
    " without a login), concurrently, and reports which proxies work, how fast, and what they\n"
    " reveal (exit address, anonymity, country); serves a judge page of its own.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME proxy-verifier)
set(CPACK_COMPONENT_GUI_DESCRIPTION
    "Checks which proxies of a list work, in a window\n"
    " Imports a list of proxies, checks every one concurrently through a verification page,\n"
    " shows each row's delay, status and what the proxy reveals, and exports the results.")
set(CPACK_COMPONENTS_ALL cli)
if(PV_BUILD_GUI)
    list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
include(CPack)

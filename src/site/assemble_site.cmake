# Puts the static site together: the page of WEB, the module of MODULE (vmlab.js, vmlab.wasm)
# and the worker in SITE, with the page told to answer through the worker.
#   cmake -DWEB=web -DSITE=build-site -DMODULE=dir -DWORKER=worker.js -P assemble_site.cmake
file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE})
file(GLOB page RELATIVE ${WEB} ${WEB}/*)
foreach(name ${page})
    if(NOT name STREQUAL "index.html")
        file(COPY ${WEB}/${name} DESTINATION ${SITE})
    endif()
endforeach()
file(COPY ${MODULE}/vmlab.js ${MODULE}/vmlab.wasm ${WORKER} DESTINATION ${SITE})
file(READ ${WEB}/index.html html)
string(REPLACE "<meta name=\"vmlab-answers\" content=\"server\">"
               "<meta name=\"vmlab-answers\" content=\"worker.js\">" site_html "${html}")
if(site_html STREQUAL html)
    message(FATAL_ERROR "web/index.html lost its vmlab-answers tag: the site would ask a server")
endif()
file(WRITE ${SITE}/index.html "${site_html}")

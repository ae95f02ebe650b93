# The setup page in Chromium through playwright-core, against tests/browser/setup_stub_server.js.
# Needs node, /usr/bin/chromium and `npm ci` run in the source tree.
find_program(TIDEWELL_NODE node REQUIRED)
add_test(NAME browser.setup_page
         COMMAND ${TIDEWELL_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/setup_page_test.js
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(browser.setup_page PROPERTIES LABELS browser TIMEOUT 300)

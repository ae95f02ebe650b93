# The MariaDB sandbox's accounts (scripts/mariadb-sandbox.env) for C++: the interface library
# sandbox_accounts defines TIDEWELL_SANDBOX_BILLING_SCHEMA, _BILLING_USER, _BILLING_PASSWORD,
# _MEMBER_SCHEMA, _MEMBER_USER and _MEMBER_PASSWORD as string literals for the tests and the
# benchmarks that link it. A change to the file configures the build again.
#
# Included from the top-level CMakeLists.txt.

set(sandbox_accounts_file ${PROJECT_SOURCE_DIR}/scripts/mariadb-sandbox.env)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sandbox_accounts_file})
file(STRINGS ${sandbox_accounts_file} sandbox_account_lines REGEX "^[a-z_]+=")
add_library(sandbox_accounts INTERFACE)
foreach(line ${sandbox_account_lines})
  string(REGEX MATCH "^([a-z_]+)=(.*)$" _ "${line}")
  string(TOUPPER ${CMAKE_MATCH_1} name)
  target_compile_definitions(sandbox_accounts INTERFACE TIDEWELL_SANDBOX_${name}="${CMAKE_MATCH_2}")
endforeach()

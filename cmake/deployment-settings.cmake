# Deployment settings: build-time defaults that a deployment.yaml beside the executable
# overrides key by key. The installer writes that file; nothing secret needs to be compiled in.
set(TIDEWELL_MEMBER_DB_HOST "member-db.tidewell.invalid" CACHE STRING "member database host")
set(TIDEWELL_MEMBER_DB_PORT "3306" CACHE STRING "member database port")
set(TIDEWELL_MEMBER_DB_USER "tidewell" CACHE STRING "member database user")
set(TIDEWELL_MEMBER_DB_PASSWORD "" CACHE STRING "member database password")
set(TIDEWELL_MEMBER_DB_NAME "members" CACHE STRING "member database name")
set(TIDEWELL_BACKEND_BASE_URL "https://backoffice.tidewell.invalid/" CACHE STRING "default back-office base URL, ends in /")
set(TIDEWELL_BILLING_DEFAULT_PASSWORD "abcd" CACHE STRING "billing database factory default password")
set(TIDEWELL_WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703" CACHE STRING
    "where the WebView2 runtime's Evergreen bootstrapper is downloaded from")
set(TIDEWELL_CONFIG_PASSPHRASE "Tidewell-config-passphrase-000000001" CACHE STRING "configuration file passphrase, 36 printable ASCII characters")

# The defaults go to the one library that reads them.
function(tidewell_deployment_definitions target)
  target_compile_definitions(${target} PRIVATE
    TIDEWELL_MEMBER_DB_HOST="${TIDEWELL_MEMBER_DB_HOST}"
    TIDEWELL_MEMBER_DB_PORT=${TIDEWELL_MEMBER_DB_PORT}
    TIDEWELL_MEMBER_DB_USER="${TIDEWELL_MEMBER_DB_USER}"
    TIDEWELL_MEMBER_DB_PASSWORD="${TIDEWELL_MEMBER_DB_PASSWORD}"
    TIDEWELL_MEMBER_DB_NAME="${TIDEWELL_MEMBER_DB_NAME}"
    TIDEWELL_BACKEND_BASE_URL="${TIDEWELL_BACKEND_BASE_URL}"
    TIDEWELL_BILLING_DEFAULT_PASSWORD="${TIDEWELL_BILLING_DEFAULT_PASSWORD}"
    TIDEWELL_CONFIG_PASSPHRASE="${TIDEWELL_CONFIG_PASSPHRASE}"
    TIDEWELL_WEBVIEW2_BOOTSTRAPPER_URL="${TIDEWELL_WEBVIEW2_BOOTSTRAPPER_URL}")
endfunction()

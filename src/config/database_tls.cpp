/*
 * Turns the mode words into DatabaseTlsMode values and settles the TLS each database connects
 * with, a mode named in the setting winning over the default.
 */
#include "config/database_tls.h"

#include "common/loopback_host.h"

namespace tidewell {

Result<DatabaseTlsMode> ParseDatabaseTlsMode(std::string_view word) {
  if (word == "verify") return DatabaseTlsMode::kVerify;
  if (word == "encrypt") return DatabaseTlsMode::kEncrypt;
  if (word == "off") return DatabaseTlsMode::kOff;
  return std::unexpected(MakeError("必须是 verify、encrypt 或 off", ErrorKind::kInvalidInput));
}

DatabaseTls MemberDatabaseTls(const DatabaseTlsSetting& setting, std::string_view host) {
  // The host counts only when the setting names no mode: an explicit "off" holds for a remote host
  // too.
  const DatabaseTlsMode fallback = IsLoopbackHost(host) ? DatabaseTlsMode::kWhenOffered : DatabaseTlsMode::kVerify;
  return DatabaseTls{setting.mode.value_or(fallback), setting.ca_file, kMemberDatabaseName};
}

DatabaseTls BillingDatabaseTls(const DatabaseTlsSetting& setting) {
  return DatabaseTls{setting.mode.value_or(DatabaseTlsMode::kWhenOffered), setting.ca_file, kBillingDatabaseName};
}

}  // namespace tidewell

#pragma once
// How a database connection is protected on its way. The member database lies in the vendor's
// cloud, across the internet: every customer's identity number and name go to it, so it is
// reached over TLS with its certificate and name checked. The billing database is on the café's
// own network, on servers with certificates of their own making: TLS whenever it is offered.
// deployment.yaml may say otherwise for either, key by key.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell {

enum class DatabaseTlsMode {
  kWhenOffered,  // TLS when the server offers it, its certificate not checked
  kVerify,       // TLS required; the certificate must lead to a trusted CA and name the host
  kEncrypt,      // TLS required; the certificate is not checked
  kOff,          // no TLS
};

// The words deployment.yaml spells the explicit modes with: "verify", "encrypt", "off".
Result<DatabaseTlsMode> ParseDatabaseTlsMode(std::string_view word);

// What deployment.yaml says of one database's TLS: a mode, or nothing for the default, and the
// CA file (PEM) that verifies its server, or nothing for the system's store.
struct DatabaseTlsSetting {
  std::optional<DatabaseTlsMode> mode;
  std::string ca_file;

  bool operator==(const DatabaseTlsSetting&) const = default;
};

// The TLS a pool connects with, settled for one database.
struct DatabaseTls {
  DatabaseTlsMode mode = DatabaseTlsMode::kWhenOffered;
  std::string ca_file;  // only read in kVerify
  // How failures name the database ("会员数据库 TLS 证书校验失败: …").
  std::string name = "数据库";
};

inline constexpr const char* kMemberDatabaseName = "会员数据库";
inline constexpr const char* kBillingDatabaseName = "计费数据库";

// The member database: verified TLS for a host that is not loopback, TLS when offered for a
// loopback one (the tests, the demo, a local tunnel), unless the setting names a mode.
DatabaseTls MemberDatabaseTls(const DatabaseTlsSetting& setting, std::string_view host);
// The billing database: TLS when offered unless the setting names a mode.
DatabaseTls BillingDatabaseTls(const DatabaseTlsSetting& setting);

}  // namespace tidewell

#include "shell/display_wiring.h"

#include "sources/auth_service.h"
#include "sources/mysql_card_reader_service.h"
#include "sources/mysql_member_service.h"
#include "sources/mysql_pool.h"
#include "sources/backoffice_profile_service.h"
#include "sources/mysql_usage_monitor_service.h"
#include "sources/source_probes.h"

namespace tidewell {

Result<DisplaySources> BuildDisplaySources(const Config& cfg, const DeploymentSettings& deployment,
                                           const PoolLifetimes& lifetimes, std::shared_ptr<Logger> logger) {
  // Pools close when the last reference goes, so a failure below closes what was opened. Nothing
  // is connected here: a database that does not answer yet is no reason not to start. Each
  // source's probe finds out at once, the panel says so, and the services connect by
  // themselves once it answers.
  auto billing =
      TRY_WITH(OpenPool(cfg.database.external, lifetimes, BillingDatabaseTls(deployment.billing_database_tls)),
               "连接计费库失败: ");
  auto members = TRY_WITH(OpenPool(cfg.database.members, lifetimes,
                                   MemberDatabaseTls(deployment.member_database_tls, cfg.database.members.host)),
                          "连接会员库失败: ");

  // The login and the profile request go to one server one after the other: one cache of
  // connections, so the profile rides on the login's connection.
  auto backoffice = TRY(HttpConnectionCache::New(lifetimes.max_idle, deployment.backend_tls_ca));
  auto auth_client = TRY(HttpClient::New(kBackofficeTimeout, backoffice));
  auto profile_client = TRY(HttpClient::New(kBackofficeTimeout, backoffice));
  const std::string& base_url = cfg.backend.base_url;
  auto auth = std::make_shared<AuthService>(base_url, std::move(auth_client), logger);

  return DisplaySources{
      std::make_shared<MysqlCardReaderService>(billing),
      std::make_shared<MysqlMemberService>(members),
      std::make_shared<BackofficeProfileService>(base_url, std::move(profile_client), auth),
      std::make_shared<MysqlUsageMonitorService>(billing, logger),
      SourceProbes{
          std::make_shared<MysqlPoolProbe>(billing),
          std::make_shared<MysqlPoolProbe>(members),
          std::make_shared<BackofficeProbe>(base_url, backoffice),
      },
  };
}

}  // namespace tidewell

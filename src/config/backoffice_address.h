#pragma once
// Which back-office addresses may carry the account. The login sends the store's password and
// every profile request the session's cookies, so they go over HTTPS; plain http:// is allowed
// only to a loopback host (the simulator, the tests, the demo), where nothing crosses a network.
// The WebView2 bootstrapper's mirror is held to the same rule: what it serves is run.

#include <optional>
#include <string>

#include "config/config.h"

namespace tidewell {

// Nothing when `url` is an https:// address with a host, or an http:// one whose host is
// loopback; otherwise why not, in words ("必须是 https:// 地址…").
std::optional<std::string> BackofficeAddressRefusal(const std::string& url);

// A loaded configuration whose back-office address may not carry the account takes the
// deployment's (which ParseDeployment has checked) in its place. Returns the line for the log
// when it did; a blank address is left for the save to fill, as before.
std::optional<std::string> KeepBackofficeAddressSafe(Config& cfg, const std::string& deployment_url);

}  // namespace tidewell

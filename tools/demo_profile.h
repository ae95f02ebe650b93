#pragma once
// The back office's profile reply for a demo member. Apart from the member's own row, every
// figure is generated from the member id, so one member looks the same each time it is shown
// while members differ from one another: hours, areas, machines, games, purchases, churn days.

#include <chrono>
#include <string>

#include "demo_member.h"

namespace tidewell {

// The whole reply body: {"success":true,"message":…,"data":{…}}. The trends end on `today`.
std::string DemoProfileReply(const DemoMember& member, std::chrono::sys_days today);

}  // namespace tidewell

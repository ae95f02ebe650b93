#pragma once
// The data sources the display logic works on.

#include <memory>

#include "common/clock.h"
#include "sources/source_interfaces.h"

namespace tidewell {

class ProfileStore;

// The small exchanges that tell whether each source answers; a null one is not probed.
struct SourceProbes {
  std::shared_ptr<SourceProbe> billing;
  std::shared_ptr<SourceProbe> members;
  std::shared_ptr<SourceProbe> backoffice;
};

struct DisplaySources {
  std::shared_ptr<CardReaderService> card_reader;
  std::shared_ptr<MemberService> member_service;
  std::shared_ptr<ProfileService> profile_service;
  std::shared_ptr<UsageMonitorService> usage_monitor;
  SourceProbes probes;
  // The profiles shown before, kept on this PC (display/profile_store.h); none: nothing is kept.
  std::shared_ptr<ProfileStore> kept_profiles;
};

}  // namespace tidewell

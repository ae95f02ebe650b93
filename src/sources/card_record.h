#pragma once
#include <string>

namespace tidewell {

// One card holder waiting at the counter: read in by the billing system, not yet seated.
struct CardRecord {
  std::string paper_id;     // identity-document number ("paper_id")
  std::string real_name;    // full name ("real_name")
  std::string client_name;  // machine name ("client_name"); empty while the holder waits

  bool operator==(const CardRecord&) const = default;
};

}  // namespace tidewell

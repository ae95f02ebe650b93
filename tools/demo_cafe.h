#pragma once
// The demo café's floor: its seating areas and how their machines are numbered. The counter
// simulator seats customers at these machines and the back office's profiles name them, so
// both tell the same story.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

struct SeatingArea {
  std::string_view name;    // as the back office groups areas (区域分组)
  std::string_view prefix;  // machine numbers start with it
  int machines;             // numbered from 1
};

inline const std::vector<SeatingArea>& DemoCafeAreas() {
  static const std::vector<SeatingArea> kAreas = {
      {"大厅", "A", 30},   {"电竞区", "E", 20}, {"包间", "B2", 6},
      {"无烟区", "C", 12}, {"情侣座", "L", 6},  {"VIP区", "V", 8},
  };
  return kAreas;
}

// The area of that name; the hall for a name the floor does not have.
inline const SeatingArea& DemoCafeArea(std::string_view name) {
  for (const auto& area : DemoCafeAreas())
    if (area.name == name) return area;
  return DemoCafeAreas().front();
}

// "A07", "E12", "B203".
inline std::string MachineName(const SeatingArea& area, int number) {
  return fmt::format("{}{:02}", area.prefix, number);
}

}  // namespace tidewell

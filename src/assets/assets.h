#pragma once
// Files compiled into the executable, byte for byte.

#include <string_view>

namespace tidewell {

std::string_view DisplayPageHtml();  // display.html
std::string_view SetupPageHtml();    // setup.html
std::string_view ChartJs();          // chart.js 3.9.1, dist/chart.min.js

}  // namespace tidewell

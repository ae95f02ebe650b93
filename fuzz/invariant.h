#pragma once
// A property every input must keep. A broken one aborts, which libFuzzer treats as a crash: it
// stops the run and keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

inline void RequireThat(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "\nbroken: %s\n%.*s\n", property, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

#include "display/source_prober.h"

namespace tidewell {

SourceProber::SourceProber(SourceHealth& health, SourceProbes probes, std::chrono::milliseconds period)
    : health_(health), period_(period) {
  const std::pair<DataSource, std::shared_ptr<SourceProbe>> each[] = {
      {DataSource::kBilling, probes.billing},
      {DataSource::kMembers, probes.members},
      {DataSource::kBackoffice, probes.backoffice},
  };
  for (const auto& [source, probe] : each)
    if (probe) threads_.emplace_back([this, source, probe] { Run(source, probe); });
}

SourceProber::~SourceProber() {
  health_.Close();
  for (std::thread& t : threads_) t.join();
}

void SourceProber::Run(DataSource source, const std::shared_ptr<SourceProbe>& probe) {
  // A probe may take up to a period (a short one: kMinProbeTime). The next starts a period after
  // the one before it started, or right after it when it took that long, so a source is probed
  // once a period at most and its return is seen within about a period.
  auto started = std::chrono::steady_clock::now();
  health_.NoteProbe(source, probe->Probe(Limit()));
  for (;;) {
    // While it fails, or while a request to it has been under way for a period: a silent link
    // shows in the probe before the request's own time-out.
    if (!health_.WaitUntilSuspect(source, period_)) return;
    const auto next = started + period_;
    const auto now = std::chrono::steady_clock::now();
    if (next > now && !health_.Rest(std::chrono::duration_cast<std::chrono::milliseconds>(next - now))) return;
    started = std::chrono::steady_clock::now();
    Result<> answered = probe->Probe(Limit());
    // What was under way before the return is given up before the return is told: the loads it
    // sets off must find only what was made after it.
    if (answered && health_.AwaitsReturn(source)) probe->Renew();
    health_.NoteProbe(source, answered);
  }
}

}  // namespace tidewell

#include "display/web_app.h"

#include "display/answers.h"

namespace tidewell {

WebApp::WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
               std::shared_ptr<Clock> clock, DisplayTiming timing)
    : config_(std::move(config)),
      logger_(logger),
      health_([&] {
        // Told before the prober's threads start: a source's return wakes the watcher, and the
        // pages hear of every change.
        auto health = std::make_shared<SourceHealth>(clock, logger);
        health->OnChange([this] {
          events_.Publish(HealthEventData(*ProfileAnswer(), HealthAnswer()));
          watcher_.Wake();
        });
        return health;
      }()),
      display_(sources, StoreAccount{config_->store_id, config_->backend.auth.username, config_->backend.auth.password},
               std::move(logger), clock, timing.display_wait, health_, timing.retry_spacing),
      watcher_(sources.card_reader, display_, timing.watch_period),
      prober_(*health_, sources.probes, timing.probe_period) {
  display_.OnChange([this](const DisplayChange& change) {
    events_.Publish(DisplayEventData(change, *ProfileAnswer(), HealthAnswer()));
  });
}

WebApp::~WebApp() { events_.Close(); }

std::shared_ptr<const std::string> WebApp::ProfileAnswer() {
  std::shared_ptr<const ShownProfileData> shown = display_.ShownData();
  std::shared_ptr<const ProfileResponse> profile =
      shown ? std::shared_ptr<const ProfileResponse>(shown, &shown->profile) : nullptr;
  std::shared_ptr<const RenderedProfile> rendered = rendered_profile_.load();
  if (!rendered || rendered->profile != profile) {
    rendered = std::make_shared<const RenderedProfile>(
        RenderedProfile{profile, ProfileAnswerBody(profile.get(), shown ? shown->kept_at : std::nullopt)});
    rendered_profile_.store(rendered);
  }
  return std::shared_ptr<const std::string>(rendered, &rendered->answer);
}

std::string WebApp::HealthAnswer() { return HealthAnswerBody(health_->Failures(), display_.ShownState()); }

std::unique_ptr<WebApp::Listener> WebApp::Listen() {
  std::shared_ptr<WebApp> self = weak_from_this().lock();
  if (!self) return nullptr;
  // The stream is opened first, so a page that is refused one never starts the watcher.
  std::unique_ptr<DisplayEvents::Stream> stream = events_.Open();
  if (!stream) return nullptr;
  return std::make_unique<Listener>(Listener{std::move(self), std::move(stream), watcher_.Listen()});
}

}  // namespace tidewell

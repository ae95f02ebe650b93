#include "display/web_app.h"

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "assets/assets.h"
#include "common/json_writer.h"
#include "display/answers.h"
#include "sources/reply_codec.h"

namespace {

constexpr auto RotationInterval = std::chrono::seconds(60);
// A handler that sets no type of its own goes out as plain text.
constexpr const char* DefaultContentType = "text/plain; charset=utf-8";

std::string localTimeText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string CardHash(const CardRecord& r) { return fmt::format("{}-{}-{}", r.PaperID, r.RealName, r.ClientName); }

WebApp::WebApp(DisplaySources sources, std::shared_ptr<const Config> config, std::shared_ptr<Logger> logger,
               std::shared_ptr<Clock> clock)
    : sources_(std::move(sources)), config_(std::move(config)), logger_(std::move(logger)), clock_(std::move(clock)) {}

void WebApp::handleIndex(const httplib::Request&, httplib::Response& res) {
  res.set_content(std::string(DisplayPageHtml()), "text/html; charset=utf-8");
}

void WebApp::handleStatus(const httplib::Request&, httplib::Response& res) {
  JsonWriter w;
  w.beginObject().key("message").string("系统运行正常").key("success").boolean(true);
  w.key("time").string(localTimeText()).endObject();
  res.set_content(w.take() + "\n", "application/json");
}

void WebApp::handleProfile(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(displayLock);
  if (!lastProfile) {
    res.set_content(DisplayAnswer(false, "没有可用的画像数据"), DefaultContentType);
    return;
  }
  JsonWriter w;
  w.beginObject().key("profile");
  WriteProfileData(w, lastProfile->Data);
  w.key("success").boolean(true).endObject();
  res.set_content(w.take() + "\n", DefaultContentType);
}

void WebApp::clearShownCustomer() {
  lastProfile.reset();
  cachedUserInfo.reset();
  lastCardHash.clear();
}

int WebApp::dropShownCustomerIfSeatedOrGone() {
  if (!cachedUserInfo) return 0;
  const std::string paperID = cachedUserInfo->PaperID;
  const std::string realName = cachedUserInfo->RealName;
  auto seated = sources_.usageMonitor->CheckUserJustLoggedIn(paperID, realName, lastCheckTime);
  if (!seated) {
    logger_->Error("检查用户上机状态失败:", seated.error());
  } else if (*seated) {
    logger_->Info("检测到缓存的用户已上机，清除缓存:", realName);
    clearShownCustomer();
    return 1;
  }
  auto gone = sources_.usageMonitor->CheckUserJustLoggedOut(paperID, realName);
  if (!gone) {
    logger_->Error("检查用户下机状态失败:", gone.error());
  } else if (*gone) {
    logger_->Info("检测到缓存的用户已下机，清除缓存:", realName);
    clearShownCustomer();
    return 2;
  }
  return 0;
}

bool WebApp::rotationDue() {
  return !lastRotationTime || clock_->monotonicNow() - *lastRotationTime > RotationInterval;
}

void WebApp::handleCheck(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(displayLock);
  auto answer = [&res](std::string body) { res.set_content(std::move(body), DefaultContentType); };
  const UserCount nobody{0, 0, false};

  logger_->Debug("正在检查最新刷卡记录...");
  dropShownCustomerIfSeatedOrGone();

  auto pending = sources_.cardReader->GetAllPendingCardRecords();
  if (!pending) {
    logger_->Error("获取刷卡记录失败:", pending.error());
    return answer(DisplayAnswer(false, pending.error().message()));
  }
  const std::vector<CardRecord>& list = *pending;
  if (list.empty()) {
    logger_->Debug("没有符合条件的刷卡记录");
    return answer(DisplayAnswer(true, "等待刷卡...", false, nobody));
  }
  const auto n = static_cast<int64_t>(list.size());

  // Keep the shown customer, rotate once a minute, else the first in line.
  bool chosen = false;
  const bool due = rotationDue();
  if (cachedUserInfo && !due) {
    for (int64_t i = 0; i < n; ++i) {
      if (list[i].PaperID == cachedUserInfo->PaperID && list[i].RealName == cachedUserInfo->RealName) {
        currentUserIndex = i;
        chosen = true;
        break;
      }
    }
  }
  if (!chosen) {
    if (due) {
      currentUserIndex = (currentUserIndex + 1) % n;
      lastRotationTime = clock_->monotonicNow();
      logger_->Info("轮换到下一个用户，当前索引:", currentUserIndex);
    } else {
      currentUserIndex = 0;
    }
  }
  const CardRecord& candidate = list[static_cast<size_t>(currentUserIndex)];
  const std::string hash = CardHash(candidate);

  if (hash == lastCardHash) {
    switch (dropShownCustomerIfSeatedOrGone()) {
      case 1: return answer(DisplayAnswer(true, "用户已上机，缓存已清除", false));
      case 2: return answer(DisplayAnswer(true, "用户已下机，缓存已清除", false));
      default: break;
    }
    lastCheckTime = clock_->wallNow();
    return answer(DisplayAnswer(true, "等待刷卡...", false, nobody));
  }

  // A candidate whose lookup or fetch fails is not tried again while it stays the candidate.
  lastCardHash = hash;
  logger_->Debug("检测到新的刷卡记录:", candidate.RealName);

  const Config& cfg = *config_;
  auto member = sources_.memberService->FindMemberByPaperIDAndRealName(candidate.PaperID, candidate.RealName,
                                                                        cfg.StoreID);
  if (!member) {
    logger_->Error("未找到会员信息:", member.error());
    return answer(DisplayAnswer(true, "未找到会员信息: " + candidate.RealName, false));
  }
  auto profile = sources_.profileService->GetUserProfileWithAuth(member->ID, cfg.StoreID, cfg.Backend.Auth.Username,
                                                                 cfg.Backend.Auth.Password);
  if (!profile) {
    logger_->Error("获取用户画像失败:", profile.error());
    return answer(DisplayAnswer(true, "获取画像失败: " + profile.error().message(), false));
  }
  lastProfile = std::make_shared<const ProfileResponse>(std::move(*profile));
  cachedUserInfo = CachedUserInfo{candidate.PaperID, candidate.RealName, member->ID, clock_->wallNow()};
  lastCheckTime = clock_->wallNow();
  answer(DisplayAnswer(true, "已加载 " + candidate.RealName + " 的画像", true,
                       UserCount{currentUserIndex + 1, n, n > 1}));
}

void WebApp::handleSwitchUser(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(displayLock);
  auto answer = [&res](std::string body) { res.set_content(std::move(body), "application/json"); };

  const std::string direction = req.has_param("direction") ? req.get_param_value("direction") : "";
  if (direction != "prev" && direction != "next") return answer(DisplayAnswer(false, "无效的方向参数"));

  auto pending = sources_.cardReader->GetAllPendingCardRecords();
  if (!pending) return answer(DisplayAnswer(false, "获取用户列表失败: " + pending.error().message()));
  const std::vector<CardRecord>& list = *pending;
  if (list.empty()) return answer(DisplayAnswer(false, "当前没有用户，请等待刷卡"));
  const auto n = static_cast<int64_t>(list.size());

  currentUserIndex = direction == "prev" ? (currentUserIndex + n - 1) % n : (currentUserIndex + 1) % n;
  const CardRecord& target = list[static_cast<size_t>(currentUserIndex)];
  lastCardHash = CardHash(target);

  const Config& cfg = *config_;
  auto member = sources_.memberService->FindMemberByPaperIDAndRealName(target.PaperID, target.RealName, cfg.StoreID);
  if (!member) return answer(DisplayAnswer(false, "未找到会员信息: " + target.RealName));
  auto profile = sources_.profileService->GetUserProfileWithAuth(member->ID, cfg.StoreID, cfg.Backend.Auth.Username,
                                                                 cfg.Backend.Auth.Password);
  if (!profile) return answer(DisplayAnswer(false, "获取画像失败: " + profile.error().message()));

  lastProfile = std::make_shared<const ProfileResponse>(std::move(*profile));
  cachedUserInfo = CachedUserInfo{target.PaperID, target.RealName, member->ID, clock_->wallNow()};
  lastCheckTime = clock_->wallNow();
  answer(DisplayAnswer(true, "已切换到 " + target.RealName + " 的画像", true, UserCount{currentUserIndex + 1, n, n > 1}));
}

void WebApp::startMonitoring() {
  const int64_t interval = config_->Monitoring.CheckInterval < 1 ? 3 : config_->Monitoring.CheckInterval;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    logger_->Debug("后台监控检查...");
  }
}

WebApp::DisplayState WebApp::displayState() {
  std::lock_guard lock(displayLock);
  return DisplayState{lastCardHash, lastProfile != nullptr, cachedUserInfo, currentUserIndex};
}

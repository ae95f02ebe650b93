/*
 * Turns a folder path into a short fixed-length name by hashing its normalised bytes, and handles
 * the start that finds the claim taken. That start only logs and asks for the window; ending is
 * left to its caller.
 */
#include "shell/single_instance.h"

#include <fmt/format.h>

#include "desktop/running_panel.h"

namespace tidewell {

namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

char Normalised(char c) {
  if (c == '\\') return '/';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace

// "C:\Panel\" and "c:/panel" both hash as "c:/panel".
std::string InstallationClaimName(std::string_view program_folder) {
  while (!program_folder.empty() && (program_folder.back() == '/' || program_folder.back() == '\\'))
    program_folder.remove_suffix(1);
  // FNV-1a: the name only has to tell folders apart, not keep a secret.
  uint64_t hash = kFnvOffsetBasis;
  for (char c : program_folder) {
    // Without the cast, a byte above 127 could be sign-extended and flip the hash's upper bits
    // where char is signed.
    hash ^= static_cast<unsigned char>(Normalised(c));
    hash *= kFnvPrime;
  }
  return fmt::format("Tidewell-{:016x}", hash);
}

void HandOverToRunningCopy(const InstallationClaim& claim, const std::string& program_folder, Logger& logger) {
  if (BringRunningPanelForward(program_folder, claim.HolderProcessId())) {
    logger.Info("Tidewell 已在运行（同一文件夹的程序），已将其窗口切换到前台，本次启动退出");
  } else {
    logger.Info("Tidewell 已在运行（同一文件夹的程序），本次启动退出");
  }
}

}  // namespace tidewell

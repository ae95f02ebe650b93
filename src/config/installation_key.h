#pragma once
// This installation's own passphrase for its configuration file, for a deployment.yaml that
// names none. A passphrase built into the program is the same in every copy, so anyone with the
// program could open any café's file; this one is made from the system's random source at the
// first save that needs it and kept where the system lets only this user read it:
//   Linux (platform/linux/installation_key_linux.cpp): $XDG_CONFIG_HOME/tidewell/<name>, or
//     ~/.config/tidewell/<name>, a file of mode 0600 in a folder of mode 0700;
//   Windows (platform/windows/installation_key_windows.cpp): %LOCALAPPDATA%\Tidewell\<name>,
//     sealed by DPAPI for this user (CryptProtectData).
// <name> comes from the installation folder, so two installations of one user have two keys.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tidewell {

inline constexpr size_t kInstallationKeyLength = 36;

// "config-key-" and 16 hexadecimal digits of the SHA-256 of `folder_identity`.
std::string InstallationKeyName(std::string_view folder_identity);

// A new passphrase: kInstallationKeyLength characters of [A-Za-z0-9_-], each six bits of the
// system's random source.
Result<std::string> NewInstallationKey();

// The passphrase in the text of a key file (a line break after it is allowed); kInvalidInput
// when the text holds none.
Result<std::string> InstallationKeyFromText(std::string_view text);

// Where the key of the installation in `installation_folder` is kept. The folder is taken as
// the system names it (every spelling of one folder gives one path); an error when the system
// names no folder of this user's own to keep it in.
Result<std::string> InstallationKeyPath(const std::string& installation_folder);

// The passphrase kept at `key_path`. A missing file carries the system's "does not exist"
// (IsNotExist); a file that holds no key — damaged, or sealed for another user — is
// kInvalidInput; anything else is a failure to read it.
Result<std::string> ReadInstallationKey(const std::string& key_path);

// Keeps `passphrase` at `key_path` (its folder made first, for this user alone), on the disk
// before this returns: a file sealed under it must never outlive its key in a power cut.
Result<> KeepInstallationKey(const std::string& key_path, std::string_view passphrase);

}  // namespace tidewell

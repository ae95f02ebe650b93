#pragma once
// The configuration file beside the executable: config.yaml.enc, sealed with the deployment's
// passphrase, or a plain config.yaml where no sealed one exists.

#include <memory>
#include <string>

#include "common/error.h"
#include "config/config.h"

namespace tidewell {

// Path of the plain configuration file beside the executable.
std::string ConfigBasePath();
// The sealed file of the plain path `path`.
std::string EncryptedConfigPath(const std::string& path);

// Loads the record from the encrypted file path + ".enc", else from the plain file at path.
Result<std::shared_ptr<Config>> LoadConfig(const std::string& path, const DeploymentSettings& deployment);

// The startup load: a missing file gives the defaults in setup mode.
Result<ConfigSnapshot> LoadConfigFromExeDir(const DeploymentSettings& deployment);

// Applies the save-time fallbacks to cfg and writes it encrypted to path + ".enc", then
// removes the plain file at path.
// Saves of one path must not overlap; the caller serialises them.
Result<> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment);

}  // namespace tidewell

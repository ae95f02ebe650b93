#pragma once
// The configuration file beside the executable: config.yaml.enc, sealed with the deployment's
// passphrase where deployment.yaml names one and under this installation's own key
// (config/installation_key.h) where it does not, or a plain config.yaml where no sealed one
// exists.

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "config/config.h"

namespace tidewell {

// Path of the plain configuration file beside the executable.
std::string ConfigBasePath();
// The sealed file of the plain path `path`.
std::string EncryptedConfigPath(const std::string& path);

// The installation's own key for `installation_folder`, made and kept now when there is none
// yet (or the one kept can never be opened again). What else the installation keeps sealed on
// this PC (the profiles it showed) is sealed under it, whatever the deployment names.
Result<std::string> InstallationPassphrase(const std::string& installation_folder);

// Loads the record from the encrypted file path + ".enc", else from the plain file at path.
// Without a passphrase named in deployment.yaml the sealed file is opened with the
// installation's key, else with the built-in passphrase, which sealed the files of older copies.
Result<std::shared_ptr<Config>> LoadConfig(const std::string& path, const DeploymentSettings& deployment);

// The startup load: a missing file gives the defaults in setup mode.
Result<ConfigSnapshot> LoadConfigFromExeDir(const DeploymentSettings& deployment);

// What a save that wrote the sealed file still has to tell.
struct SavedConfig {
  // Why the plain file is still there, holding the settings in clear; none when it is gone.
  std::optional<Error> plain_file_kept;
};

// Applies the save-time fallbacks to cfg and writes it encrypted to path + ".enc" — under the
// deployment's passphrase where it names one, else under the installation's key, made at the
// first save that needs it — then removes the plain file at path.
// Saves of one path must not overlap; the caller serialises them.
Result<SavedConfig> SaveConfig(const std::string& path, Config& cfg, const DeploymentSettings& deployment);

// Removes the plain configuration file at `path`, a read-only one too; nothing there is no
// failure (config/platform/…/config_file_….cpp).
Result<> RemovePlainConfigFile(const std::string& path);

}  // namespace tidewell

#pragma once
// The YAML form of the configuration record, and the database block it shares with the
// deployment settings.

#include <string>

#include "common/error.h"
#include "config/config.h"

namespace YAML {
class Node;
}

namespace tidewell {

// YAML text of a record: every key in field order, two-space indentation.
Result<std::string> EncodeConfigYaml(const Config& cfg);
// Decodes YAML into an all-zero record; unknown keys are ignored, missing keys stay zero.
Result<Config> DecodeConfigYaml(const std::string& text);

// Reads host, port, username, password and database of a database block (a YAML map) into
// `db`, as yaml_fields.h reads any field: a missing key leaves its field as it is.
void ReadDatabaseBlock(const YAML::Node& block, DatabaseConfig& db);

}  // namespace tidewell

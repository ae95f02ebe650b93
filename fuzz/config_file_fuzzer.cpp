// The configuration file as the startup loads it: LoadConfig on config.yaml.enc or config.yaml
// in a scratch directory. Random bytes almost never pass the cipher's authentication, so most
// inputs are sealed here first, which lets the fuzzer reach the Base64 decoder's handling of
// line breaks and the YAML behind the cipher.
//
// The first byte says what the rest of the input is:
//   bits 0-1  0, 3: the bytes of config.yaml.enc as they are
//             1: YAML text, sealed and Base64-encoded the way a save writes config.yaml.enc
//             2: the bytes of a plain config.yaml
//   bits 3-7  for 1: the Base64 line is broken every so many characters (0: not broken)
//   bit 2     for 1: the breaks are CR LF rather than LF
// For 1 and 2 the file layer must be invisible: the load gives exactly what decoding the YAML
// text alone gives.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "config/config_yaml.h"
#include "config/crypto.h"
#include "config/deployment.h"
#include "invariant.h"

namespace tidewell {

namespace {

DeploymentSettings deployment;
std::string scratch_dir;
std::string plain_path;  // config.yaml; the encrypted file is this path + ".enc"

void RemoveScratchDir() { std::filesystem::remove_all(scratch_dir); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  RequireThat(out.good(), "the scratch file can be written", path);
}

std::string BreakLines(const std::string& line, size_t width, bool crlf) {
  if (width == 0) return line;
  std::string out;
  for (size_t i = 0; i < line.size(); i += width) {
    if (i > 0) out += crlf ? "\r\n" : "\n";
    out += line.substr(i, width);
  }
  return out;
}

// What LoadConfig must give for a file whose text is `yaml`.
Result<Config> ExpectedRecord(const std::string& yaml) {
  auto record = DecodeConfigYaml(yaml);
  if (record) ApplyBuiltinMemberDatabase(*record, deployment);
  return record;
}

}  // namespace

}  // namespace tidewell

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace tidewell;
  deployment = BuiltinDeployment();
  // The encrypted seeds in corpus/config_file are sealed with this passphrase.
  deployment.config_passphrase = "fuzz-passphrase-of-36-characters-xyz";
  // Named, as a chain names it: every file opens with it alone, and no key of the machine is looked for.
  deployment.config_passphrase_named = true;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tidewell-fuzz-XXXXXX";
  RequireThat(::mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made", pattern);
  scratch_dir = pattern;
  plain_path = scratch_dir + "/config.yaml";
  std::atexit(RemoveScratchDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tidewell;
  if (size == 0) return 0;
  const uint8_t form = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string enc_path = EncryptedConfigPath(plain_path);
  ::unlink(plain_path.c_str());
  ::unlink(enc_path.c_str());

  switch (form & 3) {
    case 1: {
      auto sealed = EncryptData(rest, deployment.config_passphrase);
      RequireThat(sealed.has_value(), "sealing works", sealed ? "" : sealed.error().Message());
      WriteFile(enc_path, BreakLines(Base64Encode(*sealed), form >> 3, (form & 4) != 0));
      break;
    }
    case 2: WriteFile(plain_path, rest); break;
    default: WriteFile(enc_path, rest); break;
  }
  auto loaded = LoadConfig(plain_path, deployment);
  if ((form & 3) != 1 && (form & 3) != 2) return 0;

  auto expected = ExpectedRecord(rest);
  RequireThat(loaded.has_value() == expected.has_value(), "the file loads exactly when its YAML decodes", rest);
  if (loaded) {
    RequireThat(**loaded == *expected, "the file loads to the record of its YAML", rest);
  } else {
    RequireThat(loaded.error().Message() == expected.error().Message(), "the load fails with the YAML error",
                loaded.error().Message() + "\n" + expected.error().Message());
  }
  return 0;
}

#include "support/test_certificates.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tidewell {

namespace {

// Small and quick to make; every TLS library here takes P-256.
constexpr char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
  static int made = 0;
  dir_ = std::filesystem::temp_directory_path() /
         ("tidewell-certs-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  ca_file_ = (dir_ / "ca.pem").string();
  OpenSsl(std::string("req -x509 ") + kNewKey +
          " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tidewell test CA'"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  loopback_ = SignedFor("loopback", "IP:127.0.0.1,DNS:localhost", 1);
  other_name_ = SignedFor("other-name", "DNS:backoffice.other.test", 2);
  OpenSsl(std::string("req -x509 ") + kNewKey +
          " -keyout self-signed.key -out self-signed.pem -days 2 -subj /CN=127.0.0.1"
          " -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
  self_signed_ = {(dir_ / "self-signed.pem").string(), (dir_ / "self-signed.key").string()};
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TestCertificates::OpenSsl(const std::string& arguments) const {
  const std::filesystem::path log = dir_ / "openssl.log";
  const std::string command = "cd '" + dir_.string() + "' && openssl " + arguments + " >'" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    throw std::runtime_error("openssl " + arguments + ": " + text.str());
  }
}

TestCertificates::Identity TestCertificates::SignedFor(const std::string& name, const std::string& subject_alt_names,
                                                       int serial) const {
  {
    std::ofstream extensions(dir_ / (name + ".ext"));
    extensions << "subjectAltName=" << subject_alt_names << "\n"
               << "basicConstraints=critical,CA:FALSE\n"
               << "keyUsage=critical,digitalSignature\n"
               << "extendedKeyUsage=serverAuth\n";
  }
  OpenSsl("req -new " + std::string(kNewKey) + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name);
  OpenSsl("x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial " + std::to_string(serial) +
          " -days 2 -out " + name + ".pem -extfile " + name + ".ext");
  return {(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string()};
}

}  // namespace tidewell

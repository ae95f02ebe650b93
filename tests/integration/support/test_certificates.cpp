/*
 * Makes a short-lived certificate authority and three server identities by running the openssl
 * command in the object's scratch folder. The constructor makes the authority first, because
 * SignedFor signs with its ca.pem and ca.key. The paths handed out point into that folder, so they
 * hold only while the object lives.
 */
#include "support/test_certificates.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tidewell {

namespace {

// Small and quick to make; every TLS library here takes P-256.
constexpr char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCertificates::TestCertificates() : dir_("tidewell-certs") {
  ca_file_ = dir_.File("ca.pem");
  OpenSsl(std::string("req -x509 ") + kNewKey +
          " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tidewell test CA'"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  // The serials differ because one authority must not issue two certificates with the same number.
  loopback_ = SignedFor("loopback", "IP:127.0.0.1,DNS:localhost", 1);
  other_name_ = SignedFor("other-name", "DNS:backoffice.other.test", 2);
  // Carries the same names as the loopback identity, so what sets it apart for a client is the
  // issuer, not the host name.
  OpenSsl(std::string("req -x509 ") + kNewKey +
          " -keyout self-signed.key -out self-signed.pem -days 2 -subj /CN=127.0.0.1"
          " -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
  self_signed_ = {dir_.File("self-signed.pem"), dir_.File("self-signed.key")};
}

void TestCertificates::OpenSsl(const std::string& arguments) const {
  const std::string log = dir_.File("openssl.log");
  // The cd lets the arguments name files relative to the folder. Each run overwrites the log, so
  // an exception quotes only the failed command's output.
  const std::string command = "cd '" + dir_.Path() + "' && openssl " + arguments + " >'" + log + "' 2>&1";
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
    // The inner block closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream extensions(dir_.File(name + ".ext"));
    extensions << "subjectAltName=" << subject_alt_names << "\n"
               << "basicConstraints=critical,CA:FALSE\n"
               << "keyUsage=critical,digitalSignature\n"
               << "extendedKeyUsage=serverAuth\n";
  }
  OpenSsl("req -new " + std::string(kNewKey) + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name);
  // The subject alternative names come from the .ext file, as the request itself holds only the
  // CN.
  OpenSsl("x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial " + std::to_string(serial) +
          " -days 2 -out " + name + ".pem -extfile " + name + ".ext");
  return {dir_.File(name + ".pem"), dir_.File(name + ".key")};
}

}  // namespace tidewell

#pragma once
// Certificates for TLS tests, made when the test runs with the openssl command in a folder of
// their own that goes with the object: a throwaway certificate authority and server identities
// for 127.0.0.1, so that no test depends on a certificate that expires or on the system's store.

#include <string>

#include "support/temp_dir.h"

namespace tidewell {

class TestCertificates {
 public:
  // A certificate and its private key, PEM files.
  struct Identity {
    std::string cert_file;
    std::string key_file;
  };

  // Makes them all; throws std::runtime_error when openssl fails, with its output.
  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate, the file a client is told to trust.
  const std::string& CaFile() const { return ca_file_; }
  // Signed by the authority for IP:127.0.0.1 and DNS:localhost.
  const Identity& Loopback() const { return loopback_; }
  // Signed by the authority for backoffice.other.test only.
  const Identity& OtherName() const { return other_name_; }
  // For 127.0.0.1 and localhost, but signed by itself.
  const Identity& SelfSigned() const { return self_signed_; }

 private:
  // Runs openssl with `arguments` in the folder.
  void OpenSsl(const std::string& arguments) const;
  Identity SignedFor(const std::string& name, const std::string& subject_alt_names, int serial) const;

  TempDir dir_;
  std::string ca_file_;
  Identity loopback_;
  Identity other_name_;
  Identity self_signed_;
};

}  // namespace tidewell

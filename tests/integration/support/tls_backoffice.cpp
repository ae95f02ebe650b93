/*
 * Checks that the server accepted the certificate and key before Listen, so a bad file throws
 * instead of serving.
 */
#include "support/tls_backoffice.h"

#include <stdexcept>

namespace tidewell {

TlsBackoffice::TlsBackoffice(const TestCertificates::Identity& identity)
    : ServedBackoffice("https", identity.cert_file.c_str(), identity.key_file.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("TLS back office: cannot load " + identity.cert_file);
  Listen("TLS back office");
}

}  // namespace tidewell

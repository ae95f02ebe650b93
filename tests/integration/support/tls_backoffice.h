#pragma once
// The back office over HTTPS: a TLS server on 127.0.0.1 at a free port, with the certificate
// the test gives it, answering as the plain one does.

#include <httplib.h>

#include "support/fake_backoffice.h"
#include "support/test_certificates.h"

namespace tidewell {

// Listens once made, with `identity`; throws std::runtime_error when that cannot be loaded.
class TlsBackoffice : public ServedBackoffice<httplib::SSLServer> {
 public:
  explicit TlsBackoffice(const TestCertificates::Identity& identity);
};

}  // namespace tidewell

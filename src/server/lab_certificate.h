#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qalvex {

// A certificate and its private key, as PEM files.
struct CertificateFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A certificate or key that cannot be used; the message says which file and why.
class CertificateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kLabCertificateName = "Qalvex lab server";
inline constexpr const char* kGeneratedCertFile = "lab-server-cert.pem";
inline constexpr const char* kGeneratedKeyFile = "lab-server-key.pem";

// The server's own certificate in `dir`: reused when it is there and still names
// `address` and every one of `names`; made (EC P-256 key, self-signed, ten
// years, both files readable by their owner alone) when there is none. An
// existing pair that does not fit is replaced only when `renew` is set, since
// every workstation that trusts it would be refused: otherwise CertificateError
// says what changed and asks for --renew-certificate. `renewed` is set when an
// existing pair was replaced.
CertificateFiles ensure_generated_certificate(const std::filesystem::path& dir, const std::string& address,
                                              const std::vector<std::string>& names, bool renew,
                                              bool* renewed = nullptr);

// Throws CertificateError unless both files load and the key belongs to the certificate.
void check_certificate_pair(const CertificateFiles& files);

// The certificate's SHA-256 fingerprint as `openssl x509 -fingerprint -sha256`
// writes it: uppercase hex pairs joined by colons.
std::string certificate_fingerprint(const std::filesystem::path& cert);

}  // namespace qalvex

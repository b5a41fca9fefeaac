#include "lab_certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace qalvex {

namespace {

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Bio = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Cert = std::unique_ptr<X509, Freer<X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BN_free>>;

constexpr long kValidityDays = 3653;  // ten years, leap days included

// OpenSSL's last queued reason, for a message that says more than "failed".
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Cert load_certificate(const std::filesystem::path& file) {
  Bio bio(BIO_new_file(file.c_str(), "r"));
  Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) throw CertificateError("cannot read the certificate " + file.string() + ": " + openssl_reason());
  return cert;
}

Key load_key(const std::filesystem::path& file) {
  Bio bio(BIO_new_file(file.c_str(), "r"));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw CertificateError("cannot read the private key " + file.string() + ": " + openssl_reason());
  return key;
}

bool is_ip_address(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Whether the certificate's subjectAltName lists the address and every name.
bool names_everything(X509* cert, const std::string& address, const std::vector<std::string>& names) {
  const bool address_ok = is_ip_address(address) ? X509_check_ip_asc(cert, address.c_str(), 0) == 1
                                                  : X509_check_host(cert, address.c_str(), address.size(), 0, nullptr) == 1;
  if (!address_ok) return false;
  for (const std::string& name : names) {
    const int found = is_ip_address(name)
                          ? X509_check_ip_asc(cert, name.c_str(), 0)
                          : X509_check_host(cert, name.c_str(), name.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr);
    if (found != 1) return false;
  }
  return true;
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    throw CertificateError("cannot make the certificate's " + std::string(OBJ_nid2sn(nid)) + " (" + value + "): " +
                           openssl_reason());
  }
}

std::string pem_text(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) throw CertificateError("cannot encode the certificate: " + openssl_reason());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Writes `text` beside `file` and renames it into place, readable by its owner alone.
void write_private_file(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path tmp = file.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::filesystem::remove(tmp);
    throw CertificateError("cannot write " + file.string() + ": " + reason);
  }
}

void generate(const CertificateFiles& files, const std::string& address, const std::vector<std::string>& names) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  Bignum serial(BN_new());
  if (!key || !cert || !serial) throw CertificateError("cannot make a key: " + openssl_reason());

  X509_set_version(cert.get(), X509_VERSION_3);
  if (BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidityDays, 0, nullptr) ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    throw CertificateError("cannot make the certificate: " + openssl_reason());
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kLabCertificateName), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1) {
    throw CertificateError("cannot name the certificate: " + openssl_reason());
  }

  std::string alt_names = (is_ip_address(address) ? "IP:" : "DNS:") + address;
  for (const std::string& name : names) alt_names += (is_ip_address(name) ? ",IP:" : ",DNS:") + name;
  add_extension(cert.get(), NID_subject_alt_name, alt_names);
  // An end certificate: browsers refuse a self-signed CA as a site's own.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw CertificateError("cannot sign the certificate: " + openssl_reason());
  }

  const std::string key_pem = pem_text([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string cert_pem = pem_text([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  write_private_file(files.key, key_pem);
  write_private_file(files.cert, cert_pem);
}

}  // namespace

CertificateFiles ensure_generated_certificate(const std::filesystem::path& dir, const std::string& address,
                                              const std::vector<std::string>& names, bool renew, bool* renewed) {
  const CertificateFiles files{dir / kGeneratedCertFile, dir / kGeneratedKeyFile};
  if (renewed) *renewed = false;
  std::error_code ec;
  const bool has_cert = std::filesystem::exists(files.cert, ec);
  const bool has_key = std::filesystem::exists(files.key, ec);
  if (has_cert || has_key) {
    std::string why;
    try {
      check_certificate_pair(files);
      if (names_everything(load_certificate(files.cert).get(), address, names)) return files;
      why = "does not name " + address + (names.empty() ? "" : " and every --name given");
    } catch (const CertificateError& e) {
      why = "cannot be used (" + std::string(e.what()) + ")";
    }
    if (!renew) {
      throw CertificateError("the server's certificate " + files.cert.string() + " " + why +
                             "; the workstations trust it by its fingerprint, so it is not replaced by itself. "
                             "Start once with --renew-certificate to make a new one (then compare the new "
                             "fingerprint on every workstation), or give the address and names it was made for");
    }
    if (renewed) *renewed = true;
  }
  generate(files, address, names);
  return files;
}

void check_certificate_pair(const CertificateFiles& files) {
  Cert cert = load_certificate(files.cert);
  Key key = load_key(files.key);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    throw CertificateError("the private key " + files.key.string() + " does not belong to the certificate " +
                           files.cert.string());
  }
}

std::string certificate_fingerprint(const std::filesystem::path& file) {
  Cert cert = load_certificate(file);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert.get(), EVP_sha256(), md, &size) != 1) {
    throw CertificateError("cannot take the certificate's fingerprint: " + openssl_reason());
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i) text += ':';
    text += kHex[md[i] >> 4];
    text += kHex[md[i] & 0xF];
  }
  return text;
}

}  // namespace qalvex

/*
 * Makes, stores and checks the self-signed localhost certificate and its private key.
 * ensureCertificate creates the pair when neither file exists: createPair generates a key,
 * makeCertificate signs with it, and both PEM texts go to disk through writeFileAtomically.
 * loadCertificate creates nothing. Files that already exist go through pairMatches in both cases
 * and are left as they are. Failures return false with a text in error, which takes in OpenSSL's
 * own reason where there is one.
 */
#include "devservice/certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace talvo::devservice {
namespace {

namespace fs = std::filesystem;

constexpr long kValidityDays = 3650;

// The deleters let every early return below release its OpenSSL objects; unique_ptr does not call
// them for null.
struct BioFree { void operator()(BIO* b) const { BIO_free_all(b); } };
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct BnFree { void operator()(BIGNUM* n) const { BN_free(n); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Reports the oldest queued OpenSSL error after the given text, then empties the queue so that a
// later failure does not pick up a stale reason. With an empty queue the text stands alone.
std::string opensslError(const char* what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, since it signs itself; the two key
  // identifiers are worked out from this context.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed below whether or not it was added; -1
  // appends it at the end.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A self-signed leaf for localhost. No keyUsage extension: OpenSSL would then
// refuse the certificate as its own issuer when a client trusts it directly.
X509Ptr makeCertificate(EVP_PKEY* key, std::string& error) {
  X509Ptr cert(X509_new());
  BnPtr serial(BN_new());
  // 127 random bits keep the serial number positive and within 16 bytes, and make it very unlikely
  // that two generated certificates share one.
  if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    error = opensslError("could not prepare the certificate");
    return nullptr;
  }
  // Starts one hour (3600 seconds) in the past, so that a clock running slightly behind does not
  // find the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidityDays, 0, nullptr);
  // The name still belongs to the certificate: the entries are added in place, and it must not be
  // freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("TALVO desarrollo"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The order matters. The public key must be set before the subject key identifier, which is its
  // hash; the authority identifier is then taken from that one, as issuer and subject are the same
  // certificate. Signing comes last because the signature covers everything before it. X509_sign
  // returns the signature's size, so 0 is the failure.
  if (X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
      !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
      !addExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(cert.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert.get(), key, EVP_sha256()) == 0) {
    error = opensslError("could not sign the certificate");
    return nullptr;
  }
  return cert;
}

// Copies the text out, because the data still belongs to the BIO and goes away with it. An empty
// BIO counts as a failure.
bool pemText(BIO* bio, std::string& text) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  if (length <= 0) return false;
  text.assign(data, static_cast<size_t>(length));
  return true;
}

// Encodes both parts in memory before it touches the disk, so a failure in OpenSSL leaves no file
// behind.
bool createPair(const CertificateFiles& files, std::string& error) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) {
    error = opensslError("could not generate the key");
    return false;
  }
  X509Ptr cert = makeCertificate(key.get(), error);
  if (!cert) return false;
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  BioPtr certBio(BIO_new(BIO_s_mem()));
  std::string keyPem, certPem;
  // No cipher is given, so the key's PEM text is unencrypted; the mode 0600 below is what limits
  // it to its owner.
  if (!keyBio || !certBio ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(certBio.get(), cert.get()) != 1 || !pemText(keyBio.get(), keyPem) ||
      !pemText(certBio.get(), certPem)) {
    error = opensslError("could not encode the certificate");
    return false;
  }
  // Key first: a certificate on disk always has its key beside it.
  return writeFileAtomically(files.key, keyPem, 0600, error) &&
         writeFileAtomically(files.certificate, certPem, 0644, error);
}

// A missing file, unreadable PEM text and a key of another certificate all end in the same
// failure. Nothing is repaired or deleted; the message leaves that to the user.
bool pairMatches(const CertificateFiles& files, std::string& error) {
  BioPtr certBio(BIO_new_file(files.certificate.c_str(), "r"));
  X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
  BioPtr keyBio(BIO_new_file(files.key.c_str(), "r"));
  KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
    error = opensslError(("the certificate " + files.certificate.string() + " and the key " +
                          files.key.string() + " do not belong together; delete both to make new ones")
                             .c_str());
    return false;
  }
  return true;
}

}  // namespace

// Writes a temporary file beside the target and renames it over it, so a reader finds the old
// content or the new, never a part. The shared folder matters, since rename() does not work across
// file systems. Each failure after the open removes the temporary file.
bool writeFileAtomically(const fs::path& path, const std::string& text, mode_t mode,
                         std::string& error) {
  const fs::path temp = path.string() + ".tmp";
  // O_TRUNC reuses a temporary file left by an interrupted run; O_NOFOLLOW makes the open fail if
  // that name is a symbolic link.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "could not create " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // write() may take only part of the text: if 300 of 1000 bytes go out, the next round starts
    // at 300 with 700 left. An interrupted call is repeated.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is built before close() and unlink(), either of which could change errno.
      error = "could not write " + temp.string() + ": " + std::strerror(errno);
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The mode given to open() is cut by the umask and ignored for a file that already exists, so it
  // is set again here. The fsync comes before the rename so that the final name does not point to
  // content not yet written out.
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
    error = "could not save " + temp.string() + ": " + std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  close(fd);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = "could not rename " + temp.string() + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

CertificateFiles certificateFilesIn(const fs::path& folder) {
  return {folder / "localhost.pem", folder / "localhost-key.pem"};
}

bool loadCertificate(const fs::path& folder, CertificateFiles& files, std::string& error) {
  files = certificateFilesIn(folder);
  std::error_code ec;
  // Only a folder with neither file gets the hint about the build; a single file goes on to
  // pairMatches, which names both paths.
  if (!fs::exists(files.certificate, ec) && !fs::exists(files.key, ec)) {
    error = "no certificate in " + folder.string() +
            ": the build makes it (cmake --build <build folder>)";
    return false;
  }
  return pairMatches(files, error);
}

bool ensureCertificate(const fs::path& folder, CertificateFiles& files, std::string& error) {
  files = certificateFilesIn(folder);
  std::error_code ec;
  const bool haveCert = fs::exists(files.certificate, ec);
  const bool haveKey = fs::exists(files.key, ec);
  // One file alone is enough to stop creation, so a remaining key or certificate is reported and
  // not overwritten.
  if (haveCert || haveKey) return pairMatches(files, error);
  // Gives false without an error when the folder already exists, so failure is read from ec and
  // not from the result.
  const bool created = fs::create_directories(folder, ec);
  if (ec) {
    error = "could not create the folder " + folder.string() + ": " + ec.message();
    return false;
  }
  // Only a folder made here is narrowed; an existing one keeps its mode.
  if (created) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return createPair(files, error);
}

}  // namespace talvo::devservice

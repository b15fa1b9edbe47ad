// The signature check of a program file: the PE certificate table, the PKCS #7 SignedData it
// carries, the image digest, the signer's signature and chain, and then the signer's data.
#include "kvrlaclient/cert_verifier.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "file/regular_file.h"
#include "kvrlaclient/utilities.h"
#include "kvrlaclient/logger.h"
#include "log_text.h"
#include "pe_image.h"
#include "text/utf.h"

namespace kvrlaclient {

namespace {

// Answers of the trust check, with the values the callers know from the platform's check.
constexpr unsigned kTrustOk = 0;
constexpr unsigned kSubjectFormUnknown = 0x800B0003;
constexpr unsigned kNoSignature = 0x800B0100;
constexpr unsigned kOutsideValidity = 0x800B0101;
constexpr unsigned kUntrustedRoot = 0x800B0109;
constexpr unsigned kChaining = 0x800B010A;
constexpr unsigned kTrustFailure = 0x800B010B;
constexpr unsigned kRevoked = 0x800B010C;
constexpr unsigned kRevocationOffline = 0x800B010E;
constexpr unsigned kWrongUsage = 0x800B0110;
constexpr unsigned kNoSignerCert = 0x80096002;
constexpr unsigned kCertSignature = 0x80096004;
constexpr unsigned kBadDigest = 0x80096010;
constexpr unsigned kBadSignature = 0x80090006;
constexpr unsigned kBadAlgorithm = 0x80090008;
constexpr unsigned kFileError = 0x80092003;
constexpr unsigned kBadMessage = 0x8009200D;

// Both OIDs are in dotted form because they are compared with the text from OidText.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kOpusInfoOid[] = "1.3.6.1.4.1.311.2.1.12";

// The free function is a template argument, so the deleter holds no state and adds nothing to the
// pointer it guards.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Free<PKCS7, PKCS7_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
// OPENSSL_free is a macro and can't be passed to Free as a function, hence a deleter of its own.
struct OpensslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFree>;

std::mutex g_trust_mutex;
// The reference is to the shared object itself, so callers hold g_trust_mutex for as long as they
// use it.
TrustStore& TrustStoreOfProcess() {
  static TrustStore* store = new TrustStore;  // read by checks that may run during exit
  return *store;
}

// Hands out a copy made under the lock, so a chain check can read the listed files without
// blocking SetTrustStore or seeing a half-changed store.
TrustStore CurrentTrustStore() {
  std::lock_guard guard(g_trust_mutex);
  return TrustStoreOfProcess();
}

// Owns one descriptor and closes it on every way out of VerifyFile, exceptions included. A
// negative descriptor is left alone, and copying is barred because two owners would close the same
// number twice.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

std::string HexCode(unsigned code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", code);
  return buffer;
}

// Reads the newest entry of the thread's error queue without removing it. The queue has to be
// cleared before the step being reported, or an older error would be named.
std::string CryptoText() {
  const char* text = ERR_reason_error_string(ERR_peek_last_error());
  return text ? text : "Unknown error";
}

void LogWithSystemText(std::string_view step, const std::string& system_text) {
  Logger::Instance().Error("CertVerifier - " + std::string(step) + "  " + system_text);
}

// --- DER ----------------------------------------------------------------------------------------

struct Der {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// One element with a single-byte tag and a definite length; advances `in` past it.
bool ReadElement(Der& in, unsigned char& tag, Der& content) {
  if (in.size < 2) return false;
  tag = in.data[0];
  std::size_t at = 2, length = in.data[1];
  // In the long form the low seven bits count the length bytes that follow: 82 01 2C means two
  // bytes, a length of 300 and content starting at offset 4. A count of zero is the indefinite
  // form and is refused, as are more than four bytes.
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || in.size < 2 + bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | in.data[2 + i];
    at += bytes;
  }
  // The header is known to fit, so the subtraction can't wrap, whereas adding a length from the
  // file to the offset might. Until this test passes, the input view is left where it was.
  if (length > in.size - at) return false;
  content = {in.data + at, length};
  in.data += at + length;
  in.size -= at + length;
  return true;
}

// An element with another tag is still consumed, so a failed call can't be repeated on the same
// view to try a second tag. The callers give up on failure.
bool ExpectElement(Der& in, unsigned char expected, Der& content) {
  unsigned char tag = 0;
  return ReadElement(in, tag, content) && tag == expected;
}

// The last argument forces the dotted form even where the library knows a name for the OID. The
// call returns the full length needed, so text too long for the buffer gives an empty string, not
// a cut one.
std::string OidText(const ASN1_OBJECT* object) {
  char buffer[128];
  const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// Also true for MD2, MD4 and the MD5 with SHA-1 pair, not just for MD5.
bool IsMd5(int md_nid) { return md_nid == NID_md5 || md_nid == NID_md5_sha1 || md_nid == NID_md2 || md_nid == NID_md4; }

// A digest the check accepts: known and not of the MD family, which can be forged.
const EVP_MD* AcceptedDigest(const ASN1_OBJECT* object) {
  const int nid = OBJ_obj2nid(object);
  if (nid == NID_undef || IsMd5(nid)) return nullptr;
  // This is null too when the identifier names no digest, so one null test by the caller covers
  // the unknown, the refused and the unusable.
  return EVP_get_digestbynid(nid);
}

// --- The signature as the file carries it ------------------------------------------------------

struct Signature {
  // Must live as long as the two members below are used, since both point into it.
  Pkcs7Ptr p7;
  PKCS7_SIGNER_INFO* signer = nullptr;  // owned by p7
  Der indirect_data;                    // the SpcIndirectDataContent, tag and length included
};

// Skips the certificate header and decodes the rest. The entry must not be shorter than that
// header, or the size subtraction would wrap.
Pkcs7Ptr DecodePkcs7(const std::string& entry) {
  const auto* p = reinterpret_cast<const unsigned char*>(entry.data()) + kWinCertificateHeaderSize;
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(entry.size() - kWinCertificateHeaderSize)));
}

// The type is tested first because the content is a union, whose signed member means nothing for
// other types. Only the first signer counts; the pointer belongs to p7 and is null when there is
// no signer.
PKCS7_SIGNER_INFO* FirstSigner(PKCS7* p7) {
  if (!PKCS7_type_is_signed(p7) || !p7->d.sign) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  return signers && sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
}

// Matches issuer and serial together, since a serial is unique only within its issuer. The message
// must already be known to be signed. The result is borrowed from p7, and a message without
// certificates gives null because the count of a null stack is -1.
X509* FindSignerCert(PKCS7* p7, const PKCS7_SIGNER_INFO* signer) {
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(cert), signer->issuer_and_serial->issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), signer->issuer_and_serial->serial) == 0)
      return cert;
  }
  return nullptr;
}

// Fills the output for the later checks, which may use it only after kTrustOk. A missing or
// unsuitable first table entry counts as unsigned, while an entry that is present but can't be
// decoded is a bad message.
unsigned ReadSignature(int fd, const PeLayout& layout, Signature& out) {
  if (!layout.HasCertTable()) return kNoSignature;
  std::vector<CertEntry> entries;
  // Only the first entry is considered, and it must be longer than its header so that DecodePkcs7
  // has something to decode.
  if (!EnumerateCertEntries(fd, layout, entries) || entries.empty() ||
      entries[0].length <= kWinCertificateHeaderSize || entries[0].type != kWinCertTypePkcsSignedData)
    return kNoSignature;
  std::string entry;
  if (!ReadAt(fd, entries[0].offset, entries[0].length, entry)) return kFileError;
  out.p7 = DecodePkcs7(entry);
  if (!out.p7) return kBadMessage;
  out.signer = FirstSigner(out.p7.get());
  if (!out.signer) return kBadMessage;
  PKCS7* contents = out.p7->d.sign->contents;
  // The library keeps a content type it doesn't know as a generic ASN.1 value. Its type must be a
  // sequence before the sequence member of that union is read.
  if (!contents || OidText(contents->type) != kIndirectDataOid || !contents->d.other ||
      contents->d.other->type != V_ASN1_SEQUENCE)
    return kBadMessage;
  const ASN1_STRING* sequence = contents->d.other->value.sequence;
  out.indirect_data = {ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence))};
  return kTrustOk;
}

// The image digest the signer named: SpcIndirectDataContent ::= SEQUENCE { data, DigestInfo }.
unsigned CheckImageDigest(int fd, const PeLayout& layout, const Signature& signature) {
  // Each step narrows a view: the outer sequence, past its first member, into the DigestInfo, then
  // into the algorithm. The digest is what follows the algorithm within the DigestInfo.
  Der in = signature.indirect_data, content, data, digest_info, algorithm, oid, digest;
  if (!ExpectElement(in, 0x30, content) || !ExpectElement(content, 0x30, data) ||
      !ExpectElement(content, 0x30, digest_info) || !ExpectElement(digest_info, 0x30, algorithm))
    return kBadMessage;
  // Saved before the next read moves the algorithm view past the OID, because the object decoder
  // needs the element's start.
  const unsigned char* oid_der = algorithm.data;  // the OID element, tag and length included
  if (!ExpectElement(algorithm, 0x06, oid) || !ExpectElement(digest_info, 0x04, digest)) return kBadMessage;
  // The length runs from the tag to the end of the content: for 06 05 and five content bytes it is
  // 2 + 5 = 7.
  const std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT, ASN1_OBJECT_free>> object(
      d2i_ASN1_OBJECT(nullptr, &oid_der, static_cast<long>(oid.data + oid.size - oid_der)));
  const EVP_MD* md = object ? AcceptedDigest(object.get()) : nullptr;
  if (!md) return kBadAlgorithm;
  std::vector<unsigned char> computed;
  if (!ImageDigest(fd, layout, md, computed)) return kFileError;
  // Sizes are compared first so that memcmp never reads past the shorter digest.
  if (computed.size() != digest.size || std::memcmp(computed.data(), digest.data, digest.size) != 0)
    return kBadDigest;
  return kTrustOk;
}

// The signer signed its authenticated attributes, whose message digest covers the content of
// the indirect data (its value, without its own tag and length).
unsigned CheckSignerSignature(const Signature& signature, X509* signer_cert) {
  PKCS7_SIGNER_INFO* si = signature.signer;
  const EVP_MD* md = AcceptedDigest(si->digest_alg->algorithm);
  // The signature algorithm may name a key type alone or a key type with a digest. The lookup
  // succeeds only for the combined kind, and then that digest must not be an MD one either; a
  // plain key type relies on the digest named separately.
  int signature_md = NID_undef, key_nid = NID_undef;
  if (!md || (OBJ_find_sigid_algs(OBJ_obj2nid(si->digest_enc_alg->algorithm), &signature_md, &key_nid) &&
              IsMd5(signature_md)))
    return kBadAlgorithm;
  Der in = signature.indirect_data, value;
  unsigned char tag = 0;
  if (!ReadElement(in, tag, value)) return kBadMessage;
  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computed_size = 0;
  if (EVP_Digest(value.data, value.size, computed, &computed_size, md, nullptr) != 1) return kBadSignature;
  // A signer without authenticated attributes is refused, since only these tie the signature to
  // the indirect data here.
  ASN1_OCTET_STRING* message_digest = si->auth_attr ? PKCS7_digest_from_attributes(si->auth_attr) : nullptr;
  if (!message_digest) return kBadSignature;
  if (static_cast<unsigned>(ASN1_STRING_length(message_digest)) != computed_size ||
      std::memcmp(ASN1_STRING_get0_data(message_digest), computed, computed_size) != 0)
    return kBadDigest;
  unsigned char* attributes = nullptr;
  // In the message the attributes carry a context tag, but the signature is made over them as a
  // SET. This template encodes them anew with the SET tag; hashing the stored form, which begins
  // with A0 where 31 is expected, would never verify.
  const int attributes_size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attributes,
                                            ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (attributes_size <= 0) return kBadSignature;
  // From here on each return frees the encoded attributes.
  const OpensslBytes owned(attributes);
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY* key = X509_get0_pubkey(signer_cert);
  // The single call hashes the attributes with the signer's digest and checks the result against
  // the public key. Any answer but 1, errors included, counts as a bad signature.
  if (!ctx || !key || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                       static_cast<std::size_t>(ASN1_STRING_length(si->enc_digest)), attributes,
                       static_cast<std::size_t>(attributes_size)) != 1)
    return kBadSignature;
  return kTrustOk;
}

// --- The chain ------------------------------------------------------------------------------------

struct ChainState {
  int error = X509_V_OK;
  bool outside_validity = false;
};

// The slot under which a context carries its ChainState. It is reserved once per process, because
// each request for an index uses up another slot.
int g_chain_state_index = -1;
std::once_flag g_chain_state_once;

// Called by the library at each verification step; returning 1 lets the verification go on and 0
// ends it with the error.
int ChainCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  auto* state = static_cast<ChainState*>(X509_STORE_CTX_get_ex_data(ctx, g_chain_state_index));
  const int error = X509_STORE_CTX_get_error(ctx);
  // A certificate outside its validity period is reported as such once the rest holds.
  if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
    if (state) state->outside_validity = true;
    return 1;
  }
  // The first failure that isn't about dates is kept, as that is the one to report.
  if (state && state->error == X509_V_OK) state->error = error;
  return 0;
}

unsigned ChainAnswer(int error) {
  switch (error) {
    case X509_V_ERR_CERT_REVOKED:
      return kRevoked;
    // Every problem with the lists themselves gets one answer, on which VerifyFile decides again
    // without revocation. A certificate found on a list is answered separately above and is final.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
      return kRevocationOffline;
    // The chain ends in a self-signed certificate, or in one not accepted as an anchor; the cases
    // below are chains whose issuer couldn't be found.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kChaining;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return kCertSignature;
    default:
      return kTrustFailure;
  }
}

// Takes a file with any number of PEM lists or a single DER one. A file that can't be opened adds
// nothing, and the lookup during verification then reports the missing list.
void AddRevocationLists(X509_STORE* store, const std::string& file) {
  const BioPtr bio(BIO_new_file(file.c_str(), "rb"));
  if (!bio) return;
  int added = 0;
  while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the local one is released whether or not the list was
    // added.
    added += X509_STORE_add_crl(store, crl) == 1;
    X509_CRL_free(crl);
  }
  // No PEM list was added, so the file is read again from the start as DER. For a file BIO a
  // successful reset returns 0, unlike for other kinds.
  if (added == 0 && BIO_reset(bio.get()) == 0) {
    if (X509_CRL* crl = d2i_X509_CRL_bio(bio.get(), nullptr)) {
      X509_STORE_add_crl(store, crl);
      X509_CRL_free(crl);
    }
  }
}

// The signer's chain to the trust store; with `revocation` the signer's own certificate is
// also looked up in the revocation lists.
unsigned CheckChain(X509* signer_cert, STACK_OF(X509)* carried, bool revocation) {
  std::call_once(g_chain_state_once, [] {
    g_chain_state_index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  });
  const TrustStore trust = CurrentTrustStore();
  const StorePtr store(X509_STORE_new());
  const StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return kTrustFailure;
  // The result isn't tested: without anchors in the store no chain can be completed, and the
  // verification below fails.
  if (!trust.ca_file.empty()) X509_STORE_load_file(store.get(), trust.ca_file.c_str());
  if (revocation) {
    for (const std::string& file : trust.crl_files) AddRevocationLists(store.get(), file);
    // With this flag a missing list is itself an error, which is how unavailable revocation data
    // becomes visible.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK);
  }
  // Trying the list files in PEM form leaves errors queued even when all went well, so they are
  // dropped before the verification.
  ERR_clear_error();
  ChainState state;
  // The carried certificates serve only to build the path from the signer; the anchors come from
  // the store.
  if (X509_STORE_CTX_init(ctx.get(), store.get(), signer_cert, carried) != 1) return kTrustFailure;
  // The extra data and the callback must be set after the init call, which resets both.
  X509_STORE_CTX_set_ex_data(ctx.get(), g_chain_state_index, &state);
  X509_STORE_CTX_set_verify_cb(ctx.get(), ChainCallback);
  // The callback's record is preferred; the context's error covers failures that never reached the
  // callback, such as one while setting up.
  if (X509_verify_cert(ctx.get()) != 1)
    return ChainAnswer(state.error != X509_V_OK ? state.error : X509_STORE_CTX_get_error(ctx.get()));
  // Certificates signed over an MD digest are not trusted (the anchor's own signature counts for nothing).
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  // For signer, intermediate and root the loop tests entries 0 and 1 and leaves out the root. A
  // chain of one certificate has nothing to test.
  for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
    int md_nid = NID_undef, key_nid = NID_undef;
    if (OBJ_find_sigid_algs(X509_get_signature_nid(sk_X509_value(chain, i)), &md_nid, &key_nid) && IsMd5(md_nid))
      return kBadAlgorithm;
  }
  // A signer whose key usage is restricted must be allowed to sign code.
  if ((X509_get_extension_flags(signer_cert) & EXFLAG_XKUSAGE) &&
      !(X509_get_extended_key_usage(signer_cert) & XKU_CODE_SIGN))
    return kWrongUsage;
  // Dates count last, so an expired certificate with an unknown root is answered as
  // kUntrustedRoot, not as kOutsideValidity.
  return state.outside_validity ? kOutsideValidity : kTrustOk;
}

// The whole trust decision on the open file: 0 or the failure, as the platform's check answers.
unsigned TrustAnswer(int fd, bool revocation) {
  // The checks form one line of proof: the image matches the digest in the indirect data, the
  // signed attributes cover that data, the signer's key made the signature, and the chain vouches
  // for the key. Each step uses what the one before it established, so the first failure is the
  // answer.
  PeLayout layout;
  if (!ReadPeLayout(fd, layout)) return kSubjectFormUnknown;
  Signature signature;
  unsigned answer = ReadSignature(fd, layout, signature);
  if (answer == kTrustOk) answer = CheckImageDigest(fd, layout, signature);
  if (answer != kTrustOk) return answer;
  // Borrowed from the decoded message, which stays alive until the chain check is done.
  X509* signer_cert = FindSignerCert(signature.p7.get(), signature.signer);
  if (!signer_cert) return kNoSignerCert;
  answer = CheckSignerSignature(signature, signer_cert);
  if (answer != kTrustOk) return answer;
  // Since this comes last, kOutsideValidity also says that the digests and the signature held,
  // which VerifyFile relies on when it goes on to read the signer's data.
  return CheckChain(signer_cert, signature.p7->d.sign->cert, revocation);
}

// --- Signer data ---------------------------------------------------------------------------------

// The simple display form: the first of common name, unit, organisation and e-mail address.
bool SimpleName(const X509_NAME* name, std::string& out) {
  // A name with none of the four parts succeeds with an empty result; false means only that the
  // part found couldn't be converted to UTF-8.
  out.clear();
  for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) continue;
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // A failed conversion allocates nothing, so returning before the buffer has an owner leaks
    // nothing.
    if (n < 0) return false;
    const OpensslBytes owned(utf8);
    out.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    return true;
  }
  return true;
}

// The X.500 string form, most significant part first as stored: "C=US, O=Org, CN=Name".
std::string X500Name(const X509_NAME* name) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  // No flag asks for reversed order, so the parts come out as stored. Special and control
  // characters are escaped, and values of unknown type are shown as a hex dump.
  constexpr unsigned long kFlags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_ESC_2253 |
                                   ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_UTF8_CONVERT |
                                   ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER;
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) return {};
  char* data = nullptr;
  // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO is
  // freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// The serial's stored bytes (its DER content, sign byte included) in upper-case hex.
std::string SerialHex(const ASN1_INTEGER* serial) {
  unsigned char* der = nullptr;
  // With a null target the library allocates the encoding. Serial 128 becomes 02 02 00 80, whose
  // content gives "0080"; the leading zero byte keeps the number positive.
  const int n = i2d_ASN1_INTEGER(serial, &der);
  if (n <= 0) return {};
  const OpensslBytes owned(der);
  Der in{der, static_cast<std::size_t>(n)}, content;
  if (!ExpectElement(in, V_ASN1_INTEGER, content)) return {};
  const std::vector<unsigned char> bytes(content.data, content.data + content.size);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

bool OleDate(const ASN1_TIME* time, double& date) {
  std::tm t{};
  // The null test matters because the library reads a null time as the current one. The C calendar
  // counts years from 1900 and months from 0, so December 2024 arrives as 124 and 11.
  return time && ASN1_TIME_to_tm(time, &t) == 1 &&
         OleDateFromParts(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, date);
}

// SpcString ::= CHOICE { unicode [0] IMPLICIT BMPString, ascii [1] IMPLICIT IA5String }
bool SpcString(Der in, std::string& out) {
  unsigned char tag = 0;
  Der value;
  if (!ReadElement(in, tag, value)) return false;
  // Implicit tagging replaces the string type's own tag, so 80 and 81 alone tell the two forms
  // apart.
  if (tag == 0x80) {
    std::u16string wide;
    // Characters are two bytes, high byte first: 00 41 is "A". A trailing odd byte is dropped, and
    // an empty value never enters the loop.
    for (std::size_t i = 0; i + 1 < value.size; i += 2)
      wide += static_cast<char16_t>(value.data[i] << 8 | value.data[i + 1]);
    out = kvtext::Utf16ToUtf8(wide);
    return true;
  }
  if (tag == 0x81) {
    out.assign(reinterpret_cast<const char*>(value.data), value.size);
    return true;
  }
  return false;
}

// SpcSpOpusInfo ::= SEQUENCE { programName [0] EXPLICIT SpcString OPTIONAL,
//                              moreInfo [1] EXPLICIT SpcLink OPTIONAL }
// SpcLink ::= CHOICE { url [0] IMPLICIT IA5String, moniker [1] ..., file [2] ... }
void LogOpusInfo(const PKCS7_SIGNER_INFO* si, std::string& description, std::string& url) {
  Logger& log = Logger::Instance();
  // A signer without attributes has a null stack, whose count of -1 skips the loop. This data is
  // optional: when it is absent or malformed the function just returns, and no result code depends
  // on it.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->auth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(si->auth_attr, i);
    if (OidText(X509_ATTRIBUTE_get0_object(attribute)) != kOpusInfoOid) continue;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    Der in, fields;
    // The value's type is tested before the sequence member of its union is read.
    if (!value || value->type != V_ASN1_SEQUENCE) return;
    in = {ASN1_STRING_get0_data(value->value.sequence), static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence))};
    if (!ExpectElement(in, 0x30, fields)) return;
    log.Debug("CertVerifier - Got the Opus Info.");
    bool has_description = false, has_url = false;
    unsigned char tag = 0;
    Der field;
    // Ends at the end of the fields or at the first one that can't be read; what was found until
    // then is kept.
    while (ReadElement(fields, tag, field)) {
      // A0 and A1 are explicit tags, so each field wraps another whole element that has to be read
      // in turn.
      if (tag == 0xA0) {
        has_description = SpcString(field, description);
      } else if (tag == 0xA1) {
        Der link;
        // Only the URL form of the link is taken; a moniker or a file leaves the URL empty.
        if (ReadElement(field, tag, link) && tag == 0x80) {
          url.assign(reinterpret_cast<const char*>(link.data), link.size);
          has_url = true;
        }
      }
    }
    log.Debug(has_description ? "CertVerifier -   description: " + ForLog(description)
                              : std::string("CertVerifier -   no description found."));
    log.Debug(has_url ? "CertVerifier -   description URL: " + ForLog(url)
                      : std::string("CertVerifier -   no description URL found."));
    return;
  }
}

}  // namespace

// A check already past its copy of the store finishes with the old one; the next chain check sees
// the new one.
void SetTrustStore(TrustStore store) {
  std::lock_guard guard(g_trust_mutex);
  TrustStoreOfProcess() = std::move(store);
}

CertVerifier::CertVerifier() = default;
CertVerifier::~CertVerifier() = default;

// Clears the results of the previous file, so a check that stops halfway can't leave old signer
// data beside a new answer.
void CertVerifier::Reset() {
  path_.clear();
  trust_result_ = 0;
  simple_issuer_.clear();
  simple_subject_.clear();
  issuer_.clear();
  subject_.clear();
  serial_.clear();
  description_.clear();
  description_url_.clear();
  issue_date_ = expiration_date_ = 0;
}

// Decides on trust first and reads the signer's data only if the signature holds, dates aside. The
// answer is 0 for valid, 1 for unsigned, 2 for valid but outside the period, 3 for refused, 4 for
// lack of memory and 6 for a file that can't be opened; the other codes come from ReadSignerData.
int CertVerifier::VerifyFile(const std::string& path) {
  Logger& log = Logger::Instance();
  try {
    Reset();
    // The inner handler lets this allocation failure be logged by its own message; the outer one
    // returns the same code silently.
    try {
      path_ = path;
    } catch (const std::bad_alloc&) {
      log.Error("CertVerifier - Failed allocating memory for name of calling exe.");
      return 4;
    }
    const int fd = kvfile::OpenRegular(path_, O_RDONLY);
    // Created before the descriptor is tested, which works because a negative one is ignored.
    const FileCloser closer(fd);
    if (fd < 0) {
      log.Error("CertVerifier - Error opening " + ForLog(path_) + " for reading.");
      return 6;
    }
    // Revocation data that can't be had leaves the decision to a check without revocation.
    trust_result_ = TrustAnswer(fd, true);
    // The second run repeats the whole decision on the same descriptor with the revocation lists
    // left out. A revoked certificate doesn't get here, as it has another answer.
    if (trust_result_ == kRevocationOffline) trust_result_ = TrustAnswer(fd, false);
    ERR_clear_error();
    switch (trust_result_) {
      case kTrustOk:
        log.Debug("CertVerifier - The Authenticode signature validated OK.");
        break;
      case kNoSignature:
        log.Debug("CertVerifier - The file does not contain an Authenticode signature.");
        return 1;
      case kOutsideValidity:
        log.Info("CertVerifier - The Authenticode signature is not within its validity period.");
        // Unlike the refusals this goes on, because the signer's data is wanted for an expired
        // signature too.
        break;
      case kRevoked:
        log.Info("CertVerifier -The certificate has been revoked by the issuer.");
        return 3;
      default:
        log.Error("CertVerifier - Authenticode validation error = " + HexCode(trust_result_) + ".");
        return 3;
    }
    const int result = ReadSignerData(fd);
    ERR_clear_error();  // nothing of this check is left for the next user of the library
    // A failure to read the signer's data outranks the expiry; 2 is returned only when all the
    // data was read.
    return result == 0 && trust_result_ == kOutsideValidity ? 2 : result;
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (...) {
    return 3;
  }
}

// Reads the table and the message again from the descriptor and fills the result members in order,
// with a separate code for most failing steps. It makes no trust decision, so it must run after
// one; members set before a failure keep their values.
int CertVerifier::ReadSignerData(int fd) {
  Logger& log = Logger::Instance();
  PeLayout layout;
  std::vector<CertEntry> entries;
  // A malformed image can fail without any system call failing, so errno is cleared first and
  // EINVAL stands in when it is still zero.
  errno = 0;
  if (!ReadPeLayout(fd, layout) || !EnumerateCertEntries(fd, layout, entries)) {
    LogWithSystemText("Failure with ImageEnumerateCertificates.", SystemErrorText(errno ? errno : EINVAL));
    return 8;
  }
  log.Debug("CertVerifier - Success with ImageEnumerateCertificates.  Cert count is " +
            std::to_string(entries.size()));
  if (entries.empty()) return 11;
  const CertEntry& first = entries.front();
  if (first.length == 0) return 7;
  std::string entry;
  try {
    // Reserving up front makes a huge length from the file fail here, where it is logged and
    // answered with 4.
    entry.reserve(first.length + 12);
  } catch (const std::bad_alloc&) {
    log.Error("CertVerifier - Failed to allocate enough memory for certificate data.");
    return 4;
  }
  if (!ReadAt(fd, first.offset, first.length, entry)) {
    LogWithSystemText("Failed to extract certificate from the exe file.", SystemErrorText(errno));
    return 10;
  }
  log.Debug("CertVerifier - Got " + std::to_string(first.length) + " bytes of cert data.");

  // Cleared so that CryptoText names an error of this decoding and not an older one.
  ERR_clear_error();
  const Pkcs7Ptr p7 = DecodePkcs7(entry);
  if (!p7) {
    LogWithSystemText("Failed to update message with encoded blob.", CryptoText());
    return 15;
  }
  const PKCS7_SIGNER_INFO* signer = FirstSigner(p7.get());
  if (!signer) {
    LogWithSystemText("Failed to get size of signer info param.", CryptoText());
    return 17;
  }
  log.Debug("CertVerifier - Got the signer info.");
  const int count = sk_X509_num(p7->d.sign->cert);
  // A null stack counts as -1, so this covers a message without any certificate list too.
  if (count <= 0) {
    log.Error("CertVerifier - Cert count in crypt message is zero!");
    return 20;
  }
  log.Debug("CertVerifier - Cert count in crypt message is " + std::to_string(count) + ".");
  const X509* cert = FindSignerCert(p7.get(), signer);
  if (!cert) {
    log.Error("CertVerifier - Did not find signature certificate.");
    return 21;
  }
  log.Debug("CertVerifier - Found signature certificate.");

  if (!SimpleName(X509_get_issuer_name(cert), simple_issuer_)) {
    log.Error("CertVerifier - Failed to get simple issuer name.");
    return 23;
  }
  log.Debug("CertVerifier -  simple issuer: " + ForLog(simple_issuer_));
  if (!SimpleName(X509_get_subject_name(cert), simple_subject_)) {
    log.Error("CertVerifier - Failed to get simple subject name.");
    return 25;
  }
  log.Debug("CertVerifier -  simple subject: " + ForLog(simple_subject_));

  // The library returns the encoded version, which starts at 0, so an X.509 v3 certificate is
  // logged as 2.
  log.Debug("CertVerifier -   version: " + std::to_string(X509_get_version(cert)));
  // X500Name gives an empty string on failure, so the full names, unlike the simple ones, never
  // stop the reading.
  issuer_ = X500Name(X509_get_issuer_name(cert));
  log.Debug("CertVerifier -   issuer: " + ForLog(issuer_));
  subject_ = X500Name(X509_get_subject_name(cert));
  log.Debug("CertVerifier -   subject: " + ForLog(subject_));
  serial_ = SerialHex(X509_get0_serialNumber(cert));
  log.Debug("CertVerifier -   serial number: " + serial_);

  if (!OleDate(X509_get0_notBefore(cert), issue_date_)) {
    log.Error("CertVerifier - Could not get DATE from issueDate.");
    return 26;
  }
  if (!OleDate(X509_get0_notAfter(cert), expiration_date_)) {
    log.Error("CertVerifier - Could not get DATE from expirationDate.");
    return 26;
  }
  LogOpusInfo(signer, description_, description_url_);
  return 0;
}

}  // namespace kvrlaclient

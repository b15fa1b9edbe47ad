// Checks the signature of a program file and reads its signer's certificate, so that a
// signed caller can be known by its signer.
#pragma once

#include <string>
#include <vector>

namespace kvrlaclient {

/// What the signature check trusts: the certificate authorities in `ca_file` (PEM), and,
/// when `crl_files` names any, the revocation lists in them (PEM or DER). Without a list
/// for the signer's issuer its revocation can't be checked and the check goes on without.
struct TrustStore {
  std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";
  std::vector<std::string> crl_files;
};

/// The trust store of the process from now on (the default above until then).
void SetTrustStore(TrustStore store);

class CertVerifier {
 public:
  CertVerifier();
  virtual ~CertVerifier();
  CertVerifier(const CertVerifier&) = delete;
  CertVerifier& operator=(const CertVerifier&) = delete;

  /// Checks the file's signature, then reads its signer. 0 and 2 count as signed:
  ///   0 valid, signer read; 1 no signature; 2 signer outside its validity period, signer
  ///   read; 3 any other trust failure (untrusted, revoked, altered, MD5 ...); 4 no memory;
  ///   6 the file can't be opened; 7 empty certificate entry; 8 certificate table can't be
  ///   walked; 9 entry size; 10 entry can't be read; 11 no entry; 14/15 the PKCS #7 message
  ///   can't be decoded; 16/17 no signer info; 18/19/20 no certificates; 21 signer's
  ///   certificate missing; 22 to 25 simple names; 26 a validity date outside the OLE range.
  int VerifyFile(const std::string& path);

  /// Valid after a VerifyFile that returned 0 or 2.
  const std::string& SimpleIssuerName() const { return simple_issuer_; }
  const std::string& SimpleSubjectName() const { return simple_subject_; }
  /// Upper-case hexadecimal, most significant byte first, no separators.
  const std::string& SerialText() const { return serial_; }
  /// Full X.500 string forms (logged only).
  const std::string& IssuerName() const { return issuer_; }
  const std::string& SubjectName() const { return subject_; }
  /// OLE dates of the certificate's validity period.
  double IssueDate() const { return issue_date_; }
  double ExpirationDate() const { return expiration_date_; }

 private:
  void Reset();
  int ReadSignerData(int fd);

  std::string path_;
  unsigned int trust_result_ = 0;
  std::string simple_issuer_;
  std::string simple_subject_;
  std::string issuer_;
  std::string subject_;
  std::string serial_;
  std::string description_;
  std::string description_url_;
  double issue_date_ = 0;
  double expiration_date_ = 0;
};

}  // namespace kvrlaclient

// The client's in-memory application record and the plain form of its data-file record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kvrlaclient {

enum AccessLevel : std::int32_t { NoAccess = 0, PromptEachTime = 1, AlwaysAllow = 2 };

/// Byte widths of the record's text fields (each holds UTF-8, a terminating zero when it fits).
inline constexpr std::size_t kKeyWidth = 401;
inline constexpr std::size_t kNameWidth = 51;
inline constexpr std::size_t kCertificateTextWidth = 251;
inline constexpr std::size_t kCredentialWidth = 51;
/// The longest login or password the record keeps whole, with its terminating zero.
inline constexpr std::size_t kMaxCredentialBytes = kCredentialWidth - 1;

/// The key of a free record slot.
inline constexpr const char* kDeletedAppKey = "DELETEDAPP";

/// A key as the record's key field holds it: cut to 401 bytes at a character boundary, so
/// the key in memory, in the file and in look-ups are the same.
std::string FitKey(std::string_view key);

/// True when a login or password fits its record field whole (at most 50 bytes of UTF-8).
bool CredentialFits(std::string_view text);

class Credentials {
 public:
  void Set(std::string login, std::string password) {
    login_ = std::move(login);
    password_ = std::move(password);
  }
  const std::string& login() const { return login_; }
  const std::string& password() const { return password_; }

 private:
  std::string login_;
  std::string password_;
};

struct Application {
  Application() = default;
  Application(std::string_view app_key, std::string app_name, std::string exe_name, std::string developer_name,
              std::string certificate_text, bool has_certificate)
      : key(FitKey(app_key)),
        name(std::move(app_name)),
        exeName(std::move(exe_name)),
        developer(std::move(developer_name)),
        hasCertificate(has_certificate ? 1 : 0),
        certificateText(std::move(certificate_text)) {}

  std::string key;
  std::string name;
  std::string exeName;
  std::string developer;
  std::uint8_t hasCertificate = 0;
  std::string certificateText;
  Credentials credentials;
  AccessLevel accessLevel = NoAccess;
};

}  // namespace kvrlaclient

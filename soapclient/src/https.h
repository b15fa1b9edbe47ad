// The HTTPS transport: one SOAP request as an HTTP/1.0 POST over one new TLS connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvsoap {
class SoapMessage;
}

namespace kvrla {

/// Limits of the transport.
inline constexpr std::int32_t kConnectionLockTimeoutMs = 50000;
inline constexpr std::int32_t kWriteTimeoutSeconds = 15;
inline constexpr std::int32_t kReadTimeoutSeconds = 7200;
inline constexpr std::int32_t kReadChunk = 4096;
/// A response larger than this (status line, header lines and body together) is refused
/// rather than held in memory.
inline constexpr std::size_t kMaxResponseBytes = 64u * 1024 * 1024;

/// A failure that the connector reports to the SOAP proxy.
struct SOAPProxyFault {
  /// 0: no connection could be made or used; 1: the server's answer is no SOAP response;
  /// 2: a resource ran out or the server refused the client.
  std::int32_t category;
  std::u16string text;
};

class HTTPRequest {
 public:
  virtual ~HTTPRequest() = default;
  virtual void Reset() = 0;
  virtual bool SendRequest(std::int32_t port, const std::string& method, const std::string& host,
                           const std::string& path, const std::string& headers, const std::string& body,
                           std::string& responseText) = 0;
  virtual std::int32_t GetStatusCode() const = 0;
  virtual std::int32_t GetHttpVersion() const = 0;
  virtual std::int32_t GetBodyLength() const = 0;
  virtual const std::string& GetContentType() const = 0;
  virtual const char* GetBody() const = 0;
  virtual std::string GetHeader(std::string_view name) const = 0;
};

class HTTPSRequestSock : public HTTPRequest {
 public:
  HTTPSRequestSock() = default;
  void Reset() override;
  /// Sends the request over a new TLS connection and reads the response. False with a text
  /// for users when no response could be read.
  bool SendRequest(std::int32_t port, const std::string& method, const std::string& host, const std::string& path,
                   const std::string& headers, const std::string& body, std::string& responseText) override;
  std::int32_t GetStatusCode() const override;
  /// Major version times 256 plus minor version.
  std::int32_t GetHttpVersion() const override;
  std::int32_t GetBodyLength() const override { return static_cast<std::int32_t>(buffer_.size()); }
  const std::string& GetContentType() const override { return content_type_; }
  const char* GetBody() const override { return buffer_.c_str(); }
  /// The value of the first header line named `name` (any case): everything after its first
  /// ':', the leading blank included; "" when there is none.
  std::string GetHeader(std::string_view name) const override;

  /// Takes received bytes and parses what is complete of the status line and headers;
  /// false when the status line cannot be read. (The read loop's step, open for tests.)
  bool Receive(std::string_view bytes);
  /// The response is complete: its status line has been read, and either its status is
  /// neither 200 nor 500 or the body holds the bytes its Content-Length announced (a longer
  /// body is cut to that length).
  bool Complete();
  bool StatusLineRead() const noexcept { return status_line_read_; }
  std::int32_t ContentLength() const noexcept { return content_length_; }
  const std::string& Reason() const noexcept { return reason_; }

 private:
  bool ParseHeaders();
  void ReadHeaderFields();

  std::string status_text_;
  std::string reason_;
  std::int32_t content_length_ = 0;
  std::string content_type_;
  std::int32_t major_ = 1;
  std::int32_t minor_ = 0;
  bool status_line_read_ = false;
  std::string buffer_;  // received and not consumed; after the headers, the body alone
  std::size_t received_ = 0;  // every byte of the response so far, counted against the cap
  std::size_t scanned_ = 0;   // bytes of buffer_ already searched for the current line's end
  std::vector<std::string> header_lines_;
  bool headers_complete_ = false;
};

class HTTPSConnector {
 public:
  virtual ~HTTPSConnector() = default;
  /// Sends the serialized `message` and hands the response body back to it. Throws
  /// SOAPProxyFault when there is no SOAP response to read.
  void Send(const std::string& soapAction, const std::string& host, std::int32_t port, const std::string& path,
            const std::string& userAgent, kvsoap::SoapMessage& message);
  const char* GetXMLOut() const noexcept { return request_body_.c_str(); }
  std::uint32_t GetXMLOutLength() const noexcept { return static_cast<std::uint32_t>(request_body_.size()); }
  std::int32_t GetHttpStatus() const noexcept { return http_status_; }

 private:
  std::string request_body_;
  std::int32_t http_status_ = 0;
  std::unique_ptr<HTTPSRequestSock> socket_;
};

}  // namespace kvrla

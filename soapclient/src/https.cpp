/*
 * Sends a SOAP request as an HTTP POST over TLS and cuts the answer into status, headers and body.
 * HTTPSConnector::Send builds the header lines and calls SendRequest, which connects under a lock
 * shared between processes, writes, and passes each chunk read to Receive until Complete agrees.
 * One buffer serves the whole response: ParseHeaders removes the finished header lines from its
 * front, so that afterwards it holds only the body. The socket object is reused between calls, so
 * parsing relies on the Reset that opens SendRequest. Failures below Send come back as false with
 * a text for users, and Send throws them as SOAPProxyFault.
 */
#include "https.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "lock/named_lock.h"
#include "log.h"
#include "module.h"
#include "soap/soap_message.h"
#include "ssl.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvrla {

namespace {

// Replaces only the first %s and does not scan the inserted value, so a %s inside a host name
// stays as it is. A text without %s comes back unchanged.
std::string Format(std::string_view text, std::string_view value) {
  std::string out(text);
  const auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Limits instead of wrapping: a plain cast would turn 4294967496 into 200, a believable status
// code, where this gives 2147483647.
std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The users' text for a failed MakeConnection.
std::string ConnectionFailureText(std::uint32_t result, const std::string& host, std::int32_t port) {
  // Called only with a non-zero result; codes without a case of their own share the general text.
  switch (result) {
    case kSslHostNotFound: return Format("Could not find server '%s'.", host);
    case kSslRefused:
      return "The server '" + host + "' at port '" + kvtext::FormatInt(port) +
             "' is not started or cannot be reached due to a network failure.";
    case kSslNetUnreachable: return Format("The server '%s' is unreachable because of a network failure.", host);
    default: return Format("The SSL connection to server '%s' cannot be established.", host);
  }
}

}  // namespace

// --- HTTPSRequestSock ----------------------------------------------------------------------

void HTTPSRequestSock::Reset() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  received_ = 0;
  scanned_ = 0;
  content_length_ = 0;
  // SendRequest builds its request line from these two right after Reset, so requests go out as
  // HTTP/1.0. The status line of the response then overwrites them.
  major_ = 1;
  minor_ = 0;
  status_line_read_ = false;
  headers_complete_ = false;
  header_lines_.clear();
  status_text_.clear();
}

std::int32_t HTTPSRequestSock::GetStatusCode() const {
  // 0 stands for no status: the status line has not come yet, or the answer is HTTP/0.9 and has
  // none.
  return status_text_.empty() ? 0 : ClampToInt32(kvtext::ReadLongPrefix(status_text_));
}

// Major version in the high part, minor in the low byte: HTTP/1.1 gives 1 * 256 + 1 = 257.
std::int32_t HTTPSRequestSock::GetHttpVersion() const {
  // A version that is no small number must not overflow the arithmetic.
  return ClampToInt32(static_cast<std::int64_t>(major_) * 256 + minor_);
}

// The first matching line wins. The value keeps the blank after the colon, as in " text/xml", and
// a missing header gives an empty string, so callers search the value rather than compare it.
std::string HTTPSRequestSock::GetHeader(std::string_view name) const {
  for (const std::string& line : header_lines_) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && kvtext::EqualsIgnoreAsciiCase(std::string_view(line).substr(0, colon), name))
      return line.substr(colon + 1);
  }
  return {};
}

// False means only a malformed status line; true also covers a header that is still incomplete,
// which the next arrival continues. The status line is read here but left in the buffer, so the
// loop below stores it as the first header line and ReadHeaderFields drops it.
bool HTTPSRequestSock::ParseHeaders() {
  if (!status_line_read_) {
    // Each arrival searches only what the earlier ones have not.
    const auto lf = buffer_.find('\n', scanned_);
    if (lf == std::string::npos) {
      scanned_ = buffer_.size();
      return true;  // wait for more
    }
    scanned_ = 0;  // the header lines are read from the status line on
    std::string_view line(buffer_.data(), lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at every single blank, so "HTTP/1.1 404 Not Found" gives four words and only "Not"
    // becomes the reason. Even an empty line yields one empty word, which keeps words[0] valid.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
      const auto blank = line.find(' ', start);
      words.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
      if (blank == std::string_view::npos) break;
      start = blank + 1;
    }
    const auto http = words[0].find("HTTP/");
    if (http == std::string_view::npos) {
      // HTTP/0.9: no status line and no headers; everything is body.
      major_ = 0;
      minor_ = 9;
      status_line_read_ = true;
      headers_complete_ = true;
      return true;
    }
    const std::string_view version = words[0].substr(http + 5);
    const auto dot = version.find('.');
    // "HTTP/1.1 200" has two words and is refused, while a blank after the 200 adds an empty third
    // word and passes. The version needs text on both sides of its dot.
    if (words.size() < 3 || dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) {
      LogError("ParseStatusLine error");
      return false;
    }
    major_ = ClampToInt32(kvtext::ReadLongPrefix(version.substr(0, dot)));
    minor_ = ClampToInt32(kvtext::ReadLongPrefix(version.substr(dot + 1)));
    status_text_ = words[1];
    reason_ = words[2];
    status_line_read_ = true;
  }
  // Complete lines up to the empty one; a line whose end has not come stays for later.
  std::size_t pos = 0;
  // With "HTTP/1.1 200 OK", CR LF and "Content-Le" received, the status line is stored and pos
  // becomes 17. The erase leaves the 10 characters of "Content-Le", and scanned_ becomes 9, where
  // the next search starts.
  while (!headers_complete_) {
    const auto crlf = buffer_.find("\r\n", std::max(pos, scanned_));
    if (crlf == std::string::npos) break;
    std::string line = buffer_.substr(pos, crlf - pos);
    pos = crlf + 2;
    if (line.empty())
      headers_complete_ = true;
    else
      header_lines_.push_back(std::move(line));
  }
  buffer_.erase(0, pos);
  // The last byte may be the CR of a CR LF that the next arrival completes.
  scanned_ = headers_complete_ || buffer_.empty() ? 0 : buffer_.size() - 1;
  if (headers_complete_) ReadHeaderFields();
  return true;
}

// Runs once, when the empty line has been seen. Joins continuation lines to the line they
// continue, then drops the status line and picks out the fields the parser itself needs.
void HTTPSRequestSock::ReadHeaderFields() {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < header_lines_.size(); ++i) {
    std::string& line = header_lines_[i];
    if (i > 0 && !line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
      lines.back() += line;
    else
      lines.push_back(std::move(line));
  }
  if (major_ != 0 && !lines.empty()) lines.erase(lines.begin());  // the status line
  for (const std::string& line : lines) {
    const auto sep = line.find(": ");
    if (sep == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, sep);
    const std::string_view value = std::string_view(line).substr(sep + 2);
    // When a field is repeated the last one counts here, whereas GetHeader returns the first.
    if (kvtext::EqualsIgnoreAsciiCase(name, "CONTENT-LENGTH"))
      content_length_ = ClampToInt32(kvtext::ReadLongPrefix(value));
    else if (kvtext::EqualsIgnoreAsciiCase(name, "CONTENT-TYPE"))
      content_type_ = value;
  }
  // The loop above moved the strings out of header_lines_, so the joined lines must be put back
  // before GetHeader can find anything.
  header_lines_ = std::move(lines);
}

bool HTTPSRequestSock::Receive(std::string_view bytes) {
  // Header lines count as much as the body: they are held too.
  if (bytes.size() > kMaxResponseBytes - received_) {
    LogError("HTTPS response exceeds the size limit");
    return false;
  }
  received_ += bytes.size();
  buffer_.append(bytes);
  if (!headers_complete_ && !ParseHeaders()) return false;
  // An announced length above the limit is refused at once, without waiting for the body to
  // arrive. The test for a positive value must precede the cast to an unsigned type.
  if (headers_complete_ && content_length_ > 0 && static_cast<std::size_t>(content_length_) > kMaxResponseBytes) {
    LogError("HTTPS response exceeds the size limit");
    return false;
  }
  return true;
}

// Not a mere query: on success it may shorten the buffer to the announced length.
bool HTTPSRequestSock::Complete() {
  // Nothing is complete before the status line: a first read can bring no data at all (a
  // TLS 1.3 session ticket, for one).
  if (!status_line_read_) return false;
  const std::int32_t status = GetStatusCode();
  // Send rejects every other status without using the body, so the status line is enough. A 500 is
  // awaited in full because SOAP 1.1 sends its faults with that status.
  if (status != 200 && status != 500) return true;
  // Without a positive Content-Length a 200 or 500 never counts as complete, and SendRequest then
  // ends with a read error or a timeout.
  if (!headers_complete_ || content_length_ <= 0) return false;
  const auto wanted = static_cast<std::size_t>(content_length_);
  if (buffer_.size() < wanted) return false;
  buffer_.resize(wanted);  // bytes beyond the announced length are no part of the body
  return true;
}

// Each return of false has set `text` for the user; the details go to the log only. On success
// `text` is left alone.
bool HTTPSRequestSock::SendRequest(std::int32_t port, const std::string& method, const std::string& host,
                                   const std::string& path, const std::string& headers, const std::string& body,
                                   std::string& text) {
  Reset();
  std::string request;
  request.reserve(method.size() + path.size() + headers.size() + body.size() + 25);
  request += method;
  request += ' ';
  request += path;
  request += " HTTP/";
  request += kvtext::FormatInt(major_);
  request += '.';
  request += kvtext::FormatInt(minor_);
  request += "\r\n";
  request += headers;
  // The header lines bring their own line ends, so this one forms the empty line that separates
  // them from the body.
  request += "\r\n";
  request += body;

  // Set-up of the connection, serialized across every process of the user.
  std::string no_lock_folder;
  const kvlock::NamedLock* lock = ConnectionLock(&no_lock_folder);
  kvlock::NamedLock::Holder held;
  // A lock that could not be had is treated like one that failed. The user sees the same text in
  // each case, and only the log tells them apart.
  const auto waited = lock ? lock->Acquire(std::chrono::milliseconds(kConnectionLockTimeoutMs), held)
                           : kvlock::WaitResult::kFailed;
  if (waited != kvlock::WaitResult::kTaken) {
    LogError(waited == kvlock::WaitResult::kTimedOut ? "HTTPS Mutex timeout" : "HTTPS Mutex cannot be created");
    if (!no_lock_folder.empty()) LogError("HTTPS Mutex folder: " + LogSafe(no_lock_folder));
    text = "SSL connection timeout.";
    return false;
  }

  sslClient* client = GetSslClient();
  if (!client) {
    text = "Invalid SSL client. Out of memory.";
    return false;
  }
  if (!client->IsValid()) {
    // The status must be read for the log before the client is destroyed.
    LogError("sslClient is not valid (last Error = 0x" + Hex(client->GetStatus()) + ")");
    DestroySslClient();
    text = "SSL client is not valid due to possible installation problem.";
    return false;
  }
  sslConnection connection(host, port, client->GetContext());
  if (!connection.IsValid()) {
    LogError("sslConnection is not valid (last Error = 0x" + Hex(connection.GetLastStatus()) + ")");
    text = "SSL connection is not valid.";
    return false;
  }
  // From here reads and writes report that they would block, and the timed waits below decide how
  // long to go on.
  connection.SetNonBlocking(true);
  std::uint32_t result = 0;
  try {
    result = connection.MakeConnection();
  } catch (...) {
    LogError("SSL connection had an unexpected exception.");
    // Only an exception earns a second attempt; a non-zero result is final.
    try {
      result = connection.MakeConnection();
    } catch (...) {
      LogError("SSL connection had a 2nd unexpected exception.");
      text = "SSL connection encountered a unexpected internal error.";
      return false;
    }
  }
  if (result != 0) {
    LogError("SSL MakeConnection to " + LogSafe(host) + ":" + kvtext::FormatInt(port) + " failed with value = 0x" +
             Hex(result) + " (last Error = 0x" + Hex(connection.GetLastStatus()) + ")");
    text = ConnectionFailureText(result, host, port);
    return false;
  }
  // The lock covers the connection set-up only, so other processes need not wait for this request
  // and its answer.
  held.Release();

  // Write the whole request.
  std::size_t written = 0;
  while (written < request.size()) {
    if (!connection.WaitWritable(kWriteTimeoutSeconds)) {
      LogError("SSL write timed out.");
      text = "SSL write timed out.";
      connection.Close();
      return false;
    }
    // A write may take only part: if 4000 of 10000 bytes go out, the next turn offers the
    // remaining 6000. The count is limited because SSLWrite takes a 32-bit one.
    const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(request.size() - written, INT32_MAX));
    const std::int32_t n = connection.SSLWrite(request.data() + written, rest);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    const std::uint32_t status = connection.GetLastStatus();
    // `written` has not moved, so the next turn offers the same bytes again after waiting.
    if (n < 0 && status == kSslWantWrite) continue;
    if (n < 0 && status == kSslWantRead) {
      // The TLS library must read before it can write on: wait for the data, then go on.
      if (connection.WaitReadable(kWriteTimeoutSeconds)) continue;
      LogError("SSL write timed out.");
      text = "SSL write timed out.";
      connection.Close();
      return false;
    }
    LogError("SSLWrite failed with value = 0x" + Hex(static_cast<std::uint32_t>(n)) + " (last Error = 0x" +
             Hex(status) + ")");
    text = "Cannot write to SSL connection.";
    connection.Close();
    return false;
  }

  // Read until the response is complete.
  std::string chunk(static_cast<std::size_t>(kReadChunk), '\0');
  for (;;) {
    // A TLS read can itself be held up by data it has to send, and then waiting for incoming data
    // could last until the timeout. The time limit applies to each wait, not to the whole
    // response.
    const bool ready = connection.ReadBlocked() ? connection.WaitWritable(kReadTimeoutSeconds)
                                                : connection.WaitReadable(kReadTimeoutSeconds);
    if (!ready) {
      LogError("SSL read timed out.");
      text = "SSL read timed out.";
      connection.Close();
      return false;
    }
    // Drain what the TLS library holds; an empty chunk sends the loop back to waiting.
    for (;;) {
      const std::int32_t n = connection.SSLRead(chunk.data(), kReadChunk);
      const std::uint32_t status = connection.GetLastStatus();
      bool ok = true;
      if (n > 0) {
        ok = Receive(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      } else if (n < 0 && (status == kSslWantRead || status == kSslWantWrite)) {
        // no data yet: an empty chunk
      } else {
        // This includes the server closing the connection: the end of the stream does not mark the
        // end of a body.
        LogError("SSLRead failed with value = 0x" + Hex(static_cast<std::uint32_t>(n)) + " (last Error = 0x" +
                 Hex(status) + ")");
        ok = false;
      }
      if (!ok) {
        text = "Cannot read from SSL connection.";
        connection.Close();
        return false;
      }
      // Bytes already held by the TLS library do not make the socket readable again, so they must
      // be taken before the next wait.
      if (n <= 0 || connection.Pending() <= 0) break;
    }
    if (Complete()) break;
  }
  connection.Close();
  return true;
}

// --- HTTPSConnector ------------------------------------------------------------------------

namespace {
// Logs, then throws, so the cases that call it need no break.
[[noreturn]] void Fail(std::int32_t category, std::string_view text) {
  LogError("HTTPSConnector - " + std::string(text));
  throw SOAPProxyFault{category, kvtext::Utf8ToUtf16(text)};
}
}  // namespace

void HTTPSConnector::Send(const std::string& soapAction, const std::string& host, std::int32_t port,
                          const std::string& path, const std::string& userAgent, kvsoap::SoapMessage& message) {
  const std::string* bytes = message.RequestBytes();
  if (!bytes) Fail(2, "Could not obtain SOAP request message.");
  // A copy in the connector, so the last request remains there after the message has taken the
  // response.
  request_body_ = *bytes;

  std::string headers;
  headers.reserve(160 + host.size() + userAgent.size() + soapAction.size());
  headers += "Host: " + host + ":" + kvtext::FormatInt(port) + "\r\n";
  headers += "User-Agent: " + userAgent + "\r\n";
  headers += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
  headers += "Content-Length: " + kvtext::FormatInt(static_cast<std::int64_t>(request_body_.size())) + "\r\n";
  headers += "SOAPAction: " + soapAction + "\r\n";

  if (!socket_) {
    // The non-throwing form gives null when memory runs out, so that callers see a SOAPProxyFault
    // here too.
    socket_.reset(new (std::nothrow) HTTPSRequestSock);
    if (!socket_) Fail(2, "Unexpected memory allocation error.");
  }
  std::string text;
  if (!socket_->SendRequest(port, "POST", host, path, headers, request_body_, text))
    throw SOAPProxyFault{0, kvtext::Utf8ToUtf16(text)};  // logged where it happened

  // Stored before the checks, so the status is kept even when one of them throws.
  http_status_ = socket_->GetStatusCode();
  const bool has_body = socket_->GetBodyLength() > 0;
  switch (http_status_) {
    case 200:
    case 500: break;
    case 301: Fail(1, "HTTP Redirect: Moved permanently.");
    case 302: Fail(1, "HTTP Redirect: Moved temporarily.");
    case 400: Fail(1, "HTTP Client Error: Bad Request.");
    case 401: Fail(2, "HTTP Client Error: Unauthorized.");
    case 403: Fail(1, "HTTP Client Error: Forbidden.");
    case 404: Fail(1, "HTTP Client Error: Not Found.");
    case 501: Fail(1, "HTTP Server Error: Not Implemented.");
    case 503: Fail(2, "HTTP Server Error: Service Unavailable.");
    // An HTTP/0.9 answer has status 0 and ends here as well.
    default: Fail(1, has_body ? "Unexpected HTTP Status Code." : "Server reached its maximum capacity.");
  }
  // Finds the type anywhere in the value, so a charset may follow it, but letter case counts. A
  // missing header is refused too.
  if (socket_->GetHeader("Content-Type").find("text/xml") == std::string::npos)
    Fail(1, "Unexpected MIME type in Response.");
  // Built with an explicit length, so a zero byte in the body does not cut it short.
  std::string response(socket_->GetBody(), static_cast<std::size_t>(socket_->GetBodyLength()));
  if (!message.TakeResponseBytes(std::move(response))) Fail(2, "Message buffer initialization error.");
}

}  // namespace kvrla

/*
 * Makes the decisions behind the client's dialogs without touching a window: it checks typed
 * input, words the texts to show and turns the way a dialog ended into a number. A check hands
 * back one result that holds either the trimmed values with ok set, or a message and the field
 * that should get the focus. Only the module lock hooks keep state between calls; they sit behind
 * a mutex and, while unset, locking goes to kvcom's own module object.
 */
#include "kvrlaclient/dialog_logic.h"

#include <charconv>
#include <mutex>

#include "com/object.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

std::string DialogTitle(std::string_view suffix) { return std::string(kClientCaption) + " - " + std::string(suffix); }

// The server is checked before the port and the first problem ends the check, so the user sees one
// message at a time. The server text is measured after trimming, so blanks around it don't count
// towards the limit.
ServerFields CheckServerFields(std::string server_text, std::string_view port_text) {
  ServerFields out;
  Trim(server_text);
  if (server_text.empty()) {
    out.message = "Please enter a server name.";
    out.focus = Field::ServerName;
    return out;
  }
  if (server_text.size() > kMaxServerNameBytes) {
    // The data file's field holds 128 bytes; a cut name would name another machine.
    out.message = "Please enter a server name of at most 128 bytes.";
    out.focus = Field::ServerName;
    return out;
  }
  std::string port(port_text);
  Trim(port);
  std::uint64_t value = 0;
  const char* end = port.data() + port.size();
  // Three kinds of bad port are told apart here. "80x" stops before the end and "-1" doesn't parse
  // as unsigned, so both ask for a port; "70000" parses, and a number too long for 64 bits is
  // still read to its end, so both get the range message instead.
  const auto parsed = std::from_chars(port.data(), end, value);
  if (port.empty() || parsed.ptr != end || (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range)) {
    out.message = "Please enter a port.";
    out.focus = Field::Port;
    return out;
  }
  if (parsed.ec == std::errc::result_out_of_range || value == 0 || value > 65535) {
    out.message = "Please enter a port between 1 and 65535.";
    out.focus = Field::Port;
    return out;
  }
  out.ok = true;
  out.server = std::move(server_text);
  out.port = static_cast<std::int32_t>(value);
  return out;
}

namespace {

bool MissingCredential(const std::string& login, const std::string& password, CheckResult& out) {
  if (login.empty()) {
    out.message = "Please enter a login.";
    out.focus = Field::Login;
    return true;
  }
  if (password.empty()) {
    out.message = "Please enter a password.";
    out.focus = Field::Password;
    return true;
  }
  return false;
}

}  // namespace

CredentialInput CheckCredentials(std::string login, std::string password) {
  CredentialInput out;
  // The untrimmed texts are tested first, then the trimmed ones, which catches input that was only
  // blanks. The order shows: with a blank login and an empty password, the first pass already asks
  // for the password.
  if (MissingCredential(login, password, out)) return out;
  Trim(login);
  Trim(password);
  if (MissingCredential(login, password, out)) return out;
  // The record keeps 50 bytes of each; a cut password would never work again.
  if (!CredentialFits(login)) {
    out.message = "Please enter a login of at most 50 bytes.";
    out.focus = Field::Login;
    return out;
  }
  if (!CredentialFits(password)) {
    out.message = "Please enter a password of at most 50 bytes.";
    out.focus = Field::Password;
    return out;
  }
  out.ok = true;
  out.login = std::move(login);
  out.password = std::move(password);
  return out;
}

std::string AccessLevelText(AccessLevel level) {
  switch (level) {
    case NoAccess:
      return "No access";
    case PromptEachTime:
      return "Prompt each time";
    case AlwaysAllow:
      return "Always";
  }
  // Reached by a value outside the three cases, which is possible because a level read from the
  // data file is cast from a stored integer.
  return {};
}

std::vector<std::shared_ptr<Application>> ConsoleRows(const std::vector<std::shared_ptr<Application>>& in_key_order) {
  // The rows are a new vector in descending key order, but they share the Application objects with
  // the list passed in.
  return {in_key_order.rbegin(), in_key_order.rend()};
}

// No value means there is nothing to ask. When the verification never ran, succeeded and fault are
// ignored.
std::optional<std::string> VerificationQuestion(VerifyingDialog dialog, bool ran, bool succeeded,
                                                const std::string& fault) {
  if (!ran) {
    return dialog == VerifyingDialog::Setup
               ? "Verification of the Remote Server information failed due to internal errors. \r\n\r\n"
                 "Do you want to save these settings anyway?"
               : "Verification of the Remote Server information failed due to internal errors. \n"
                 "Do you want to save these settings anyway?";
  }
  if (succeeded) return std::nullopt;
  return fault + " \r\n\r\nDo you want to save these settings anyway?";
}

// Codes belong to their dialog and can't be compared across dialogs: Cancelled is 1 for Properties
// but 2 for Discovery, where 1 means Chosen. An outcome that a dialog has no code for gives -1.
int EndCode(DialogKind dialog, Outcome outcome) {
  switch (dialog) {
    case DialogKind::Authorization:
    case DialogKind::Registration:
      // The chosen level, not the code, tells what the user answered.
      return outcome == Outcome::Chosen ? 0 : outcome == Outcome::SaveFailed ? 2 : -1;
    case DialogKind::Properties:
    case DialogKind::ServerSettings:
      return outcome == Outcome::Saved ? 0 : outcome == Outcome::Cancelled ? 1 : outcome == Outcome::SaveFailed ? 2 : -1;
    case DialogKind::Setup:
      switch (outcome) {
        case Outcome::Saved:
        case Outcome::ClosedAfterConfirming:
          return 0;
        case Outcome::Cancelled:
          return 1;
        case Outcome::SaveFailed:
          return 2;
        case Outcome::Chosen:
          return -1;
      }
      return -1;
    case DialogKind::About:
      return outcome == Outcome::Chosen ? 1 : -1;
    case DialogKind::Discovery:
      return outcome == Outcome::Chosen ? 1 : outcome == Outcome::Cancelled ? 2 : -1;
  }
  return -1;
}

namespace {

struct LockState {
  std::mutex mutex;
  ModuleLockHooks hooks;
};

// The state is never destroyed, so a lock or unlock made while static objects are being torn down
// still finds a live mutex.
LockState& Locks() {
  static LockState* state = new LockState;  // used until the process ends
  return *state;
}

}  // namespace

void SetModuleLockHooks(ModuleLockHooks hooks) {
  std::lock_guard guard(Locks().mutex);
  Locks().hooks = std::move(hooks);
}

// The hook is copied under the mutex and called after its release, so a hook may call back into
// these functions without a deadlock, and replacing the hooks meanwhile can't destroy the one that
// is running.
void LockModule() {
  std::function<void()> lock;
  {
    std::lock_guard guard(Locks().mutex);
    lock = Locks().hooks.lock;
  }
  if (lock)
    lock();
  else
    kvcom::ThisModule().Lock();
}

// Looks its hook up afresh, so hooks exchanged between a lock and its unlock would send the two to
// different places; set them before the first lock.
void UnlockModule() {
  std::function<void()> unlock;
  {
    std::lock_guard guard(Locks().mutex);
    unlock = Locks().hooks.unlock;
  }
  if (unlock)
    unlock();
  else
    kvcom::ThisModule().Unlock();
}

}  // namespace kvrlaclient

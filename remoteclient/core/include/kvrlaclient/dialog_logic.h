// What the client's dialogs decide without a window: the field and credential checks, the
// console's row order and level texts, the questions asked after a server check, the end
// codes, and the module lock the console and setup hold while open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvrlaclient/application.h"

namespace kvrlaclient {

/// Caption of every message box, and the start of every dialog title.
inline constexpr char kClientCaption[] = "Kelvara Remote Ledger Access Client";
/// "Kelvara Remote Ledger Access Client - " + `suffix`.
std::string DialogTitle(std::string_view suffix);

/// The field a failed check sends the focus to.
enum class Field { None, ServerName, Port, Login, Password };

struct CheckResult {
  bool ok = false;
  std::string message;  // the warning to show when !ok
  Field focus = Field::None;
};

/// The server name as typed is trimmed; the port text must be an unsigned number from 1 to
/// 65535. The data file keeps at most 128 bytes of name: a longer one is refused, not cut.
struct ServerFields : CheckResult {
  std::string server;
  std::int32_t port = 0;
};
ServerFields CheckServerFields(std::string server_text, std::string_view port_text);
inline constexpr std::size_t kMaxServerNameBytes = 128;

/// Login and password: both required, checked before and after trimming; each must fit its
/// 50-byte field whole.
struct CredentialInput : CheckResult {
  std::string login;
  std::string password;
};
CredentialInput CheckCredentials(std::string login, std::string password);

/// "No access", "Prompt each time" or "Always" (the console's level column).
std::string AccessLevelText(AccessLevel level);

/// The console's rows from top to bottom: every row goes in at the top while the store is
/// walked in key order, so the list ends in descending key order.
std::vector<std::shared_ptr<Application>> ConsoleRows(const std::vector<std::shared_ptr<Application>>& in_key_order);

/// Which dialog asks after a server check: the two word their internal-errors question apart.
enum class VerifyingDialog { Setup, ServerSettings };
/// The question to ask before saving after `VerifyServer` (its return value `ran`, the call's
/// `succeeded` and `fault`); nullopt when the settings are saved without asking.
std::optional<std::string> VerificationQuestion(VerifyingDialog dialog, bool ran, bool succeeded,
                                                const std::string& fault);

/// End codes of the dialogs.
enum class DialogKind { Authorization, Registration, Properties, About, Setup, ServerSettings, Discovery };
enum class Outcome { Chosen, Saved, Cancelled, SaveFailed, ClosedAfterConfirming };
/// The code the dialog ends with; -1 where the dialog has no such outcome.
int EndCode(DialogKind dialog, Outcome outcome);

/// The console and the setup dialog keep the process alive while open. The program installs
/// what takes and releases its lock (the module lock and the shutdown monitor); without one the
/// module lock count alone is used.
struct ModuleLockHooks {
  std::function<void()> lock;
  std::function<void()> unlock;
};
void SetModuleLockHooks(ModuleLockHooks hooks);
void LockModule();
void UnlockModule();

}  // namespace kvrlaclient

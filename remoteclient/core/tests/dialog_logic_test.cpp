// The dialogs' decisions that need no window.
#include "kvrlaclient/dialog_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvrlaclient::Field;

// Runs a table of inputs through CheckServerFields. A row with an empty message must be accepted
// with its blanks trimmed; any other row must give exactly that message and put the focus on the
// field at fault.
TEST(ServerFieldCheck, RefusesWhatTheDataFileCannotHold) {
  struct Case {
    std::string server;
    std::string port;
    std::string message;  // "" accepted
    Field focus;
    // Rows that expect a refusal leave out the saved values, which are compared only when the
    // check succeeds.
    std::string saved_server;
    int saved_port;
  };
  const std::string longest(128, 's');
  // The name limit counts bytes: 127 letters and a two-byte character make 129 and are refused,
  // though that is only 128 characters. Port text that is not purely digits, "-1" included, counts
  // as no port at all. Digits out of range get the range message, even a number too large for a
  // 64-bit integer, so parsing must survive overflow.
  const std::vector<Case> cases = {
      {"host1", "7075", "", Field::None, "host1", 7075},
      {"  host1\t", " 80 ", "", Field::None, "host1", 80},
      {"h", "1", "", Field::None, "h", 1},
      {"h", "65535", "", Field::None, "h", 65535},
      {longest, "1", "", Field::None, longest, 1},
      {"Caf\xC3\xA9", "7075", "", Field::None, "Caf\xC3\xA9", 7075},
      {"", "7075", "Please enter a server name.", Field::ServerName},
      {"   ", "7075", "Please enter a server name.", Field::ServerName},
      {"   ", "", "Please enter a server name.", Field::ServerName},  // the name is checked first
      {longest + "s", "7075", "Please enter a server name of at most 128 bytes.", Field::ServerName},
      {std::string(127, 's') + "\xC3\xA9", "7075", "Please enter a server name of at most 128 bytes.", Field::ServerName},
      {"h", "", "Please enter a port.", Field::Port},
      {"h", "  ", "Please enter a port.", Field::Port},
      {"h", "abc", "Please enter a port.", Field::Port},
      {"h", "80a", "Please enter a port.", Field::Port},
      {"h", "-1", "Please enter a port.", Field::Port},
      {"h", "0", "Please enter a port between 1 and 65535.", Field::Port},
      {"h", "65536", "Please enter a port between 1 and 65535.", Field::Port},
      {"h", "70000", "Please enter a port between 1 and 65535.", Field::Port},
      {"h", "99999999999999999999999", "Please enter a port between 1 and 65535.", Field::Port},
  };
  for (const Case& c : cases) {
    // The brackets make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("[" + c.server + "] [" + c.port + "]");
    const auto r = kvrlaclient::CheckServerFields(c.server, c.port);
    EXPECT_EQ(r.ok, c.message.empty());
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.focus, c.focus);
    if (r.ok) {
      EXPECT_EQ(r.server, c.saved_server);
      EXPECT_EQ(r.port, c.saved_port);
    }
  }
}

// Login and password follow the same rules, and the login is checked first, so when both are blank
// only the login is reported.
TEST(CredentialCheck, TrimsThenRefusesEmptyOrOverlongFields) {
  struct Case {
    std::string login;
    std::string password;
    std::string message;
    Field focus;
    std::string saved_login;
    std::string saved_password;
  };
  // The longest value accepted. The data file's login and password fields are 51 bytes wide, one
  // more than this.
  const std::string fifty(50, 'p');
  const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
  // Sixteen of these characters take 48 bytes and would fit; the seventeenth brings the total to
  // 51, so a check that counted characters would wrongly accept the text.
  std::string seventeen_euros;
  for (int i = 0; i < 17; ++i) seventeen_euros += euro;  // 51 bytes in 17 characters
  // Trimming comes before the length check, so fifty letters between two blanks pass although 52
  // bytes were typed. Blanks inside a value, as in "a b", are kept. The password is trimmed like
  // the login, so one that starts or ends with a blank is saved without it.
  const std::vector<Case> cases = {
      {"user", "secret", "", Field::None, "user", "secret"},
      {"  user ", "\tsecret\n", "", Field::None, "user", "secret"},
      {"a b", " c d ", "", Field::None, "a b", "c d"},
      {fifty, fifty, "", Field::None, fifty, fifty},
      {" " + fifty + " ", fifty, "", Field::None, fifty, fifty},  // the blanks are not kept
      {"", "", "Please enter a login.", Field::Login},
      {"", "secret", "Please enter a login.", Field::Login},
      {"user", "", "Please enter a password.", Field::Password},
      {"   ", "secret", "Please enter a login.", Field::Login},
      {"   ", "   ", "Please enter a login.", Field::Login},
      {"user", " \t ", "Please enter a password.", Field::Password},
      {fifty + "x", "secret", "Please enter a login of at most 50 bytes.", Field::Login},
      {"user", fifty + "x", "Please enter a password of at most 50 bytes.", Field::Password},
      {"user", seventeen_euros, "Please enter a password of at most 50 bytes.", Field::Password},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.login + "] [" + c.password + "]");
    const auto r = kvrlaclient::CheckCredentials(c.login, c.password);
    EXPECT_EQ(r.ok, c.message.empty());
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.focus, c.focus);
    if (r.ok) {
      EXPECT_EQ(r.login, c.saved_login);
      EXPECT_EQ(r.password, c.saved_password);
    }
  }
}

TEST(ConsoleRows, DescendingKeyOrderWithTheLevelTexts) {
  // The list is already in ascending key order, as the store gives it, so this test cannot tell
  // reversing the list from sorting it by key.
  std::vector<std::shared_ptr<kvrlaclient::Application>> in_key_order;
  for (const char* key : {"a.exe", "b.exe", "c.exe"})
    in_key_order.push_back(std::make_shared<kvrlaclient::Application>(key, key, key, "dev", "", false));
  const auto rows = kvrlaclient::ConsoleRows(in_key_order);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->key, "c.exe");
  EXPECT_EQ(rows[1]->key, "b.exe");
  EXPECT_EQ(rows[2]->key, "a.exe");
  EXPECT_EQ(rows[0], in_key_order[2]);  // the rows carry the store's own records

  // These texts are what the user reads, so the test fixes their exact wording; note that
  // AlwaysAllow shows as just "Always".
  EXPECT_EQ(kvrlaclient::AccessLevelText(kvrlaclient::NoAccess), "No access");
  EXPECT_EQ(kvrlaclient::AccessLevelText(kvrlaclient::PromptEachTime), "Prompt each time");
  EXPECT_EQ(kvrlaclient::AccessLevelText(kvrlaclient::AlwaysAllow), "Always");
}

TEST(VerificationQuestion, DependsOnWhatTheCheckCouldTellAndOnTheDialog) {
  using kvrlaclient::VerifyingDialog;
  struct Case {
    VerifyingDialog dialog;
    bool ran;
    bool succeeded;
    std::string fault;
    // No value means that nothing is asked and the settings can be saved straight away.
    std::optional<std::string> question;
  };
  // Success asks nothing, even if a fault text is present. When the check could not run, the two
  // dialogs differ in their line breaks: Setup has "\r\n\r\n" and ServerSettings a single "\n".
  // When it ran and failed, both use "\r\n\r\n". The row with "%s" makes sure the fault text is
  // passed through literally and never treated as a format string.
  const std::vector<Case> cases = {
      {VerifyingDialog::Setup, true, true, "", std::nullopt},
      {VerifyingDialog::ServerSettings, true, true, "ignored", std::nullopt},
      {VerifyingDialog::Setup, false, false, "",
       "Verification of the Remote Server information failed due to internal errors. \r\n\r\n"
       "Do you want to save these settings anyway?"},
      {VerifyingDialog::ServerSettings, false, false, "",
       "Verification of the Remote Server information failed due to internal errors. \n"
       "Do you want to save these settings anyway?"},
      {VerifyingDialog::Setup, true, false, "Server is not ready.",
       "Server is not ready. \r\n\r\nDo you want to save these settings anyway?"},
      {VerifyingDialog::ServerSettings, true, false, "100% wrong %s",
       "100% wrong %s \r\n\r\nDo you want to save these settings anyway?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Comparing the optional as a whole also tells no question apart from an empty one.
    EXPECT_EQ(kvrlaclient::VerificationQuestion(c.dialog, c.ran, c.succeeded, c.fault), c.question);
  }
}

TEST(EndCodes, PerDialogAndOutcome) {
  using kvrlaclient::DialogKind;
  using kvrlaclient::Outcome;
  struct Case {
    DialogKind dialog;
    Outcome outcome;
    int code;
  };
  // A code has meaning only together with its dialog. Cancelled is -1 for Authorization, 1 for
  // Properties and 2 for Discovery, where 2 elsewhere means that saving failed.
  // ClosedAfterConfirming gives 0 for Setup but -1 for ServerSettings. Pairs that are not listed,
  // such as Registration with Cancelled, are not fixed by this test.
  const std::vector<Case> cases = {
      {DialogKind::Authorization, Outcome::Chosen, 0},   {DialogKind::Authorization, Outcome::SaveFailed, 2},
      {DialogKind::Authorization, Outcome::Cancelled, -1}, {DialogKind::Registration, Outcome::Chosen, 0},
      {DialogKind::Registration, Outcome::SaveFailed, 2}, {DialogKind::Properties, Outcome::Saved, 0},
      {DialogKind::Properties, Outcome::Cancelled, 1},   {DialogKind::Properties, Outcome::SaveFailed, 2},
      {DialogKind::Setup, Outcome::Saved, 0},            {DialogKind::Setup, Outcome::Cancelled, 1},
      {DialogKind::Setup, Outcome::SaveFailed, 2},       {DialogKind::Setup, Outcome::ClosedAfterConfirming, 0},
      {DialogKind::ServerSettings, Outcome::Saved, 0},   {DialogKind::ServerSettings, Outcome::Cancelled, 1},
      {DialogKind::ServerSettings, Outcome::SaveFailed, 2}, {DialogKind::ServerSettings, Outcome::ClosedAfterConfirming, -1},
      {DialogKind::Discovery, Outcome::Chosen, 1},       {DialogKind::Discovery, Outcome::Cancelled, 2},
      {DialogKind::About, Outcome::Chosen, 1},
  };
  for (const Case& c : cases) {
    // Packs the row into one number, the dialog in the tens and the outcome in the units: dialog 3
    // with outcome 2 would show as 32. This stays readable while outcome values are below ten.
    SCOPED_TRACE(static_cast<int>(c.dialog) * 10 + static_cast<int>(c.outcome));
    EXPECT_EQ(kvrlaclient::EndCode(c.dialog, c.outcome), c.code);
  }
}

}  // namespace

// The client's dialogs on Qt's offscreen platform against a store in a temporary folder:
// every button's end code and what it leaves in the store, the checks and their messages,
// the console following the store, discovery inside a network namespace of the test's own,
// and the server check against a TLS test server on the loopback.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KVRLASoapCli.h"
#include "app_dialogs.h"
#include "client_fixture.h"
#include "com/object.h"
#include "console_dlg.h"
#include "dialog_driver.h"
#include "dialog_support.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/dialog_logic.h"
#include "netns_support.h"
#include "server_dialogs.h"
#include "support.h"

namespace {

using dlgtest::FocusName;
using dlgtest::ModalDriver;
using dlgtest::RunModal;
using kvrlaclient::AccessLevel;
using kvrlaclient::Application;
using kvrlaclient::DataManager;
using QB = QMessageBox::StandardButton;
namespace ui = kvrlaclient::ui;

// Message boxes carry this caption alone, which Texts checks; the dialogs' titles add a suffix
// such as " - Setup".
constexpr char kCaption[] = "Kelvara Remote Ledger Access Client";
constexpr char kNoCertificate[] =
    "This application does not have a certificate.  Kelvara Remote Ledger Access Client cannot verify the "
    "developer's identity.";

class QtEnvironment : public testing::Environment {
  void SetUp() override { dlgtest::EnsureApplication(); }
};
// Registered by a static initializer, before main runs, so the QApplication is made ahead of the
// first test's SetUp. gtest owns the environment object and deletes it; the pointer exists only to
// make the registration happen.
[[maybe_unused]] testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string Text(const QLabel* label) { return label->text().toStdString(); }
std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// Replaces the whole content in one step and without key events. That lets a test put a tab into a
// field, which as a key press would move the focus instead.
void Type(QLineEdit* edit, const std::string& text) { edit->setText(QString::fromStdString(text)); }

// A store in the test's own folder whose file names server "rla.server" port 3790; beeps and
// help topics are recorded.
class DialogTest : public rctest::ClientTest {
 protected:
  void SetUp() override {
    rctest::ClientTest::SetUp();
    ui::SetBeepForTesting([this] { ++beeps_; });
    kvrlaclient::SetHelpViewer([this](const std::string&, const std::string& topic) { topics_.push_back(topic); });
    // The verifier's return value tells whether the check could run at all, `succeeded` whether
    // the server passed it. Both are true here, so tests about fields and saving open no
    // connection; the tests of the check itself install another verifier or remove this one.
    ui::SetServerVerifierForTesting([](const std::string&, std::int32_t, bool& succeeded, std::string&) {
      succeeded = true;
      return true;
    });
    FreshStore();
  }
  // The beep and help hooks capture `this`, so they must be gone before the fixture is destroyed,
  // or a later call would write into a dead object. The cancelled flag is static and would
  // otherwise carry over into the next test.
  void TearDown() override {
    ui::SetBeepForTesting({});
    kvrlaclient::SetHelpViewer({});
    ui::SetServerVerifierForTesting({});
    DataManager::SetSetupCancelled(false);
    rctest::ClientTest::TearDown();
  }

  static DataManager& Store() { return DataManager::GetInstance(); }
  // The file goes first and the instance second, so that the next GetInstance finds nothing to
  // load. A failing ASSERT leaves only this helper; the calling test carries on.
  void FreshStore() const {
    std::filesystem::remove(DataPath());
    DataManager::ResetForTesting();
    ASSERT_TRUE(Store().CreateDataFile());
    ASSERT_TRUE(Store().SetRemoteConnection("rla.server", 3790));
  }
  // This has to be the name the store itself uses, because tests delete this file, or put
  // something else in its place, to make loading or saving fail.
  std::string DataPath() const { return Path(kvrlaclient::UserName() + kvrlaclient::ComputerName() + ".krc"); }
  // The store as the next process would read it.
  static DataManager& Reopened() {
    DataManager::ResetForTesting();
    return DataManager::GetInstance();
  }

  // The texts are derived from the key, so a test can predict them: "app.exe" gives the name "Name
  // app.exe", the developer "Dev app.exe" and, unless it is unsigned, the certificate "Cert
  // app.exe". The key must be new to the store, since adding a known one fails.
  static std::shared_ptr<Application> Stored(const std::string& key, AccessLevel level, const std::string& login,
                                             const std::string& password, bool has_certificate = true) {
    auto app = std::make_shared<Application>(key, "Name " + key, key + ".bin", "Dev " + key,
                                             has_certificate ? "Cert " + key : "", has_certificate);
    EXPECT_TRUE(Store().AddApplication(app));
    EXPECT_TRUE(Store().ModifyApplication(app, level, login, password));
    return app;
  }
  // Gives one comparable line, such as "1 [new user] [pw]": level 0 is no access, 1 prompt each
  // time, 2 always allow. The brackets make an empty value or a stray blank visible in a failure
  // message.
  static std::string Describe(const std::shared_ptr<Application>& app) {
    if (!app) return "absent";
    return std::to_string(app->accessLevel) + " [" + app->credentials.login() + "] [" + app->credentials.password() + "]";
  }
  // Checks the title of each recorded box on the way, so a comparison of texts also covers the
  // caption. The order is the order in which the boxes opened.
  std::vector<std::string> Texts(const ModalDriver& driver) const {
    std::vector<std::string> out;
    for (const auto& box : driver.boxes) {
      EXPECT_EQ(box.title, kCaption);
      out.push_back(box.text);
    }
    return out;
  }

  int beeps_ = 0;
  std::vector<std::string> topics_;
};

// --- Authorization -------------------------------------------------------------------------------

TEST_F(DialogTest, AuthorizationButtonsSetLevelAndCredentials) {
  struct Case {
    const char* button;
    int chosen;
    std::string stored;  // as the next process reads it
  };
  // The third button answers 0 for the current request but leaves level 1 in the store, so the
  // user is asked again next time. It also wipes the stored login and password, and what was typed
  // is not kept.
  const std::vector<Case> cases = {
      {"id272", 1, "1 [new user] [pw]"},
      {"id273", 2, "2 [new user] [pw]"},
      {"id274", 0, "1 [] []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const auto app = Stored("app.exe", kvrlaclient::PromptEachTime, "old user", "old pw");
    ui::CAuthorizationDlg dialog(app);
    EXPECT_EQ(dialog.windowTitle().toStdString(), std::string(kCaption) + " - Application Authorization");
    EXPECT_EQ(Text(dialog.form().id254),
              "You have requested to be prompted before allowing this application remote access to Kelvara on "
              "server 'rla.server'.");
    EXPECT_EQ(Text(dialog.form().id245), "Name app.exe");
    EXPECT_EQ(Text(dialog.form().id244), "Dev app.exe");
    EXPECT_EQ(Text(dialog.form().id278), "old user");
    EXPECT_TRUE(dialog.form().id272->isDefault());
    ModalDriver driver;
    const int code = RunModal(dialog, [&] {
      EXPECT_EQ(FocusName(&dialog), "id279");  // a login is stored
      // Blanks and tabs around the input have to disappear, while the blank inside the login
      // stays: "  new user " is stored as "new user" and "\tpw " as "pw".
      Type(dialog.form().id278, "  new user ");
      Type(dialog.form().id279, "\tpw ");
      dialog.findChild<QPushButton*>(c.button)->click();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dialog.ChosenLevel(), c.chosen);
    EXPECT_TRUE(driver.boxes.empty());
    // Reading through a new instance shows what reached the file. From here on Store() is that new
    // instance, and the deletion below goes to it; without the deletion the next case could not
    // add the same key.
    EXPECT_EQ(Describe(Reopened().FindApplication("app.exe")), c.stored);
    ASSERT_TRUE(Store().DeleteApplication("app.exe"));
  }
}

TEST_F(DialogTest, AuthorizationRefusesMissingOrOverlongCredentialsAndStaysOpen) {
  const auto app = Stored("app.exe", kvrlaclient::PromptEachTime, "", "");
  ui::CAuthorizationDlg dialog(app);
  ModalDriver driver;
  std::vector<std::string> focus_after;
  // Seventeen euro signs are 17 characters but 17 x 3 = 51 bytes in UTF-8, one more than the limit
  // of 50. A check that counted characters would let them through.
  const std::string euros = [] {
    std::string s;
    for (int i = 0; i < 17; ++i) s += "\xE2\x82\xAC";
    return s;
  }();
  const int code = RunModal(dialog, [&] {
    EXPECT_EQ(FocusName(&dialog), "id278");  // no login stored
    // The last two pairs make one field overlong while the other is valid, so the message and the
    // focus must name the right field. The pairs of blanks and tabs show that such input counts as
    // missing.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"", "pw"}, {"user", ""}, {"   ", "pw"}, {"user", " \t "}, {"user", euros}, {euros, "pw"}};
    for (const auto& [login, password] : inputs) {
      Type(dialog.form().id278, login);
      Type(dialog.form().id279, password);
      dialog.form().id273->click();
      // click() returns only after the message box has ended, because the driver answers it in the
      // box's own event loop. The focus read here is therefore the one the dialog set after its
      // refusal.
      focus_after.push_back(FocusName(&dialog));
      EXPECT_TRUE(dialog.isVisible());
    }
    // Refusing access needs no valid credentials: the 51-byte login is still in its field, yet the
    // list below expects six messages and no seventh.
    dialog.form().id274->click();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Texts(driver), (std::vector<std::string>{"Please enter a login.", "Please enter a password.",
                                                     "Please enter a login.", "Please enter a password.",
                                                     "Please enter a password of at most 50 bytes.",
                                                     "Please enter a login of at most 50 bytes."}));
  EXPECT_EQ(focus_after, (std::vector<std::string>{"id278", "id279", "id278", "id279", "id279", "id278"}));
  EXPECT_EQ(driver.boxes[0].icon, QMessageBox::Warning);
}

TEST_F(DialogTest, AuthorizationAndRegistrationIgnoreTheCloseBoxWithABeep) {
  const auto app = Stored("app.exe", kvrlaclient::PromptEachTime, "", "");
  ui::CAuthorizationDlg authorization(app);
  int code = RunModal(authorization, [&] {
    // close() returns false because the dialog refuses its close event. Escape takes the other
    // way, through reject(), and has to be refused as well, which makes two beeps for this dialog.
    EXPECT_FALSE(authorization.close());
    QTest::keyClick(&authorization, Qt::Key_Escape);
    EXPECT_TRUE(authorization.isVisible());
    authorization.form().id274->click();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(beeps_, 2);

  ui::CRegistrationDlg registration(std::make_shared<Application>("new.exe", "New", "new.exe", "Dev", "", false));
  code = RunModal(registration, [&] {
    EXPECT_FALSE(registration.close());
    EXPECT_TRUE(registration.isVisible());
    registration.form().id251->click();
  });
  EXPECT_EQ(code, 0);
  // The counter is not reset between the two dialogs: two beeps from the authorization and one
  // from this close box.
  EXPECT_EQ(beeps_, 3);
}

TEST_F(DialogTest, AuthorizationReportsAFailedSaveWithEndCodeTwo) {
  struct Case {
    const char* name;
    std::function<void()> break_store;
  };
  // The store is broken while the dialog is open, so that opening works and the failure falls on
  // the save. One case takes away the file, the other the entry in memory; both must end alike.
  const std::vector<Case> cases = {
      {"the data file is gone", [this] { std::filesystem::remove(DataPath()); }},
      {"the console removed the application meanwhile", [] { ASSERT_TRUE(Store().DeleteApplication("app.exe")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for each case, because the one before leaves a store without its file or without the
    // application.
    FreshStore();
    const auto app = Stored("app.exe", kvrlaclient::PromptEachTime, "", "");
    ui::CAuthorizationDlg dialog(app);
    ModalDriver driver;
    const int code = RunModal(dialog, [&] {
      c.break_store();
      Type(dialog.form().id278, "user");
      Type(dialog.form().id279, "pw");
      dialog.form().id272->click();
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Texts(driver), std::vector<std::string>{"Error occurred saving application properties."});
    EXPECT_EQ(driver.boxes[0].icon, QMessageBox::Critical);
  }
}

// --- Registration --------------------------------------------------------------------------------

TEST_F(DialogTest, RegistrationStoresTheChosenLevelOrNothing) {
  struct Case {
    const char* button;
    std::string stored;
  };
  // The application is not in the store when the dialog opens. The first two buttons add it with
  // level 1 or 2 and the trimmed credentials; the third leaves no trace, although a login and a
  // password were typed.
  const std::vector<Case> cases = {{"id249", "1 [user] [pw]"}, {"id250", "2 [user] [pw]"}, {"id251", "absent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    auto app = std::make_shared<Application>("new.exe", "New App", "new.exe", "New Dev", "Signer\nIssuer", true);
    ui::CRegistrationDlg dialog(app);
    EXPECT_EQ(dialog.windowTitle().toStdString(), std::string(kCaption) + " - Application Registration");
    EXPECT_EQ(Text(dialog.form().id255),
              "An application is requesting remote access to Kelvara on server 'rla.server'.");
    EXPECT_EQ(Text(dialog.form().id259), "Signer\nIssuer");
    EXPECT_EQ(Text(dialog.form().id286), "New App");
    EXPECT_EQ(Text(dialog.form().id287), "New Dev");
    EXPECT_TRUE(dialog.form().id249->isDefault());
    ModalDriver driver;
    const int code = RunModal(dialog, [&] {
      Type(dialog.form().id228, " user");
      Type(dialog.form().id230, "pw ");
      dialog.findChild<QPushButton*>(c.button)->click();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(Describe(Reopened().FindApplication("new.exe")), c.stored);
    if (c.stored == "absent") {
      EXPECT_EQ(dialog.ChosenLevel(), kvrlaclient::NoAccess);
    }
    // The result is not asserted, because after the third button there is nothing to delete. For
    // the other two this clears the key for the next round.
    Store().DeleteApplication("new.exe");
  }
}

TEST_F(DialogTest, RegistrationOfAnUnsignedApplicationSaysSo) {
  ui::CRegistrationDlg dialog(std::make_shared<Application>("new.exe", "New", "new.exe", "Dev", "", false));
  EXPECT_EQ(Text(dialog.form().id255),
            "An application without a certificate is requesting remote access to Kelvara on server 'rla.server'.");
  EXPECT_EQ(Text(dialog.form().id259), kNoCertificate);
}

TEST_F(DialogTest, RegistrationFailuresKeepWhatWasSaved) {
  // A known key: nothing is added.
  Stored("new.exe", kvrlaclient::AlwaysAllow, "keep", "keep");
  {
    // Another Application object with the key that is already stored. The existing entry must win:
    // level 2 and "keep" remain, although the second button was clicked with new credentials.
    ui::CRegistrationDlg dialog(std::make_shared<Application>("new.exe", "New", "new.exe", "Dev", "", false));
    ModalDriver driver;
    const int code = RunModal(dialog, [&] {
      Type(dialog.form().id228, "user");
      Type(dialog.form().id230, "pw");
      dialog.form().id250->click();
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Texts(driver), std::vector<std::string>{"Error occurred registering application."});
    EXPECT_EQ(Describe(Store().FindApplication("new.exe")), "2 [keep] [keep]");
  }
  // The file can't take the level: the application stays added at "No access".
  std::filesystem::remove(DataPath());
  auto app = std::make_shared<Application>("other.exe", "Other", "other.exe", "Dev", "", false);
  ui::CRegistrationDlg dialog(app);
  ModalDriver driver;
  const int code = RunModal(dialog, [&] {
    Type(dialog.form().id228, "user");
    Type(dialog.form().id230, "pw");
    dialog.form().id249->click();
  });
  EXPECT_EQ(code, 2);
  // This text has no full stop at the end, unlike the one for a known key above. The strict
  // comparison thus tells the two failures apart: the application couldn't be added, or it was
  // added but its level couldn't be saved.
  EXPECT_EQ(Texts(driver), std::vector<std::string>{"Error occurred registering application"});
  // Compares pointers: the store holds the very object the dialog was given, and the failed save
  // does not take it out again.
  EXPECT_EQ(Store().FindApplication("other.exe"), app);
}

// --- Properties ----------------------------------------------------------------------------------

TEST_F(DialogTest, PropertiesSavesEachLevelWithOrWithoutCredentials) {
  struct Case {
    const char* radio;
    std::string login;  // typed when the edits are enabled
    std::string stored;
  };
  // Each case starts from level 2 with "login" and "secret". Leaving that level drops the password
  // and keeps the login; staying on it takes the edited login, trimmed, and the password from the
  // untouched field.
  const std::vector<Case> cases = {
      {"id224", "", "0 [login] []"},
      {"id225", "", "1 [login] []"},  // the login stays, the password goes
      {"id226", " other ", "2 [other] [secret]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    const auto app = Stored("app.exe", kvrlaclient::AlwaysAllow, "login", "secret");
    ui::CPropertiesDlg dialog(app);
    EXPECT_EQ(dialog.windowTitle().toStdString(), std::string(kCaption) + " - Application Properties");
    EXPECT_TRUE(dialog.form().id226->isChecked());
    EXPECT_EQ(Text(dialog.form().id269), "login");
    EXPECT_EQ(Text(dialog.form().id271), "secret");
    EXPECT_TRUE(dialog.form().id1->isDefault());
    ModalDriver driver;
    const int code = RunModal(dialog, [&] {
      EXPECT_EQ(FocusName(&dialog), "id269");
      auto* radio = dialog.findChild<QRadioButton*>(c.radio);
      radio->click();
      // The edits and their frame follow the radio button at once. For the other two levels they
      // are disabled, and the test then types nothing, as a user couldn't either.
      EXPECT_EQ(dialog.form().id269->isEnabled(), c.radio == std::string("id226"));
      EXPECT_EQ(dialog.form().id233->isEnabled(), c.radio == std::string("id226"));
      if (dialog.form().id269->isEnabled()) Type(dialog.form().id269, c.login);
      dialog.form().id1->click();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(Describe(Reopened().FindApplication("app.exe")), c.stored);
    Store().DeleteApplication("app.exe");
  }
}

TEST_F(DialogTest, PropertiesOpensWithTheStoredLevelAndAsksForCredentialsOnlyForAlways) {
  const auto app = Stored("app.exe", kvrlaclient::PromptEachTime, "login", "", false);
  ui::CPropertiesDlg dialog(app);
  EXPECT_EQ(Text(dialog.form().id221), kNoCertificate);
  EXPECT_TRUE(dialog.form().id225->isChecked());
  // A login is stored, yet the edit is empty, because the level is not "always". The stored value
  // is not lost by this: the last check of the test finds it unchanged after Cancel.
  EXPECT_EQ(Text(dialog.form().id269), "");
  for (QWidget* w : std::initializer_list<QWidget*>{dialog.form().id233, dialog.form().id268, dialog.form().id269,
                                                     dialog.form().id270, dialog.form().id271})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  ModalDriver driver;
  const int code = RunModal(dialog, [&] {
    EXPECT_EQ(FocusName(&dialog), "id225");
    // Choosing "always" enables the edits and moves the focus to the login. OK is then refused
    // because the login is empty, and the dialog stays open for the help button and for Cancel,
    // which ends it with 1.
    dialog.form().id226->click();
    EXPECT_EQ(FocusName(&dialog), "id269");
    dialog.form().id1->click();  // no credentials typed
    EXPECT_TRUE(dialog.isVisible());
    dialog.form().id232->click();
    dialog.form().id2->click();
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Texts(driver), std::vector<std::string>{"Please enter a login."});
  EXPECT_EQ(topics_, std::vector<std::string>{"ApplicationProperties.htm"});
  EXPECT_EQ(Describe(Reopened().FindApplication("app.exe")), "1 [login] []");
}

TEST_F(DialogTest, PropertiesCloseBoxCancelsAndAFailedSaveEndsWithTwo) {
  const auto app = Stored("app.exe", kvrlaclient::NoAccess, "", "");
  {
    ui::CPropertiesDlg dialog(app);
    // Here the close box is the same as Cancel and ends with 1, unlike in the authorization and
    // registration dialogs, which refuse it.
    EXPECT_EQ(RunModal(dialog, [&] { dialog.close(); }), 1);
  }
  std::filesystem::remove(DataPath());
  ui::CPropertiesDlg dialog(app);
  ModalDriver driver;
  // The stored level is "no access", which asks for no credentials, so OK goes straight to the
  // save and fails there because the file is gone.
  EXPECT_EQ(RunModal(dialog, [&] { dialog.form().id1->click(); }), 2);
  EXPECT_EQ(Texts(driver), std::vector<std::string>{"Error occurred modifying application properties."});
}

// --- About, help ---------------------------------------------------------------------------------

TEST_F(DialogTest, AboutOpensFromTheDialogsMenuAndEndsWithItsButton) {
  const auto app = Stored("app.exe", kvrlaclient::PromptEachTime, "", "");
  ui::CAuthorizationDlg dialog(app);
  ModalDriver driver;
  std::string about_title;
  int about_code = -1;
  // Runs inside the event loop of the About dialog, while trigger() below is still waiting. When
  // trigger() returns, the title and the end code are already set, so the locals captured by
  // reference are still alive whenever this is called.
  driver.on_dialog = [&](QDialog* opened) {
    about_title = opened->windowTitle().toStdString();
    auto* ok = opened->findChild<QPushButton*>("id1");
    ASSERT_NE(ok, nullptr);
    QObject::connect(opened, &QDialog::finished, [&](int code) { about_code = code; });
    ok->click();
  };
  const int code = RunModal(dialog, [&] {
    QAction* about = dialog.findChild<QAction*>("actionAbout");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text().toStdString(), "About...");
    EXPECT_TRUE(dialog.actions().contains(about));
    // With this policy Qt builds the context menu from the widget's own actions, so the action
    // must be in actions() as well as be a child of the dialog.
    EXPECT_EQ(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
    about->trigger();
    dialog.form().id252->click();
    dialog.form().id274->click();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(about_title, std::string(kCaption) + " - About");
  EXPECT_EQ(about_code, 1);
  EXPECT_EQ(topics_, std::vector<std::string>{"ApplicationAuthorization.htm"});
}

// The program's viewer opens a topic only when the help file is beside the program.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // The handler is found by its name through the meta-object system, which is why the class needs
  // Q_OBJECT, a slot called exactly "Open" and the moc file included at the end.
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
  // Without this, Qt would keep sending file URLs to an object that no longer exists.
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  std::vector<QUrl> urls;
 public Q_SLOTS:
  void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(DialogTest, HelpOpensItsTopicOnlyWhenTheHelpFileIsInstalled) {
  UrlRecorder recorder;
  // Replaces the recording viewer set by the fixture, so topics_ stays empty in this test;
  // TearDown removes this viewer again.
  ui::InstallHelpViewer();
  const std::string help = kvrlaclient::HelpPath();
  std::filesystem::remove(help);
  ClearLog();
  kvrlaclient::ShowHelp(kvrlaclient::kHelpSetup);
  EXPECT_TRUE(recorder.urls.empty());
  // The log names the file that was looked for.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"I Utilities - Help file not found: " +
                                                 std::filesystem::path(help).lexically_normal().string() + "."});
  // The help file's place follows from HelpPath and not from the test's folder, so its directory
  // may be missing. In that case only the first half, the missing file, is tested.
  if (std::filesystem::exists(std::filesystem::path(help).parent_path())) {
    rctest::WriteFile(help, "help");
    kvrlaclient::ShowHelp(kvrlaclient::kHelpSetup);
    ASSERT_EQ(recorder.urls.size(), 1u);
    // The topic travels as the URL's fragment and the file as its path, so one help file serves
    // all topics.
    EXPECT_EQ(recorder.urls[0].fragment().toStdString(), "Setup.htm");
    EXPECT_EQ(recorder.urls[0].toLocalFile().toStdString(), help);
    std::filesystem::remove(help);
  }
}

// --- Console -------------------------------------------------------------------------------------

class ConsoleTest : public DialogTest {
 protected:
  // Turns the list into lines such as "Name a.exe|Always", top row first, so that order, names and
  // level texts are compared together.
  static std::vector<std::string> Rows(ui::CConsoleDlg* console) {
    std::vector<std::string> rows;
    QTreeWidget* list = console->form().id267;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.push_back(list->topLevelItem(i)->text(0).toStdString() + "|" + list->topLevelItem(i)->text(1).toStdString());
    return rows;
  }
  // Tests compare this count with its value before the console opened rather than with zero,
  // because other holders may exist.
  static long Locks() { return kvcom::ThisModule().LockCount(); }
};

TEST_F(ConsoleTest, ListsInDescendingKeyOrderAndFollowsTheStore) {
  Stored("b.exe", kvrlaclient::PromptEachTime, "", "");
  Stored("a.exe", kvrlaclient::AlwaysAllow, "l", "p");
  Stored("c.exe", kvrlaclient::NoAccess, "", "");
  const long locks = Locks();
  ClearLog();
  ui::CConsoleDlg* console = ui::CConsoleDlg::Open();
  ASSERT_NE(console, nullptr);
  // The console deletes itself after closing. A QPointer turns null at that moment, whereas the
  // plain pointer would dangle.
  QPointer<ui::CConsoleDlg> alive(console);
  EXPECT_EQ(Locks(), locks + 1);
  EXPECT_EQ(console->windowTitle().toStdString(), std::string(kCaption) + " - Console");
  // The applications were added in the order b, a, c, so this sequence can only come from sorting
  // by key, highest first.
  EXPECT_EQ(Rows(console), (std::vector<std::string>{"Name c.exe|No access", "Name b.exe|Prompt each time",
                                                     "Name a.exe|Always"}));
  EXPECT_EQ(console->form().id267->headerItem()->text(0).toStdString(), "Application Name");
  EXPECT_EQ(console->form().id267->columnWidth(0), 175);
  EXPECT_EQ(console->form().id267->columnWidth(1), 125);
  EXPECT_EQ(Text(console->form().id265), "rla.server");
  EXPECT_EQ(Text(console->form().id268), "3790");
  EXPECT_TRUE(console->form().id204->isEnabled());

  // 10 inserts at the top, 11 rewrites, 12 deletes.
  Stored("0.exe", kvrlaclient::PromptEachTime, "", "");
  // By key "0.exe" would come last in descending order. Its place at the front shows that an
  // application added while the console is open goes on top and is not sorted in.
  EXPECT_EQ(Rows(console).front(), "Name 0.exe|Prompt each time");
  const auto b = Store().FindApplication("b.exe");
  // Changes the stored object itself; the modification that follows notifies the console, which
  // then rewrites the name as well as the level of that row in place.
  b->name = "Renamed";
  ASSERT_TRUE(Store().ModifyApplication(b, kvrlaclient::AlwaysAllow, "x", "y"));
  ASSERT_TRUE(Store().DeleteApplication("c.exe"));
  EXPECT_EQ(Rows(console), (std::vector<std::string>{"Name 0.exe|Prompt each time", "Renamed|Always",
                                                     "Name a.exe|Always"}));
  ASSERT_TRUE(Store().DeleteApplication("0.exe"));
  ASSERT_TRUE(Store().DeleteApplication("a.exe"));
  EXPECT_TRUE(console->form().id267->topLevelItem(0)->isSelected());  // the one row left
  ASSERT_TRUE(Store().DeleteApplication("b.exe"));
  EXPECT_TRUE(Rows(console).empty());
  EXPECT_FALSE(console->form().id204->isEnabled());
  EXPECT_FALSE(console->form().id205->isEnabled());

  // The server notice is queued.
  ASSERT_TRUE(Store().SetRemoteConnection("other.host", 8080));
  // Delivers the queued notice. The application changes above needed no such step: the rows were
  // already right when the store call returned.
  QApplication::processEvents();
  EXPECT_EQ(Text(console->form().id265), "other.host");
  EXPECT_EQ(Text(console->form().id268), "8080");

  console->form().id212->click();
  EXPECT_EQ(topics_, std::vector<std::string>{"RLAClientConsole.htm"});
  console->form().id2->click();
  // processEvents does not carry out a deferred delete, so it is sent by hand. Only then has the
  // destructor run, and the checks on the pointer, the lock count and the last log line can hold.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(Locks(), locks);
  const auto lines = LogLines();
  EXPECT_EQ(lines.front(), "D CConsoleDlg - InitDialog Locked.");
  const auto closed = std::find(lines.begin(), lines.end(), "D CConsoleDlg - Close.");
  ASSERT_NE(closed, lines.end());
  // Guards the access to the following line. The two entries must be neighbours: the close is
  // logged first and the release of the lock directly after it.
  ASSERT_NE(closed + 1, lines.end());
  EXPECT_EQ(closed[1], "D CConsoleDlg - Destroy UNLocked.");
  // Gone consoles hear nothing.
  Stored("late.exe", kvrlaclient::NoAccess, "", "");
}

TEST_F(ConsoleTest, OneApplicationIsSelectedAndNoneDisablesTheButtons) {
  {
    ui::CConsoleDlg* console = ui::CConsoleDlg::Open();
    ASSERT_NE(console, nullptr);
    EXPECT_FALSE(console->form().id204->isEnabled());
    EXPECT_FALSE(console->form().id205->isEnabled());
    // Deleting the console directly is allowed too, instead of closing it. The second console then
    // opens over a store with one application, whose row is selected from the start.
    delete console;
  }
  Stored("only.exe", kvrlaclient::NoAccess, "", "");
  ui::CConsoleDlg* console = ui::CConsoleDlg::Open();
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(console->form().id267->topLevelItem(0)->isSelected());
  delete console;
}

TEST_F(ConsoleTest, RemoveAsksFirstAndPropertiesWaitsForTheUiLock) {
  Stored("a.exe", kvrlaclient::NoAccess, "", "");
  Stored("b.exe", kvrlaclient::NoAccess, "", "");
  std::unique_ptr<ui::CConsoleDlg> console(ui::CConsoleDlg::Open());
  ASSERT_NE(console, nullptr);
  ModalDriver driver;
  // With no row selected, both Properties and Remove must ask for a selection, which gives the
  // first two boxes in the list at the end.
  console->form().id267->clearSelection();
  console->form().id204->click();
  console->form().id205->click();

  console->form().id267->setCurrentItem(console->form().id267->topLevelItem(1));  // a.exe
  // The UI lock held elsewhere (an authorization dialog): properties must wait.
  int other = 0;
  // The address of a local variable serves as the holder's identity; its value is never read. It
  // differs from whatever the console uses, so the console's own attempt to take the lock fails
  // and it shows the third box.
  ASSERT_TRUE(Store().LockUI(&other));
  console->form().id204->click();
  ASSERT_TRUE(Store().UnlockUI(&other));
  // Free: the properties dialog opens over the console and the lock is held meanwhile.
  bool locked_meanwhile = false;
  driver.on_dialog = [&](QDialog* opened) {
    EXPECT_EQ(opened->objectName().toStdString(), "id104");
    EXPECT_EQ(opened->parentWidget(), console.get());
    // Tried from inside the properties dialog: the attempt has to fail, because the console holds
    // the lock for as long as that dialog is open. The same call succeeds after the dialog has
    // ended, which shows that the lock was given back.
    locked_meanwhile = !Store().LockUI(&other);
    opened->reject();
  };
  console->form().id204->click();
  EXPECT_TRUE(locked_meanwhile);
  EXPECT_TRUE(Store().LockUI(&other));
  ASSERT_TRUE(Store().UnlockUI(&other));

  // The first click on Remove is answered No and must leave the application in place; the second
  // is answered Yes and removes it. The driver takes the answers from the front.
  driver.answers = {QB::No, QB::Yes};
  console->form().id205->click();
  EXPECT_NE(Store().FindApplication("a.exe"), nullptr);
  console->form().id205->click();
  EXPECT_EQ(Store().FindApplication("a.exe"), nullptr);
  EXPECT_EQ(Rows(console.get()), std::vector<std::string>{"Name b.exe|No access"});
  // The last one: the buttons go and the focus moves to the server settings.
  driver.answers = {QB::Yes};
  console->form().id205->click();
  EXPECT_FALSE(console->form().id204->isEnabled());
  EXPECT_EQ(FocusName(console.get()), "id207");

  EXPECT_EQ(Texts(driver), (std::vector<std::string>{
                               "Please select an application from the list.",
                               "Please select an application from the list.",
                               "Please close the Application Authorization or Application Registration dialog box "
                               "before proceeding.",
                               "Are you sure you want to remove application 'Name a.exe' from the list?",
                               "Are you sure you want to remove application 'Name a.exe' from the list?",
                               "Are you sure you want to remove application 'Name b.exe' from the list?"}));
  // Index 3 is the first confirmation, after two requests for a selection and one notice about the
  // held lock.
  EXPECT_EQ(driver.boxes[3].icon, QMessageBox::Warning);
  EXPECT_EQ(driver.boxes[3].buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST_F(ConsoleTest, AStoreWithoutServerCannotOpenIt) {
  const long locks = Locks();
  std::filesystem::remove(DataPath());
  // Drops the instance that still knows the server in memory. The new one finds no file, so the
  // console can't open: it shows one box, returns null and leaves the lock count as it was.
  DataManager::ResetForTesting();
  ModalDriver driver;
  EXPECT_EQ(ui::CConsoleDlg::Open(), nullptr);
  EXPECT_EQ(Texts(driver), std::vector<std::string>{"Initialization Problem.  Unable to continue."});
  EXPECT_EQ(Locks(), locks);
}

// --- Setup and server settings -------------------------------------------------------------------

TEST_F(DialogTest, TheFieldCheckRefusesBeforeAnythingIsVerifiedOrSaved) {
  struct Case {
    std::string server;
    std::string port;
    std::string message;  // "" saved
    std::string focus;
  };
  // The valid input must stay last: it overwrites the server, and the refused cases before it
  // check that "rla.server" is still stored. 70000 fits into the five characters of the port field
  // but exceeds 65535, while "abc" is treated like an empty port.
  const std::vector<Case> cases = {
      {"  ", "7075", "Please enter a server name.", "id210"},
      {"host", "", "Please enter a port.", "id211"},
      {"host", "0", "Please enter a port between 1 and 65535.", "id211"},
      {"host", "70000", "Please enter a port between 1 and 65535.", "id211"},
      {"host", "abc", "Please enter a port.", "id211"},
      {" host ", "65535", "", ""},
  };
  int verified = 0;
  // Counts the calls in place of the fixture's verifier. A count of zero after a refused input
  // proves that the fields are checked before any server is asked.
  ui::SetServerVerifierForTesting([&](const std::string&, std::int32_t, bool& succeeded, std::string&) {
    ++verified;
    succeeded = true;
    return true;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + "|" + c.port);
    verified = 0;
    ui::CServerSettingsDlg dialog(nullptr);
    ModalDriver driver;
    std::string focus;
    const int code = RunModal(dialog, [&] {
      Type(dialog.form().id210, c.server);
      Type(dialog.form().id211, c.port);
      dialog.form().id1->click();
      focus = FocusName(&dialog);
      // A refused input leaves the dialog open, with OK usable again for another attempt; Cancel
      // then ends it with 1. After a successful save it is already hidden and nothing more is
      // clicked.
      if (dialog.isVisible()) {
        EXPECT_TRUE(dialog.form().id1->isEnabled());
        dialog.form().id2->click();
      }
    });
    if (c.message.empty()) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(driver.boxes.empty());
      EXPECT_EQ(verified, 1);
      std::string name;
      int port = 0;
      // Read through a new instance to see what was written; " host " has been saved without its
      // blanks.
      ASSERT_TRUE(Reopened().GetRemoteConnection(name, port));
      EXPECT_EQ(name + ":" + std::to_string(port), "host:65535");
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(Texts(driver), std::vector<std::string>{c.message});
      EXPECT_EQ(focus, c.focus);
      EXPECT_EQ(verified, 0);
      EXPECT_EQ(Store().GetServerName(), "rla.server");
    }
  }
}

TEST_F(DialogTest, ServerSettingsShowsTheStoreAndCanForbidCancel) {
  ui::CServerSettingsDlg from_store(nullptr);
  EXPECT_EQ(from_store.windowTitle().toStdString(), std::string(kCaption) + " - Server Settings");
  EXPECT_EQ(Text(from_store.form().id210), "rla.server");
  EXPECT_EQ(Text(from_store.form().id211), "3790");
  EXPECT_TRUE(from_store.form().id2->isEnabled());
  EXPECT_EQ(from_store.form().id210->maxLength(), 128);
  EXPECT_EQ(from_store.form().id211->maxLength(), 5);
  // A port other than -1 makes the dialog show the given name and port instead of the stored ones,
  // and the last argument disables the Cancel button.
  ui::CServerSettingsDlg given(nullptr, "given.host", 1234, false);
  EXPECT_EQ(Text(given.form().id210), "given.host");
  EXPECT_EQ(Text(given.form().id211), "1234");
  EXPECT_FALSE(given.form().id2->isEnabled());
  // Disabling Cancel does not disable the close box: close() still ends the dialog with 1. The
  // help button before it records a topic and leaves the dialog open.
  EXPECT_EQ(RunModal(given, [&] {
              given.form().id238->click();
              given.close();
            }),
            1);
  EXPECT_EQ(topics_, std::vector<std::string>{"ServerSettings.htm"});
}

TEST_F(DialogTest, SetupSavesAClearsTheCancelledFlagAndHoldsTheModuleLock) {
  const long locks = kvcom::ThisModule().LockCount();
  std::filesystem::remove(DataPath());
  DataManager::ResetForTesting();
  // The state of a client whose user gave up an earlier setup: no file, no server and the flag
  // set. A successful save has to create the file and clear the flag.
  DataManager::SetSetupCancelled(true);
  ClearLog();
  {
    ui::SetupDlg setup(true);
    EXPECT_EQ(kvcom::ThisModule().LockCount(), locks + 1);
    EXPECT_EQ(setup.windowTitle().toStdString(), std::string(kCaption) + " - Setup");
    EXPECT_EQ(Text(setup.form().id302),
              "The data associated with the Kelvara Remote Ledger Access (RLA) Client has been damaged. Please "
              "re-enter the Kelvara RLA Server information.");
    EXPECT_EQ(Text(setup.form().id297), "7075");
    EXPECT_TRUE(setup.form().id1->isDefault());
    const int code = RunModal(setup, [&] {
      // Only the name is typed. The port comes from the preset 7075, which is why "new.host:7075"
      // is expected in the store.
      Type(setup.form().id296, "new.host");
      setup.form().id304->click();
      setup.form().id1->click();
    });
    EXPECT_EQ(code, 0);
  }
  // Checked outside the block, because the lock belongs to the dialog object and is given back by
  // its destructor, not when exec() returns.
  EXPECT_EQ(kvcom::ThisModule().LockCount(), locks);
  EXPECT_FALSE(DataManager::IsSetupCancelled());
  std::string name;
  int port = 0;
  ASSERT_TRUE(Reopened().GetRemoteConnection(name, port));
  EXPECT_EQ(name + ":" + std::to_string(port), "new.host:7075");
  EXPECT_EQ(topics_, std::vector<std::string>{"Setup.htm"});
  const auto lines = LogLines();
  EXPECT_EQ(lines.front(), "D SetupDlg - InitDialog Locked.");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "D SetupDlg - Destroy UNLocked."), lines.end());

  ui::SetupDlg fresh(false);
  EXPECT_EQ(Text(fresh.form().id302),
            "Kelvara Remote Ledger Access (RLA) enables an application on this machine to communicate with Kelvara on "
            "another machine where the RLA Server has been installed.");
}

TEST_F(DialogTest, SetupCancelAsksFirst) {
  struct Case {
    const char* name;
    bool close_box;
    int code;
  };
  // Both ways out ask the same question and set the cancelled flag, but their end codes differ:
  // the button gives 1, the close box 0. A caller can't tell a confirmed close from a save by the
  // code alone and needs the flag for that.
  for (const Case& c : {Case{"Cancel", false, 1}, Case{"close box", true, 0}}) {
    SCOPED_TRACE(c.name);
    DataManager::SetSetupCancelled(false);
    ui::SetupDlg setup(false);
    ModalDriver driver;
    driver.answers = {QB::No, QB::Yes};
    std::string focus;
    const int code = RunModal(setup, [&] {
      // Two attempts at most: the first is answered No and keeps the dialog open, the second Yes
      // and ends it. The visibility check stops the loop should the first already have closed it.
      for (int i = 0; i < 2 && setup.isVisible(); ++i) {
        // Moves the focus away on purpose. Finding it on the server name after the first No then
        // shows that the dialog put it there and that it didn't simply stay.
        setup.form().id1->setFocus();
        if (c.close_box)
          setup.close();
        else
          setup.form().id2->click();
        if (i == 0) focus = FocusName(&setup);
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(focus, "id296");
    EXPECT_TRUE(DataManager::IsSetupCancelled());
    EXPECT_EQ(Texts(driver), std::vector<std::string>(
                                 2, "Are you sure you want to cancel? Press 'No' to continue with the setup."));
  }
}

// A folder where the file should go, or a damaged file that can't be moved aside (every name
// beside it taken): the setup reports it and ends with 2, and the damaged file keeps its bytes.
TEST_F(DialogTest, SetupReportsAFileThatCannotBeMade) {
  // A valid header followed by bytes that are no record, so the file is recognisable as the
  // store's but can't be read to its end.
  const std::string damaged = rctest::Header("rla.server", 3790) + "torn record";
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"a damaged file, no name free",
       [&](const std::string& path) {
         rctest::WriteFile(path, damaged);
         rctest::WriteFile(path + ".damaged", "");
         // Together with ".damaged" this takes 100 names, ".damaged.1" up to ".damaged.99", so
         // that no name is left for moving the damaged file aside.
         for (int n = 1; n <= 99; ++n) rctest::WriteFile(path + ".damaged." + std::to_string(n), "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all, because the first case leaves a folder at this path and the second needs to
    // write a file there.
    std::filesystem::remove_all(DataPath());
    c.make(DataPath());
    DataManager::ResetForTesting();
    ui::SetupDlg setup(false);
    ModalDriver driver;
    const int code = RunModal(setup, [&] {
      Type(setup.form().id296, "new.host");
      setup.form().id1->click();
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Texts(driver),
              std::vector<std::string>{"The Kelvara Remote Ledger Access Client was unable to save server settings."});
    if (std::filesystem::is_regular_file(DataPath())) {
      // The comparison sits inside EXPECT_TRUE, so a difference prints the word below instead of
      // the file's bytes. The folder case has no regular file and skips this.
      EXPECT_TRUE(rctest::ReadFile(DataPath()) == damaged) << "changed";
    }
  }
}

TEST_F(DialogTest, AVerificationThatCouldNotRunAsksWithTheDialogsOwnText) {
  // Returning false means that the check itself could not be carried out. The error text stays
  // empty, so the dialogs have to supply their own.
  ui::SetServerVerifierForTesting([](const std::string&, std::int32_t, bool&, std::string&) { return false; });
  {
    ui::SetupDlg setup(false);
    ModalDriver driver;
    driver.answers = {QB::No, QB::Yes};
    std::string focus;
    const int code = RunModal(setup, [&] {
      Type(setup.form().id296, "new.host");
      setup.form().id1->click();
      focus = FocusName(&setup);
      // After No the controls must be usable again, having been locked or not during the check;
      // the second click on OK asks the same question once more, and Yes saves.
      EXPECT_TRUE(setup.form().id298->isEnabled());
      setup.form().id1->click();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(focus, "id296");
    EXPECT_EQ(Texts(driver), std::vector<std::string>(2, "Verification of the Remote Server information failed due "
                                                         "to internal errors. \r\n\r\nDo you want to save these "
                                                         "settings anyway?"));
  }
  ui::CServerSettingsDlg settings(nullptr);
  ModalDriver driver;
  driver.answers = {QB::Yes};
  EXPECT_EQ(RunModal(settings, [&] { settings.form().id1->click(); }), 0);
  // The two dialogs use different line breaks: setup has CR LF twice and thus an empty line, the
  // server settings a single LF. The texts are compared byte for byte, so they can't share one
  // constant here.
  EXPECT_EQ(Texts(driver), std::vector<std::string>{"Verification of the Remote Server information failed due to "
                                                    "internal errors. \nDo you want to save these settings anyway?"});
}

// The library trusts a self-signed certificate for a host the first time it sees it, in a
// file beside itself: an older run's certificate for `host` is forgotten, other lines stay.
void ForgetPinnedCertificate(const std::string& host) {
  Dl_info info{};
  // dladdr gives the path of the module that contains Log. canonical() then resolves symbolic
  // links, so that the folder is the one in which the library file really lies.
  ASSERT_TRUE(::dladdr(reinterpret_cast<const void*>(&Log), &info) && info.dli_fname);
  const auto pins = std::filesystem::canonical(info.dli_fname).parent_path() / "userCertPins.txt";
  std::istringstream in(rctest::ReadFile(pins.string()));
  std::string kept;
  // The blank after the host makes the whole first word count: for "localhost" a line starting
  // "localhost " is dropped, one starting "localhost2 " is kept.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(host + " ", 0) != 0) kept += line + "\n";
  if (std::filesystem::exists(pins)) rctest::WriteFile(pins.string(), kept);
}

// Against a TLS server on the loopback. The server is named "localhost", so that the
// certificate it is trusted with never meets the ones other tests bring for 127.0.0.1.
TEST_F(DialogTest, ServerSettingsVerifiesTheServerBeforeSaving) {
  ui::SetServerVerifierForTesting({});
  ForgetPinnedCertificate("localhost");
  // Made once and shared by the three cases. The certificate is remembered for the host at first
  // contact, so a new one for each case would no longer match the remembered one.
  const kvrlatest::KeyCert cert = kvrlatest::MakeCert({.dns = {"localhost"}});
  const std::string ok = kvrlatest::SoapHttpResponse(
      kvrlatest::RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>2.1</GetReleaseInfoResult>"));
  const std::string fault = kvrlatest::SoapHttpResponse(
      kvrlatest::FaultEnvelope("Server is not ready.", kvrlatest::HResultEntry("0x80040408")),
      "HTTP/1.1 500 Internal Server Error");
  struct Case {
    std::string name;
    std::string response;
    std::vector<QB> answers;
    int code;
    std::vector<std::string> boxes;
  };
  const std::string question = "Server is not ready. \r\n\r\nDo you want to save these settings anyway?";
  const std::vector<Case> cases = {
      {"a server that answers is saved without a question", ok, {}, 0, {}},
      {"a fault asks with its text; No keeps the dialog open", fault, {QB::No}, 1, {question}},
      {"a fault asks with its text; Yes saves", fault, {QB::Yes}, 0, {question}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases that save leave "localhost" behind. Without this reset the check at the end
    // couldn't tell an unchanged store from a saved one.
    ASSERT_TRUE(Store().SetRemoteConnection("rla.server", 3790));
    kvrlatest::TlsTestServer server(cert, kvrlatest::Answer(c.response));
    ui::CServerSettingsDlg dialog(nullptr);
    ModalDriver driver;
    driver.answers = {c.answers.begin(), c.answers.end()};
    const int code = RunModal(dialog, [&] {
      Type(dialog.form().id210, "localhost");
      Type(dialog.form().id211, std::to_string(server.Port()));
      dialog.form().id1->click();
      // Still visible only when the question was answered No; Cancel then produces the expected
      // end code 1.
      if (dialog.isVisible()) dialog.form().id2->click();
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Texts(driver), c.boxes);
    // One click on OK makes exactly one request, even when the answer is a fault. Each case has
    // its own server, so requests of earlier cases don't count here.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("GetReleaseInfo"), std::string::npos);
    EXPECT_EQ(Store().GetServerName(), c.code == 0 ? "localhost" : "rla.server");
  }
}

// --- Find Server ---------------------------------------------------------------------------------

// "&Find Server ..." of the server settings inside a network namespace of the test's own,
// with a responder that answers with `replies`; `pick` handles the result dialog. A forked
// process can't paint (Qt's painting threads stay behind in the parent), so the namespace's
// process starts this test program afresh for the one test, which then runs the dialog and
// writes what happened (the result dialog, its end code, the edits, the boxes) into the file
// named by kInnerRun. Returns that text, kInnerRunDone inside that run, or kNoNamespace.
constexpr char kInnerRun[] = "KVRLA_FIND_SERVER_OUT";
// The two marker texts travel in the same string as a real outcome, which is why they must differ
// from anything RunFindServer can produce.
constexpr char kInnerRunDone[] = "inner run";
constexpr char kNoNamespace[] = "no network namespace";

std::string RunFindServer(const std::vector<std::string>& replies, const std::function<void(QDialog*, std::string&)>& pick) {
  // With no replies there is no responder at all, and the search meets silence. That is how the
  // test without answers is set up.
  std::optional<netnstest::Responder> responder;
  if (!replies.empty()) {
    responder.emplace(replies, "");
    if (!responder->Ready()) return "responder not ready";
  }
  std::string out;
  // The name and port are passed in, so that the "edits" line shows whether the search changed
  // them: "before:1" means that nothing was taken over.
  ui::CServerSettingsDlg dialog(nullptr, "before", 1);
  ModalDriver driver;
  driver.on_dialog = [&](QDialog* opened) {
    out += opened->objectName().toStdString() + " " + opened->windowTitle().toStdString() + "\n";
    QObject::connect(opened, &QDialog::finished, [&out](int code) { out += "ended " + std::to_string(code) + "\n"; });
    pick(opened, out);
  };
  RunModal(dialog, [&] {
    // Returns after the search and the result dialog have ended, so the lines from on_dialog come
    // before the "edits" line. Cancel then closes the settings without saving.
    dialog.form().id234->click();
    out += "edits " + Text(dialog.form().id210) + ":" + Text(dialog.form().id211) + " focus " + FocusName(&dialog) + "\n";
    dialog.form().id2->click();
  });
  // Boxes are appended at the end, whenever they appeared. In the expected texts they therefore
  // come last, even if a box was shown before the result dialog ended.
  for (const auto& box : driver.boxes) out += "box " + box.text + "|\n";
  if (responder) responder->Finish();
  return out;
}

std::string FindServerInNamespace(bool multicast_route, const std::vector<std::string>& replies,
                                  const std::function<void(QDialog*, std::string&)>& pick) {
  // This branch runs in the restarted program, which is already inside the namespace: it does the
  // work, writes the outcome to the named file and lets the test return early. The outer run
  // doesn't have the variable and goes on below.
  if (const char* out_file = std::getenv(kInnerRun)) {
    rctest::WriteFile(out_file, RunFindServer(replies, pick));
    return kInnerRunDone;
  }
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  // Selects exactly the running test, for example "DialogTest.FindServerThatCannotSendSaysSo", so
  // the restarted program doesn't run the others.
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string out_file = kvrlatest::FolderForThisTest() + "/find_server.out";
  const netnstest::ChildResult child = netnstest::InOwnNetworkNamespace(multicast_route, [&] {
    // A second process is needed because exec replaces its caller: the process that entered the
    // namespace must survive to wait, read the file and return the text.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kInnerRun, out_file.c_str(), 1);
      // The restarted program prints a gtest report of its own, which would mix with the outer
      // one; its outcome comes back through the file instead.
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/proc/self/exe", "kvrlaclient_dialogs_tests", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The file counts only if the inner test passed. Otherwise the text carries the raw wait
    // status, so an exit code of 1 appears as 256, and the comparison in the test fails with it.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? rctest::ReadFile(out_file)
                                                         : "inner run failed: " + std::to_string(status);
  });
  if (child.exit_code == netnstest::kNoNamespace) return kNoNamespace;
  EXPECT_EQ(child.exit_code, 0);
  return child.output;
}

// The outcome of one Find Server test, or nothing to check (the inner run, no namespace).
#define FIND_SERVER_OUTCOME(out, call)                                                   \
  const std::string out = call;                                                          \
  if (out == kInnerRunDone) return;                                                      \
  if (out == kNoNamespace) GTEST_SKIP() << "no network namespace of our own can be made here"

// The rows are appended to `out`; the returned text is not empty only when the dialog has no list.
// A selected row gets the suffix " selected", which shows what the dialog preselected.
std::string ListRows(QDialog* dialog, std::string& out) {
  auto* list = dialog->findChild<QTreeWidget*>("id305");
  if (!list) return "no list";
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    out += "row " + list->topLevelItem(i)->text(0).toStdString() + "|" + list->topLevelItem(i)->text(1).toStdString() +
           (list->topLevelItem(i)->isSelected() ? " selected" : "") + "\n";
  return "";
}

TEST_F(DialogTest, FindServerListsTheServersThatAnswerAndTakesTheChosenOne) {
  // The second reply has a field more than the first: name and port are taken from their places
  // between the colons, and "extra" does not show in the list.
  FIND_SERVER_OUTCOME(out, FindServerInNamespace(true, {"kvRLAServer:first:7075", "kvRLAServer:second:8080:extra"},
                                                 [](QDialog* dialog, std::string& text) {
                                                   ListRows(dialog, text);
                                                   auto* list = dialog->findChild<QTreeWidget*>("id305");
                                                   // With two servers no row is preselected, so OK must
                                                   // ask for a selection and leave the dialog open. The
                                                   // driver's timer keeps running during this handler
                                                   // and answers that box.
                                                   dialog->findChild<QPushButton*>("id1")->click();  // none selected
                                                   list->setCurrentItem(list->topLevelItem(1));
                                                   dialog->findChild<QPushButton*>("id1")->click();
                                                 }));
  // "ended 1" stands for a chosen server, and its name and port are now in the edits. The box was
  // shown while the list was open but is printed last.
  EXPECT_EQ(out, "id216 Kelvara Remote Ledger Access Client - Server Discovery\n"
                 "row first|7075\n"
                 "row second|8080\n"
                 "ended 1\n"
                 "edits second:8080 focus id210\n"
                 "box Please select a server from the list.|\n");
}

TEST_F(DialogTest, FindServerWithOneAnswerSelectsItAndCancelChangesNothing) {
  FIND_SERVER_OUTCOME(out, FindServerInNamespace(true, {"kvRLAServer:only:7075"}, [](QDialog* dialog, std::string& text) {
                        ListRows(dialog, text);
                        dialog->findChild<QPushButton*>("id2")->click();
                      }));
  // A single answer is selected from the start, so OK would work at once. Cancel ends with 2 and
  // leaves the edits alone, while the focus goes to the server name as after a choice.
  EXPECT_EQ(out, "id216 Kelvara Remote Ledger Access Client - Server Discovery\n"
                 "row only|7075 selected\n"
                 "ended 2\n"
                 "edits before:1 focus id210\n");
}

TEST_F(DialogTest, FindServerWithoutAnswersOffersOnlyClose) {
  FIND_SERVER_OUTCOME(out, FindServerInNamespace(true, {}, [](QDialog* dialog, std::string& text) {
                        for (auto* button : dialog->findChildren<QPushButton*>())
                          text += "button " + button->text().toStdString() + "\n";
                        // The text ends with a blank; the bar after it makes that blank visible in
                        // the expected string.
                        text += Text(dialog->findChild<QLabel*>("idNoServer")) + "|\n";
                        dialog->findChild<QPushButton*>("id2")->click();
                      }));
  EXPECT_EQ(out, "id217 Kelvara Remote Ledger Access Client - Server Discovery\n"
                 "button Close\n"
                 "No Kelvara Remote Ledger Access Server found. |\n"
                 "ended 2\n"
                 "edits before:1 focus id210\n");
}

TEST_F(DialogTest, FindServerThatCannotSendSaysSo) {
  // Without a multicast route the query can't be sent, and a message box takes the place of a
  // result dialog. The handler merely closes a dialog that opens unexpectedly; its name in the
  // outcome would then fail the comparison.
  FIND_SERVER_OUTCOME(out, FindServerInNamespace(false, {}, [](QDialog* dialog, std::string&) { dialog->reject(); }));
  EXPECT_EQ(out, "edits before:1 focus id210\nbox The auto-discovery of the server failed. |\n");
}

}  // namespace

#include "dialogs_test.moc"

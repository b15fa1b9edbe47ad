// The end of the program when the shutdown monitor's quit meets an open modal dialog: the
// real monitor, the real dialogs and the program's own event loop in this process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app_dialogs.h"
#include "client_fixture.h"
#include "com/bstr.h"
#include "dialog_driver.h"
#include "kvrlaclient/app_client_h.h"
#include "kvrlaclient/dialog_logic.h"
#include "kvrlaclient/server_locks.h"
#include "server_dialogs.h"
#include "shutdown.h"

namespace {

using kvcom::Bstr;
using kvrlaclient::Application;
using kvrlaclient::DataManager;
using kvrlaclient::DialogOutcome;
using kvrlaclient::ProcessServerLocks;
namespace ui = kvrlaclient::ui;

// The program's windows for the flows: the real dialogs, run modally.
class DialogUi final : public kvrlaclient::ClientUi {
 public:
  bool SetupWindowOpen() override { return false; }
  void RaiseSetupWindow() override {}
  void RunSetupDialog(bool data_damaged) override {
    ui::SetupDlg dialog(data_damaged);
    dialog.exec();
  }
  DialogOutcome RunAuthorizationDialog(const std::shared_ptr<Application>&) override { return {2, {}}; }
  DialogOutcome RunRegistrationDialog(const std::shared_ptr<Application>& app) override {
    ui::CRegistrationDlg dialog(app);
    const int result = dialog.exec();
    return {result, dialog.ChosenLevel()};
  }
  void ShowMessage(const std::string&, const std::string&, kvrlaclient::MessageIcon) override {}
  void DispatchOneMessage() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
};

class ShutdownTest : public rctest::ClientTest {
 protected:
  void SetUp() override {
    dlgtest::EnsureApplication();
    rctest::ClientTest::SetUp();
    kvrlaclient::SetClientUi(&ui_);
    kvrlaclient::SetModuleLockHooks({[] { ProcessServerLocks().Lock(); }, [] { ProcessServerLocks().Unlock(); }});
    ASSERT_EQ(ProcessServerLocks().Count(), 0);
    ASSERT_TRUE(ui::StartShutdownMonitor());
  }
  void TearDown() override {
    ProcessServerLocks().StopMonitor();
    kvrlaclient::SetModuleLockHooks({});
    kvrlaclient::SetClientUi(nullptr);
    DataManager::SetSetupCancelled(false);
    rctest::ClientTest::TearDown();
  }

  // Runs the program's event loop with `start` as its first event; the loop's exit code, or
  // -1 when the program did not end within a generous time.
  static int RunProgramLoop(const std::function<void()>& start) {
    QTimer::singleShot(0, qApp, start);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    limit.start(30000);
    return QApplication::exec();
  }

  // What the monitor hands to the main thread, arriving while `dialog` is open; whether the
  // dialog is still open, with no question asked, a while later.
  static bool SurvivesQuit(QWidget* dialog, const dlgtest::ModalDriver& driver) {
    QMetaObject::invokeMethod(qApp, [] { ui::QuitWhenIdle(); }, Qt::QueuedConnection);
    QTest::qWait(300);
    return dialog->isVisible() && driver.boxes.empty();
  }

  DialogUi ui_;
};

TEST_F(ShutdownTest, AQuitDuringTheRegistrationDialogWaitsForTheCallToBeAnsweredAndTheLastRelease) {
  ASSERT_TRUE(DataManager::GetInstance().CreateDataFile());
  ASSERT_TRUE(DataManager::GetInstance().SetRemoteConnection("rla.server", 3790));
  rctest::WriteFile(Path("caller.exe"), "not a signed program");
  dlgtest::ModalDriver driver;
  bool survived = false;
  HRESULT hr = E_UNEXPECTED;
  driver.on_dialog = [&](QDialog* dialog) {
    auto* registration = dynamic_cast<ui::CRegistrationDlg*>(dialog);
    ASSERT_NE(registration, nullptr);
    survived = SurvivesQuit(dialog, driver);
    registration->form().id251->click();  // "&No"
  };
  const int code = RunProgramLoop([&] {
    // An earlier caller came and went: the monitor posts its quit while the main thread is
    // still busy, and the quit arrives once the dialog runs.
    ProcessServerLocks().Lock();
    ProcessServerLocks().Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kvcom::ComPtr<IKVAppClientH> client;
    ASSERT_EQ(kvrlaclient::CKVAppClientH::NewInstance(IID_IKVAppClientH,
                                                      reinterpret_cast<void**>(client.GetAddressOf())),
              S_OK);
    Bstr login, password;
    hr = client->GetApplicationAuthenticationInfo(Bstr::FromUtf8("Caller"), Bstr::FromUtf8("7771"),
                                                  Bstr::FromUtf8(Path("caller.exe")), login.Out(), password.Out());
    EXPECT_EQ(ProcessServerLocks().Count(), 1) << "the object still holds the program";
  });  // the last release
  EXPECT_TRUE(survived) << "the quit closed the dialog or asked something";
  EXPECT_EQ(hr, HResultFromBits(0x80040601));
  EXPECT_EQ(code, 0) << "the program did not end after the last release";
}

// The setup holds the program: a quit meanwhile asks the user nothing and is carried out later.
TEST_F(ShutdownTest, AQuitDuringTheSetupAsksNothingAndTheProgramEndsOnceTheSetupIsCancelled) {
  dlgtest::ModalDriver driver;
  bool survived = false;
  driver.on_dialog = [&](QDialog* dialog) {
    auto* setup = dynamic_cast<ui::SetupDlg*>(dialog);
    ASSERT_NE(setup, nullptr);
    survived = SurvivesQuit(dialog, driver);
    driver.answers.push_back(QMessageBox::Yes);
    setup->form().id2->click();  // "Cancel", and yes, really
  };
  const int code = RunProgramLoop([&] { kvrlaclient::InitializationCheck(ui_, false); });
  EXPECT_TRUE(survived) << "the quit closed the setup or asked the user";
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, "Are you sure you want to cancel? Press 'No' to continue with the setup.");
  EXPECT_EQ(code, 0) << "the program did not end after the setup";
}

// A modal box open while the count is already zero (a caller that went away): the program
// ends soon after the box, without any release to wake the monitor.
TEST_F(ShutdownTest, WithNothingHeldTheQuitIsAskedAgainOnceTheModalDialogIsGone) {
  bool survived = false;
  const int code = RunProgramLoop([&] {
    QDialog dialog;
    dlgtest::ModalDriver driver;
    dlgtest::RunModal(dialog, [&] {
      survived = SurvivesQuit(&dialog, driver);
      dialog.accept();
    });
  });
  EXPECT_TRUE(survived);
  EXPECT_EQ(code, 0);
}

// The quit that a dialog holds off is asked again when the dialog closes, not at every quiet
// time while it stays open. The monitor here counts the quits it asks for.
TEST_F(ShutdownTest, AQuitHeldOffByADialogIsAskedAgainOnlyOnceTheDialogCloses) {
  ProcessServerLocks().StopMonitor();
  std::atomic<int> quits{0};
  ASSERT_TRUE(ProcessServerLocks().StartMonitor([&quits] {
    ++quits;
    QMetaObject::invokeMethod(qApp, [] { ui::QuitWhenIdle(); }, Qt::QueuedConnection);
  }));
  int while_open = -1;
  const int code = RunProgramLoop([&] {
    QDialog dialog;
    dlgtest::ModalDriver driver;
    dlgtest::RunModal(dialog, [&] {
      ProcessServerLocks().Lock();
      ProcessServerLocks().Unlock();  // the last release, while the dialog is open
      QTest::qWait(1000);
      while_open = quits;
      dialog.accept();
    });
  });
  EXPECT_EQ(while_open, 1) << "the quit was asked again while the dialog stayed open";
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(code, 0) << "the program did not end once the dialog closed";
}

}  // namespace

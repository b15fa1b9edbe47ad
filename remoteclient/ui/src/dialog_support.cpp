/*
 * Supplies the set-up, message boxes and network steps that the client's dialogs share. The set-up
 * functions put an event filter on a dialog, which adjusts it when it shows. The beep and the
 * server check can be replaced through one set of functions guarded by a mutex; they are copied
 * under the lock and called after its release. FindServer() runs the discovery, shows the outcome
 * in a second dialog and writes a chosen server into the caller's edits.
 */
#include "dialog_support.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app_dialogs.h"
#include "kvrlaclient/dialog_logic.h"
#include "kvrlaclient/discovery.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"
#include "server_dialogs.h"

namespace kvrlaclient::ui {

namespace {

// Just before a dialog shows: its height follows the texts it got (wrapped labels need more
// than the form's first guess), and a client dialog comes to the foreground.
class OnShow : public QObject {
 public:
  // The dialog is the filter's parent and deletes it, so callers can create one and forget it.
  OnShow(QWidget* dialog, bool foreground) : QObject(dialog), foreground_(foreground) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Show || !widget) return false;
    if (QLayout* layout = widget->layout()) {
      // The width stays and the height only grows: a dialog 300 high that needs 340 becomes 340,
      // one that needs 280 stays at 300.
      const int height = layout->totalHeightForWidth(widget->width());
      if (height > widget->height()) widget->resize(widget->width(), height);
    }
    if (foreground_) {
      widget->raise();
      widget->activateWindow();
    }
    // False lets the show event go on to the dialog itself, for example to CAboutDlg::showEvent().
    return false;
  }

 private:
  bool foreground_;
};

struct Hooks {
  std::mutex mutex;
  std::function<void()> beep;
  ServerVerifier verifier;
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks;  // used until the process ends
  return *hooks;
}

}  // namespace

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 90, 150));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    painter.setBrush(Qt::white);
    // A plain key: a ring and a shaft with one tooth.
    const qreal u = size / 16.0;
    // The shapes are laid out on a grid of 16 by 16 units. u is 1 for the small icon and 2 for the
    // large one, where the ring's box runs from (4, 10) to (16, 22).
    painter.drawEllipse(QRectF(2 * u, 5 * u, 6 * u, 6 * u));
    painter.drawRect(QRectF(7 * u, 7 * u, 7 * u, 2 * u));
    painter.drawRect(QRectF(11 * u, 9 * u, 2 * u, 3 * u));
    // The hole is painted in the background colour, so it has to follow the white ring.
    painter.setBrush(QColor(40, 90, 150));
    painter.drawEllipse(QRectF(4 * u, 7 * u, 2 * u, 2 * u));
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void SetUpDialog(QDialog* dialog) {
  dialog->setWindowIcon(ProgramIcon());
  dialog->installEventFilter(new OnShow(dialog, false));
}

void SetUpClientDialog(QDialog* dialog) {
  dialog->setWindowIcon(ProgramIcon());
  dialog->installEventFilter(new OnShow(dialog, true));
  // The context menu lists the dialog's actions in the order they were added, so the separator
  // comes first. Both actions have the dialog as parent and go with it.
  auto* separator = new QAction(dialog);
  separator->setSeparator(true);
  auto* about = new QAction(QStringLiteral("About..."), dialog);
  about->setObjectName(QStringLiteral("actionAbout"));
  about->setData(kAboutCommand);
  QObject::connect(about, &QAction::triggered, dialog, [] { OnSystemCommand(kAboutCommand); });
  dialog->addAction(separator);
  dialog->addAction(about);
  dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void OnSystemCommand(int id) {
  if (id < 16 || id > 31) return;
  // Without an active window the about box has no owner and centres on the primary screen.
  CAboutDlg about(QApplication::activeWindow());
  about.exec();
}

QMessageBox::StandardButton ShowBox(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                    QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QString::fromLatin1(kClientCaption), FromUtf8(text), buttons, parent);
  // A text can contain an application's name, as in the console's remove question; markup in such
  // a name is shown as typed instead of being rendered.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Beep() {
  // The copy lets the lock go before the call. A hook that itself called SetBeepForTesting() would
  // otherwise block on the mutex.
  std::function<void()> beep;
  {
    std::lock_guard guard(TheHooks().mutex);
    beep = TheHooks().beep;
  }
  if (beep)
    beep();
  else
    QApplication::beep();
}

void SetBeepForTesting(std::function<void()> beep) {
  std::lock_guard guard(TheHooks().mutex);
  TheHooks().beep = std::move(beep);
}

void InstallHelpViewer() {
  SetHelpViewer([](const std::string& help_path, const std::string& topic) {
    // With an error_code the check reports a failure as false instead of throwing, so a path that
    // can't be examined counts as no file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(help_path, error)) {
      // No help file ships: the log tells where it was looked for.
      Logger::Instance().Info("Utilities - Help file not found: " +
                              std::filesystem::path(help_path).lexically_normal().string() + ".");
      return;
    }
    QUrl url = QUrl::fromLocalFile(FromUtf8(help_path));
    url.setFragment(FromUtf8(topic));
    QDesktopServices::openUrl(url);
  });
}

void SetServerVerifierForTesting(ServerVerifier verifier) {
  std::lock_guard guard(TheHooks().mutex);
  TheHooks().verifier = std::move(verifier);
}

bool RunServerVerifier(const std::string& server, std::int32_t port, bool& succeeded, std::string& fault) {
  // The check runs on a copy, without the lock, so a slow one doesn't hold up Beep(), which uses
  // the same mutex.
  ServerVerifier verifier;
  {
    std::lock_guard guard(TheHooks().mutex);
    verifier = TheHooks().verifier;
  }
  return verifier ? verifier(server, port, succeeded, fault) : VerifyServer(server, port, succeeded, fault);
}

void FindServer(QWidget* owner, QLineEdit* server_edit, QLineEdit* port_edit) {
  std::vector<ServerInfo> servers;
  bool sent = false;
  {
    // The block ends the wait cursor before a box or dialog opens.
    WaitCursor wait;
    sent = CServerAutoDiscovery().Discover(servers);
  }
  if (!sent) {
    ShowBox(owner, "The auto-discovery of the server failed. ", QMessageBox::Warning);
    return;
  }
  QWidget* over = QApplication::activeWindow() ? QApplication::activeWindow() : owner;
  int code = 2;
  ServerInfo chosen;
  if (servers.empty()) {
    CNoServerDlg none(over);
    code = none.exec();
  } else {
    CServerDiscoveryDlg found(std::move(servers), over);
    code = found.exec();
    chosen = found.Chosen();
  }
  // Only code 1 changes the edits; after another code they keep their text. The focus goes to the
  // server field either way.
  if (code == 1) {
    server_edit->setText(FromUtf8(chosen.name));
    port_edit->setText(QString::number(static_cast<std::uint32_t>(chosen.port)));
  }
  server_edit->setFocus();
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace kvrlaclient::ui

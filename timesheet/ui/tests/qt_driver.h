// Driving the real forms in a test program: one QApplication on Qt's offscreen platform,
// modal message boxes answered as a user would, and typing that moves the focus as a user
// does (the totals and the week-ending choice follow the focus leaving a box).
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace formstest {

/// Makes the test program's QApplication (offscreen unless QT_QPA_PLATFORM says otherwise),
/// under a German locale.
void EnsureApplication();

struct SeenBox {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/// Answers every modal message box with OK as soon as it is open, and records it. `on_box`,
/// when set, runs while the box is open, before it is answered.
class BoxAnswerer : public QObject {
 public:
  BoxAnswerer();
  ~BoxAnswerer() override;
  const std::vector<SeenBox>& boxes() const { return boxes_; }
  void Clear() { boxes_.clear(); }
  std::function<void(QMessageBox*)> on_box;

 private:
  void Poll();
  QTimer timer_;
  std::vector<SeenBox> boxes_;
};

/// Records the addresses the desktop is asked to open (http and https) instead of opening them.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder();
  ~UrlRecorder() override;
  const std::vector<QUrl>& urls() const { return urls_; }
 public Q_SLOTS:
  void Open(const QUrl& url);

 private:
  std::vector<QUrl> urls_;
};

/// Puts the focus on `widget` (its window active), types `text` into it after clearing it,
/// and leaves the focus there.
void TypeInto(QWidget* widget, const QString& text);
/// Moves the focus to `widget`, so that the box that had it loses it.
void FocusOn(QWidget* widget);
/// Makes `window` the active window, so that focus changes deliver their events.
bool Activate(QWidget* window);

}  // namespace formstest

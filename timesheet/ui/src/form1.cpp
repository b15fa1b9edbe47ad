#include "form1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QString>

#include "input_drain.h"
#include "message_box.h"
#include "pictures.h"
#include "ui_Form1.h"
#include "window_place.h"

namespace timesheet::forms {

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <class T>
T* Child(const QObject* parent, const QString& name) {
  T* child = parent->findChild<T*>(name);
  Q_ASSERT_X(child, "Form1", qPrintable(name));
  return child;
}

}  // namespace

Form1::Form1(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::Form1>()) {
  ui_->setupUi(this);
  setWindowIcon(ProgramIcon());

  // The control arrays of both weeks, by their names in the form.
  for (int w = 0; w < 2; ++w) {
    const QString sfx = w == 0 ? QString() : QStringLiteral("2");
    Week& week = weeks_[w];
    for (int r = 0; r < kRows; ++r) {
      week.jobs[r] = Child<QComboBox>(this, QStringLiteral("cmbJobs%1_%2").arg(sfx).arg(r));
      // A typed job stays exactly as typed: no completion from the list.
      week.jobs[r]->setCompleter(nullptr);
      week.row_totals[r] = Child<QLabel>(this, QStringLiteral("lblJobTotal%1_%2").arg(sfx).arg(r));
      for (int d = 0; d < kDays; ++d) {
        QLineEdit* box = Child<QLineEdit>(this, QStringLiteral("Text%1_%2").arg(w * kDays + d + 1).arg(r));
        week.hours[r][d] = box;
        cells_[box] = Cell{w, r, d};
        box->installEventFilter(this);
      }
    }
    for (int d = 0; d < kDays; ++d) {
      week.day_totals[d] = Child<QLabel>(this, QStringLiteral("lblDayTotal%1_%2").arg(sfx).arg(d));
      week.dates[d] = Child<QLabel>(this, QStringLiteral("lblDate%1_%2").arg(sfx).arg(d));
    }
    week.total = Child<QLabel>(this, QStringLiteral("lblTotal") + sfx);
    week.straight = Child<QLabel>(this, QStringLiteral("lblStraight") + sfx);
    week.overtime = Child<QLabel>(this, QStringLiteral("lblOvertime") + sfx);
    week.other = Child<QLabel>(this, QStringLiteral("lblOther") + sfx);
  }
  ui_->cmbWeekEnd->setCompleter(nullptr);
  ui_->cmbWeekEnd->installEventFilter(this);

  // The first panel of the status bar carries the status text.
  status_panel_ = new QLabel(ui_->sbr1);
  status_panel_->setObjectName(QStringLiteral("sbr1Panel1"));
  status_panel_->setTextFormat(Qt::PlainText);
  ui_->sbr1->addWidget(status_panel_, 1);

  connect(ui_->cmdSubmit, &QPushButton::clicked, this, [this] { OnSubmit(); });
  connect(ui_->cmbWeekEnd, &QComboBox::activated, this, [this](int) { OnWeekEndingChoice(); });
  connect(ui_->mnuExit, &QAction::triggered, this, [this] {
    if (on_end_) on_end_();
  });
  connect(ui_->mnuAbout, &QAction::triggered, this, [this] {
    if (on_about_) on_about_();
  });
}

Form1::~Form1() {
  SetBusy(false);
  // Children die after this object: keep their focus changes away from it.
  for (const auto& [box, cell] : cells_) const_cast<QObject*>(box)->removeEventFilter(this);
  ui_->cmbWeekEnd->removeEventFilter(this);
}

void Form1::ClearDayDates() {
  for (int i = 0; i < kDays; ++i) {
    weeks_[0].dates[i]->clear();
    weeks_[1].dates[i]->clear();
  }
  week_ending_.reset();
}

void Form1::SetWeekEndings(const std::vector<std::string>& entries) {
  QComboBox* box = ui_->cmbWeekEnd;
  box->clear();
  for (const auto& entry : entries) box->addItem(QString::fromStdString(entry));
  box->setCurrentIndex(-1);
  box->setEditText(QString());
}

void Form1::SetJobList(const std::vector<std::string>& jobs) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(jobs.size()));
  for (const auto& job : jobs) list.append(QString::fromStdString(job));
  for (Week& week : weeks_)
    for (QComboBox* box : week.jobs) {
      box->addItems(list);
      box->setCurrentIndex(-1);
      box->setEditText(QString());
    }
}

void Form1::SetEmployeeName(std::string_view name) { ui_->lblName->setText(FromUtf8(name)); }

void Form1::UseSettings(const std::string& employee, int overtime_threshold) {
  employee_ = employee;
  overtime_threshold_ = overtime_threshold;
}

void Form1::SetHandlers(std::function<void()> on_end, std::function<void()> on_about) {
  on_end_ = std::move(on_end);
  on_about_ = std::move(on_about);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    if (watched == ui_->cmbWeekEnd) {
      OnWeekEndingChoice();
    } else if (auto it = cells_.find(watched); it != cells_.end()) {
      Recompute(it->second);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event) {
  event->accept();
  if (on_end_) on_end_();
}

WeekGrid Form1::Grid(int week) const {
  WeekGrid grid;
  const Week& w = weeks_[week];
  for (int r = 0; r < kRows; ++r) {
    grid.jobs[r] = w.jobs[r]->currentText().toStdString();
    for (int d = 0; d < kDays; ++d) grid.hours[r][d] = w.hours[r][d]->text().toStdString();
  }
  return grid;
}

void Form1::Recompute(const Cell& cell) {
  Week& week = weeks_[cell.week];
  std::array<std::string, kDays> captions;
  for (int d = 0; d < kDays; ++d) captions[d] = week.day_totals[d]->text().toStdString();
  const Recomputed r = RecomputeTotals(Grid(cell.week), cell.row, cell.day, captions, overtime_threshold_);
  week.row_totals[cell.row]->setText(QString::fromStdString(r.row_total));
  week.day_totals[cell.day]->setText(QString::fromStdString(r.day_total));
  week.other->setText(QString::fromStdString(r.split.other));
  week.straight->setText(QString::fromStdString(r.split.straight));
  week.overtime->setText(QString::fromStdString(r.split.overtime));
  week.total->setText(QString::fromStdString(r.split.total));
}

void Form1::OnWeekEndingChoice() {
  const std::string text = ui_->cmbWeekEnd->currentText().toStdString();
  if (text.empty()) return;
  const std::optional<Date> chosen = ParseWeekEnding(text);
  // A text that is no date clears the day dates: the dates of an earlier choice would let
  // Submit file the hours under a week the box no longer shows, and Submit's own check
  // stops at empty dates.
  if (!chosen) {
    ClearDayDates();
    return;
  }
  const DayDates captions = DayDateCaptions(*chosen);
  for (int i = 0; i < kDays; ++i) {
    weeks_[1].dates[i]->setText(QString::fromStdString(captions.week2[i]));
    weeks_[0].dates[i]->setText(QString::fromStdString(captions.week1[i]));
  }
  week_ending_ = chosen;
}

void Form1::OnSubmit() {
  // A modal box inside Submit runs events; the button must not start a second submission.
  if (submitting_) return;
  submitting_ = true;
  const Sheet sheet{Grid(0), Grid(1), week_ending_};
  EntrySender& sender = sender_ ? *sender_ : processor_;
  last_submit_ = Submit(sheet, employee_, overtime_threshold_, sender, *this);
  // Clicks and keys that queued up while the entries went out are dropped, not replayed;
  // a close request waits until now.
  DiscardQueuedInput();
  submitting_ = false;
  ReplayHeldCloses();
}

void Form1::SetStatus(std::string_view text) {
  status_panel_->setText(FromUtf8(text));
  // Painted at once: Submit holds the thread until it is done.
  if (status_panel_->isVisible()) status_panel_->repaint();
}

void Form1::SetBusy(bool busy) {
  // The hourglass over the whole form, its boxes included, until Submit is done.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

void Form1::FocusWeekEnding() { ui_->cmbWeekEnd->setFocus(Qt::OtherFocusReason); }

void Form1::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) {
  // The box runs events: what the user did while Submit worked is dropped first, so a
  // queued key cannot close the box unread.
  DiscardQueuedInput();
  ShowMessageBox(text, title, icon, this);
}

QSize Form1::WholeFormSize() const {
  // The window's own hint holds the scroll area at its (capped) hint; the rest of it is the
  // menu and status bars.
  const QSize bars = sizeHint() - ui_->scrollForm->sizeHint();
  return ui_->scrollFormContents->sizeHint() + QSize(0, bars.height());
}

QComboBox* Form1::JobBox(int week, int row) const { return weeks_[week - 1].jobs[row]; }
QLineEdit* Form1::HoursBox(int week, int row, int day) const { return weeks_[week - 1].hours[row][day]; }
QLabel* Form1::RowTotalLabel(int week, int row) const { return weeks_[week - 1].row_totals[row]; }
QLabel* Form1::DayTotalLabel(int week, int day) const { return weeks_[week - 1].day_totals[day]; }
QLabel* Form1::DayDateLabel(int week, int index) const { return weeks_[week - 1].dates[index]; }
QLabel* Form1::TotalLabel(int week) const { return weeks_[week - 1].total; }
QLabel* Form1::StraightLabel(int week) const { return weeks_[week - 1].straight; }
QLabel* Form1::OvertimeLabel(int week) const { return weeks_[week - 1].overtime; }
QLabel* Form1::OtherLabel(int week) const { return weeks_[week - 1].other; }
QLabel* Form1::NameLabel() const { return ui_->lblName; }
QComboBox* Form1::WeekEndBox() const { return ui_->cmbWeekEnd; }
QPushButton* Form1::SubmitButton() const { return ui_->cmdSubmit; }
QString Form1::StatusText() const { return status_panel_->text(); }

}  // namespace timesheet::forms

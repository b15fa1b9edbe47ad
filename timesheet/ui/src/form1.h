// Form1: the two-week time sheet. Totals follow the hours as the focus leaves each box, the
// week-ending choice dates the columns, and Submit hands every entry to Kelvara.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timesheet/dates.h"
#include "timesheet/sender.h"
#include "timesheet/submission.h"
#include "timesheet/week.h"

namespace Ui {
class Form1;
}
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace timesheet::forms {

class Form1 : public QMainWindow, public SubmitView {
  Q_OBJECT
 public:
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Filled by start-up.
  void ClearDayDates();
  void SetWeekEndings(const std::vector<std::string>& entries);
  void SetJobList(const std::vector<std::string>& jobs);
  void SetEmployeeName(std::string_view name);
  /// The employee of every entry and the weekly overtime threshold (totals and Submit).
  void UseSettings(const std::string& employee, int overtime_threshold);

  /// Where Submit sends its documents (the request processor when never set).
  void SetSender(EntrySender* sender) { sender_ = sender; }
  /// File, Exit and closing the window; Help, About.
  void SetHandlers(std::function<void()> on_end, std::function<void()> on_about);

  /// The window size that shows the whole form without scrolling.
  QSize WholeFormSize() const;

  // Controls: week 1 or 2, row 0..7, day 0 (Monday)..6 (Sunday); day-date labels by their
  // own index (0 under Sunday).
  QComboBox* JobBox(int week, int row) const;
  QLineEdit* HoursBox(int week, int row, int day) const;
  QLabel* RowTotalLabel(int week, int row) const;
  QLabel* DayTotalLabel(int week, int day) const;
  QLabel* DayDateLabel(int week, int index) const;
  QLabel* TotalLabel(int week) const;
  QLabel* StraightLabel(int week) const;
  QLabel* OvertimeLabel(int week) const;
  QLabel* OtherLabel(int week) const;
  QLabel* NameLabel() const;
  QComboBox* WeekEndBox() const;
  QPushButton* SubmitButton() const;
  /// The first panel of the status bar.
  QString StatusText() const;
  QLabel* StatusPanel() const { return status_panel_; }
  /// Whether the hourglass is on.
  bool Busy() const { return busy_; }
  /// The outcome of the last Submit.
  const std::optional<SubmitResult>& LastSubmit() const { return last_submit_; }

  // SubmitView
  void SetStatus(std::string_view text) override;
  void SetBusy(bool busy) override;
  void FocusWeekEnding() override;
  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Week {
    std::array<QComboBox*, kRows> jobs{};
    std::array<std::array<QLineEdit*, kDays>, kRows> hours{};
    std::array<QLabel*, kRows> row_totals{};
    std::array<QLabel*, kDays> day_totals{};
    std::array<QLabel*, kDays> dates{};
    QLabel* total = nullptr;
    QLabel* straight = nullptr;
    QLabel* overtime = nullptr;
    QLabel* other = nullptr;
  };
  struct Cell {
    int week;
    int row;
    int day;
  };

  void OnSubmit();
  void OnWeekEndingChoice();
  void Recompute(const Cell& cell);
  WeekGrid Grid(int week) const;

  std::unique_ptr<Ui::Form1> ui_;
  std::array<Week, 2> weeks_;
  std::map<const QObject*, Cell> cells_;
  QLabel* status_panel_ = nullptr;
  std::optional<Date> week_ending_;
  std::string employee_;
  int overtime_threshold_ = 0;
  RequestProcessorSender processor_;
  EntrySender* sender_ = nullptr;
  std::function<void()> on_end_;
  std::function<void()> on_about_;
  bool submitting_ = false;
  bool busy_ = false;
  std::optional<SubmitResult> last_submit_;
};

}  // namespace timesheet::forms

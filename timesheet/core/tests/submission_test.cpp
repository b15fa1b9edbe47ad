// Submit: the hours check, the overtime plan of each week and the order of what is sent.
#include <gtest/gtest.h>

#include "submission_support.h"

namespace timesheet {
namespace {

using testing_support::Grid;
using testing_support::RecordingView;

// Collects the documents; fails from the n-th one on when asked to.
class FakeSender : public EntrySender {
 public:
  std::optional<Failure> Send(const std::string& request_xml) override {
    // The count of stored documents serves as a zero-based index: with fail_at = 3 the first three
    // are stored and the fourth call fails. A failed document is not stored, so the count stays at
    // 3 and later calls fail too.
    if (fail_at >= 0 && static_cast<int>(documents.size()) == fail_at) return Failure{-2147220472, "Kelvara is busy."};
    documents.push_back(request_xml);
    return std::nullopt;
  }
  std::vector<std::string> documents;
  // A negative value switches the failure off.
  int fail_at = -1;
};

// Entry as "date|job|duration|payroll item" (the employee is checked separately).
std::vector<std::string> Plan(const WeekGrid& week, int threshold, Date monday = Date{2003, 12, 1}) {
  std::vector<std::string> out;
  // Runs the same two steps on a grid that the tests rely on throughout: capture the week, then
  // plan it. The default Monday is December 1, 2003, so hours columns 0 to 6 become December 1 to
  // 7.
  for (const TimeEntry& e : PlanWeek(CaptureWeek(week, monday), "Smith, John", threshold)) {
    EXPECT_EQ(e.employee, "Smith, John");
    out.push_back(e.date + "|" + e.job + "|" + e.duration + "|" + e.payroll_item);
  }
  return out;
}

TEST(OvertimePlan, TheCellAfterTheThresholdWasReachedExactlyIsSplitIntoZeroAndAll) {
  // Five days of 8 bring the count to exactly 40 without passing it. The sixth cell is therefore
  // still treated as the crossing one: nothing is left for the regular part, giving PT0H, and its
  // 8 hours go to overtime. Anyone dropping the zero entry changes what is sent.
  const auto plan = Plan(Grid({{"Adams:Kitchen", {"8", "8", "8", "8", "8", "8", ""}}}), 40);
  EXPECT_EQ(plan, (std::vector<std::string>{
                      "2003-12-01|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-02|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-03|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-04|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-05|Adams:Kitchen|PT8H|Hourly Regular Rate",  // lands exactly on 40: regular
                      "2003-12-06|Adams:Kitchen|PT0H|Hourly Regular Rate",
                      "2003-12-06|Adams:Kitchen|PT8H|Overtime Hourly Rate",
                  }));
}

TEST(OvertimePlan, TheCrossingCellIsSplitAtTheThreshold) {
  // Four days of 9 make 36, so Friday's 9 splits into 4 regular and 5 overtime hours. The count is
  // then 45, above 40, and Sunday's 3.5 gives a single overtime entry with no zero part. The empty
  // Saturday gives no entry.
  const auto plan = Plan(Grid({{"Adams:Kitchen", {"9", "9", "9", "9", "9", "", "3.5"}}}), 40);
  EXPECT_EQ(plan, (std::vector<std::string>{
                      "2003-12-01|Adams:Kitchen|PT9H|Hourly Regular Rate",
                      "2003-12-02|Adams:Kitchen|PT9H|Hourly Regular Rate",
                      "2003-12-03|Adams:Kitchen|PT9H|Hourly Regular Rate",
                      "2003-12-04|Adams:Kitchen|PT9H|Hourly Regular Rate",
                      "2003-12-05|Adams:Kitchen|PT4H|Hourly Regular Rate",
                      "2003-12-05|Adams:Kitchen|PT5H|Overtime Hourly Rate",
                      "2003-12-07|Adams:Kitchen|PT3H30M|Overtime Hourly Rate",
                  }));
}

TEST(OvertimePlan, FractionsSplitExactly) {
  // 7.1 + 7.1 + 8.9 + 8.9 + 8.1 passes 40 by exactly 0.1 hours: six minutes.
  const auto plan = Plan(Grid({{"A:B", {"7.1", "7.1", "8.9", "8.9", "8.1", "", ""}}}), 40);
  // Four whole cells and one split cell make six entries; the assertion protects the indexing
  // below. The sum has to be exact in decimal, since 7.1 or 8.9 in binary floating point is
  // slightly off and the remainder might not come out as six minutes.
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan[4], "2003-12-05|A:B|PT8H|Hourly Regular Rate");
  EXPECT_EQ(plan[5], "2003-12-05|A:B|PT0H6M|Overtime Hourly Rate");
  // A crossing cell typed with a fraction keeps it on both sides.
  const auto plan2 = Plan(Grid({{"A:B", {"39.75", ".5", "", "", "", "", ""}}}), 40);
  // 39.75 leaves a quarter of an hour below 40, so the .5 is divided into 15 minutes regular and
  // 15 minutes overtime.
  EXPECT_EQ(plan2, (std::vector<std::string>{"2003-12-01|A:B|PT39H45M|Hourly Regular Rate",
                                             "2003-12-02|A:B|PT0H15M|Hourly Regular Rate",
                                             "2003-12-02|A:B|PT0H15M|Overtime Hourly Rate"}));
}

TEST(OvertimePlan, VacationAndHolidayRowsKeepTheirItemAndDoNotCount) {
  const auto plan = Plan(Grid({{"Vacation", {"8", "", "", "", "", "", ""}},
                               {"Adams:Kitchen", {"8", "8", "8", "8", "8", "", ""}},
                               {"Office:Holiday party", {"", "", "", "", "", "", "4"}},
                               {"Baker:Deck", {"", "", "", "", "", "1", ""}}}),
                          40);
  // Entries follow the rows and, within a row, the days, which is why December 7 comes before
  // December 6. Baker:Deck also proves that the 8 vacation and 4 holiday hours are not counted:
  // the count is still exactly 40 there, so the cell splits into 0 and 1. A count above 40 would
  // have given one overtime entry.
  EXPECT_EQ(plan, (std::vector<std::string>{
                      "2003-12-01|Vacation|PT8H|Vacation",
                      "2003-12-01|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-02|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-03|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-04|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-05|Adams:Kitchen|PT8H|Hourly Regular Rate",
                      "2003-12-07|Office:Holiday party|PT4H|Holiday",  // above nothing: still Holiday
                      "2003-12-06|Baker:Deck|PT0H|Hourly Regular Rate",
                      "2003-12-06|Baker:Deck|PT1H|Overtime Hourly Rate",
                  }));
  // Above the threshold, too, a vacation row keeps its item; "Vacation" is tested first.
  const auto plan2 = Plan(Grid({{"A:B", {"41", "", "", "", "", "", ""}},
                                {"Holiday / Vacation", {"", "2", "", "", "", "", ""}},
                                {"vacation", {"", "", "1", "", "", "", ""}}}),
                           40);
  // The row naming both words gets the Vacation item. The match is case-sensitive, so "vacation"
  // is an ordinary job, and with 41 hours already counted its hour is overtime.
  EXPECT_EQ(plan2, (std::vector<std::string>{"2003-12-01|A:B|PT40H|Hourly Regular Rate",
                                             "2003-12-01|A:B|PT1H|Overtime Hourly Rate",
                                             "2003-12-02|Holiday / Vacation|PT2H|Vacation",
                                             "2003-12-03|vacation|PT1H|Overtime Hourly Rate"}));
}

// The first empty job ends the walk through the rows. A:C is dropped although it has both a job
// and hours, and so are the 2 hours typed in the row without a job.
TEST(OvertimePlan, RowsBelowTheFirstRowWithoutAJobAreNotSent) {
  const auto plan = Plan(Grid({{"A:B", {"1", "", "", "", "", "", ""}},
                               {"", {"2", "", "", "", "", "", ""}},
                               {"A:C", {"3", "", "", "", "", "", ""}},
                               {"A:D", {"", "", "", "", "", "", ""}}}),
                          40);
  EXPECT_EQ(plan, (std::vector<std::string>{"2003-12-01|A:B|PT1H|Hourly Regular Rate"}));
}

TEST(OvertimePlan, AThresholdOfZeroMakesEveryHourOvertime) {
  const auto plan = Plan(Grid({{"A:B", {"2", "3", "", "", "", "", ""}}}), 0);
  // Before the first cell the count of 0 already equals the threshold, so that cell splits into 0
  // and 2. The second starts from 2, above the threshold, and is overtime as a whole.
  EXPECT_EQ(plan, (std::vector<std::string>{"2003-12-01|A:B|PT0H|Hourly Regular Rate",
                                            "2003-12-01|A:B|PT2H|Overtime Hourly Rate",
                                            "2003-12-02|A:B|PT3H|Overtime Hourly Rate"}));
}

TEST(HoursCheck, NamesTheFirstBadTextWithWeekJobAndDay) {
  Sheet sheet;
  // Blanks around a number, a missing leading digit and a trailing point are accepted, so "eight"
  // in row 1, column 4 (Friday) is the first bad text. Week 1 is searched before week 2, and each
  // correction below brings up the next message.
  sheet.week1 = Grid({{"A:B", {"8", ".5", "7.", " 7.5 ", "", "", ""}}, {"Vacation", {"", "", "", "", "eight", "", ""}}});
  sheet.week2 = Grid({{"Baker:Deck", {"", "", "-1", "", "", "", ""}}});
  EXPECT_EQ(CheckHours(sheet), "Invalid hours 'eight' in Week 1, Vacation, Fri.");
  sheet.week1.hours[1][4] = "8";
  EXPECT_EQ(CheckHours(sheet), "Invalid hours '-1' in Week 2, Baker:Deck, Wed.");
  sheet.week2.hours[0][2] = "1";
  EXPECT_EQ(CheckHours(sheet), std::nullopt);

  struct Case {
    const char* text;
    bool good;
  };
  // An empty cell is fine but one holding only blanks is not. Signs, commas, exponents and inner
  // blanks are refused, and so are numbers with too many digits on either side of the point, such
  // as 1234567 or ten decimals.
  for (const Case& c : {Case{"8", true}, Case{" 8", true}, Case{".5", true}, Case{"7.", true}, Case{"0", true},
                        Case{"  ", false}, Case{".", false}, Case{"7.5.", false}, Case{"7,5", false},
                        Case{"+1", false}, Case{"1e1", false}, Case{"1 1", false}, Case{"1234567", false},
                        Case{"0.0000000001", false}}) {
    // The rest of the sheet is valid by now, so the message can only come from this Sunday cell.
    sheet.week2.hours[0][6] = c.text;
    const auto message = CheckHours(sheet);
    if (c.good)
      EXPECT_FALSE(message) << "'" << c.text << "'";
    else
      EXPECT_EQ(message, "Invalid hours '" + std::string(c.text) + "' in Week 2, Baker:Deck, Sun.");
  }
}

// The check must stop at the same row as the plan, the first one without a job. Otherwise leftover
// text below the gap would block a submission that never includes it.
TEST(HoursCheck, LooksOnlyAtRowsThatWouldBeSent) {
  Sheet sheet;
  sheet.week1 = Grid({{"A:B", {"8", "", "", "", "", "", ""}}, {"", {"junk", "", "", "", "", "", ""}},
                      {"A:C", {"junk", "", "", "", "", "", ""}}});
  EXPECT_EQ(CheckHours(sheet), std::nullopt);
}

// Fixes the employee and a threshold of 40, and gives each test a new sheet, sender and view. The
// week ending starts unset, so a test that wants something sent must set it.
class SubmitTest : public testing::Test {
 protected:
  SubmitResult Run() { return Submit(sheet_, "Smith, John", 40, sender_, view_); }
  Sheet sheet_;
  FakeSender sender_;
  RecordingView view_;
};

TEST_F(SubmitTest, WithoutAWeekEndingNothingHappens) {
  sheet_.week1 = Grid({{"A:B", {"8", "", "", "", "", "", ""}}});
  EXPECT_EQ(Run().outcome, SubmitOutcome::NoWeekEnding);
  // The exact list shows that this case returns before the form is set busy: there is no "busy",
  // "idle" or status text.
  EXPECT_EQ(view_.events,
            (std::vector<std::string>{"box[Entry Error,info] Please choose a 'Weeks Ending' date", "focus cmbWeekEnd"}));
  EXPECT_TRUE(sender_.documents.empty());
}

TEST_F(SubmitTest, SendsWeekOneThenWeekTwoWithTheirDates) {
  // The chosen date is the Sunday of week 2. Week 1 starts 13 days earlier, on December 1, and the
  // last column of week 2 falls on December 14 itself.
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"Adams:Kitchen", {"7.5", "", "", "", "", "", ""}}});
  sheet_.week2 = Grid({{"Baker:Deck", {"", "", "", "", "", "", "7.33"}}});
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Sent);
  EXPECT_EQ(r.entries_sent, 2);
  ASSERT_EQ(sender_.documents.size(), 2u);
  EXPECT_EQ(sender_.documents[0],
            BuildTimeRequest({"2003-12-01", "Smith, John", "Adams:Kitchen", "PT7H30M", "Hourly Regular Rate"}));
  // 0.33 of an hour is 19.8 minutes, and the duration keeps the decimal instead of rounding to
  // whole minutes.
  EXPECT_EQ(sender_.documents[1],
            BuildTimeRequest({"2003-12-14", "Smith, John", "Baker:Deck", "PT7H19.8M", "Hourly Regular Rate"}));
  // The form goes busy once around both weeks, not once for each. On success "idle" comes before
  // "Ready."; in the two error cases below it is the other way round.
  EXPECT_EQ(view_.events, (std::vector<std::string>{"busy", "status Preparing Data ...", "status Sending data to Kelvara ...",
                                                    "status Preparing Data ...", "status Sending data to Kelvara ...",
                                                    "idle", "status Ready."}));
}

TEST_F(SubmitTest, EachWeekOfEverySubmissionStartsAFreshOvertimeCount) {
  sheet_.week_ending = Date{2004, 1, 4};
  sheet_.week1 = Grid({{"A:B", {"9", "9", "9", "9", "9", "", ""}}});
  sheet_.week2 = sheet_.week1;
  Run();
  Run();
  // Five cells of 9 hours give six documents a week because the fifth is split; two weeks and two
  // runs make 24. A count carried over from an earlier week would turn later weeks into five
  // unsplit overtime entries and miss this total.
  ASSERT_EQ(sender_.documents.size(), 24u);
  EXPECT_NE(sender_.documents[0].find("<TxnDate>2003-12-22</TxnDate>"), std::string::npos);
  // Each value is the index of a week's first document, so first + 4 and first + 5 are the two
  // halves of Friday: 4 hours regular, 5 overtime.
  for (std::size_t first : {0u, 6u, 12u, 18u}) {
    EXPECT_NE(sender_.documents[first + 4].find("<Duration>PT4H</Duration>"), std::string::npos) << first;
    EXPECT_NE(sender_.documents[first + 5].find("<Duration>PT5H</Duration>"), std::string::npos) << first;
    EXPECT_NE(sender_.documents[first + 5].find("Overtime Hourly Rate"), std::string::npos) << first;
  }
  EXPECT_NE(sender_.documents[6].find("<TxnDate>2003-12-29</TxnDate>"), std::string::npos);
}

// The bad text is in week 2, yet the valid week 1 is not sent either: the whole sheet is checked
// before the first document goes out.
TEST_F(SubmitTest, InvalidHoursSendNothing) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"A:B", {"8", "", "", "", "", "", ""}}});
  sheet_.week2 = Grid({{"Vacation", {"", "8h", "", "", "", "", ""}}});
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::InvalidHours);
  EXPECT_TRUE(sender_.documents.empty());
  EXPECT_EQ(view_.events, (std::vector<std::string>{"busy", "status Preparing Data ...", "status Ready.", "idle",
                                                    "box[Error,excl] Invalid hours '8h' in Week 2, Vacation, Tue."}));
}

TEST_F(SubmitTest, AFailurePartWayStopsTheSubmission) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"A:B", {"8", "8", "", "", "", "", ""}}});
  sheet_.week2 = Grid({{"A:B", {"8", "8", "", "", "", "", ""}}});
  // Two entries of week 1 and the first of week 2 go through, and the fourth fails. What was sent
  // stays sent, and entries_sent reports how many that was.
  sender_.fail_at = 3;
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Failed);
  EXPECT_EQ(r.entries_sent, 3);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->description, "Kelvara is busy.");
  EXPECT_EQ(sender_.documents.size(), 3u);
  EXPECT_EQ(view_.events.back(), "box[Error,excl] Kelvara is busy.");
  // The last three events are counted from the end: the status and the busy state are reset before
  // the message box appears.
  EXPECT_EQ(view_.events[view_.events.size() - 3], "status Ready.");
  EXPECT_EQ(view_.events[view_.events.size() - 2], "idle");
}

TEST_F(SubmitTest, ARowWithAJobAndNoHoursSendsNothing) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"A:B", {"", "", "", "", "", "", ""}}});
  // Having nothing to send is no error: the outcome is Sent with no documents.
  EXPECT_EQ(Run().outcome, SubmitOutcome::Sent);
  EXPECT_TRUE(sender_.documents.empty());
}

}  // namespace
}  // namespace timesheet

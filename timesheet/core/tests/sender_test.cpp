// Submitting to the request-processor stand-in: five calls per entry, failures part way,
// entries Kelvara refuses, and the reading of its answers.
#include <gtest/gtest.h>

#include "kelvara_support.h"
#include "submission_support.h"
#include "timesheet/sender.h"
#include "timesheet/submission.h"

namespace timesheet {
namespace {

using namespace testing_support;

// The real sender, with a hook that runs before the n-th entry (counting from 0).
class HookedSender : public EntrySender {
 public:
  std::optional<Failure> Send(const std::string& request_xml) override {
    // count_ is compared before it goes up, so at = 2 fires ahead of the third entry. The default
    // of -1 matches no entry. The hook runs before the real Send, so a failure injected in it hits
    // that same entry.
    if (before && count_ == at) before();
    ++count_;
    return real.Send(request_xml);
  }
  // Public so that a test can read the last answer after the submission.
  RequestProcessorSender real;
  int at = -1;
  std::function<void()> before;

 private:
  int count_ = 0;
};

// Sends a filled sheet through the real sender and then compares three traces: the SubmitResult,
// the events of the view and the journal of calls that the company recorded.
class SubmitToStandIn : public KelvaraFixture {
 protected:
  // The 40 is the number of hours in a week after which overtime begins. The default employee is
  // one the company accepts; another name can be passed to have the entry refused.
  SubmitResult Run(const std::string& employee = "Smith, John") {
    return Submit(sheet_, employee, 40, sender_, view_);
  }
  /// The journal's records of each entry: five calls, the same ticket, the document sent.
  void ExpectCycles(const std::vector<std::string>& documents) {
    const auto journal = company_.Journal();
    // Has to be fatal, because the loop below reaches five journal records per entry by index.
    ASSERT_EQ(journal.size(), documents.size() * 5);
    for (std::size_t i = 0; i < documents.size(); ++i) {
      const auto* r = &journal[i * 5];
      EXPECT_EQ(r[0].call, "OpenConnection");
      EXPECT_EQ(r[0].Get("appID"), "7771");
      EXPECT_EQ(r[0].Get("appName"), "Crewhours");
      EXPECT_EQ(r[1].call, "BeginSession");
      EXPECT_EQ(r[1].Get("companyFile"), "");
      EXPECT_EQ(r[1].Get("openMode"), "2");
      // BeginSession hands out the ticket, and the request and EndSession of the same entry must
      // present it again.
      const std::string ticket = r[1].Get("ticketOut");
      EXPECT_FALSE(ticket.empty());
      EXPECT_EQ(r[2].call, "ProcessRequest");
      EXPECT_EQ(r[2].Get("ticket"), ticket);
      EXPECT_EQ(r[2].Get("request"), documents[i]) << "entry " << i;
      // A successful call does not mean that the entry was accepted, so the answer text itself is
      // read for its severity.
      const auto status = ReadAnswerStatus(r[2].Get("response"));
      ASSERT_TRUE(status) << r[2].Get("response");
      EXPECT_EQ(status->severity, "Info") << status->message;
      EXPECT_EQ(r[3].call, "EndSession");
      EXPECT_EQ(r[3].Get("ticket"), ticket);
      EXPECT_EQ(r[4].call, "CloseConnection");
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(r[k].Get("result"), "0x00000000") << r[k].call;
        // Every entry has an object of its own.
        EXPECT_EQ(r[k].Get("object"), r[0].Get("object"));
      }
      // Compares with the entry just before, which is enough to show that the sender does not
      // carry its object over to the next entry.
      if (i > 0) {
        EXPECT_NE(r[0].Get("object"), journal[(i - 1) * 5].Get("object"));
      }
    }
  }

  Sheet sheet_;
  HookedSender sender_;
  RecordingView view_;
};

TEST_F(SubmitToStandIn, EveryEntryIsItsOwnConnectionSessionAndRequest) {
  // The date is the Sunday that ends the second week. Column 0 of week1 is therefore Monday
  // 2003-12-01 and column 6 of week2 is 2003-12-14.
  sheet_.week_ending = Date{2003, 12, 14};
  // Four days of 9 hours make 36, so Friday has 4 hours left up to 40 and 5 beyond. That day
  // becomes two entries with different pay items.
  sheet_.week1 = Grid({{"Adams:Kitchen", {"9", "9", "9", "9", "9", "", ""}}});
  // Hours are decimal: ".5" becomes PT0H30M, and 7.33 becomes 7 hours and 0.33 * 60 = 19.8
  // minutes. The Vacation row gets a pay item of its own.
  sheet_.week2 = Grid({{"Vacation", {"8", "", "", "", "", "", ""}},
                       {"Bob's Diner:Patio & Deck", {"", ".5", "", "", "", "", "7.33"}}});
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Sent);
  // Week 1 gives five days plus one for the split Friday, and week 2 gives three.
  EXPECT_EQ(r.entries_sent, 9);
  const std::string e = "Smith, John";
  const std::vector<TimeEntry> expected = {
      {"2003-12-01", e, "Adams:Kitchen", "PT9H", "Hourly Regular Rate"},
      {"2003-12-02", e, "Adams:Kitchen", "PT9H", "Hourly Regular Rate"},
      {"2003-12-03", e, "Adams:Kitchen", "PT9H", "Hourly Regular Rate"},
      {"2003-12-04", e, "Adams:Kitchen", "PT9H", "Hourly Regular Rate"},
      {"2003-12-05", e, "Adams:Kitchen", "PT4H", "Hourly Regular Rate"},
      {"2003-12-05", e, "Adams:Kitchen", "PT5H", "Overtime Hourly Rate"},
      {"2003-12-08", e, "Vacation", "PT8H", "Vacation"},
      {"2003-12-09", e, "Bob's Diner:Patio & Deck", "PT0H30M", "Hourly Regular Rate"},
      {"2003-12-14", e, "Bob's Diner:Patio & Deck", "PT7H19.8M", "Hourly Regular Rate"},
  };
  std::vector<std::string> documents;
  // The expected documents come from BuildTimeRequest itself, so this test covers which entries
  // are sent and that they arrive unchanged, not the layout of the document.
  for (const auto& entry : expected) documents.push_back(BuildTimeRequest(entry));
  ExpectCycles(documents);
  EXPECT_EQ(view_.events.back(), "status Ready.");
  EXPECT_NE(sender_.real.LastResponse().find("TimeTrackingAddRs"), std::string::npos);
}

TEST_F(SubmitToStandIn, AProcessorFailurePartWayKeepsWhatWasSent) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"Adams:Kitchen", {"8", "8", "8", "", "", "", ""}}});
  sheet_.week2 = Grid({{"Adams:Kitchen", {"8", "", "", "", "", "", ""}}});
  sender_.at = 2;
  // Injected just before the third entry, since a failure set before Run would hit the first
  // ProcessRequest.
  sender_.before = [&] { company_.InjectFailure("ProcessRequest", "0x80040408", "Kelvara is busy."); };
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Failed);
  EXPECT_EQ(r.entries_sent, 2);
  ASSERT_TRUE(r.failure);
  // The inner cast makes the code negative, -2147220472. Where long has 64 bits, a direct cast
  // would leave it positive and the comparison would fail.
  EXPECT_EQ(r.failure->number, static_cast<long>(static_cast<std::int32_t>(0x80040408)));
  EXPECT_EQ(view_.events.back(), "box[Error,excl] Kelvara is busy.");
  // Two whole cycles, then the failing request ends the third: no EndSession, no CloseConnection.
  const auto calls = Calls();
  // Two whole cycles of five plus the three calls of the broken one, so the third entry starts at
  // index 10. The entry of week 2 is not tried.
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 10, calls.end()),
            (std::vector<std::string>{"OpenConnection", "BeginSession", "ProcessRequest"}));
  EXPECT_EQ(company_.Journal().back().Get("injected"), "yes");
}

TEST_F(SubmitToStandIn, AFailingBeginSessionMakesNoFurtherCall) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"Adams:Kitchen", {"8", "8", "", "", "", "", ""}}});
  company_.InjectFailure("BeginSession", "0x80041004", "The company file cannot be opened.");
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Failed);
  EXPECT_EQ(r.entries_sent, 0);
  // A failed call ends the entry at once: neither EndSession nor CloseConnection follows.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OpenConnection", "BeginSession"}));
  EXPECT_EQ(view_.events.back(), "box[Error,excl] The company file cannot be opened.");
}

TEST_F(SubmitToStandIn, AFailureWithoutErrorInformationStillSaysWhatFailed) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"Adams:Kitchen", {"8", "", "", "", "", "", ""}}});
  // With no text and no error information to read, the message has to be made from the name of the
  // call and its code.
  company_.InjectFailure("EndSession", "0x80040408", "", false);
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Failed);
  EXPECT_EQ(view_.events.back(), "box[Error,excl] The request processor failed in EndSession (0x80040408).");
  // ProcessRequest had already gone through here, yet the failure while closing the session still
  // makes the whole submission fail.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OpenConnection", "BeginSession", "ProcessRequest", "EndSession"}));
}

TEST_F(SubmitToStandIn, AnEntryKelvaraRejectsStopsTheSubmissionWithItsMessage) {
  sheet_.week_ending = Date{2003, 12, 14};
  // The second row names a job the company does not know and falls on Wednesday, after two good
  // entries. Thursday's valid entry must not be sent.
  sheet_.week1 = Grid({{"Adams:Kitchen", {"8", "8", "", "", "", "", ""}},
                       {"Nobody:Nowhere", {"", "", "8", "", "", "", ""}},
                       {"Baker:Deck", {"", "", "", "8", "", "", ""}}});
  const SubmitResult r = Run();
  EXPECT_EQ(r.outcome, SubmitOutcome::Failed);
  EXPECT_EQ(r.entries_sent, 2);
  const auto journal = company_.Journal();
  // A refused entry differs from a failed call: the session and the connection are still closed,
  // which makes three cycles of five records.
  ASSERT_EQ(journal.size(), 15u) << "the rejected entry's cycle is complete; nothing after it";
  // Index 12 is the ProcessRequest of the third entry: 2 * 5 + 2.
  const auto status = ReadAnswerStatus(journal[12].Get("response"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->severity, "Error");
  EXPECT_NE(status->message.find("Nobody:Nowhere"), std::string::npos) << status->message;
  EXPECT_EQ(view_.events.back(), "box[Error,excl] " + status->message);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->description, status->message);
}

TEST_F(SubmitToStandIn, AnUnknownEmployeeIsRejectedAtTheFirstEntry) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"Adams:Kitchen", {"8", "8", "", "", "", "", ""}}});
  EXPECT_EQ(Run("Nobody, Known").outcome, SubmitOutcome::Failed);
  EXPECT_EQ(Calls().size(), 5u);
}

TEST_F(SubmitToStandIn, BadHoursSendNothing) {
  sheet_.week_ending = Date{2003, 12, 14};
  sheet_.week1 = Grid({{"Adams:Kitchen", {"8", "", "", "", "", "", ""}}});
  // The bad value, with a comma for the decimal point, sits in the last cell of the last week. All
  // hours therefore have to be checked before the first entry goes out.
  sheet_.week2 = Grid({{"Adams:Kitchen", {"", "", "", "", "", "", "7,5"}}});
  EXPECT_EQ(Run().outcome, SubmitOutcome::InvalidHours);
  EXPECT_TRUE(Calls().empty());
}

TEST(RequestProcessorSender, AProcessorThatIsNotInstalledFails) {
  // Declared before the sender so that COM is still initialised when the sender is destroyed.
  kvcom::ComInit com;
  RequestProcessorSender sender;
  const auto failure = sender.Send("<KVXML/>");
  ASSERT_TRUE(failure);
  // Failing HRESULTs are negative as signed numbers.
  EXPECT_LT(failure->number, 0);
  EXPECT_FALSE(failure->description.empty());
}

TEST(AnswerStatus, OnlyTheStatusAttributesAreRead) {
  struct Case {
    std::string text;
    std::optional<std::string> severity;  // empty: unreadable
    std::string message;
  };
  const std::string rs =
      "<TimeTrackingAddRs requestID=\"\" statusCode=\"3140\" statusSeverity=\"Error\" "
      "statusMessage=\"There is an invalid reference to &quot;Nobody&quot; &amp; co.\" />";
  // A missing statusMessage reads as an empty message, but a missing statusSeverity makes the
  // answer unreadable, as does a different response element. In the last case the entities
  // multiply by ten at each step, from 10 characters in a to 10,000 in d, and the answer is
  // refused.
  const Case cases[] = {
      {"<?xml version=\"1.0\" ?>\r\n<KVXML><KVXMLMsgsRs>" + rs + "</KVXMLMsgsRs></KVXML>", "Error",
       "There is an invalid reference to \"Nobody\" & co."},
      {"<KVXML><KVXMLMsgsRs><TimeTrackingAddRs statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">"
       "<TimeTrackingRet><TxnID>1</TxnID></TimeTrackingRet></TimeTrackingAddRs></KVXMLMsgsRs></KVXML>",
       "Info", "Status OK"},
      {"<KVXML><KVXMLMsgsRs><TimeTrackingAddRs statusCode=\"0\" statusSeverity=\"Warn\" /></KVXMLMsgsRs></KVXML>",
       "Warn", ""},
      // A document type declaration that names an outside file is not read.
      {"<!DOCTYPE KVXML SYSTEM 'file:///nonexistent/kvxml.dtd'><KVXML>" + rs + "</KVXML>", "Error",
       "There is an invalid reference to \"Nobody\" & co."},
      {"", std::nullopt, ""},
      {"not xml", std::nullopt, ""},
      {"<KVXML><KVXMLMsgsRs>" + rs, std::nullopt, ""},  // cut off
      {"<KVXML><KVXMLMsgsRs><CustomerQueryRs statusSeverity=\"Info\" /></KVXMLMsgsRs></KVXML>", std::nullopt, ""},
      {"<KVXML><TimeTrackingAddRs statusCode=\"0\" /></KVXML>", std::nullopt, ""},
      {"<!DOCTYPE KVXML [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
       "<KVXML><TimeTrackingAddRs statusSeverity=\"Info\" statusMessage=\"&d;\" /></KVXML>",
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto status = ReadAnswerStatus(c.text);
    if (!c.severity) {
      EXPECT_FALSE(status) << c.text;
      // CheckAnswer turns an unreadable answer into a failure with a fixed text, so it is not
      // taken for success.
      const auto failure = CheckAnswer(c.text);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->description, kUnreadableAnswer);
      continue;
    }
    ASSERT_TRUE(status) << c.text;
    EXPECT_EQ(status->severity, *c.severity);
    EXPECT_EQ(status->message, c.message);
    const auto failure = CheckAnswer(c.text);
    // Only the severity "Error" makes a failure of a readable answer; "Warn" passes like "Info".
    EXPECT_EQ(failure.has_value(), *c.severity == "Error");
    if (failure) {
      EXPECT_EQ(failure->description, c.message);
    }
  }
}

}  // namespace
}  // namespace timesheet

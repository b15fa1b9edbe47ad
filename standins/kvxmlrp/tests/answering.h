// A fixture that answers request documents from a copy of the demo company held in memory,
// with a fixed clock and a save that only counts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "company.h"
#include "requests.h"
#include "support.h"
#include "text/utf.h"

namespace kvxmlrp_test {

class Answering : public testing::Test {
 protected:
  Answering() : company_(kvxmlrp::Company::Load(DemoCompanyPath())) {}

  // Answers a request document given as UTF-8 text, passed on as UTF-16 as callers do.
  Response Answer(const std::string& request) {
    const auto doc = kvxmlrp::ParseXmlUtf16(kvtext::Utf8ToUtf16(request), kvxmlrp::Doctype::kExternalOnly);
    const auto set = kvxmlrp::ReadRequestSet(doc);
    const std::string text = kvxmlrp::AnswerRequests(set, company_, save_, clock_);
    Response r = ReadResponse(text);
    EXPECT_TRUE(NoEmptySimpleElements(r.doc.root)) << text;
    return r;
  }
  Response Query(const std::string& request_line) { return Answer(FoundationRequest({request_line})); }
  /// The first response of an answer (a copy: the answer may be a temporary), with its status
  /// checked.
  static kvxmlrp::XmlElement Ok(const Response& r) {
    EXPECT_EQ(Attr(r.At(0), "statusCode"), "0") << Attr(r.At(0), "statusMessage");
    return r.At(0);
  }

  kvxmlrp::Company company_;
  int saves_ = 0;
  std::function<void()> save_ = [this] { ++saves_; };
  kvxmlrp::Clock clock_{"2003-12-05T17:30:00", 1070645400};
};

}  // namespace kvxmlrp_test

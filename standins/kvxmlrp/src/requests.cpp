/*
 * Turns a parsed kvXML request document into the text of its answer. ReadRequestSet checks the
 * frame and gathers pointers to the request elements; AnswerRequests then sends each one through
 * Answer, which tries the table of names before the list queries. A handler writes its records
 * into a body writer of its own and returns a Status, and the response element is put together
 * from the two afterwards. A RequestSet points into the XmlDocument it was read from, so that
 * document must outlive it and stay unchanged.
 */
#include "requests.h"

#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

#include "list_queries.h"
#include "transactions.h"

#include "text/numbers.h"
#include "text/utf.h"

namespace kvxmlrp {

namespace {

using Handler = std::function<Status(const XmlElement& rq, const Context& cx)>;

// Every request the stand-in answers by name; the list queries, named after their many kinds,
// follow from the name.
const std::unordered_map<std::string, Handler>& Handlers() {
  // Built on the first call and never freed, so a late caller at program exit still finds the
  // table intact.
  static const auto* handlers = [] {
    auto* h = new std::unordered_map<std::string, Handler>;
    for (const char* single : {"Company", "Host", "Preferences"}) {
      const std::string ret = std::string(single) + "Ret";
      (*h)[std::string(single) + "QueryRq"] = [ret](const XmlElement& rq, const Context& cx) {
        // The record name is captured by value because the handler outlives this pass of the loop;
        // "Host" gives HostQueryRq and HostRet.
        return SingleRecordQuery(rq, cx, ret);
      };
    }
    for (const TxnRequest& r : TxnRequests()) {
      // Only this pointer is captured: it leads into the static table of kinds, while r goes away
      // with the vector that TxnRequests returned.
      const TxnKind* kind = r.kind;
      if (r.add)
        (*h)[r.name] = [kind](const XmlElement& rq, const Context& cx) { return AddTransaction(*kind, rq, cx); };
      else
        (*h)[r.name] = [kind](const XmlElement& rq, const Context& cx) { return QueryTransactions(*kind, rq, cx); };
    }
    return h;
  }();
  return *handlers;
}

Status Answer(const XmlElement& rq, const Context& cx) {
  if (const auto it = Handlers().find(rq.name); it != Handlers().end()) return it->second(rq, cx);
  if (const auto kinds = ListedKinds(rq.name); !kinds.empty()) return ListQuery(rq, cx, kinds);
  return Error(status::kNotSupported, rq.name + " is not supported by the stand-in.");
}

}  // namespace

RequestSet ReadRequestSet(const XmlDocument& doc) {
  // A document without a document type passes; only a different one is refused.
  if (doc.has_doctype && doc.doctype_name != "KVXML")
    throw RequestError("the document type is " + Quote(doc.doctype_name) + ", not KVXML.");
  if (doc.root.name != "KVXML") throw RequestError("the root element is " + Quote(doc.root.name) + ", not KVXML.");
  if (doc.root.HasText() || doc.root.children.size() != 1 || doc.root.children[0].name != "KVXMLMsgsRq")
    throw RequestError("KVXML must hold exactly one KVXMLMsgsRq.");
  const XmlElement& msgs = doc.root.children[0];
  RequestSet set;
  // Without the attribute the default, kStop, stays. The comparison is exact, so an empty value or
  // other letter case throws.
  if (const std::string* on_error = msgs.Attribute("onError")) {
    if (*on_error == "stopOnError")
      set.on_error = RequestSet::OnError::kStop;
    else if (*on_error == "continueOnError")
      set.on_error = RequestSet::OnError::kContinue;
    else if (*on_error == "rollbackOnError")
      set.on_error = RequestSet::OnError::kRollback;
    else
      throw RequestError(Quote(*on_error) + " is not a valid onError.");
  }
  if (msgs.HasText()) throw RequestError("KVXMLMsgsRq holds text.");
  for (const auto& rq : msgs.children) {
    const std::string_view n = rq.name;
    // A bare "Rq" is refused as well, so AnswerRequests can cut two characters and still has a
    // name left.
    if (n.size() <= 2 || n.substr(n.size() - 2) != "Rq")
      throw RequestError("KVXMLMsgsRq holds " + Quote(n) + ", which is no request.");
    set.requests.push_back(&rq);
  }
  return set;
}

Clock Now() {
  Clock c;
  const std::time_t t = std::time(nullptr);
  // Both fields come from the one reading t, so they name the same second.
  c.epoch_seconds = static_cast<long long>(t);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto two = [&](int v) {
    // Writes exactly two digits, 7 as "07", and holds only for 0 to 99.
    c.date_time += static_cast<char>('0' + v / 10);
    c.date_time += static_cast<char>('0' + v % 10);
  };
  kvtext::AppendInt(tm.tm_year + 1900, c.date_time);
  c.date_time += '-';
  // tm_mon counts from 0, so January needs the 1 added.
  two(tm.tm_mon + 1);
  c.date_time += '-';
  two(tm.tm_mday);
  c.date_time += 'T';
  two(tm.tm_hour);
  c.date_time += ':';
  two(tm.tm_min);
  c.date_time += ':';
  two(tm.tm_sec);
  return c;
}

std::string AnswerRequests(const RequestSet& set, Company& company, const std::function<void()>& save,
                           const Clock& clock) {
  Writer doc(0);
  std::string out = "<?xml version=\"1.0\" ?>\r\n";
  doc.Open("KVXML");
  doc.Open("KVXMLMsgsRs");
  for (const XmlElement* rq : set.requests) {
    // The two open elements put doc at depth 2, where the response element goes; its content
    // therefore starts at depth 3, six spaces in.
    Writer body(doc.Depth() + 1);
    const Status s = Answer(*rq, Context{company, save, clock, body});
    std::vector<std::pair<std::string, std::string>> attributes;
    if (const std::string* id = rq->Attribute("requestID")) attributes.emplace_back("requestID", *id);
    attributes.emplace_back("statusCode", kvtext::FormatInt(s.code));
    attributes.emplace_back("statusSeverity", s.Severity());
    attributes.emplace_back("statusMessage", s.message);
    const std::string rs = rq->name.substr(0, rq->name.size() - 2) + "Rs";
    if (body.IsEmpty()) {
      doc.Empty(rs, attributes);
    } else {
      doc.Open(rs, attributes);
      doc.Append(body);
      doc.Close(rs);
    }
    // The failed request has its response by now, and those after it get none. A query without
    // matches has status 1, which is no error, so the set goes on.
    if (s.IsError() && set.on_error != RequestSet::OnError::kContinue) break;
  }
  doc.Close("KVXMLMsgsRs");
  doc.Close("KVXML");
  out += doc.Text();
  return out;
}

}  // namespace kvxmlrp

// Answering kvXML request documents from a company.
//
// Both forms of request document are read: the one the foundation classes write and the
// time sheet's own (indented, requestID=""). The answer is a kvXML response document: the
// declaration, KVXML, KVXMLMsgsRs and one <Name>Rs per request with the attributes requestID
// (as the request gave it), statusCode, statusSeverity and statusMessage; records as the
// returned-record elements of their kind. A response without content is one empty element,
// and no simple element is ever written empty, since readers take such an element for an
// aggregate. Non-ASCII characters go out as character references, so the document reads
// the same whatever encoding a reader assumes.
//
// Every list query of the object model is answered: "<Name>QueryRq" with the company's
// "<Name>Ret" records in file order, the entity, item and terms queries with the records of
// their kinds in the order of their OR choice's alternatives, the company, host and preferences
// queries with the one record the company holds. Records are chosen by ListID, by FullName
// (matched against FullName, else Name, else a sales representative's Initial) or by the
// filter: MaxReturned, ActiveStatus (records without IsActive always pass), the modified-date
// range, NameFilter and NameRangeFilter, and the family filters that the object model writes
// (TotalBalanceFilter of customers and vendors, AccountType of accounts, DoneStatus of
// to-dos). Any other element, a filter of another family included, is answered with status
// 3000 rather than ignored, so that a caller never takes an unfiltered answer for a filtered
// one. A query that finds nothing is status 1 without content.
//
// The additions and queries of the transaction kinds (transactions.h) are answered from the
// company's transaction store. Requests are found by name in one table; any other request is
// answered with status 3250.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "company.h"
#include "response_writer.h"
#include "xml.h"

namespace kvxmlrp {

/// The document is not a kvXML request document at all (no answer can be given).
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RequestSet {
  enum class OnError { kStop, kContinue, kRollback };
  OnError on_error = OnError::kStop;
  std::vector<const XmlElement*> requests;  // the <Name>Rq elements, in document order
};

/// Checks the frame of a request document; RequestError says what is wrong.
RequestSet ReadRequestSet(const XmlDocument& doc);

/// The time of day now.
Clock Now();

/// Answers every request of the set against `company`; `save` writes the company after each
/// addition (it throws CompanyError when it cannot). Processing stops after the first request
/// that fails unless the set says continueOnError (rollbackOnError stops too; additions made
/// before the failure stay).
std::string AnswerRequests(const RequestSet& set, Company& company, const std::function<void()>& save,
                           const Clock& clock);

}  // namespace kvxmlrp

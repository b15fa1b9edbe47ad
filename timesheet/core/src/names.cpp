/*
 * Fetches the customer or employee list through a session manager and turns it into names to
 * choose from. RunQuery sends one request and keeps the returned records in Results;
 * ProcessResults, called after it, reads their names into names_, using the type that RunQuery
 * stored. JobChoices and EmployeeChoices then filter such a list. Inside, failures travel as
 * LoadFailure: RunQuery reports its own to the user and the log, while ProcessResults hands its
 * failure back to the caller.
 */
#include "timesheet/names.h"

#include <new>
#include <unordered_set>

#include "com/bstr.h"
#include "com_failure.h"
#include "com/errorinfo.h"
#include "kvfc1/enum_interfaces.h"
#include "kvfc1/errors.h"
#include "kvfc1/client.h"
#include "text/numbers.h"
#include "text/utf.h"
#include "timesheet/texts.h"

namespace timesheet {

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;

// A failure inside the list load: its number and description.
struct LoadFailure {
  long number;
  std::string description;
};

// Runs one call of the foundation classes; a failure carries the call's code and the text
// of the error information it set (or a text of our own when it set none).
template <class F>
void Call(F&& f) {
  // Clears the thread's error information first, so that a description left by an earlier call is
  // not attached to a failure of this one.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = f();
  if (SUCCEEDED(hr)) return;
  Failure failure = detail::ComFailure(hr, "Automation error");
  throw LoadFailure{failure.number, std::move(failure.description)};
}

// Thrown for a null session manager and where a call succeeded but handed back no object.
LoadFailure ObjectNotSet() { return LoadFailure{kErrObjectNotSet, "Object variable not set"}; }

// Keys compare without regard to letter case (ASCII and Latin-1 letters).
std::u16string FoldKey(std::string_view text) {
  std::u16string key = kvtext::Utf8ToUtf16(text);
  for (char16_t& c : key) {
    // Capitals in both ranges lie 0x20 below their small letters: U+00C9 becomes U+00E9. U+00D7 is
    // left out because it is the multiplication sign. Letters outside these ranges are compared as
    // they are.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 0x20);
  }
  return key;
}

// The value of a string child: present-but-empty reads as "" (an employee record whose name
// element has no text must not end the program).
template <class Value>
std::string ValueText(Value* value) {
  Bstr text;
  const HRESULT hr = value->GetValue(text.Out());
  // Tested before FAILED so that an empty element never becomes a LoadFailure. KeyOf has no such
  // exception, since a record without a key cannot be told apart from others.
  if (hr == kvfc1::KV_E_SET_EMPTY) return std::string();
  if (FAILED(hr)) {
    Failure f = detail::ComFailure(hr, "Automation error");
    throw LoadFailure{f.number, std::move(f.description)};
  }
  return text.Utf8();
}

// A record's key: any failure of its value, an element present but empty included, fails
// the query.
template <class Value>
std::u16string KeyOf(Value* value) {
  Bstr text;
  Call([&] { return value->GetValue(text.Out()); });
  return FoldKey(text.Utf8());
}

}  // namespace

// What one successful query returned. Entries are held as IUnknown so that customers and employees
// fit the same list; ProcessResults asks each for its real interface according to type_.
struct RecordQuery::Results {
  std::vector<ComPtr<IUnknown>> entries;  // in the order of the response
  std::unordered_set<std::u16string> keys;

  // Adds the record under `key`; a key already held fails the query.
  void Add(std::u16string key, IUnknown* record) {
    // The key arrives already folded, so "Main Office" and "MAIN OFFICE" count as the same key.
    // The record is appended only after the key was accepted.
    if (!keys.insert(std::move(key)).second)
      throw LoadFailure{kErrDuplicateKey, "This key is already associated with an element of this collection"};
    entries.emplace_back(record);
  }
};

const char* QueryTypeName(QueryType type) { return type == QueryType::Customer ? "Customer" : "Employee"; }

// Shows a failure to the user and logs it. Normally the description is shown and `extra` goes only
// to the log.
void ReportError(MessageSink& ui, const Log& log, std::string_view number, std::string_view description,
                 std::string_view extra) {
  std::string text = "Error: ";
  text += number;
  text += "\r\n";
  // The search is case-sensitive. On a match the user sees `extra` in place of the description,
  // and the log gets a fixed line without number or description.
  if (description.find("registry") != std::string_view::npos) {
    text += extra;
    ui.ShowMessage(text, kTitleError, MessageIcon::Critical);
    log.Write("Registry Error");
    return;
  }
  text += description;
  ui.ShowMessage(text, kTitleError, MessageIcon::Critical);
  std::string line(number);
  line += ' ';
  line += description;
  line += ' ';
  line += extra;
  log.Write(line);
}

RecordQuery::RecordQuery(MessageSink& ui, const Log& log) : ui_(ui), log_(log) {}
RecordQuery::~RecordQuery() = default;

// Zero until a query has been answered with status 0.
std::size_t RecordQuery::ResultCount() const { return results_ ? results_->entries.size() : 0; }

// Returns true only if the answer had status 0 and each record was stored. Status 1, no records,
// is just logged; other codes are shown to the user. Failed calls end in ReportError, so a caller
// that gets false has nothing left to report.
bool RecordQuery::RunQuery(IKVSessionManager* manager, QueryType type) {
  type_ = type;
  try {
    // The inner try turns std::bad_alloc into a LoadFailure, so that the outer handler reports
    // both in the same way.
    try {
      if (!manager) throw ObjectNotSet();
      ComPtr<IMsgSetRequest> set;
      Call([&] { return manager->CreateMsgSetRequest(1, 0, set.GetAddressOf()); });
      ComPtr<IAttributesRqSet> attributes;
      Call([&] { return set->get_Attributes(attributes.GetAddressOf()); });
      Call([&] { return attributes->put_OnError(roeContinue); });
      if (type == QueryType::Customer) {
        ComPtr<ICustomerQuery> query;
        Call([&] { return set->AppendCustomerQueryRq(query.GetAddressOf()); });
        ComPtr<IORCustomerListQuery> choice;
        Call([&] { return query->get_ORCustomerListQuery(choice.GetAddressOf()); });
        ComPtr<ICustomerListFilter> filter;
        Call([&] { return choice->get_CustomerListFilter(filter.GetAddressOf()); });
        ComPtr<IKVENActiveStatusType> status;
        Call([&] { return filter->get_ActiveStatus(status.GetAddressOf()); });
        Call([&] { return status->SetValue(asAll); });
      } else {
        ComPtr<IEmployeeQuery> query;
        Call([&] { return set->AppendEmployeeQueryRq(query.GetAddressOf()); });
      }

      ComPtr<IMsgSetResponse> response_set;
      Call([&] { return manager->DoRequests(set.Get(), response_set.GetAddressOf()); });
      if (!response_set) throw ObjectNotSet();
      ComPtr<IResponseList> list;
      Call([&] { return response_set->get_ResponseList(list.GetAddressOf()); });
      ComPtr<IResponse> response;
      // The set carries a single request, so its answer is the entry at index 0.
      Call([&] { return list->GetAt(0, response.GetAddressOf()); });
      LONG code = 0;
      Call([&] { return response->get_StatusCode(&code); });

      if (code == 0) {
        // Set up before the records are read. If one of them fails, the records added so far stay,
        // and ProcessResults still makes names of them.
        results_ = std::make_unique<Results>();
        has_results_ = true;
        ComPtr<IKVBase> detail;
        Call([&] { return response->get_Detail(detail.GetAddressOf()); });
        // A response element without content carries no list: reading its count fails.
        if (!detail) throw ObjectNotSet();
        if (type == QueryType::Customer) {
          ComPtr<ICustomerRetList> records;
          Call([&] { return detail.As(&records); });
          LONG count = 0;
          Call([&] { return records->Count(&count); });
          for (LONG i = 0; i < count; ++i) {
            ComPtr<ICustomerRet> record;
            Call([&] { return records->GetAt(i, record.GetAddressOf()); });
            ComPtr<IKVStringType> full_name;
            Call([&] { return record->get_FullName(full_name.GetAddressOf()); });
            if (!full_name) throw ObjectNotSet();
            // Customers are keyed by full name, so two that differ only in letter case fail the
            // query.
            results_->Add(KeyOf(full_name.Get()), record.Get());
          }
        } else {
          ComPtr<IEmployeeRetList> records;
          Call([&] { return detail.As(&records); });
          LONG count = 0;
          Call([&] { return records->Count(&count); });
          for (LONG i = 0; i < count; ++i) {
            ComPtr<IEmployeeRet> record;
            Call([&] { return records->GetAt(i, record.GetAddressOf()); });
            ComPtr<IKVIDType> id;
            Call([&] { return record->get_ListID(id.GetAddressOf()); });
            if (!id) throw ObjectNotSet();
            // Employees are keyed by ListID, not by name, so two people with the same name can
            // both be listed.
            results_->Add(KeyOf(id.Get()), record.Get());
          }
        }
        return true;
      }
      if (code == 1) {
        log_.Write(std::string("No records found for ") + QueryTypeName(type));
        return false;
      }
      Bstr message, severity;
      Call([&] { return response->get_StatusMessage(message.Out()); });
      Call([&] { return response->get_StatusSeverity(severity.Out()); });
      ui_.ShowMessage("Error occured.  Status Code = " + kvtext::FormatInt(code) + ", Status Message = " +
                          message.Utf8() + ", Status Severity = " + severity.Utf8(),
                      kTitleMessageFromKelvara, MessageIcon::Exclamation);
      return false;
    } catch (const std::bad_alloc&) {
      throw LoadFailure{7, "Out of memory"};
    }
  } catch (const LoadFailure& f) {
    ReportError(ui_, log_, kvtext::FormatInt(f.number), f.description, "");
    return false;
  }
}

// Copies the record names into names_ from name_index_ onward. The index is a member and is not
// reset here, so a further call continues behind the names of the previous one. Without results
// nothing is stored and a count of 0 is logged.
std::optional<Failure> RecordQuery::ProcessResults() {
  try {
    const std::size_t n = ResultCount();
    if (results_) {
      for (const auto& entry : results_->entries) {
        std::string name;
        bool store = true;
        if (type_ == QueryType::Customer) {
          ComPtr<ICustomerRet> record;
          Call([&] { return entry.As(&record); });
          ComPtr<IKVStringType> full_name;
          Call([&] { return record->get_FullName(full_name.GetAddressOf()); });
          if (!full_name) throw ObjectNotSet();
          name = ValueText(full_name.Get());
        } else {
          ComPtr<IEmployeeRet> record;
          Call([&] { return entry.As(&record); });
          ComPtr<IKVStringType> last, first;
          Call([&] { return record->get_LastName(last.GetAddressOf()); });
          if (last) name = ValueText(last.Get());
          Call([&] { return record->get_FirstName(first.GetAddressOf()); });
          // Gives "Last, First". With no first name element the last name stands alone; with no
          // last name the text begins with the comma.
          if (first) name += ", " + ValueText(first.Get());
          // A nameless employee leaves its slot as it was, yet the index below still moves on.
          // Customers are stored even when the name is empty.
          store = !name.empty();
        }
        // Records beyond the last slot are counted but have no place in the list.
        if (store && name_index_ >= 0 && static_cast<std::size_t>(name_index_) < names_.size())
          names_[static_cast<std::size_t>(name_index_)] = name;
        ++name_index_;
      }
    }
    // The count comes from the results, so it includes records that got no slot or had no name.
    log_.Write(kvtext::FormatInt(static_cast<std::int64_t>(n)) + " " + QueryTypeName(type_) +
               " records inserted into database.");
    return std::nullopt;
  } catch (const LoadFailure& f) {
    return Failure{f.number, f.description};
  } catch (const std::bad_alloc&) {
    return Failure{7, "Out of memory"};
  }
}

// Keeps names with a colon, such as "Client:Job", and those containing "Vacation" or "Holiday" in
// exactly that spelling. A plain "Client" is dropped, and so are empty slots.
std::vector<std::string> JobChoices(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (name.find(':') != std::string::npos || name.find("Vacation") != std::string::npos ||
        name.find("Holiday") != std::string::npos)
      out.push_back(name);
  return out;
}

// Drops the empty slots, so the choice list has no blank lines; the order is kept.
std::vector<std::string> EmployeeChoices(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (!name.empty()) out.push_back(name);
  return out;
}

}  // namespace timesheet

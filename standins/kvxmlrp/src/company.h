// The company file of the stand-in: an XML file of records in a format of our own.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <?KVLastTxnNumber 17?>                 only when it is above every number held
//   <KVCompanyFile CompanyName="...">
//     <Customer ListID="..." TimeCreated="..." TimeModified="..." EditSequence="..." Name="Adams"
//               IsActive="true" Phone="...">
//       <BillAddress><Addr1>...</Addr1><City>...</City></BillAddress>
//       <Customer ListID="..." ... Name="Kitchen" .../>          a job: full name "Adams:Kitchen"
//     </Customer>
//     <Employee .../>  <ItemService .../>  <PayrollItemWage .../>
//     <Records>
//       <AccountRet><ListID>...</ListID> ... </AccountRet>
//       <CompanyRet> ... </CompanyRet>  <HostRet> ... </HostRet>  <PreferencesRet> ... </PreferencesRet>
//     </Records>
//     <Transactions>
//       <TimeTrackingRet><TxnID>...</TxnID> ... </TimeTrackingRet>
//       <InvoiceRet> ... <InvoiceLineRet> ... </InvoiceLineRet></InvoiceRet>
//     </Transactions>
//   </KVCompanyFile>
//
// The list kinds the stand-in does something with (customers and jobs, employees, service items
// and payroll wage items, which time-tracking additions name) are records of their own form: a
// record's simple fields are attributes named as the kvXML elements of its returned record
// (CustomerRet, EmployeeRet, ItemServiceRet, PayrollItemWageRet); its aggregate fields
// (addresses, references, sales details) are child elements holding kvXML content. Customers and service items nest: a
// nested record is a child of the enclosing one (FullName "Parent:Child", Sublevel its depth,
// ParentRef the enclosing record). FullName, ParentRef and Sublevel are never stored; they
// follow from the nesting.
//
// The stand-in only answers queries for every other kind (and finds the classes that
// time-tracking additions name), so their records are kept under Records exactly as a response
// carries them: the returned-record element (AccountRet, VendorRet, ItemGroupRet ...) with its
// kvXML content in document order, FullName, ParentRef and Sublevel included, copied into
// responses as it stands. Each list record needs ListID, TimeCreated, TimeModified and
// EditSequence; identifiers and names are unique within a kind. The company, host and
// preferences records are kept the same way, one of each at most.
//
// Transactions of every kind are kept in one store under Transactions, as returned records
// too (lines included), in the order they were added. Each needs TxnID, TimeCreated,
// TimeModified, EditSequence, TxnNumber and TxnDate; transaction identifiers are unique across
// all kinds, and so are the numbers new transactions get: a new TxnID, TxnNumber or TxnLineID
// never repeats one handed out before, deleted ones included. New numbers count on from the
// highest one ever handed out, which is the highest held unless that transaction was deleted;
// then the KVLastTxnNumber processing instruction keeps it (an instruction, not an element or
// attribute, so that readers which know nothing of it skip it). Time-tracking entries of older
// files, <TimeTracking TxnID="..." .../> records of the stand-in's own form, are read into the
// store.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file/writer_lock.h"
#include "xml.h"

namespace kvxmlrp {

struct CompanyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Kind { kCustomer, kEmployee, kItemService, kPayrollItemWage };

enum class FieldKind {
  kValue,      // an attribute in the file, a simple element in a response
  kAggregate,  // a child element in the file, copied into a response as it stands
  kFullName,   // derived
  kParentRef,  // derived
  kSublevel,   // derived
};

struct FieldSchema {
  const char* name;
  FieldKind kind;
  bool required;
};

struct KindSchema {
  Kind kind;
  const char* element;      // in the company file: "Customer"
  const char* ret_element;  // in responses: "CustomerRet"
  const char* id_field;     // "ListID" or "TxnID"
  bool nests;               // records may hold records of the same kind
  const FieldSchema* fields;  // in response order
  std::size_t field_count;
};

const KindSchema& SchemaOf(Kind kind);
/// The kind kept in the stand-in's own form whose returned record is `ret_element`.
std::optional<Kind> OwnKindOf(std::string_view ret_element);

/// One record of the kinds above; `element` holds its attributes and aggregate children
/// (nested records are kept apart, by index).
struct Record {
  XmlElement element;
  int parent = -1;  // index of the enclosing record of the same kind
  int sublevel = 0;
  std::string full_name;

  const std::string& Id(const KindSchema& schema) const;
  /// An attribute's value, or "" when the record has none.
  std::string Value(std::string_view field) const;
  bool IsActive() const;  // "true" or "1"
};

/// A record kept as its returned-record element.
struct ReturnedRecord {
  XmlElement element;  // <AccountRet> with its kvXML content
  std::string id;      // its ListID; "" for the company, host and preferences records
  /// What selections by FullName and the name filters match: the FullName, else the Name,
  /// else the Initial (sales representatives); "" for records without any (to-dos).
  std::string name;

  /// The text of a simple child element, "" when the record has none.
  std::string Value(std::string_view field) const;
};

/// A transaction as its returned-record element.
struct Transaction {
  XmlElement element;  // <InvoiceRet> with its kvXML content
  std::string id;      // its TxnID
  long long number = 0;  // its TxnNumber

  /// The text of a simple child element, "" when the record has none.
  std::string Value(std::string_view field) const;
};

/// A list record as a reference names it.
struct Named {
  std::string list_id, full_name;
};

/// True for the returned-record elements that Records may hold.
bool IsReturnedKind(std::string_view ret_element);
/// True for the kinds of which a company has one record rather than a list (CompanyRet,
/// HostRet, PreferencesRet).
bool IsSingleRecordKind(std::string_view ret_element);

class Company {
 public:
  /// Reads a company file; CompanyError says what is wrong with it (what is not a regular
  /// file, a FIFO or a device, cannot be opened).
  static Company Load(const std::string& path);
  static Company Parse(std::string_view bytes);

  /// The file's text.
  std::string Serialize() const;
  /// Replaces the file whole (kvfile::ReplaceFile), keeping its mode; a file that the user may
  /// not write is left as it is (CompanyError). A link at `path` is replaced, not followed:
  /// LockedCompany saves to the file it leads to.
  void Save(const std::string& path) const;

  const std::vector<Record>& Records(Kind kind) const { return records_[Index(kind)]; }

  /// The record whose full name (list kinds) matches without regard to ASCII letter case.
  const Record* FindByFullName(Kind kind, std::string_view full_name) const;
  const Record* FindById(Kind kind, std::string_view id) const;

  /// The records kept as returned-record elements of that kind, in file order.
  std::vector<const ReturnedRecord*> Returned(std::string_view ret_element) const;
  /// The one of that kind with the identifier, or (for an empty `id`) whose name matches
  /// without regard to ASCII letter case; null when there is none.
  const ReturnedRecord* FindReturned(std::string_view ret_element, std::string_view id,
                                     std::string_view name) const;

  /// The list record of kind `ret_element` (either form) with the identifier, or (for an
  /// empty `id`) whose name matches without regard to ASCII letter case.
  std::optional<Named> FindListed(std::string_view ret_element, std::string_view id, std::string_view name) const;

  /// Every transaction, in the order added.
  const std::vector<Transaction>& Transactions() const { return transactions_; }
  /// The transactions of one kind, in the order added.
  std::vector<const Transaction*> Transactions(std::string_view ret_element) const;
  const Transaction* FindTransaction(std::string_view txn_id) const;
  /// Appends a transaction; its identifier must be new.
  void AddTransaction(Transaction t);
  void RemoveLastTransaction();
  /// The highest TxnNumber held across all kinds, 0 when there is none.
  long long MaxTxnNumber() const;
  /// The highest TxnNumber the file ever held, deleted transactions' included: a new
  /// transaction's number lies above it.
  long long LastTxnNumber() const { return last_txn_number_; }
  /// The transaction with the identifier, to be changed in place (its identifier stays); null
  /// when there is none.
  Transaction* TransactionToChange(std::string_view txn_id);
  /// Removes the transaction with the identifier; false when there is none.
  bool RemoveTransaction(std::string_view txn_id);

  enum class Removal { kRemoved, kUnknown, kHoldsRecords };
  /// Removes the list record of kind `ret_element` (either form) with the identifier, and gives
  /// its full name (or name) in `name`. A record that holds records of its own stays (they
  /// would lose their place).
  Removal RemoveListed(std::string_view ret_element, std::string_view id, std::string& name);

 private:
  static std::size_t Index(Kind kind) { return static_cast<std::size_t>(kind); }
  void AddRecord(const KindSchema& schema, const XmlElement& element, int parent);
  void AddReturned(const XmlElement& element);
  void AddTransactionFromFile(const XmlElement& element);
  void Remember(const KindSchema& schema, std::size_t index);
  void Reindex(const KindSchema& schema);
  void ReindexTransactions();
  void SerializeRecords(const KindSchema& schema, const std::vector<std::size_t>& which,
                        const std::vector<std::vector<std::size_t>>& nested, int depth, std::string& out) const;

  static constexpr std::size_t kKindCount = 4;
  std::string company_name_;
  std::vector<Record> records_[kKindCount];
  // Look-ups by identifier and by full name (ASCII letters folded to lower case).
  std::unordered_map<std::string, std::size_t> by_id_[kKindCount];
  std::unordered_map<std::string, std::size_t> by_name_[kKindCount];
  std::vector<ReturnedRecord> returned_;  // file order
  std::vector<Transaction> transactions_;  // file order
  std::unordered_map<std::string, std::size_t> transaction_by_id_;
  long long last_txn_number_ = 0;
};

/// A company file held under its writers' lock for the lifetime of the object, so that
/// read-check-add-write sequences of several objects and processes never lose an addition.
/// A company named through links is the file they lead to, found once (kvfile::FollowLinks): it is
/// read, locked and replaced in its own folder, and the links stay. When where they lead
/// cannot be told (a loop of links), the company cannot be opened (CompanyError).
/// The lock is "<company file>.lock" (kvfile::WriterLock: opened only by those who may write
/// the file, waited for within a bound). When it cannot be taken the file is still read (a save
/// replaces it whole, so a reader never sees half of one), but saving throws CompanyError: an
/// unserialised load-add-save would lose concurrent additions.
class LockedCompany {
 public:
  explicit LockedCompany(const std::string& path);
  LockedCompany(const LockedCompany&) = delete;
  LockedCompany& operator=(const LockedCompany&) = delete;

  Company& Get() { return company_; }
  void Save();

 private:
  std::string path_;         // the file itself, where links at the name given lead
  kvfile::WriterLock lock_;  // taking it removed the temporary files of writers that died mid-save
  Company company_;
};

/// "yyyy-mm-dd" naming a real calendar day.
bool IsValidDate(std::string_view text);
/// "yyyy-mm-ddThh:mm:ss".
bool IsValidDateTime(std::string_view text);
/// ASCII-case-insensitive comparison (names are matched that way).
int CompareNames(std::string_view a, std::string_view b);

}  // namespace kvxmlrp

/*
 * Deletes list records and transactions and voids transactions, for requests that name a kind and
 * an identifier. Each of the three handlers checks the request with ReadTarget, keeps a copy of
 * the whole company, changes the company in memory and saves it through SaveOrRestore. When the
 * save fails with a CompanyError the copy goes back, so that memory does not run ahead of the
 * file. The response fields are written only after a successful save.
 */
#include "deletions.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "company.h"
#include "criteria.h"
#include "text/numbers.h"
#include "transactions.h"

namespace kvxmlrp {

namespace {

// Adding "Ret" to one of these words gives the returned-record element that Company looks records
// up by, such as "CustomerRet", so the spelling must agree with those element names.
constexpr std::string_view kListDelTypes[] = {
    "Account",       "Customer",         "Employee",        "OtherName",       "Vendor",
    "StandardTerms", "DateDrivenTerms",  "Class",           "SalesRep",        "CustomerType",
    "VendorType",    "JobType",          "CustomerMsg",     "PaymentMethod",   "ShipMethod",
    "SalesTaxCode",  "ToDo",             "ItemService",     "ItemNonInventory", "ItemOtherCharge",
    "ItemInventory", "ItemSubtotal",     "ItemDiscount",    "ItemPayment",     "ItemSalesTax",
    "ItemSalesTaxGroup", "ItemGroup"};
constexpr std::string_view kTxnDelTypes[] = {
    "Invoice",       "Estimate",      "SalesReceipt", "CreditMemo",       "ReceivePayment",
    "Charge",        "ChargeCredit",  "PurchaseOrder", "Bill",            "VendorCredit",
    "TimeTracking",  "Check",         "CreditCardCharge", "CreditCardCredit", "JournalEntry"};
// A subset of the kinds that can be deleted: Estimate, ReceivePayment, Charge, ChargeCredit,
// PurchaseOrder and TimeTracking are left out and cannot be voided.
constexpr std::string_view kTxnVoidTypes[] = {
    "Invoice", "SalesReceipt", "CreditMemo", "Bill", "VendorCredit", "Check", "CreditCardCharge",
    "CreditCardCredit", "JournalEntry"};

// What a request names: its kind, and the identifier of the record.
struct Target {
  std::string kind, id;
};

// Reads "<kind element>" (one of `kinds`) and then "<id element>", each once.
std::optional<Status> ReadTarget(const XmlElement& rq, const char* kind_element, std::span<const std::string_view> kinds,
                                 const char* id_element, Target& out) {
  const CriteriaReader reader(rq.name);
  if (rq.HasText()) return Invalid(reader.Where() + "unexpected text.");
  bool kind_given = false, id_given = false;
  for (const auto& c : rq.children) {
    // Testing id_given as well enforces the order: a kind that follows the identifier is refused
    // as unexpected.
    if (c.name == kind_element && !kind_given && !id_given) {
      if (auto s = reader.Text(c, out.kind)) return s;
      if (std::find(kinds.begin(), kinds.end(), out.kind) == kinds.end())
        return Invalid(reader.Where() + Quote(out.kind) + " is not a valid " + c.name + ".");
      kind_given = true;
    } else if (c.name == id_element && !id_given) {
      if (auto s = reader.Text(c, out.id)) return s;
      id_given = true;
    } else {
      return reader.Unexpected(c);
    }
  }
  // The kind comes first here, so an empty request is told that the kind is missing.
  for (auto [given, name] : {std::pair{kind_given, kind_element}, std::pair{id_given, id_element}})
    if (!given) return Invalid(reader.Where() + name + " is missing.");
  return std::nullopt;
}

Status NotFound(const Target& t) {
  return Error(status::kNotFound, "There is no " + t.kind + " with the identifier " + Quote(t.id) + ".");
}

// Saves the company, or puts back what it held before and says why it could not be saved.
std::optional<Status> SaveOrRestore(const Context& cx, Company& before, const std::string& what) {
  try {
    cx.save();
    return std::nullopt;
  } catch (const CompanyError& e) {
    // This moves the copy out, so the caller must not use `before` after a failure. Pointers to
    // records taken before the call no longer hold either.
    cx.company = std::move(before);
    return Error(status::kNotStored, what + " " + e.what());
  }
}

// Amounts of a transaction and of its lines: every element whose name ends in "Amount", and
// the totals and balances that are amounts by another name.
bool IsAmount(std::string_view name) {
  constexpr std::string_view kSuffix = "Amount";
  // The size test keeps the start position of substr from wrapping on names shorter than the
  // suffix.
  if (name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix) return true;
  for (std::string_view other : {"Subtotal", "SalesTaxTotal", "BalanceRemaining", "UnusedPayment", "UnusedCredits"})
    if (name == other) return true;
  return false;
}

void ZeroAmounts(XmlElement& e) {
  for (auto& c : e.children) {
    // Only elements without children are overwritten; others are descended into, which is how the
    // amounts inside transaction lines are reached.
    if (c.children.empty() && IsAmount(c.name))
      c.text = "0.00";
    else
      ZeroAmounts(c);
  }
}

// Changes direct children that are already there and adds none, so a missing field stays missing.
void SetValue(XmlElement& e, std::string_view name, const std::string& text) {
  for (auto& c : e.children)
    if (c.name == name) c.text = text;
}

}  // namespace

Status DeleteListRecord(const XmlElement& rq, const Context& cx) {
  Target t;
  if (auto s = ReadTarget(rq, "ListDelType", kListDelTypes, "ListID", t)) return *s;
  // The copy has to be taken before RemoveListed, which changes the company at once. The two
  // refusals below need no restoring, since the record then stays where it was.
  Company before = cx.company;
  std::string name;
  switch (cx.company.RemoveListed(t.kind + "Ret", t.id, name)) {
    case Company::Removal::kUnknown:
      return NotFound(t);
    case Company::Removal::kHoldsRecords:
      return Error(status::kInUse, "The " + t.kind + " " + Quote(t.id) + " holds records of its own and is not deleted.");
    case Company::Removal::kRemoved:
      break;
  }
  if (auto s = SaveOrRestore(cx, before, "The " + t.kind + " was not deleted.")) return *s;
  cx.body.Value("ListDelType", t.kind);
  cx.body.Value("ListID", t.id);
  cx.body.Value("TimeDeleted", cx.clock.date_time);
  // The name was filled in by RemoveListed; by now the record itself can no longer be asked.
  cx.body.Value("FullName", name);
  return Status{};
}

Status DeleteTransaction(const XmlElement& rq, const Context& cx) {
  Target t;
  if (auto s = ReadTarget(rq, "TxnDelType", kTxnDelTypes, "TxnID", t)) return *s;
  const Transaction* found = cx.company.FindTransaction(t.id);
  // Transaction identifiers are unique across kinds and the look-up ignores the kind, so it is
  // compared here: a bill's identifier sent with "Invoice" is answered as not found.
  if (!found || found->element.name != t.kind + "Ret") return NotFound(t);
  // Copied out before the removal, because `found` points into the company's store.
  const std::string ref_number = found->Value("RefNumber");
  Company before = cx.company;
  cx.company.RemoveTransaction(t.id);
  if (auto s = SaveOrRestore(cx, before, "The " + t.kind + " was not deleted.")) return *s;
  cx.body.Value("TxnDelType", t.kind);
  cx.body.Value("TxnID", t.id);
  cx.body.Value("TimeDeleted", cx.clock.date_time);
  cx.body.Value("RefNumber", ref_number);
  return Status{};
}

Status VoidTransaction(const XmlElement& rq, const Context& cx) {
  Target t;
  if (auto s = ReadTarget(rq, "TxnVoidType", kTxnVoidTypes, "TxnID", t)) return *s;
  const Transaction* stored = cx.company.FindTransaction(t.id);
  if (!stored || stored->element.name != t.kind + "Ret") return NotFound(t);
  Company before = cx.company;
  // A second look-up, because `stored` is read-only. It cannot come back null: the identifier was
  // found just above and nothing has been removed since.
  Transaction* found = cx.company.TransactionToChange(t.id);
  // The transaction stays in the store with its identifier, number and lines; what changes is its
  // amounts, its modification time and its edit sequence.
  ZeroAmounts(found->element);
  SetValue(found->element, "TimeModified", cx.clock.date_time);
  // The edit sequence becomes the clock's epoch seconds, written as text.
  SetValue(found->element, "EditSequence", kvtext::FormatInt(cx.clock.epoch_seconds));
  const std::string created = found->Value("TimeCreated"), ref_number = found->Value("RefNumber");
  if (auto s = SaveOrRestore(cx, before, "The " + t.kind + " was not voided.")) return *s;
  cx.body.Value("TxnVoidType", t.kind);
  cx.body.Value("TxnID", t.id);
  cx.body.Value("TimeCreated", created);
  cx.body.Value("TimeModified", cx.clock.date_time);
  cx.body.Value("RefNumber", ref_number);
  return Status{};
}

}  // namespace kvxmlrp

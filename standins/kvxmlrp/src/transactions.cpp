#include "transactions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "company.h"
#include "criteria.h"
#include "list_queries.h"
#include "text/numbers.h"

namespace kvxmlrp {

namespace {

// ---- the table of kinds ------------------------------------------------------------------

// What a reference may name: the list kinds, by their returned-record elements.
struct RefTarget {
  std::span<const std::string_view> kinds;
  const char* what;  // how a message names it
};

constexpr std::string_view kEmployees[] = {"EmployeeRet"};
constexpr std::string_view kCustomers[] = {"CustomerRet"};
constexpr std::string_view kServiceItems[] = {"ItemServiceRet"};
constexpr std::string_view kClasses[] = {"ClassRet"};
constexpr std::string_view kPayrollItems[] = {"PayrollItemWageRet"};
constexpr std::string_view kAccounts[] = {"AccountRet"};
constexpr std::string_view kTerms[] = {"StandardTermsRet", "DateDrivenTermsRet"};
constexpr std::string_view kSalesReps[] = {"SalesRepRet"};
constexpr std::string_view kShipMethods[] = {"ShipMethodRet"};
constexpr std::string_view kSalesTaxItems[] = {"ItemSalesTaxRet"};
constexpr std::string_view kCustomerMsgs[] = {"CustomerMsgRet"};
constexpr std::string_view kSalesTaxCodes[] = {"SalesTaxCodeRet"};
constexpr std::string_view kVendors[] = {"VendorRet"};
constexpr std::string_view kPaymentMethods[] = {"PaymentMethodRet"};
constexpr std::string_view kEntities[] = {"CustomerRet", "VendorRet", "EmployeeRet", "OtherNameRet"};

constexpr RefTarget kEmployee{kEmployees, "employee"};
constexpr RefTarget kCustomerJob{kCustomers, "customer:job"};
constexpr RefTarget kServiceItem{kServiceItems, "service item"};
constexpr RefTarget kClass{kClasses, "class"};
constexpr RefTarget kPayrollItem{kPayrollItems, "payroll item"};
constexpr RefTarget kAccount{kAccounts, "account"};
constexpr RefTarget kTermsRef{kTerms, "terms"};
constexpr RefTarget kSalesRep{kSalesReps, "sales representative"};
constexpr RefTarget kShipMethod{kShipMethods, "ship method"};
constexpr RefTarget kSalesTaxItem{kSalesTaxItems, "sales tax item"};
constexpr RefTarget kCustomerMsg{kCustomerMsgs, "customer message"};
constexpr RefTarget kSalesTaxCode{kSalesTaxCodes, "sales tax code"};
constexpr RefTarget kItem{kItemKinds, "item"};
constexpr RefTarget kVendor{kVendors, "vendor"};
constexpr RefTarget kPaymentMethod{kPaymentMethods, "payment method"};
constexpr RefTarget kEntity{kEntities, "customer, vendor, employee or other name"};

// The children of an addition and of its lines.
enum class F {
  kText,
  kDate,
  kDuration,
  kDecimal,    // amounts, prices, quantities, percentages
  kBool,       // stored as "true" or "false"
  kRef,        // ListID and/or FullName, naming a record of `ref`
  kAggregate,  // copied as it stands (addresses)
  kLine,       // one line of the transaction, any number of them
  kRepeated,   // an aggregate of `parts`, any number of them (the credits of an applied transaction)
};

struct LineKind;

struct Field {
  const char* name;
  F kind;
  bool required = false;
  const RefTarget* ref = nullptr;
  const LineKind* line = nullptr;
  const char* excludes = nullptr;  // the other alternative of an OR choice; a required field is
                                   // then given when either alternative is
  std::span<const Field> parts = {};  // the children of a repeated aggregate
};

// A kind of line: its element in additions and in returned records, which holds TxnLineID and
// then the addition's children in the same order, and the list of the returned record it
// belongs to (the alternatives of one OR list share it, and stand in the addition's order).
// No fields: a line the stand-in refuses.
struct LineKind {
  const char* add;
  const char* ret;
  const char* list;
  std::span<const Field> fields;
  // A payment's applied transaction rather than a line: it names a stored transaction, and its
  // record describes that transaction (no TxnLineID); it is answered with or without line items.
  bool applied = false;
  // Its record begins with a TxnLineID (a journal entry's lines have none).
  bool numbered = true;
};

// Where a child of a returned record comes from.
enum class From {
  kAdd,    // the addition's child of that name, when it has one
  kToday,  // the addition's, else the day of the addition
  kFalse,  // the addition's, else "false"
  kLines,  // the lines of the list of that name, in the addition's order
  kLinked, // transactions linked to this one (only stored ones: additions make none)
  kLineTotal,  // the sum of the Amount of every line, "0.00" without any
};

struct RetField {
  const char* name;
  From from;
};

}  // namespace

struct TxnKind {
  const char* name;  // "Invoice": the requests are <name>AddRq and <name>QueryRq
  const char* what;  // how a message names one
  std::span<const Field> add;
  bool lines_required;
  // The children of the returned record after the five every transaction begins with
  // (TxnID, TimeCreated, TimeModified, EditSequence, TxnNumber), in document order.
  std::span<const RetField> ret;
  TxnQueryShape query;
  const char* entity_ref;   // the reference the entity filter looks at
  const char* account_ref;  // the reference the account filter looks at, or null
  const char* ref_number = "RefNumber";       // what the reference-number criteria look at
  const char* balance = "BalanceRemaining";   // zero when the transaction is paid

  std::string Add() const { return std::string(name) + "Add"; }
  std::string Ret() const { return std::string(name) + "Ret"; }
};

namespace {

// A table made of two: a kind's header and its own lines, where kinds share the header.
template <class T, std::size_t N, std::size_t M>
constexpr std::array<T, N + M> Join(const T (&head)[N], const T (&tail)[M]) {
  std::array<T, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = head[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = tail[i];
  return out;
}

// Time tracking.
constexpr Field kTimeTrackingAdd[] = {
    {"TxnDate", F::kDate, true},
    {"EntityRef", F::kRef, true, &kEmployee},
    {"CustomerRef", F::kRef, false, &kCustomerJob},
    {"ItemServiceRef", F::kRef, false, &kServiceItem},
    {"Rate", F::kDecimal},
    {"Duration", F::kDuration, true},
    {"ClassRef", F::kRef, false, &kClass},
    {"PayrollItemWageRef", F::kRef, false, &kPayrollItem},
    {"Notes", F::kText},
    {"IsBillable", F::kBool},
};
constexpr RetField kTimeTrackingRet[] = {
    {"TxnDate", From::kAdd},     {"EntityRef", From::kAdd}, {"CustomerRef", From::kAdd},
    {"ItemServiceRef", From::kAdd}, {"Rate", From::kAdd},   {"Duration", From::kAdd},
    {"ClassRef", From::kAdd},    {"PayrollItemWageRef", From::kAdd}, {"Notes", From::kAdd},
    {"IsBillable", From::kAdd},  {"IsBilled", From::kFalse},
};

// The first children of every line with a rate choice: an invoice's, an estimate's, a purchase
// order's.
constexpr Field kRatedLineHead[] = {
    {"ItemRef", F::kRef, false, &kItem},
    {"Desc", F::kText},
    {"Quantity", F::kDecimal},
    {"Rate", F::kDecimal, false, nullptr, nullptr, "RatePercent"},
    {"RatePercent", F::kDecimal},
    {"ClassRef", F::kRef, false, &kClass},
    {"Amount", F::kDecimal},
};

// Invoices.
constexpr Field kInvoiceLineTail[] = {
    {"ServiceDate", F::kDate},
    {"SalesTaxCodeRef", F::kRef, false, &kSalesTaxCode},
};
constexpr auto kInvoiceLineAdd = Join(kRatedLineHead, kInvoiceLineTail);
constexpr LineKind kInvoiceLine{"InvoiceLineAdd", "InvoiceLineRet", "ORInvoiceLineRet", kInvoiceLineAdd};
// A group line expands into the lines of its item group, which the stand-in does not do.
constexpr LineKind kInvoiceGroupLine{"InvoiceLineGroupAdd", "InvoiceLineGroupRet", "ORInvoiceLineRet", {}};
// The header of an invoice, which a credit memo has as well.
constexpr Field kInvoiceHeader[] = {
    {"CustomerRef", F::kRef, true, &kCustomerJob},
    {"ClassRef", F::kRef, false, &kClass},
    {"ARAccountRef", F::kRef, false, &kAccount},
    {"TxnDate", F::kDate},
    {"RefNumber", F::kText},
    {"BillAddress", F::kAggregate},
    {"ShipAddress", F::kAggregate},
    {"IsPending", F::kBool},
    {"PONumber", F::kText},
    {"TermsRef", F::kRef, false, &kTermsRef},
    {"DueDate", F::kDate},
    {"SalesRepRef", F::kRef, false, &kSalesRep},
    {"FOB", F::kText},
    {"ShipDate", F::kDate},
    {"ShipMethodRef", F::kRef, false, &kShipMethod},
    {"ItemSalesTaxRef", F::kRef, false, &kSalesTaxItem},
    {"Memo", F::kText},
    {"CustomerMsgRef", F::kRef, false, &kCustomerMsg},
    {"IsToBePrinted", F::kBool},
    {"CustomerSalesTaxCodeRef", F::kRef, false, &kSalesTaxCode},
};
constexpr Field kInvoiceLines[] = {
    {"InvoiceLineAdd", F::kLine, false, nullptr, &kInvoiceLine},
    {"InvoiceLineGroupAdd", F::kLine, false, nullptr, &kInvoiceGroupLine},
};
constexpr auto kInvoiceAdd = Join(kInvoiceHeader, kInvoiceLines);
constexpr RetField kInvoiceRetHeader[] = {
    {"CustomerRef", From::kAdd},   {"ClassRef", From::kAdd},      {"ARAccountRef", From::kAdd},
    {"TxnDate", From::kToday},     {"RefNumber", From::kAdd},     {"BillAddress", From::kAdd},
    {"ShipAddress", From::kAdd},   {"IsPending", From::kAdd},     {"PONumber", From::kAdd},
    {"TermsRef", From::kAdd},      {"DueDate", From::kAdd},       {"SalesRepRef", From::kAdd},
    {"FOB", From::kAdd},           {"ShipDate", From::kAdd},      {"ShipMethodRef", From::kAdd},
    {"ItemSalesTaxRef", From::kAdd}, {"Memo", From::kAdd},        {"CustomerMsgRef", From::kAdd},
    {"IsToBePrinted", From::kAdd}, {"CustomerSalesTaxCodeRef", From::kAdd}, {"LinkedTxn", From::kLinked},
};
constexpr RetField kInvoiceRetLines[] = {{"ORInvoiceLineRet", From::kLines}};
constexpr auto kInvoiceRet = Join(kInvoiceRetHeader, kInvoiceRetLines);

// Received payments: applied automatically, or to stored transactions named one by one.
constexpr Field kTxnLineDetail[] = {
    {"TxnLineID", F::kText, true},
    {"Amount", F::kDecimal, true},
};
constexpr Field kSetCredit[] = {
    {"CreditTxnID", F::kText, true},
    {"TxnLineID", F::kText},
    {"AppliedAmount", F::kDecimal, true},
};
constexpr Field kAppliedToTxnAdd[] = {
    {"TxnID", F::kText, true},
    {"PaymentAmount", F::kDecimal},
    {"TxnLineDetail", F::kRepeated, false, nullptr, nullptr, nullptr, kTxnLineDetail},
    {"SetCredit", F::kRepeated, false, nullptr, nullptr, nullptr, kSetCredit},
    {"DiscountAmount", F::kDecimal},
    {"DiscountAccountRef", F::kRef, false, &kAccount},
};
constexpr LineKind kAppliedToTxn{"AppliedToTxnAdd", "AppliedToTxnRet", "AppliedToTxnRet", kAppliedToTxnAdd, true};
constexpr Field kReceivePaymentAdd[] = {
    {"CustomerRef", F::kRef, true, &kCustomerJob},
    {"ARAccountRef", F::kRef, false, &kAccount},
    {"TxnDate", F::kDate},
    {"RefNumber", F::kText},
    {"TotalAmount", F::kDecimal},
    {"PaymentMethodRef", F::kRef, false, &kPaymentMethod},
    {"CreditCardNumber", F::kText},
    {"ExpirationDate", F::kDate},
    {"Memo", F::kText},
    {"DepositToAccountRef", F::kRef, false, &kAccount},
    {"IsAutoApply", F::kBool, true, nullptr, nullptr, "AppliedToTxnAdd"},
    {"AppliedToTxnAdd", F::kLine, false, nullptr, &kAppliedToTxn},
};
constexpr RetField kReceivePaymentRet[] = {
    {"CustomerRef", From::kAdd},      {"ARAccountRef", From::kAdd}, {"TxnDate", From::kToday},
    {"RefNumber", From::kAdd},        {"TotalAmount", From::kAdd},  {"PaymentMethodRef", From::kAdd},
    {"Memo", From::kAdd},             {"DepositToAccountRef", From::kAdd}, {"AppliedToTxnRet", From::kLines},
};

// Credit memos (the header of an invoice) and sales receipts: their lines have the children of
// an invoice's.
constexpr LineKind kCreditMemoLine{"CreditMemoLineAdd", "CreditMemoLineRet", "ORCreditMemoLineRet", kInvoiceLineAdd};
constexpr LineKind kCreditMemoGroupLine{"CreditMemoLineGroupAdd", "CreditMemoLineGroupRet", "ORCreditMemoLineRet", {}};
constexpr Field kCreditMemoLines[] = {
    {"CreditMemoLineAdd", F::kLine, false, nullptr, &kCreditMemoLine},
    {"CreditMemoLineGroupAdd", F::kLine, false, nullptr, &kCreditMemoGroupLine},
};
constexpr auto kCreditMemoAdd = Join(kInvoiceHeader, kCreditMemoLines);
constexpr RetField kCreditMemoRetLines[] = {{"ORCreditMemoLineRet", From::kLines}};
constexpr auto kCreditMemoRet = Join(kInvoiceRetHeader, kCreditMemoRetLines);

constexpr LineKind kSalesReceiptLine{"SalesReceiptLineAdd", "SalesReceiptLineRet", "ORSalesReceiptLineRet",
                                     kInvoiceLineAdd};
constexpr LineKind kSalesReceiptGroupLine{"SalesReceiptLineGroupAdd", "SalesReceiptLineGroupRet",
                                          "ORSalesReceiptLineRet", {}};
constexpr Field kSalesReceiptAdd[] = {
    {"CustomerRef", F::kRef, false, &kCustomerJob},
    {"ClassRef", F::kRef, false, &kClass},
    {"TxnDate", F::kDate},
    {"RefNumber", F::kText},
    {"BillAddress", F::kAggregate},
    {"ShipAddress", F::kAggregate},
    {"IsPending", F::kBool},
    {"CheckNumber", F::kText},
    {"PaymentMethodRef", F::kRef, false, &kPaymentMethod},
    {"DueDate", F::kDate},
    {"SalesRepRef", F::kRef, false, &kSalesRep},
    {"ShipDate", F::kDate},
    {"ShipMethodRef", F::kRef, false, &kShipMethod},
    {"FOB", F::kText},
    {"ItemSalesTaxRef", F::kRef, false, &kSalesTaxItem},
    {"Memo", F::kText},
    {"CustomerMsgRef", F::kRef, false, &kCustomerMsg},
    {"IsToBePrinted", F::kBool},
    {"CustomerSalesTaxCodeRef", F::kRef, false, &kSalesTaxCode},
    {"DepositToAccountRef", F::kRef, false, &kAccount},
    {"SalesReceiptLineAdd", F::kLine, false, nullptr, &kSalesReceiptLine},
    {"SalesReceiptLineGroupAdd", F::kLine, false, nullptr, &kSalesReceiptGroupLine},
};
constexpr RetField kSalesReceiptRet[] = {
    {"CustomerRef", From::kAdd},   {"ClassRef", From::kAdd},      {"TxnDate", From::kToday},
    {"RefNumber", From::kAdd},     {"BillAddress", From::kAdd},   {"ShipAddress", From::kAdd},
    {"IsPending", From::kAdd},     {"CheckNumber", From::kAdd},   {"PaymentMethodRef", From::kAdd},
    {"DueDate", From::kAdd},       {"SalesRepRef", From::kAdd},   {"ShipDate", From::kAdd},
    {"ShipMethodRef", From::kAdd}, {"FOB", From::kAdd},           {"ItemSalesTaxRef", From::kAdd},
    {"Memo", From::kAdd},          {"CustomerMsgRef", From::kAdd}, {"IsToBePrinted", From::kAdd},
    {"CustomerSalesTaxCodeRef", From::kAdd}, {"DepositToAccountRef", From::kAdd},
    {"ORSalesReceiptLineRet", From::kLines},
};

// Estimates: lines without a service date, with a markup after the tax code.
constexpr Field kEstimateLineTail[] = {
    {"SalesTaxCodeRef", F::kRef, false, &kSalesTaxCode},
    {"MarkupRate", F::kDecimal, false, nullptr, nullptr, "MarkupRatePercent"},
    {"MarkupRatePercent", F::kDecimal},
};
constexpr auto kEstimateLineAdd = Join(kRatedLineHead, kEstimateLineTail);
constexpr LineKind kEstimateLine{"EstimateLineAdd", "EstimateLineRet", "OREstimateLineRet", kEstimateLineAdd};
constexpr LineKind kEstimateGroupLine{"EstimateLineGroupAdd", "EstimateLineGroupRet", "OREstimateLineRet", {}};
constexpr Field kEstimateAdd[] = {
    {"CustomerRef", F::kRef, true, &kCustomerJob},
    {"ClassRef", F::kRef, false, &kClass},
    {"TxnDate", F::kDate},
    {"RefNumber", F::kText},
    {"BillAddress", F::kAggregate},
    {"PONumber", F::kText},
    {"TermsRef", F::kRef, false, &kTermsRef},
    {"DueDate", F::kDate},
    {"SalesRepRef", F::kRef, false, &kSalesRep},
    {"FOB", F::kText},
    {"ItemSalesTaxRef", F::kRef, false, &kSalesTaxItem},
    {"Memo", F::kText},
    {"CustomerMsgRef", F::kRef, false, &kCustomerMsg},
    {"CustomerSalesTaxCodeRef", F::kRef, false, &kSalesTaxCode},
    {"EstimateLineAdd", F::kLine, false, nullptr, &kEstimateLine},
    {"EstimateLineGroupAdd", F::kLine, false, nullptr, &kEstimateGroupLine},
};
constexpr RetField kEstimateRet[] = {
    {"CustomerRef", From::kAdd},   {"ClassRef", From::kAdd},      {"TxnDate", From::kToday},
    {"RefNumber", From::kAdd},     {"BillAddress", From::kAdd},   {"PONumber", From::kAdd},
    {"TermsRef", From::kAdd},      {"DueDate", From::kAdd},       {"SalesRepRef", From::kAdd},
    {"FOB", From::kAdd},           {"ItemSalesTaxRef", From::kAdd}, {"Memo", From::kAdd},
    {"CustomerMsgRef", From::kAdd}, {"CustomerSalesTaxCodeRef", From::kAdd},
    {"OREstimateLineRet", From::kLines},
};

// Bills: expense lines and item lines, kept in lists of their own.
constexpr Field kExpenseLineAdd[] = {
    {"AccountRef", F::kRef, false, &kAccount},
    {"Amount", F::kDecimal},
    {"Memo", F::kText},
    {"CustomerRef", F::kRef, false, &kCustomerJob},
    {"ClassRef", F::kRef, false, &kClass},
};
constexpr Field kItemLineAdd[] = {
    {"ItemRef", F::kRef, false, &kItem},
    {"Desc", F::kText},
    {"Quantity", F::kDecimal},
    {"Cost", F::kDecimal},
    {"Amount", F::kDecimal},
    {"CustomerRef", F::kRef, false, &kCustomerJob},
    {"ClassRef", F::kRef, false, &kClass},
};
constexpr LineKind kExpenseLine{"ExpenseLineAdd", "ExpenseLineRet", "ExpenseLineRet", kExpenseLineAdd};
constexpr LineKind kItemLine{"ItemLineAdd", "ItemLineRet", "ORItemLineRet", kItemLineAdd};
// Like an invoice's group line, it would expand into the lines of its item group.
constexpr LineKind kItemGroupLine{"ItemGroupLineAdd", "ItemGroupLineRet", "ORItemLineRet", {}};
// The lines of every purchase kind, after its header.
constexpr Field kPurchaseLines[] = {
    {"ExpenseLineAdd", F::kLine, false, nullptr, &kExpenseLine},
    {"ItemLineAdd", F::kLine, false, nullptr, &kItemLine},
    {"ItemGroupLineAdd", F::kLine, false, nullptr, &kItemGroupLine},
};
constexpr Field kBillHeader[] = {
    {"VendorRef", F::kRef, true, &kVendor},
    {"TxnDate", F::kDate, true},
    {"DueDate", F::kDate},
    {"RefNumber", F::kText},
    {"TermsRef", F::kRef, false, &kTermsRef},
    {"Memo", F::kText},
};
constexpr auto kBillAdd = Join(kBillHeader, kPurchaseLines);
// A new bill is owed whole.
constexpr RetField kBillRet[] = {
    {"VendorRef", From::kAdd},          {"TxnDate", From::kAdd},   {"DueDate", From::kAdd},
    {"AmountDue", From::kLineTotal},    {"RefNumber", From::kAdd}, {"TermsRef", From::kAdd},
    {"Memo", From::kAdd},               {"ExpenseLineRet", From::kLines}, {"ORItemLineRet", From::kLines},
    {"OpenAmount", From::kLineTotal},
};

// Charges and charge credits: one kind of line, the payment or refund taken at the time as it
// stands.
constexpr Field kChargeLineAdd[] = {
    {"ItemRef", F::kRef, true, &kItem},
    {"Desc", F::kText},
    {"Quantity", F::kDecimal},
    {"Rate", F::kDecimal},
    {"Amount", F::kDecimal},
};
constexpr LineKind kChargeLine{"ChargeLineAdd", "ChargeLineRet", "ChargeLineRet", kChargeLineAdd};
constexpr Field kChargeAdd[] = {
    {"CustomerRef", F::kRef, true, &kCustomerJob},
    {"TxnDate", F::kDate},
    {"ChargeNumber", F::kText},
    {"PaymentReceivedAtTimeOfCharge", F::kAggregate},
    {"ChargeLineAdd", F::kLine, false, nullptr, &kChargeLine},
    {"Memo", F::kText},
};
constexpr RetField kChargeRet[] = {
    {"CustomerRef", From::kAdd}, {"TxnDate", From::kToday},         {"ChargeNumber", From::kAdd},
    {"PaymentReceivedAtTimeOfCharge", From::kAdd},                  {"ChargeLineRet", From::kLines},
    {"Memo", From::kAdd},
};
constexpr Field kChargeCreditAdd[] = {
    {"CustomerRef", F::kRef, true, &kCustomerJob},
    {"TxnDate", F::kDate},
    {"RefNumber", F::kText},
    {"RefundPaidAtTimeOfCredit", F::kAggregate},
    {"ChargeLineAdd", F::kLine, false, nullptr, &kChargeLine},
    {"Memo", F::kText},
};
constexpr RetField kChargeCreditRet[] = {
    {"CustomerRef", From::kAdd}, {"TxnDate", From::kToday},         {"RefNumber", From::kAdd},
    {"RefundPaidAtTimeOfCredit", From::kAdd},                       {"ChargeLineRet", From::kLines},
    {"Memo", From::kAdd},
};

// Checks, credit-card charges and credits, and vendor credits: the purchase lines of a bill. A
// check writes its number before its date, the card transactions after it; their records carry
// the sum of the lines as their amount.
constexpr Field kCheckHeader[] = {
    {"AccountRef", F::kRef, true, &kAccount},
    {"PayeeEntityRef", F::kRef, false, &kEntity},
    {"RefNumber", F::kText},
    {"TxnDate", F::kDate, true},
    {"Memo", F::kText},
    {"Address", F::kAggregate},
    {"IsToBePrinted", F::kBool},
};
constexpr auto kCheckAdd = Join(kCheckHeader, kPurchaseLines);
constexpr RetField kCheckRet[] = {
    {"AccountRef", From::kAdd}, {"PayeeEntityRef", From::kAdd}, {"RefNumber", From::kAdd},
    {"TxnDate", From::kAdd},    {"Amount", From::kLineTotal},   {"Memo", From::kAdd},
    {"Address", From::kAdd},    {"IsToBePrinted", From::kAdd},  {"ExpenseLineRet", From::kLines},
    {"ORItemLineRet", From::kLines},
};
constexpr Field kCardHeader[] = {
    {"AccountRef", F::kRef, true, &kAccount},
    {"PayeeEntityRef", F::kRef, false, &kEntity},
    {"TxnDate", F::kDate, true},
    {"RefNumber", F::kText},
    {"Memo", F::kText},
};
constexpr auto kCardAdd = Join(kCardHeader, kPurchaseLines);
constexpr RetField kCardRet[] = {
    {"AccountRef", From::kAdd}, {"PayeeEntityRef", From::kAdd}, {"TxnDate", From::kAdd},
    {"Amount", From::kLineTotal}, {"RefNumber", From::kAdd},    {"Memo", From::kAdd},
    {"ExpenseLineRet", From::kLines}, {"ORItemLineRet", From::kLines},
};
constexpr Field kVendorCreditHeader[] = {
    {"VendorRef", F::kRef, true, &kVendor},
    {"TxnDate", F::kDate, true},
    {"RefNumber", F::kText},
    {"Memo", F::kText},
};
constexpr auto kVendorCreditAdd = Join(kVendorCreditHeader, kPurchaseLines);
// A new credit is open whole.
constexpr RetField kVendorCreditRet[] = {
    {"VendorRef", From::kAdd},         {"TxnDate", From::kAdd},   {"CreditAmount", From::kLineTotal},
    {"RefNumber", From::kAdd},         {"Memo", From::kAdd},      {"ExpenseLineRet", From::kLines},
    {"ORItemLineRet", From::kLines},   {"OpenAmount", From::kLineTotal},
};

// Purchase orders: lines with a rate choice, an order may name no vendor.
constexpr Field kPurchaseOrderLineTail[] = {
    {"CustomerRef", F::kRef, false, &kCustomerJob},
    {"ServiceDate", F::kDate},
};
constexpr auto kPurchaseOrderLineAdd = Join(kRatedLineHead, kPurchaseOrderLineTail);
constexpr LineKind kPurchaseOrderLine{"PurchaseOrderLineAdd", "PurchaseOrderLineRet", "ORPurchaseOrderLineRet",
                                      kPurchaseOrderLineAdd};
constexpr LineKind kPurchaseOrderGroupLine{"PurchaseOrderLineGroupAdd", "PurchaseOrderLineGroupRet",
                                           "ORPurchaseOrderLineRet", {}};
constexpr Field kPurchaseOrderAdd[] = {
    {"VendorRef", F::kRef, false, &kVendor},
    {"ClassRef", F::kRef, false, &kClass},
    {"ShipToEntityRef", F::kRef, false, &kEntity},
    {"TxnDate", F::kDate},
    {"RefNumber", F::kText},
    {"VendorAddress", F::kAggregate},
    {"ShipAddress", F::kAggregate},
    {"TermsRef", F::kRef, false, &kTermsRef},
    {"DueDate", F::kDate},
    {"ExpectedDate", F::kDate},
    {"ShipMethodRef", F::kRef, false, &kShipMethod},
    {"FOB", F::kText},
    {"Memo", F::kText},
    {"VendorMsg", F::kText},
    {"IsToBePrinted", F::kBool},
    {"PurchaseOrderLineAdd", F::kLine, false, nullptr, &kPurchaseOrderLine},
    {"PurchaseOrderLineGroupAdd", F::kLine, false, nullptr, &kPurchaseOrderGroupLine},
};
constexpr RetField kPurchaseOrderRet[] = {
    {"VendorRef", From::kAdd},     {"ClassRef", From::kAdd},       {"ShipToEntityRef", From::kAdd},
    {"TxnDate", From::kToday},     {"RefNumber", From::kAdd},      {"VendorAddress", From::kAdd},
    {"ShipAddress", From::kAdd},   {"TermsRef", From::kAdd},       {"DueDate", From::kAdd},
    {"ExpectedDate", From::kAdd},  {"ShipMethodRef", From::kAdd},  {"FOB", From::kAdd},
    {"TotalAmount", From::kLineTotal}, {"Memo", From::kAdd},       {"VendorMsg", From::kAdd},
    {"IsToBePrinted", From::kAdd}, {"ORPurchaseOrderLineRet", From::kLines},
};

// Journal entries: at least one debit and one credit line, each with an account and an amount;
// the lines carry no TxnLineID. Debits and credits are not compared.
constexpr Field kJournalLineAdd[] = {
    {"AccountRef", F::kRef, true, &kAccount},
    {"Amount", F::kDecimal, true},
    {"Memo", F::kText},
    {"EntityRef", F::kRef, false, &kEntity},
    {"ClassRef", F::kRef, false, &kClass},
};
constexpr LineKind kJournalDebitLine{"JournalDebitLine", "JournalDebitLine", "JournalDebitLine", kJournalLineAdd,
                                     false, false};
constexpr LineKind kJournalCreditLine{"JournalCreditLine", "JournalCreditLine", "JournalCreditLine",
                                      kJournalLineAdd, false, false};
constexpr Field kJournalEntryAdd[] = {
    {"TxnDate", F::kDate, true},
    {"RefNumber", F::kText},
    {"Memo", F::kText},
    {"JournalDebitLine", F::kLine, true, nullptr, &kJournalDebitLine},
    {"JournalCreditLine", F::kLine, true, nullptr, &kJournalCreditLine},
};
constexpr RetField kJournalEntryRet[] = {
    {"TxnDate", From::kAdd},          {"RefNumber", From::kAdd},         {"Memo", From::kAdd},
    {"JournalDebitLine", From::kLines}, {"JournalCreditLine", From::kLines},
};

// A bill's, a charge's or a credit's account is kept in no child of its record, so an account
// filter finds none of them; nor does an entity filter find a journal entry, which names its
// entities only in its lines.
const TxnKind kTxnKinds[] = {
    {"TimeTracking", "time-tracking entry", kTimeTrackingAdd, false, kTimeTrackingRet,
     {"TimeTrackingEntityFilter", true, false, false, false, false}, "EntityRef", nullptr},
    {"Invoice", "invoice", kInvoiceAdd, true, kInvoiceRet, {"EntityFilter", false, true, true, true, true},
     "CustomerRef", "ARAccountRef"},
    {"Bill", "bill", kBillAdd, false, kBillRet, {"EntityFilter", false, true, true, true, false}, "VendorRef", nullptr,
     "RefNumber", "OpenAmount"},
    {"Charge", "charge", kChargeAdd, true, kChargeRet, {"EntityFilter", false, true, false, true, false},
     "CustomerRef", nullptr, "ChargeNumber"},
    {"ChargeCredit", "charge credit", kChargeCreditAdd, true, kChargeCreditRet,
     {"EntityFilter", false, true, false, true, false}, "CustomerRef", nullptr},
    {"ReceivePayment", "received payment", kReceivePaymentAdd, false, kReceivePaymentRet,
     {"EntityFilter", false, true, false, true, false}, "CustomerRef", "ARAccountRef"},
    {"CreditMemo", "credit memo", kCreditMemoAdd, true, kCreditMemoRet, {"EntityFilter", false, true, false, true, true},
     "CustomerRef", "ARAccountRef"},
    {"SalesReceipt", "sales receipt", kSalesReceiptAdd, true, kSalesReceiptRet,
     {"EntityFilter", false, true, false, true, false}, "CustomerRef", "DepositToAccountRef"},
    {"Estimate", "estimate", kEstimateAdd, true, kEstimateRet, {"EntityFilter", false, true, false, true, false},
     "CustomerRef", nullptr},
    {"Check", "check", kCheckAdd, false, kCheckRet, {"EntityFilter", false, true, false, true, false},
     "PayeeEntityRef", "AccountRef"},
    {"CreditCardCharge", "credit-card charge", kCardAdd, false, kCardRet,
     {"EntityFilter", false, true, false, true, false}, "PayeeEntityRef", "AccountRef"},
    {"CreditCardCredit", "credit-card credit", kCardAdd, false, kCardRet,
     {"EntityFilter", false, true, false, true, false}, "PayeeEntityRef", "AccountRef"},
    {"VendorCredit", "vendor credit", kVendorCreditAdd, false, kVendorCreditRet,
     {"EntityFilter", false, true, false, true, false}, "VendorRef", nullptr, "RefNumber", "OpenAmount"},
    {"PurchaseOrder", "purchase order", kPurchaseOrderAdd, true, kPurchaseOrderRet,
     {"EntityFilter", false, true, false, true, false}, "VendorRef", nullptr},
    {"JournalEntry", "journal entry", kJournalEntryAdd, true, kJournalEntryRet,
     {"EntityFilter", false, true, false, true, false}, nullptr, nullptr},
};

// ---- additions ---------------------------------------------------------------------------

const Field* FieldOf(std::span<const Field> fields, std::string_view name) {
  for (const auto& f : fields)
    if (name == f.name) return &f;
  return nullptr;
}

// Reads the children of an addition or of one of its lines: values checked and normalized,
// references as given (ListID and/or FullName), aggregates as they stand, lines apart.
std::optional<Status> ReadAdd(const std::string& where, const XmlElement& e, std::span<const Field> fields,
                              std::vector<XmlElement>& out,
                              std::vector<std::pair<const LineKind*, const XmlElement*>>* lines) {
  if (e.HasText()) return Invalid(where + "unexpected text.");
  for (const auto& c : e.children) {
    const Field* f = FieldOf(fields, c.name);
    if (!f || (f->kind == F::kLine && !lines)) return Invalid(where + "unexpected element " + Quote(c.name) + ".");
    if (f->kind == F::kLine) {
      if (f->line->fields.empty()) return Error(status::kNotSupported, c.name + " is not supported by the stand-in.");
      lines->emplace_back(f->line, &c);
      continue;
    }
    if (f->kind == F::kRepeated) {
      XmlElement part;
      part.name = c.name;
      if (auto s = ReadAdd(where + c.name + ": ", c, f->parts, part.children, nullptr)) return s;
      out.push_back(std::move(part));
      continue;
    }
    if (std::any_of(out.begin(), out.end(), [&](const XmlElement& o) { return o.name == c.name; }))
      return Invalid(where + c.name + " is given twice.");
    if (f->kind == F::kAggregate) {
      out.push_back(c);
      continue;
    }
    if (f->kind == F::kRef) {
      bool any = !c.HasText();
      for (const auto& part : c.children)
        if ((part.name != "ListID" && part.name != "FullName") || !part.children.empty())
          return Invalid(where + "unexpected element " + Quote(part.name) + " in " + c.name + ".");
      if (!any || c.children.empty()) return Invalid(where + c.name + " must hold ListID or FullName.");
      out.push_back(c);
      continue;
    }
    auto text = SimpleText(c);
    if (!text) return Invalid(where + "unexpected element " + Quote(c.name) + ".");
    bool ok = true;
    std::string value = *text;
    switch (f->kind) {
      case F::kDate:
        ok = IsValidDate(value);
        break;
      case F::kDuration:
        ok = IsValidDuration(value);
        break;
      case F::kDecimal:
        ok = IsDecimal(value);
        break;
      case F::kBool:
        ok = IsWordOf(value, {"true", "1", "false", "0"});
        value = value == "true" || value == "1" ? "true" : "false";
        break;
      default:
        break;
    }
    if (!ok) return Invalid(where + Quote(*text) + " is not a valid " + c.name + ".");
    if (!value.empty()) {
      XmlElement v;
      v.name = c.name;
      v.text = std::move(value);
      out.push_back(std::move(v));
    }
  }
  auto given = [&](const char* name) {
    return std::any_of(out.begin(), out.end(), [&](const XmlElement& o) { return o.name == name; }) ||
           (lines && std::any_of(lines->begin(), lines->end(), [&](const auto& l) { return l.first->add == std::string_view(name); }));
  };
  for (const auto& f : fields) {
    if (f.required && !given(f.name) && !(f.excludes && given(f.excludes)))
      return Invalid(where + f.name + (f.excludes ? std::string(" or ") + f.excludes : std::string()) + " is missing.");
    if (f.excludes && given(f.name) && given(f.excludes))
      return Invalid(where + f.name + " and " + f.excludes + " exclude each other.");
  }
  return std::nullopt;
}

// Replaces every reference among `values` by the record it names, as the company holds it
// (ListID and FullName); each one that names nothing is added to `unknown`.
void Resolve(std::span<const Field> fields, const Company& company, std::vector<XmlElement>& values,
             std::string& unknown) {
  for (auto& v : values) {
    const Field* f = FieldOf(fields, v.name);
    if (!f || f->kind != F::kRef) continue;
    const XmlElement* id = v.Child("ListID");
    const XmlElement* name = v.Child("FullName");
    const std::string given_id = id ? id->text : std::string(), given_name = name ? name->text : std::string();
    std::optional<Named> found;
    for (auto kind : f->ref->kinds)
      if (!found) found = company.FindListed(kind, given_id, given_name);
    if (found) {
      XmlElement ref;
      ref.name = v.name;
      for (auto [n, t] : {std::pair{"ListID", &found->list_id}, std::pair{"FullName", &found->full_name}}) {
        if (t->empty()) continue;
        XmlElement part;
        part.name = n;
        part.text = *t;
        ref.children.push_back(std::move(part));
      }
      v = std::move(ref);
      continue;
    }
    unknown += unknown.empty() ? "" : "; ";
    unknown += "an unknown ";
    unknown += f->ref->what;
    unknown += ' ';
    unknown += Quote(!given_id.empty() ? given_id : given_name);
  }
}

std::string Hex(long long n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (; n > 0; n /= 16) out.insert(out.begin(), kHex[n % 16]);
  return out;
}

XmlElement Simple(std::string name, std::string text) {
  XmlElement e;
  e.name = std::move(name);
  e.text = std::move(text);
  return e;
}

XmlElement* Find(std::vector<XmlElement>& values, std::string_view name) {
  for (auto& v : values)
    if (v.name == name) return &v;
  return nullptr;
}

// What a payment can be applied to: the kinds an applied transaction's TxnType names.
bool IsPayable(std::string_view ret_element) {
  for (std::string_view kind : {"InvoiceRet", "ChargeRet", "CheckRet", "CreditMemoRet", "JournalEntryRet"})
    if (ret_element == kind) return true;
  return false;
}

// The record of a payment's applied transaction: the stored transaction it names, as the
// answer describes it, then what the payment applies to it (`values`, the addition's children).
XmlElement AppliedRecord(const LineKind& kind, const Transaction& target, std::vector<XmlElement>& values) {
  XmlElement rec;
  rec.name = kind.ret;
  rec.children.push_back(Simple("TxnID", target.id));
  const std::string& type = target.element.name;
  rec.children.push_back(Simple("TxnType", type.substr(0, type.size() - 3)));  // without "Ret"
  for (const char* copied : {"TxnDate", "RefNumber"})
    if (std::string v = target.Value(copied); !v.empty()) rec.children.push_back(Simple(copied, std::move(v)));
  if (const XmlElement* paid = Find(values, "PaymentAmount")) rec.children.push_back(Simple("Amount", paid->text));
  for (auto& v : values)
    if (v.name == "TxnLineDetail") rec.children.push_back(v);
  for (const char* name : {"DiscountAmount", "DiscountAccountRef"})
    if (XmlElement* v = Find(values, name)) rec.children.push_back(std::move(*v));
  return rec;
}

// Writes a stored record, leaving out its lines and linked transactions unless asked for.
void WriteTransaction(Writer& w, const TxnKind& kind, const Transaction& t, bool lines, bool linked) {
  w.Open(t.element.name);
  for (const auto& c : t.element.children) {
    const bool is_line = std::any_of(kind.add.begin(), kind.add.end(), [&](const Field& f) {
      return f.kind == F::kLine && !f.line->applied && c.name == f.line->ret;
    });
    if ((is_line && !lines) || (c.name == "LinkedTxn" && !linked)) continue;
    w.Copy(c);
  }
  w.Close(t.element.name);
}

}  // namespace

bool IsTransactionKind(std::string_view ret_element) {
  return std::any_of(std::begin(kTxnKinds), std::end(kTxnKinds), [&](const TxnKind& k) { return k.Ret() == ret_element; });
}

std::vector<TxnRequest> TxnRequests() {
  std::vector<TxnRequest> out;
  for (const auto& k : kTxnKinds) {
    out.push_back({std::string(k.name) + "AddRq", &k, true});
    out.push_back({std::string(k.name) + "QueryRq", &k, false});
  }
  return out;
}

Status AddTransaction(const TxnKind& kind, const XmlElement& rq, const Context& cx) {
  const std::string add = kind.Add();
  const std::string where = add + ": ";
  if (rq.HasText() || rq.children.size() != 1 || rq.children[0].name != add)
    return Invalid(rq.name + " must hold one " + add + ".");

  std::vector<XmlElement> header;
  std::vector<std::pair<const LineKind*, const XmlElement*>> given_lines;
  if (auto s = ReadAdd(where, rq.children[0], kind.add, header, &given_lines)) return *s;
  if (kind.lines_required && given_lines.empty()) return Invalid(where + "the transaction needs at least one line.");
  std::vector<std::vector<XmlElement>> lines(given_lines.size());
  for (std::size_t i = 0; i < given_lines.size(); ++i)
    if (auto s = ReadAdd(where + given_lines[i].first->add + ": ", *given_lines[i].second,
                         given_lines[i].first->fields, lines[i], nullptr))
      return *s;

  // Every reference must name a record of the company; the message names each one that does not.
  std::string unknown;
  Resolve(kind.add, cx.company, header, unknown);
  for (std::size_t i = 0; i < lines.size(); ++i) Resolve(given_lines[i].first->fields, cx.company, lines[i], unknown);
  // An applied transaction names a stored one that a payment can be applied to.
  std::vector<const Transaction*> targets(lines.size(), nullptr);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!given_lines[i].first->applied) continue;
    const std::string id = Find(lines[i], "TxnID")->text;
    targets[i] = cx.company.FindTransaction(id);
    if (!targets[i]) {
      unknown += unknown.empty() ? "an unknown transaction " : "; an unknown transaction ";
      unknown += Quote(id);
    } else if (!IsPayable(targets[i]->element.name)) {
      return Invalid(where + given_lines[i].first->add + ": " + Quote(id) + " is no transaction a payment applies to.");
    }
  }
  if (!unknown.empty()) return Error(status::kUnknownReference, add + " names " + unknown + ".");

  // A company file is outside input: its numbers may already stand at the top of the range,
  // and its identifiers may be anything. A new transaction never repeats one, nor one deleted.
  const long long last = cx.company.LastTxnNumber();
  if (last == std::numeric_limits<long long>::max())
    return Error(status::kNotStored, add + " finds no transaction number left in the company file.");
  Transaction t;
  t.number = last + 1;
  t.id = Hex(t.number) + "-" + kvtext::FormatInt(cx.clock.epoch_seconds);
  if (cx.company.FindTransaction(t.id))
    return Error(status::kNotStored, add + " would repeat the transaction identifier " + Quote(t.id) + ".");

  // What the lines come to, for the kinds that carry it.
  double total = 0;
  if (std::any_of(kind.ret.begin(), kind.ret.end(), [](const RetField& f) { return f.from == From::kLineTotal; })) {
    for (const auto& line : lines)
      for (const auto& v : line)
        if (v.name == "Amount") total += kvtext::ParseDouble(v.text).value_or(std::numeric_limits<double>::infinity());
    if (!std::isfinite(total)) return Invalid(where + "the amounts of the lines add up to more than a number holds.");
  }

  XmlElement& rec = t.element;
  rec.name = kind.Ret();
  rec.children = {Simple("TxnID", t.id), Simple("TimeCreated", cx.clock.date_time),
                  Simple("TimeModified", cx.clock.date_time),
                  Simple("EditSequence", kvtext::FormatInt(cx.clock.epoch_seconds)),
                  Simple("TxnNumber", kvtext::FormatInt(t.number))};
  for (const auto& f : kind.ret) {
    XmlElement* given = Find(header, f.name);
    switch (f.from) {
      case From::kAdd:
      case From::kLinked:
        if (given) rec.children.push_back(std::move(*given));
        break;
      case From::kToday:
        rec.children.push_back(given ? std::move(*given) : Simple(f.name, cx.clock.date_time.substr(0, 10)));
        break;
      case From::kFalse:
        rec.children.push_back(given ? std::move(*given) : Simple(f.name, "false"));
        break;
      case From::kLineTotal:
        rec.children.push_back(Simple(f.name, kvtext::FormatFixed(total, 2)));
        break;
      case From::kLines:
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (given_lines[i].first->list != std::string_view(f.name)) continue;
          if (given_lines[i].first->applied) {
            rec.children.push_back(AppliedRecord(*given_lines[i].first, *targets[i], lines[i]));
            continue;
          }
          XmlElement line;
          line.name = given_lines[i].first->ret;
          if (given_lines[i].first->numbered)
            line.children.push_back(Simple("TxnLineID", Hex(t.number) + "-" + kvtext::FormatInt(static_cast<long long>(i) + 1)));
          for (auto& v : lines[i]) line.children.push_back(std::move(v));
          rec.children.push_back(std::move(line));
        }
        break;
    }
  }

  cx.company.AddTransaction(t);
  try {
    cx.save();
  } catch (const CompanyError& e) {
    cx.company.RemoveLastTransaction();
    return Error(status::kNotStored, "The " + std::string(kind.what) + " was not stored. " + e.what());
  }
  WriteTransaction(cx.body, kind, t, true, true);
  return Status{};
}

namespace {

bool Matches(const TxnKind& kind, const TxnCriteria& c, const Transaction& t) {
  switch (c.by) {
    case TxnCriteria::By::kId:
      return std::find(c.values.begin(), c.values.end(), t.id) != c.values.end();
    case TxnCriteria::By::kRefNumber: {
      const std::string ref = t.Value(kind.ref_number);
      return !ref.empty() && std::find(c.values.begin(), c.values.end(), ref) != c.values.end();
    }
    case TxnCriteria::By::kAll:
    case TxnCriteria::By::kFilter:
      break;
  }
  const std::string modified = t.Value("TimeModified").substr(0, 10);
  if (!c.from_modified.empty() && modified < c.from_modified) return false;
  if (!c.to_modified.empty() && modified > c.to_modified) return false;
  const std::string date = t.Value("TxnDate");
  if (!c.from_date.empty() && date < c.from_date) return false;
  if (!c.to_date.empty() && date > c.to_date) return false;
  auto ref_matches = [&](const char* ref_name, const NameChoice& choice) {
    if (!choice.given) return true;
    const XmlElement* ref = ref_name ? t.element.Child(ref_name) : nullptr;
    if (!ref) return false;
    const XmlElement* id = ref->Child("ListID");
    const XmlElement* name = ref->Child("FullName");
    return choice.Matches(name ? name->text : std::string_view(), id ? id->text : std::string_view());
  };
  if (!ref_matches(kind.entity_ref, c.entity) || !ref_matches(kind.account_ref, c.account)) return false;
  const std::string ref = t.Value(kind.ref_number);
  if (c.ref_criterion && (ref.empty() || !MatchesCriterion(*c.ref_criterion, ref, *c.ref_number))) return false;
  if (c.from_ref && (ref.empty() || (!c.from_ref->empty() && CompareNames(ref, *c.from_ref) < 0))) return false;
  if (c.to_ref && (ref.empty() || (!c.to_ref->empty() && CompareNames(ref, *c.to_ref) > 0))) return false;
  if (c.paid_status != "All") {
    // Paid: nothing of it remains to be paid.
    const std::string balance = t.Value(kind.balance);
    const bool paid = !balance.empty() && kvtext::ParseDouble(balance).value_or(1.0) == 0.0;
    if (paid != (c.paid_status == "PaidOnly")) return false;
  }
  return true;
}

}  // namespace

Status QueryTransactions(const TxnKind& kind, const XmlElement& rq, const Context& cx) {
  TxnCriteria c;
  if (auto s = ReadTxnCriteria(rq, kind.query, cx.clock.date_time.substr(0, 10), c)) return *s;
  long long count = 0;
  for (const Transaction* t : cx.company.Transactions(kind.Ret())) {
    if (c.max_returned && count >= *c.max_returned) break;
    if (!Matches(kind, c, *t)) continue;
    WriteTransaction(cx.body, kind, *t, c.include_line_items, c.include_linked_txns);
    ++count;
  }
  return count == 0 ? NoMatch() : Status{};
}

}  // namespace kvxmlrp

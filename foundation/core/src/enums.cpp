// The 24 enum value types: their name tables, the two table searches, the dispatch tables
// and the creators.
#include "kvfc1/enums.h"

#include <cstring>
#include <iterator>

#include "com/bstr.h"
#include "value_object.h"

namespace kvfc1 {

// Turns a value into its word by indexing, or gives nullptr for a value outside the table. The
// count leaves out the closing null entry, so for ActiveStatus it is 3: value 2 gives "All", and 3
// is refused by the range test. The pointer refers to a static literal, so the caller must not
// free it.
const char* LookupEnumName(const EnumTable& table, long value) noexcept {
  if (value < 0 || value >= table.count) return nullptr;
  return table.names[value];
}

// Finds the value of a word as its position in the table, or -1 when it is not there. The
// comparison is exact, including case: in DeliveryMethod "Fax" gives 1, while "fax" gives -1.
// Callers test for a negative result before they use it as an enum value.
int LookupEnumValue(const EnumTable& table, std::string_view word) noexcept {
  // The null entry ends this loop, not the count, so a word table without its closing nullptr
  // would be read past its end.
  for (int i = 0; table.names[i]; ++i)
    if (word == table.names[i]) return i;
  return -1;
}

namespace {

// ---- the words, in value order (each table ends with a null entry) --------------------------

constexpr const char* kWordsAccountType[] = {"AccountsPayable", "AccountsReceivable", "Bank", "CostOfGoodsSold", "CreditCard", "Equity", "Expense", "FixedAsset", "Income", "LongTermLiability", "OtherAsset", "OtherCurrentAsset", "OtherCurrentLiability", "OtherExpense", "OtherIncome", "NonPosting", nullptr};
// A word's position here is its number, and the same number stands beside the matching name in the
// kValues table further down. Reordering or inserting a word shifts the values that clients see,
// so both tables have to change together.
constexpr const char* kWordsActiveStatus[] = {"ActiveOnly", "InactiveOnly", "All", nullptr};
constexpr const char* kWordsAgingReportBasis[] = {"AgeFromDueDate", "AgeFromTransactionDate", nullptr};
constexpr const char* kWordsCalculateChargesFrom[] = {"DueDate", "InvoiceOrBilledDate", nullptr};
constexpr const char* kWordsDateMacro[] = {"ThisWeekToDate", "ThisMonthToDate", "ThisFiscalQuarterToDate", "ThisFiscalYearToDate", "LastWeek", "LastMonth", "LastFiscalQuarter", "LastFiscalYear", nullptr};
constexpr const char* kWordsDeliveryMethod[] = {"Print", "Fax", "Email", nullptr};
constexpr const char* kWordsDetailAccountType[] = {"ToBeDetermined", nullptr};
constexpr const char* kWordsDoneStatus[] = {"NotDoneOnly", "DoneOnly", "All", nullptr};
constexpr const char* kWordsEmployeeType[] = {"Regular", "Officer", "Statutory", "Owner", nullptr};
constexpr const char* kWordsFirstDayOfWeek[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", nullptr};
constexpr const char* kWordsFirstMonthFiscalYear[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December", nullptr};
constexpr const char* kWordsFirstMonthIncomeTaxYear[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December", nullptr};
constexpr const char* kWordsGender[] = {"Male", "Female", nullptr};
constexpr const char* kWordsJobStatus[] = {"None", "Pending", "Awarded", "InProgress", "Closed", "NotAwarded", nullptr};
constexpr const char* kWordsListDelType[] = {"Account", "Customer", "Employee", "OtherName", "Vendor", "StandardTerms", "DateDrivenTerms", "Class", "SalesRep", "CustomerType", "VendorType", "JobType", "CustomerMsg", "PaymentMethod", "ShipMethod", "SalesTaxCode", "ToDo", "ItemService", "ItemNonInventory", "ItemOtherCharge", "ItemInventory", "ItemSubtotal", "ItemDiscount", "ItemPayment", "ItemSalesTax", "ItemSalesTaxGroup", "ItemGroup", nullptr};
constexpr const char* kWordsMatchCriterion[] = {"StartsWith", "Contains", "EndsWith", nullptr};
constexpr const char* kWordsOperator[] = {"LessThan", "LessThanEqual", "Equal", "GreaterThan", "GreaterThanEqual", nullptr};
// "All" is 0 here but 2 in ActiveStatus and DoneStatus, so a number means something only together
// with its own table.
constexpr const char* kWordsPaidStatus[] = {"All", "PaidOnly", "NotPaidOnly", nullptr};
constexpr const char* kWordsPaySalesTax[] = {"Monthly", "Quarterly", "Annually", nullptr};
constexpr const char* kWordsSummaryReportBasis[] = {"Accrual", "Cash", nullptr};
constexpr const char* kWordsTxnDelType[] = {"Invoice", "Estimate", "SalesReceipt", "CreditMemo", "ReceivePayment", "Charge", "ChargeCredit", "PurchaseOrder", "Bill", "VendorCredit", "TimeTracking", "Check", "CreditCardCharge", "CreditCardCredit", "JournalEntry", nullptr};
constexpr const char* kWordsTxnType[] = {"Invoice", "Charge", "Check", "CreditMemo", "JournalEntry", "ReceivePayment", nullptr};
// The three transaction tables number the same word differently: "Check" is 11 in TxnDelType, 2 in
// TxnType and 5 here. A value must not be carried from one of these types to another without going
// through its word.
constexpr const char* kWordsTxnVoidType[] = {"Invoice", "SalesReceipt", "CreditMemo", "Bill", "VendorCredit", "Check", "CreditCardCharge", "CreditCardCredit", "JournalEntry", nullptr};
constexpr const char* kWordsWageType[] = {"Hourly", "Salary", nullptr};

// ---- the type library's constants ------------------------------------------------------------

constexpr kvcom::EnumValue kValuesAccountType[] = {{"atAccountsPayable", 0}, {"atAccountsReceivable", 1}, {"atBank", 2}, {"atCostOfGoodsSold", 3}, {"atCreditCard", 4}, {"atEquity", 5}, {"atExpense", 6}, {"atFixedAsset", 7}, {"atIncome", 8}, {"atLongTermLiability", 9}, {"atOtherAsset", 10}, {"atOtherCurrentAsset", 11}, {"atOtherCurrentLiability", 12}, {"atOtherExpense", 13}, {"atOtherIncome", 14}, {"atNonPosting", 15}};
// The conversions at run time use the word tables, not these pairs. Nothing in the code compares
// the two, so each number has to be kept equal to the word's position: asAll is 2 because "All" is
// the third word. There is no null entry here, as the length is taken with std::size.
constexpr kvcom::EnumValue kValuesActiveStatus[] = {{"asActiveOnly", 0}, {"asInactiveOnly", 1}, {"asAll", 2}};
constexpr kvcom::EnumValue kValuesAgingReportBasis[] = {{"arbAgeFromDueDate", 0}, {"arbAgeFromTransactionDate", 1}};
constexpr kvcom::EnumValue kValuesCalculateChargesFrom[] = {{"ccfDueDate", 0}, {"ccfInvoiceOrBilledDate", 1}};
constexpr kvcom::EnumValue kValuesDateMacro[] = {{"dmThisWeekToDate", 0}, {"dmThisMonthToDate", 1}, {"dmThisFiscalQuarterToDate", 2}, {"dmThisFiscalYearToDate", 3}, {"dmLastWeek", 4}, {"dmLastMonth", 5}, {"dmLastFiscalQuarter", 6}, {"dmLastFiscalYear", 7}};
constexpr kvcom::EnumValue kValuesDeliveryMethod[] = {{"dmPrint", 0}, {"dmFax", 1}, {"dmEmail", 2}};
constexpr kvcom::EnumValue kValuesDetailAccountType[] = {{"datToBeDetermined", 0}};
constexpr kvcom::EnumValue kValuesDoneStatus[] = {{"dsNotDoneOnly", 0}, {"dsDoneOnly", 1}, {"dsAll", 2}};
constexpr kvcom::EnumValue kValuesEmployeeType[] = {{"etRegular", 0}, {"etOfficer", 1}, {"etStatutory", 2}, {"etOwner", 3}};
constexpr kvcom::EnumValue kValuesFirstDayOfWeek[] = {{"fdowMonday", 0}, {"fdowTuesday", 1}, {"fdowWednesday", 2}, {"fdowThursday", 3}, {"fdowFriday", 4}, {"fdowSaturday", 5}, {"fdowSunday", 6}};
constexpr kvcom::EnumValue kValuesFirstMonthFiscalYear[] = {{"fmfyJanuary", 0}, {"fmfyFebruary", 1}, {"fmfyMarch", 2}, {"fmfyApril", 3}, {"fmfyMay", 4}, {"fmfyJune", 5}, {"fmfyJuly", 6}, {"fmfyAugust", 7}, {"fmfySeptember", 8}, {"fmfyOctober", 9}, {"fmfyNovember", 10}, {"fmfyDecember", 11}};
constexpr kvcom::EnumValue kValuesFirstMonthIncomeTaxYear[] = {{"fmityJanuary", 0}, {"fmityFebruary", 1}, {"fmityMarch", 2}, {"fmityApril", 3}, {"fmityMay", 4}, {"fmityJune", 5}, {"fmityJuly", 6}, {"fmityAugust", 7}, {"fmitySeptember", 8}, {"fmityOctober", 9}, {"fmityNovember", 10}, {"fmityDecember", 11}};
constexpr kvcom::EnumValue kValuesGender[] = {{"gMale", 0}, {"gFemale", 1}};
constexpr kvcom::EnumValue kValuesJobStatus[] = {{"jsNone", 0}, {"jsPending", 1}, {"jsAwarded", 2}, {"jsInProgress", 3}, {"jsClosed", 4}, {"jsNotAwarded", 5}};
constexpr kvcom::EnumValue kValuesListDelType[] = {{"ldtAccount", 0}, {"ldtCustomer", 1}, {"ldtEmployee", 2}, {"ldtOtherName", 3}, {"ldtVendor", 4}, {"ldtStandardTerms", 5}, {"ldtDateDrivenTerms", 6}, {"ldtClass", 7}, {"ldtSalesRep", 8}, {"ldtCustomerType", 9}, {"ldtVendorType", 10}, {"ldtJobType", 11}, {"ldtCustomerMsg", 12}, {"ldtPaymentMethod", 13}, {"ldtShipMethod", 14}, {"ldtSalesTaxCode", 15}, {"ldtToDo", 16}, {"ldtItemService", 17}, {"ldtItemNonInventory", 18}, {"ldtItemOtherCharge", 19}, {"ldtItemInventory", 20}, {"ldtItemSubtotal", 21}, {"ldtItemDiscount", 22}, {"ldtItemPayment", 23}, {"ldtItemSalesTax", 24}, {"ldtItemSalesTaxGroup", 25}, {"ldtItemGroup", 26}};
constexpr kvcom::EnumValue kValuesMatchCriterion[] = {{"mcStartsWith", 0}, {"mcContains", 1}, {"mcEndsWith", 2}};
constexpr kvcom::EnumValue kValuesOperator[] = {{"oLessThan", 0}, {"oLessThanEqual", 1}, {"oEqual", 2}, {"oGreaterThan", 3}, {"oGreaterThanEqual", 4}};
constexpr kvcom::EnumValue kValuesPaidStatus[] = {{"psAll", 0}, {"psPaidOnly", 1}, {"psNotPaidOnly", 2}};
constexpr kvcom::EnumValue kValuesPaySalesTax[] = {{"pstMonthly", 0}, {"pstQuarterly", 1}, {"pstAnnually", 2}};
constexpr kvcom::EnumValue kValuesSummaryReportBasis[] = {{"srbAccrual", 0}, {"srbCash", 1}};
constexpr kvcom::EnumValue kValuesTxnDelType[] = {{"tdtInvoice", 0}, {"tdtEstimate", 1}, {"tdtSalesReceipt", 2}, {"tdtCreditMemo", 3}, {"tdtReceivePayment", 4}, {"tdtCharge", 5}, {"tdtChargeCredit", 6}, {"tdtPurchaseOrder", 7}, {"tdtBill", 8}, {"tdtVendorCredit", 9}, {"tdtTimeTracking", 10}, {"tdtCheck", 11}, {"tdtCreditCardCharge", 12}, {"tdtCreditCardCredit", 13}, {"tdtJournalEntry", 14}};
constexpr kvcom::EnumValue kValuesTxnType[] = {{"ttInvoice", 0}, {"ttCharge", 1}, {"ttCheck", 2}, {"ttCreditMemo", 3}, {"ttJournalEntry", 4}, {"ttReceivePayment", 5}};
constexpr kvcom::EnumValue kValuesTxnVoidType[] = {{"tvtInvoice", 0}, {"tvtSalesReceipt", 1}, {"tvtCreditMemo", 2}, {"tvtBill", 3}, {"tvtVendorCredit", 4}, {"tvtCheck", 5}, {"tvtCreditCardCharge", 6}, {"tvtCreditCardCredit", 7}, {"tvtJournalEntry", 8}};
constexpr kvcom::EnumValue kValuesWageType[] = {{"wtHourly", 0}, {"wtSalary", 1}};

// ---- the object class ------------------------------------------------------------------------

template <class E, class I, const EnumTable& Table>
class KVEnumType final : public detail::ValueObject<KVEnumType<E, I, Table>, I> {
 public:
  // The object keeps the word, not the number, so a value is translated before it is stored. For
  // Gender, 1 is stored as "Female", while 2 returns KV_E_ENUM_RANGE and leaves the earlier
  // content as it was.
  HRESULT SetValue(E val) override {
    const char* word = LookupEnumName(Table, static_cast<long>(val));
    if (!word) return KV_E_ENUM_RANGE;
    // Building the string may allocate and throw, and an exception must not leave a COM method,
    // hence the guard around the store.
    KVCOM_TRY
    this->Accept(std::string(word));
    return S_OK;
    KVCOM_CATCH
  }
  // Works back from the kept word to its number at each call. The result is written only on
  // success, so after an error the caller's variable still holds what it held before.
  HRESULT GetValue(E* val) override {
    if (!val) return E_POINTER;
    if (const HRESULT hr = this->Readable(); FAILED(hr)) return hr;
    // A response may carry a word this table does not know: it is kept, but has no value.
    const int value = LookupEnumValue(Table, this->text_);
    if (value < 0) return KV_E_ENUM_RANGE;
    *val = static_cast<E>(value);
    return S_OK;
  }
  // Takes only words of this type's table, spelled exactly as there: "Email" is accepted for
  // DeliveryMethod and "email" is not. This keeps clients from storing a word that GetValue could
  // not translate, which reading a response may do.
  HRESULT SetAsString(BSTR val) override {
    KVCOM_TRY
    std::string word = BSTRToString(val);
    if (LookupEnumValue(Table, word) < 0) return KV_E_ENUM_RANGE;
    this->Accept(std::move(word));
    return S_OK;
    KVCOM_CATCH
  }
  // Returns the kept text without looking it up, so a word from a response that GetValue refuses
  // with KV_E_ENUM_RANGE can still be read here. The returned BSTR belongs to the caller, who has
  // to free it.
  HRESULT GetAsString(BSTR* val) override {
    if (!val) return E_POINTER;
    if (const HRESULT hr = this->Readable(); FAILED(hr)) return hr;
    KVCOM_TRY
    BSTR text = StringToBSTR(this->text_);
    if (!text) return E_OUTOFMEMORY;
    *val = text;
    return S_OK;
    KVCOM_CATCH
  }
};

// These two descriptions serve all the enum types because a string parameter carries no enum name.
// The VT_I4 ones name their type and are therefore made separately for each enum by the macro
// below.
constexpr kvcom::DispParam kBstrIn[] = {{"val", VT_BSTR, kvcom::kIn, nullptr}};
constexpr kvcom::DispParam kBstrRet[] = {{"val", VT_BSTR, kvcom::kRetval, nullptr}};

}  // namespace

// Generates the run-time pieces of one enum from its name. For Gender it makes kTableENGender, the
// member table, kDescGender, the class alias KVENGenderType, kDispIKVENGenderType and
// CKVENGenderType::Create. The size of the word table minus one drops the null entry: three
// entries give a count of 2. The table has to come before the alias, which takes it by reference
// as a template argument. Create ignores its bool argument.
#define KVFC1_ENUM_DEFINE(Name)                                                                          \
  const EnumTable kTableEN##Name{"EN" #Name, kWords##Name, static_cast<int>(std::size(kWords##Name)) - 1}; \
  namespace {                                                                                            \
  constexpr kvcom::DispParam kIn##Name[] = {{"val", VT_I4, kvcom::kIn, "EN" #Name}};                     \
  constexpr kvcom::DispParam kRet##Name[] = {{"val", VT_I4, kvcom::kRetval, "EN" #Name}};                \
  const kvcom::DispMember kMembers##Name[] = {                                                           \
      KVCOM_DISP_METHOD(IKVEN##Name##Type, SetValue, 5, "method SetValue", kIn##Name),                   \
      KVCOM_DISP_METHOD(IKVEN##Name##Type, GetValue, 6, "method GetValue", kRet##Name),                  \
      KVCOM_DISP_METHOD(IKVEN##Name##Type, SetAsString, 7, "method SetAsString", kBstrIn),               \
      KVCOM_DISP_METHOD(IKVEN##Name##Type, GetAsString, 8, "method GetAsString", kBstrRet),              \
  };                                                                                                     \
  constexpr kvcom::EnumDesc kDesc##Name{"EN" #Name, kValues##Name,                                       \
                                        static_cast<std::uint16_t>(std::size(kValues##Name))};           \
  using KVEN##Name##Type = KVEnumType<EN##Name, IKVEN##Name##Type, kTableEN##Name>;                      \
  }                                                                                                      \
  const kvcom::DispInterface kDispIKVEN##Name##Type{"IKVEN" #Name "Type",                                \
                                                    kvcom::IidOf<IKVEN##Name##Type>(),                   \
                                                    "IKVEN" #Name "Type Interface",                      \
                                                    &kDispIBasicPropertyType,                            \
                                                    kMembers##Name,                                      \
                                                    static_cast<std::uint16_t>(std::size(kMembers##Name))}; \
  HRESULT CKVEN##Name##Type::Create(IKVEN##Name##Type** out, bool) noexcept {                            \
    return detail::CreateValue<KVEN##Name##Type>(out);                                                   \
  }
// Runs the macro for the names in KVFC1_ENUM_TYPES. A name added to that list also needs its
// kWords and kValues tables above, or the expansion does not compile.
KVFC1_ENUM_TYPES(KVFC1_ENUM_DEFINE)
#undef KVFC1_ENUM_DEFINE

std::span<const kvcom::DispInterface* const> EnumDispInterfaces() {
#define KVFC1_ENUM_TABLE_ENTRY(Name) &kDispIKVEN##Name##Type,
  // The array is static because the function returns a view of it, not a copy. Its entries follow
  // the order of KVFC1_ENUM_TYPES, and the comma that ends the last entry is allowed in a braced
  // list.
  static const kvcom::DispInterface* const tables[] = {KVFC1_ENUM_TYPES(KVFC1_ENUM_TABLE_ENTRY)};
#undef KVFC1_ENUM_TABLE_ENTRY
  return tables;
}

// Built from the same name list as EnumDispInterfaces, so entry i of both results belongs to the
// same enum, and a new name appears in both without further edits.
std::span<const kvcom::EnumDesc* const> EnumDescs() {
#define KVFC1_ENUM_DESC_ENTRY(Name) &kDesc##Name,
  static const kvcom::EnumDesc* const descs[] = {KVFC1_ENUM_TYPES(KVFC1_ENUM_DESC_ENTRY)};
#undef KVFC1_ENUM_DESC_ENTRY
  return descs;
}

}  // namespace kvfc1

// The 24 enum value types as a client sees them: the type library's enums (unscoped, 32-bit,
// each constant the enum's prefix and the word) and their dual interfaces `IKVEN<Name>Type`,
// each deriving from IBasicPropertyType (members 1-4) with SetValue, GetValue, SetAsString and
// GetAsString (dispatch identifiers 5-8). The name tables, creators and dispatch tables are the
// library's (enums.h).
#pragma once

#include "kvfc1/value_interfaces.h"

/// The 24 enum value types by name, in type-library order.
#define KVFC1_ENUM_TYPES(X) \
  X(AccountType) \
  X(ActiveStatus) \
  X(AgingReportBasis) \
  X(CalculateChargesFrom) \
  X(DateMacro) \
  X(DeliveryMethod) \
  X(DetailAccountType) \
  X(DoneStatus) \
  X(EmployeeType) \
  X(FirstDayOfWeek) \
  X(FirstMonthFiscalYear) \
  X(FirstMonthIncomeTaxYear) \
  X(Gender) \
  X(JobStatus) \
  X(ListDelType) \
  X(MatchCriterion) \
  X(Operator) \
  X(PaidStatus) \
  X(PaySalesTax) \
  X(SummaryReportBasis) \
  X(TxnDelType) \
  X(TxnType) \
  X(TxnVoidType) \
  X(WageType)

// Gives clients the numbers and the interfaces for kvXML values that are one word of a fixed set.
// Each enum counts up from 0 without gaps, because the library's name tables hold the words in
// value order and a number serves as the position of its word. The list macro at the top then
// stamps out one interface per enum, through which a value is set or read as a number or as the
// word. A constant that is inserted, removed or moved therefore has to change together with its
// name table, and it also changes the numbers that compiled clients already hold.
enum ENAccountType : int {
  atAccountsPayable = 0,
  atAccountsReceivable = 1,
  atBank = 2,
  atCostOfGoodsSold = 3,
  atCreditCard = 4,
  atEquity = 5,
  atExpense = 6,
  atFixedAsset = 7,
  atIncome = 8,
  atLongTermLiability = 9,
  atOtherAsset = 10,
  atOtherCurrentAsset = 11,
  atOtherCurrentLiability = 12,
  atOtherExpense = 13,
  atOtherIncome = 14,
  atNonPosting = 15,
};
// The constant for "all" has no common position: asAll and dsAll are 2 but psAll is 0, so a filter
// number can't be carried from one status enum to another.
enum ENActiveStatus : int {
  asActiveOnly = 0,
  asInactiveOnly = 1,
  asAll = 2,
};
enum ENAgingReportBasis : int {
  arbAgeFromDueDate = 0,
  arbAgeFromTransactionDate = 1,
};
enum ENCalculateChargesFrom : int {
  ccfDueDate = 0,
  ccfInvoiceOrBilledDate = 1,
};
enum ENDateMacro : int {
  dmThisWeekToDate = 0,
  dmThisMonthToDate = 1,
  dmThisFiscalQuarterToDate = 2,
  dmThisFiscalYearToDate = 3,
  dmLastWeek = 4,
  dmLastMonth = 5,
  dmLastFiscalQuarter = 6,
  dmLastFiscalYear = 7,
};
// Shares the prefix dm with ENDateMacro. Both enums are unscoped and put their constants in the
// global namespace, so a word added to one must not already occur in the other.
enum ENDeliveryMethod : int {
  dmPrint = 0,
  dmFax = 1,
  dmEmail = 2,
};
enum ENDetailAccountType : int {
  datToBeDetermined = 0,
};
enum ENDoneStatus : int {
  dsNotDoneOnly = 0,
  dsDoneOnly = 1,
  dsAll = 2,
};
enum ENEmployeeType : int {
  etRegular = 0,
  etOfficer = 1,
  etStatutory = 2,
  etOwner = 3,
};
// The week starts at Monday = 0, unlike the C library's tm_wday, where Sunday is 0. To convert,
// use (tm_wday + 6) % 7: Sunday gives 6 and Monday gives 0.
enum ENFirstDayOfWeek : int {
  fdowMonday = 0,
  fdowTuesday = 1,
  fdowWednesday = 2,
  fdowThursday = 3,
  fdowFriday = 4,
  fdowSaturday = 5,
  fdowSunday = 6,
};
// Months count from 0, as in tm_mon, so a calendar month number needs 1 subtracted: April, month
// 4, is 3.
enum ENFirstMonthFiscalYear : int {
  fmfyJanuary = 0,
  fmfyFebruary = 1,
  fmfyMarch = 2,
  fmfyApril = 3,
  fmfyMay = 4,
  fmfyJune = 5,
  fmfyJuly = 6,
  fmfyAugust = 7,
  fmfySeptember = 8,
  fmfyOctober = 9,
  fmfyNovember = 10,
  fmfyDecember = 11,
};
enum ENFirstMonthIncomeTaxYear : int {
  fmityJanuary = 0,
  fmityFebruary = 1,
  fmityMarch = 2,
  fmityApril = 3,
  fmityMay = 4,
  fmityJune = 5,
  fmityJuly = 6,
  fmityAugust = 7,
  fmitySeptember = 8,
  fmityOctober = 9,
  fmityNovember = 10,
  fmityDecember = 11,
};
enum ENGender : int {
  gMale = 0,
  gFemale = 1,
};
enum ENJobStatus : int {
  jsNone = 0,
  jsPending = 1,
  jsAwarded = 2,
  jsInProgress = 3,
  jsClosed = 4,
  jsNotAwarded = 5,
};
enum ENListDelType : int {
  ldtAccount = 0,
  ldtCustomer = 1,
  ldtEmployee = 2,
  ldtOtherName = 3,
  ldtVendor = 4,
  ldtStandardTerms = 5,
  ldtDateDrivenTerms = 6,
  ldtClass = 7,
  ldtSalesRep = 8,
  ldtCustomerType = 9,
  ldtVendorType = 10,
  ldtJobType = 11,
  ldtCustomerMsg = 12,
  ldtPaymentMethod = 13,
  ldtShipMethod = 14,
  ldtSalesTaxCode = 15,
  ldtToDo = 16,
  ldtItemService = 17,
  ldtItemNonInventory = 18,
  ldtItemOtherCharge = 19,
  ldtItemInventory = 20,
  ldtItemSubtotal = 21,
  ldtItemDiscount = 22,
  ldtItemPayment = 23,
  ldtItemSalesTax = 24,
  ldtItemSalesTaxGroup = 25,
  ldtItemGroup = 26,
};
enum ENMatchCriterion : int {
  mcStartsWith = 0,
  mcContains = 1,
  mcEndsWith = 2,
};
enum ENOperator : int {
  oLessThan = 0,
  oLessThanEqual = 1,
  oEqual = 2,
  oGreaterThan = 3,
  oGreaterThanEqual = 4,
};
enum ENPaidStatus : int {
  psAll = 0,
  psPaidOnly = 1,
  psNotPaidOnly = 2,
};
enum ENPaySalesTax : int {
  pstMonthly = 0,
  pstQuarterly = 1,
  pstAnnually = 2,
};
enum ENSummaryReportBasis : int {
  srbAccrual = 0,
  srbCash = 1,
};
// The three transaction enums number the same word differently: Check is 11 here, 2 in ENTxnType
// and 5 in ENTxnVoidType. Convert between them by word, never by casting the number.
enum ENTxnDelType : int {
  tdtInvoice = 0,
  tdtEstimate = 1,
  tdtSalesReceipt = 2,
  tdtCreditMemo = 3,
  tdtReceivePayment = 4,
  tdtCharge = 5,
  tdtChargeCredit = 6,
  tdtPurchaseOrder = 7,
  tdtBill = 8,
  tdtVendorCredit = 9,
  tdtTimeTracking = 10,
  tdtCheck = 11,
  tdtCreditCardCharge = 12,
  tdtCreditCardCredit = 13,
  tdtJournalEntry = 14,
};
enum ENTxnType : int {
  ttInvoice = 0,
  ttCharge = 1,
  ttCheck = 2,
  ttCreditMemo = 3,
  ttJournalEntry = 4,
  ttReceivePayment = 5,
};
enum ENTxnVoidType : int {
  tvtInvoice = 0,
  tvtSalesReceipt = 1,
  tvtCreditMemo = 2,
  tvtBill = 3,
  tvtVendorCredit = 4,
  tvtCheck = 5,
  tvtCreditCardCharge = 6,
  tvtCreditCardCredit = 7,
  tvtJournalEntry = 8,
};
enum ENWageType : int {
  wtHourly = 0,
  wtSalary = 1,
};

// For Gender this declares IKVENGenderType, whose SetValue takes an ENGender. The enums have int
// as their fixed underlying type, so a caller can pass a number that has no constant, and the
// parameter type alone doesn't keep values in range. The order of the four methods fixes their
// vtable slots. The closing semicolon belongs to the macro because the list puts nothing between
// its entries.
#define KVFC1_ENUM_INTERFACE(Name)                                  \
  struct IKVEN##Name##Type : IBasicPropertyType {                   \
    virtual HRESULT SetValue(EN##Name val) = 0;    /* 5 */          \
    virtual HRESULT GetValue(EN##Name* val) = 0;   /* 6 */          \
    virtual HRESULT SetAsString(BSTR val) = 0;     /* 7 */          \
    virtual HRESULT GetAsString(BSTR* val) = 0;    /* 8 */          \
  };                                                                \
  KVCOM_INTERFACE(IKVEN##Name##Type, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVEN" #Name "Type"));
// Each name in the list needs its EN enum declared above this point, since the method signatures
// use it.
KVFC1_ENUM_TYPES(KVFC1_ENUM_INTERFACE)
#undef KVFC1_ENUM_INTERFACE

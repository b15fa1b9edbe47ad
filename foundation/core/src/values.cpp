// The eleven value types, their dispatch tables and creators.
#include "kvfc1/values.h"

#include <cmath>
#include <iterator>

#include "com/bstr.h"
#include "text/numbers.h"
#include "value_object.h"

namespace kvfc1 {

// Finds the implementation behind an interface pointer by asking for a private interface id; a
// null pointer, or an object that does not answer the id, gives null. The result carries no
// reference of its own, so it is usable only while the caller keeps `value`. The QueryInterface
// behind that id has to store exactly a BasicPropertyType*, because a cast from void* adjusts
// nothing.
BasicPropertyType* AsBasicProperty(IUnknown* value) {
  if (!value) return nullptr;
  void* state = nullptr;
  if (FAILED(value->QueryInterface(detail::kIID_BasicPropertyState, &state)) || !state) return nullptr;
  // The caller holds the object through `value`, so the extra reference can go at once.
  value->Release();
  return static_cast<BasicPropertyType*>(state);
}

namespace {

using detail::ValueObject;

/// A new empty BSTR (not null), so that a caller always gets a string it owns.
BSTR EmptyBstr() { return SysAllocStringLen(nullptr, 0); }

// Hands a freshly made string over to the caller. A null text counts as a failed allocation, which
// is why an empty result has to come from EmptyBstr and not as null; *out is then left as it was.
HRESULT NewBstr(BSTR text, BSTR* out) {
  if (!text) return E_OUTOFMEMORY;
  *out = text;
  return S_OK;
}

// ---- strings and identifiers ---------------------------------------------------------------

class KVStringType final : public ValueObject<KVStringType, IKVStringType> {
 public:
  explicit KVStringType(int max_length) : max_length_(max_length) {}

  HRESULT SetValue(BSTR value) override {
    KVCOM_TRY
    // The limit counts UTF-16 units of the BSTR as the client passed it. The unsigned
    // comparison makes every negative maximum (the no-limit value included) no limit.
    const UINT length = SysStringLen(value);
    if (max_length_ != 0 && max_length_ != kNoLimit && length > static_cast<UINT>(max_length_))
      return KV_E_TOO_LONG;
    // The text is converted before Accept runs, so a refused or failed conversion leaves the
    // earlier value in place.
    Accept(BSTRToString(value));
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT GetValue(BSTR* value) override {
    if (!value) return E_POINTER;
    // The state is checked before anything is written: on failure the caller's *value keeps what
    // it held.
    if (const HRESULT hr = Readable(); FAILED(hr)) return hr;
    KVCOM_TRY
    return NewBstr(StringToBSTR(text_), value);
    KVCOM_CATCH
  }
  HRESULT GetMaxLength(BSTR* value) override {
    if (!value) return E_POINTER;
    KVCOM_TRY
    return NewBstr(max_length_ == kNoLimit ? EmptyBstr() : LongToBSTR(max_length_), value);
    KVCOM_CATCH
  }
  // An empty text counts as no value even after a successful SetValue, so a required string set to
  // "" is still reported as missing.
  bool HasValue() const override { return !text_.empty(); }

 private:
  // SetValue treats 0 like kNoLimit, but GetMaxLength tells them apart: kNoLimit gives an empty
  // string, 0 gives the number as text.
  int max_length_;
};

// Behaves like the string type with a fixed maximum of 36 UTF-16 units. Only the length is
// checked, not the form of the identifier.
class KVIDType final : public ValueObject<KVIDType, IKVIDType> {
 public:
  static constexpr UINT kMaxLength = 36;

  HRESULT SetValue(BSTR value) override {
    KVCOM_TRY
    if (SysStringLen(value) > kMaxLength) return KV_E_TOO_LONG;
    Accept(BSTRToString(value));
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT GetValue(BSTR* value) override {
    if (!value) return E_POINTER;
    if (const HRESULT hr = Readable(); FAILED(hr)) return hr;
    KVCOM_TRY
    return NewBstr(StringToBSTR(text_), value);
    KVCOM_CATCH
  }
  bool HasValue() const override { return !text_.empty(); }
};

// ---- integer and Boolean -------------------------------------------------------------------

class KVIntType final : public ValueObject<KVIntType, IKVIntType> {
 public:
  explicit KVIntType(int max_value) : max_value_(max_value) {}

  // Only the upper end is checked, so negative numbers pass. A maximum of 0 is a real limit here,
  // unlike in KVStringType: with it, SetValue(1) is refused.
  HRESULT SetValue(LONG value) override {
    if (max_value_ != kNoLimit && value > max_value_) return KV_E_OUT_OF_RANGE;
    KVCOM_TRY
    Accept(IntToString(value));
    return S_OK;
    KVCOM_CATCH
  }
  // The number is parsed from the stored text on each call; no binary copy is kept beside it.
  HRESULT GetValue(LONG* value) override {
    if (!value) return E_POINTER;
    if (const HRESULT hr = Readable(); FAILED(hr)) return hr;
    *value = ReadLong(text_);
    return S_OK;
  }
  // Returned as a string, which lets an empty text stand for no limit.
  HRESULT GetMaxValue(BSTR* value) override {
    if (!value) return E_POINTER;
    KVCOM_TRY
    return NewBstr(max_value_ == kNoLimit ? EmptyBstr() : LongToBSTR(max_value_), value);
    KVCOM_CATCH
  }

 private:
  int max_value_;
};

// Keeps its state in value_ instead of text_. It therefore supplies its own ClearValue,
// AppendValueText and StoreResponseText, and SetValue marks the set and empty flags itself instead
// of going through Accept, which takes a text.
class KVBoolType final : public ValueObject<KVBoolType, IKVBoolType> {
 public:
  HRESULT SetValue(VARIANT_BOOL value) override {
    value_ = value == VARIANT_TRUE ? 1 : 0;  // only VARIANT_TRUE is true; 1 is false
    set_ = 1;
    empty_ = 0;
    return S_OK;
  }
  HRESULT GetValue(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    if (const HRESULT hr = Readable(); FAILED(hr)) return hr;
    *value = value_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  void ClearValue() noexcept { value_ = 0; }
  void AppendValueText(std::string& out) const { out += BoolToText(value_ != 0); }
  // Changes value_ alone; set_ and empty_ are not touched here, unlike in SetValue.
  void StoreResponseText(std::string_view text) { value_ = TextToBool(text) ? 1 : 0; }

 private:
  int value_ = 0;
};

// ---- the four decimal types ----------------------------------------------------------------

struct DecimalRules {
  double maximum;           // the nearest double to the type's largest absolute value
  const char* zero_text;    // the text of 0 (either sign)
  int trim_zeros;           // trailing zeros removed after "%.5f"; -1: all and then the point
  int fixed_decimals;       // decimals of the formatted text
  int max_integer_digits;   // SetAsString limits
  int max_decimals;
  bool exact_decimals;      // the amount needs exactly max_decimals
};

// Nothing is trimmed, and a string must bring both decimals: the number 1.5 is stored as 1.50,
// while SetAsString refuses the text 1.5.
constexpr DecimalRules kAmount{99999999.99, "0.00", 0, 2, 8, 2, true};
// At most three of the five decimals are trimmed, so two stay: 1.5 goes from 1.50000 to 1.50, and
// 1.23456 keeps all five.
constexpr DecimalRules kPrice{99999999.99999, "0.00", 3, 5, 8, 5, false};
// Up to four of the five decimals may go, so one stays: 2 becomes 2.00000 and then 2.0.
constexpr DecimalRules kPercent{9999999.99999, "0.0", 4, 5, 7, 5, false};
// No decimal has to stay: 2.5 goes from 2.50000 to 2.5.
constexpr DecimalRules kQuantity{9999999.99999, "0", -1, 5, 7, 5, false};

/// The text SetValue stores for x, or "" when x is refused (out of range, not a number, or
/// with more decimals than the type keeps: nothing is rounded).
std::string FormatDecimal(const DecimalRules& rules, double x) {
  // NaN needs its own test because ordered comparisons with it are false; the infinities fail the
  // range tests.
  if (std::isnan(x) || x > rules.maximum || x < -rules.maximum) return {};
  // Minus zero compares equal to 0 as well, so it is stored without a sign.
  if (x == 0) return rules.zero_text;
  std::string text = kvtext::FormatFixed(x, rules.fixed_decimals);
  if (rules.trim_zeros >= 0) {
    for (int i = 0; i < rules.trim_zeros && text.back() == '0'; ++i) text.pop_back();
  } else {
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    // The loop stops at the point, so zeros in front of it survive: 100.00000 is first cut to
    // "100." and here to 100.
    if (text.size() > 1 && text.back() == '.') text.pop_back();
  }
  // Reading the text back is the test for lost decimals. As an amount, 0.1 gives 0.10, which reads
  // back as the same double and passes; 0.125 is formatted with two decimals, reads back as
  // another number and is refused. The sum 0.1 + 0.2 is refused too, because it is not the double
  // nearest to 0.30.
  if (ReadDouble(text) != x) return {};
  return text;
}

/// The form check of SetAsString on the converted text.
bool IsDecimalText(const DecimalRules& rules, std::string_view text) {
  // Counts the digits on each side of the point and compares the counts with the rules. The
  // magnitude is bounded by the digit count alone, not by `maximum`; exponents, blanks and group
  // separators fail as foreign characters.
  int integer_digits = 0;
  int decimals = 0;
  bool point = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++(point ? decimals : integer_digits);
    } else if (c == '.') {
      if (point) return false;
      point = true;
    } else if ((c == '+' || c == '-') && i == 0) {
      // a sign only as the first character
    } else {
      return false;
    }
  }
  // Leading zeros count as digits: 000000001 has nine and is refused as a price.
  if (integer_digits > rules.max_integer_digits) return false;
  // For an amount 12.50 passes, but 12 and 12.5 do not; for a price 12.5 passes and 12.123456,
  // with six decimals, does not.
  return rules.exact_decimals ? decimals == rules.max_decimals : decimals <= rules.max_decimals;
}

// One implementation for the four decimal interfaces. There are two ways in: SetValue stores a
// normalised text, SetAsString the text as passed, so a price set to 1.5 holds 1.50 but one set to
// "+1.5" holds +1.5. Both getters read the same text_. The base depends on the template arguments,
// hence the `this->` in front of its members.
template <class I, const DecimalRules& Rules>
class KVDecimalType final : public ValueObject<KVDecimalType<I, Rules>, I> {
  using Base = ValueObject<KVDecimalType<I, Rules>, I>;

 public:
  HRESULT SetValue(double value) override {
    KVCOM_TRY
    std::string text = FormatDecimal(Rules, value);
    // Empty is how FormatDecimal signals a refusal; it cannot clash with an accepted number, as
    // even 0 has a text.
    if (text.empty()) return KV_E_INVALID_VALUE;
    this->Accept(std::move(text));
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT GetValue(double* value) override {
    if (!value) return E_POINTER;
    if (const HRESULT hr = this->Readable(); FAILED(hr)) return hr;
    *value = ReadDouble(this->text_);
    return S_OK;
  }
  HRESULT SetAsString(BSTR value) override {
    // SysStringLen gives 0 for a null BSTR too. This check is needed because IsDecimalText finds
    // nothing wrong with an empty text unless exact decimals are demanded.
    if (SysStringLen(value) == 0) return KV_E_INVALID_VALUE;
    KVCOM_TRY
    std::string text = BSTRToString(value);
    if (!IsDecimalText(Rules, text)) return KV_E_INVALID_VALUE;
    this->Accept(std::move(text));  // exactly as passed: sign and zeros included
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT GetAsString(BSTR* value) override {
    if (!value) return E_POINTER;
    if (const HRESULT hr = this->Readable(); FAILED(hr)) return hr;
    KVCOM_TRY
    return NewBstr(StringToBSTR(this->text_), value);
    KVCOM_CATCH
  }
};

using KVAmountType = KVDecimalType<IKVAmountType, kAmount>;
using KVPriceType = KVDecimalType<IKVPriceType, kPrice>;
using KVPercentType = KVDecimalType<IKVPercentType, kPercent>;
using KVQuanType = KVDecimalType<IKVQuanType, kQuantity>;

// ---- dates and time intervals --------------------------------------------------------------

template <class I, std::string (*ToText)(DATE), DATE (*FromText)(std::string_view)>
class KVDateValue final : public ValueObject<KVDateValue<I, ToText, FromText>, I> {
 public:
  // The two conversions are template arguments, so the date and the date-time type share this
  // class. ToText has to answer with an empty text for a DATE it refuses; the earlier value then
  // stays.
  HRESULT SetValue(DATE value) override {
    KVCOM_TRY
    std::string text = ToText(value);
    if (text.empty()) return KV_E_INVALID_VALUE;
    this->Accept(std::move(text));
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT GetValue(DATE* value) override {
    if (!value) return E_POINTER;
    if (const HRESULT hr = this->Readable(); FAILED(hr)) return hr;
    *value = FromText(this->text_);  // a text that is no date gives 0.0
    return S_OK;
  }
};

using KVDateType = KVDateValue<IKVDateType, &DATEToDateText, &DateTextToDATE>;
using KVDateTimeType = KVDateValue<IKVDateTimeType, &DATEToDateTimeText, &DateTimeTextToDATE>;

class KVTimeIntervalType final : public ValueObject<KVTimeIntervalType, IKVTimeIntervalType> {
 public:
  // 24 hours in minutes; the bound itself is allowed, so 1440 passes and 1441 is refused.
  static constexpr SHORT kMaxMinutes = 1440;

  HRESULT SetValue(SHORT minutes) override {
    if (minutes < 0 || minutes > kMaxMinutes) return KV_E_OUT_OF_RANGE;
    KVCOM_TRY
    Accept(MinutesToIntervalText(minutes));
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT GetValue(SHORT* minutes) override {
    if (!minutes) return E_POINTER;
    if (const HRESULT hr = Readable(); FAILED(hr)) return hr;
    // A response text beyond what 16 bits hold is refused rather than handed out wrapped.
    const std::int64_t value = IntervalTextToMinutes(text_);
    // This range is wider than the one in SetValue: a response text worth 2000 minutes is handed
    // out although a client could not set it, while one worth 40000 gives KV_E_OUT_OF_RANGE.
    if (value < INT16_MIN || value > INT16_MAX) return KV_E_OUT_OF_RANGE;
    *minutes = static_cast<SHORT>(value);
    return S_OK;
  }
};

// ---- dispatch tables -----------------------------------------------------------------------

using kvcom::DispParam;
using kvcom::kIn;
using kvcom::kRetval;

// One-entry parameter lists shared by the member tables below. The VT_ type has to agree with the
// method's C++ parameter: VT_BOOL with VARIANT_BOOL, VT_I4 with LONG, VT_I2 with SHORT, VT_R8 with
// double.
constexpr DispParam kBoolRet[] = {{"value", VT_BOOL, kRetval, nullptr}};
constexpr DispParam kBoolIn[] = {{"value", VT_BOOL, kIn, nullptr}};
constexpr DispParam kBstrIn[] = {{"value", VT_BSTR, kIn, nullptr}};
constexpr DispParam kBstrRet[] = {{"value", VT_BSTR, kRetval, nullptr}};
constexpr DispParam kLongIn[] = {{"value", VT_I4, kIn, nullptr}};
constexpr DispParam kLongRet[] = {{"value", VT_I4, kRetval, nullptr}};
constexpr DispParam kDoubleIn[] = {{"value", VT_R8, kIn, nullptr}};
constexpr DispParam kDoubleRet[] = {{"value", VT_R8, kRetval, nullptr}};
constexpr DispParam kDateIn[] = {{"value", VT_DATE, kIn, nullptr}};
constexpr DispParam kDateRet[] = {{"value", VT_DATE, kRetval, nullptr}};
constexpr DispParam kShortIn[] = {{"value", VT_I2, kIn, nullptr}};
constexpr DispParam kShortRet[] = {{"value", VT_I2, kRetval, nullptr}};

// Members of the common base take the ids 1 to 4. The tables of the value types start at 5, so an
// id stays unambiguous when a derived table is searched together with its parent.
const kvcom::DispMember kBasicMembers[] = {
    KVCOM_DISP_METHOD(IBasicPropertyType, IsSet, 1, "method IsSet", kBoolRet),
    KVCOM_DISP_METHOD(IBasicPropertyType, IsEmpty, 2, "method IsEmpty", kBoolRet),
    KVCOM_DISP_METHOD0(IBasicPropertyType, Unset, 3, "method Unset"),
    KVCOM_DISP_METHOD0(IBasicPropertyType, SetEmpty, 4, "method SetEmpty"),
};
const kvcom::DispMember kStringMembers[] = {
    KVCOM_DISP_METHOD(IKVStringType, SetValue, 5, "method SetValue", kBstrIn),
    KVCOM_DISP_METHOD(IKVStringType, GetValue, 6, "method GetValue", kBstrRet),
    KVCOM_DISP_METHOD(IKVStringType, GetMaxLength, 7, "method GetMaxLength", kBstrRet),
};
const kvcom::DispMember kIDMembers[] = {
    KVCOM_DISP_METHOD(IKVIDType, SetValue, 5, "method SetValue", kBstrIn),
    KVCOM_DISP_METHOD(IKVIDType, GetValue, 6, "method GetValue", kBstrRet),
};
// GetMaxValue is listed with a BSTR result, not VT_I4, to match its signature.
const kvcom::DispMember kIntMembers[] = {
    KVCOM_DISP_METHOD(IKVIntType, SetValue, 5, "method SetValue", kLongIn),
    KVCOM_DISP_METHOD(IKVIntType, GetValue, 6, "method GetValue", kLongRet),
    KVCOM_DISP_METHOD(IKVIntType, GetMaxValue, 7, "method GetMaxValue", kBstrRet),
};
const kvcom::DispMember kBoolMembers[] = {
    KVCOM_DISP_METHOD(IKVBoolType, SetValue, 5, "method SetValue", kBoolIn),
    KVCOM_DISP_METHOD(IKVBoolType, GetValue, 6, "method GetValue", kBoolRet),
};
// Every entry names its interface, so the four decimal types need a table each even though ids,
// names and parameters are the same.
#define KVFC1_DECIMAL_MEMBERS(I)                                                \
  {                                                                             \
    KVCOM_DISP_METHOD(I, SetValue, 5, "method SetValue", kDoubleIn),            \
    KVCOM_DISP_METHOD(I, GetValue, 6, "method GetValue", kDoubleRet),           \
    KVCOM_DISP_METHOD(I, SetAsString, 7, "method SetAsString", kBstrIn),        \
    KVCOM_DISP_METHOD(I, GetAsString, 8, "method GetAsString", kBstrRet),       \
  }
const kvcom::DispMember kAmountMembers[] = KVFC1_DECIMAL_MEMBERS(IKVAmountType);
const kvcom::DispMember kPriceMembers[] = KVFC1_DECIMAL_MEMBERS(IKVPriceType);
const kvcom::DispMember kPercentMembers[] = KVFC1_DECIMAL_MEMBERS(IKVPercentType);
const kvcom::DispMember kQuanMembers[] = KVFC1_DECIMAL_MEMBERS(IKVQuanType);
#undef KVFC1_DECIMAL_MEMBERS
const kvcom::DispMember kDateMembers[] = {
    KVCOM_DISP_METHOD(IKVDateType, SetValue, 5, "method SetValue", kDateIn),
    KVCOM_DISP_METHOD(IKVDateType, GetValue, 6, "method GetValue", kDateRet),
};
const kvcom::DispMember kDateTimeMembers[] = {
    KVCOM_DISP_METHOD(IKVDateTimeType, SetValue, 5, "method SetValue", kDateIn),
    KVCOM_DISP_METHOD(IKVDateTimeType, GetValue, 6, "method GetValue", kDateRet),
};
const kvcom::DispMember kTimeIntervalMembers[] = {
    KVCOM_DISP_METHOD(IKVTimeIntervalType, SetValue, 5, "method SetValue in minutes", kShortIn),
    KVCOM_DISP_METHOD(IKVTimeIntervalType, GetValue, 6, "method GetValue in minutes", kShortRet),
};

}  // namespace

// Defines kDispName for one interface: its name as text, its IID, the base table as parent and the
// member count taken from the array. `members` must be a real array, since std::size does not
// accept a pointer.
#define KVFC1_VALUE_TABLE(Name, members)                                                             \
  const kvcom::DispInterface kDisp##Name{#Name,   kvcom::IidOf<Name>(), #Name " Interface", &kDispIBasicPropertyType, \
                                         members, static_cast<std::uint16_t>(std::size(members))}

// The root of the chain: it has no parent, and the tables made by the macro point to it.
const kvcom::DispInterface kDispIBasicPropertyType{"IBasicPropertyType",        kvcom::IidOf<IBasicPropertyType>(),
                                                   "IBasicPropertyType Interface", nullptr,
                                                   kBasicMembers,                std::size(kBasicMembers)};
KVFC1_VALUE_TABLE(IKVStringType, kStringMembers);
KVFC1_VALUE_TABLE(IKVIDType, kIDMembers);
KVFC1_VALUE_TABLE(IKVIntType, kIntMembers);
KVFC1_VALUE_TABLE(IKVBoolType, kBoolMembers);
KVFC1_VALUE_TABLE(IKVAmountType, kAmountMembers);
KVFC1_VALUE_TABLE(IKVPriceType, kPriceMembers);
KVFC1_VALUE_TABLE(IKVPercentType, kPercentMembers);
KVFC1_VALUE_TABLE(IKVQuanType, kQuanMembers);
KVFC1_VALUE_TABLE(IKVDateType, kDateMembers);
KVFC1_VALUE_TABLE(IKVDateTimeType, kDateTimeMembers);
KVFC1_VALUE_TABLE(IKVTimeIntervalType, kTimeIntervalMembers);
#undef KVFC1_VALUE_TABLE

// The array is static, so the returned span stays valid after the call. A new value interface
// needs an entry here besides its own table.
std::span<const kvcom::DispInterface* const> ValueDispInterfaces() {
  static const kvcom::DispInterface* const tables[] = {
      &kDispIBasicPropertyType, &kDispIKVStringType, &kDispIKVIDType,       &kDispIKVIntType,
      &kDispIKVBoolType,        &kDispIKVAmountType, &kDispIKVPriceType,    &kDispIKVPercentType,
      &kDispIKVQuanType,        &kDispIKVDateType,   &kDispIKVDateTimeType, &kDispIKVTimeIntervalType,
  };
  return tables;
}

// ---- creators ------------------------------------------------------------------------------

HRESULT CKVStringType::Create(IKVStringType** out, int maxLength, bool) noexcept {
  // The limit goes to the constructor and stays fixed for the object's life. The unnamed bool has
  // no effect in any of these creators.
  return detail::CreateValue<KVStringType>(out, maxLength);
}
HRESULT CKVIDType::Create(IKVIDType** out, bool) noexcept { return detail::CreateValue<KVIDType>(out); }
HRESULT CKVIntType::Create(IKVIntType** out, int maxValue, bool) noexcept {
  return detail::CreateValue<KVIntType>(out, maxValue);
}
HRESULT CKVBoolType::Create(IKVBoolType** out, bool) noexcept { return detail::CreateValue<KVBoolType>(out); }
HRESULT CKVAmountType::Create(IKVAmountType** out, bool) noexcept { return detail::CreateValue<KVAmountType>(out); }
HRESULT CKVPriceType::Create(IKVPriceType** out, bool) noexcept { return detail::CreateValue<KVPriceType>(out); }
HRESULT CKVPercentType::Create(IKVPercentType** out, bool) noexcept {
  return detail::CreateValue<KVPercentType>(out);
}
HRESULT CKVQuanType::Create(IKVQuanType** out, bool) noexcept { return detail::CreateValue<KVQuanType>(out); }
HRESULT CKVDateType::Create(IKVDateType** out, bool) noexcept { return detail::CreateValue<KVDateType>(out); }
HRESULT CKVDateTimeType::Create(IKVDateTimeType** out, bool) noexcept {
  return detail::CreateValue<KVDateTimeType>(out);
}
HRESULT CKVTimeIntervalType::Create(IKVTimeIntervalType** out, bool) noexcept {
  return detail::CreateValue<KVTimeIntervalType>(out);
}

}  // namespace kvfc1

// A small in-process server for the layer's tests: registered through a registry script,
// created through the class factory, driven early- and late-bound.
#include <string>

#include "calculator.h"
#include "com/activation.h"
#include "com/module.h"
#include "com/object.h"
#include "com/server.h"
#include "com/strings.h"

namespace {

// Fail loads id 100 and dereferences the result directly, so the id here and the one there must
// change together. The description is appended straight to this text, which is why it ends in a
// space.
constexpr kvcom::StringEntry kStrings[] = {{100, u"Calculator failed: "}};
constexpr kvcom::StringTable kStringTable{kStrings, std::size(kStrings)};

}  // namespace

KVCOM_DEFINE_MODULE(&kStringTable)
KVCOM_VERSION_BLOCK(2, 5, 0, 9,
                    "CompanyName\0Orvane\0"
                    "ProductVersion\0" "2.5 Test\0"
                    "FileDescription\0Test calculator\0");

namespace {

// The dispatch table macro below needs the table's name before the member arrays that fill it
// exist. Without extern, a const object would need its initializer here.
extern const kvcom::DispInterface kCalculatorTable;

}  // namespace
KVCOM_DISPATCH_TABLE(ICalculator, kCalculatorTable);

namespace {

using kvcom::DispParam;
// Each array lists a method's parameters in the order of its C++ signature, with the retval last.
// A property's getter and setter need separate arrays because the same value is a retval in one
// and an input in the other.
constexpr DispParam kLongRet[] = {{"value", VT_I4, kvcom::kRetval, nullptr}};
constexpr DispParam kLongIn[] = {{"value", VT_I4, kvcom::kIn, nullptr}};
constexpr DispParam kAddParams[] = {{"amount", VT_I4, kvcom::kIn, nullptr}, {"total", VT_I4, kvcom::kRetval, nullptr}};
// There are two results here: the length is the call's return value, while the text comes back
// through an argument that the caller passes.
constexpr DispParam kDescribeParams[] = {{"label", VT_BSTR, kvcom::kIn, nullptr},
                                         {"text", VT_BSTR, kvcom::kOut, nullptr},
                                         {"length", VT_I2, kvcom::kRetval, nullptr}};
constexpr DispParam kBoolRet[] = {{"value", VT_BOOL, kvcom::kRetval, nullptr}};
constexpr DispParam kBoolIn[] = {{"value", VT_BOOL, kvcom::kIn, nullptr}};
constexpr DispParam kScaleParams[] = {{"factor", VT_R8, kvcom::kIn, nullptr},
                                      {"when", VT_DATE, kvcom::kIn, nullptr},
                                      {"result", VT_R8, kvcom::kRetval, nullptr}};
constexpr DispParam kCloneParams[] = {{"copy", VT_DISPATCH, kvcom::kRetval, "ICalculator"}};
constexpr DispParam kFailParams[] = {{"description", VT_BSTR, kvcom::kIn, nullptr}};

// Getter and setter of a property share one dispatch id (1 for Total, 4 for Enabled) and differ
// only in the kind of entry. Late-bound callers may keep an id after looking it up, so new members
// should take new numbers.
const kvcom::DispMember kCalculatorMembers[] = {
    KVCOM_DISP_PROPGET(ICalculator, Total, 1, "property Total", kLongRet),
    KVCOM_DISP_PROPPUT(ICalculator, Total, 1, "property Total", kLongIn),
    KVCOM_DISP_METHOD(ICalculator, Add, 2, "method Add", kAddParams),
    KVCOM_DISP_METHOD(ICalculator, Describe, 3, "method Describe", kDescribeParams),
    KVCOM_DISP_PROPGET(ICalculator, Enabled, 4, "property Enabled", kBoolRet),
    KVCOM_DISP_PROPPUT(ICalculator, Enabled, 4, "property Enabled", kBoolIn),
    KVCOM_DISP_METHOD(ICalculator, Scale, 5, "method Scale", kScaleParams),
    KVCOM_DISP_METHOD(ICalculator, Clone, 6, "method Clone", kCloneParams),
    KVCOM_DISP_METHOD(ICalculator, Fail, 7, "method Fail", kFailParams),
};

const kvcom::DispInterface kCalculatorTable{"ICalculator",      kvcom::IidOf<ICalculator>(), "ICalculator Interface",
                                            nullptr,            kCalculatorMembers,          std::size(kCalculatorMembers)};

// Every method with an output pointer tests it before touching any state, so a call refused with
// E_POINTER changes nothing.
class Calculator final : public kvcom::ComObject<Calculator, kvcom::DispatchOf<ICalculator>, ISupportErrorInfo> {
 public:
  static constexpr bool kAggregatable = true;

  HRESULT get_Total(LONG* value) override {
    if (!value) return E_POINTER;
    *value = total_;
    return S_OK;
  }
  HRESULT put_Total(LONG value) override {
    total_ = value;
    return S_OK;
  }
  // The new total is both stored and returned: from 5, Add(3) leaves 8 in the object and in the
  // output.
  HRESULT Add(LONG amount, LONG* total) override {
    if (!total) return E_POINTER;
    total_ += amount;
    *total = total_;
    return S_OK;
  }
  // With a total of 8 and the label "sum", the text is "sum=8" and the length 5, counted in UTF-16
  // units. The text is a fresh BSTR that the caller must free.
  HRESULT Describe(BSTR label, BSTR* text, SHORT* length) override {
    if (!text || !length) return E_POINTER;
    std::u16string s(kvcom::BstrView(label));
    s += u"=";
    // The temporary Bstr lives to the end of this statement, long enough for its view to be copied
    // into s.
    s += kvcom::Bstr::FromUtf8(std::to_string(total_)).View();
    *text = kvcom::AllocBstr(s);
    *length = static_cast<SHORT>(s.size());
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = enabled_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_Enabled(VARIANT_BOOL value) override {
    // Only VARIANT_TRUE (-1) switches it on; a raw 1 would store false, so callers have to pass a
    // proper VARIANT_BOOL.
    enabled_ = value == VARIANT_TRUE;
    return S_OK;
  }
  // DATE is a double, so it is simply added: a total of 4, a factor of 2.5 and a date of 1.5 give
  // 11.5.
  HRESULT Scale(double factor, DATE when, double* result) override {
    if (!result) return E_POINTER;
    *result = total_ * factor + when;
    return S_OK;
  }
  // The output is cleared first, so a failed creation leaves null there. Only the total is carried
  // over; the copy's enabled_ starts as false. The pointer is handed out without a further AddRef,
  // and the caller has to release it.
  HRESULT Clone(ICalculator** copy) override {
    if (!copy) return E_POINTER;
    *copy = nullptr;
    Calculator* c = CreateRaw();
    if (!c) return E_OUTOFMEMORY;
    c->total_ = total_;
    *copy = c;
    return S_OK;
  }
  // For the description "x" the error text becomes "Calculator failed: x". It is set for the
  // calling thread, so it has to be read on that thread after the failure code returns.
  HRESULT Fail(BSTR description) override {
    std::u16string text(*kvcom::LoadResourceString(100));
    text += kvcom::BstrView(description);
    kvcom::SetThreadError(GUID_NULL, u"KvTest.Calculator.1", text);
    return E_CALCULATOR_FAILED;
  }
  // S_FALSE is a success code too, so a caller must compare with S_OK rather than use SUCCEEDED.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == kvcom::IidOf<ICalculator>() ? S_OK : S_FALSE;
  }

 private:
  LONG total_ = 0;
  bool enabled_ = false;
};

const kvcom::DispInterface* const kInterfaces[] = {&kCalculatorTable};
const kvcom::CoclassDesc kCoclasses[] = {{"Calculator", CLSID_Calculator, "Calculator Class", &kCalculatorTable}};
// The counts after the interface and coclass arrays are written by hand and must grow with them.
const kvcom::TypeLibDesc kTypeLib{"KvTestCalculatorLib", LIBID_CalculatorLib, 1, 2, "Test calculator 1.2 Type Library",
                                  0x409, kInterfaces, 1, nullptr, 0, kCoclasses, 1};

// Registration supplies %CLSID% and %LIBID%; %MODULE% is left to RegisterServer. As in ATL's
// registrar scripts, NoRemove keeps the shared CLSID key when the server is unregistered, and
// ForceRemove clears this class's own key before writing it anew.
constexpr char kRegistryScript[] = R"(
HKCR
{
  KvTest.Calculator.1 = s 'Calculator Class'
  {
    CLSID = s '%CLSID%'
  }
  KvTest.Calculator = s 'Calculator Class'
  {
    CLSID = s '%CLSID%'
    CurVer = s 'KvTest.Calculator.1'
  }
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s 'Calculator Class'
    {
      ProgID = s 'KvTest.Calculator.1'
      VersionIndependentProgID = s 'KvTest.Calculator'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      'TypeLib' = s '%LIBID%'
    }
  }
}
)";

// One function serves both directions, so the script and type library removed are the ones that
// were written. Its own address is passed as a place inside this module.
HRESULT Registration(bool do_register) {
  return kvcom::RegisterServer(reinterpret_cast<const void*>(&Registration), kRegistryScript,
                               {{"CLSID", kvcom::GuidToString(CLSID_Calculator)},
                                {"LIBID", kvcom::GuidToString(LIBID_CalculatorLib)}},
                               &kTypeLib, do_register);
}

}  // namespace

KVCOM_INPROC_SERVER_EXPORTS(Calculator, CLSID_Calculator, Registration)
KVCOM_EXPORT const kvcom::TypeLibDesc* KvTypeLibrary() { return &kTypeLib; }
// The test fixture finds this export by its name and calls it as long (*)(), so name and signature
// must stay in step with it. After each test it expects 0.
KVCOM_EXPORT long KvTestServerLockCount() { return kvcom::ThisModule().LockCount(); }

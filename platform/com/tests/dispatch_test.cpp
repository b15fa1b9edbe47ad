/*
 * Drives the calculator the way an automation client does, by member name and Variant arguments,
 * and checks its type information and registered type library. Call is the shared client: it turns
 * a name into an id, invokes it, and keeps the result code, exception data and argument index for
 * the test to read. Some tests set state through the direct interface and read it back through
 * Invoke, so both paths must reach the same object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server_fixture.h"

using kvcom::Bstr;
using kvcom::ComPtr;
using kvcom::Variant;

namespace {

// A late-bound call as an automation client makes it: arguments in declaration order.
struct Call {
  // Borrowed without AddRef, so the object must outlive the Call.
  IDispatch* target;
  HRESULT hr = S_OK;
  EXCEPINFO excep{};
  // Index into the reversed argument array, not into the declaration order.
  UINT arg_err = 0;

  DISPID Id(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    hr = target->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id);
    return id;
  }

  // Looks the name up first and returns an empty result if that fails, so hr then holds the
  // lookup's error.
  Variant Invoke(const char16_t* name, WORD flags, std::vector<Variant> args) {
    Variant result;
    const DISPID id = Id(name);
    if (FAILED(hr)) return result;
    std::vector<VARIANT> reversed;
    // DISPPARAMS lists arguments last first: Scale(0.5, 1.25) is passed as {1.25, 0.5}. These are
    // plain copies; args still owns the contents and is alive until the call returns, so reversed
    // must not clear them.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->Get());
    // A property put has to name its new value with this id; it is a variable because the
    // parameters hold its address.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    excep = EXCEPINFO{};
    hr = target->Invoke(id, GUID_NULL, 0x409, flags, &params, result.Get(), &excep, &arg_err);
    return result;
  }

  // The strings in excep belong to the caller. They stay null when no call raised an exception,
  // and SysFreeString accepts null.
  ~Call() {
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
};

class Dispatch : public RegisteredServer {};

}  // namespace

TEST_F(Dispatch, PropertiesAndMethodsThroughInvoke) {
  ComPtr<ICalculator> calc = NewCalculator();
  Call call{calc.Get()};

  call.Invoke(u"Total", DISPATCH_PROPERTYPUT, {Variant::Str(u"40")});  // coerced from text
  ASSERT_EQ(call.hr, S_OK);
  Variant total = call.Invoke(u"total", DISPATCH_PROPERTYGET, {});  // names ignore letter case
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(total->vt, VT_I4);
  EXPECT_EQ(total->lVal, 40);

  // Both flags at once is what clients send when their syntax cannot tell a call from a property
  // read.
  Variant sum = call.Invoke(u"Add", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Variant::I2(2)});
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(sum->lVal, 42);

  Variant scaled = call.Invoke(u"Scale", DISPATCH_METHOD, {Variant::R8(0.5), Variant::Date(1.25)});
  ASSERT_EQ(call.hr, S_OK);
  // The total is 42 by now, and 42 * 0.5 + 1.25 = 22.25.
  EXPECT_DOUBLE_EQ(scaled->dblVal, 22.25);
}

TEST_F(Dispatch, BooleansAreCoercedToVariantBool) {
  ComPtr<ICalculator> calc = NewCalculator();
  Call call{calc.Get()};
  call.Invoke(u"Enabled", DISPATCH_PROPERTYPUT, {Variant::I4(1)});  // non-zero is True
  ASSERT_EQ(call.hr, S_OK);
  Variant on = call.Invoke(u"Enabled", DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(on->vt, VT_BOOL);
  EXPECT_EQ(on->boolVal, VARIANT_TRUE);
}

TEST_F(Dispatch, OutParametersArePassedByReference) {
  ComPtr<ICalculator> calc = NewCalculator();
  calc->put_Total(7);
  Call call{calc.Get()};
  BSTR text = SysAllocString(u"previous");  // replaced (and freed) by the call
  // The last parameter, length, is the [out, retval] one: it is left out of the arguments and
  // comes back as the result.
  Variant length = call.Invoke(u"Describe", DISPATCH_METHOD, {Variant::Str(u"sum"), Variant::ByRef(VT_BSTR, &text)});
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(kvcom::BstrView(text), u"sum=7");
  EXPECT_EQ(length->vt, VT_I2);
  EXPECT_EQ(length->iVal, 5);
  SysFreeString(text);

  Variant into_variant;
  call.Invoke(u"Describe", DISPATCH_METHOD, {Variant::Str(u"v"), Variant::ByRef(VT_VARIANT, into_variant.Get())});
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(into_variant->vt, VT_BSTR);
  EXPECT_EQ(kvcom::BstrView(into_variant->bstrVal), u"v=7");
}

TEST_F(Dispatch, InterfaceResultsComeBackAsDispatch) {
  ComPtr<ICalculator> calc = NewCalculator();
  calc->put_Total(5);
  Call call{calc.Get()};
  Variant copy = call.Invoke(u"Clone", DISPATCH_METHOD, {});
  ASSERT_EQ(call.hr, S_OK);
  ASSERT_EQ(copy->vt, VT_DISPATCH);
  // Uses the reference held by copy; declared after it, on_copy is destroyed first.
  Call on_copy{copy->pdispVal};
  Variant total = on_copy.Invoke(u"Total", DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(total->lVal, 5);
}

TEST_F(Dispatch, FailuresTravelAsExceptionsWithTheirErrorInformation) {
  ComPtr<ICalculator> calc = NewCalculator();
  Call call{calc.Get()};
  call.Invoke(u"Fail", DISPATCH_METHOD, {Variant::Str(u"on purpose")});
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  // Invoke reports the general exception code, and the method's own HRESULT travels in scode.
  EXPECT_EQ(call.excep.scode, E_CALCULATOR_FAILED);
  EXPECT_EQ(kvcom::BstrView(call.excep.bstrDescription), u"Calculator failed: on purpose");
  EXPECT_EQ(kvcom::BstrView(call.excep.bstrSource), u"KvTest.Calculator.1");
}

TEST_F(Dispatch, BadCallsAreRefused) {
  ComPtr<ICalculator> calc = NewCalculator();
  Call call{calc.Get()};
  call.Id(u"NoSuchMember");
  EXPECT_EQ(call.hr, DISP_E_UNKNOWNNAME);
  call.Invoke(u"Add", DISPATCH_METHOD, {});
  EXPECT_EQ(call.hr, DISP_E_BADPARAMCOUNT);
  call.Invoke(u"Add", DISPATCH_METHOD, {Variant::Str(u"many")});
  EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(call.arg_err, 0u);
  // 1e12 is numeric but beyond the LONG maximum of 2147483647, hence an overflow and not a type
  // mismatch.
  call.Invoke(u"Add", DISPATCH_METHOD, {Variant::R8(1e12)});
  EXPECT_EQ(call.hr, DISP_E_OVERFLOW);
  call.Invoke(u"Add", DISPATCH_PROPERTYPUT, {Variant::I4(1)});
  EXPECT_EQ(call.hr, DISP_E_MEMBERNOTFOUND) << "a method is no property to put";
  EXPECT_EQ(calc->Invoke(99, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(Dispatch, TypeInformationDescribesEveryMember) {
  ComPtr<ICalculator> calc = NewCalculator();
  UINT count = 0;
  ASSERT_EQ(calc->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(calc->GetTypeInfo(0, 0x409, &info), S_OK);
  EXPECT_EQ(calc->GetTypeInfo(0, 0x409, nullptr), E_POINTER);
  GUID iid{};
  info->GetGuid(&iid);
  EXPECT_EQ(iid, kvcom::IidOf<ICalculator>());
  Bstr name, doc;
  info->GetDocumentation(-1, name.Out(), doc.Out());
  EXPECT_EQ(name, u"ICalculator");
  EXPECT_EQ(doc, u"ICalculator Interface");
  UINT funcs = 0;
  info->GetFuncCount(&funcs);
  // Getter and setter count separately: Total and Enabled give four, and the five methods make
  // nine.
  EXPECT_EQ(funcs, 9u);
  const kvcom::DispMember* m = nullptr;
  // Takes a position counted from 0, not an id. Positions 0 and 1 are the two Total accessors,
  // which share id 1, so Add comes at position 2 and its id happens to be 2 as well.
  ASSERT_EQ(info->GetFuncDesc(2, &m), S_OK);
  EXPECT_STREQ(m->name, "Add");
  EXPECT_EQ(m->id, 2);
  EXPECT_STREQ(m->help, "method Add");
  info->GetDocumentation(4, name.Out(), doc.Out());
  EXPECT_EQ(name, u"Enabled");
  info->Release();
}

TEST_F(Dispatch, TheRegisteredTypeLibraryLoadsAndDescribesItself) {
  const kvcom::TypeLibDesc* lib = nullptr;
  ASSERT_EQ(kvcom::LoadRegTypeLib(LIBID_CalculatorLib, 1, 0, &lib), S_OK) << "1.2 satisfies a request for 1.0";
  EXPECT_STREQ(lib->name, "KvTestCalculatorLib");
  // The major version must match and the minor must be at least the one asked for: 2.0 and 1.3
  // both fail against the registered 1.2.
  EXPECT_EQ(kvcom::LoadRegTypeLib(LIBID_CalculatorLib, 2, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(kvcom::LoadRegTypeLib(LIBID_CalculatorLib, 1, 3, &lib), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(kvcom::LoadRegTypeLib(LIBID_CalculatorLib, 1, 2, &lib), S_OK);
  const std::string idl = kvcom::WriteIdl(*lib);
  EXPECT_NE(idl.find("interface ICalculator : IDispatch {"), std::string::npos);
  EXPECT_NE(idl.find("[id(0x2), helpstring(\"method Add\")] HRESULT Add([in] long amount, [out, retval] long* total);"),
            std::string::npos)
      << idl;
  EXPECT_NE(idl.find("[id(0x1), propput, helpstring(\"property Total\")] HRESULT Total([in] long value);"),
            std::string::npos);
  EXPECT_NE(idl.find("version(1.2)"), std::string::npos);
  EXPECT_NE(idl.find("coclass Calculator {"), std::string::npos);
  EXPECT_NE(idl.find("HRESULT Clone([out, retval] ICalculator** copy);"), std::string::npos) << idl;
}

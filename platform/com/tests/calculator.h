// The interface of the test server: a dual interface with properties, methods, [out] and
// [out, retval] parameters, an interface result and a failing method.
#pragma once

#include "com/dispatch.h"

struct ICalculator : IDispatch {
  virtual HRESULT get_Total(LONG* value) = 0;
  virtual HRESULT put_Total(LONG value) = 0;
  virtual HRESULT Add(LONG amount, LONG* total) = 0;
  virtual HRESULT Describe(BSTR label, BSTR* text, SHORT* length) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
  virtual HRESULT Scale(double factor, DATE when, double* result) = 0;
  virtual HRESULT Clone(ICalculator** copy) = 0;
  virtual HRESULT Fail(BSTR description) = 0;
};
KVCOM_INTERFACE(ICalculator, IDispatch, kvcom::ProjectGuid("iid:ICalculator"));

inline constexpr CLSID CLSID_Calculator = kvcom::ProjectGuid("clsid:KvTest.Calculator");
inline constexpr GUID LIBID_CalculatorLib = kvcom::ProjectGuid("libid:KvTestCalculatorLib");
inline constexpr HRESULT E_CALCULATOR_FAILED = MakeHResult(1, FACILITY_ITF, 0x0777);

/*
 * Exercises the error slot that each thread has: an error object goes in with SetErrorInfo and
 * comes out with GetErrorInfo or TakeErrorDescription, while the boundary macros turn an exception
 * into an HRESULT and a description. The tests may share one thread and so one slot, which is why
 * each leaves nothing behind that a later one would read as its own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/errorinfo.h"

using kvcom::Bstr;
using kvcom::ComPtr;

namespace {

// The object is filled through ICreateErrorInfo and returned through IErrorInfo, whose own
// reference keeps it alive once create is gone. Callers pass a temporary's Get(), so the slot must
// hold a reference of its own after that statement.
ComPtr<IErrorInfo> MakeError(const char16_t* description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
  create->SetDescription(description);
  create->SetSource(u"Test.Source.1");
  ComPtr<IErrorInfo> info;
  EXPECT_EQ(create.As(&info), S_OK);
  return info;
}

}  // namespace

TEST(ErrorInfo, GetTransfersAndClearsTheSlot) {
  ASSERT_EQ(SetErrorInfo(0, MakeError(u"first").Get()), S_OK);
  ComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.GetAddressOf()), S_OK);
  Bstr text;
  got->GetDescription(text.Out());
  EXPECT_EQ(text, u"first");
  Bstr source;
  got->GetSource(source.Out());
  EXPECT_EQ(source, u"Test.Source.1");
  GUID iid{};
  got->GetGUID(&iid);
  EXPECT_EQ(iid, GUID_NULL);

  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.GetAddressOf()), S_FALSE) << "the slot is empty after a get";
  EXPECT_EQ(again.Get(), nullptr);
}

TEST(ErrorInfo, SetReplacesAndNullClears) {
  SetErrorInfo(0, MakeError(u"old").Get());
  SetErrorInfo(0, MakeError(u"new").Get());
  EXPECT_EQ(kvcom::TakeErrorDescription(), u"new");
  SetErrorInfo(0, MakeError(u"dropped").Get());
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.GetAddressOf()), S_FALSE);
}

TEST(ErrorInfo, EachThreadHasItsOwnSlot) {
  kvcom::SetThreadError(GUID_NULL, u"", u"main thread");
  // This start value tells a thread that never stored its result from one that found an empty
  // slot.
  std::u16string seen_on_other = u"unset";
  std::thread([&] {
    seen_on_other = kvcom::TakeErrorDescription();
    kvcom::SetThreadError(GUID_NULL, u"", u"other thread");  // released when the thread ends
  }).join();
  EXPECT_EQ(seen_on_other, u"");
  EXPECT_EQ(kvcom::TakeErrorDescription(), u"main thread");
}

TEST(ErrorInfo, ExceptionsBecomeResultsAtTheBoundary) {
  auto boundary = [](auto&& body) -> HRESULT {
    KVCOM_TRY
    return body();
    KVCOM_CATCH
  };
  EXPECT_EQ(boundary([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  // C3 A9 is U+00E9 in UTF-8; widening byte by byte would give two characters instead of one.
  EXPECT_EQ(boundary([]() -> HRESULT { throw std::runtime_error("broken \xC3\xA9"); }), E_FAIL);
  EXPECT_EQ(kvcom::TakeErrorDescription(), u"broken \u00e9");
  EXPECT_EQ(boundary([]() -> HRESULT { throw 42; }), E_FAIL);
  EXPECT_FALSE(kvcom::TakeErrorDescription().empty());
}

TEST(ErrorInfo, NullArgumentsAreRefused) {
  EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
  // Null alone is a valid clear, so it is the nonzero first argument that is refused.
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

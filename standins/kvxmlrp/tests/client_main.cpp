// A second process for the stand-in's tests: sends time entries as the time sheet does, one
// new object and one whole five-call cycle per entry, through the dual interface.
//
//   kvxmlrp_test_client <count> <employee> <customer:job> <payroll item>
//
// Exit code 0 when every call succeeded and every entry was accepted, 1 otherwise, 2 on bad
// arguments. The registry and the stand-in's settings come from the environment.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "kvxmlrp/request_processor.h"
#include "text/utf.h"
#include "timesheet_request.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace {

bool SendOne(const std::string& request) {
  kvcom::ComPtr<IKVRequestProcessorDual> rp;
  if (FAILED(CoCreateInstance(CLSID_KVXMLRP, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(rp.GetAddressOf()))))
    return false;
  kvcom::Bstr ticket, response;
  const kvcom::Bstr doc = kvcom::Bstr::FromUtf8(request);
  if (FAILED(rp->OpenConnection(kvcom::Bstr(u"7771"), kvcom::Bstr(u"Crewhours")))) return false;
  if (FAILED(rp->BeginSession(kvcom::Bstr(u""), 2, ticket.Out()))) return false;
  if (FAILED(rp->ProcessRequest(ticket, doc, response.Out()))) return false;
  if (FAILED(rp->EndSession(ticket))) return false;
  if (FAILED(rp->CloseConnection())) return false;
  return response.Utf8().find("statusCode=\"0\"") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <count> <employee> <customer:job> <payroll item>\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  kvcom::ComInit com;
  if (FAILED(com.Result())) return 1;
  for (int i = 0; i < count; ++i) {
    const std::string request = kvxmlrp_test::TimeSheetRequest("2003-12-01", argv[2], argv[3], "PT1H", argv[4]);
    if (!SendOne(request)) {
      std::fprintf(stderr, "entry %d failed: %s\n", i, kvtext::Utf16ToUtf8(kvcom::TakeErrorDescription()).c_str());
      return 1;
    }
  }
  return 0;
}

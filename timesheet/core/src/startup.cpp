/*
 * Runs the program's start: loads the settings, opens a session with the session manager, fetches
 * one list and hands it to the view. A stored employee name leads to the job list and the main
 * form; without one, the employee list is offered, and EnterEmployeeName can store the choice for
 * the next start. Failures are shown as run-time errors and end the run, except those RecordQuery
 * reports itself while querying.
 */
#include "timesheet/startup.h"

#include <new>

#include "com/activation.h"
#include "com/bstr.h"
#include "com_failure.h"
#include "com/errorinfo.h"
#include "kvfc1/client.h"
#include "text/numbers.h"
#include "text/utf.h"
#include "timesheet/names.h"
#include "timesheet/texts.h"

namespace timesheet {
using detail::ComFailure;

// Failure 7 reads "Run-time error '7':", then an empty line and "Out of memory".
std::string StartupFailureText(const Failure& failure) {
  return "Run-time error '" + kvtext::FormatInt(failure.number) + "':\r\n\r\n" + failure.description;
}

// Confirms to the user only after the write succeeded. On failure the reason goes both to the user
// and to the log.
void EnterEmployeeName(const Settings& settings, const Log& log, MessageSink& sink, std::string_view name) {
  std::string why;
  if (StoreEmployeeName(settings, name, &why)) {
    sink.ShowMessage(kNameEnteredMessage, kTitleDataEntryComplete, MessageIcon::Information);
    return;
  }
  // "Entered" would be untrue: the next start asks for the name again.
  sink.ShowMessage("Your name could not be stored in the settings file " + settings.settings_file + ":\r\n" + why + ".",
                   kTitleError, MessageIcon::Critical);
  log.Write("Name not stored in " + settings.settings_file + ": " + why);
}

struct StartUp::Impl {
  kvcom::ComPtr<IKVSessionManager> manager;
};

StartUp::StartUp(StartUpView& view, StartUpOptions options)
    : view_(view), options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as destroying the held object requires.
StartUp::~StartUp() = default;

StartUpOutcome StartUp::Run() {
  // Keeps the failure in failure_ as well as showing it, so it outlives Run.
  auto fail = [&](const Failure& f) {
    failure_ = f;
    view_.ShowMessage(StartupFailureText(f), kProductTitle, MessageIcon::Critical);
    return StartUpOutcome::Failed;
  };
  // Each call of the session manager: a failure ends start-up with its code and description.
  auto call = [&](HRESULT hr, const char* what) -> std::optional<Failure> {
    if (SUCCEEDED(hr)) return std::nullopt;
    return ComFailure(hr, std::string(what) + " failed");
  };

  try {
    view_.SetSplashStatus(kStatusConnecting);
    view_.SetMainStatus(kStatusConnecting);

    const std::string folder = options_.program_folder.empty() ? ProgramFolder() : options_.program_folder;
    if (auto f = LoadSettings(folder, &settings_)) return fail(*f);
    // Has to follow LoadSettings, which supplies the log path. A settings failure is therefore
    // shown but not written to this log.
    log_ = Log(settings_.log_file, options_.clock);

    // The session with Kelvara, open only for the list load.
    SetErrorInfo(0, nullptr);
    HRESULT hr = CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER, kvcom::IidOf<IKVSessionManager>(),
                                  reinterpret_cast<void**>(impl_->manager.GetAddressOf()));
    if (FAILED(hr) || !impl_->manager)
      return fail(ComFailure(FAILED(hr) ? hr : E_NOINTERFACE, "Cannot create the component KVFC1.KVSessionManager"));
    IKVSessionManager* manager = impl_->manager.Get();
    if (auto f = call(manager->OpenConnection(kvcom::Bstr::FromUtf8(kAppID), kvcom::Bstr::FromUtf8(kProductTitle)),
                      "OpenConnection"))
      return fail(*f);
    // Cleared at the call site and not inside `call`, because the argument, the session call
    // itself, has already run when the body of `call` begins.
    SetErrorInfo(0, nullptr);
    if (auto f = call(manager->BeginSession(kvcom::Bstr::FromUtf8(settings_.company_file), omDontCare), "BeginSession"))
      return fail(*f);
    log_.Write(kLogConnected);

    // Ends the session before its connection. The disconnect line is logged only if both calls
    // succeed.
    auto close_session = [&]() -> std::optional<Failure> {
      SetErrorInfo(0, nullptr);
      if (auto f = call(manager->EndSession(), "EndSession")) return f;
      SetErrorInfo(0, nullptr);
      if (auto f = call(manager->CloseConnection(), "CloseConnection")) return f;
      log_.Write(kLogDisconnected);
      return std::nullopt;
    };

    RecordQuery query(view_, log_);
    if (!settings_.employee_name.empty()) {
      view_.ClearDayDates();
      const Date today = options_.today ? options_.today() : Today();
      view_.SetWeekEndings(WeekEndingList(today, settings_.pay_period));
      view_.SetSplashStatus(kStatusRetrievingJobs);
      // The result is not needed: RunQuery has already reported a failure, and ProcessResults
      // works with whatever records exist. Start-up then goes on with a shorter or empty job list.
      query.RunQuery(manager, QueryType::Customer);
      if (auto f = query.ProcessResults()) return fail(*f);
      view_.SetJobList(JobChoices(query.Names()));
      view_.SetEmployeeName(settings_.employee_name);
      view_.HideSplash();
      view_.SetMainStatus(kStatusReady);
      // Closed before the main form is shown, so a failure here ends start-up without that form.
      if (auto f = close_session()) return fail(*f);
      view_.ShowMainForm();
      return StartUpOutcome::MainForm;
    }

    view_.SetSplashStatus(kStatusRetrievingEmployees);
    query.RunQuery(manager, QueryType::Employee);
    if (auto f = query.ProcessResults()) return fail(*f);
    view_.SetEmployeeList(EmployeeChoices(query.Names()));
    view_.ShowEmployeeChoice();
    // Here the choice is already on view when the session closes; a failure still makes the
    // outcome Failed.
    if (auto f = close_session()) return fail(*f);
    return StartUpOutcome::EmployeeChoice;
  } catch (const std::bad_alloc&) {
    return fail(Failure{7, "Out of memory"});
  }
}

}  // namespace timesheet

// The service frame: control words, the service main on the daemon thread,
// and the control handler that stops, pauses and continues the daemon.
#include "server/zvx_service.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/usage.h"
#include "pl/clock.h"
#include "pl/env.h"
#include "pl/process.h"
#include "pl/scm.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"

namespace {

using pl::scm::Control;
using pl::scm::State;

// Five minutes, the longest Stop waits for the daemon thread to end; the stop is completed
// afterwards whatever the wait returned.
constexpr std::int64_t kDaemonEndWaitMs = 300000;

// Written by ServiceMain before the daemon runs, afterwards only by the
// control handler; read by both.
struct Frame {
  std::mutex mu;
  // Points at the definition given to ServiceFrameMain, which has to stay alive while the
  // dispatcher runs.
  const ZVX_ServiceDefinition* service = nullptr;
  bool stopped = false;
  bool suspended = false;
  // The thread that runs ServiceMain, and with it the daemon's main; empty until ServiceMain has
  // started.
  ZVX_ThreadHandle daemon;
  std::uint32_t daemonId = 0;
};

// The object is never destroyed, so a thread still running while the process exits can go on using
// the mutex.
Frame& F() {
  static Frame* f = new Frame;
  return *f;
}

struct FrameView {
  bool stopped;
  bool suspended;
  ZVX_ThreadHandle daemon;
  std::uint32_t daemonId;
};

// Copies the state under one lock, so a control decides on values that belong together and does
// not hold the mutex while it suspends, signals or waits. The copy does not follow later changes.
// The mutex is not recursive: calling this or SetFlags with it held would deadlock.
FrameView View() {
  std::lock_guard lk(F().mu);
  return FrameView{F().stopped, F().suspended, F().daemon, F().daemonId};
}

void SetFlags(bool stopped, bool suspended) {
  std::lock_guard lk(F().mu);
  F().stopped = stopped;
  F().suspended = suspended;
}

// A failure of the program entry or the service main: logged through a
// logging system started for the purpose, or as a start-up message when
// even that cannot be had.
void ReportFailure(MV_Status st, const char* text, const char* disableText) {
  // The logging system is started for this one message and ended again. In the other branch the
  // status is lost, as only the text is written.
  if (EnableLogging(nullptr) == 0) {
    WriteErrLog(ZVX_SERVICE_LOG, st, text);
    if (DisableLogging() != 0) WriteLogMessage("%s", disableText);
  } else {
    WriteLogMessage("%s", text);
  }
}

// Each failing step of a control word is logged with its text and 72449.
MV_Status WordFailed(const char* text) {
  ReportFailure(ZVX_SERVICE_FAIL, text, "main: DisableLogging");
  return ZVX_SERVICE_FAIL;
}

// The tick count serves as check point because it moves on between reports. The service manager
// takes a growing check point within the wait hint as a sign of progress, and a fixed number would
// look like a hang.
MV_Status StopPending(MV_Status code, std::uint32_t waitHintMs) {
  return SendStatusToSCM(static_cast<std::uint32_t>(State::kStopPending), code, pl::tick_ms(), waitHintMs);
}

void ReportCurrent() { [[maybe_unused]] MV_Status st = SendStatusToSCM(ZVX_ServiceCurrentState(), 0, 0, 0); }

// Works in the order suspend, end the sessions, end the daemon thread, report stopped. The daemon
// is held first so that no new session appears while the existing ones are being ended, and
// pending reports go out between the steps to keep the service manager waiting.
void Stop(bool shutdown) {
  WriteLogMessage(shutdown ? "SERVICE SHUTDOWN IN PROGRESS" : "SERVICE STOP IN PROGRESS");
  [[maybe_unused]] MV_Status st =
      StopPending(shutdown ? ZVX_SERVICE_SHUTDOWN_PENDING : ZVX_SERVICE_STOP_PENDING, shutdown ? 120000 : 300000);
  FrameView f = View();
  // A daemon that Pause has already suspended is not suspended again, so the single resume further
  // down is enough in both cases.
  if (!f.stopped && !f.suspended && f.daemon) {
    // The daemon accepts nothing more; its sessions go on until signalled.
    (void)f.daemon->suspend();  // the suspended flag is what the frame decides by
    SetFlags(false, true);
  }
  st = StopPending(ZVX_SERVICE_STOP_PENDING, 600000);
  // The test uses the flags as they were on entry. Each wait that returns something other than -1
  // is followed by a new pending report, so ending many sessions one after another does not exceed
  // the hint given for one.
  if (!f.stopped && f.daemon && ZVX_Kill(0, ZVX_SIGTERM) == 0) {
    while (ZVX_Wait(nullptr) != -1) st = StopPending(ZVX_SERVICE_STOP_PENDING, 600000);
    st = StopPending(ZVX_SERVICE_STOP_PENDING, 600000);
    // Sessions that outlived the wait get the signal that always ends them.
    if (ZVX_Kill(0, ZVX_SIGUSR1) == 0) {
      while (ZVX_Wait(nullptr) != -1) st = StopPending(ZVX_SERVICE_STOP_PENDING, 600000);
    }
  }
  if (f.daemon) {
    st = StopPending(ZVX_SERVICE_STOP_PENDING, 300000);
    // The signal is raised before the resume, so it is already pending when the suspended thread
    // runs again and the thread does not go back to accepting clients first.
    if (ZVX_Kill(f.daemonId, ZVX_SIGUSR1) == 0) {
      (void)f.daemon->resume();
      pl::wait_any({f.daemon}, kDaemonEndWaitMs, false);
    }
  }
  {
    // Set before the final report, so that a status query from here on gives stopped, even if the
    // wait above ran out.
    std::lock_guard lk(F().mu);
    F().stopped = true;
  }
  WriteLogMessage(shutdown ? "SERVICE SHUTDOWN COMPLETED" : "SERVICE STOP COMPLETED");
  st = SendStatusToSCM(static_cast<std::uint32_t>(State::kStopped), 0, 0, 0);
}

void Pause() {
  if (SendStatusToSCM(static_cast<std::uint32_t>(State::kPausePending), ZVX_SERVICE_PAUSE_PENDING, pl::tick_ms(),
                      2500) != 0) {
    // Without an accepted pending report the pause is given up and the daemon keeps running.
    WriteErrLog(ZVX_SERVICE_LOG, ZVX_SERVICE_FAIL, "ServiceCtrlHandler: SendStatusToSCM(SERVICE_PAUSE_PENDING)");
    return;
  }
  FrameView f = View();
  // Pausing a daemon that is already paused or stopped changes nothing, which keeps suspends and
  // resumes in pairs.
  if (!f.stopped && !f.suspended && f.daemon) {
    // Parks the daemon thread in its wait: new clients queue in the
    // listeners' backlog while open sessions go on serving.
    (void)f.daemon->suspend();  // the suspended flag is what the frame decides by
    SetFlags(false, true);
    WriteLogMessage("SERVICE PAUSE");
  }
  // Reached also when nothing was changed: the pending state sent above has to be followed by the
  // real one, be it paused or stopped.
  ReportCurrent();
}

void Continue() {
  if (SendStatusToSCM(static_cast<std::uint32_t>(State::kContinuePending), ZVX_SERVICE_CONTINUE_PENDING,
                      pl::tick_ms(), 2500) != 0) {
    WriteErrLog(ZVX_SERVICE_LOG, ZVX_SERVICE_FAIL,
                "ServiceCtrlHandler: SendStatusToSCM(SERVICE_CONTINUE_PENDING)");
    return;
  }
  FrameView f = View();
  // The counterpart of the test in Pause: only a daemon marked as suspended is resumed, so a stray
  // continue does no more than report the current state.
  if (!f.stopped && f.suspended && f.daemon) {
    (void)f.daemon->resume();
    SetFlags(false, false);
    WriteLogMessage("SERVICE RESUME");
  }
  ReportCurrent();
}

std::vector<std::string> Dependencies(const ZVX_ServiceDefinition& s) {
  std::vector<std::string> out;
  // With a count of 0 the array is not touched; otherwise it must hold at least that many strings.
  for (std::uint32_t i = 0; i < s.dependencyCount; ++i) out.emplace_back(s.dependencies[i]);
  return out;
}

// One control word, acted on as the table of words says.
MV_Status ActOnWord(const std::string& word, const ZVX_ServiceDefinition& s) {
  namespace scm = pl::scm;
  const std::string name = s.serviceName;
  const bool exists = scm::service_exists(name);
  if (word == ZVX_INSTALL_SERVICE) {
    if (nt_sys_chToInstallDrive() != 0) return WordFailed("main: nt_sys_chToInstallDrive");
    const std::string self = pl::own_executable();
    if (self.empty()) return WordFailed("main: GetModuleFileName");
    // Installing an existing service succeeds without changing its configuration, but only after
    // the two checks above have passed.
    if (exists) return 0;
    scm::ServiceConfig c{name, s.displayName, self, Dependencies(s), scm::kAutoStart};
    if (scm::create_service(c) != 0) return WordFailed("main: CreateService");
    return 0;
  }
  // From here on a service that does not exist counts as success, so stopping or uninstalling
  // twice is no error.
  if (!exists) return 0;
  scm::Status status;
  const bool known = scm::query_status(name, status) == 0;
  if (word == ZVX_UNINSTALL_SERVICE) {
    MV_Status result = known ? 0 : WordFailed("main: QueryServiceStatus");
    // With an unknown state the stop is tried anyway, since the service may be running. A failed
    // stop does not prevent the deletion below.
    if (!known || status.state != State::kStopped) {
      scm::Status after;
      if (scm::control_service(name, Control::kStop, ZVX_SERVICE_WAIT_MS, &after) != 0 && result == 0)
        result = WordFailed("main: ControlService(SERVICE_CONTROL_STOP)");
    }
    if (scm::delete_service(name) != 0) {
      MV_Status st = WordFailed("main: DeleteService");
      // Keeps the earlier failure, if there was one, as the result of the whole word.
      if (result == 0) result = st;
    }
    return result;
  }
  if (!known) return WordFailed("main: QueryServiceStatus");
  scm::Status after;
  if (word == ZVX_START_SERVICE) {
    // Acts only from the fully stopped state. For a paused service the word START_SERVICE does
    // nothing and returns 0; the words below test their own starting state in the same way.
    if (status.state == State::kStopped && scm::start_service(name, ZVX_SERVICE_WAIT_MS) != 0)
      return WordFailed("main: StartService");
  } else if (word == ZVX_STOP_SERVICE) {
    if (status.state != State::kStopped &&
        scm::control_service(name, Control::kStop, ZVX_SERVICE_WAIT_MS, &after) != 0)
      return WordFailed("main: ControlService(SERVICE_CONTROL_STOP)");
  } else if (word == ZVX_PAUSE_SERVICE) {
    if (status.state == State::kRunning &&
        scm::control_service(name, Control::kPause, ZVX_SERVICE_WAIT_MS, &after) != 0)
      return WordFailed("main: ControlService(SERVICE_CONTROL_PAUSE)");
  } else if (word == ZVX_CONTINUE_SERVICE) {
    if (status.state == State::kPaused &&
        scm::control_service(name, Control::kContinue, ZVX_SERVICE_WAIT_MS, &after) != 0)
      return WordFailed("main: ControlService(SERVICE_CONTROL_CONTINUE)");
  }
  return 0;
}

}  // namespace

MV_Status InitSecurityAttributes() { return 0; }

MV_Status SendStatusToSCM(std::uint32_t state, MV_Status code, std::uint32_t checkPoint,
                          std::uint32_t waitHintMs) {
  pl::scm::Status s;
  s.state = static_cast<State>(state);
  // While the start is pending no controls are accepted, so the service manager does not deliver a
  // stop or pause before the daemon is up.
  s.controls_accepted = state == static_cast<std::uint32_t>(State::kStartPending)
                            ? 0
                            : pl::scm::kAcceptStop | pl::scm::kAcceptPauseContinue | pl::scm::kAcceptShutdown;
  // A non-zero code is the program's own and not a system error, so the general field only says
  // that the specific one holds it. Code 0 leaves both at 0.
  s.win32_exit_code = code != 0 ? pl::scm::kErrServiceSpecific : 0;
  s.service_specific_code = code;
  s.check_point = checkPoint;
  s.wait_hint_ms = waitHintMs;
  if (pl::scm::set_service_status(s) != 0) {
    WriteErrLog(ZVX_SERVICE_LOG, ZVX_SERVICE_FAIL, "SendStatusToSCM: SetServiceStatus");
    return ZVX_SERVICE_FAIL;
  }
  return 0;
}

// A flag of 1 asks for more start-up time, any other value reports the service as running. The
// seconds go out as milliseconds in 32 bits, so they must not exceed 4294967. TrSysDaemon calls it
// with 0 once its listeners are open.
MV_Status SetServiceRunningStatus(std::int32_t flag, std::uint32_t seconds) {
  if (flag == 1) {
    MV_Status st =
        SendStatusToSCM(static_cast<std::uint32_t>(State::kStartPending), 0, pl::tick_ms(), seconds * 1000);
    if (st != 0) WriteErrLog(ZVX_SERVICE_LOG, st, "ServiceMain: SetServiceRunningStatus(1)");
    return st;
  }
  MV_Status st = SendStatusToSCM(static_cast<std::uint32_t>(State::kRunning), 0, 0, 0);
  if (st != 0) WriteErrLog(ZVX_SERVICE_LOG, st, "ServiceMain: SetServiceRunningStatus(2)");
  return st;
}

std::uint32_t ZVX_ServiceCurrentState() {
  FrameView f = View();
  // Stopped is tested first because Stop leaves the suspended flag set when it finishes.
  if (f.stopped) return static_cast<std::uint32_t>(State::kStopped);
  return static_cast<std::uint32_t>(f.suspended ? State::kPaused : State::kRunning);
}

bool ZVX_IsControlWord(const char* arg) {
  for (const char* w : {ZVX_INSTALL_SERVICE, ZVX_UNINSTALL_SERVICE, ZVX_START_SERVICE, ZVX_STOP_SERVICE,
                        ZVX_PAUSE_SERVICE, ZVX_CONTINUE_SERVICE}) {
    if (std::strcmp(arg, w) == 0) return true;
  }
  return false;
}

// Returns -1 when the program should go on; ZVX_ServiceProgramMain takes a result of 0 or more as
// the exit code. The whole line is checked, so an unknown option is refused even next to a control
// word.
int ZVX_ServiceArgsCheck(const char* program, int argc, char** argv, const char* usage, bool* controlWord) {
  *controlWord = false;
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(usage);
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    // -v is accepted only as the first argument and is not counted: "-v A B" has two plain
    // arguments and passes, while "A -v" is refused as an unknown option.
    const bool versionWord = i == 1 && std::strcmp(argv[i], "-v") == 0;
    if (ZVX_IsControlWord(argv[i])) *controlWord = true;
    else if (argv[i][0] == '-' && !versionWord)
      return MV_UsageRefuse(program, std::string("unknown option \"") + argv[i] + "\"", usage);
    else if (!versionWord) ++plain;
  }
  // At most SECTION and INI-FILE are allowed, but the limit is dropped once a control word was
  // given.
  if (!*controlWord && plain > 2) return MV_UsageRefuse(program, "too many arguments", usage);
  return -1;
}

std::string ZVX_DaemonUsage(const char* program, const char* runs, const char* whose, const char* section) {
  const std::string p(program);
  return "usage: " + p + " [SECTION [INI-FILE]]  runs " + runs + " until Ctrl-C or SIGTERM\n" +  //
         "       " + p + " -v                    prints the " + whose + " version\n" +           //
         "       " + p + " CONTROL-WORD          acts on the service \"" + p + "\"\n" +          //
         "SECTION (default " + section + ") is the " + whose + " section of INI-FILE (default\n" +
         "/users/kalvor/misc/kalvor.ini under the installation directory, which the\n"
         "registry in the directory KALVOR_REGISTRY names gives). CONTROL-WORD is one of\n"
         "INSTALL_SERVICE, UNINSTALL_SERVICE, START_SERVICE, STOP_SERVICE, PAUSE_SERVICE\n"
         "and CONTINUE_SERVICE.\n";
}

int ZVX_ServiceProgramMain(const char* program, int argc, char** argv, const char* usage,
                           ZVX_ServiceDefinition service, ZVX_DaemonMain daemonMain) {
  bool controlWord = false;
  if (int code = ZVX_ServiceArgsCheck(program, argc, argv, usage, &controlWord); code >= 0) return code;
  // service is this function's own copy. The frame keeps a pointer to it, which stays valid
  // because ServiceFrameMain is called from here.
  service.daemonMain = daemonMain;
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}

// Does not return: it ends the process with 1 for a failure of the frame, otherwise with what the
// daemon's main returned.
void ServiceMain(int argc, char** argv) {
  {
    std::lock_guard lk(F().mu);
    F().stopped = false;
    F().suspended = false;
    // Recorded before the first report, since the control handler needs the handle and the id to
    // suspend and signal this thread.
    F().daemon = pl::current_thread();
    F().daemonId = pl::current_thread_id();
  }
  MV_Status result = 0;
  const char* text = nullptr;
  int mainExit = 0;  // the daemon's main returns only when it could not start or run
  if (!View().daemon) {
    result = ZVX_SERVICE_FAIL;
    text = "ServiceMain: DuplicateHandle";
  } else if (SendStatusToSCM(static_cast<std::uint32_t>(State::kStartPending), 0, pl::tick_ms(), 5000) != 0) {
    result = ZVX_SERVICE_FAIL;
    text = "ServiceMain: SendStatusToSCM(1)";
  } else {
    (void)ZVX_InitializeProcess();  // always 0
    const ZVX_ServiceDefinition* s = F().service;
    // A stop ends this thread from inside the call (its signal handler ends
    // the daemon thread); the handler then reports the stop.
    static_cast<void>(ZVX_ProtectedCall([&] {
      // Without a daemon main nothing runs and the exit status stays 0.
      if (s != nullptr && s->daemonMain != nullptr) mainExit = s->daemonMain(argc, argv);
      return MV_Status{0};
    }));
    (void)ZVX_DestroyProcess();  // always 0
    {
      std::lock_guard lk(F().mu);
      // Set before the report below, so the flag and the reported state agree for a control that
      // arrives in between.
      F().stopped = true;
    }
    if (SendStatusToSCM(static_cast<std::uint32_t>(State::kStopped), 0, 0, 0) != 0) {
      result = ZVX_SERVICE_FAIL;
      text = "ServiceMain: SendStatusToSCM(3)";
    }
  }
  if (result != 0) ReportFailure(result, text, "ServiceMain: DisableLogging");
  // A start that failed must show in the exit status, for whoever started
  // the program from a shell or a supervisor.
  pl::exit_now(result != 0 ? 1 : mainExit);
}

void ServiceCtrlHandler(std::uint32_t control) {
  switch (static_cast<Control>(control)) {
    case Control::kStop: Stop(false); break;
    case Control::kShutdown: Stop(true); break;
    case Control::kPause: Pause(); break;
    case Control::kContinue: Continue(); break;
    // A control without an action of its own, such as a status query, is answered with the current
    // state.
    default: ReportCurrent(); break;
  }
}

MV_Status ServiceFrameMain(int argc, char** argv, const ZVX_ServiceDefinition& service) {
  if (InitSecurityAttributes() != 0) return WordFailed("main: InitSecurityAttributes");
  ZVX_UseSignalEmulation();
  {
    std::lock_guard lk(F().mu);
    // Stored before the dispatcher starts, because ServiceMain reads it on the thread it is run
    // on.
    F().service = &service;
  }
  for (int i = 1; i < argc; ++i) {
    // The first control word decides and the remaining arguments are ignored. The process then
    // acts on the installed service and does not become the service itself.
    if (argv[i] != nullptr && ZVX_IsControlWord(argv[i])) return ActOnWord(argv[i], service);
  }
  // argc and argv are captured from the command line, so ServiceMain and the daemon's main see the
  // program's own arguments.
  const std::uint32_t err = pl::scm::run_dispatcher(
      service.serviceName, [argc, argv] { ServiceMain(argc, argv); },
      [](Control c) { ServiceCtrlHandler(static_cast<std::uint32_t>(c)); });
  if (err != 0) return WordFailed("main: StartServiceCtrlDispatcher");
  return 0;
}

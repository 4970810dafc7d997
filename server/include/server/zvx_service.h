// The frame shared by the suite's services: a program entry that acts on the
// service control manager (pl/scm.h) by a control word on its command line or
// runs the service dispatcher; a service main that reports the service's
// states and runs the program's daemon main on the service thread; and a
// control handler that stops, pauses and continues the daemon through the
// signal emulation and by suspending and resuming the daemon thread.
//
// The frame state is process-wide: set up by ServiceMain, afterwards changed
// only by ServiceCtrlHandler (one control at a time, on the dispatcher's
// thread). ServiceFrameMain blocks until the service has stopped; a control
// word blocks at most ZVX_SERVICE_WAIT_MS for the service's answer.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

// Status codes (module 283, logged under log id 282).
enum : MV_Status {
  ZVX_SERVICE_FAIL = 72449,  // a call to the manager or a thread operation failed
  ZVX_SERVICE_PAUSE_PENDING = 72452,
  ZVX_SERVICE_CONTINUE_PENDING = 72453,
  ZVX_SERVICE_STOP_PENDING = 72454,
  ZVX_SERVICE_SHUTDOWN_PENDING = 72455,
};
inline constexpr std::uint32_t ZVX_SERVICE_LOG = 282;

// How long a control word waits for the service's answer.
inline constexpr std::int64_t ZVX_SERVICE_WAIT_MS = 10000;

// The daemon main: runs on the service thread until the daemon ends (its
// signal handler ends the thread), reporting running through
// SetServiceRunningStatus once its listeners are open.
using ZVX_DaemonMain = int (*)(int argc, char** argv);

// One service's parameters.
struct ZVX_ServiceDefinition {
  const char* serviceName;
  const char* displayName;
  const char* const* dependencies;  // in order
  std::uint32_t dependencyCount;
  ZVX_DaemonMain daemonMain;
};

// The rows of the suite's services (daemon main left to each program).
inline constexpr const char* ZVX_ENGINE_DEPENDENCIES[] = {"kallckd"};
inline constexpr const char* ZVX_MAIL_DEPENDENCIES[] = {"kallckd", "kalengd", "kalsncd"};
inline constexpr const char* ZVX_SNC_DEPENDENCIES[] = {"kallckd", "kalengd"};
inline constexpr ZVX_ServiceDefinition ZVX_ENGINE_SERVICE = {"kalengd", "Calendar Engine", ZVX_ENGINE_DEPENDENCIES,
                                                             1, nullptr};
inline constexpr ZVX_ServiceDefinition ZVX_MAIL_SERVICE = {"kalzwsd", "Calendar Zelvane Wide Services",
                                                           ZVX_MAIL_DEPENDENCIES, 3, nullptr};
inline constexpr ZVX_ServiceDefinition ZVX_SNC_SERVICE = {"kalsncd", "Calendar Synchronous Network Connections",
                                                          ZVX_SNC_DEPENDENCIES, 2, nullptr};

// The control words (exact, case-sensitive match of a whole argument).
inline constexpr const char* ZVX_INSTALL_SERVICE = "INSTALL_SERVICE";
inline constexpr const char* ZVX_UNINSTALL_SERVICE = "UNINSTALL_SERVICE";
inline constexpr const char* ZVX_START_SERVICE = "START_SERVICE";
inline constexpr const char* ZVX_STOP_SERVICE = "STOP_SERVICE";
inline constexpr const char* ZVX_PAUSE_SERVICE = "PAUSE_SERVICE";
inline constexpr const char* ZVX_CONTINUE_SERVICE = "CONTINUE_SERVICE";
// Whether arg is one of the control words.
[[nodiscard]] bool ZVX_IsControlWord(const char* arg);

// The command line of a daemon run by the service frame: control words,
// "-v" first, and at most a section and an ini file. Gives -1 when the line
// is one the daemon takes (*controlWord: it names a control word), else the
// exit code after the usage was shown (0 for -h/--help, 2 for a refusal).
[[nodiscard]] int ZVX_ServiceArgsCheck(const char* program, int argc, char** argv, const char* usage,
                                       bool* controlWord);

// The program entry of a service: the first argument that is a control word
// is acted on; with none, the service dispatcher runs ServiceMain on a thread
// of its own until the service has stopped. A program run by hand in the
// foreground runs the same way (its endpoint answers controls, and Ctrl-C is
// the shutdown control). Switches ZVX_Signal / ZVX_Raise to the emulation.
// Returns 0 or the status of the first failure, which it has logged.
[[nodiscard]] MV_Status ServiceFrameMain(int argc, char** argv, const ZVX_ServiceDefinition& service);

// The usage text of a service daemon that takes a section of kalvor.ini:
// `runs` says what the program runs ("the calendar engine"), `whose` whose
// section and version it names ("engine's"), `section` the default section.
[[nodiscard]] std::string ZVX_DaemonUsage(const char* program, const char* runs, const char* whose,
                                          const char* section);

// The whole main of a daemon program: the command line checked as
// ZVX_ServiceArgsCheck does, then ServiceFrameMain with service run by
// daemonMain. Gives the program's exit code.
[[nodiscard]] int ZVX_ServiceProgramMain(const char* program, int argc, char** argv, const char* usage,
                                         ZVX_ServiceDefinition service, ZVX_DaemonMain daemonMain);

// The service thread's body (the daemon thread): reports start-pending, runs
// the daemon main under the protected call and reports stopped when it
// returns. When a signal handler ends the daemon thread (the normal stop),
// the control handler reports the stop instead.
void ServiceMain(int argc, char** argv);

// The control handler (pl::scm::Control numbers: 1 stop, 2 pause, 3 continue,
// 4 interrogate, 5 shutdown).
void ServiceCtrlHandler(std::uint32_t control);

// Reports a state (pl::scm::State numbers) with a service-specific code
// (0: none), check point and wait hint.
[[nodiscard]] MV_Status SendStatusToSCM(std::uint32_t state, MV_Status code, std::uint32_t checkPoint,
                                        std::uint32_t waitHintMs);
// flag 1: start-pending with seconds * 1000 as wait hint; flag 0: running.
// Succeeds silently outside the manager.
[[nodiscard]] MV_Status SetServiceRunningStatus(std::int32_t flag, std::uint32_t seconds);
// Nothing to set up on this system; kept for the program entry's order.
[[nodiscard]] MV_Status InitSecurityAttributes();

// The state the frame would report now (pl::scm::State numbers): stopped,
// paused when the daemon is suspended, else running.
std::uint32_t ZVX_ServiceCurrentState();

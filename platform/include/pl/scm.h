// The service control manager: installed services, starting them in
// dependency order, and the control endpoint of a running service.
//
// A service is the registry key HKLM "SYSTEM\CurrentControlSet\Services\NAME"
// with its executable, display name, dependencies and start type. Starting
// spawns the executable without arguments in a session of its own, with
// KALVOR_SERVICE=NAME in its environment; there run_dispatcher() answers on
// the abstract endpoint "scm:NAME" (control_endpoint) and runs the service main on a thread of
// its own. A service without an endpoint is stopped. Controls are accepted
// only from root or the user the service runs as (checked from the peer's
// credentials, SO_PEERCRED); every message is checked for its size and
// values before it is acted on. A real SIGTERM delivered to the service
// process is the shutdown control, and so is SIGINT (Ctrl-C of a service
// program run by hand in the foreground).
//
// Every call returns a Windows error number (0 success). The manager side
// blocks: start_service until the service answers (or ends), control_service
// until the service's handler returns, both up to their time-outs. Outside a
// dispatcher set_service_status succeeds silently, so a daemon can also run
// directly under a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::scm {

// Windows error numbers of the service control manager.
inline constexpr std::uint32_t kErrDependentServicesRunning = 1051;
inline constexpr std::uint32_t kErrInvalidServiceControl = 1052;
inline constexpr std::uint32_t kErrServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kErrServiceNoThread = 1054;
inline constexpr std::uint32_t kErrServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kErrServiceNotActive = 1062;
inline constexpr std::uint32_t kErrFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrServiceDependencyFail = 1068;
inline constexpr std::uint32_t kErrServiceExists = 1073;
inline constexpr std::uint32_t kErrCircularDependency = 1059;

// Service states and controls, with the Windows numbers.
enum class State : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

enum class Control : std::uint32_t {
  kStop = 1,
  kPause = 2,
  kContinue = 3,
  kInterrogate = 4,
  kShutdown = 5,
};

// Start types.
enum : std::uint32_t { kAutoStart = 2, kDemandStart = 3, kDisabled = 4 };

// Bits of Status::controls_accepted.
enum : std::uint32_t { kAcceptStop = 1, kAcceptPauseContinue = 2, kAcceptShutdown = 4 };

struct Status {
  State state = State::kStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;  // 1066 when service_specific_code is set
  std::uint32_t service_specific_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;
  std::uint32_t process_id = 0;  // of the running service; 0 when stopped
};

inline constexpr std::uint32_t kErrServiceSpecific = 1066;

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string executable;                 // absolute native path
  std::vector<std::string> dependencies;  // in order
  std::uint32_t start_type = kAutoStart;
};

// --- Manager side ----------------------------------------------------------

// The service key of name (relative to HKEY_LOCAL_MACHINE).
std::string service_key(std::string_view name);

// The abstract socket name of the service's control endpoint "scm:NAME",
// scoped by the registry that holds the service, so every program of one
// installation finds it whatever its drive root, and two installations
// never meet.
std::string control_endpoint(std::string_view name);

// kErrServiceExists (nothing changed) when the service is installed already;
// a name must be non-empty and free of "\" and "/" (kErrInvalidName).
[[nodiscard]] std::uint32_t create_service(const ServiceConfig& config);
// kErrServiceDoesNotExist when it is not installed. The key goes; a running
// service goes on running until it stops.
[[nodiscard]] std::uint32_t delete_service(std::string_view name);
[[nodiscard]] std::uint32_t read_config(std::string_view name, ServiceConfig& out);
bool service_exists(std::string_view name);

// The state of an installed service, asked at its endpoint (interrogate);
// stopped when it has none.
[[nodiscard]] std::uint32_t query_status(std::string_view name, Status& out);

// Starts the service's dependencies first (those not running), then the
// service itself, each waited for until its dispatcher answers or timeout_ms
// passes (kErrServiceRequestTimeout). kErrServiceAlreadyRunning when it runs;
// kErrServiceDependencyFail when a dependency cannot be started;
// kErrCircularDependency for a loop among the dependencies.
[[nodiscard]] std::uint32_t start_service(std::string_view name, std::int64_t timeout_ms);

// Sends a control and returns the status the service reports once its
// handler has returned (up to timeout_ms: kErrServiceRequestTimeout).
// A stop or shutdown first stops the active services that depend on this one
// (the same way, dependents of dependents first). kErrServiceNotActive when
// the service is stopped; kErrAccessDenied when the service refuses the
// caller; kErrInvalidServiceControl for an unknown control.
[[nodiscard]] std::uint32_t control_service(std::string_view name, Control control, std::int64_t timeout_ms,
                                            Status* status);

// The installed services that depend on name, directly or through others,
// dependents of dependents first; with active_only those that are not stopped.
[[nodiscard]] std::uint32_t dependent_services(std::string_view name, bool active_only,
                                               std::vector<ServiceConfig>& out);

// --- Service side ----------------------------------------------------------

// The service name when this process was started by start_service; false
// otherwise (a program run by hand or by a test).
bool started_as_service(std::string& name);

// Runs the dispatcher of service name in the calling thread: opens the
// endpoint "scm:NAME", starts service_main on a thread of its own, and hands
// each accepted control (and a real SIGTERM or SIGINT, as kShutdown) to
// handler on the calling thread; each control is answered with the status
// reported when the handler returns. Returns once the service has reported
// kStopped and its last control was answered, or once the service main has
// ended. SIGTERM and SIGINT are blocked in the calling thread and in every
// thread started after this call. Also usable by a program run by hand.
// kErrFailedServiceControllerConnect when the endpoint cannot be opened.
[[nodiscard]] std::uint32_t run_dispatcher(std::string_view name, std::function<void()> service_main,
                                           std::function<void(Control)> handler);

// Records the service's status, answered to controls and queries. Silently
// succeeds outside a dispatcher.
[[nodiscard]] std::uint32_t set_service_status(const Status& status);

// Whether the calling process runs a dispatcher.
bool in_dispatcher();

}  // namespace pl::scm

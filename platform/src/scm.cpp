// The service control manager, manager side: service records in the
// registry store, starting in dependency order, and controls sent to a
// running service's endpoint. The service side is scm_dispatcher.cpp.
#include "pl/scm.h"

#include <algorithm>
#include <functional>
#include <set>

#include "pl/clock.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/process.h"
#include "pl/registry.h"
#include "scm_wire.h"

namespace pl::scm {
namespace {

// Keeps service records as registry keys and turns them into running processes. Creating, reading
// and deleting touch the record alone; whether a service runs is not stored but asked over its
// endpoint, and no endpoint means stopped. Starting follows the dependency lists down and spawns
// the deepest service first. A stop or shutdown goes the other way, through dependent_services,
// and ends the dependents before the service itself.
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::uint32_t kOwnProcess = 0x10;
constexpr std::uint32_t kErrorNormal = 1;
constexpr std::uint32_t kPollMs = 20;

// Least significant byte first, whatever the host's own order: 0x10 becomes 10 00 00 00.
// read_config puts the bytes together the same way.
reg::Value Dword(std::uint32_t v) {
  reg::Value out;
  out.type = reg::Type::kDword;
  out.bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 24)};
  return out;
}

// The dependencies as the registry keeps them: each name with its zero, and
// one more zero at the end.
reg::Value NameList(const std::vector<std::string>& names) {
  reg::Value out;
  out.type = reg::Type::kBinary;
  // The names "a" and "bc" become 61 00 62 63 00 00, and an empty list becomes a single 00.
  for (const std::string& n : names) {
    out.bytes.insert(out.bytes.end(), n.begin(), n.end());
    out.bytes.push_back(0);
  }
  out.bytes.push_back(0);
  return out;
}

std::vector<std::string> ParseNameList(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> names;
  std::string cur;
  for (std::uint8_t b : bytes) {
    if (b != 0) {
      // Empty pieces are skipped, so the extra zero at the end adds no name, and a last name
      // without its zero is still kept after the loop.
      cur.push_back(static_cast<char>(b));
    } else if (!cur.empty()) {
      names.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) names.push_back(std::move(cur));
  return names;
}

// A name is one component of a registry path, so separators are refused: "a\b" would reach a key
// below "a". A zero inside would split the name in NameList.
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// One request and its answer over a fresh connection. kErrFileNotFound when
// the service has no endpoint.
std::uint32_t Ask(std::string_view name, const wire::Request& request, std::int64_t timeout_ms,
                  wire::Reply& reply) {
  int fd = endpoint_connect(control_endpoint(name));
  // A busy endpoint does exist, so it must not look like a missing one: callers take
  // kErrFileNotFound to mean that the service is stopped.
  if (fd < 0) return last_error() == kErrPipeBusy ? kErrServiceRequestTimeout : std::uint32_t{kErrFileNotFound};
  std::uint32_t err = wire::SendRequest(fd, request) ? 0u : std::uint32_t{kErrBrokenPipe};
  if (err == 0) err = wire::ReceiveReply(fd, timeout_ms, reply);
  wire::CloseEndpoint(fd);
  return err;
}

// Pending and paused states count as running. A query that fails gives false and leaves status
// untouched.
bool Running(std::string_view name, Status* status = nullptr) {
  Status s;
  if (query_status(name, s) != 0) return false;
  if (status != nullptr) *status = s;
  return s.state != State::kStopped;
}

// Waits until the service has no endpoint or reports stopped.
std::uint32_t WaitStopped(std::string_view name, std::int64_t timeout_ms) {
  const std::uint64_t deadline = tick_ms64() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (!Running(name)) return 0;
    // A negative time-out never gives up. With 0 the state is still looked at once before the
    // time-out is reported.
    if (timeout_ms >= 0 && tick_ms64() >= deadline) return kErrServiceRequestTimeout;
    sleep_ms(kPollMs);
  }
}

// Starts the dependencies depth first, then the service, and returns once its endpoint answers.
// path holds the lower-cased names whose dependencies are being started. top marks the service the
// caller asked for, which reports its exact error; for a dependency most failures become
// kErrServiceDependencyFail, and already running is a success. timeout_ms counts anew for each
// service, so a long chain may take several times as long.
std::uint32_t StartOne(std::string_view name, std::int64_t timeout_ms, std::vector<std::string>& path, bool top) {
  ServiceConfig config;
  std::uint32_t err = read_config(name, config);
  if (err != 0) return top ? err : kErrServiceDependencyFail;
  // If A needs B and B needs A, path is {a, b} when A comes up again. Without this stop the
  // recursion would not end.
  if (std::find(path.begin(), path.end(), Lower(name)) != path.end()) return kErrCircularDependency;
  if (Running(name)) return top ? kErrServiceAlreadyRunning : 0;
  path.push_back(Lower(name));
  for (const std::string& dep : config.dependencies) {
    err = StartOne(dep, timeout_ms, path, false);
    if (err == kErrCircularDependency) return err;
    if (err != 0) return kErrServiceDependencyFail;
  }
  // path holds ancestors only, so two services that share a dependency are no cycle: the second
  // finds it running and gets 0.
  path.pop_back();

  SpawnOptions options;
  options.environment.push_back("KALVOR_SERVICE=" + config.name);
  options.new_session = true;
  options.detach_stdio = true;
  std::int32_t pid = spawn(config.executable, {config.executable}, options);
  if (pid < 0) return top ? last_error() : kErrServiceDependencyFail;

  const std::uint64_t deadline = tick_ms64() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    wire::Reply reply;
    wire::Request query{wire::kQuery, 0};
    err = Ask(name, query, timeout_ms, reply);
    // An answered query is enough, even if the state is still kStartPending. It does not show that
    // service_main has finished setting up.
    if (err == 0 && reply.result == 0) return 0;
    int code = 0;
    if (wait_process(pid, 0, &code) == ProcessWait::kExited)
      return top ? kErrServiceNoThread : kErrServiceDependencyFail;
    if (timeout_ms >= 0 && tick_ms64() >= deadline)
      return top ? kErrServiceRequestTimeout : kErrServiceDependencyFail;
    sleep_ms(kPollMs);
  }
}

}  // namespace

std::string service_key(std::string_view name) {
  std::string key(kServicesKey);
  key += '\\';
  key += name;
  return key;
}

std::string control_endpoint(std::string_view name) {
  return scoped_endpoint(reg::hive_root(reg::Hive::kLocalMachine), std::string("scm:") + std::string(name));
}

bool service_exists(std::string_view name) {
  return ValidName(name) && reg::key_exists(reg::Hive::kLocalMachine, service_key(name));
}

std::uint32_t create_service(const ServiceConfig& config) {
  if (!ValidName(config.name)) return kErrInvalidName;
  // Only the form of a dependency's name is checked, not that it exists. A missing one shows up at
  // the start, as kErrServiceDependencyFail.
  for (const std::string& d : config.dependencies) {
    if (!ValidName(d)) return kErrInvalidName;
  }
  if (service_exists(config.name)) return kErrServiceExists;
  const std::string key = service_key(config.name);
  const reg::Hive hm = reg::Hive::kLocalMachine;
  std::uint32_t err = reg::create_key(hm, key);
  if (err == 0) err = reg::write_string(hm, key, "DisplayName", config.display_name);
  if (err == 0) err = reg::write_value(hm, key, "DependOnService", NameList(config.dependencies));
  if (err == 0) err = reg::write_value(hm, key, "Start", Dword(config.start_type));
  if (err == 0) err = reg::write_value(hm, key, "Type", Dword(kOwnProcess));
  if (err == 0) err = reg::write_value(hm, key, "ErrorControl", Dword(kErrorNormal));
  // The executable last: a record without it is not a service yet.
  if (err == 0) err = reg::write_string(hm, key, "ImagePath", config.executable);
  // A half-written record is taken away again; what made the write fail
  // is the error reported.
  if (err != 0) (void)reg::delete_key(hm, key);
  return err;
}

std::uint32_t delete_service(std::string_view name) {
  if (!service_exists(name)) return kErrServiceDoesNotExist;
  return reg::delete_key(reg::Hive::kLocalMachine, service_key(name));
}

std::uint32_t read_config(std::string_view name, ServiceConfig& out) {
  if (!service_exists(name)) return kErrServiceDoesNotExist;
  const std::string key = service_key(name);
  const reg::Hive hm = reg::Hive::kLocalMachine;
  // Filled apart and moved out at the end, so a failure leaves the caller's config as it was.
  ServiceConfig c;
  c.name = std::string(name);
  if (reg::read_string(hm, key, "ImagePath", c.executable) != 0) return kErrServiceDoesNotExist;
  if (reg::read_string(hm, key, "DisplayName", c.display_name) != 0) c.display_name = c.name;
  reg::Value v;
  if (reg::read_value(hm, key, "DependOnService", v) == 0) c.dependencies = ParseNameList(v.bytes);
  // Another type or length leaves the default start type. The top byte is cast before its shift
  // because 0x80 or more, shifted by 24, does not fit a signed int.
  if (reg::read_value(hm, key, "Start", v) == 0 && v.type == reg::Type::kDword && v.bytes.size() == 4)
    c.start_type = v.bytes[0] | v.bytes[1] << 8 | v.bytes[2] << 16 | static_cast<std::uint32_t>(v.bytes[3]) << 24;
  out = std::move(c);
  return 0;
}

std::uint32_t query_status(std::string_view name, Status& out) {
  if (!service_exists(name)) return kErrServiceDoesNotExist;
  wire::Reply reply;
  std::uint32_t err = Ask(name, wire::Request{wire::kQuery, 0}, 10000, reply);
  // No endpoint is a valid answer, not an error: the default Status stands for a stopped service.
  if (err == kErrFileNotFound) {
    out = Status{};
    return 0;
  }
  if (err != 0) return err;
  if (reply.result != 0) return reply.result;
  out = reply.status;
  return 0;
}

std::uint32_t start_service(std::string_view name, std::int64_t timeout_ms) {
  std::vector<std::string> path;
  return StartOne(name, timeout_ms, path, true);
}

std::uint32_t control_service(std::string_view name, Control control, std::int64_t timeout_ms, Status* status) {
  const auto code = static_cast<std::uint32_t>(control);
  if (code < static_cast<std::uint32_t>(Control::kStop) || code > static_cast<std::uint32_t>(Control::kShutdown))
    return kErrInvalidServiceControl;
  if (!service_exists(name)) return kErrServiceDoesNotExist;
  if (!Running(name)) return kErrServiceNotActive;
  if (control == Control::kStop || control == Control::kShutdown) {
    std::vector<ServiceConfig> dependents;
    std::uint32_t err = dependent_services(name, true, dependents);
    if (err != 0) return err;
    for (const ServiceConfig& d : dependents) {
      Status ignored;
      err = control_service(d.name, control, timeout_ms, &ignored);
      // The reply only says that the dependent's handler returned, perhaps with a stop still
      // pending, so its real end is awaited before the next service is told.
      if (err == 0) err = WaitStopped(d.name, timeout_ms);
      // A dependent that stopped by itself after the list was made is no obstacle.
      if (err != 0 && err != kErrServiceNotActive) return kErrDependentServicesRunning;
    }
  }
  wire::Reply reply;
  std::uint32_t err = Ask(name, wire::Request{wire::kControl, code}, timeout_ms, reply);
  if (err == kErrFileNotFound) return kErrServiceNotActive;
  if (err != 0) return err;
  if (reply.result != 0) return reply.result;
  if (status != nullptr) *status = reply.status;
  return 0;
}

std::uint32_t dependent_services(std::string_view name, bool active_only, std::vector<ServiceConfig>& out) {
  out.clear();
  std::vector<std::string> names;
  std::uint32_t err = reg::list_subkeys(reg::Hive::kLocalMachine, kServicesKey, names);
  if (err == kErrFileNotFound) return service_exists(name) ? 0 : kErrServiceDoesNotExist;
  if (err != 0) return err;
  std::vector<ServiceConfig> all;
  for (const std::string& n : names) {
    ServiceConfig c;
    // A record that cannot be read, such as one still without its ImagePath, is left out and does
    // not fail the whole call.
    if (read_config(n, c) == 0) all.push_back(std::move(c));
  }
  // Service names match without regard to case, as their keys do.
  auto same = [](std::string_view a, std::string_view b) { return Lower(a) == Lower(b); };
  std::set<std::string> seen;
  // Post-order: a dependent's own dependents come before it.
  std::function<void(std::string_view)> visit = [&](std::string_view of) {
    for (const ServiceConfig& c : all) {
      bool depends = std::any_of(c.dependencies.begin(), c.dependencies.end(),
                                 [&](const std::string& d) { return same(d, of); });
      // Marked before the descent, so a cycle ends and a service reached by two ways is listed
      // once. If C needs B and B needs A, visiting A descends to B, then C, and out becomes C, B.
      if (!depends || !seen.insert(Lower(c.name)).second) continue;
      visit(c.name);
      // An inactive dependent is left out only after its own dependents were visited, so a running
      // one behind it is still found.
      if (!active_only || Running(c.name)) out.push_back(c);
    }
  };
  // Seeded with the service itself, so a cycle leading back to it does not list it as its own
  // dependent.
  seen.insert(Lower(name));
  visit(name);
  return 0;
}

}  // namespace pl::scm

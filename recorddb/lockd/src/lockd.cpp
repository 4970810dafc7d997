#include "lockd/lockd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "locktab/images.h"
#include "locktab/messages.h"
#include "locktab/tables.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/netbios.h"
#include "pl/process.h"
#include "pl/sysinfo.h"
#include "pl/wait.h"

namespace lockd {

bool peer_allowed(std::uint32_t peer_uid, std::uint32_t own_uid) { return peer_uid == own_uid || peer_uid == 0; }

namespace {

using locktab::kNone;
using locktab::LM_TABLES;
using locktab::Outcome;
namespace uf = locktab::LM_USER;

// Statuses of the service's log records (module 457).
enum : MV_Status {
  LOCKD_LISTEN_FAILED = 116993,
  LOCKD_PEER_REFUSED = 116994,
  LOCKD_BAD_MESSAGE = 116995,
  LOCKD_NO_ROOM = 116996,
};

constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxMessage = 65535;
constexpr std::size_t kMaxFragments = (kMaxMessage + pl::kFragmentDataMax - 1) / pl::kFragmentDataMax;
// The pipe client reads at most this much of a reply.
constexpr std::size_t kMaxReply = 1024;
constexpr std::int16_t kReplyBusy = -4, kReplyRecover = -5, kReplyUserInUse = -6;
constexpr std::size_t kLoginIdField = 80;
constexpr std::size_t kLoginFixed = kLoginIdField + 8;
constexpr std::size_t kUserIdMax = locktab::LM_USER::kIdSize - 1;
// Server-side sessions: a message that stops arriving half way is given up
// after 1 s (units of 500 ms), so one client cannot stall the others.
constexpr int kSessionTimeout = 2;
constexpr std::int64_t kThreadCheckMs = 1000;
// The most stamps a grant's reply holds (locktab::lm_stamp_grant).
constexpr std::size_t kMaxGrantStamps = (kMaxReply - kHeader - locktab::kGrantChangesAt) / 4;

enum class Kind { kPipe, kNetbios };

struct Conn {
  Kind kind = Kind::kPipe;
  int fd = -1;  // the pipe connection, or the session's descriptor
  std::uint8_t lsn = 0;
  pl::PeerCredentials peer;
  pl::Handle ready;  // readiness of fd
};

// A lock request waiting for its grant.
struct Parked {
  bool active = false;
  int conn = -1;                // whom to answer; -1 while a busy client is to resend
  std::int64_t since_ms = 0;    // when the request began
  std::int64_t told_ms = 0;     // the last word the client got
  std::vector<std::byte> body;  // as received, to recognise the resend
  std::byte header[8] = {};     // echoed in the answer
};

struct User {
  std::string id;  // the id under which its table entry is found
  Kind kind = Kind::kPipe;
  int conn = -1;  // the NetBIOS session that logged it in
  std::uint32_t pid = 0, tid = 0;
  pl::Handle ended;  // signalled once the process has ended
  std::string taf;   // canonical activity file name
  std::int16_t timeout = 0;
  bool timeout_set = false;
  Parked parked;
  std::uint16_t recovering = kNone;  // the dead user whose log it recovers
  // A user gone with a log registered: its locks wait for the recovery.
  bool dead = false;
  std::string log;
  std::uint16_t recoverer = kNone;
};

std::int64_t now_ms() { return static_cast<std::int64_t>(pl::tick_ms64()); }

void log_line(MV_Status status, const std::string& text) { WriteErrLog(MASTER_LOG, status, text.c_str()); }

std::uint16_t rd16(const std::byte* p) { return pl::get_le16(p); }
void wr16(std::byte* p, std::int32_t v) { pl::put_le16(p, static_cast<std::uint16_t>(v)); }

// The size of the reply to a lock request.
std::size_t lock_reply_size(std::span<const std::byte> body) {
  if (body.size() < 2) return locktab::kReplyCommon;
  const std::size_t n = rd16(body.data());
  if (body.size() < 2 + 4 * n + 2 || rd16(body.data() + 2 + 4 * n) != locktab::kLongGrantMark)
    return locktab::kReplyCommon;
  return std::max(locktab::kReplyCommon, locktab::kGrantChangesAt + 4 * std::min(n, kMaxGrantStamps));
}

std::string canonical(std::string_view name) {
  char out[locktab::kMaxText + 1];
  if (locktab::lm_normalise_name(name, out) < 0) return std::string(name);
  return out;
}

// A NUL-terminated text inside `field`, or false when it has no terminator.
bool text_in(std::span<const std::byte> field, std::string* out) {
  const auto* p = reinterpret_cast<const char*>(field.data());
  const void* nul = std::memchr(p, 0, field.size());
  if (nul == nullptr) return false;
  out->assign(p, static_cast<const char*>(nul));
  return true;
}

bool thread_alive(std::uint32_t pid, std::uint32_t tid) {
  std::error_code ec;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (tid == 0) return std::filesystem::exists(proc, ec);
  return std::filesystem::exists(proc + "/task/" + std::to_string(tid), ec);
}

class Daemon {
 public:
  explicit Daemon(const Config& config) : config_(config) {}
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  [[nodiscard]] int run();

 private:
  LM_TABLES& t() { return image_.tables(); }
  [[nodiscard]] bool open_listeners();
  void accept_pipe();
  void accept_session();
  void take_session(std::uint8_t lsn);
  void read_conn(int id);
  void drop_conn(int id);
  void refuse(int id, const std::string& why);
  void handle(int id, std::span<const std::byte> message);
  void login(int id, std::span<const std::byte> message);
  void send(int id, std::span<const std::byte> header, std::span<const std::byte> body);
  void reply_status(int id, std::span<const std::byte> header, std::size_t size, std::int16_t status);
  [[nodiscard]] std::uint16_t entry(std::uint16_t slot);
  [[nodiscard]] bool hand_off(int id, std::uint16_t slot, std::span<const std::byte> header, std::size_t size);
  void lock_request(int id, std::uint16_t slot, std::span<const std::byte> header,
                    std::span<const std::byte> body);
  std::uint32_t change_of(std::uint16_t f, bool advance);
  void renew_before(std::size_t advances);
  void stamp_grant(std::span<const std::byte> body, std::span<std::byte> reply);
  void stamp_open(std::uint16_t slot, std::span<const std::byte> reply);
  void answer_parked(std::uint16_t slot);
  void serve_parked();
  void give_up(std::uint16_t slot);
  void user_gone(std::uint16_t slot, const char* why);
  void forget(std::uint16_t slot);
  void tick();
  [[nodiscard]] bool owns(int id, const User& u) const;

  Config config_;
  locktab::DblImage image_;
  pl::NetbiosAdapter netbios_;
  std::uint8_t name_number_ = 0;
  int pipe_listener_ = -1;
  pl::Handle stop_ready_, pipe_ready_, name_ready_;
  bool sessions_full_ = false;
  std::map<int, Conn> conns_;
  int next_conn_ = 1;
  std::map<std::uint16_t, User> users_;
  std::uint16_t next_slot_ = 1;
  std::set<std::string> opened_tafs_;
  std::int64_t last_thread_check_ = 0;
  std::uint32_t own_uid_ = pl::effective_uid();
  std::vector<std::byte> rx_ = std::vector<std::byte>(kMaxMessage + 1);
  // Each file's change count by its name, from one sequence of the epoch:
  // advanced whenever a lock that may change the file is granted or the
  // file is opened by its only opener, and handed out with every grant, so
  // that users can tell whether a file may have changed since they last
  // read it under a lock (a count seen again under the same epoch means not).
  std::map<std::string, std::uint32_t, std::less<>> changes_;
  std::uint64_t epoch_ = locktab::lm_fresh_epoch(pl::unix_time(), pl::process_id());
  std::uint32_t last_change_ = 0;
};

Daemon::~Daemon() {
  for (auto& [id, c] : conns_)
    if (c.kind == Kind::kPipe) (void)pl::close_socket(c.fd);  // shutting down: nothing to do on failure
  if (pipe_listener_ >= 0) (void)pl::close_socket(pipe_listener_);
}

bool Daemon::open_listeners() {
  if (image_.load({}, 16, 32, 64) != locktab::DblLoad::kOk) {
    log_line(LOCKD_NO_ROOM, "kallckd: lock tables (no memory)");
    return false;
  }
  // A writer's changes reach readers granted after it lets go, whoever else
  // was let in meanwhile (through its commit window, say): their counts move.
  t().write_freed = [](void* self, std::uint16_t f) {
    auto* d = static_cast<Daemon*>(self);
    d->renew_before(1);
    (void)d->change_of(f, true);
  };
  t().write_freed_ctx = this;
  pipe_listener_ = pl::pipe_listen(config_.pipe, pl::PipeMode::kMessage, 128);
  if (pipe_listener_ < 0) {
    log_line(LOCKD_LISTEN_FAILED, "kallckd: pipe_listen (" + config_.pipe + ")");
    return false;
  }
  std::uint8_t rc = netbios_.reset(254, 2);
  if (rc == pl::kNrcOk) rc = netbios_.add_name(config_.netbios_name, &name_number_);
  if (rc != pl::kNrcOk) {
    log_line(LOCKD_LISTEN_FAILED,
             "kallckd: NetBIOS add name (" + config_.netbios_name + ": " + pl::netbios_text(rc) + ")");
    return false;
  }
  if (config_.stop_fd >= 0) stop_ready_ = pl::watch_fd(config_.stop_fd, pl::kReadable);
  pipe_ready_ = pl::watch_fd(pipe_listener_, pl::kReadable);
  name_ready_ = pl::watch_fd(netbios_.name_descriptor(name_number_), pl::kReadable);
  return (config_.stop_fd < 0 || stop_ready_) && pipe_ready_ && name_ready_;
}

// Waits through the platform's wait, so that a thread running this loop can
// be suspended and ended like any other; then looks at every descriptor at
// once.
int Daemon::run() {
  if (!open_listeners()) return 1;
  if (config_.ready != nullptr) config_.ready();
  std::vector<pl::Handle> handles;
  // What each handle stands for: 's' stop, 'l' pipe listener, 'n' NetBIOS
  // name, 'c' connection id, 'p' user slot.
  std::vector<std::pair<char, int>> what;
  std::vector<bool> ready;
  for (;;) {
    handles.clear();
    what.clear();
    if (stop_ready_) {
      handles.push_back(stop_ready_);
      what.emplace_back('s', 0);
    }
    handles.push_back(pipe_ready_);
    what.emplace_back('l', 0);
    if (!sessions_full_) {
      handles.push_back(name_ready_);
      what.emplace_back('n', 0);
    }
    for (const auto& [id, c] : conns_) {
      handles.push_back(c.ready);
      what.emplace_back('c', id);
    }
    bool timed = false;
    for (const auto& [slot, u] : users_) {
      if (u.parked.active || (u.kind == Kind::kPipe && !u.dead)) timed = true;
      if (!u.ended || u.dead) continue;
      handles.push_back(u.ended);
      what.emplace_back('p', slot);
    }
    const pl::WaitResult r = pl::wait_any(handles, timed ? 250 : pl::kInfinite, true);
    if (r.status == pl::WaitStatus::kFailed) return 1;
    if (!pl::ready_now(handles, &ready)) return 1;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (!ready[i]) continue;
      const auto [k, key] = what[i];
      switch (k) {
        case 's': return 0;
        case 'l': accept_pipe(); break;
        case 'n': accept_session(); break;
        case 'c':
          if (conns_.count(key) != 0) read_conn(key);
          break;
        default: {
          const auto it = users_.find(static_cast<std::uint16_t>(key));
          if (it != users_.end() && !it->second.dead) user_gone(it->first, "process ended");
        }
      }
    }
    tick();
  }
}

void Daemon::accept_pipe() {
  for (;;) {
    const int fd = pl::pipe_accept(pipe_listener_);
    if (fd < 0) return;
    Conn c;
    c.kind = Kind::kPipe;
    c.fd = fd;
    c.ready = pl::watch_fd(fd, pl::kReadable);
    if (!c.ready) {
      (void)pl::close_socket(fd);  // cannot be watched: the client sees a closed pipe
      continue;
    }
    if (!pl::peer_credentials(fd, &c.peer) || !peer_allowed(c.peer.uid, own_uid_)) {
      log_line(LOCKD_PEER_REFUSED, "kallckd: pipe peer refused (user id " + std::to_string(c.peer.uid) + ")");
      (void)pl::close_socket(fd);  // refused: it was never ours to serve
      continue;
    }
    conns_[next_conn_++] = c;
  }
}

void Daemon::accept_session() {
  for (;;) {
    std::uint8_t lsn = 0;
    const std::uint8_t rc = netbios_.listen(name_number_, kSessionTimeout, kSessionTimeout, 0, &lsn);
    if (rc == pl::kNrcSessionTableFull) sessions_full_ = true;
    if (rc != pl::kNrcOk) return;
    take_session(lsn);
  }
}

void Daemon::take_session(std::uint8_t lsn) {
  Conn c;
  c.kind = Kind::kNetbios;
  c.lsn = lsn;
  c.fd = netbios_.session_descriptor(lsn);
  c.ready = pl::watch_fd(c.fd, pl::kReadable);
  if (!c.ready || !pl::peer_credentials(c.fd, &c.peer) || !peer_allowed(c.peer.uid, own_uid_)) {
    log_line(LOCKD_PEER_REFUSED, "kallckd: NetBIOS peer refused (user id " + std::to_string(c.peer.uid) + ")");
    (void)netbios_.hang_up(lsn);  // refused: the session was never served
    return;
  }
  conns_[next_conn_++] = c;
}

void Daemon::read_conn(int id) {
  std::vector<std::byte>& buf = rx_;
  Conn& c = conns_[id];
  std::size_t len = 0;
  if (c.kind == Kind::kPipe) {
    const long got = pl::recv_message(c.fd, buf.data(), buf.size());
    if (got < 0 && pl::last_error() == pl::kWsaEwouldblock) return;
    if (got <= 0) {
      drop_conn(id);
      return;
    }
    if (static_cast<std::size_t>(got) > kMaxMessage) {
      refuse(id, "message too long");
      return;
    }
    len = static_cast<std::size_t>(got);
  } else {
    const std::uint8_t rc = netbios_.receive_message(c.lsn, buf.data(), kMaxMessage, kMaxFragments, &len);
    if (rc != pl::kNrcOk) {
      drop_conn(id);
      return;
    }
  }
  handle(id, std::span<const std::byte>(buf.data(), len));
}

void Daemon::drop_conn(int id) {
  const auto it = conns_.find(id);
  if (it == conns_.end()) return;
  const Conn c = it->second;
  conns_.erase(it);
  if (c.kind == Kind::kPipe) {
    (void)pl::close_socket(c.fd);  // the client has gone; nothing to tell it
    // A pipe client whose call ended while its request waited has given up.
    std::vector<std::uint16_t> waiting;
    for (const auto& [slot, u] : users_)
      if (u.parked.active && u.parked.conn == id) waiting.push_back(slot);
    for (const std::uint16_t slot : waiting) give_up(slot);
    if (!waiting.empty()) serve_parked();
    return;
  }
  (void)netbios_.hang_up(c.lsn);  // the session is over either way
  sessions_full_ = false;
  std::vector<std::uint16_t> owned;
  for (const auto& [slot, u] : users_)
    if (!u.dead && u.kind == Kind::kNetbios && u.conn == id) owned.push_back(slot);
  for (const std::uint16_t slot : owned) user_gone(slot, "session closed");
}

void Daemon::refuse(int id, const std::string& why) {
  const auto it = conns_.find(id);
  if (it == conns_.end()) return;
  const Conn& c = it->second;
  log_line(LOCKD_PEER_REFUSED,
           "kallckd: connection of process " + std::to_string(c.peer.pid) + " closed (" + why + ")");
  drop_conn(id);
}

bool Daemon::owns(int id, const User& u) const {
  const Conn& c = conns_.at(id);
  if (u.dead || u.kind != c.kind) return false;
  return c.kind == Kind::kNetbios ? u.conn == id : u.pid == c.peer.pid;
}

void Daemon::send(int id, std::span<const std::byte> header, std::span<const std::byte> body) {
  std::vector<std::byte> out(kHeader + body.size());
  std::memcpy(out.data(), header.data(), kHeader);
  if (!body.empty()) std::memcpy(out.data() + kHeader, body.data(), body.size());
  const auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  bool ok = false;
  if (c.kind == Kind::kPipe) {
    ok = pl::send_some(c.fd, out.data(), out.size()) == static_cast<long>(out.size());
  } else {
    ok = netbios_.send_message(c.lsn, out) == pl::kNrcOk;
  }
  if (!ok) drop_conn(id);
}

void Daemon::reply_status(int id, std::span<const std::byte> header, std::size_t size, std::int16_t status) {
  std::vector<std::byte> body(std::max(size, std::size_t{2}));
  wr16(body.data(), status);
  send(id, header, body);
}

// The user's table entry: a user whose last file was closed left the tables
// and comes back with its time-out.
std::uint16_t Daemon::entry(std::uint16_t slot) {
  User& u = users_[slot];
  std::uint16_t e = locktab::lm_find_user(t(), u.id);
  if (e != kNone) return e;
  e = locktab::lm_add_user(t(), u.id);
  if (e == kNone && image_.grow(8, 0, 0)) e = locktab::lm_add_user(t(), u.id);
  if (e != kNone && u.timeout_set) {
    std::byte body[2];
    wr16(body, u.timeout);
    (void)locktab::lm_set_timeout(t(), e, body);  // the entry was just made: it holds
  }
  return e;
}

void Daemon::handle(int id, std::span<const std::byte> message) {
  if (message.size() < kHeader) {
    refuse(id, "message shorter than its header");
    return;
  }
  const std::uint16_t type = rd16(message.data() + 6);
  if (type == locktab::kMsgLogin) {
    login(id, message);
    return;
  }
  const std::uint16_t slot = rd16(message.data() + 2);
  const auto it = users_.find(slot);
  if (it == users_.end() || !owns(id, it->second)) {
    refuse(id, "user slot " + std::to_string(slot) + " is not its own");
    return;
  }
  User& u = it->second;
  const auto header = message.first(kHeader);
  const auto body = message.subspan(kHeader);
  if (u.parked.active) {
    const bool resend = type == locktab::kMsgLock && u.parked.conn < 0 && body.size() == u.parked.body.size() &&
                        std::equal(body.begin(), body.end(), u.parked.body.begin());
    if (resend) {
      u.parked.conn = id;
      u.parked.told_ms = now_ms();
      std::memcpy(u.parked.header, header.data(), kHeader);
      answer_parked(slot);
      return;
    }
    // Anything else means the client no longer waits for it.
    give_up(slot);
  }
  switch (type) {
    case locktab::kMsgOpen: {
      if (body.size() < 4) break;
      const std::size_t size = 54 + std::size_t{rd16(body.data())} * 2;
      if (hand_off(id, slot, header, size)) return;
      const locktab::Room room = locktab::lm_needs(type, body);
      const std::uint16_t spare = static_cast<std::uint16_t>(t().file_cap - t().file_count);
      if (room.files > spare) (void)image_.grow(0, static_cast<std::uint16_t>(room.files - spare), 0);
      const std::uint16_t e = entry(slot);
      if (e == kNone) {
        reply_status(id, header, size, locktab::kReplyRefused);
        return;
      }
      std::vector<std::byte> reply(size);
      const Outcome o = locktab::lm_open_files(t(), e, body, reply);
      if (o == Outcome::kBadMessage) break;
      if (static_cast<std::int16_t>(rd16(reply.data())) == 0) {
        stamp_open(slot, reply);
        if (opened_tafs_.insert(u.taf).second) wr16(reply.data() + 50, 1);
      }
      send(id, header, reply);
      return;
    }
    case locktab::kMsgLock:
      if (body.size() < 2) break;
      if (hand_off(id, slot, header, lock_reply_size(body))) return;
      lock_request(id, slot, header, body);
      return;
    case locktab::kMsgCommitWindow: {
      const std::uint16_t e = entry(slot);
      std::byte reply[locktab::kWindowReplySize] = {};
      const Outcome o = e == kNone ? Outcome::kNoRoom : locktab::lm_commit_window(t(), e, body, reply);
      if (o == Outcome::kBadMessage) break;
      if (o != Outcome::kDone) {
        log_line(LOCKD_NO_ROOM, "kallckd: log name not kept (no memory)");
        reply_status(id, header, sizeof reply, locktab::kReplyRefused);
        return;
      }
      send(id, header, reply);
      serve_parked();  // readers let in
      return;
    }
    case locktab::kMsgClose:
    case locktab::kMsgFree:
    case locktab::kMsgLogWritten:
    case locktab::kMsgCommitDone:
    case locktab::kMsgRelease:
    case locktab::kMsgTimeout:
    case locktab::kMsgRecovered:
    case locktab::kMsgRecoveryFailed: {
      if (type == locktab::kMsgTimeout && body.size() >= 2) {
        u.timeout = static_cast<std::int16_t>(rd16(body.data()));
        u.timeout_set = true;
      }
      if (type == locktab::kMsgRecovered || type == locktab::kMsgRecoveryFailed) {
        const auto dead = users_.find(u.recovering);
        u.recovering = kNone;
        if (dead != users_.end() && dead->second.dead) {
          if (type == locktab::kMsgRecovered) {
            log_line(0, "kallckd: log " + dead->second.log + " recovered; locks of " + dead->second.id + " freed");
            forget(dead->first);
          } else {
            dead->second.recoverer = kNone;
          }
        }
      }
      // Messages that only change the tables have nothing to answer when
      // the user has none left.
      const bool needs_entry = type == locktab::kMsgLogWritten || type == locktab::kMsgTimeout ||
                               locktab::lm_find_user(t(), u.id) != kNone;
      if (needs_entry) {
        const std::uint16_t e = entry(slot);
        if (e == kNone) {
          reply_status(id, header, 0, locktab::kReplyRefused);
          return;
        }
        const Outcome o = locktab::lm_apply(t(), e, type, body);
        if (o == Outcome::kBadMessage) break;
        if (o == Outcome::kNoMemory) log_line(LOCKD_NO_ROOM, "kallckd: log name not kept (no memory)");
      }
      send(id, header, {});
      if (type == locktab::kMsgClose || type == locktab::kMsgFree || type == locktab::kMsgCommitDone ||
          type == locktab::kMsgRelease || type == locktab::kMsgRecovered)
        serve_parked();
      return;
    }
    case locktab::kMsgLogout:
      send(id, header, {});
      forget(slot);
      serve_parked();
      return;
    case locktab::kMsgStatus: {
      std::vector<std::byte> reply(kMaxReply - kHeader);
      locktab::StatusOptions options;
      options.taf_name = u.taf;
      std::size_t written = 0;
      if (locktab::lm_status(t(), body, reply, options, &written) != Outcome::kDone) break;
      reply.resize(written);
      send(id, header, reply);
      return;
    }
    default:
      // Clearing the tables and removing another user are not for clients
      // of a service that serves many.
      reply_status(id, header, locktab::kReplyCommon, locktab::kReplyRefused);
      return;
  }
  refuse(id, "message " + std::to_string(type) + " does not hold together");
}

void Daemon::login(int id, std::span<const std::byte> message) {
  const Conn& c = conns_[id];
  const auto body = message.subspan(kHeader);
  std::string user_id, taf;
  if (body.size() < kLoginFixed + 1 || !text_in(body.first(kLoginIdField), &user_id) ||
      !text_in(body.subspan(kLoginFixed), &taf) || user_id.empty() || user_id.size() > kUserIdMax) {
    refuse(id, "login does not hold together");
    return;
  }
  const std::uint32_t tid = pl::get_le32(body.data() + kLoginIdField);
  const std::uint32_t pid = pl::get_le32(body.data() + kLoginIdField + 4);
  if (pid != 0 && pid != c.peer.pid) {
    refuse(id, "login names process " + std::to_string(pid));
    return;
  }
  std::vector<std::byte> header(message.begin(), message.begin() + kHeader);
  for (const auto& [slot, u] : users_) {
    if (!u.dead && u.id == user_id) {
      reply_status(id, header, locktab::kReplyWithValue, kReplyUserInUse);
      return;
    }
  }
  std::uint16_t slot = next_slot_;
  while (slot == 0 || slot == kNone || users_.count(slot) != 0) ++slot;
  next_slot_ = static_cast<std::uint16_t>(slot + 1);
  User& u = users_[slot];
  u.id = user_id;
  u.kind = c.kind;
  u.conn = c.kind == Kind::kNetbios ? id : -1;
  u.pid = c.peer.pid;
  u.tid = c.kind == Kind::kPipe ? tid : 0;
  u.taf = canonical(taf);
  if (entry(slot) == kNone) {
    users_.erase(slot);
    reply_status(id, header, locktab::kReplyWithValue, locktab::kReplyRefused);
    return;
  }
  // Without the watch the thread check of tick() still finds it gone.
  if (c.kind == Kind::kPipe) u.ended = pl::watch_process_end(u.pid);
  wr16(header.data() + 2, slot);
  std::byte reply[locktab::kReplyWithValue] = {};
  wr16(reply + locktab::kLoginFeatures, locktab::kFeatureRelease | locktab::kFeatureCommitWindow);
  wr16(reply + 50, slot);
  send(id, header, reply);
}

// A dead user of the same activity file whose log must be recovered first:
// the first asker gets the log's name, others wait until it is done.
bool Daemon::hand_off(int id, std::uint16_t slot, std::span<const std::byte> header, std::size_t size) {
  User& u = users_[slot];
  for (auto& [dslot, d] : users_) {
    if (!d.dead || d.taf != u.taf) continue;
    const auto r = users_.find(d.recoverer);
    const bool taken = r != users_.end() && r->first != slot && !r->second.dead;
    // Its log is replayed into files that readers let into its commit
    // window may still be reading: not before they are out (the asker goes
    // on meanwhile; it may be one of them).
    const std::uint16_t de = locktab::lm_find_user(t(), d.id);
    if (de != kNone && !locktab::lm_close_window(t(), de)) continue;
    if (taken) {
      reply_status(id, header, size, kReplyBusy);
      return true;
    }
    d.recoverer = slot;
    u.recovering = dslot;
    std::vector<std::byte> reply(size);
    wr16(reply.data(), kReplyRecover);
    std::memcpy(reply.data() + 2, d.log.data(), std::min(d.log.size(), locktab::kLogNameSize - 1));
    send(id, header, reply);
    return true;
  }
  return false;
}

void Daemon::lock_request(int id, std::uint16_t slot, std::span<const std::byte> header,
                          std::span<const std::byte> body) {
  const locktab::Room room = locktab::lm_needs(locktab::kMsgLock, body);
  const std::uint16_t spare = locktab::lm_queue_room(t());
  if (room.queue > spare) (void)image_.grow(0, 0, static_cast<std::uint16_t>(room.queue - spare));
  const std::uint16_t e = entry(slot);
  std::vector<std::byte> reply(lock_reply_size(body));
  const Outcome o = e == kNone ? Outcome::kNoRoom : locktab::lm_lock_request(t(), e, body, reply);
  switch (o) {
    case Outcome::kDone:
      stamp_grant(body, reply);
      send(id, header, reply);
      return;
    case Outcome::kWait: {
      Parked& p = users_[slot].parked;
      p.active = true;
      p.conn = id;
      p.since_ms = p.told_ms = now_ms();
      p.body.assign(body.begin(), body.end());
      std::memcpy(p.header, header.data(), kHeader);
      return;
    }
    case Outcome::kNoRoom:
    case Outcome::kNoMemory:
      log_line(LOCKD_NO_ROOM, "kallckd: lock request of " + users_[slot].id + " refused (tables full)");
      reply_status(id, header, reply.size(), locktab::kReplyRefused);
      return;
    case Outcome::kBadMessage: refuse(id, "lock request does not hold together"); return;
  }
}

// One turn of a parked request that its client waits for: answered once it
// is granted or its time runs out.
void Daemon::answer_parked(std::uint16_t slot) {
  User& u = users_[slot];
  std::vector<std::byte> reply(lock_reply_size(u.parked.body));
  const std::uint16_t e = locktab::lm_find_user(t(), u.id);
  if (e == kNone) {
    u.parked = Parked{};
    return;
  }
  const auto elapsed =
      static_cast<std::int32_t>(std::min<std::int64_t>((now_ms() - u.parked.since_ms) / 1000, 0x7FFF));
  if (locktab::lm_poll_request(t(), e, elapsed, reply) != Outcome::kDone) return;
  const Parked done = u.parked;
  u.parked = Parked{};
  stamp_grant(done.body, reply);
  send(done.conn, done.header, reply);
}

// The file's change count, advanced first when asked; 0 for a file without
// a name.
std::uint32_t Daemon::change_of(std::uint16_t f, bool advance) {
  const auto name_index = static_cast<std::uint16_t>(rd16(locktab::file_at(t(), f) + locktab::LM_FILE::kName));
  const std::string_view name = locktab::lm_name_text(t(), name_index);
  if (name.empty()) return 0;
  auto it = changes_.find(name);
  if (it == changes_.end()) {
    it = changes_.emplace(std::string(name), ++last_change_).first;
  } else if (advance) {
    it->second = ++last_change_;
  }
  return it->second;
}

// Before `advances` could run the sequence out, a new epoch begins and every
// count with it.
void Daemon::renew_before(std::size_t advances) {
  if (last_change_ <= 0xFFFFFFFFu - advances) return;
  epoch_ = std::max(epoch_ + (std::uint64_t{1} << 32), locktab::lm_fresh_epoch(pl::unix_time(), pl::process_id()));
  changes_.clear();
  last_change_ = 0;
}

// Writes the stamps into a grant's reply.
void Daemon::stamp_grant(std::span<const std::byte> body, std::span<std::byte> reply) {
  if (body.size() >= 2) renew_before(rd16(body.data()));
  locktab::lm_stamp_grant(
      body, reply, epoch_,
      [](void* self, std::uint16_t f, bool advance) { return static_cast<Daemon*>(self)->change_of(f, advance); },
      this);
}

// A file no other live user has open may have been changed by anyone since
// (in exclusive mode, or copied anew, say; a user gone with its log keeps
// its files open but uses them no more): its count moves on.
void Daemon::stamp_open(std::uint16_t slot, std::span<const std::byte> reply) {
  std::vector<std::uint16_t> others;  // table entries of the other live users
  for (const auto& [other, u] : users_) {
    if (other == slot || u.dead) continue;
    const std::uint16_t e = locktab::lm_find_user(t(), u.id);
    if (e != kNone) others.push_back(e);
  }
  const std::vector<std::uint16_t> alone = locktab::lm_opened_alone(t(), reply, others);
  renew_before(alone.size());
  for (const std::uint16_t f : alone) (void)change_of(f, true);
}

// The grant pass, then the answer to every waiting client whose request it
// completed.
void Daemon::serve_parked() {
  (void)locktab::lm_grant_pass(t());  // who was completed is asked below, one by one
  std::vector<std::uint16_t> waiting;
  for (const auto& [slot, u] : users_)
    if (u.parked.active && u.parked.conn >= 0) waiting.push_back(slot);
  for (const std::uint16_t slot : waiting) {
    if (users_.count(slot) != 0 && users_[slot].parked.active && users_[slot].parked.conn >= 0)
      answer_parked(slot);
  }
}

// A parked request given up: a client still waiting for it is told it was
// not granted.
void Daemon::give_up(std::uint16_t slot) {
  User& u = users_[slot];
  const std::uint16_t e = locktab::lm_find_user(t(), u.id);
  if (e != kNone) locktab::lm_give_up(t(), e);
  const Parked p = u.parked;
  u.parked = Parked{};
  if (p.conn >= 0) reply_status(p.conn, p.header, lock_reply_size(p.body), locktab::kReplyNotGranted);
}

// A user whose task is gone: its locks go at once, unless a log it
// registered still has to be recovered by the next user of its activity file.
void Daemon::user_gone(std::uint16_t slot, const char* why) {
  User& u = users_[slot];
  if (u.parked.active) give_up(slot);
  const std::uint16_t e = locktab::lm_find_user(t(), u.id);
  std::string log;
  if (e != kNone) {
    const auto log_index = static_cast<std::int16_t>(rd16(locktab::user_at(t(), e) + uf::kLog));
    if (log_index >= 0) log = std::string(locktab::lm_name_text(t(), static_cast<std::uint16_t>(log_index)));
  }
  if (u.recovering != kNone) {
    const auto d = users_.find(u.recovering);
    if (d != users_.end()) d->second.recoverer = kNone;
    u.recovering = kNone;
  }
  if (log.empty()) {
    log_line(0, "kallckd: user " + u.id + " gone (" + why + "); its locks freed");
    forget(slot);
    serve_parked();
    return;
  }
  // Its entry keeps the locks under a name no login can take, so that the
  // same user id can log in again and be the one to recover.
  char tag[uf::kIdSize] = {};
  std::snprintf(tag, sizeof tag, "\x01gone %u", static_cast<unsigned>(slot));
  std::byte* id_field = locktab::user_at(t(), e) + uf::kId;
  std::memset(id_field, 0, uf::kIdSize);
  std::memcpy(id_field, tag, std::strlen(tag));
  // Readers let into its commit window leave it; no more come in.
  (void)locktab::lm_close_window(t(), e);
  log_line(0, "kallckd: user " + u.id + " gone (" + std::string(why) + ") with log " + log + "; its locks kept");
  u.id = tag;
  u.dead = true;
  u.log = log;
  u.recoverer = kNone;
  u.conn = -1;
  u.ended.reset();
}

// Frees the user's locks and files and forgets it.
void Daemon::forget(std::uint16_t slot) {
  const auto it = users_.find(slot);
  if (it == users_.end()) return;
  User& u = it->second;
  const std::uint16_t e = locktab::lm_find_user(t(), u.id);
  if (e != kNone) locktab::lm_remove_user(t(), e);
  for (auto& [other, d] : users_) {
    if (d.recoverer == slot) d.recoverer = kNone;
  }
  if (u.recovering != kNone) {
    const auto d = users_.find(u.recovering);
    if (d != users_.end()) d->second.recoverer = kNone;
  }
  users_.erase(it);
}

void Daemon::tick() {
  const std::int64_t now = now_ms();
  serve_parked();
  // A NetBIOS client stops listening after 15 s: it is told busy in time and
  // sends the request again, which finds it still parked.
  std::vector<std::pair<int, std::uint16_t>> busy;
  for (auto& [slot, u] : users_) {
    if (u.parked.active && u.parked.conn >= 0 && u.kind == Kind::kNetbios &&
        now - u.parked.told_ms >= kBusyAfterMs)
      busy.emplace_back(u.parked.conn, slot);
  }
  for (const auto& [id, slot] : busy) {
    Parked& p = users_[slot].parked;
    p.conn = -1;
    p.told_ms = now;
    reply_status(id, p.header, lock_reply_size(p.body), kReplyBusy);
  }
  if (now - last_thread_check_ < kThreadCheckMs) return;
  last_thread_check_ = now;
  std::vector<std::uint16_t> gone;
  for (const auto& [slot, u] : users_)
    if (!u.dead && u.kind == Kind::kPipe && !thread_alive(u.pid, u.tid)) gone.push_back(slot);
  for (const std::uint16_t slot : gone)
    if (users_.count(slot) != 0 && !users_[slot].dead) user_gone(slot, "thread ended");
}

}  // namespace

int serve(const Config& config) {
  Daemon daemon(config);
  return daemon.run();
}

}  // namespace lockd

// Test-only lock manager transports, installed into a task's transport slots
// after d_lockcomm, so that the engine's shared mode can be tested on its own:
//
// - the scripted transport records every message a task sends (type and body
//   bytes) and answers each from a script of reply bodies, or with a plain
//   grant when the script is empty;
// - the in-process manager serves the tasks of the threads of one test
//   program from one table: whole-file read, write and exclusive locks, a
//   request granted whole or not at all, waiting on a condition with the
//   user's time-out (message 7, 10 seconds after login), -3 when it runs out.
//
// Neither is reachable through a configuration: a test installs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "context.h"
#include "fileio.h"
#include "pl/bytes.h"

namespace fakelm {

inline std::int16_t Get16(const std::byte* p) { return static_cast<std::int16_t>(pl::get_le16(p)); }
inline void Put16(std::byte* p, int v) { pl::put_le16(p, static_cast<std::uint16_t>(v)); }

// Where the transports answer: the reply header's type word lies just in
// front of the reply body.
inline void Echo(std::uint16_t type, std::byte* reply) { Put16(reply - 2, type); }

// ------------------------------------------------------------- scripted

struct Sent {
  int type;
  std::string body;
};

struct Script {
  std::vector<Sent> sent;
  std::vector<std::string> replies;          // reply bodies, used in order
  std::vector<std::int16_t> file_ids{5, 9};  // what an open-files reply gives
};

inline Script*& CurrentScript() {
  static Script* s = nullptr;
  return s;
}

inline std::string ReplyBody(int status, const std::string& log = "", int value = 0) {
  std::string r(52, '\0');
  pl::put_le16(r.data(), static_cast<std::uint16_t>(status));
  r.replace(2, log.size(), log);
  pl::put_le16(r.data() + 50, static_cast<std::uint16_t>(value));
  return r;
}

inline DB_STATUS ScriptedTrans(std::uint16_t type, std::byte* body, std::size_t size, std::byte* reply,
                               std::size_t reply_size) {
  Script& s = *CurrentScript();
  s.sent.push_back(Sent{type, std::string(reinterpret_cast<const char*>(body), size)});
  if (reply == nullptr) return 0;
  std::memset(reply, 0, reply_size);
  Echo(type, reply);
  std::string r;
  if (!s.replies.empty()) {
    r = s.replies.front();
    s.replies.erase(s.replies.begin());
  } else if (type == 1) {
    r = ReplyBody(0, "", 2);
  }
  if (type == 1 && reply_size >= 54) {
    // The file numbers always follow the scripted common part.
    const int n = Get16(body);
    pl::put_le16(reply + 52, static_cast<std::uint16_t>(n));
    for (int i = 0; i < n && 54u + 2u * static_cast<unsigned>(i) + 2 <= reply_size; ++i) {
      Put16(reply + 54 + 2 * i, s.file_ids[static_cast<std::size_t>(i) % s.file_ids.size()]);
    }
  }
  std::memcpy(reply, r.data(), std::min(r.size(), type == 1 ? std::size_t{52} : reply_size));
  return 0;
}

inline DB_STATUS ScriptedLogin() {
  rdb::cur()->lm_user_slot = 1;
  return 0;
}
inline DB_STATUS NoOp() { return 0; }

// Fills the slots a test transport replaces; the activity file is locked
// as the engine's own transports lock it.
inline void Install(TASK_HANDLE* task, DB_STATUS (*login)(), DB_STATUS (*logout)(),
                    DB_STATUS (*trans)(std::uint16_t, std::byte*, std::size_t, std::byte*, std::size_t)) {
  rdb::TransportOps& ops = task->context->ops;
  ops.init = NoOp;
  ops.login = login;
  ops.logout = logout;
  ops.trans = trans;
  ops.file_locking = rdb::ZVX_locking;
}

// Installs the scripted transport into the task's slots.
inline void InstallScripted(TASK_HANDLE* task, Script* script) {
  CurrentScript() = script;
  Install(task, ScriptedLogin, NoOp, ScriptedTrans);
  task->context->busy_pause = 0;
}

// ----------------------------------------------------------- in-process

class Manager {
 public:
  static Manager& Get() {
    static Manager m;
    return m;
  }

  int Login() {
    std::lock_guard<std::mutex> g(mu_);
    const int user = next_user_++;
    timeouts_[user] = 10;
    return user;
  }

  void Logout(int user) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [file, holders] : holders_) holders.erase(user);
    timeouts_.erase(user);
    cv_.notify_all();
  }

  // Whether a user holds any lock: for the tests' checks.
  bool Holds(int user) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [file, holders] : holders_) {
      if (holders.count(user)) return true;
    }
    return false;
  }

  DB_STATUS Trans(int user, std::uint16_t type, const std::byte* body, std::byte* reply, std::size_t reply_size) {
    std::unique_lock<std::mutex> g(mu_);
    std::int16_t status = 0;
    switch (type) {
      case 1: {
        const int n = Get16(body);
        const char* name = reinterpret_cast<const char*>(body + 4);
        if (reply_size >= 54) Put16(reply + 52, n);
        for (int i = 0; i < n; ++i) {
          auto it = ids_.try_emplace(name, static_cast<int>(ids_.size())).first;
          if (54u + 2u * static_cast<unsigned>(i) + 2 <= reply_size) Put16(reply + 54 + 2 * i, it->second);
          name += std::strlen(name) + 1;
        }
        if (reply_size >= 52) Put16(reply + 50, 2);
        break;
      }
      case 3: {
        const int n = Get16(body);
        std::vector<std::pair<int, char>> want;
        for (int i = 0; i < n; ++i) {
          want.emplace_back(Get16(body + 2 + 4 * i), static_cast<char>(Get16(body + 4 + 4 * i)));
        }
        const auto grantable = [&] {
          for (auto [file, kind] : want) {
            for (auto [other, mode] : holders_[file]) {
              if (other != user && (kind != 'r' || mode != 'r')) return false;
            }
          }
          return true;
        };
        const int timeout = timeouts_[user];
        const bool granted = timeout > 0 ? cv_.wait_for(g, std::chrono::seconds(timeout), grantable) : grantable();
        if (granted) {
          for (auto [file, kind] : want) holders_[file][user] = kind;
        } else {
          status = -3;
        }
        break;
      }
      case 4: {
        const int n = Get16(body);
        for (int i = 0; i < n; ++i) holders_[Get16(body + 2 + 2 * i)].erase(user);
        cv_.notify_all();
        break;
      }
      case 7: timeouts_[user] = Get16(body); break;
      default: break;
    }
    if (reply != nullptr) {
      std::memset(reply, 0, reply_size);
      Echo(type, reply);
      if (reply_size >= 2) Put16(reply, status);
    }
    return 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int next_user_ = 1;
  std::map<std::string, int> ids_;
  std::map<int, std::map<int, char>> holders_;  // file -> user -> lock
  std::map<int, int> timeouts_;
};

inline DB_STATUS InprocLogin() {
  rdb::cur()->lm_user_slot = static_cast<std::int16_t>(Manager::Get().Login());
  return 0;
}
inline DB_STATUS InprocLogout() {
  Manager::Get().Logout(rdb::cur()->lm_user_slot);
  return 0;
}
inline DB_STATUS InprocTrans(std::uint16_t type, std::byte* body, std::size_t, std::byte* reply,
                             std::size_t size) {
  return Manager::Get().Trans(rdb::cur()->lm_user_slot, type, body, reply, size);
}

// Installs the in-process manager into the task's slots.
inline void InstallInproc(TASK_HANDLE* task) { Install(task, InprocLogin, InprocLogout, InprocTrans); }

}  // namespace fakelm

// Removal of users whose processes died, with the recovery of their logs.
#include "lm_host.h"

#include <cstdio>
#include <cstring>

#include "dberr.h"
#include "pl/bytes.h"
#include "taf.h"

namespace rdb {

namespace {
constexpr const char* kModule = "LMHOST";
}

std::string lm_user_key(const TASK_CONTEXT* ctx) {
  return ctx->user_id.substr(0, locktab::user_field::kIdSize - 1);
}

bool lm_applied(locktab::Outcome o, std::int32_t sync_status, std::int32_t memory_status) {
  if (o == locktab::Outcome::kBadMessage) {
    cur()->transport_status = sync_status;
    return false;
  }
  if (o == locktab::Outcome::kNoMemory) {
    (void)dberr(DBE_NO_MEMORY, kModule, __LINE__);  // reported here; the transport status says the rest
    cur()->transport_status = memory_status;
    return false;
  }
  return true;
}

namespace {

std::int16_t pending(const locktab::LmTables& t, std::uint16_t u) {
  return static_cast<std::int16_t>(pl::get_le16(locktab::user_at(t, u) + locktab::user_field::kPending));
}

// A file's queue head with the user it names (an entry freed and taken again
// keeps its index but not its user).
std::uint32_t head_of(const locktab::LmTables& t, std::uint16_t f) {
  const std::uint16_t q = pl::get_le16(locktab::file_at(t, f) + locktab::file_field::kQueue);
  const std::uint16_t user =
      q < t.queue_cap ? pl::get_le16(locktab::queue_at(t, q) + locktab::queue_field::kUser) : locktab::kNone;
  return (std::uint32_t{q} << 16) | user;
}

}  // namespace

void LmProgress::note(const locktab::LmTables& t) {
  users_ = t.user_count;
  files_ = t.file_count;
  user_w_ = t.user_w;
  pending_.resize(users_);
  for (std::uint16_t u = 0; u < users_; ++u) pending_[u] = pending(t, u);
  heads_.resize(files_);
  holders_.resize(std::size_t{files_} * user_w_);
  for (std::uint16_t f = 0; f < files_; ++f) {
    heads_[f] = head_of(t, f);
    std::memcpy(holders_.data() + std::size_t{f} * user_w_, locktab::file_set(t, f, locktab::kHolders), user_w_);
  }
}

void LmProgress::woken(const locktab::LmTables& t, std::uint16_t self, std::vector<std::uint16_t>& out) const {
  out.clear();
  const bool all = t.user_count != users_ || t.file_count != files_;
  // The files that may have come free, as a set over file numbers.
  std::vector<bool> freed(all ? 0 : files_, false);
  for (std::uint16_t f = 0; !all && f < files_; ++f) {
    if (head_of(t, f) != heads_[f]) {
      freed[f] = true;
      continue;
    }
    const std::byte* before = holders_.data() + std::size_t{f} * user_w_;
    const std::byte* now = locktab::file_set(t, f, locktab::kHolders);
    for (std::uint16_t u = 0; u < users_ && !freed[f]; ++u)
      freed[f] = locktab::bits::test(before, u) && !locktab::bits::test(now, u);
  }
  for (std::uint16_t w = 0; w < t.user_count; ++w) {
    if (w == self || locktab::user_at(t, w)[0] == std::byte{0}) continue;
    const std::int16_t p = pending(t, w);
    bool wake = all ? p > 0 : p < pending_[w];
    if (!wake && p > 0) {
      const std::byte* req = locktab::user_set(t, w, locktab::kRequestedLocks);
      for (std::uint16_t f = 0; f < files_ && !wake; ++f) wake = freed[f] && locktab::bits::test(req, f);
    }
    if (wake) out.push_back(w);
  }
}

DB_STATUS lm_error_text(std::span<const char* const> texts, char* buf, std::size_t size) {
  if (size == 0 || texts.empty()) return -1;
  std::int32_t st = cur()->transport_status;
  if (st < 0 || static_cast<std::size_t>(st) >= texts.size()) st = static_cast<std::int32_t>(texts.size() - 1);
  std::snprintf(buf, size, "%s", texts[static_cast<std::size_t>(st)]);
  return 0;
}

DB_STATUS lm_remove_recovering(locktab::LmTables& t, std::uint16_t u) {
  if (u >= t.user_count) return 0;
  const auto log = static_cast<std::int16_t>(pl::get_le16(locktab::user_at(t, u) + locktab::user_field::kLog));
  const std::string name(log >= 0 ? locktab::lm_name_text(t, static_cast<std::uint16_t>(log))
                                  : std::string_view{});
  DB_STATUS st = taf_open();
  if (st == 0) st = taf_lock(0);
  if (st != 0) return dberr(st, kModule, __LINE__);
  TASK_CONTEXT* ctx = cur();
  if (!name.empty()) {
    st = recover_log(name.c_str());
    if (st != 0) {
      (void)taf_write_unlock();                             // the failure below is the one returned
      (void)dberr(DBE_RECOVERY_FAILED, kModule, __LINE__);  // reported: the call goes on
      return dberr(st, kModule, __LINE__);
    }
    (void)taf_remove_log(name.c_str());  // not listed under the shared-file manager: nothing to remove
  } else if (ctx->taf.record.users > 0) {
    --ctx->taf.record.users;
  }
  locktab::lm_remove_user(t, u);
  st = taf_write_unlock();
  return st != 0 ? dberr(st, kModule, __LINE__) : 0;
}

DB_STATUS lm_sweep_dead(locktab::LmTables& t, std::uint16_t self, LmAlive alive, void* alive_ctx) {
  DB_STATUS removed = 0;
  for (std::uint16_t u = 0; u < t.user_count; ++u) {
    if (u == self || locktab::user_at(t, u)[0] == std::byte{0} || alive(alive_ctx, u)) continue;
    const DB_STATUS st = lm_remove_recovering(t, u);
    if (st != 0) return st;
    ++removed;
  }
  return removed;
}

}  // namespace rdb

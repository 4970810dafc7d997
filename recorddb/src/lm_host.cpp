// Removal of users whose processes died, with the recovery of their logs.
#include "lm_host.h"

#include <cstdio>

#include "dberr.h"
#include "pl/bytes.h"
#include "taf.h"

namespace rdb {

namespace {
constexpr const char* kModule = "LMHOST";
}

std::string lm_user_key(const TASK_CONTEXT* ctx) { return ctx->user_id.substr(0, locktab::LM_USER::kIdSize - 1); }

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

DB_STATUS lm_error_text(std::span<const char* const> texts, char* buf, std::size_t size) {
  if (size == 0 || texts.empty()) return -1;
  std::int32_t st = cur()->transport_status;
  if (st < 0 || static_cast<std::size_t>(st) >= texts.size()) st = static_cast<std::int32_t>(texts.size() - 1);
  std::snprintf(buf, size, "%s", texts[static_cast<std::size_t>(st)]);
  return 0;
}

DB_STATUS lm_remove_recovering(locktab::LM_TABLES& t, std::uint16_t u) {
  if (u >= t.user_count) return 0;
  // Its log is replayed into files that readers let into its commit window
  // may still be reading: not before they are out.
  if (!locktab::lm_close_window(t, u)) return dberr(DB_NOT_GRANTED, kModule, __LINE__);
  const auto log = static_cast<std::int16_t>(pl::get_le16(locktab::user_at(t, u) + locktab::LM_USER::kLog));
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

DB_STATUS lm_sweep_dead(locktab::LM_TABLES& t, std::uint16_t self, LmAlive alive, void* alive_ctx) {
  DB_STATUS removed = 0;
  for (std::uint16_t u = 0; u < t.user_count; ++u) {
    if (u == self || locktab::user_at(t, u)[0] == std::byte{0} || alive(alive_ctx, u)) continue;
    // Removed once the readers let into its commit window are out.
    if (!locktab::lm_close_window(t, u)) continue;
    const DB_STATUS st = lm_remove_recovering(t, u);
    if (st != 0) return st;
    ++removed;
  }
  return removed;
}

}  // namespace rdb

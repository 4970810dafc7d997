// Which waiting requests a change of the tables may let go on.
#include "locktab/progress.h"

#include <cstring>

#include "pl/bytes.h"

namespace locktab {

namespace {

std::int16_t pending(const LM_TABLES& t, std::uint16_t u) {
  return static_cast<std::int16_t>(pl::get_le16(user_at(t, u) + LM_USER::kPending));
}

std::uint16_t state_of(const LM_TABLES& t, std::uint16_t f) {
  return pl::get_le16(file_at(t, f) + LM_FILE::kState);
}

// A file's queue head (high half) with the user it names (low half; an entry
// freed and taken again keeps its index but not its user).
std::uint32_t head_of(const LM_TABLES& t, std::uint16_t f) {
  const std::uint16_t q = pl::get_le16(file_at(t, f) + LM_FILE::kQueue);
  const std::uint16_t user = q < t.queue_cap ? pl::get_le16(queue_at(t, q) + LM_QUEUE::kUser) : kNone;
  return (std::uint32_t{q} << 16) | user;
}

}  // namespace

void Progress::note(const LM_TABLES& t) {
  users_ = t.user_count;
  files_ = t.file_count;
  user_w_ = t.user_w;
  pending_.resize(users_);
  for (std::uint16_t u = 0; u < users_; ++u) pending_[u] = pending(t, u);
  heads_.resize(files_);
  states_.resize(files_);
  holders_.resize(std::size_t{files_} * user_w_);
  for (std::uint16_t f = 0; f < files_; ++f) {
    heads_[f] = head_of(t, f);
    states_[f] = state_of(t, f);
    std::memcpy(holders_.data() + std::size_t{f} * user_w_, file_set(t, f, kHolders), user_w_);
  }
}

void Progress::woken(const LM_TABLES& t, std::uint16_t self, std::vector<std::uint16_t>& out) const {
  out.clear();
  const auto waiting = [&](std::uint16_t w) {
    return w < t.user_count && w != self && user_at(t, w)[0] != std::byte{0} && pending(t, w) > 0;
  };
  if (t.user_count != users_ || t.file_count != files_) {
    for (std::uint16_t w = 0; w < t.user_count; ++w)
      if (waiting(w)) out.push_back(w);
    return;
  }
  marks_.assign(users_, 0);
  const auto add = [&](std::uint16_t w) {
    if (marks_[w] == 0) out.push_back(w);
    marks_[w] = 1;
  };
  // Only the head of a queue can be granted: a file whose state, holders
  // or head changed wakes the user now at its head when the grant rule would
  // give it the file; that user's grant pass wakes the ones behind it.
  for (std::uint16_t f = 0; f < files_; ++f) {
    bool changed = head_of(t, f) != heads_[f] || state_of(t, f) != states_[f];
    const std::byte* before = holders_.data() + std::size_t{f} * user_w_;
    const std::byte* now = file_set(t, f, kHolders);
    for (std::uint16_t u = 0; u < users_ && !changed; ++u) changed = bits::test(before, u) && !bits::test(now, u);
    if (!changed) continue;
    const std::uint16_t user = lm_grantable_head(t, f);
    if (user != kNone && waiting(user)) add(user);
  }
  // Granted in full by another user's pass: no longer counted as waiting,
  // but still asleep.
  for (std::uint16_t w = 0; w < users_; ++w)
    if (w != self && user_at(t, w)[0] != std::byte{0} && pending(t, w) < pending_[w]) add(w);
}

}  // namespace locktab

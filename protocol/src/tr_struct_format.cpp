// The format language: checking a format, writing its aligned form and
// measuring host and packed layouts.
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/log.h"
#include "protocol/tr_struct.h"
#include "tr_struct_internal.h"

namespace trs {

// Handles the small text language that describes a record: B, S and L fields of 1, 2 and 4 bytes,
// groups in braces, an optional [n] repeat and an optional * that keeps an item out of the packed
// image. Checker judges the raw text, Aligner rewrites it without blanks and with an alignment
// prefix before each group, and Spaceof walks that rewritten form to get the sizes. The order
// matters, since Aligner copies characters it does not know and Spaceof accepts neither blanks
// between items nor a bare opening brace.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Zero doubles as the answer to "is this a field letter", so callers test for it before using the
// result as a size or alignment.
std::uint32_t FieldSize(char c) {
  switch (c) {
    case 'B': return 1;
    case 'S': return 2;
    case 'L': return 4;
    default: return 0;
  }
}

// Works on a local index and writes *pos and *count only at the end, so a failed parse leaves both
// untouched. The terminating zero is neither blank nor digit, so the loops stop there.
bool ParseCount(const char* s, std::size_t* pos, std::uint32_t* count) {
  std::size_t i = *pos;
  if (s[i] != '[') return false;
  ++i;
  while (IsBlank(s[i])) ++i;
  if (s[i] < '0' || s[i] > '9') return false;
  std::uint64_t value = 0;
  while (s[i] >= '0' && s[i] <= '9') {
    // The value is at most 4294967295 before this step, so ten times it plus a digit fits in 64
    // bits and the check below sees the true number.
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    // A count beyond 32 bits could never describe a record; refusing it here
    // keeps every later size computation free of overflow.
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    ++i;
  }
  while (IsBlank(s[i])) ++i;
  if (s[i] != ']' || value == 0) return false;
  *pos = i + 1;
  *count = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace trs

namespace {

[[nodiscard]] MV_Status Fail(MV_Status status, const char* text) {
  return MV_LogFailure(TR_PACKER_LOGID, status, text);
}

// Integer division drops the remainder: 5 with alignment 4 gives 8 / 4 * 4 = 8, and 8 gives 11 / 4
// * 4 = 8. The alignment must not be 0.
std::uint64_t RoundUp(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Handles one token per turn, with star and counted remembering a prefix that still waits for its
// item. Nesting is only counted here, so a format that passes can still exceed Aligner's limits on
// depth and groups.
[[nodiscard]] MV_Status Checker(const char* format) {
  if (format == nullptr) return Fail(TR_PACK_NOT_A_STRUCTURE, "Checker: not a structure");
  bool star = false;
  bool counted = false;
  std::uint32_t depth = 0;
  bool outerItemSeen = false;
  std::size_t i = 0;
  for (;;) {
    while (trs::IsBlank(format[i])) ++i;
    const char c = format[i];
    // The repeat must come before the star: "[2]*L" passes, "*[2]L" and "**L" fail.
    if (star && (c == '*' || c == '[' || c == '}' || c == '\0')) {
      return Fail(TR_PACK_BAD_AFTER_STAR, "Checker: bad char after *");
    }
    // A star may still follow a count, so it is not listed here; a second count is, which refuses
    // "[2][3]L".
    if (counted && (c == '[' || c == '}' || c == '\0')) {
      return Fail(TR_PACK_BAD_AFTER_COUNT, "Checker: bad char after [#]");
    }
    if (c == '\0') break;
    if (c == '[') {
      std::uint32_t count = 0;
      if (!trs::ParseCount(format, &i, &count)) return Fail(TR_PACK_BAD_COUNT, "Checker: incomplete [#]");
      counted = true;
      continue;
    }
    if (c == '*') {
      star = true;
      ++i;
      continue;
    }
    if (c == '{' || trs::FieldSize(c) != 0) {
      if (depth == 0) {
        // Only one item may start at depth 0: "{SL}" and "[3]L" pass, "SL" fails at the L.
        if (outerItemSeen) return Fail(TR_PACK_NOT_A_STRUCTURE, "Checker: not a structure");
        outerItemSeen = true;
      }
      if (c == '{') ++depth;
      star = counted = false;
      ++i;
      continue;
    }
    if (c == '}') {
      if (depth == 0) return Fail(TR_PACK_MISSING_OPEN, "Checker: missing {");
      --depth;
      ++i;
      continue;
    }
    return Fail(TR_PACK_UNEXPECTED_CHAR, "Checker: unexpected character");
  }
  if (depth != 0) return Fail(TR_PACK_MISSING_CLOSE, "Checker: missing }");
  if (!outerItemSeen) return Fail(TR_PACK_NOT_A_STRUCTURE, "Checker: not a structure");
  return 0;
}

// Two passes are needed because a group's alignment is known only at its closing brace but must be
// written before its opening one. "{S{L}B}" becomes "(L){S(L){L}B}": the inner L gives 4, which
// the outer group takes over. The caller owns the result and releases it with free.
[[nodiscard]] MV_Status Aligner(const char* format, char** aligned) {
  if (aligned == nullptr) return Fail(TR_PACK_NOT_A_STRUCTURE, "Aligner: not a structure");
  *aligned = nullptr;
  if (format == nullptr) return Fail(TR_PACK_NOT_A_STRUCTURE, "Aligner: not a structure");

  // First pass: the alignment of every group, numbered by opening brace.
  std::uint32_t groupAlign[trs::kMaxGroups] = {};
  std::uint32_t stack[trs::kMaxDepth] = {};  // group numbers of the open groups
  std::uint32_t depth = 0;
  std::uint32_t groups = 0;
  // Sizes the output together with groups: three extra characters per group for the prefix and one
  // for the terminator.
  std::size_t length = 0;  // without blanks
  for (std::size_t i = 0; format[i] != '\0'; ++i) {
    const char c = format[i];
    if (trs::IsBlank(c)) continue;
    ++length;
    if (c == '{') {
      if (depth == trs::kMaxDepth) return Fail(TR_PACK_STACK_OVERFLOW, "Aligner: stack overflow");
      if (groups == trs::kMaxGroups) return Fail(TR_PACK_ARRAY_OVERFLOW, "Aligner: array overflow");
      groupAlign[groups] = 1;
      stack[depth++] = groups++;
    } else if (c == '}') {
      if (depth == 0) return Fail(TR_PACK_MISSING_OPEN, "Aligner: missing {");
      const std::uint32_t closed = stack[--depth];
      // A closed group sits in its parent like a field, so the parent needs at least the same
      // alignment.
      if (depth > 0 && groupAlign[closed] > groupAlign[stack[depth - 1]]) {
        groupAlign[stack[depth - 1]] = groupAlign[closed];
      }
    } else if (const std::uint32_t size = trs::FieldSize(c); size != 0 && depth > 0) {
      if (size > groupAlign[stack[depth - 1]]) groupAlign[stack[depth - 1]] = size;
    }
  }
  if (depth != 0) return Fail(TR_PACK_MISSING_CLOSE, "Aligner: missing }");

  // Second pass: copy without blanks, each "{" preceded by its alignment.
  char* out = static_cast<char*>(std::malloc(length + 3 * groups + 1));
  if (out == nullptr) return Fail(TR_PACK_NOMEM, "Aligner: malloc");
  std::size_t o = 0;
  std::uint32_t group = 0;
  for (std::size_t i = 0; format[i] != '\0'; ++i) {
    const char c = format[i];
    if (trs::IsBlank(c)) continue;
    if (c == '{') {
      // Braces are met in the same order as in the first pass, so a running number finds the right
      // entry.
      const std::uint32_t a = groupAlign[group++];
      out[o++] = '(';
      out[o++] = a == 4 ? 'L' : a == 2 ? 'S' : 'B';
      out[o++] = ')';
    }
    out[o++] = c;
  }
  out[o] = '\0';
  *aligned = out;
  return 0;
}

// For "(L){B*SL}", B ends at host offset 1, S goes to 2 and ends at 4, and L ends at 8; the
// starred S is not sent, giving hostsiz 8, packsiz 5 and alignment 4. Each output pointer may be
// null, and the outputs are zeroed first so that a failure leaves 0.
[[nodiscard]] MV_Status Spaceof(const char* aligned, std::uint32_t* alignment, std::uint32_t* packsiz,
                                std::uint32_t* hostsiz) {
  if (alignment != nullptr) *alignment = 0;
  if (packsiz != nullptr) *packsiz = 0;
  if (hostsiz != nullptr) *hostsiz = 0;
  if (aligned == nullptr) return Fail(TR_PACK_NOT_A_STRUCTURE, "Spaceof: not a structure");

  struct Level {
    std::uint64_t host;    // host offset inside the group
    std::uint64_t packed;  // packed size so far
    std::uint32_t align;
    bool unsent;
    std::uint32_t count;  // repetitions of this group in its parent
  };
  Level stack[trs::kMaxDepth + 1];
  std::uint32_t depth = 0;  // stack[0] is the outermost level
  stack[0] = Level{0, 0, 1, false, 1};

  std::size_t i = 0;
  while (aligned[i] != '\0') {
    std::uint32_t count = 1;
    bool star = false;
    const bool counted = aligned[i] == '[';
    if (counted) {
      if (!trs::ParseCount(aligned, &i, &count)) return Fail(TR_PACK_BAD_COUNT, "Spaceof: incomplete [#]");
    }
    if (aligned[i] == '*') {
      star = true;
      ++i;
    }
    Level& cur = stack[depth];
    const char c = aligned[i];
    if (const std::uint32_t size = trs::FieldSize(c); size != 0) {
      cur.host = RoundUp(cur.host, size) + std::uint64_t{count} * size;
      if (!star && !cur.unsent) cur.packed += std::uint64_t{count} * size;
      if (size > cur.align) cur.align = size;
      if (cur.host > kMaxSize || cur.packed > kMaxSize) {
        return Fail(TR_PACK_TOO_LARGE, "Spaceof: structure too large");
      }
      ++i;
      continue;
    }
    if (c == '(') {
      // Tested left to right, so a text that ends early stops at its terminator before a later
      // index is read. The letter is only validated; the alignment is worked out again from the
      // fields.
      if (trs::FieldSize(aligned[i + 1]) == 0 || aligned[i + 2] != ')' || aligned[i + 3] != '{') {
        return Fail(TR_PACK_UNEXPECTED_CHAR, "Spaceof: unexpected character");
      }
      if (depth == trs::kMaxDepth) return Fail(TR_PACK_STACK_OVERFLOW, "Spaceof: stack overflow");
      stack[++depth] = Level{0, 0, 1, star || cur.unsent, count};
      i += 4;
      continue;
    }
    // A count or star right before the brace has no item to apply to, and at depth 0 there is no
    // group to close.
    if (c == '}' && !star && !counted && depth > 0) {
      Level& group = stack[depth];
      Level& parent = stack[depth - 1];
      // Padding the end keeps each repetition aligned: "[2](L){LB}" holds 5 bytes per turn, padded
      // to 8, so it takes 16 on the host but 10 packed.
      const std::uint64_t size = RoundUp(group.host, group.align);
      parent.host = RoundUp(parent.host, group.align) + group.count * size;
      if (!group.unsent) parent.packed += group.count * group.packed;
      if (group.align > parent.align) parent.align = group.align;
      if (parent.host > kMaxSize || parent.packed > kMaxSize) {
        return Fail(TR_PACK_TOO_LARGE, "Spaceof: structure too large");
      }
      --depth;
      ++i;
      continue;
    }
    return Fail(TR_PACK_UNEXPECTED_CHAR, "Spaceof: unexpected character");
  }
  if (depth != 0) return Fail(TR_PACK_MISSING_CLOSE, "Spaceof: missing }");

  const std::uint64_t host = RoundUp(stack[0].host, stack[0].align);
  if (host > kMaxSize) return Fail(TR_PACK_TOO_LARGE, "Spaceof: structure too large");
  if (alignment != nullptr) *alignment = stack[0].align;
  if (packsiz != nullptr) *packsiz = static_cast<std::uint32_t>(stack[0].packed);
  if (hostsiz != nullptr) *hostsiz = static_cast<std::uint32_t>(host);
  return 0;
}

// Ordering of field values.
#include "fieldcmp.h"

#include <bit>
#include <cstring>

#include "collate.h"
#include "dberr.h"
#include "dio.h"

namespace rdb {

namespace {

// Compares two stored values by their field entry and returns at the first part that differs.
// field_compare walks the current task's field and key tables through compare_at, which recurses
// for groups and compound keys until it reaches plain parts. flat_order_of does the table walk
// once and keeps copies of the plain parts, which flat_compare then runs through. Both paths must
// give the same order, so a change to one walk belongs in the other too.
constexpr const char* kModule = "LIBFCNS";

// Uses only operator<, so 0 means that neither value is less, as with 0.0 and -0.0.
template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Returns byte differences as well as -1, 0 and 1, so only the sign counts. The collation map is
// used only for signed fields with fewer than two dimensions.
int compare_chars(const TASK_CONTEXT* ctx, const FIELD_ENTRY& f, const std::byte* a, const std::byte* b) {
  const bool is_unsigned = (f.flags & FLD_UNSIGNED) != 0;
  const auto ua = reinterpret_cast<const unsigned char*>(a);
  const auto ub = reinterpret_cast<const unsigned char*>(b);
  const CountryMap* map = ctx->country_map.get();
  if (f.dims[0] != 0 && f.dims[1] != 0) {
    // A two-dimensional field: every byte counts, NULs included.
    for (long i = 0; i < f.length; ++i) {
      // Signedness decides the order from 0x80 up: against 0x7F, 0x80 gives 128 - 127 = 1 unsigned
      // but -128 - 127 = -255 signed.
      const int x = is_unsigned ? ua[i] : static_cast<signed char>(ua[i]);
      const int y = is_unsigned ? ub[i] : static_cast<signed char>(ub[i]);
      if (x != y) return x - y;
    }
    return 0;
  }
  if (f.dims[0] != 0) {
    if (is_unsigned) {
      for (long i = 0; i < f.length; ++i) {
        if (ua[i] != ub[i]) return ua[i] - ub[i];
        // A NUL in both values ends the strings, so bytes left behind it do not count.
        if (ua[i] == 0) return 0;
      }
      return 0;
    }
    const auto ca = reinterpret_cast<const char*>(a);
    const auto cb = reinterpret_cast<const char*>(b);
    if (map != nullptr) return ctb_compare(*map, ca, cb, f.length);
    // strncmp compares bytes as unsigned char, so 0x80 orders after 0x7F here, unlike in a single
    // signed character.
    return std::strncmp(ca, cb, static_cast<std::size_t>(f.length));
  }
  if (is_unsigned) return ua[0] - ub[0];
  if (map != nullptr) {
    // One character each, without relying on a terminator after it.
    const char x[2] = {static_cast<char>(ua[0]), 0};
    const char y[2] = {static_cast<char>(ub[0]), 0};
    return ctb_compare(*map, x, y, 1);
  }
  return static_cast<signed char>(ua[0]) - static_cast<signed char>(ub[0]);
}

// Declared ahead because groups and compound keys call back into it for their parts.
int compare_at(const TASK_CONTEXT* ctx, std::size_t index, const std::byte* a, const std::byte* b);

int compare_group(const TASK_CONTEXT* ctx, std::size_t index, const std::byte* a, const std::byte* b) {
  const auto& fields = ctx->tables.fields;
  const FIELD_ENTRY& g = fields[index];
  const long count = g.element_count();
  // Bytes of one array element; the test keeps a count of zero from dividing.
  const long size = count > 0 ? g.length / count : 0;
  for (long e = 0; e < count; ++e) {
    for (std::size_t m = index + 1; m < fields.size() && (fields[m].flags & FLD_GROUP_MEMBER); ++m) {
      // Takes a member's table offset to its place in the value. With the group at offset 20,
      // 8-byte elements and a member at 24, element 2 has it at 24 - 20 + 16 = 20.
      const long at = fields[m].offset - g.offset + e * size;
      // A member that would reach outside the group's length is skipped, which keeps the reads
      // within the value.
      if (at < 0 || at + fields[m].length > g.length) continue;
      if (int r = compare_at(ctx, m, a + at, b + at); r != 0) return r;
    }
  }
  return 0;
}

int compare_compound(const TASK_CONTEXT* ctx, std::size_t index, const std::byte* a, const std::byte* b) {
  const auto& t = ctx->tables;
  const FIELD_ENTRY& k = t.fields[index];
  // For a compound key, offset is the index of its first entry in the key table, not a byte
  // offset. Its entries stand together, so the first one of another compound ends the walk.
  for (std::size_t e = static_cast<std::size_t>(k.offset); e < t.keys.size(); ++e) {
    const KEY_ENTRY& ke = t.keys[e];
    if (ke.compound != static_cast<std::int16_t>(index)) break;
    if (ke.component < 0 || static_cast<std::size_t>(ke.component) >= t.fields.size()) break;
    const auto c = static_cast<std::size_t>(ke.component);
    if (int r = compare_at(ctx, c, a + ke.position, b + ke.position); r != 0) return r;
  }
  return 0;
}

// One plain part: every type but groups and compound keys.
int compare_plain(const TASK_CONTEXT* ctx, const FIELD_ENTRY& f, const std::byte* a, const std::byte* b) {
  const bool is_unsigned = (f.flags & FLD_UNSIGNED) != 0;
  const long count = f.element_count();
  switch (f.type) {
    case 'c': return compare_chars(ctx, f, a, b);
    case 's':
      for (long i = 0; i < count; ++i) {
        const std::int16_t x = get_i16(a + 2 * i), y = get_i16(b + 2 * i);
        // The same two bytes order differently by sign: 0xFFFF is 65535 unsigned, after 1, but -1
        // signed, before it.
        const int r = is_unsigned ? three_way(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y))
                                  : three_way(x, y);
        if (r != 0) return r;
      }
      return 0;
    case 'i':
    case 'l':
      for (long i = 0; i < count; ++i) {
        const std::uint32_t x = pl::get_le32(a + 4 * i), y = pl::get_le32(b + 4 * i);
        const int r = is_unsigned ? three_way(x, y)
                                  : three_way(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        if (r != 0) return r;
      }
      return 0;
    case 'f':
      for (long i = 0; i < count; ++i) {
        const float x = std::bit_cast<float>(pl::get_le32(a + 4 * i));
        const float y = std::bit_cast<float>(pl::get_le32(b + 4 * i));
        if (int r = three_way(x, y); r != 0) return r;
      }
      return 0;
    case 'F':
      for (long i = 0; i < count; ++i) {
        const auto x = std::bit_cast<double>(pl::get_le64(a + 8 * i));
        const auto y = std::bit_cast<double>(pl::get_le64(b + 8 * i));
        if (int r = three_way(x, y); r != 0) return r;
      }
      return 0;
    case 'd':
      for (long i = 0; i < count; ++i) {
        if (int r = compare_dba(pl::get_le32(a + 4 * i), pl::get_le32(b + 4 * i)); r != 0) return r;
      }
      return 0;
    default:
      (void)dberr(DBE_SYSTEM, kModule, __LINE__);  // reported: the call goes on
      return 0;
  }
}

int compare_at(const TASK_CONTEXT* ctx, std::size_t index, const std::byte* a, const std::byte* b) {
  const FIELD_ENTRY& f = ctx->tables.fields[index];
  switch (f.type) {
    case 'g': return compare_group(ctx, index, a, b);
    case 'k': return compare_compound(ctx, index, a, b);
    default: return compare_plain(ctx, f, a, b);
  }
}

bool is_plain(const FIELD_ENTRY& f) { return f.type != 'g' && f.type != 'k'; }

// Only single signed integers get a kind of their own; arrays, unsigned numbers and all other
// types keep 0 and go through compare_plain.
FlatOrder::Step step_of(std::int16_t at, const FIELD_ENTRY& f) {
  char kind = 0;
  if (f.dims[0] == 0 && !(f.flags & FLD_UNSIGNED)) {
    if (f.type == 'l' || f.type == 'i') kind = 'l';
    if (f.type == 's') kind = 's';
  }
  return FlatOrder::Step{at, kind, f};
}

}  // namespace

int field_compare(const FIELD_ENTRY* field, const std::byte* first, const std::byte* second) {
  const TASK_CONTEXT* ctx = cur();
  const auto& fields = ctx->tables.fields;
  // The pointer must lie inside the task's own table, since its distance from the start becomes
  // the index; a copy of an entry is refused.
  if (field == nullptr || fields.empty() || field < fields.data() || field >= fields.data() + fields.size()) {
    (void)dberr(DBE_SYSTEM, kModule, __LINE__);  // reported: the call goes on
    return 0;
  }
  return compare_at(ctx, static_cast<std::size_t>(field - fields.data()), first, second);
}

void flat_order_of(const FIELD_ENTRY* field, FlatOrder* out) {
  const TASK_CONTEXT* ctx = cur();
  const SchemaTables& t = ctx->tables;
  // Set first, so that each early return below leaves "no flat order".
  out->steps = -1;
  if (field == nullptr || field < t.fields.data() || field >= t.fields.data() + t.fields.size()) return;
  if (is_plain(*field)) {
    out->step[0] = step_of(0, *field);
    out->steps = 1;
    return;
  }
  if (field->type != 'k') return;
  // The components as compare_compound walks them.
  const auto index = static_cast<std::size_t>(field - t.fields.data());
  int n = 0;
  for (auto e = static_cast<std::size_t>(field->offset); e < t.keys.size(); ++e) {
    const KEY_ENTRY& ke = t.keys[e];
    if (ke.compound != static_cast<std::int16_t>(index)) break;
    if (ke.component < 0 || static_cast<std::size_t>(ke.component) >= t.fields.size()) break;
    const FIELD_ENTRY& c = t.fields[static_cast<std::size_t>(ke.component)];
    // A component that is not plain, or a 17th one, gives up the whole list: steps is still -1,
    // whatever was already filled in.
    if (!is_plain(c) || n == FlatOrder::kMaxSteps) return;
    out->step[static_cast<std::size_t>(n++)] = step_of(ke.position, c);
  }
  out->steps = n;
}

// With steps at -1 the loop does not run and the result is 0, so callers must test steps first and
// use field_compare instead.
int flat_compare(const FlatOrder& order, const std::byte* a, const std::byte* b) {
  for (int i = 0; i < order.steps; ++i) {
    const FlatOrder::Step& s = order.step[static_cast<std::size_t>(i)];
    const std::byte* x = a + s.at;
    const std::byte* y = b + s.at;
    int r;
    switch (s.kind) {
      case 'l':
        r = three_way(static_cast<std::int32_t>(pl::get_le32(x)), static_cast<std::int32_t>(pl::get_le32(y)));
        break;
      case 's': r = three_way(get_i16(x), get_i16(y)); break;
      // The task is looked up at each character comparison, so the collation is the one in force
      // now, not when the order was made.
      default: r = compare_plain(s.field.type == 'c' ? cur() : nullptr, s.field, x, y); break;
    }
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace rdb

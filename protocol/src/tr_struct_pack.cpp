// Conversion of one record between its host layout and its wire image.
//
// The walk works straight from the aligned format with a fixed stack; every
// field is checked against both buffer lengths before a byte is touched, so a
// short or hostile wire image can never make the unpacker read or write out
// of bounds.
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "pl/bytes.h"
#include "protocol/tr_struct.h"
#include "tr_struct_internal.h"

namespace {

[[nodiscard]] MV_Status Fail(MV_Status status, const char* text) {
  return MV_LogFailure(TR_PACKER_LOGID, status, text);
}

std::size_t RoundUp(std::size_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

bool ValidUnit(std::uint32_t v) { return v == 1 || v == 2 || v == 4; }

// Alignment of the format's one outermost item: its group prefix or its field.
std::uint32_t FirstAlignment(const char* aligned) {
  std::size_t i = 0;
  std::uint32_t count = 0;
  if (aligned[i] == '[' && !trs::ParseCount(aligned, &i, &count)) return 0;
  if (aligned[i] == '*') ++i;
  if (aligned[i] == '(') return trs::FieldSize(aligned[i + 1]);
  return trs::FieldSize(aligned[i]);
}

}  // namespace

[[nodiscard]] MV_Status Pack(std::uint32_t count, std::uint32_t unit, std::uint32_t align, const void* host,
                             std::uint8_t* wire) {
  if (!ValidUnit(unit)) return Fail(TR_PACK_BAD_UNIT, "Pack: bad unit argument");
  if (!ValidUnit(align)) return Fail(TR_PACK_BAD_UNIT, "Pack: bad align argument");
  if (reinterpret_cast<std::uintptr_t>(host) % align != 0) {
    return Fail(TR_PACK_BAD_ALIGNMENT, "Pack: bad alignment");
  }
  const auto* h = static_cast<const std::uint8_t*>(host);
  switch (unit) {
    case 1:
      if (count != 0) std::memcpy(wire, h, count);
      break;
    case 2:
      for (std::uint32_t k = 0; k < count; ++k, h += 2, wire += 2) {
        std::uint16_t v;
        std::memcpy(&v, h, 2);
        pl::put_be16(wire, v);
      }
      break;
    default:
      for (std::uint32_t k = 0; k < count; ++k, h += 4, wire += 4) {
        std::uint32_t v;
        std::memcpy(&v, h, 4);
        pl::put_be32(wire, v);
      }
      break;
  }
  return 0;
}

[[nodiscard]] MV_Status Unpack(std::uint32_t count, std::uint32_t unit, std::uint32_t align, void* host,
                               const std::uint8_t* wire) {
  if (!ValidUnit(unit)) return Fail(TR_PACK_BAD_UNIT, "Unpack: bad unit argument");
  if (!ValidUnit(align)) return Fail(TR_PACK_BAD_UNIT, "Unpack: bad align argument");
  if (reinterpret_cast<std::uintptr_t>(host) % align != 0) {
    return Fail(TR_PACK_BAD_ALIGNMENT, "Unpack: bad alignment");
  }
  auto* h = static_cast<std::uint8_t*>(host);
  switch (unit) {
    case 1:
      if (count != 0) std::memcpy(h, wire, count);
      break;
    case 2:
      for (std::uint32_t k = 0; k < count; ++k, h += 2, wire += 2) {
        const std::uint16_t v = pl::get_be16(wire);
        std::memcpy(h, &v, 2);
      }
      break;
    default:
      for (std::uint32_t k = 0; k < count; ++k, h += 4, wire += 4) {
        const std::uint32_t v = pl::get_be32(wire);
        std::memcpy(h, &v, 4);
      }
      break;
  }
  return 0;
}

[[nodiscard]] MV_Status Packer(const char* aligned, void* host, std::size_t hostLen, std::uint8_t* wire,
                               std::size_t wireLen, std::uint32_t direction) {
  if (direction != TR_PACK && direction != TR_UNPACK) {
    return Fail(TR_PACK_BAD_DIRECTION, "Packer: bad packit argument");
  }
  if (aligned == nullptr) return Fail(TR_PACK_UNEXPECTED_CHAR, "Packer: unexpected character");
  if ((host == nullptr && hostLen != 0) || (wire == nullptr && wireLen != 0)) {
    return Fail(TR_PACK_SHORT_BUFFER, "Packer: buffer is NULL");
  }
  const std::uint32_t first = FirstAlignment(aligned);
  if (first == 0) return Fail(TR_PACK_UNEXPECTED_CHAR, "Packer: unexpected character");
  if (reinterpret_cast<std::uintptr_t>(host) % first != 0) {
    return Fail(TR_PACK_BAD_ALIGNMENT, "Packer: bad alignment");
  }

  struct Level {
    std::size_t body;         // format position just after the group's "{"
    std::uint32_t remaining;  // repetitions left, this one included
    std::uint32_t align;
    bool unsent;
    std::size_t iterStart;  // host offset where the current repetition began
  };
  Level stack[trs::kMaxDepth];
  std::uint32_t depth = 0;
  auto* hostBytes = static_cast<std::uint8_t*>(host);
  std::size_t hostOff = 0;
  std::size_t wireOff = 0;
  std::size_t i = 0;

  while (aligned[i] != '\0') {
    std::uint32_t count = 1;
    bool star = false;
    const bool counted = aligned[i] == '[';
    if (counted && !trs::ParseCount(aligned, &i, &count)) {
      return Fail(TR_PACK_BAD_COUNT, "Packer: incomplete [#]");
    }
    if (aligned[i] == '*') {
      star = true;
      ++i;
    }
    const bool unsent = star || (depth > 0 && stack[depth - 1].unsent);
    const char c = aligned[i];

    if (const std::uint32_t size = trs::FieldSize(c); size != 0) {
      hostOff = RoundUp(hostOff, size);
      const std::size_t bytes = std::size_t{count} * size;
      if (hostOff > hostLen || bytes > hostLen - hostOff) {
        return Fail(TR_PACK_SHORT_BUFFER, "Packer: host buffer too small");
      }
      if (!unsent) {
        if (wireOff > wireLen || bytes > wireLen - wireOff) {
          return Fail(TR_PACK_SHORT_BUFFER, "Packer: wire buffer too small");
        }
        if (direction == TR_PACK) {
          if (MV_Status st = Pack(count, size, size, hostBytes + hostOff, wire + wireOff); st != 0) {
            return Fail(st, "Packer: Pack");
          }
        } else if (MV_Status st = Unpack(count, size, size, hostBytes + hostOff, wire + wireOff); st != 0) {
          return Fail(st, "Packer: Unpack");
        }
        wireOff += bytes;
      }
      hostOff += bytes;
      ++i;
      continue;
    }

    if (c == '(') {
      const std::uint32_t align = trs::FieldSize(aligned[i + 1]);
      if (align == 0 || aligned[i + 2] != ')' || aligned[i + 3] != '{') {
        return Fail(TR_PACK_UNEXPECTED_CHAR, "Packer: unexpected character");
      }
      if (depth == trs::kMaxDepth) return Fail(TR_PACK_STACK_OVERFLOW, "Packer: stack overflow");
      hostOff = RoundUp(hostOff, align);
      stack[depth++] = Level{i + 4, count, align, unsent, hostOff};
      i += 4;
      continue;
    }

    if (c == '}' && !star && !counted && depth > 0) {
      Level& group = stack[depth - 1];
      hostOff = RoundUp(hostOff, group.align);
      // A repetition that advanced nothing holds no fields: the rest are
      // no-ops, so a huge count of an empty group costs nothing.
      if (group.remaining > 1 && hostOff != group.iterStart) {
        --group.remaining;
        group.iterStart = hostOff;
        i = group.body;
        continue;
      }
      --depth;
      ++i;
      continue;
    }
    return Fail(TR_PACK_UNEXPECTED_CHAR, "Packer: unexpected character");
  }
  if (depth != 0) return Fail(TR_PACK_MISSING_CLOSE, "Packer: missing }");
  // The record's final padding belongs to it too: a host buffer that cannot
  // hold it is not a record of this structure.
  if (RoundUp(hostOff, first) > hostLen) return Fail(TR_PACK_SHORT_BUFFER, "Packer: host buffer too small");
  return 0;
}

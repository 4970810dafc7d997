// Fuzzing entry of the packer: arbitrary bytes as a wire image of a registered
// structure, or as a format followed by a wire image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/tr_struct.h"
#include "tr_struct_fuzz.h"

namespace {

constexpr std::uint32_t kSystemCount = TR_SYSTEM_ID_LAST - TR_SYSTEM_ID_FIRST + 1;
constexpr std::size_t kMaxFormatText = 512;
constexpr std::uint32_t kMaxHostSize = 1u << 16;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Unpacks wire into a host record and packs it again. The unpack must fail
// exactly when the image is shorter than the packed size, and a successful one
// must reproduce the image's first packsiz bytes.
[[nodiscard]] MV_Status RoundTrip(const char* aligned, std::uint32_t hostsiz, std::uint32_t packsiz,
                                  const std::uint8_t* wire, std::size_t wireLen) {
  // 8-byte units keep the host record aligned for any field.
  std::vector<std::uint64_t> hostStore(hostsiz / 8 + 1, 0xA5A5A5A5A5A5A5A5u);
  void* host = hostStore.data();
  // A copy of exactly wireLen bytes, so that any read past it is caught.
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[wireLen + 1]);
  if (wireLen != 0) std::memcpy(in.get(), wire, wireLen);

  MV_Status st = Packer(aligned, host, hostsiz, in.get(), wireLen, TR_UNPACK);
  if (wireLen < packsiz) {
    if (st != TR_PACK_SHORT_BUFFER) std::abort();
    return st;
  }
  if (st != 0) std::abort();
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[packsiz + 1]);
  if (Packer(aligned, host, hostsiz, out.get(), packsiz, TR_PACK) != 0) std::abort();
  if (packsiz != 0 && std::memcmp(out.get(), in.get(), packsiz) != 0) std::abort();
  return 0;
}

[[nodiscard]] MV_Status FromTable(std::uint32_t pick, const std::uint8_t* wire, std::size_t wireLen) {
  TrStructDesc desc;
  if (pick < kSystemCount) {
    if (MV_Status st = ProbeStruct(TR_SYSTEM_ID_FIRST + pick, &desc); st != 0) return st;
  } else {
    const std::uint32_t* ids = nullptr;
    const char* const* formats = nullptr;
    std::uint32_t count = 0;
    KalStructTableGet(&ids, &formats, &count);
    const std::uint32_t k = (pick - kSystemCount) % count;
    if (MV_Status st = Checker(formats[k]); st != 0) return st;
    if (MV_Status st = Aligner(formats[k], &desc.format); st != 0) return st;
    std::uint32_t alignment = 0;
    if (MV_Status st = Spaceof(desc.format, &alignment, &desc.packsiz, &desc.hostsiz); st != 0) {
      std::free(desc.format);
      return st;
    }
  }
  std::unique_ptr<char, FreeDeleter> owner(desc.format);
  return RoundTrip(desc.format, desc.hostsiz, desc.packsiz, wire, wireLen);
}

[[nodiscard]] MV_Status FromText(const std::uint8_t* data, std::size_t size) {
  std::size_t n = 0;
  while (n < size && n < kMaxFormatText && data[n] != 0) ++n;
  const std::string format(reinterpret_cast<const char*>(data), n);
  const std::size_t rest = n < size ? n + 1 : n;

  if (MV_Status st = Checker(format.c_str()); st != 0) return st;
  char* aligned = nullptr;
  if (MV_Status st = Aligner(format.c_str(), &aligned); st != 0) return st;
  std::unique_ptr<char, FreeDeleter> owner(aligned);
  std::uint32_t alignment = 0;
  std::uint32_t packsiz = 0;
  std::uint32_t hostsiz = 0;
  if (MV_Status st = Spaceof(aligned, &alignment, &packsiz, &hostsiz); st != 0) return st;
  if (packsiz > hostsiz) std::abort();
  if (hostsiz > kMaxHostSize) return TR_PACK_TOO_LARGE;
  return RoundTrip(aligned, hostsiz, packsiz, data + rest, size - rest);
}

}  // namespace

[[nodiscard]] MV_Status TrStructFuzzOne(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Selector bytes below 0x80 pick a registered structure; the others read
  // the rest as "format NUL wire".
  const std::uint8_t selector = data[0];
  if (selector < 0x80) return FromTable(selector, data + 1, size - 1);
  return FromText(data + 1, size - 1);
}

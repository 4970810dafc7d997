// In-memory twins of the byte stream under a protocol handle: a scripted one
// (bytes to read are given up front, bytes written are captured) and a
// connected pair for two threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pl/bytes.h"
#include "protocol/tr.h"
#include "protocol/trn.h"

namespace trtest {

using Bytes = std::vector<std::uint8_t>;

// Reads come from `input` (at most `chunk` bytes per read, to exercise short
// reads); the end of the input is the peer closing. Writes append to `output`.
// ReadAtLeast takes along whatever input is left, as a receive on a real
// transport takes what has arrived; `receives` counts its reads.
class ScriptIo final : public TrIo {
 public:
  explicit ScriptIo(Bytes in = {}, std::uint32_t chunk = 0xFFFFFFFFu) : input(std::move(in)), chunk_(chunk) {}
  MV_Status Read(void* buffer, std::uint32_t* len, std::uint32_t, std::uint32_t) override {
    const std::size_t left = input.size() - pos;
    if (left == 0) {
      *len = 0;
      return SOCK_EOF;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>({*len, left, chunk_}));
    std::memcpy(buffer, input.data() + pos, n);
    pos += n;
    *len = n;
    ++receives;
    return 0;
  }
  MV_Status ReadAtLeast(void* first, std::uint32_t firstLen, void* second, std::uint32_t secondLen,
                        std::uint32_t need, std::uint32_t* got, std::uint32_t, std::uint32_t) override {
    *got = 0;
    while (*got < need) {
      const std::size_t left = input.size() - pos;
      if (left == 0) return SOCK_EOF;
      const std::uint32_t n =
          static_cast<std::uint32_t>(std::min<std::size_t>({firstLen + secondLen - *got, left, chunk_}));
      for (std::uint32_t i = 0; i < n; ++i, ++*got) {
        auto* dst = *got < firstLen ? static_cast<std::uint8_t*>(first) + *got
                                    : static_cast<std::uint8_t*>(second) + (*got - firstLen);
        *dst = input[pos + i];
      }
      pos += n;
      ++receives;
    }
    return 0;
  }
  MV_Status Write(const void* buffer, std::uint32_t* len, std::uint32_t, std::uint32_t) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    output.insert(output.end(), p, p + *len);
    return 0;
  }
  MV_Status SendFd(std::int32_t handle, std::uint32_t, std::uint32_t) override {
    sentFds.push_back(handle);
    return 0;
  }
  MV_Status RecvFd(std::int32_t* handle, std::uint32_t, std::uint32_t) override {
    *handle = fdToReceive;
    return 0;
  }
  void Append(const Bytes& more) { input.insert(input.end(), more.begin(), more.end()); }
  bool Drained() const { return pos == input.size(); }

  Bytes input;
  std::size_t pos = 0;
  std::uint32_t receives = 0;
  Bytes output;
  std::vector<std::int32_t> sentFds;
  std::int32_t fdToReceive = -1;

 private:
  std::uint32_t chunk_;
};

// One direction of a connected pair.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::uint8_t> bytes;
  bool closed = false;
};

// One end of a connected in-memory pair; destroying an end closes its
// writing direction, so the peer's reads end with SOCK_EOF.
class PairIo final : public TrIo {
 public:
  PairIo(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out) : in_(std::move(in)), out_(std::move(out)) {}
  ~PairIo() override {
    std::lock_guard<std::mutex> lock(out_->mu);
    out_->closed = true;
    out_->cv.notify_all();
  }
  MV_Status Read(void* buffer, std::uint32_t* len, std::uint32_t, std::uint32_t) override {
    std::unique_lock<std::mutex> lock(in_->mu);
    in_->cv.wait(lock, [&] { return !in_->bytes.empty() || in_->closed; });
    if (in_->bytes.empty()) {
      *len = 0;
      return SOCK_EOF;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(*len, in_->bytes.size()));
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::copy_n(in_->bytes.begin(), n, p);
    in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + n);
    *len = n;
    return 0;
  }
  // Takes whatever has arrived, up to both parts, once need bytes are in.
  MV_Status ReadAtLeast(void* first, std::uint32_t firstLen, void* second, std::uint32_t secondLen,
                        std::uint32_t need, std::uint32_t* got, std::uint32_t, std::uint32_t) override {
    *got = 0;
    std::unique_lock<std::mutex> lock(in_->mu);
    for (;;) {
      while (!in_->bytes.empty() && *got < firstLen + secondLen) {
        std::uint8_t* dst = *got < firstLen ? static_cast<std::uint8_t*>(first) + *got
                                            : static_cast<std::uint8_t*>(second) + (*got - firstLen);
        *dst = in_->bytes.front();
        in_->bytes.pop_front();
        ++*got;
      }
      if (*got >= need) return 0;
      if (in_->closed) return SOCK_EOF;
      in_->cv.wait(lock);
    }
  }
  MV_Status Write(const void* buffer, std::uint32_t* len, std::uint32_t, std::uint32_t) override {
    std::lock_guard<std::mutex> lock(out_->mu);
    if (out_->closed) return SOCK_WRITE_FAIL;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    out_->bytes.insert(out_->bytes.end(), p, p + *len);
    out_->cv.notify_all();
    return 0;
  }
  MV_Status SendFd(std::int32_t, std::uint32_t, std::uint32_t) override { return SOCK_FD_SEND_FAIL; }
  MV_Status RecvFd(std::int32_t* handle, std::uint32_t, std::uint32_t) override {
    *handle = -1;
    return SOCK_FD_RECV_FAIL;
  }

 private:
  std::shared_ptr<Channel> in_;
  std::shared_ptr<Channel> out_;
};

inline std::pair<std::unique_ptr<PairIo>, std::unique_ptr<PairIo>> MakePair() {
  auto a = std::make_shared<Channel>();
  auto b = std::make_shared<Channel>();
  return {std::make_unique<PairIo>(a, b), std::make_unique<PairIo>(b, a)};
}

// Big-endian helpers for writing fixtures.
inline void Be32(Bytes& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  pl::put_be32(out.data() + out.size() - 4, v);
}
inline Bytes Header(std::uint32_t code, std::uint32_t modifier, std::uint32_t datsiz) {
  Bytes b;
  Be32(b, code);
  Be32(b, modifier);
  Be32(b, datsiz);
  return b;
}
inline Bytes Word(std::uint32_t v) {
  Bytes b;
  Be32(b, v);
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Fill(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

}  // namespace trtest

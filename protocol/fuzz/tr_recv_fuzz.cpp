// Fuzz target for the receive side of the transaction protocol: the peer's
// bytes (handshake, headers, blocks, acknowledgements, typed items and the
// structures under them) come from the input through an in-memory twin.
//
// Input: byte 0 picks the setup (bit 0: play MASTER, else SLAVE; bit 1: the
// engine's structure table, else only the system structures; bit 2: no
// handshake; bits 3-4: the twin's read size), byte 1 the block size, the
// rest is what the peer sends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/tr_twin.h"
#include "protocol/tr_items.h"

namespace {

struct Setup {
  bool master;
  bool engine;
  bool noHandshake;
  std::uint32_t chunk;
  std::uint32_t blocksiz;
};

// Reads one item list whose shape the request's modifier picks.
void ReadItems(TrHandle trh, std::uint32_t shape, bool engine) {
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  char small[8];
  char* owned = nullptr;
  std::uint8_t bin[48];
  std::uint32_t binLen = 0;
  switch (shape % 4) {
    case 0:
      // (void): any status is a result here; only crashes and sanitizer reports count.
      (void)GetTrDataFVarg(trh, TrGetStruct<I_U32>(&u32), TrGetString(small), TrGetAllocString(&owned),
                           TrGetBinary(bin, &binLen, sizeof bin), TrGetStruct<I_U16>(&u16));
      break;
    case 1: {
      TrParams params[3];
      (void)GetTrDataFVarg(trh, TrGetArray<I_TRPARAMS>(params, 3), TrGetAllocString(&owned));
      break;
    }
    case 2: {
      // Structures of every registered size, through the raw unpacker.
      alignas(8) static std::uint8_t host[1024];
      const std::uint32_t ids[] = {I_HEADER, I_TRPARAMS, I_ITEM, I_EVENT, I_SESSIONINFO, I_TSK, 265};
      for (std::uint32_t id : ids) {
        if (!engine && id >= 256) break;
        if (GetTrDataF(trh, id, host) != 0) break;
      }
      break;
    }
    default: {
      std::uint8_t raw[100];
      std::uint32_t len = shape % 97 + 1;
      (void)GetTrData(trh, raw, &len);
      break;
    }
  }
  std::free(owned);
}

void RunSlave(TrHandle trh, bool engine) {
  for (int i = 0; i < 32; ++i) {
    TrHeader req;
    if (GetTrRequest(trh, &req) != 0) return;
    ReadItems(trh, req.modifier, engine);
    if (trh->rw_mode == TR_READ && trh->trcode != 0 && trh->datleft != 0) {
      if (FlushTrData(trh, 0) != 0) return;
    }
    if (req.modifier & 0x100) {
      (void)AbortTr(trh);
      continue;
    }
    const MV_Status ok = 0;
    std::vector<std::uint8_t> blob(req.modifier % 3000);
    TrHeader resp{TRCODE_OKAY, 0, 0};
    MV_Status st = PutTrResponseVarg(trh, &resp, TrPutStruct<I_ERRCODE>(&ok), TrPutString("ok"),
                                     TrPutBinary(blob.data(), static_cast<std::uint32_t>(blob.size())));
    if (st != 0 && st != TR_ABORTED) return;
  }
}

void RunMaster(TrHandle trh, bool engine) {
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t n = i * 7;
    std::vector<std::uint8_t> blob(i * 211);
    TrHeader req{300 + i, i, 0};
    MV_Status st = PutTrRequestVarg(trh, &req, TrPutStruct<I_U32>(&n), TrPutString("abc"),
                                    TrPutBinary(blob.data(), static_cast<std::uint32_t>(blob.size())));
    if (st == TR_ABORTED) continue;
    if (st != 0) return;
    TrHeader resp;
    MV_Status code = 0;
    char text[16];
    st = GetTrResponseVarg(trh, &resp, TrGetStruct<I_ERRCODE>(&code), TrGetString(text));
    if (st == TR_ABORTED) continue;
    if (st != 0 && st != TR_STRING_TOO_BIG && st != TR_NULL_STRING && st != TR_BAD_STRING) return;
    if (trh->rw_mode == TR_READ && trh->datleft != 0) {
      ReadItems(trh, i, engine);
      if (i % 3 == 0) {
        if (AbortTr(trh) != TR_ABORTED) return;
      } else if (trh->datleft != 0 && FlushTrData(trh, 0) != 0) {
        return;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const std::uint32_t kChunks[4] = {0xFFFFFFFFu, 1, 5, 13};
  Setup s;
  s.master = data[0] & 1;
  s.engine = data[0] & 2;
  s.noHandshake = data[0] & 4;
  s.chunk = kChunks[(data[0] >> 3) & 3];
  // Blocks at least as large as the largest structure, small enough that
  // structures straddle often.
  const std::uint32_t floor = s.engine ? 864 : 24;
  s.blocksiz = floor + data[1] * 4u;

  trtest::ScriptIo io(trtest::Bytes(data + 2, data + size), s.chunk);
  TrParams p;
  p.blocksiz = s.blocksiz;
  p.min_blocksiz = floor;
  p.def_blocksiz = floor;
  p.max_blocksiz = floor + 1024;
  TrHandle trh = TR_NULL;
  const std::uint32_t mode = (s.master ? TR_MASTER : TR_SLAVE) | (s.noHandshake ? TR_NO_HANDSHAKE : 0);
  if (OpenTrIo(&trh, s.engine ? KalStructTableGet : nullptr, &io, TR_PROTO_INET, &p, mode) != 0) return 0;
  if (s.master) {
    RunMaster(trh, s.engine);
  } else {
    RunSlave(trh, s.engine);
  }
  (void)CloseTr(&trh);
  return 0;
}

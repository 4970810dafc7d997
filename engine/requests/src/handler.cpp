// The pipeline's steps on the transport: reading the fields, classifying
// the operation's status, answering, and the answers sized whole before
// their header goes out.
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "caldb/status.h"
#include "protocol/tr_items.h"
#include "requests/engine.h"
#include "pipeline_transport.h"
#include "session_internal.h"

// Carries a request over the transport from reading its fields to sending its answer. Short
// answers leave through AnswerItems, header and items in one call. Longer ones collect as parts in
// a SizedReply, whose Send adds up their sizes, has AnswerHead put the header out, then sends the
// parts and lets StreamBytesSend finish with the stream bytes. Once that header is out its size is
// a promise, so a part or piece that cannot be produced ends in AbortTr rather than in an error
// answer.
SessionContext& Ctx(TrHandle trh) {
  auto* ctx = static_cast<SessionContext*>(trh->apphandle);
  return ctx != nullptr ? *ctx : KalSessionContext();
}

MV_Status ReadFields(TrHandle trh, const char* handler, std::span<const TrGetItem> items, bool textMayBeMissing) {
  const MV_Status st = GetTrDataFVarg(trh, items);
  // Must come before the mapping below, which would otherwise turn the permitted missing text into
  // ENG_STRING_TOO_LONG.
  if (st == TR_NULL_STRING && textMayBeMissing) return 0;
  // Three different text failures become the one status that Serve answers to the client; any
  // other nonzero status makes Serve return without an answer.
  if (st == TR_STRING_TOO_BIG || st == TR_NULL_STRING || st == TR_BAD_STRING) return ENG_STRING_TOO_LONG;
  if (st != 0 && st != TR_ABORTED)
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": GetTrDataFVarg").c_str());
  return st;
}

MV_Status AnswerItems(TrHandle trh, const char* handler, std::span<const TrPutItem> items, const char* step) {
  TrHeader h{TRCODE_OKAY, 0, 0};
  const MV_Status st = PutTrResponseVarg(trh, &h, items);
  if (st != 0 && st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": " + step).c_str());
  return st;
}

MV_Status Classify(MV_Status st, std::span<const MV_Status> expected, const char* handler, const char* operation) {
  if (st == 0) return 0;
  // The engine's internal statuses never reach the wire, whatever a list says.
  if (IsWireStatus(st))
    for (MV_Status e : expected)
      if (e == st) return st;
  // The original status survives only in this log line, because the caller and the client see just
  // CAL_FAILED.
  WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": " + operation).c_str());
  return CAL_FAILED;
}

// Gives null instead of throwing when memory is short, so callers must test the result. The size
// must be at least 1, since the first byte is set to make the buffer an empty text before anything
// is read into it.
std::unique_ptr<char[]> TextBuffer(std::uint32_t size) {
  std::unique_ptr<char[]> b(new (std::nothrow) char[size]);
  if (b) b[0] = 0;
  return b;
}

MV_Status NoMemory(TrHandle trh, const char* handler, std::span<const TrPutItem> zeroed) {
  WriteErrLog(ENG_HANDLER_LOG, ENG_NO_MEMORY, (std::string(handler) + ": malloc").c_str());
  // The unread request data has to go before the answer; if discarding it fails, no answer is
  // attempted.
  if (MV_Status st = FlushTrData(trh, 0); st != 0) {
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": FlushTrData").c_str());
    return st;
  }
  // The header still says TRCODE_OKAY, so the client learns of the failure only from the items the
  // caller passes.
  return AnswerItems(trh, handler, zeroed);
}

MV_Status AnswerHead(TrHandle trh, const char* handler, std::span<const TrSizeItem> sizes,
                     std::span<const TrPutItem> head) {
  std::uint32_t size = 0;
  // Sizing comes first, so a failure here leaves nothing sent and needs no abort.
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, sizes); st != 0) {
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": GetTrSizeOfDataFVarg").c_str());
    return st;
  }
  // The size covers everything in `sizes`, while `head` may hold less; the caller then owes the
  // remaining bytes.
  TrHeader h{TRCODE_OKAY, 0, size};
  MV_Status st = PutTrResponse(trh, &h);
  const char* step = ": PutTrResponse";
  if (st == 0) {
    st = PutTrDataFVarg(trh, head);
    step = ": PutTrDataFVarg";
  }
  if (st != 0 && st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + step).c_str());
  return st;
}

// The result is that of AbortTr, not `st`, which is kept only in the log.
MV_Status AbandonList(TrHandle trh, const char* handler, MV_Status st) {
  WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": PutTrDataFVarg").c_str());
  return AbortTr(trh);
}

MV_Status Drain(TrHandle trh, const char* handler) {
  const MV_Status st = FlushTrData(trh, 0);
  if (st != 0 && st != TR_ABORTED)
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": FlushTrData").c_str());
  return st;
}

// `put` must hold a function: Send tells a list from a fixed item by that alone, even when the
// count is 0.
void SizedReply::Elements(std::uint32_t structId, std::uint32_t count,
                          std::function<MV_Status(std::uint32_t)> put) {
  Part p;
  p.structId = structId;
  p.count = count;
  p.put = std::move(put);
  parts_.push_back(std::move(p));
}

MV_Status SizedReply::Send() {
  bool wordSent = false;  // the trailing bytes' size word went out among the items
  std::vector<TrSizeItem> sizes;
  sizes.reserve(parts_.size() + 2);
  for (const Part& p : parts_) {
    // The trailing size word is counted with the stream bytes below, so counting it here as well
    // would make the header's size too large.
    if (p.trailingSize) continue;
    // A list of 3 structures is sized as 3 and an empty list as 0, but a fixed item, whose count
    // stays 0, is sized as 1.
    if (p.sizedApart) sizes.insert(sizes.end(), p.sizes.begin(), p.sizes.end());
    else sizes.push_back(TrSizeStruct(p.structId, p.put ? p.count : 1));
  }
  if (trailing_) sizes.push_back(TrSizeBinary(trailingSize_));  // the size word and the bytes
  sizes.push_back(TrSizeItem{});
  // The header goes out with no items of its own; the loop below sends every part in the order it
  // was added.
  const TrPutItem none[] = {TrPutEnd()};
  if (MV_Status st = AnswerHead(trh_, handler_, sizes, none)) return st;
  for (const Part& p : parts_) {
    if (!p.put) {
      wordSent = wordSent || p.trailingSize;
      if (MV_Status st = PutTrDataFVarg(trh_, p.item)) return AbandonList(trh_, handler_, st);
      continue;
    }
    for (std::uint32_t i = 0; i < p.count; ++i) {
      const MV_Status st = p.put(i);
      if (st == TR_ABORTED) return AbortTr(trh_);  // the client abandoned: nothing to log
      if (st != 0) return AbandonList(trh_, handler_, st);
    }
  }
  if (!trailing_) return 0;
  // The size word goes out exactly once: here, unless a TrailingSizeHere part has already placed
  // it among the items.
  if (!wordSent) {
    if (MV_Status st = PutTrDataFVarg(trh_, TrPutStruct<I_U32>(&trailingSize_)))
      return AbandonList(trh_, handler_, st);
  }
  return StreamBytesSend(trh_, handler_, trailingSize_, readPiece_);
}

// The sizes are added once and not multiplied by `count`, so they must cover all elements
// together: 3 elements of 2 texts each need 6 size entries.
void SizedReply::Elements(std::vector<TrSizeItem> sizes, std::uint32_t count,
                          std::function<MV_Status(std::uint32_t)> put) {
  Part p;
  p.count = count;
  p.put = std::move(put);
  p.sizedApart = true;
  p.sizes = std::move(sizes);
  parts_.push_back(std::move(p));
}

MV_Status StreamBytesSend(TrHandle trh, const char* handler, std::uint32_t size, const PieceReader& readPiece) {
  if (size == 0) return 0;
  // One buffer of at most a block serves the whole stream. The lower bound of 1 keeps a block size
  // of 0 from giving an empty buffer that could never make progress.
  const std::uint32_t piece = std::min(size, std::max<std::uint32_t>(trh->blocksiz, 1));
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[piece]);
  if (!buffer) return AbandonList(trh, handler, ENG_NO_MEMORY);
  for (std::uint32_t offset = 0; offset < size;) {
    std::uint32_t read = 0;
    // The last piece is cut to what remains: 10000 bytes with a block size of 4096 are asked for
    // as 4096, 4096 and 1808. A reader may return less than asked, as the offset moves on only by
    // what came.
    const MV_Status got = readPiece(offset, {buffer.get(), std::min(piece, size - offset)}, &read);
    // A piece that comes back empty would never end the loop: the stream
    // went shorter than its head said.
    if (got != 0 || read == 0) {
      WriteErrLog(ENG_HANDLER_LOG, got != 0 ? got : CAL_RD_STREAM_GONE,
                  Step(handler, "stream not accessible (2)").c_str());
      return AbortTr(trh);
    }
    // A transport failure goes back to the caller as it is, while a failed read of the stream
    // above aborts the transaction.
    if (MV_Status put = PutTrData(trh, buffer.get(), read)) {
      if (put != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, put, Step(handler, "PutTrData").c_str());
      return put;
    }
    offset += read;
  }
  return 0;
}

MV_Status RefusedFieldsRead(TrHandle trh, const char* handler, std::span<const TrGetItem> fields) {
  // A request cut short or with a bad text is refused all the same: only
  // what the transport cannot go on from ends the session.
  const MV_Status st = GetTrDataFVarg(trh, fields);
  if (st != 0 && st != TR_SHORT && st != TR_STRING_TOO_BIG && st != TR_NULL_STRING && st != TR_BAD_STRING) {
    if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": GetTrDataFVarg").c_str());
    return st;
  }
  // Whatever the fields left unread is discarded, so a result of 0 means the caller can send its
  // refusal.
  return Drain(trh, handler);
}

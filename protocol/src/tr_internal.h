// Steps shared by the protocol's source files.
#pragma once

#include <cstdint>

#include "protocol/tr.h"

namespace tr_detail {

// Logs a failure under the protocol's log id (never TR_END_OF_SESSION,
// TR_ABORTED or TR_SHORT) and sets the sticky error flag (never for
// TR_ABORTED, TR_SHORT or TR_NULL_HANDLE). Returns status.
[[nodiscard]] MV_Status Fail(TrHandleRec* h, MV_Status status, const char* text);
// Logs without touching a handle.
void Log(MV_Status status, const char* text);

void EncodeHeader(std::uint8_t* out, std::uint32_t code, std::uint32_t modifier, std::uint32_t datsiz);
TrHeader DecodeHeader(const std::uint8_t* in);

// Transport reads and writes of whole units; a failure is recorded with
// TrSetSockErr and logged as "<step>: SocketRead" (or "EOF returned by
// SocketRead") / "<step>: SocketWrite".
[[nodiscard]] MV_Status ReadAll(TrHandleRec* h, void* buffer, std::uint32_t len, const TrTimeout& timeout,
                                const char* step, const char* who = nullptr);
// Reads at least need bytes into first, then second, taking along what else
// has arrived up to their total (*got counts them); bytes held back from an
// earlier read come first. Failures as ReadAll.
[[nodiscard]] MV_Status Receive(TrHandleRec* h, void* first, std::uint32_t firstLen, void* second,
                                std::uint32_t secondLen, std::uint32_t need, std::uint32_t* got,
                                const TrTimeout& timeout, const char* step, const char* who = nullptr);
// Puts bytes back in front of the stream, for the next read.
void Unread(TrHandleRec* h, const std::uint8_t* bytes, std::uint32_t len);
[[nodiscard]] MV_Status WriteAll(TrHandleRec* h, const void* buffer, std::uint32_t len, const TrTimeout& timeout,
                                 const char* step, const char* who = nullptr);

// Protocol steps.
void WriteTrHeader(TrHandleRec* h, std::uint32_t code, std::uint32_t modifier, std::uint32_t datsiz);
[[nodiscard]] MV_Status WriteTrHeadbuf(TrHandleRec* h);
[[nodiscard]] MV_Status WriteTrDatbuf(TrHandleRec* h);
// Where a header is read, which tells how many bytes of a block may follow
// it before the peer must wait for this side, and so how much of it may be
// taken with the header.
enum class HeaderAt {
  kExact,         // nothing is taken along
  kRequest,       // a SLAVE's next request
  kResponse,      // a MASTER's response
  kContinuation,  // the next block of a response a MASTER is reading
};
[[nodiscard]] MV_Status ReadTrHeader(TrHandleRec* h, TrHeader* header, bool wait, HeaderAt at);
[[nodiscard]] MV_Status ReadTrDatbuf(TrHandleRec* h, std::uint32_t ackcode);
[[nodiscard]] MV_Status ReadTrAck(TrHandleRec* h, std::uint32_t* code);
[[nodiscard]] MV_Status WriteTrAck(TrHandleRec* h, std::uint32_t code);

// Descriptor lookup through the handle's caches.
[[nodiscard]] MV_Status UpdateCache(TrHandleRec* h, std::uint32_t structid, TrStructDesc* desc);

// Starts writing a message whose header is already packed in headbuf.
void StartWriteMessage(TrHandleRec* h, std::uint32_t datsiz);
// Starts reading a message with data and reads its first block.
[[nodiscard]] MV_Status StartReadMessage(TrHandleRec* h, std::uint32_t datsiz);

}  // namespace tr_detail

// What every request call shares: result sets and their deletion, sending
// and receiving files and streams, and the protocol operations that only
// the client library carries.
//
// Every call returns a status: a failure of its own steps (logged with log
// id 2 and the call's text) or else the engine's status (not logged).
// Blocking: each call sends its request and reads the whole answer.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/tr_handle.h"

// Kinds of the progress callback of file transfers.
enum : std::uint32_t { KAL_PROGRESS_START = 1, KAL_PROGRESS_END = 2, KAL_PROGRESS_BLOCK = 3 };
using KalProgressFn = void (*)(BaseAccess* ba, std::uint32_t kind, std::uint32_t, std::uint32_t);

// Enumeration steps.
enum : std::uint32_t { KAL_ENUM_FIRST = 1, KAL_ENUM_NEXT = 2 };

[[nodiscard]] MV_Status SetDeleteById(BaseAccess* ba, std::uint32_t mode, std::uint32_t setId);
[[nodiscard]] MV_Status do_SetDeleteById(TrHandle trh, std::uint32_t mode, std::uint32_t setId);

[[nodiscard]] MV_Status PackStructSizeGet(TrHandle trh, std::uint32_t structid, std::uint32_t* size);

// Sends the file's bytes inside a request whose size already counts them.
// Both take the path of a file a person gives: a host path, relative to the
// working directory or absolute as it stands, never under the drive.
[[nodiscard]] MV_Status TransmitFile(BaseAccess* ba, const char* path, KalProgressFn progress);
[[nodiscard]] MV_Status FileSizeGet(const char* path, std::uint32_t* size);

// Time-outs of a handle.
[[nodiscard]] MV_Status SetTrSendTimeOut(TrHandle trh, std::uint32_t sec, std::uint32_t usec);
[[nodiscard]] MV_Status SetTrRecvTimeOut(TrHandle trh, std::uint32_t sec, std::uint32_t usec);
[[nodiscard]] MV_Status GetTrSendTimeOut(TrHandle trh, TrTimeout* out);
[[nodiscard]] MV_Status GetTrRecvTimeOut(TrHandle trh, TrTimeout* out);
[[nodiscard]] MV_Status GetTrArraySiz(TrHandle trh, std::uint32_t structid, std::uint16_t count,
                                      std::uint32_t* size);
[[nodiscard]] MV_Status GetTrBinarySiz(TrHandle trh, std::uint32_t count, std::uint32_t* size);
[[nodiscard]] MV_Status TrnDescPair(std::uint8_t kind);
void TrHandleDump(TrHandle trh);
bool DescIsSocket(const TrnDesc* desc);
bool DescIsPipe(const TrnDesc* const* desc);

// The request pipeline's own steps on the transport: reading fields with the
// string-overflow rule, draining, answering and abandoning. Only the
// pipeline's files include this; a handler goes through pipeline.h.
// Everything here blocks on the session's transport.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "pipeline.h"

// The fields of a refused request as far as the request holds them (so that
// its answer takes the shape they ask for), the rest of its data drained. 0,
// or the transport's failure, which ends the session.
[[nodiscard]] MV_Status RefusedFieldsRead(TrHandle trh, const char* handler, std::span<const TrGetItem> fields);
// Reads the request's fields. 0; ENG_STRING_TOO_LONG when a string did not
// fit (the rest of the request is read, the handler answers that status
// without its operation); any other failure is logged with the handler's
// name and returned, which ends the session unless it is TR_ABORTED. With
// `textMayBeMissing` a missing text is no fault and leaves its buffer as it
// was (the transport reports only the first text's fault, so this suits a
// request whose one text may be missing).
[[nodiscard]] MV_Status ReadFields(TrHandle trh, const char* handler, std::span<const TrGetItem> items,
                                   bool textMayBeMissing = false);
template <class... I>
[[nodiscard]] MV_Status ReadFields(TrHandle trh, const char* handler, const I&... items) {
  const TrGetItem list[] = {items..., TrGetEnd()};
  return ReadFields(trh, handler, std::span<const TrGetItem>(list));
}

// Answers code 2 with the items; a failure is logged with the handler's name
// and step and returned (TR_ABORTED unlogged).
[[nodiscard]] MV_Status AnswerItems(TrHandle trh, const char* handler, std::span<const TrPutItem> items,
                                    const char* step = "PutTrResponseVarg");

// Drains a request whose buffers could not be had and answers the generic
// failure with the zeroed results; the session goes on.
[[nodiscard]] MV_Status NoMemory(TrHandle trh, const char* handler, std::span<const TrPutItem> zeroed);
// The start of an answer whose size is computed first: the response header
// for the sized items, then the head items (status, count). A failure is
// logged with the handler's name and returned.
[[nodiscard]] MV_Status AnswerHead(TrHandle trh, const char* handler, std::span<const TrSizeItem> sizes,
                                   std::span<const TrPutItem> head);
// A failure while the elements of a list answer are sent: logged, and the
// transaction abandoned.
[[nodiscard]] MV_Status AbandonList(TrHandle trh, const char* handler, MV_Status st);

// The request's data left unread, discarded; a failure is logged with the
// handler's name (TR_ABORTED unlogged) and returned.
[[nodiscard]] MV_Status Drain(TrHandle trh, const char* handler);

// The `size` bytes of a stream that follow its size word in an answer, a
// protocol block at a time, each piece read by `readPiece`. A piece that
// cannot be read (or comes back empty) abandons the transaction.
[[nodiscard]] MV_Status StreamBytesSend(TrHandle trh, const char* handler, std::uint32_t size,
                                        const PieceReader& readPiece);

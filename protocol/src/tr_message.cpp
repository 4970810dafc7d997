// Headers, blocks and acknowledgements; requests, responses and their data;
// aborting a transaction.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "pl/bytes.h"
#include "protocol/tr.h"
#include "tr_internal.h"

namespace tr_detail {

// Writes three big-endian 32-bit words at offsets 0, 4 and 8, so out needs room for 12 bytes.
// DecodeHeader relies on the same offsets; the two must change together.
void EncodeHeader(std::uint8_t* out, std::uint32_t code, std::uint32_t modifier, std::uint32_t datsiz) {
  pl::put_be32(out, code);
  pl::put_be32(out + 4, modifier);
  pl::put_be32(out + 8, datsiz);
}

TrHeader DecodeHeader(const std::uint8_t* in) {
  return {pl::get_be32(in), pl::get_be32(in + 4), pl::get_be32(in + 8)};
}

// Only stages the header in headbuf. It leaves later, alone through WriteTrHeadbuf or together
// with a block through WriteTrDatbuf.
void WriteTrHeader(TrHandleRec* h, std::uint32_t code, std::uint32_t modifier, std::uint32_t datsiz) {
  EncodeHeader(h->headbuf, code, modifier, datsiz);
}

[[nodiscard]] MV_Status WriteTrHeadbuf(TrHandleRec* h) {
  return WriteAll(h, h->headbuf, TR_HEADER_SIZE, h->send_timeout, "WriteTrHeadbuf");
}

[[nodiscard]] MV_Status ReadTrAck(TrHandleRec* h, std::uint32_t* code) {
  MV_Status st = ReadAll(h, h->wrkbuf, TR_ACK_SIZE, h->recv_timeout, "ReadTrAck");
  if (st != 0) return st;
  *code = pl::get_be32(h->wrkbuf);
  if (*code != TRACK_ABORT && *code != TRACK_CONTINUE && *code != TRACK_ERROR) {
    return Fail(h, TR_BAD_ACK, "ReadTrAck: undefined acknowledgment code");
  }
  return 0;
}

[[nodiscard]] MV_Status WriteTrAck(TrHandleRec* h, std::uint32_t code) {
  if (code != TRACK_ABORT && code != TRACK_CONTINUE && code != TRACK_ERROR) {
    return Fail(h, TR_BAD_ACK, "WriteTrAck: undefined acknowledgment code");
  }
  pl::put_be32(h->wrkbuf, code);
  return WriteAll(h, h->wrkbuf, TR_ACK_SIZE, h->send_timeout, "WriteTrAck");
}

// Sends the block at datbuf and sets the counters for the next one. With blocksiz 4096 and 10000
// bytes to send, the blocks are 4096, 4096 and 1808; datmore goes 10000, 5904, 1808, 0, and
// bufleft becomes the room for the following block. The reader acknowledges every block but the
// last, so waiting for an acknowledgement once datmore is 0 would wait for nothing.
[[nodiscard]] MV_Status WriteTrDatbuf(TrHandleRec* h) {
  const std::uint32_t len = std::min(h->blocksiz, h->datmore);
  h->datmore -= len;
  h->bufleft = std::min(h->blocksiz, h->datmore);
  // Header and block leave in one write: the header goes just below the block.
  std::uint8_t* start = h->datbuf - TR_HEADER_SIZE;
  // The target is headbuf + ovrflosiz, so the two ranges overlap when ovrflosiz is smaller than
  // the header, and memcpy would not do.
  std::memmove(start, h->headbuf, TR_HEADER_SIZE);
  MV_Status st = WriteAll(h, start, TR_HEADER_SIZE + len, h->send_timeout, "WriteTrDatbuf");
  if (st != 0 || h->datmore == 0) return st;
  std::uint32_t ack = 0;
  st = ReadTrAck(h, &ack);
  if (st != 0) return st;
  if (ack == TRACK_ABORT) {
    h->trcode = 0;
    return TR_ABORTED;
  }
  if (ack == TRACK_ERROR) return Fail(h, TR_ERROR_RESPONSE, "WriteTrDatbuf: ERROR acknowledge code");
  return 0;
}

// Receives one header into wrkbuf and, where room allows, the start of the following block
// straight into datbuf. preread then tells ReadTrDatbuf how much of that block is already there.
[[nodiscard]] MV_Status ReadTrHeader(TrHandleRec* h, TrHeader* header, bool wait, HeaderAt at) {
  // The block that may follow, as far as this side can tell before it sees
  // the header. A SLAVE reads the continuation of a request exactly: a client
  // that aborts may send its next message at once, and bytes taken along here
  // would sit in the handle where a select on the descriptor cannot see them.
  std::uint32_t room = 0;
  if (at == HeaderAt::kRequest || at == HeaderAt::kResponse) room = h->blocksiz;
  if (at == HeaderAt::kContinuation) room = std::min(h->blocksiz, h->datmore);
  h->preread = 0;
  std::uint32_t got = 0;
  const bool bounded = h->recv_timeout.sec != 0 || h->recv_timeout.usec != 0;
  MV_Status st = 0;
  if (wait) {
    // The next request may be long in coming, as long as the request wait
    // allows; once it has begun, all of it (header, blocks) must be in
    // within the receive time-out, so that a peer that stops half-way or
    // trickles does not hold the reader for ever.
    h->requestBounded = false;
    const TrTimeout begin{h->requestWaitMs / 1000, (h->requestWaitMs % 1000) * 1000};
    // Asking for a single byte separates the idle wait from the arrival of a request: got is
    // nonzero as soon as anything has come in.
    st = Receive(h, h->wrkbuf, TR_HEADER_SIZE, h->datbuf, room, 1, &got, begin, "ReadTrHeader");
    h->requestBegun = got > 0;
    if (st == 0 && bounded) {
      // Fixed once per request. RequestBound trims later reads to the time left until requestEnd,
      // until PutTrResponse or the next request wait lifts the limit.
      h->requestEnd = std::chrono::steady_clock::now() + std::chrono::seconds(h->recv_timeout.sec) +
                      std::chrono::microseconds(h->recv_timeout.usec);
      h->requestBounded = true;
    }
    // With less than a header in, datbuf is still untouched, so it can be offered from its start
    // again. After 5 bytes, 7 more are required and block bytes are optional.
    if (st == 0 && got < TR_HEADER_SIZE) {
      std::uint32_t more = 0;
      st = Receive(h, h->wrkbuf + got, TR_HEADER_SIZE - got, h->datbuf, room, TR_HEADER_SIZE - got, &more,
                   h->recv_timeout, "ReadTrHeader");
      got += more;
    }
  } else {
    st = Receive(h, h->wrkbuf, TR_HEADER_SIZE, h->datbuf, room, TR_HEADER_SIZE, &got, h->recv_timeout,
                 "ReadTrHeader");
  }
  if (st != 0) return st;
  *header = DecodeHeader(h->wrkbuf);
  // Of what came along, only the block this header opens is kept at datbuf;
  // anything else goes back to the stream.
  std::uint32_t follows = 0;
  if (at == HeaderAt::kRequest && header->code > TRCODE_CLOSE) follows = header->datsiz;
  if (at == HeaderAt::kResponse && header->code == TRCODE_OKAY) follows = header->datsiz;
  if (at == HeaderAt::kContinuation && header->code == TRCODE_CONTINUE) follows = h->datmore;
  follows = std::min(follows, h->blocksiz);
  // Cannot wrap, since a successful Receive has delivered at least the header. If 130 bytes came
  // along and the block has 100, preread is 100 and 30 go back through Unread.
  const std::uint32_t extra = got - TR_HEADER_SIZE;
  h->preread = std::min(extra, follows);
  Unread(h, h->datbuf + h->preread, extra - h->preread);
  return 0;
}

// Completes the current block and puts the read position at its start. datleft is untouched, as it
// counts what the application has yet to take, not what has yet to arrive. AbortTr passes
// TRACK_ABORT to refuse the rest, but after the last block no acknowledgement is written, whatever
// ackcode says.
[[nodiscard]] MV_Status ReadTrDatbuf(TrHandleRec* h, std::uint32_t ackcode) {
  const std::uint32_t have = h->preread;
  h->preread = 0;
  if (ackcode != TRACK_CONTINUE && ackcode != TRACK_ABORT) {
    return Fail(h, TR_BAD_ACK, "ReadTrDatbuf: bad acknowledgment code");
  }
  const std::uint32_t len = std::min(h->blocksiz, h->datmore);
  h->bufleft = len;
  h->datmore -= len;
  h->curpos = h->datbuf;
  // What arrived with the header is already in place.
  if (have < len) {
    MV_Status st = ReadAll(h, h->datbuf + have, len - have, h->recv_timeout, "ReadTrDatbuf");
    if (st != 0) return st;
  }
  // Acknowledged before the application looks at it, so the writer can
  // send the next block meanwhile.
  if (h->datmore != 0) return WriteTrAck(h, ackcode);
  return 0;
}

// datleft is what the application still has to supply, datmore what has not been sent, bufleft the
// room in the current block. Capping bufleft by the message size makes a short last block count as
// full at its final byte.
void StartWriteMessage(TrHandleRec* h, std::uint32_t datsiz) {
  h->rw_mode = TR_WRITE;
  h->curpos = h->datbuf;
  h->datsiz = h->datleft = h->datmore = datsiz;
  h->bufleft = std::min(h->blocksiz, datsiz);
}

// Reads the first block at once. GetTrData and GetTrDataF keep this up, so that bufleft is nonzero
// while datleft is, unless a read has failed.
[[nodiscard]] MV_Status StartReadMessage(TrHandleRec* h, std::uint32_t datsiz) {
  h->rw_mode = TR_READ;
  h->curpos = h->datbuf;
  h->datsiz = h->datleft = h->datmore = datsiz;
  h->bufleft = 0;
  return ReadTrDatbuf(h, TRACK_CONTINUE);
}

}  // namespace tr_detail

using namespace tr_detail;

namespace {

// Sends the block that has just filled up (or completed the message).
[[nodiscard]] MV_Status SendBlock(TrHandleRec* h) {
  // While datmore equals datsiz no block has left, and headbuf still holds the request or response
  // header. Later blocks need TRCODE_CONTINUE instead.
  if (h->datmore != h->datsiz) WriteTrHeader(h, TRCODE_CONTINUE, 0, 0);
  h->curpos = h->datbuf;
  return WriteTrDatbuf(h);
}

// How the header before the next block of the message being read is read.
HeaderAt NextBlockAt(const TrHandleRec* h) {
  return h->sm_mode == TR_MASTER ? HeaderAt::kContinuation : HeaderAt::kExact;
}

// Reads the header and block that follow a used-up block.
[[nodiscard]] MV_Status ReadNextBlock(TrHandleRec* h, const char* badCodeText) {
  TrHeader hd;
  MV_Status st = ReadTrHeader(h, &hd, false, NextBlockAt(h));
  if (st != 0) return st;
  if (hd.code == TRCODE_ABORT) {
    h->trcode = 0;
    return TR_ABORTED;
  }
  if (hd.code != TRCODE_CONTINUE) return Fail(h, TR_BAD_CODE, badCodeText);
  return ReadTrDatbuf(h, TRACK_CONTINUE);
}

}  // namespace

// Starts a transaction on the MASTER side. The previous one may still have trcode set, which is
// accepted only if its response has been read to the end. With data, the header waits in headbuf
// and leaves with the first block; without data it is sent here.
[[nodiscard]] MV_Status PutTrRequest(TrHandle trh, const TrHeader* header) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrRequest: trh is NULL");
  if (h->sm_mode == TR_SLAVE) return Fail(h, TR_NOT_MASTER, "PutTrRequest: mode is SLAVE");
  if (h->trcode != 0) {
    if (h->rw_mode == TR_WRITE) return Fail(h, TR_IN_WRITE, "PutTrRequest: mode is WRITE");
    if (h->datleft != 0) return Fail(h, TR_DATA_LEFT, "PutTrRequest: data left to read");
  }
  h->error = 0;
  if (header->code < TRCODE_CLOSE) return Fail(h, TR_BAD_CODE, "PutTrRequest: undefined transaction code");
  WriteTrHeader(h, header->code, header->modifier, header->datsiz);
  if (header->code == TRCODE_CLOSE) {
    h->trcode = 0;
    MV_Status st = WriteTrHeadbuf(h);
    if (st != 0) return Fail(h, st, "PutTrRequest: WriteTrHeadbuf (1)");
    // Set although nothing failed: CloseTr then neither aborts nor sends TRCODE_CLOSE a second
    // time.
    h->error = 1;
    return TR_END_OF_SESSION;
  }
  h->trcode = header->code;
  h->modifier = header->modifier;
  StartWriteMessage(h, header->datsiz);
  if (header->datsiz == 0) {
    MV_Status st = WriteTrHeadbuf(h);
    if (st != 0) return Fail(h, st, "PutTrRequest: WriteTrHeadbuf (2)");
  }
  return 0;
}

// Needs a complete request. datleft 0 means its last block has gone too, because the put calls
// send a block as soon as it is full. An empty OKAY ends the transaction here; with data, trcode
// stays set so that the get calls keep working.
[[nodiscard]] MV_Status GetTrResponse(TrHandle trh, TrHeader* header) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrResponse: trh is NULL");
  if (h->sm_mode == TR_SLAVE) return Fail(h, TR_NOT_MASTER, "GetTrResponse: mode is SLAVE");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "GetTrResponse: code is undefined");
  if (h->rw_mode == TR_READ) return Fail(h, TR_IN_READ, "GetTrResponse: mode is READ");
  if (h->datleft != 0) return Fail(h, TR_DATA_LEFT, "GetTrResponse: data left to write");
  MV_Status st = ReadTrHeader(h, header, false, HeaderAt::kResponse);
  if (st != 0) return st;
  switch (header->code) {
    case TRCODE_ABORT: h->trcode = 0; return TR_ABORTED;
    case TRCODE_OKAY:
      if (header->datsiz == 0) {
        h->trcode = 0;
        return 0;
      }
      return StartReadMessage(h, header->datsiz);
    case TRCODE_ERROR: return Fail(h, TR_ERROR_RESPONSE, "GetTrResponse: TRCODE_ERROR response");
    default: return Fail(h, TR_BAD_RESPONSE, "GetTrResponse: undefined response code");
  }
}

void TrSetRecvTimeout(TrHandle trh, std::uint32_t sec) {
  if (trh != TR_NULL) trh->recv_timeout = {sec, 0};
}

void TrSetRequestWait(TrHandle trh, std::uint32_t ms) {
  if (trh != TR_NULL) trh->requestWaitMs = ms;
}

// After a failed GetTrRequest this tells a peer that sent nothing (false) from one that stopped
// part-way through its request (true).
bool TrRequestBegun(TrHandle trh) { return trh != TR_NULL && trh->requestBegun; }

[[nodiscard]] MV_Status GetTrRequest(TrHandle trh, TrHeader* header) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrRequest: trh is NULL");
  if (h->sm_mode == TR_MASTER) return Fail(h, TR_NOT_SLAVE, "GetTrRequest: mode is MASTER");
  if (h->trcode != 0) {
    if (h->rw_mode == TR_READ) return Fail(h, TR_IN_READ, "GetTrRequest: mode is READ");
    if (h->datleft != 0) return Fail(h, TR_DATA_LEFT, "GetTrRequest: data left to write");
  }
  h->error = 0;
  h->trcode = 0;
  MV_Status st = ReadTrHeader(h, header, true, HeaderAt::kRequest);
  if (st != 0) return st;
  if (header->code < TRCODE_CLOSE) return Fail(h, TR_BAD_CODE, "GetTrRequest: undefined transaction code");
  if (header->code == TRCODE_CLOSE) {
    h->error = 1;
    return TR_END_OF_SESSION;
  }
  h->trcode = header->code;
  h->modifier = header->modifier;
  if (header->datsiz == 0) {
    // An empty request must still look like one that has been read, since PutTrResponse refuses
    // TR_WRITE and a nonzero datleft.
    h->rw_mode = TR_READ;
    h->datsiz = h->datleft = h->datmore = h->bufleft = 0;
    return 0;
  }
  return StartReadMessage(h, header->datsiz);
}

// Answers a request whose data has been read or flushed completely. OKAY with data only stages the
// header for the first block; other answers go out now as a bare header.
[[nodiscard]] MV_Status PutTrResponse(TrHandle trh, const TrHeader* header) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrResponse: trh is NULL");
  if (h->sm_mode == TR_MASTER) return Fail(h, TR_NOT_SLAVE, "PutTrResponse: mode is MASTER");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "PutTrResponse: code is undefined");
  if (h->rw_mode == TR_WRITE) return Fail(h, TR_IN_WRITE, "PutTrResponse: mode is WRITE");
  if (h->datleft != 0) return Fail(h, TR_DATA_LEFT, "PutTrResponse: data left to read");
  const std::uint32_t code = header->code;
  if (code != TRCODE_ABORT && code != TRCODE_OKAY && code != TRCODE_ERROR) {
    return Fail(h, TR_BAD_RESPONSE, "PutTrResponse: undefined response code");
  }
  // The request is in whole; the answer goes at the client's own pace.
  h->requestBounded = false;
  WriteTrHeader(h, code, header->modifier, header->datsiz);
  if (code == TRCODE_OKAY && header->datsiz != 0) {
    StartWriteMessage(h, header->datsiz);
    return 0;
  }
  MV_Status st = WriteTrHeadbuf(h);
  if (st != 0) return st;
  if (code == TRCODE_ERROR) return Fail(h, TR_ERROR_RESPONSE, "PutTrResponse: TRCODE_ERROR response");
  h->trcode = 0;
  // A sent abort is reported as TR_ABORTED, not 0; AbortTr turns that back into success.
  return code == TRCODE_ABORT ? MV_Status{TR_ABORTED} : MV_Status{0};
}

// Copies into the current block and sends it the moment it is full, so no flush is needed at the
// end. With blocksiz 4096 and a message of 5000 bytes given in one call, 4096 are copied and sent,
// bufleft becomes 904, and the rest follows at once, leaving datmore at 0.
[[nodiscard]] MV_Status PutTrData(TrHandle trh, const void* bytes, std::uint32_t len) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrData: trh is NULL");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "PutTrData: code is undefined");
  if (h->rw_mode == TR_READ) return Fail(h, TR_IN_READ, "PutTrData: mode is READ");
  // Checked before anything is copied, as the header has announced exactly datsiz bytes. It also
  // keeps bufleft above 0 while len is, so the loop advances.
  if (len > h->datleft) return Fail(h, TR_OVERPUT, "PutTrData: not enough left");
  const auto* src = static_cast<const std::uint8_t*>(bytes);
  while (len > 0) {
    const std::uint32_t n = std::min(h->bufleft, len);
    std::memcpy(h->curpos, src, n);
    h->curpos += n;
    h->datleft -= n;
    h->bufleft -= n;
    src += n;
    len -= n;
    if (h->bufleft == 0 && h->datmore != 0) {
      MV_Status st = SendBlock(h);
      if (st != 0) return st;
    }
  }
  return 0;
}

// len is the wish on entry and the count delivered on return. Asking for more than is left gives
// what there is, with TR_SHORT.
[[nodiscard]] MV_Status GetTrData(TrHandle trh, void* buffer, std::uint32_t* len) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrData: trh is NULL");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "GetTrData: code is undefined");
  if (h->rw_mode == TR_WRITE) return Fail(h, TR_IN_WRITE, "GetTrData: mode is WRITE");
  MV_Status result = 0;
  std::uint32_t want = *len;
  if (want > h->datleft) {
    want = h->datleft;
    result = TR_SHORT;
  }
  auto* dst = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < want) {
    const std::uint32_t n = std::min(h->bufleft, want - done);
    std::memcpy(dst + done, h->curpos, n);
    h->curpos += n;
    h->bufleft -= n;
    h->datleft -= n;
    done += n;
    // The next block is fetched even if the caller already has all it asked for, so a failure here
    // can come back with len complete.
    if (h->bufleft == 0 && h->datleft != 0) {
      MV_Status st = ReadNextBlock(h, "GetTrData: bad transaction code");
      if (st != 0) {
        *len = done;
        return st;
      }
    }
  }
  *len = done;
  return result;
}

// Discards data by reading it, since the blocks must still be received and acknowledged. A count
// of 0 means all that is left; 2500 goes in steps of 1024, 1024 and 452. A count beyond the end
// stops with TR_SHORT.
[[nodiscard]] MV_Status FlushTrData(TrHandle trh, std::uint32_t count) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "FlushTrData: trh is NULL");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "FlushTrData: code is undefined");
  if (h->rw_mode == TR_WRITE) return Fail(h, TR_IN_WRITE, "FlushTrData: mode is WRITE");
  if (count == 0) count = h->datleft;
  std::uint8_t scratch[1024];
  while (count > 0) {
    std::uint32_t n = std::min<std::uint32_t>(count, sizeof scratch);
    MV_Status st = GetTrData(h, scratch, &n);
    if (st != 0) return st;
    count -= n;
  }
  return 0;
}

// Packs one structure into the message, across two blocks if need be. With 10 bytes left and a
// packed size of 24, all 24 are packed at curpos, the block leaves with the first 10, and the
// other 14 move down to open the next block.
[[nodiscard]] MV_Status PutTrDataF(TrHandle trh, std::uint32_t structid, const void* host) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "PutTrDataF: trh is NULL");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "PutTrDataF: code is undefined");
  if (h->rw_mode == TR_READ) return Fail(h, TR_IN_READ, "PutTrDataF: mode is READ");
  TrStructDesc d;
  MV_Status st = UpdateCache(h, structid, &d);
  if (st != 0) return st;
  const std::uint32_t p = d.packsiz;
  if (p > h->ovrflosiz) return Fail(h, TR_TOO_LARGE, "PutTrDataF: object too large");
  if (p > h->datleft) return Fail(h, TR_OVERPUT, "PutTrDataF: not enough left");
  // Packed in place, running into the upper overflow area when it straddles.
  std::uint8_t* const end = h->datbuf + h->blocksiz + h->ovrflosiz;
  st = Packer(d.format, const_cast<void*>(host), d.hostsiz, h->curpos, static_cast<std::size_t>(end - h->curpos),
              TR_PACK);
  if (st != 0) return Fail(h, st, "TrPacker: Packer");
  if (p <= h->bufleft) {
    h->curpos += p;
    h->datleft -= p;
    h->bufleft -= p;
  } else {
    const std::uint32_t b = h->bufleft;
    const std::uint32_t over = p - b;
    h->datleft -= p;
    h->bufleft = 0;
    st = SendBlock(h);
    if (st != 0) return st;
    // Sending touches message memory only below datbuf, so the bytes above the block are still
    // intact here.
    std::memmove(h->datbuf, h->datbuf + h->blocksiz, over);
    h->curpos = h->datbuf + over;
    h->bufleft -= over;
  }
  if (h->bufleft == 0 && h->datmore != 0) return SendBlock(h);
  return 0;
}

// Unpacks one structure, joining it first when it straddles two blocks. With 10 bytes unread and a
// packed size of 24, the 10 go to datbuf - 10, the next block lands at datbuf, and src covers all
// 24 without a gap; curpos then stands at datbuf + 14.
[[nodiscard]] MV_Status GetTrDataF(TrHandle trh, std::uint32_t structid, void* host) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "GetTrDataF: trh is NULL");
  if (h->trcode == 0) return Fail(h, TR_NO_TRANSACTION, "GetTrDataF: code is undefined");
  if (h->rw_mode == TR_WRITE) return Fail(h, TR_IN_WRITE, "GetTrDataF: mode is WRITE");
  TrStructDesc d;
  MV_Status st = UpdateCache(h, structid, &d);
  if (st != 0) return st;
  const std::uint32_t p = d.packsiz;
  if (p > h->ovrflosiz) return Fail(h, TR_TOO_LARGE, "GetTrDataF: object too large");
  // Nothing is consumed and the handle is not marked, so the remaining bytes can still be taken
  // with GetTrData.
  if (p > h->datleft) return TR_SHORT;
  const std::uint8_t* src = h->curpos;
  if (p <= h->bufleft) {
    h->curpos += p;
    h->bufleft -= p;
  } else {
    // The unread tail goes just below the block, so that the next block
    // completes the structure in one piece; it moves before the header is
    // read, since the start of the next block may arrive with the header.
    const std::uint32_t b = h->bufleft;
    // b is less than p and so less than ovrflosiz: the tail fits the lower overflow area without
    // reaching headbuf.
    std::memmove(h->datbuf - b, h->curpos, b);
    TrHeader hd;
    st = ReadTrHeader(h, &hd, false, NextBlockAt(h));
    if (st != 0) return st;
    if (hd.code == TRCODE_ABORT) {
      h->trcode = 0;
      return TR_ABORTED;
    }
    if (hd.code != TRCODE_CONTINUE) return Fail(h, TR_BAD_CODE, "GetTrDataF: bad transaction code (1)");
    st = ReadTrDatbuf(h, TRACK_CONTINUE);
    if (st != 0) return st;
    src = h->datbuf - b;
    h->curpos = h->datbuf + (p - b);
    h->bufleft -= p - b;
  }
  h->datleft -= p;
  // Must come before ReadNextBlock, which overwrites datbuf. If that read fails, host has already
  // been filled.
  st = Packer(d.format, host, d.hostsiz, const_cast<std::uint8_t*>(src), p, TR_UNPACK);
  if (st != 0) return Fail(h, st, "TrPacker: Packer");
  if (h->bufleft == 0 && h->datleft != 0) return ReadNextBlock(h, "GetTrDataF: bad transaction code (2)");
  return 0;
}

// Ends the transaction according to which side owes the next message. Success is TR_ABORTED, never
// 0; another status means the exchange broke, and error is set.
[[nodiscard]] MV_Status AbortTr(TrHandle trh) {
  TrHandleRec* h = trh;
  if (h == TR_NULL) return Fail(nullptr, TR_NULL_HANDLE, "AbortTr: trh is NULL");
  if (h->trcode == 0) {
    if (h->sm_mode == TR_SLAVE) {
      return Fail(h, TR_ABORT_NO_TRANSACTION, "AbortTr: code is undefined and mode is SLAVE");
    }
    return TR_ABORTED;
  }
  MV_Status st = 0;
  if (h->rw_mode == TR_WRITE) {
    if (h->datmore != 0) {
      // A SLAVE whose response header has not left yet answers with the
      // abort code, so that its client is not left waiting; a MASTER whose
      // request has not started sends nothing.
      if (h->datmore != h->datsiz || h->sm_mode == TR_SLAVE) {
        WriteTrHeader(h, TRCODE_ABORT, 0, 0);
        st = WriteTrHeadbuf(h);
      }
    } else if (h->sm_mode == TR_MASTER) {
      TrHeader hd;
      // The request is out in full, so its response is due and has to be taken off the stream. Of
      // an OKAY with data one block is read, and if more would follow, TRACK_ABORT stops the
      // writer.
      st = ReadTrHeader(h, &hd, false, HeaderAt::kResponse);
      if (st == 0) {
        switch (hd.code) {
          case TRCODE_ABORT: break;
          case TRCODE_OKAY:
            h->rw_mode = TR_READ;
            h->curpos = h->datbuf;
            h->datsiz = h->datleft = h->datmore = hd.datsiz;
            h->bufleft = 0;
            if (hd.datsiz != 0) st = ReadTrDatbuf(h, TRACK_ABORT);
            break;
          case TRCODE_ERROR: st = Fail(h, TR_ERROR_RESPONSE, "AbortTr: TRCODE_ERROR response"); break;
          default: st = Fail(h, TR_BAD_RESPONSE, "AbortTr: undefined response code");
        }
      }
    }
  } else {
    bool peerAborted = false;
    if (h->datmore != 0) {
      TrHeader hd;
      // The block in hand was acknowledged with TRACK_CONTINUE, so another may already be on its
      // way; it is read and then refused.
      st = ReadTrHeader(h, &hd, false, NextBlockAt(h));
      if (st == 0) {
        if (hd.code == TRCODE_ABORT) {
          peerAborted = true;
        } else if (hd.code == TRCODE_CONTINUE) {
          st = ReadTrDatbuf(h, TRACK_ABORT);
        } else {
          st = Fail(h, TR_BAD_CODE, "AbortTr: bad transaction code");
        }
      }
    }
    // With the last block in, no acknowledgement has carried the refusal, and the client now waits
    // for a response. datleft is zeroed because PutTrResponse refuses unread data.
    if (st == 0 && !peerAborted && h->sm_mode == TR_SLAVE && h->datmore == 0) {
      h->datleft = 0;
      const TrHeader abort{TRCODE_ABORT, 0, 0};
      st = PutTrResponse(h, &abort);
      if (st == TR_ABORTED) st = 0;
    }
  }
  if (st != 0) {
    h->error = 1;
    return st;
  }
  h->trcode = 0;
  return TR_ABORTED;
}

// The stream store's operations on stream heads: creating, appending,
// reading at an offset, copying, re-owning and deleting streams, and the
// stream-id bin.
#include "caldb/streams.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/clock1991.h"
#include "base/log.h"
#include "dblog.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "numberbin.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"
#include "streamblocks.h"
#include "streams_internal.h"

namespace {

constexpr std::int32_t kStreamOwnerKey = kalvor::STREAMREC_STREAMOWNERKEY;
constexpr std::int32_t kBinValue = kalvor::NEXTSTREAMREC_value;

// Whether the item exists: 0, a not-found `missing`, or `failure`.
MV_Status item_known(SessionContext& ctx, kalvor::XItemId item, MV_Status missing, MV_Status failure,
                     const char* operation) {
  const MV_Status st = XItemIdExist(ctx, item);
  if (st == 0) return 0;
  // A missing item is an ordinary answer and is returned without a log entry; other failures of
  // the lookup are logged.
  if (st == CAL_ITEM_NOT_FOUND) return missing;
  return MV_LogFailure(STREAM_LOG, failure, (std::string(operation) + ": XItemIdExist").c_str());
}

// Finds the stream, reads its head and leaves it current.
MV_Status find_stream(SessionContext& ctx, std::uint32_t id, kalvor::StreamRec* head, MV_Status failure,
                      const char* operation) {
  // The head must stay the current record for write_head and delete_current, which act on whatever
  // is current. A caller that visits other records in between has to make the head current again
  // first.
  const MV_Status st = StreamGetByStreamId(ctx, id, head);
  if (st == 0) return 0;
  if (st == CAL_STREAM_NOT_FOUND) return STREAM_NOT_FOUND;
  return MV_LogFailure(STREAM_LOG, failure, (std::string(operation) + ": StreamGetByStreamId").c_str());
}

bool same_item(kalvor::XItemId a, kalvor::XItemId b) { return a.itemId == b.itemId && a.nodeId == b.nodeId; }

// Rewrites the head, which is current.
MV_Status write_head(SessionContext& ctx, const kalvor::StreamRec& head, MV_Status failure,
                     const char* operation) {
  const DB_STATUS st = d_recwrite(&head, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(STREAM_LOG, failure, st, operation, "d_recwrite");
  return 0;
}

// Deletes the current head, gives its id back and frees its chain.
MV_Status delete_current(SessionContext& ctx, const kalvor::StreamRec& head, MV_Status failure,
                         const char* operation) {
  // The head goes first, then its id, then its blocks, whose start is still known from the
  // caller's copy of the head. A failure in between leaves the stream half removed until the
  // surrounding transaction aborts. An empty stream has FIRSTPTR 0, and nothing is freed for it.
  const DB_STATUS st = d_disdel(ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(STREAM_LOG, failure, st, operation, "d_disdel");
  if (MV_Status s = PutBackStreamId(ctx, head.STREAMKEY)) return s;
  return FreeStreamList(ctx, head.FIRSTPTR);
}

// Runs `body` in its own transaction under a lock list: a failure aborts.
template <class Body>
MV_Status in_transaction(SessionContext& ctx, const char* name, std::span<const LOCK_REQUEST> locks,
                         MV_Status failure, Body body) {
  // Failures to begin, lock or commit are logged and returned as `failure`, while a status of the
  // body passes through unchanged. A return before the commit leaves the transaction uncommitted.
  Transaction tr(ctx);
  if (tr.Begin(name) != 0) return MV_LogFailure(STREAM_LOG, failure, (std::string(name) + ": db_TrBegin").c_str());
  const DB_STATUS lst = LockList(ctx, locks);
  if (lst != 0 && lst != DBE_RECOVERY_NOTICE) return DbFailure(STREAM_LOG, failure, lst, name, "d_lock");
  if (const MV_Status st = body()) return st;
  if (tr.Commit() != 0) return MV_LogFailure(STREAM_LOG, failure, (std::string(name) + ": db_TrEnd").c_str());
  return 0;
}

}  // namespace

// ------------------------------------------------------------------ the bin

MV_Status GetNextStreamId(SessionContext& ctx, std::uint32_t* id) {
  BinOutcome outcome{};
  const BinFailure f =
      NumberBinTake(ctx.task, ctx.nodeDb, kalvor::STREAMBIN, kBinValue, 0xFFFFFFFFu, id, &outcome);
  // The engine's failure is tested first; the outcome is looked at only when the calls themselves
  // succeeded.
  if (f.status != 0) return DbFailure(STREAM_LOG, STREAM_ID_GET_FAILED, f.status, "GetNextStreamId", f.call);
  if (outcome == BinOutcome::kNotInitialized) {
    return MV_LogFailure(STREAM_LOG, STREAM_BIN_NOT_INITIALIZED,
                         "GetNextStreamId: streamid bin is not initialized");
  }
  if (outcome == BinOutcome::kEmpty) {
    return MV_LogFailure(STREAM_LOG, STREAM_BIN_EMPTY, "GetNextStreamId: streamid bin is empty");
  }
  return 0;
}

// The counterpart of GetNextStreamId: an id put back can be handed out again, so an id alone does
// not identify a stream over time.
MV_Status PutBackStreamId(SessionContext& ctx, std::uint32_t id) {
  BinOutcome outcome{};
  const BinFailure f = NumberBinPut(ctx.task, ctx.nodeDb, kalvor::STREAMBIN, kalvor::NEXTSTREAMREC, id, &outcome);
  if (f.status != 0) return DbFailure(STREAM_LOG, STREAM_ID_PUT_FAILED, f.status, "PutBackStreamId", f.call);
  if (outcome == BinOutcome::kNotInitialized) {
    return MV_LogFailure(STREAM_LOG, STREAM_BIN_NOT_INITIALIZED,
                         "PutBackStreamId: streamid bin is not initialized");
  }
  return 0;
}

// ------------------------------------------------------------------ writing

MV_Status StreamCreate(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId changer, std::uint32_t kind,
                       std::span<const std::byte> data, std::uint32_t remaining, std::uint32_t* id) {
  *id = 0;
  // The head keeps the length in 32 bits, so the data and what is still to come must fit together.
  // With remaining 0xFFFFFFF0, for example, 15 bytes of data pass and 16 are refused.
  if (data.size() > 0xFFFFFFFFu - std::uint64_t{remaining}) {
    return MV_LogFailure(STREAM_LOG, STREAM_CREATE_FAILED, "StreamCreate: stream too long");
  }
  if (MV_Status s = item_known(ctx, owner, STREAM_OWNER_UNKNOWN, STREAM_CREATE_FAILED, "StreamCreate")) return s;
  if (MV_Status s = item_known(ctx, changer, STREAM_ACTOR_UNKNOWN, STREAM_CREATE_FAILED, "StreamCreate")) return s;
  std::uint32_t newId = 0;
  // The id is taken before the blocks and the head are written. When a later step fails, it is not
  // put back here; undoing that is left to the caller's transaction.
  if (MV_Status s = GetNextStreamId(ctx, &newId)) return s;
  StreamChain chain;
  // An empty stream gets a head without blocks, which StreamAppend recognises by its NUMBLOCK of
  // 0. The value of remaining then has no effect beyond the length test above.
  if (!data.empty()) {
    if (MV_Status s = MakeStreamList(ctx, data, 0, remaining, &chain)) return s;
  }
  const std::uint32_t now = SecondsSince1991();
  kalvor::StreamRec head{};
  head.STREAMKEY = newId;
  head.STREAMOWNERKEY = owner;
  head.changer = changer;
  head.kind = kind;
  // Counts the bytes written now. The remaining bytes only steer the choice of block sizes and are
  // not recorded in the head.
  head.LENGTH = static_cast<std::uint32_t>(data.size());
  head.LASTLEN = chain.lastBytes;
  head.NUMBLOCK = chain.blocks;
  head.created = now;
  head.changed = now;
  head.FIRSTPTR = chain.first;
  head.LASTPTR = chain.last;
  const DB_STATUS st = d_fillnew(kalvor::STREAMREC, &head, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(STREAM_LOG, STREAM_CREATE_FAILED, st, "StreamCreate", "d_fillnew");
  *id = newId;
  return 0;
}

MV_Status LockStreamCreate(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId changer, std::uint32_t kind,
                           std::span<const std::byte> data, std::uint32_t remaining, std::uint32_t* id) {
  *id = 0;
  // The new id is kept aside and handed out after the commit, so the caller does not see the id of
  // a stream that was rolled back.
  std::uint32_t newId = 0;
  const MV_Status st = in_transaction(ctx, "LockStreamCreate", kLockStreamCreate, STREAM_LOCK_CREATE_FAILED, [&] {
    return StreamCreate(ctx, owner, changer, kind, data, remaining, &newId);
  });
  if (st == 0) *id = newId;
  return st;
}

// Fills the room in the last block, puts the rest into a new chain and updates the head. Take a
// stream of 40 bytes in one 48-byte block and append 100 with nothing remaining: 8 bytes fill the
// block and 92 go into two more 48-byte blocks holding 48 and 44. The head ends with LENGTH 140,
// NUMBLOCK 3 and LASTLEN 44.
MV_Status StreamAppend(SessionContext& ctx, kalvor::XItemId changer, std::span<const std::byte> data,
                       std::uint32_t remaining, std::uint32_t id) {
  if (MV_Status s = item_known(ctx, changer, STREAM_ACTOR_UNKNOWN, STREAM_APPEND_FAILED, "StreamAppend")) return s;
  kalvor::StreamRec head{};
  if (MV_Status s = find_stream(ctx, id, &head, STREAM_APPEND_FAILED, "StreamAppend")) return s;
  // Kept because the work on the blocks below moves the current record away from the head, which
  // has to be found again for its rewrite.
  DB_ADDRESS headAddress = 0;
  DB_STATUS st = d_crget(&headAddress, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(STREAM_LOG, STREAM_APPEND_FAILED, st, "StreamAppend", "d_crget");
  const std::uint64_t length = data.size();
  // Data.size() is taken as 64 bits so that these sums cannot wrap. The expected remainder is
  // included, so an append that could not be completed later is refused now.
  if (head.LENGTH + length > 0xFFFFFFFFu || head.LENGTH + length + remaining > 0xFFFFFFFFu) {
    return MV_LogFailure(STREAM_LOG, STREAM_APPEND_FAILED, "StreamAppend: stream too long");
  }
  // Room left in the last block.
  std::uint32_t room = 0;
  std::uint8_t lastClass = 0;
  // The capacity is not stored in the head: it follows from the record type of the last block.
  if (head.NUMBLOCK > 0) {
    std::int32_t type = 0;
    if ((st = d_crset(&head.LASTPTR, ctx.task, ctx.nodeDb)) != 0 ||
        (st = d_crtype(&type, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(STREAM_LOG, STREAM_APPEND_FAILED, st, "StreamAppend", "d_crset");
    }
    // Without the test of LASTLEN, a value above the block's size would make the subtraction below
    // wrap to a huge room.
    if (!BlockClassOf(type, &lastClass) || head.LASTLEN > kBlockSizes[lastClass]) {
      return MV_LogFailure(STREAM_LOG, STREAM_CORRUPT, "StreamAppend: stream is corrupt");
    }
    room = kBlockSizes[lastClass] - head.LASTLEN;
  }
  StreamChain chain;
  // The new chain is written before the old last block is touched, because that block needs the
  // address of the chain's first block as its link. The planner is told that the stream already
  // holds its length plus the room, since the room is filled in the same call.
  if (length > room) {
    if (MV_Status s =
            MakeStreamList(ctx, data.subspan(room), head.LENGTH + std::uint64_t{room}, remaining, &chain)) {
      return s;
    }
  }
  // With a room of 8, appending 100 bytes fills 8 and appending 5 fills 5, the latter without a
  // new chain.
  const std::uint32_t fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, length));
  // A full last block has nothing to take, yet it still has to be rewritten when a chain follows,
  // or the new blocks could not be reached.
  if (head.NUMBLOCK > 0 && (fill > 0 || chain.blocks > 0)) {
    // The old last block takes what fits and links to the new chain.
    std::vector<std::byte> block;
    try {
      block.resize(BlockBufferSize(lastClass));
    } catch (const std::bad_alloc&) {
      return MV_LogFailure(STREAM_LOG, STREAM_NO_MEMORY, "StreamAppend: malloc");
    }
    const char* call = "d_crset(2)";
    // Writing the chain made its blocks current, so the old last block is sought again. It is read
    // whole because it is written back whole, with its earlier data kept.
    if ((st = d_crset(&head.LASTPTR, ctx.task, ctx.nodeDb)) == 0) {
      call = "d_recread";
      st = d_recread(block.data(), ctx.task, ctx.nodeDb);
    }
    if (st == 0) {
      // Without a new chain the link stays as read.
      if (chain.blocks > 0) StoreBlockLink(block.data(), chain.first);
      // The new bytes go after the link and the LASTLEN bytes already in use.
      std::memcpy(block.data() + kBlockLinkSize + head.LASTLEN, data.data(), fill);
      call = "d_recwrite";
      st = d_recwrite(block.data(), ctx.task, ctx.nodeDb);
    }
    if (st != 0) return DbFailure(STREAM_LOG, STREAM_APPEND_FAILED, st, "StreamAppend", call);
  }
  // The first data of an empty stream sets both ends of the chain. Later chains move only the end,
  // and an append that fits the old block just lengthens its used part.
  if (head.NUMBLOCK == 0) {
    head.FIRSTPTR = chain.first;
    head.LASTPTR = chain.last;
    head.LASTLEN = chain.lastBytes;
  } else if (chain.blocks > 0) {
    head.LASTPTR = chain.last;
    head.LASTLEN = chain.lastBytes;
  } else {
    head.LASTLEN += fill;
  }
  head.NUMBLOCK += chain.blocks;
  head.LENGTH += static_cast<std::uint32_t>(length);
  head.changer = changer;
  head.changed = SecondsSince1991();
  // Makes the head current again, as write_head overwrites the current record.
  if ((st = d_crset(&headAddress, ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(STREAM_LOG, STREAM_APPEND_FAILED, st, "StreamAppend", "d_crset(3)");
  }
  return write_head(ctx, head, STREAM_APPEND_FAILED, "StreamAppend");
}

MV_Status LockStreamAppend(SessionContext& ctx, kalvor::XItemId changer, std::span<const std::byte> data,
                           std::uint32_t remaining, std::uint32_t id) {
  return in_transaction(ctx, "LockStreamAppend", kLockStreamAppend, STREAM_LOCK_APPEND_FAILED,
                        [&] { return StreamAppend(ctx, changer, data, remaining, id); });
}

// ------------------------------------------------------------------ reading

MV_Status StreamGet(SessionContext& ctx, kalvor::XItemId reader, std::uint32_t id, std::uint32_t offset,
                    std::span<std::byte> buffer, std::uint32_t* read, std::uint32_t* left) {
  *read = 0;
  *left = 0;
  if (MV_Status s = item_known(ctx, reader, STREAM_ACTOR_UNKNOWN, STREAM_GET_FAILED, "StreamGet")) return s;
  kalvor::StreamRec head{};
  if (MV_Status s = find_stream(ctx, id, &head, STREAM_GET_FAILED, "StreamGet")) return s;
  // An offset equal to the length is already refused, so an empty stream gives this status even at
  // offset 0. StreamCopy relies on that to recognise an empty source.
  if (offset >= head.LENGTH) return STREAM_OFFSET_BEYOND;
  // Never more than the stream holds, whatever the caller's buffer.
  const std::uint32_t want =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), head.LENGTH - offset));
  // An empty buffer reads nothing and reports how many bytes lie from the offset to the end, which
  // is how StreamCopy learns the size.
  if (want == 0) {
    *left = head.LENGTH - offset;
    return 0;
  }
  std::vector<std::byte> block;
  DB_ADDRESS at = head.FIRSTPTR;
  std::uint64_t position = 0;  // stream offset of the block's first byte
  std::uint32_t copied = 0;
  // Walks the chain from its first block, since a block is reached only through the link of the
  // one before it.
  for (std::uint32_t visited = 0; copied < want; ++visited) {
    // The chain may not end early, nor run past the number of blocks in the head; the second test
    // also ends the walk if the links form a circle.
    if (at == 0 || visited >= head.NUMBLOCK)
      return MV_LogFailure(STREAM_LOG, STREAM_CORRUPT, "StreamGet: stream is corrupt");
    std::int32_t type = 0;
    std::uint8_t blockClass = 0;
    DB_STATUS st = d_crset(&at, ctx.task, ctx.nodeDb);
    // A link to a deleted record means a damaged chain, so it is reported as corruption rather
    // than as an engine failure.
    if (st == DB_DELETED) return MV_LogFailure(STREAM_LOG, STREAM_CORRUPT, "StreamGet: stream is corrupt");
    if (st != 0) return DbFailure(STREAM_LOG, STREAM_GET_FAILED, st, "StreamGet", "d_crset");
    if ((st = d_crtype(&type, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(STREAM_LOG, STREAM_GET_FAILED, st, "StreamGet", "d_crtype");
    }
    if (!BlockClassOf(type, &blockClass))
      return MV_LogFailure(STREAM_LOG, STREAM_CORRUPT, "StreamGet: stream is corrupt");
    // Blocks before the last are full, so their size follows from their class; the last one holds
    // LASTLEN bytes. The offset arithmetic depends on this, and StreamAppend keeps it true by
    // filling the old last block before it links a new one.
    const bool last = visited + 1 == head.NUMBLOCK;
    const std::uint32_t bytes = last ? head.LASTLEN : kBlockSizes[blockClass];
    if (bytes > kBlockSizes[blockClass])
      return MV_LogFailure(STREAM_LOG, STREAM_CORRUPT, "StreamGet: stream is corrupt");
    DB_ADDRESS link = 0;
    // Reading 50 bytes at offset 1300 from a 1200-byte block followed by a 240-byte one skips the
    // first, as 1200 is not beyond 1300. In the second, position is 1200, so the copy starts at
    // byte 100 and takes 50.
    if (position + bytes <= offset) {
      // Wholly before the offset: only its link is needed.
      if ((st = d_crread(BlockLinkField(blockClass), &link, ctx.task, ctx.nodeDb)) != 0) {
        return DbFailure(STREAM_LOG, STREAM_GET_FAILED, st, "StreamGet", "d_crread");
      }
    } else {
      try {
        // The buffer only grows, so it is reused for later blocks of the same or a smaller class.
        if (block.size() < BlockBufferSize(blockClass)) block.resize(BlockBufferSize(blockClass));
      } catch (const std::bad_alloc&) {
        return MV_LogFailure(STREAM_LOG, STREAM_NO_MEMORY, "StreamGet: malloc(1)");
      }
      if ((st = d_recread(block.data(), ctx.task, ctx.nodeDb)) != 0) {
        return DbFailure(STREAM_LOG, STREAM_GET_FAILED, st, "StreamGet", "d_recread");
      }
      link = BlockLink(block.data());
      // Where the copy begins in this block: inside it for the first block read, at 0 for those
      // after it.
      const std::uint64_t from = offset + std::uint64_t{copied} - position;
      const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - from, want - copied));
      std::memcpy(buffer.data() + copied, block.data() + kBlockLinkSize + from, take);
      copied += take;
    }
    position += bytes;
    at = link;
  }
  *read = want;
  *left = head.LENGTH - offset - want;
  return 0;
}

MV_Status LockStreamGet(SessionContext& ctx, kalvor::XItemId reader, std::uint32_t id, std::uint32_t offset,
                        std::span<std::byte> buffer, std::uint32_t* read, std::uint32_t* left) {
  *read = 0;
  *left = 0;
  // A read takes locks without a transaction, so they are freed explicitly below, also when the
  // locking itself failed.
  const DB_STATUS lst = LockList(ctx, kLockStreamGet);
  MV_Status st = 0;
  if (lst != 0 && lst != DBE_RECOVERY_NOTICE) {
    st = DbFailure(STREAM_LOG, STREAM_LOCK_GET_FAILED, lst, "LockStreamGet", "d_lock");
  } else {
    st = StreamGet(ctx, reader, id, offset, buffer, read, left);
  }
  const MV_Status freed = db_FreeAll(ctx);
  // If the locks cannot be freed, a read that succeeded is reported as failed and its counts are
  // cleared, so the buffer's contents must not be used. An error of the read itself is kept.
  if (st == 0 && freed != 0) {
    *read = 0;
    *left = 0;
    return STREAM_LOCK_GET_FAILED;
  }
  return st;
}

// ---------------------------------------------------------------- deleting

MV_Status StreamDelete(SessionContext& ctx, kalvor::XItemId deleter, std::uint32_t id) {
  // The deleter only has to exist here. Whether it may delete the stream is for the caller to
  // settle, as db_StreamDeleteById does before it calls.
  if (MV_Status s = item_known(ctx, deleter, STREAM_ACTOR_UNKNOWN, STREAM_DELETE_FAILED, "StreamDelete")) return s;
  kalvor::StreamRec head{};
  if (MV_Status s = find_stream(ctx, id, &head, STREAM_DELETE_FAILED, "StreamDelete")) return s;
  return delete_current(ctx, head, STREAM_DELETE_FAILED, "StreamDelete");
}

MV_Status LockStreamDelete(SessionContext& ctx, kalvor::XItemId deleter, std::uint32_t id) {
  return in_transaction(ctx, "LockStreamDelete", kLockStreamDelete, STREAM_LOCK_DELETE_FAILED,
                        [&] { return StreamDelete(ctx, deleter, id); });
}

MV_Status StreamOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId deleter, kalvor::XItemId owner) {
  const char* op = "StreamOwnerDeleteAll";
  if (MV_Status s = item_known(ctx, deleter, STREAM_ACTOR_UNKNOWN, STREAM_OWNER_ALL_FAILED, op)) return s;
  if (MV_Status s = item_known(ctx, owner, STREAM_OWNER_UNKNOWN, STREAM_OWNER_ALL_FAILED, op)) return s;
  // Each pass deletes the stream it found, so the same search by owner finds the next one until
  // none is left. An owner without streams is a success.
  while (true) {
    DB_STATUS st = d_keyfind(kStreamOwnerKey, &owner, ctx.task, ctx.nodeDb);
    if (st == DB_NOT_FOUND) return 0;
    if (st != 0) return DbFailure(STREAM_LOG, STREAM_OWNER_ALL_FAILED, st, op, "d_keyfind");
    kalvor::StreamRec head{};
    if ((st = d_recread(&head, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(STREAM_LOG, STREAM_OWNER_ALL_FAILED, st, op, "d_recread");
    }
    // Checks the record itself before deleting, so that a stream of another owner is not removed.
    if (!same_item(head.STREAMOWNERKEY, owner)) return 0;
    if (MV_Status s = delete_current(ctx, head, STREAM_OWNER_ALL_FAILED, op)) return s;
  }
}

MV_Status LockStreamOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId deleter, kalvor::XItemId owner) {
  // All the deletions share one transaction, so a failure at a later stream does not commit the
  // earlier ones.
  return in_transaction(ctx, "LockStreamOwnerDeleteAll", kLockStreamOwnerDeleteAll,
                        STREAM_LOCK_OWNER_DELETE_FAILED,
                        [&] { return StreamOwnerDeleteAll(ctx, deleter, owner); });
}

// ------------------------------------------------------------- copy, owner

MV_Status StreamCopy(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId reader, std::uint32_t* newId,
                     std::uint32_t sourceId) {
  *newId = 0;
  // The read with an empty buffer copies nothing and returns the size of the whole source in
  // `size`.
  std::uint32_t got = 0, size = 0;
  MV_Status st = StreamGet(ctx, reader, sourceId, 0, {}, &got, &size);
  if (st == STREAM_OFFSET_BEYOND) return MV_LogFailure(STREAM_LOG, st, "StreamCopy: source stream is empty");
  if (st != 0) return st;
  // Picks the smallest block size that holds the whole stream, or the largest when none does: 100
  // bytes give a piece of 240, while 50000 bytes are copied in pieces of 30000 and 20000.
  std::uint32_t piece = kBlockSizes[0];
  for (std::uint8_t c = 5; c-- > 0;) {
    if (kBlockSizes[c] >= size) {
      piece = kBlockSizes[c];
      break;
    }
  }
  std::vector<std::byte> buffer;
  try {
    buffer.resize(piece);
  } catch (const std::bad_alloc&) {
    return MV_LogFailure(STREAM_LOG, STREAM_NO_MEMORY, "StreamCopy: malloc");
  }
  std::uint32_t copy = 0;
  // The copy starts empty, with the reader as its changer and kind 0 rather than the source's
  // kind. Passing the size lets an impossible length fail before the copying begins.
  if ((st = StreamCreate(ctx, owner, reader, 0, {}, size, &copy)) != 0) return st;
  for (std::uint32_t offset = 0; offset < size;) {
    std::uint32_t left = 0;
    if ((st = StreamGet(ctx, reader, sourceId, offset, buffer, &got, &left)) != 0) return st;
    // Passing what is left lets the planner see the full size with each piece. For 50000 bytes the
    // first append writes a full 30000-byte block, and the second puts its 20000 bytes into
    // another, because the 10000 wasted are just a fifth of the stream.
    if ((st = StreamAppend(ctx, reader, std::span<const std::byte>(buffer.data(), got), left, copy)) != 0)
      return st;
    // Since offset is below the size, each read yields at least one byte and the loop moves on.
    offset += got;
  }
  *newId = copy;
  // The new id is handed out only for a complete copy. No transaction is opened here, so a partial
  // copy left by a failure is the caller's to roll back.
  return 0;
}

MV_Status StreamOwnerChange(SessionContext& ctx, kalvor::XItemId changer, kalvor::XItemId owner,
                            std::uint32_t id) {
  const char* op = "StreamOwnerChange";
  if (MV_Status s = item_known(ctx, changer, STREAM_ACTOR_UNKNOWN, STREAM_OWNER_CHANGE_FAILED, op)) return s;
  if (MV_Status s = item_known(ctx, owner, STREAM_NEW_OWNER_UNKNOWN, STREAM_OWNER_CHANGE_FAILED, op)) return s;
  kalvor::StreamRec head{};
  if (MV_Status s = find_stream(ctx, id, &head, STREAM_OWNER_CHANGE_FAILED, op)) return s;
  // The owner is a key field, so this rewrite also changes under which item the owner searches
  // find the stream. The blocks are not touched.
  head.STREAMOWNERKEY = owner;
  head.changer = changer;
  head.changed = SecondsSince1991();
  return write_head(ctx, head, STREAM_OWNER_CHANGE_FAILED, op);
}

MV_Status StreamOwnerChangeAll(SessionContext& ctx, kalvor::XItemId changer, kalvor::XItemId oldOwner,
                               kalvor::XItemId newOwner) {
  const char* op = "StreamOwnerChangeAll";
  if (MV_Status s = item_known(ctx, changer, STREAM_ACTOR_UNKNOWN, STREAM_OWNER_ALL_FAILED, op)) return s;
  if (MV_Status s = item_known(ctx, newOwner, STREAM_NEW_OWNER_UNKNOWN, STREAM_OWNER_ALL_FAILED, op)) return s;
  if (MV_Status s = item_known(ctx, oldOwner, STREAM_OWNER_UNKNOWN, STREAM_OWNER_ALL_FAILED, op)) return s;
  if (same_item(oldOwner, newOwner)) return 0;  // every stream would be found again and again
  // Each rewrite takes the stream out of the old owner's key, so the next search finds another
  // one, until none is left. A head that kept the old owner would be found without end.
  while (true) {
    DB_STATUS st = d_keyfind(kStreamOwnerKey, &oldOwner, ctx.task, ctx.nodeDb);
    if (st == DB_NOT_FOUND) return 0;
    if (st != 0) return DbFailure(STREAM_LOG, STREAM_OWNER_ALL_FAILED, st, op, "d_keyfind");
    kalvor::StreamRec head{};
    if ((st = d_recread(&head, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(STREAM_LOG, STREAM_OWNER_ALL_FAILED, st, op, "d_recread");
    }
    head.STREAMOWNERKEY = newOwner;
    head.changer = changer;
    head.changed = SecondsSince1991();
    if (MV_Status s = write_head(ctx, head, STREAM_OWNER_ALL_FAILED, op)) return s;
  }
}

MV_Status StreamIdOwnerCheck(SessionContext& ctx, std::uint32_t id, kalvor::XItemId item) {
  // An id of 0 stands for no stream and passes without a lookup.
  if (id == 0) return 0;
  kalvor::StreamRec head{};
  const MV_Status st = find_stream(ctx, id, &head, CAL_STREAM_CHECK_FAILED, "StreamIdOwnerCheck");
  // Turns the store's not-found status back into the CAL_ one, so this check answers with the same
  // family of statuses as CAL_STREAM_NOT_OWNED below.
  if (st == STREAM_NOT_FOUND) return CAL_STREAM_NOT_FOUND;
  if (st != 0) return st;
  return same_item(head.STREAMOWNERKEY, item) ? MV_Status{0} : MV_Status{CAL_STREAM_NOT_OWNED};
}

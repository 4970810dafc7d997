// The block plan of the stream store and the writing and freeing of block
// chains.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "caldb/streams.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "streamblocks.h"
#include "streams_internal.h"

std::vector<StreamBlockPlan> StreamPlanBlocks(std::uint64_t stored, std::uint64_t remaining, std::uint32_t data) {
  std::vector<StreamBlockPlan> plan;
  const std::uint64_t total = stored + remaining + data;  // the size the stream is expected to reach
  std::uint64_t rest = remaining + data;                  // still to be laid out
  std::uint32_t left = data;
  for (std::uint8_t c = 0; c < 5 && left > 0; ++c) {
    const std::uint32_t size = kBlockSizes[c];
    while (size <= rest && left > 0) {
      const std::uint32_t bytes = std::min(size, left);
      plan.push_back({c, bytes});
      rest -= size;
      left -= bytes;
    }
    if (left == 0) break;
    // One more block of this class for all the rest, when the smallest class
    // is reached or at most a fifth of the stream would be wasted.
    const bool worthIt = c == 4 || (5 * (size - rest) <= total && rest > kBlockSizes[c + 1]);
    if (worthIt) {
      plan.push_back({c, left});
      left = 0;
    }
  }
  return plan;
}

MV_Status MakeStreamList(SessionContext& ctx, std::span<const std::byte> data, std::uint64_t stored,
                         std::uint64_t remaining, StreamChain* chain) {
  *chain = StreamChain{};
  std::vector<StreamBlockPlan> plan;
  std::vector<std::byte> block;
  try {
    plan = StreamPlanBlocks(stored, remaining, static_cast<std::uint32_t>(data.size()));
    block.resize(kBlockBufferMax);
  } catch (const std::bad_alloc&) {
    return MV_LogFailure(STREAM_LOG, STREAM_NO_MEMORY, "MakeStreamList: BlockAlloc");
  }
  // The tail is written first, so that each block can link to the one
  // written before it; the last one written is the chain's first.
  std::size_t end = data.size();
  DB_ADDRESS next = 0;
  for (std::size_t i = plan.size(); i-- > 0;) {
    const StreamBlockPlan& p = plan[i];
    const std::size_t begin = end - p.bytes;
    std::fill(block.begin(), block.begin() + BlockBufferSize(p.blockClass), std::byte{0});
    StoreBlockLink(block.data(), next);
    std::memcpy(block.data() + kBlockLinkSize, data.data() + begin, p.bytes);
    DB_STATUS st = d_fillnew(BlockRecord(p.blockClass), block.data(), ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(STREAM_LOG, STREAM_PLAN_FAILED, st, "MakeStreamList", "d_fillnew");
    if ((st = d_crget(&next, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(STREAM_LOG, STREAM_PLAN_FAILED, st, "MakeStreamList", "d_crget");
    }
    if (i + 1 == plan.size()) {
      chain->last = next;
      chain->lastBytes = p.bytes;
    }
    end = begin;
  }
  chain->first = next;
  chain->blocks = static_cast<std::uint32_t>(plan.size());
  return 0;
}

MV_Status FreeStreamList(SessionContext& ctx, DB_ADDRESS first) {
  DB_ADDRESS at = first;
  while (at != 0) {
    std::uint8_t blockClass = 0;
    DB_STATUS st = 0;
    const char* call = "d_crset";
    if ((st = d_crset(&at, ctx.task, ctx.nodeDb)) == 0) {
      call = "d_crtype";
      std::int32_t type = 0;
      if ((st = d_crtype(&type, ctx.task, ctx.nodeDb)) == 0 && !BlockClassOf(type, &blockClass))
        st = DBE_BAD_RECORD;
    }
    DB_ADDRESS link = 0;
    if (st == 0) {
      call = "d_crread";
      st = d_crread(BlockLinkField(blockClass), &link, ctx.task, ctx.nodeDb);
    }
    if (st == 0) {
      call = "d_delete";
      st = d_delete(ctx.task, ctx.nodeDb);
    }
    if (st != 0) return DbFailure(STREAM_LOG, STREAM_FREE_FAILED, st, "FreeStreamList", call);
    at = link;
  }
  return 0;
}

// Tasks, cache blocks, the per-thread engine state and the call frame.
#include "task.h"

#include <algorithm>

#include "dberr.h"
#include "lmc.h"
#include "pl/clock.h"
#include "pl/thread.h"
#include "taf.h"

namespace rdb {

namespace {

// Assigning a fresh CACHE_BLOCK overwrites every field, so refs and shareable must be set after
// this call, as task_new_cache does.
void cache_block_init(CACHE_BLOCK& block) {
  block = CACHE_BLOCK{};
  block.data_pages = 17;
  block.data_hash = 17;
  block.index_pages = 5;
  block.index_hash = 5;
}

void free_block(EngineThread& th, CACHE_BLOCK* block) {
  th.cache_blocks.erase(std::remove(th.cache_blocks.begin(), th.cache_blocks.end(), block), th.cache_blocks.end());
  // The swap with an empty vector gives the table's memory back; erasing the last entry would
  // leave its capacity allocated.
  if (th.cache_blocks.empty()) std::vector<CACHE_BLOCK*>().swap(th.cache_blocks);
  delete block;
}

}  // namespace

// Resets the whole context, so whatever the caller wants to keep, such as creator and call_depth
// in dt_opentask, is set afterwards.
void context_init(TASK_CONTEXT& ctx) {
  ctx = TASK_CONTEXT{};
  ctx.ops.file_locking = [](int, int, std::int64_t) { return 0; };
  lmc_install_defaults(ctx.ops);
  taf_install_defaults(ctx.ops);
  ctx.rng.seed(static_cast<std::uint32_t>(pl::unix_time()) ^ pl::tick_ms());
}

}  // namespace rdb

using namespace rdb;

int os_version_check() {
  // Linux behaves as Windows NT does for the engine: byte-range locking is
  // always there and no machine-wide semaphore is needed.
  if (engine_thread().os_flag == -2) engine_thread().os_flag = 0;
  return 1;
}

namespace rdb {

// A nonzero return leaves call_depth as it was, so the caller owes an api_exit only after 0.
// ApiFrame's destructor relies on this.
[[nodiscard]] DB_STATUS api_enter(std::int32_t dbn, TASK_HANDLE* task) {
  EngineThread& th = engine_thread();
  // The order of the tests matters: the context is read through only once task_of_thread has
  // accepted the pointer.
  if (task == nullptr || task->context == nullptr || !task_of_thread(th, task->context) ||
      task->context->creator != pl::current_thread_id()) {
    return DBE_BAD_TASK;
  }
  (void)task_switch(task->context);  // a task of this thread: the switch cannot be refused
  TASK_CONTEXT* ctx = th.current;
  ctx->status = 0;
  if (ctx->call_depth == INT16_MAX) return dberr(DBE_SYSTEM, "TASK", __LINE__);
  ++ctx->call_depth;
  if (dbn == kNoDatabase) return 0;
  DB_STATUS st = 0;
  const auto count = static_cast<std::int32_t>(ctx->dbs.size());
  if (count == 0) {
    st = dberr(DBE_NOT_OPEN, "TASK", __LINE__);
  } else {
    // Both -1 and -2 stand for the default database, and the result is still range-checked. With
    // three databases open and default_db 1, -1 gives 1, while 3 fails.
    if (dbn == -1 || dbn == -2) dbn = ctx->default_db;
    if (dbn < 0 || dbn >= count) st = dberr(DBE_DICTIONARY, "TASK", __LINE__);
  }
  if (st != 0) {
    --ctx->call_depth;
    return st;
  }
  // The selected database's position lives in the context, and its saved_ fields are stale until
  // another is selected. Going from 0 to 2 stores the live position in entry 0, then loads entry
  // 2. When the old selection is out of range there is nothing to store.
  if (dbn != ctx->selected_db) {
    if (ctx->selected_db >= 0 && ctx->selected_db < count) {
      ctx->dbs[ctx->selected_db].saved_current = ctx->current_record;
      ctx->dbs[ctx->selected_db].saved_timestamp = ctx->current_timestamp;
    }
    ctx->selected_db = dbn;
    ctx->current_record = ctx->dbs[dbn].saved_current;
    ctx->current_timestamp = ctx->dbs[dbn].saved_timestamp;
  }
  return 0;
}

// Leaves the call of the thread's current task, whichever handle was used to enter. With no
// current task it does nothing, and a depth of 0 is reported rather than taken below zero.
void api_exit() {
  TASK_CONTEXT* ctx = engine_thread().current;
  if (ctx == nullptr) return;
  if (ctx->call_depth > 0) {
    --ctx->call_depth;
  } else {
    (void)dberr(DBE_SYSTEM, "TASK", __LINE__);  // reported: the call goes on
  }
}

[[nodiscard]] DB_STATUS api_out_of_memory(const char* module, int line) {
  return dberr(DBE_NO_MEMORY, module, line);
}

[[nodiscard]] DB_STATUS task_new_cache(TASK_CONTEXT* ctx, bool shareable) {
  if (!ctx->dbs.empty()) return dberr(DBE_NOT_CLOSED, "TASK", __LINE__);
  EngineThread& th = engine_thread();
  // A task that is its block's only user keeps the block and changes just the flag.
  if (ctx->cache != nullptr && ctx->cache->refs <= 1) {
    ctx->cache->shareable = shareable;
    return 0;
  }
  CACHE_BLOCK* block = new (std::nothrow) CACHE_BLOCK;
  if (block == nullptr) return dberr(DBE_NO_MEMORY, "TASK", __LINE__);
  cache_block_init(*block);
  block->refs = 1;
  block->shareable = shareable;
  try {
    th.cache_blocks.push_back(block);
  } catch (const std::bad_alloc&) {
    delete block;
    return dberr(DBE_NO_MEMORY, "TASK", __LINE__);
  }
  // Reached only when other tasks also use the old block, so the count cannot fall to 0 here. It
  // is lowered after the new block is in the table, so a failed allocation leaves the task on its
  // old cache.
  if (ctx->cache != nullptr) --ctx->cache->refs;
  ctx->cache = block;
  return 0;
}

void task_drop_cache(TASK_CONTEXT* ctx) {
  CACHE_BLOCK* block = ctx->cache;
  if (block == nullptr) return;
  if (--block->refs <= 0) free_block(engine_thread(), block);
  ctx->cache = nullptr;
}

}  // namespace rdb

DB_STATUS dt_opentask(TASK_HANDLE* task) {
  if (task == nullptr) return DBE_BAD_POINTER;
  EngineThread& th = engine_thread();
  auto* ctx = new (std::nothrow) TASK_CONTEXT;
  if (ctx == nullptr) return DBE_NO_MEMORY;
  context_init(*ctx);
  ctx->creator = pl::current_thread_id();
  // The task counts as inside a call while it is set up; the depth returns to 0 just before the
  // handle is filled in.
  ctx->call_depth = 1;
  try {
    th.tasks.push_back(ctx);
  } catch (const std::bad_alloc&) {
    delete ctx;
    return DBE_NO_MEMORY;
  }
  CACHE_BLOCK* lend = nullptr;
  for (TASK_CONTEXT* other : th.tasks) {
    // The new context is already in the table and must not be taken as its own lender. The first
    // shareable block of the same creator wins, its refs going from 1 to 2 for a second task.
    if (other != ctx && other->creator == ctx->creator && other->cache && other->cache->shareable) {
      lend = other->cache;
      break;
    }
  }
  (void)task_switch(ctx);  // a task of this thread: the switch cannot be refused
  if (lend != nullptr) {
    ctx->cache = lend;
    ++lend->refs;
  } else if (task_new_cache(ctx, true) != 0) {
    // The context was pushed last, so pop_back removes exactly it. The current task is cleared
    // before the delete so that no pointer to freed memory stays behind.
    th.tasks.pop_back();
    set_current_task(th, nullptr);
    th.current_handle = TASK_HANDLE{};
    delete ctx;
    return DBE_NO_MEMORY;
  }
  ctx->call_depth = 0;
  task->context = ctx;
  task->query_ref = 0;
  th.current_handle = *task;
  return 0;
}

// Enters the frame by hand because success deletes the context that counts the call: only the
// refusal for open databases calls api_exit.
DB_STATUS dt_closetask(TASK_HANDLE* task) {
  DB_STATUS st = api_enter(kNoDatabase, task);
  if (st != 0) return st;
  TASK_CONTEXT* ctx = cur();
  if (!ctx->dbs.empty()) {
    st = dberr(DBE_NOT_CLOSED, "TASK", __LINE__);
    api_exit();
    return st;
  }
  EngineThread& th = engine_thread();
  task_drop_cache(ctx);
  set_current_task(th, nullptr);
  th.current_handle = TASK_HANDLE{};
  th.tasks.erase(std::remove(th.tasks.begin(), th.tasks.end(), ctx), th.tasks.end());
  if (th.tasks.empty()) std::vector<TASK_CONTEXT*>().swap(th.tasks);
  delete ctx;
  task->context = nullptr;
  return 0;
}

DB_STATUS dt_joincache(TASK_HANDLE* task, TASK_HANDLE* other) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    EngineThread& th = engine_thread();
    // The frame checked only the first handle, so the second gets the same tests here.
    if (other == nullptr || other->context == nullptr || !task_of_thread(th, other->context) ||
        other->context->creator != ctx->creator) {
      return dberr(DBE_BAD_TASK, "TASK", __LINE__);
    }
    if (other->context == ctx) return 0;
    if (!ctx->dbs.empty()) return dberr(DBE_NOT_CLOSED, "TASK", __LINE__);
    CACHE_BLOCK* block = other->context->cache;
    if (block == nullptr || !block->shareable) {
      ctx->status = DB_NOT_GRANTED;
      return DB_NOT_GRANTED;
    }
    if (ctx->cache == block) return 0;
    // The block joined differs from the one dropped and is still referenced by the other task, so
    // this cannot free it.
    task_drop_cache(ctx);
    ctx->cache = block;
    ++block->refs;
    return 0;
  });
}

DB_STATUS d_seterrfn(DB_ERRFN fn, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    cur()->errfn = fn;
    return 0;
  });
}

// ------------------------------------------------------------ block chains

namespace rdb {

// A null cursor has two meanings: with cursor_clear set the walk has not begun, without it the
// walk has run off the end.
bool chain_access(BLOCK_CHAIN& chain) {
  chain.cursor = nullptr;
  chain.cursor_clear = true;
  return chain.first != nullptr;
}

void* chain_first(BLOCK_CHAIN& chain) {
  chain.cursor = chain.first;
  chain.cursor_clear = false;
  return chain.cursor ? chain.cursor->data : nullptr;
}

// On a chain of A and B, calls after chain_access give A, B, then null until the walk is
// restarted. A stored null pointer looks the same as the end.
void* chain_next(BLOCK_CHAIN& chain) {
  if (chain.cursor_clear) return chain_first(chain);
  if (chain.cursor == nullptr) return nullptr;
  chain.cursor = chain.cursor->next;
  return chain.cursor ? chain.cursor->data : nullptr;
}

// The cursor moves to the new node, so a chain_next right after gives null; a full walk needs
// chain_access first. On failure the chain is unchanged.
[[nodiscard]] DB_STATUS chain_append(BLOCK_CHAIN& chain, void* data) {
  auto* node = new (std::nothrow) BLOCK_CHAIN::Node{nullptr, data};
  if (node == nullptr) return DBE_NO_MEMORY;
  if (chain.last) chain.last->next = node;
  else chain.first = node;
  chain.last = node;
  chain.cursor = node;
  chain.cursor_clear = false;
  return 0;
}

// With the cursor on the new node, chain_next goes on to the former first entry.
[[nodiscard]] DB_STATUS chain_prepend(BLOCK_CHAIN& chain, void* data) {
  auto* node = new (std::nothrow) BLOCK_CHAIN::Node{chain.first, data};
  if (node == nullptr) return DBE_NO_MEMORY;
  chain.first = node;
  if (chain.last == nullptr) chain.last = node;
  chain.cursor = node;
  chain.cursor_clear = false;
  return 0;
}

// Frees the nodes only; the data pointers stay the caller's to release. The chain ends up empty
// and can be filled again.
void chain_free(BLOCK_CHAIN& chain) {
  for (BLOCK_CHAIN::Node* n = chain.first; n != nullptr;) {
    BLOCK_CHAIN::Node* next = n->next;
    delete n;
    n = next;
  }
  chain = BLOCK_CHAIN{};
}

void chain_end_access(BLOCK_CHAIN& chain) {
  chain.cursor = nullptr;
  chain.cursor_clear = true;
}

}  // namespace rdb

// Streams no event or task names and blocks no stream's chain reaches: a
// check reports them, and a fix frees what it cut off or left without an
// owner, so that nothing stays allocated that no record can reach.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dbfix/dbio.h"
#include "dbfix/dep.h"
#include "dbfix/fix.h"
#include "dbfix/lib.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"
#include "schema/kalvor.h"

namespace {

using dbfixtest::DamagedNode;

constexpr std::uint16_t kFirstBlockType = 18, kLastBlockType = 22;
constexpr std::int32_t kEventOwnerItem = 4;
constexpr std::int32_t kEventStreamFields[] = {9, 28};

struct Live {
  int streams = 0, blocks = 0;
  bool operator==(const Live&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Live& l) {
  return o << l.streams << " streams, " << l.blocks << " blocks";
}

Live CountLive(const DamagedNode& node) {
  Live live;
  dbfixtest::Edit(
      node,
      [&](dbfix::Eb& eb) {
        auto rec = std::make_unique<dbfix::Record>();
        for (std::uint16_t type = dbfix::kStreamType; type <= kLastBlockType; ++type) {
          if (type != dbfix::kStreamType && type < kFirstBlockType) continue;
          const int file = eb.rec_tab[type].file;
          for (std::uint32_t s = 1; s < eb.filedata_tab[static_cast<std::size_t>(file)].nextslot; ++s) {
            ASSERT_EQ(dbfix::read_record(eb, *rec, dbfix::make_dba(static_cast<std::uint32_t>(file), s)), 0u);
            if (rec->own != rec->dba || dbfix::id_deleted(rec->id) || dbfix::id_type(rec->id) != type) continue;
            ++(type == dbfix::kStreamType ? live.streams : live.blocks);
          }
        }
      },
      false);
  return live;
}

// Sets a field of the node's first event (the one with the comment stream).
void SetFirstEvent(const DamagedNode& node, const std::function<std::int32_t(dbfix::Eb&, dbfix::Record&)>& field,
                   std::uint32_t value) {
  const std::uint32_t id = node.made().front().id;
  dbfixtest::Edit(node, [&](dbfix::Eb& eb) {
    auto rec = std::make_unique<dbfix::Record>();
    ASSERT_TRUE(dbfixtest::FindRecord(eb, *rec, 0, [&](const dbfix::Record& r) {
      std::uint32_t x = 0;
      return dbfix::get_uid(eb, &x, r, 0) == 0 && x == id;
    }));
    ASSERT_EQ(dbfix::fix_uid(eb, *rec, field(eb, *rec), value), 0u);
    ASSERT_EQ(dbfix::write_back(eb, *rec), 0u);
  });
}

TEST(Unreached, ACheckReportsWhatNoRecordReachesAndAFixFreesIt) {
  const struct {
    const char* name;
    std::function<void(DamagedNode&)> damage;
    const char* reported;  // by the check before the fix; "" for none of these words
    int streams_freed;     // of the first event's one
    int blocks_kept;       // of the first event's stream's chain
  } cases[] = {
      // The fix cuts the chain behind its first block, whose link is bad.
      {"chain cut", [](DamagedNode& n) { n.CutStreamChain(); }, "is reached by no stream.", 0, 1},
      // The event's owner is gone: the fix deletes the event, and with it
      // the only name of its stream.
      {"owner gone",
       [](DamagedNode& n) {
         SetFirstEvent(
             n, [](dbfix::Eb&, dbfix::Record&) { return kEventOwnerItem; }, 999);
       },
       "", 1, 0},
      // The event no longer names its stream.
      {"name cleared",
       [](DamagedNode& n) {
         const std::uint32_t comment = n.made().front().comment;
         SetFirstEvent(
             n,
             [comment](dbfix::Eb& eb, dbfix::Record& rec) {
               for (std::int32_t f : kEventStreamFields) {
                 std::uint32_t v = 0;
                 if (dbfix::get_uid(eb, &v, rec, f) == 0 && v == comment) return f;
               }
               ADD_FAILURE() << "no field names the comment stream";
               return kEventStreamFields[0];
             },
             0);
       },
       "is named by no event or task.", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedNode node(dbfixtest::Contents{false, true, 0});
    ASSERT_NE(node.made().front().comment, 0u);
    const Live fresh = CountLive(node);
    ASSERT_GE(fresh.blocks, 2);
    c.damage(node);
    const auto check = dbfixtest::RunAll(node, false);
    EXPECT_EQ(check.status, dbfix::PASS_ERRORS) << check.out;
    if (*c.reported != '\0') {
      EXPECT_TRUE(dbfixtest::Has(check.out, c.reported)) << check.out;
    }
    const auto fix = dbfixtest::RunAll(node, true);
    EXPECT_EQ(fix.status, dbfix::PASS_FIXED) << fix.out;
    // Every block belongs to the first event's stream in this node.
    EXPECT_EQ(CountLive(node), (Live{fresh.streams - c.streams_freed, c.blocks_kept}));
    const auto again = dbfixtest::RunAll(node, false);
    EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
  }
}

}  // namespace

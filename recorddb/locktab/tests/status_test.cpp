// The status reports (message 16), byte for byte against layouts written out
// by hand, in both forms, and cut at whole records.
#include "bench.h"

namespace locktab::testing {
namespace {

// Expected bytes, written field by field at the offsets of the layouts.
struct Expect {
  Bytes b;
  explicit Expect(std::size_t n) : b(n) {}
  Expect& u16(std::size_t at, std::uint16_t v) {
    pl::put_le16(b.data() + at, v);
    return *this;
  }
  Expect& text(std::size_t at, const char* s) {
    std::memcpy(b.data() + at, s, std::strlen(s));
    return *this;
  }
  Expect& byte(std::size_t at, unsigned v) {
    b[at] = std::byte{static_cast<unsigned char>(v)};
    return *this;
  }
  // The queue table of the bench below: entry 0 is C's read request.
  Expect& queue(std::size_t at) {
    for (std::size_t q = 0; q < 256; ++q) u16(at + 6 * q + 2, 0xFFFF).u16(at + 6 * q + 4, 0xFFFF);
    return u16(at, 'r').u16(at + 2, 1);
  }
};

// A holds a write lock on \DB\F0 with the log \LOG\A.LOG registered; C
// waits for a read lock on it.
struct StatusBench : Bench {
  std::uint16_t a, c;
  StatusBench() {
    a = login("A");
    c = login("C");
    open_all({a, c}, 1);
    EXPECT_EQ(lock(a, {{0, 'w'}}), 0);
    EXPECT_EQ(lock(c, {{0, 'r'}}), kReplyWait);
    Bytes log(48);
    std::memcpy(log.data(), "\\LOG\\A.LOG", 10);
    EXPECT_EQ(lm_set_log(t, a, log), Outcome::kDone);
  }
  Bytes report(std::uint16_t subtype, std::uint16_t index, std::size_t room, const StatusOptions& o,
               const char* id = "") {
    Bytes body;
    put16(body, subtype);
    put16(body, index);
    body.resize(20);
    std::memcpy(body.data() + 4, id, std::strlen(id));
    Bytes reply(room, std::byte{0xEE});
    std::size_t written = 0;
    EXPECT_EQ(lm_status(t, body, reply, o, &written), Outcome::kDone);
    reply.resize(written);
    return reply;
  }
};

StatusOptions section_form() {
  StatusOptions o;
  o.section_form = true;
  return o;
}

TEST(LockStatus, Summary) {
  StatusBench b;
  Expect e(64);
  e.u16(50, 32).u16(52, 128).u16(54, 256).u16(56, 2).u16(58, 1).u16(60, 4).u16(62, 16);
  EXPECT_TRUE(same_bytes(b.report(0, 0, 200, section_form()), e.b));
}

TEST(LockStatus, AllInSectionForm) {
  StatusBench b;
  Expect e(178 + 256 * 6);
  // 24 zero bytes, then user A at 74 and C at 114 (countdowns 0 in this form).
  e.u16(74, 0).text(76, "A").u16(92, 0).u16(94, 0).u16(96, 1).u16(98, 0xFFFF).text(100, "A.LOG");
  e.u16(114, 1).text(116, "C").u16(132, 0).u16(134, 1).u16(136, 1).u16(138, 0xFFFF);
  // File 0 at 154: last component, state, one holder (user 0), queue head 0.
  e.u16(154, 0).text(156, "F0").u16(170, 'w').u16(172, 1).u16(174, 0).u16(176, 0);
  e.queue(178);
  EXPECT_TRUE(same_bytes(b.report(1, 0, 4096, section_form()), e.b));
  // Cut at whole records: room for the 24 bytes, one user record and most of
  // the second stops after the first.
  const Bytes cut = b.report(1, 0, 50 + 24 + 40 + 39, section_form());
  EXPECT_TRUE(same_bytes(cut, Bytes(e.b.begin(), e.b.begin() + 114)));
}

TEST(LockStatus, AllInFileFormPadsToTheReportedCounts) {
  StatusBench b;
  std::uint16_t users = 0, files = 0;
  StatusOptions o;
  o.reported_users = &users;
  o.reported_files = &files;
  (void)b.report(0, 0, 64, o);
  EXPECT_EQ(users, 2);
  EXPECT_EQ(files, 1);
  users = 3;  // a summary taken when a third user was there
  files = 0;  // ... and no file
  Expect e(50 + 24 + 3 * 40 + 256 * 6);
  e.u16(74, 0).text(76, "A").u16(92, 10).u16(94, 0).u16(96, 1).u16(98, 0xFFFF).text(100, "A.LOG");
  // Countdowns as the last request left them (the time-out, 10) in this form.
  e.u16(114, 1).text(116, "C").u16(132, 10).u16(134, 1).u16(136, 1).u16(138, 0xFFFF);
  e.u16(154, 2).text(156, "empty").u16(178, 0xFFFF);
  e.queue(194);
  EXPECT_TRUE(same_bytes(b.report(1, 0, 4096, o), e.b));
}

TEST(LockStatus, OneUser) {
  StatusBench b;
  std::uint16_t users = 2, files = 2;
  StatusOptions o;
  o.reported_users = &users;
  o.reported_files = &files;
  o.taf_name = "orvia.taf";
  o.cwd = "C:\\WORK";
  Expect e(50 + 28 + 48 + 48 + 120 + 3 * 16 + 2 * 18 + 256 * 6);
  e.text(50, "C").u16(66, 0).u16(68, 1).u16(70, 10).u16(72, 10).u16(74, 1).u16(76, 0xFFFF);
  e.text(78, "C:\\WORK\\orvia.taf");
  // No log (126); three "N/A" (174, 214, 254); the sets at 294, 310, 326.
  e.text(174, "N/A").text(214, "N/A").text(254, "N/A");
  e.byte(294, 0x80).byte(326, 0x80);
  // File 0, then the placeholder of file 1 ("empty" and four zero bytes).
  e.text(342, "F0").u16(356, 'w').u16(358, 0);
  e.text(360, "empty");
  e.queue(378);
  EXPECT_TRUE(same_bytes(b.report(2, 1, 4096, o), e.b));

  // The section's form: countdown and time-out 0, no "N/A", 22-byte file
  // records with the queue head twice.
  Expect s(50 + 28 + 48 + 48 + 120 + 3 * 16 + 22 + 256 * 6);
  s.text(50, "C").u16(68, 1).u16(74, 1).u16(76, 0xFFFF);
  s.text(78, "orvia.taf");
  s.byte(294, 0x80).byte(326, 0x80);
  s.text(342, "F0").u16(356, 'w').u16(358, 0).u16(360, 0);
  s.queue(364);
  StatusOptions so = section_form();
  so.taf_name = "\\TMP\\orvia.taf";
  s.text(78, "\\TMP\\orvia.taf");
  EXPECT_TRUE(same_bytes(b.report(2, 1, 4096, so), s.b));
}

TEST(LockStatus, OneFileAndUserStatus) {
  StatusBench b;
  Expect e(50 + 52 + 2 * 4 + 2 * 16 + 256 * 6);
  e.text(50, "\\DB\\F0").u16(98, 'w').u16(100, 0);
  e.byte(102, 0xC0).byte(106, 0x80);  // openers A and C, holder A
  // Each user's first 16 bytes of id.
  e.text(110, "A").text(126, "C");
  e.queue(142);
  EXPECT_TRUE(same_bytes(b.report(3, 0, 4096, section_form()), e.b));

  EXPECT_TRUE(same_bytes(b.report(4, 0, 52, section_form(), "C"), Expect(52).u16(50, 1).b));
  EXPECT_TRUE(same_bytes(b.report(4, 0, 52, section_form(), "Z"), Expect(52).b));
}

TEST(LockStatus, BadIndexIsRefused) {
  StatusBench b;
  EXPECT_TRUE(same_bytes(b.report(2, 5, 4096, section_form()), Expect(50).u16(0, 0xFFFE).b));
  EXPECT_TRUE(same_bytes(b.report(3, 5, 4096, section_form()), Expect(50).u16(0, 0xFFFE).b));
}

}  // namespace
}  // namespace locktab::testing

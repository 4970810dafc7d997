// NetBIOS emulated over local stream sockets.
//
// A name added to an adapter is an AF_UNIX stream socket bound and listening
// in the abstract namespace under the drive root's hash, so a name is unique
// on the machine and vanishes with its process; a call connects to it, a
// listen accepts. A session carries fragments of at most 512 data bytes, each
// behind a 12-byte header, and nothing else: the header frames the stream.
// Commands answer NetBIOS return codes (kNrc*) instead of setting the last
// error.
//
// An adapter is the name and session table of its owner (a lock manager
// client's task, a server): it is used by one thread at a time, answers
// kNrcEnvironmentUndefined until it is reset, and its reset touches only its
// own names and sessions. Its destructor hangs up and deletes everything it
// holds. Receives, listens and sends wait (through pl::wait_any, so a
// terminate request of the thread ends them); nothing else blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace pl {

// Return codes of the commands.
enum : std::uint8_t {
  kNrcOk = 0,
  kNrcBufferLength = 1,
  kNrcInvalidCommand = 3,
  kNrcTimeOut = 5,
  kNrcIncomplete = 6,
  kNrcBadSession = 8,
  kNrcNoResources = 9,
  kNrcSessionClosed = 10,
  kNrcCancelled = 11,
  kNrcDuplicateName = 13,
  kNrcNameTableFull = 14,
  kNrcNameHasSessions = 15,
  kNrcSessionTableFull = 17,
  kNrcNoAnswer = 18,
  kNrcBadNameNumber = 19,
  kNrcNameNotFound = 20,
  kNrcBadName = 21,
  kNrcNameInUse = 22,
  kNrcNameDeleted = 23,
  kNrcSessionAborted = 24,
  kNrcEnvironmentUndefined = 52,
  kNrcBadPacket = 57,
  kNrcNoNetbios = 0xFF,
};

// The text of a return code: "" for a code below 64 that has none.
const char* netbios_text(std::uint8_t code);

inline constexpr std::size_t kNetbiosNameSize = 16;
inline constexpr std::size_t kFragmentHeaderSize = 12;
inline constexpr std::size_t kFragmentDataMax = 512;
inline constexpr std::size_t kFragmentMax = kFragmentHeaderSize + kFragmentDataMax;

// The fields of a fragment header (little-endian u16 at offsets 0 to 10; the
// words at 0 and 10 are 0).
struct FragmentHeader {
  std::uint16_t number = 0;  // from 0
  std::uint16_t data = 0;    // data bytes in this fragment
  std::uint16_t count = 0;   // fragments of the message
  std::uint16_t total = 0;   // length of the whole message
};
void put_fragment_header(std::byte* out, const FragmentHeader& h);
FragmentHeader get_fragment_header(const std::byte* in);

class NetbiosAdapter {
 public:
  NetbiosAdapter() = default;
  ~NetbiosAdapter();
  NetbiosAdapter(const NetbiosAdapter&) = delete;
  NetbiosAdapter& operator=(const NetbiosAdapter&) = delete;

  // Whether NetBIOS is there: kNrcInvalidCommand when it answers (the test
  // command is no command), kNrcNoNetbios when it is not.
  static std::uint8_t probe();

  // Hangs up every session, deletes every name and sets the tables' sizes
  // (1 to 254 each; 0 takes 16). kNrcNoResources when the system refuses.
  std::uint8_t reset(int sessions, int names);
  // Adds a name of 1 to 16 bytes (trailing NULs are padding): its number.
  // kNrcDuplicateName when this adapter has it, kNrcNameInUse when another
  // has it, kNrcNameTableFull, kNrcBadName.
  std::uint8_t add_name(std::string_view name, std::uint8_t* number);
  // Deletes a name: no new calls reach it. kNrcNameHasSessions when sessions
  // still use it (they go on); kNrcBadNameNumber.
  std::uint8_t delete_name(std::uint8_t number);
  // Opens a session from name `number` to `remote`. Time-outs in units of
  // 500 ms, 0 for none: every later receive (send) on the session gives
  // kNrcTimeOut after that long. kNrcNameNotFound when nobody has the name,
  // kNrcNoAnswer when its owner takes no calls now.
  std::uint8_t call(std::uint8_t number, std::string_view remote, int receive_timeout, int send_timeout,
                    std::uint8_t* lsn);
  // Takes a call to name `number`, waiting at most wait_ms (negative: no
  // limit; kNrcTimeOut).
  std::uint8_t listen(std::uint8_t number, int receive_timeout, int send_timeout, std::int64_t wait_ms,
                      std::uint8_t* lsn);
  std::uint8_t hang_up(std::uint8_t lsn);

  // Sends one fragment: header and data, n = 12 + its data count
  // (kNrcBufferLength otherwise). A peer that is gone gives
  // kNrcSessionAborted; a send that times out aborts the session.
  std::uint8_t send(std::uint8_t lsn, const std::byte* fragment, std::size_t n);
  // Receives one fragment into buf (at least kFragmentMax bytes):
  // kNrcTimeOut when none began within the receive time-out;
  // kNrcSessionAborted when the peer closed; kNrcBadPacket for a header that
  // claims more than 512 data bytes. Every failure but a time-out before the
  // first byte ends the session, whose framing can no longer be trusted.
  // `yielding`: the wait also ends with kNrcCancelled, as a call_named_pipe
  // that yields does (pl/ipc.h), when the calling thread is to give way.
  std::uint8_t receive(std::uint8_t lsn, std::byte* buf, std::size_t* got, bool yielding = false);

  // A message in as many fragments as it needs (at most 65535 bytes).
  std::uint8_t send_message(std::uint8_t lsn, std::span<const std::byte> message);
  // Collects one message of at most `max_len` bytes and `max_fragments`
  // fragments, which may arrive in any order, into out (max_len bytes).
  // kNrcBadPacket, and the session ended, for a message longer than that or
  // a fragment whose counts disagree with its header or with the others.
  std::uint8_t receive_message(std::uint8_t lsn, std::byte* out, std::size_t max_len, std::size_t max_fragments,
                               std::size_t* len, bool yielding = false);

  // The descriptor behind a session or a name, for readiness waits; -1.
  [[nodiscard]] int session_descriptor(std::uint8_t lsn) const;
  [[nodiscard]] int name_descriptor(std::uint8_t number) const;

 private:
  struct Name {
    std::string name;
    int fd = -1;
  };
  struct Session {
    int fd = -1;
    std::uint8_t name = 0;
    std::int64_t receive_ms = -1, send_ms = -1;
  };
  std::uint8_t open_session(int fd, std::uint8_t name, int receive_timeout, int send_timeout, std::uint8_t* lsn);
  void drop(std::uint8_t lsn);
  void clear();

  bool ready_ = false;
  std::size_t max_sessions_ = 0, max_names_ = 0;
  std::map<std::uint8_t, Name> names_;
  std::map<std::uint8_t, Session> sessions_;
};

}  // namespace pl

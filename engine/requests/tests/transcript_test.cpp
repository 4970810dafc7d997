// Requests as bytes and their answers as bytes, worked out by hand from the
// wire format: a 12-byte header (code, modifier, data size, big-endian), then
// the data, each structure big-endian and each string a 16-bit length (with
// its terminating zero; 0 for none) and its bytes. An answer's code is 2
// (okay) or 1 (abandoned); a status is its first four data bytes. One session
// takes the rows in order, as a client would send them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pl/bytes.h"
#include "pl/net.h"

namespace {

using trtest::Bytes;

// Hex digits, spaces ignored; "xx" marks a byte the answer may hold any value
// in (a clock).
struct Pattern {
  Bytes bytes;
  std::vector<bool> masked;
};

Pattern Hex(const std::string& text) {
  Pattern p;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  EXPECT_EQ(digits.size() % 2, 0u) << text;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    p.masked.push_back(pair == "xx");
    p.bytes.push_back(pair == "xx" ? 0 : static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return p;
}

// A string on the wire: its length with the zero, its bytes, the zero.
std::string HexString(const std::string& text) {
  static const char* const kDigits = "0123456789abcdef";
  const std::size_t n = text.size() + 1;
  std::string out = {kDigits[(n >> 12) & 15], kDigits[(n >> 8) & 15], kDigits[(n >> 4) & 15], kDigits[n & 15]};
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + "00";
}

std::string ToHex(const Bytes& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && i % 4 == 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

class Transcript : public engtest::Engine {
 protected:
  Transcript() { inProcess_ = true; }
  void SetUp() override {
    engtest::Engine::SetUp();
    (void)kaltest::MakeNode(install_, 1, "01");
    WriteIni();
    ASSERT_NE(Start(), 0);
    trh_ = Connect(false);
    ASSERT_NE(trh_, TR_NULL);
  }
  void TearDown() override {
    if (trh_ != TR_NULL) {
      EXPECT_EQ(TrSysClientClose(&trh_), 0u);
    }
    engtest::Engine::TearDown();
  }

  // Sends the bytes as they are and reads as many as the answer should have.
  Bytes Exchange(const Bytes& request, std::size_t answerSize) {
    std::uint32_t len = static_cast<std::uint32_t>(request.size());
    EXPECT_EQ(trh_->io->Write(request.data(), &len, 10, 0), 0u);
    Bytes answer(answerSize);
    std::size_t got = 0;
    while (got < answerSize) {
      std::uint32_t n = static_cast<std::uint32_t>(answerSize - got);
      if (trh_->io->Read(answer.data() + got, &n, 10, 0) != 0 || n == 0) break;
      got += n;
    }
    answer.resize(got);
    return answer;
  }

  TrHandle trh_ = TR_NULL;
};

TEST_F(Transcript, SystemRequestsAnswerTheirBytes) {
  std::string host;
  ASSERT_TRUE(pl::host_name(host));
  const std::string hostString = HexString(host);
  const std::string hostSize = [&] {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(4 + hostString.size() / 2));
    return std::string(text);
  }();
  // A section of 2048 characters, one more than the engine's text buffer
  // holds with its zero.
  std::string longSection = "0801";
  for (int i = 0; i < 2048; ++i) longSection += "4c";
  longSection += "00";
  struct Row {
    const char* what;
    std::string request;
    std::string answer;
    MV_Status status;  // the answer's status, by name; ignored when abandoned
  };
  const Row rows[] = {
      {"ClientIdentifyToServer (472): mode 0, four texts",
       "000001d8 00000000 00000025  00000000 0008 6b616c7465737400 0004 312e3000 0008 412e30312e303100 0005 "
       "7465737400",
       "00000002 00000000 00000004  00000000", 0},
      {"GetHostName (324): no data; the server machine's name", "00000144 00000000 00000000",
       "00000002 00000000 " + hostSize + "  00000000 " + hostString, 0},
      {"VersionGet (326): mode 0, selector 10, the engine's version",
       "00000146 00000000 00000008  00000000 0000000a",
       "00000002 00000000 0000000e  00000000 0008 412e30322e353800", 0},
      {"VersionGet (326): mode 1 is none; an empty text", "00000146 00000000 00000008  00000001 0000000a",
       "00000002 00000000 00000007  00013204 0001 00", CAL_BAD_MODE},
      {"TimeGetCurrent (353): mode 0; the clock masked", "00000161 00000000 00000004  00000000",
       "00000002 00000000 00000008  00000000 xxxxxxxx", 0},
      {"StreamDelete (446) before a base open", "000001be 00000000 00000008  00000000 00000001",
       "00000002 00000000 00000004  00013203", CAL_BASE_NOT_OPEN},
      {"SchedBaseOpen (256): mode 1, node 1", "00000100 00000000 00000006  00000001 0001",
       "00000002 00000000 00000006  00000000 0001", 0},
      {"StreamDelete (446) with the base open, nobody signed on", "000001be 00000000 00000008  00000000 00000001",
       "00000002 00000000 00000004  0001321e", CAL_NOT_SIGNED_ON},
      {"code 320 has no handler: abandoned", "00000140 00000000 00000000", "00000001 00000000 00000000", 0},
      {"GetMessage (327): a section of 2048 characters, no text",
       "00000147 00000000 00000807  " + longSection + " 0002 6b00", "00000002 00000000 00000006  00013215 0000",
       ENG_STRING_TOO_LONG},
      {"VersionGet (326) once more: the session went on", "00000146 00000000 00000008  00000000 0000000a",
       "00000002 00000000 0000000e  00000000 0008 412e30322e353800", 0},
  };
  ASSERT_GE(trh_->blocksiz, 4096u) << "every row fits one block";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Pattern request = Hex(row.request);
    const Pattern expected = Hex(row.answer);
    // The sizes in the fixture agree with the bytes that follow them.
    ASSERT_EQ(pl::get_be32(request.bytes.data() + 8), request.bytes.size() - 12);
    ASSERT_EQ(pl::get_be32(expected.bytes.data() + 8), expected.bytes.size() - 12);
    Bytes answer = Exchange(request.bytes, expected.bytes.size());
    ASSERT_EQ(answer.size(), expected.bytes.size()) << ToHex(answer);
    if (pl::get_be32(expected.bytes.data()) == TRCODE_OKAY) {
      EXPECT_EQ(pl::get_be32(answer.data() + 12), row.status);
    }
    for (std::size_t i = 0; i < answer.size(); ++i)
      if (expected.masked[i]) answer[i] = 0;
    EXPECT_EQ(ToHex(answer), ToHex(expected.bytes));
  }
}

}  // namespace

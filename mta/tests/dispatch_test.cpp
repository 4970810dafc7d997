// Dispatcher datagrams and the request exchange, new messages (ids, control
// and header files, bracketed fields) and error requests.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/create.h"
#include "mta/errors.h"
#include "mta/mime.h"
#include "mta/spool.h"
#include "mta_test_util.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

// A UDP socket on a loopback port, standing in for the dispatcher.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address asks for port 0, so the system picks a free port and getsockname then
    // tells which one. Tests running side by side do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Port() const { return port_; }
  // The next datagram, or "<none>" after the wait.
  std::string Next(int ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    // Waiting in poll first turns a datagram that never comes into a value to compare, where recv
    // alone would hang the test.
    if (::poll(&p, 1, ms) != 1) return "<none>";
    char buf[2048];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  int port_;
};

// Sends raw bytes to a loopback port, so that a test can wake a waiting request with something
// other than a proper answer.
void SendTo(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// Gives each test a spool of its own and a socket in the dispatcher's place. The code under test
// finds both through the environment, so a test can check the files written and the datagram that
// announces them.
class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("dispatch");
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/messages");
    fs::create_directories(root_ + "/control");
    ::setenv("Kestrune", root_.c_str(), 1);
    ::setenv("ModuleName", "smtp", 1);
    ::setenv("HostName", "mx.example.org", 1);
    ::setenv("DispatchSocket", std::to_string(dispatcher_.Port()).c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"Kestrune", "ModuleName", "HostName", "DispatchSocket"}) ::unsetenv(v);
    fs::remove_all(root_);
  }
  std::string Control(const std::string& id) const { return root_ + "/control/" + id + "-Control"; }
  // The directory is listed in no particular order, so the tests look only at whether the list is
  // empty or how long it is.
  std::vector<std::string> ControlFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ + "/control")) names.push_back(e.path().filename());
    return names;
  }
  Listener dispatcher_;
  std::string root_;
};

TEST_F(Dispatch, TheDatagramAndWhereItsPortComesFrom) {
  SControl c(SString("A"));
  c["Function:"] = SStringList("B");
  c["Control-Type:"] = SStringList("C");
  c["Priority:"] = SStringList("D");
  EXPECT_EQ(c.Notify(), 1);
  // The parts are the file id, the function, the control type and the priority, with newlines
  // between them and none at the end.
  EXPECT_EQ(dispatcher_.Next(), "A\nB\nC\nD");

  // A missing field goes out empty and is then in the list, empty.
  SControl bare(SString("E"));
  EXPECT_EQ(bare.Notify(), 1);
  // The three separators go out even when the fields are missing, so the position of each part
  // stays fixed.
  EXPECT_EQ(dispatcher_.Next(), "E\n\n\n");
  EXPECT_EQ(Items(bare.Keys()), (V{}));
  EXPECT_EQ(bare.Get(SString("Priority:")).Defined(), 0);

  // No usable DispatchSocket: the first line of socket.dat, else nothing.
  for (const char* value : {"", "abc", "0", "70000"}) {
    ::setenv("DispatchSocket", value, 1);
    // The file from the round before has to go, or the first Notify would find a port and succeed.
    fs::remove(root_ + "/socket.dat");
    EXPECT_EQ(c.Notify(), 0) << value;
    // The second line shows that reading stops after the first.
    std::ofstream(root_ + "/socket.dat") << dispatcher_.Port() << "\nrest\n";
    EXPECT_EQ(c.Notify(), 1) << value;
    EXPECT_EQ(dispatcher_.Next(), "A\nB\nC\nD");
  }
  std::ofstream(root_ + "/socket.dat") << "port\n";
  // DispatchSocket still holds "70000" from the loop, so the port has to come from the file, and
  // "port" is not a number.
  EXPECT_EQ(c.Notify(), 0);
  EXPECT_EQ(dispatcher_.Next(100), "<none>");
}

TEST_F(Dispatch, TimeOutsSplitIntoSecondsAndMicroseconds) {
  struct Case {
    double t;
    long seconds;
    long micros;
  };
  // The fraction is cut and not rounded: 0.9999999999 gives 999999, since 1000000 microseconds
  // would be a full second. A negative time keeps its sign in both parts, and 1e300 is capped
  // before it can overflow the seconds.
  for (const Case& c : {Case{2.5, 2, 500000}, Case{0, 0, 0}, Case{0.9999999999, 0, 999999},
                        Case{-1.5, -1, -500000}, Case{1e300, 1000000000, 0}})
    EXPECT_EQ(SplitTimeout(c.t).seconds * 1000000 + SplitTimeout(c.t).micros, c.seconds * 1000000 + c.micros)
        << c.t;
}

// The other module: takes the request announced to the dispatcher, adds its
// answer, and wakes the asker (or sends what wake is).
void Answerer(const Listener& dispatcher, const std::string& wake) {
  // Waiting for the announcement guarantees that the request file has been written before it is
  // read.
  const std::string datagram = dispatcher.Next();
  const std::string id = datagram.substr(0, datagram.find('\n'));
  SRequest r;
  // Returning without an answer makes the asker time out, so the failure shows in the test's own
  // checks.
  if (!r.Read(SString(id.c_str()))) return;
  r["Answer:"] = SStringList("42");
  if (wake.empty()) {
    (void)r.Answer();
    return;
  }
  (void)r.Write();
  // Return-Path: holds the number of the port on which the asker waits.
  SendTo(std::atoi(Str(r.First(SString("Return-Path:"))).c_str()), wake);
}

// Ask blocks until it is woken, so the answering side has to run in a thread of its own. It is
// joined before the next exchange, because both read from the same dispatcher socket.
TEST_F(Dispatch, AskAndAnswer) {
  SRequest q;
  SString function("Lookup");
  // The listener goes in by reference: a copy would close the same descriptor a second time when
  // destroyed.
  std::thread other(Answerer, std::cref(dispatcher_), std::string());
  EXPECT_EQ(q.Ask(function, 5), 1);
  other.join();
  EXPECT_EQ(Items(q.Get(SString("Answer:"))), V{"42"});
  EXPECT_EQ(Items(q.Get(SString("Control-Type:"))), V{"Request"});
  // The request was given no priority, so Ask fills in 3.
  EXPECT_EQ(Items(q.Get(SString("Priority:"))), V{"3"});
  // Asker and answerer run under the same ModuleName, so the trace shows that name twice.
  EXPECT_EQ(Items(q.Get(SString("Trace:"))), (V{"smtp", "smtp"}));
  EXPECT_EQ(ControlFiles(), (V{}));  // the asker always removes the request

  // A priority already set is kept; an answer of two bytes is no answer.
  SRequest r;
  r["Priority:"] = SStringList("7");
  std::thread wrong(Answerer, std::cref(dispatcher_), std::string("00"));
  // The answer is in the file by now, yet Ask still fails: the bytes of the wake-up datagram
  // decide and not the contents of the request.
  EXPECT_EQ(r.Ask(function, 5), 0);
  wrong.join();
  EXPECT_EQ(Items(r.Get(SString("Priority:"))), V{"7"});
  EXPECT_EQ(ControlFiles(), (V{}));

  // Nobody answers.
  SRequest s;
  EXPECT_EQ(s.Ask(function, 0.05), 0);
  // The request was announced even though nobody took it up. Its file must still be gone once the
  // wait of 0.05 seconds is over.
  EXPECT_NE(dispatcher_.Next(), "<none>");
  EXPECT_EQ(ControlFiles(), (V{}));
}

TEST_F(Dispatch, AnswerWithoutAUsablePortRemovesTheRequest) {
  for (const char* port : {"", "0", "65536"}) {
    SRequest r;
    r["Return-Path:"] = SStringList(port);
    ASSERT_EQ(r.Write(SString("req")), 1);
    // With no port to wake, the asker cannot learn of an answer. The call reports failure and
    // deletes the request, which would otherwise stay in the control directory.
    EXPECT_EQ(r.Answer(), 0) << port;
    EXPECT_FALSE(fs::exists(Control("req"))) << port;
  }
}

// Reads the three letters after the first dot as a number in base 26, with A as zero: ABC is 0 *
// 676 + 1 * 26 + 2 = 28.
int Letters(const std::string& id) {
  const std::size_t dot = id.find('.');
  return (id[dot + 1] - 'A') * 676 + (id[dot + 2] - 'A') * 26 + (id[dot + 3] - 'A');
}

TEST_F(Dispatch, MessageIdsCountInLetters) {
  std::string previous = Str(NewMessageID());
  // The parts are 17 characters, a dot, three letters, the process id, an at sign and the 14
  // characters of the host name.
  EXPECT_EQ(previous.size(), 17 + 1 + 3 + std::to_string(::getpid()).size() + 1 + 14);
  // The process id starts at 17 + 1 + 3 = 21, directly after the letters with no separator.
  EXPECT_EQ(previous.substr(21), std::to_string(::getpid()) + "@mx.example.org");
  for (int i = 0; i < 30; ++i) {  // crosses a carry into the middle letter
    const std::string id = Str(NewMessageID());
    // Counting up by exactly one keeps two ids made in quick succession by one process apart.
    EXPECT_EQ(Letters(id), Letters(previous) + 1) << id;
    previous = id;
  }
}

TEST_F(Dispatch, MakeControlWritesTheFieldsAndNotifies) {
  SControl c(SString("M1"));
  c["Keep:"] = SStringList("x");
  SString target("SMTP <bob@example.com>");
  SString encoding("7bit");
  SString unused("");
  SStringList errors("untouched");
  // On success the error list is left alone, so a caller must look at the result and not at the
  // list.
  ASSERT_EQ(MakeControl(target, encoding, unused, &c, &errors), 1);
  EXPECT_EQ(Items(errors), V{"untouched"});
  EXPECT_EQ(dispatcher_.Next(), "M1\nAccount-Handler\nMail\n1");
  const std::string text = Slurp(Control("M1"));
  // The date cannot be known beforehand. It is taken from the object, which MakeControl fills
  // along with the file.
  const std::string date = Str(c.First(SString("Submitted-Date:")));
  // The caller's own field stays in front and the new ones follow in a fixed order. The target's
  // channel form puts it under Channel-To:.
  EXPECT_EQ(text,
            "Keep: x\r\nFunction: Account-Handler\r\nControl-Type: Mail\r\nPriority: 1\r\n"
            "Host-From: mx.example.org [127.0.0.1]\r\nSubmitted-Date: " +
                date +
                "\r\nSubmitted-Via: smtp SMTP <bob@example.com>\r\nUser-From: SMTP<>\r\n"
                "MIME-Encoding: 7bit\r\nMTA-Hops: 0\r\nChannel-To: SMTP <bob@example.com>\r\nTrace: smtp\r\n");

  SControl account(SString("M2"));
  SString name("alice");
  ASSERT_EQ(MakeControl(name, encoding, unused, &account, &errors), 1);
  // A bare name is a local account and goes under Account-To: instead, with no Channel-To: field
  // at all.
  EXPECT_EQ(Items(account.Get(SString("Account-To:"))), V{"alice"});
  EXPECT_EQ(account.Get(SString("Channel-To:")).Defined(), 0);
  EXPECT_EQ(Items(account.Get(SString("Submitted-Via:"))), V{"smtp alice"});
  (void)dispatcher_.Next();

  // The directory in this path does not exist, so writing the control has to fail.
  SControl nowhere(SString((root_ + "/missing/M3-Control").c_str()));
  EXPECT_EQ(MakeControl(name, encoding, unused, &nowhere, &errors), 0);
  // The earlier content of the list is replaced by the function, an error word and the file,
  // shortened to its id.
  EXPECT_EQ(Items(errors), (V{"MakeControl", "ControlWriteFail", "File: M3"}));
  // A control that was not written must not be announced. The datagram for M2 was taken off the
  // socket above so that it cannot be mistaken for one.
  EXPECT_EQ(dispatcher_.Next(100), "<none>");
}

TEST_F(Dispatch, MakeHeaderContentTypes) {
  SMIME report;
  report.type = "multipart";
  report.subtype = "report";
  report.typeParameters = "report-type=delivery-status";
  report.boundary = "B";
  report.encoding = "";
  SString to("SMTP <bob@example.com>");
  SString from("Mail Administrator<Postmaster@mx.example.org>");
  SString subject("Return Receipt");
  SString id("H1");
  SStringList errors;
  ASSERT_EQ(MakeHeader(to, from, subject, report, id, &errors), 1);
  SHeader h(SString("H1"));
  ASSERT_EQ(h.Read(), 1);
  // The encoding was set empty, so no Content-Transfer-Encoding: field is written.
  EXPECT_EQ(Items(h.Keys()), (V{"To:", "From:", "Reply-To:", "Subject:", "Date:", "Message-ID:", "MIME-Version:",
                                "Content-Type:"}));
  // The channel name and the angle brackets belong to the target's form and are taken off for the
  // header.
  EXPECT_EQ(Items(h.Get(SString("To:"))), V{"bob@example.com"});
  EXPECT_EQ(Items(h.Get(SString("Message-ID:"))), V{"<H1>"});
  // The boundary goes on a folded line of its own, which is why the value holds a line break and
  // two tabs.
  EXPECT_EQ(Items(h.Get(SString("Content-Type:"))),
            V{"multipart/report;report-type=delivery-status;\r\n\t\tBoundary=\"B\""});

  SMIME plain;
  plain.type = "";
  plain.encoding = "";
  SString id2("H2");
  ASSERT_EQ(MakeHeader(to, from, subject, plain, id2, &errors), 1);
  ASSERT_EQ(h.Read(SString("H2")), 1);
  // An empty type falls back to text/plain instead of leaving the field out.
  EXPECT_EQ(Items(h.Get(SString("Content-Type:"))), V{"text/plain"});
  EXPECT_EQ(h.Get(SString("Content-Transfer-Encoding:")).Defined(), 0);

  ::setenv("Kestrune", (root_ + "/missing").c_str(), 1);
  SString id3("H3");
  EXPECT_EQ(MakeHeader(to, from, subject, plain, id3, &errors), 0);
  EXPECT_EQ(Items(errors), (V{"MakeHeader", "HeaderWriteFail", "File: H3"}));
}

// Builds total lines of which the first ones, as many as quoted says, start with the mark.
std::vector<std::string> Quoted(int quoted, int total, char mark) {
  std::vector<std::string> v;
  for (int i = 0; i < total; ++i) v.push_back(i < quoted ? std::string(1, mark) + " text" : "text");
  return v;
}

TEST(FindSkip, Table) {
  struct Case {
    std::vector<std::string> lines;
    char expected;
  };
  // The mark must start more than half the lines plus two: for 11 lines that is 5 + 2 = 7, so 9
  // marked lines pass. For 12 lines the limit is 6 + 2 = 8.
  const Case cases[] = {
      {Quoted(9, 11, '>'), '>'},  {Quoted(7, 11, '>'), 0},  // 7 does not exceed 5 + 2
      {Quoted(10, 10, '>'), 0},                             // ten lines are too few
      {Quoted(20, 20, 'a'), 0},                             // letters never quote
      {Quoted(12, 12, ']'), ']'}, {std::vector<std::string>(12, ""), 0},
  };
  for (const Case& c : cases) {
    SStringList l = List(c.lines);
    EXPECT_EQ(FindSkip(l), c.expected) << c.lines.size();
  }
}

TEST(ExtractFields, BracketedFieldsAndContinuations) {
  // A single line without brackets does not end a field, so [c] still belongs to Error-Text. Two
  // such lines do, and [d] is dropped. A value runs to the last closing bracket of its line, which
  // gives "v] tail".
  SString plain("Error-Text: [a]\r\n   [b]\r\nnoise\r\n [c]\r\nx\r\ny\r\n [d]\r\nName: [v] tail]");
  EXPECT_EQ(Str(ExtractFields(plain)), "Error-Text a\r\nError-Text b\r\nError-Text c\r\nName v] tail");
  // An empty line ends the field at once.
  SString gap("A: [1]\r\n\r\n [2]");
  EXPECT_EQ(Str(ExtractFields(gap)), "A 1");

  // Quoted text: the quoting character is found and skipped, whatever it is.
  for (const char mark : {'>', ']', '^', '-', '\\', '|'}) {
    // Twelve lines are needed because ten are too few for a quoting mark to be found. Several of
    // these marks have a meaning of their own in regular expressions, so they must be taken
    // literally.
    std::string text;
    for (int i = 0; i < 12; ++i)
      text += std::string(1, mark) + std::string(1, mark) + " Field-" + std::to_string(i) + ": [v]\r\n";
    SString t(text.c_str());
    const SStringList out = ExtractFields(t).SplitExact(SString("\r\n"));
    // All twelve fields must come out, so no line is lost with the doubled mark in front of it.
    ASSERT_EQ(out.Items(), 12) << mark;
    EXPECT_EQ(Str(out.Get(11)), "Field-11 v") << mark;
  }
}

TEST_F(Dispatch, ErrorRequestOnTheMessagesOwnControl) {
  SControl c(SString("E1"));
  c["Control-Type:"] = SStringList("Mail");
  c["Priority:"] = SStringList("1");
  SString where("Deliver");
  SString word("NoRoute");
  SStringList texts = List({"no route", "to host"});
  // ProcessError turns a nonzero errno into an Error-Number: field. It is cleared first, or a
  // leftover from an earlier call would change the exact text expected below.
  errno = 0;
  ProcessError(c, where, word, texts);
  // The function is changed to the error handler, while the message keeps its own type and
  // priority.
  EXPECT_EQ(dispatcher_.Next(), "E1\nError-Handler\nMail\n1");
  EXPECT_EQ(Slurp(Control("E1")),
            "Control-Type: Mail\r\nPriority: 1\r\nFunction: Error-Handler\r\nError: smtp:NoRoute (Deliver)\r\n"
            "Error-Text: no route\r\nError-Text: to host\r\nAction: failed\r\nTrace: smtp\r\n");

  SControl d(SString("E2"));
  // errno is set directly before the call because library calls in between may change it.
  errno = EACCES;
  ProcessError(d, where, word, texts);
  EXPECT_EQ(Items(d.Get(SString("Error-Number:"))), V{std::to_string(EACCES)});
  (void)dispatcher_.Next();

  // Without a file name nothing can be written: the fields go to stderr.
  SControl nameless;
  testing::internal::CaptureStderr();
  errno = 0;
  ProcessError(nameless, where, word, texts);
  // The same fields appear as would have gone into the file, closed by an additional newline, so
  // the error is not lost.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Function: Error-Handler\r\nError: smtp:NoRoute (Deliver)\r\nError-Text: no route\r\n"
            "Error-Text: to host\r\nAction: failed\r\nTrace: smtp\r\n\n");
  EXPECT_EQ(nameless.GetError(), kMtaErrNoFilename);
}

TEST_F(Dispatch, NewErrorRequestsGetIdsOfTheirOwn) {
  SString where("Deliver");
  SString word("NoRoute");
  SStringList texts("t");
  errno = 0;
  ProcessError(where, word, texts);
  const std::string first = dispatcher_.Next();
  SControl handled;
  // A trace without the error handler lets this call make a request of its own, as ProcessError
  // does.
  handled["Trace:"] = SStringList("smtp");
  ProcessNotifyError(handled, where, word, texts);
  const std::string second = dispatcher_.Next();
  const std::string a = first.substr(0, first.find('\n'));
  const std::string b = second.substr(0, second.find('\n'));
  EXPECT_EQ(first.substr(a.size()), "\nError-Handler\nError\n1");
  // The number after the last dot goes up by one between the two requests, so the second does not
  // overwrite the first.
  EXPECT_EQ(std::stoi(b.substr(b.rfind('.') + 1)), std::stoi(a.substr(a.rfind('.') + 1)) + 1);
  SControl request(SString(a.c_str()));
  ASSERT_EQ(request.Read(), 1);
  // A new request carries no Action: field, unlike an error set on a message's own control.
  EXPECT_EQ(Items(request.Keys()),
            (V{"Function:", "Control-Type:", "Priority:", "Error:", "Error-Text:", "Trace:"}));

  // The error handler has seen this message already: one line, no request.
  handled["Trace:"].Push("Error-Handler");
  SStringList two = List({"a", "b"});
  testing::internal::CaptureStderr();
  ProcessNotifyError(handled, where, word, two);
  const std::string line = testing::internal::GetCapturedStderr();
  // The first 14 characters vary and are not compared. The texts follow one another without a
  // separator.
  EXPECT_EQ(line.substr(14), ":smtp:ProcessNotifyError:ab\n");
  EXPECT_EQ(dispatcher_.Next(100), "<none>");
  // The two files are those of the earlier requests; the third call added none.
  EXPECT_EQ(ControlFiles().size(), 2U);
}

}  // namespace

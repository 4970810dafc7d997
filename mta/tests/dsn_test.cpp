// Delivery status notifications: the report message of each kind, byte for
// byte, and the cases in which no report is made.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "mta/dbfile.h"
#include "mta/spool.h"
#include "mta_test_util.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

// Sets up message R1 with a header and a body, and a registry with the text for one error word. A
// test fills a control for R1, asks for a report and finds it as a new message in the same spool.
// No dispatcher port is given, so the announcements reach nobody.
class Dsn : public testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("dsn");
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"/messages", "/control", "/registry"}) fs::create_directories(root_ + d);
    ::setenv("Kestrune", root_.c_str(), 1);
    ::setenv("KALVOR_REGISTRY", (root_ + "/registry").c_str(), 1);
    ::setenv("ModuleName", "smtp", 1);
    ::setenv("HostName", "mx.example.org", 1);
    ::setenv("DoDSN", "yes", 1);
    ::unsetenv("DispatchSocket");
    // Error texts are kept in a table named after the module, under the key Error-Text. The error
    // field "smtp:NoRoute (Deliver)" holds both names needed to find one.
    Sdbfile texts(SString("smtp"), 1);
    ASSERT_EQ(texts.Open(SString("/Error-Text"), 1), 1);
    // The second item is the sentence that appears in the failure report's explanation.
    ASSERT_EQ(texts.Set(SString("NoRoute"), List({"No route", "There is no route to the host"})), 1);
    // The header file holds no empty line at its end. The report has to add the one that separates
    // header from body.
    std::ofstream(root_ + "/messages/R1-Header", std::ios::binary)
        << "From: sender@example.com\r\nSubject: hi\r\n";
    std::ofstream(root_ + "/messages/R1-Body", std::ios::binary) << "Hello\r\n";
  }
  void TearDown() override {
    for (const char* v : {"Kestrune", "KALVOR_REGISTRY", "ModuleName", "HostName", "DoDSN"}) ::unsetenv(v);
    fs::remove_all(root_);
  }
  // The reported message's control, as a module leaves it.
  static void Fill(SControl& c) {
    // Sets what every kind of report draws on, with no recipient fields: each test adds those,
    // because they decide whether a report is due.
    c["Error:"] = SStringList("smtp:NoRoute (Deliver)");
    c["Error-Text:"] = SStringList("host unreachable");
    c["User-From:"] = SStringList("SMTP<sender@example.com>");
    c["Host-From:"] = SStringList("client.example.com [10.0.0.1]");
    c["Submitted-Date:"] = SStringList("Mon, 14 Dec 2026 10:00:00 +0000");
    // ENVID comes back in the report as Original-Envelope-ID.
    c["MAIL-Exts:"] = SStringList("ENVID=abc123");
  }
  // The ids of the messages other than R1.
  std::vector<std::string> Reports() const {
    std::vector<std::string> ids;
    for (const auto& e : fs::directory_iterator(root_ + "/messages")) {
      const std::string name = e.path().filename();
      // "-Header" has seven characters. The length is tested first because a shorter name would
      // make the subtraction wrap around and substr throw.
      if (name.size() > 7 && name.substr(name.size() - 7) == "-Header" && name != "R1-Header")
        ids.push_back(name.substr(0, name.size() - 7));
    }
    return ids;
  }
  std::string root_;
};

// One kind of report: the action asked for, the control fields that lead to it, and the parts of
// the resulting message that differ from kind to kind.
struct Kind {
  const char* action;
  // The end of a key matters: the failed and delayed rows give their RCPT-Exts with a colon, the
  // other three with an exclamation mark.
  std::vector<std::pair<std::string, std::vector<std::string>>> fields;
  const char* subject;
  // This is the text for human readers, in the first part of the report.
  std::string explanation;
  // This belongs to the second part, for programs. It is empty for the expanded kind, which names
  // no recipient.
  std::string recipients;
  std::string returned;
};

const std::string kReturnedHeader = "From: sender@example.com\r\nSubject: hi\r\n";
// The empty line between the two pieces is not in either file of R1.
const std::string kReturnedAll = kReturnedHeader + "\r\nHello\r\n";

TEST_F(Dsn, EveryKindByteForByte) {
  // In the failed row the second recipient asked for NEVER and so is missing from the result, and
  // "ret=hdrs" reduces the returned message to its header. "Delivered" with a capital shows that
  // the action's letter case is ignored. In that row both recipients appear in the text, but only
  // carol has a status entry.
  const Kind kinds[] = {
      {"failed",
       {{"RCPT-Exts:", {"NOTIFY=FAILURE ORCPT=rfc822;bob@example.org", "NOTIFY=NEVER"}},
        {"Account-To:", {"acct bob", "acct nobody"}},
        {"Diagnostic-Code:", {" 550 no such user"}},
        {"MAIL-Exts:", {"ENVID=abc123 ret=hdrs"}}},
       "Mail System Error - Returned Mail",
       "This Message was undeliverable due to the following reason:\r\n\r\nThere is no route to the host\r\n"
       "host unreachable\r\n\r\nPlease reply to Postmaster@mx.example.org\r\n"
       "if you feel this message to be in error.\r\nextra\r\n\r\n",
       "Original-Recipient: rfc822;bob@example.org\r\nFinal-Recipient: bob\r\n"
       "Diagnostic-Code:  550 no such user\r\nAction: failed \r\nStatus: 5.2.0\r\nLast-Attempt-Date: DATE\r\n\r\n",
       kReturnedHeader},
      {"Delivered",
       {{"RCPT-Exts!", {"NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;carol@example.org"}},
        {"Deliver-To!", {"local carol", "local other"}}},
       "Return Receipt",
       "This Message was delivered to the following recipients:\r\nlocal carol\r\nlocal other\r\nextra\r\n",
       "Original-Recipient: rfc822;carol@example.org\r\nFinal-Recipient: carol\r\nAction: delivered \r\n",
       kReturnedAll},
      {"relayed",
       {{"RCPT-Exts!", {"NOTIFY=SUCCESS", "NOTIFY=FAILURE"}},
        {"Channel-To:", {"SMTP relay.example.net"}},
        {"Channel-To!", {"SMTP a@example.net", "SMTP dave@example.net"}}},
       "Return Receipt - Relayed Mail",
       "This Message was relayed to a mail server which does not have\r\n"
       "the ability to return notifications about delivery\r\nHost to which this message was relayed:\r\n"
       "SMTP relay.example.net\r\nextra\r\n",
       "Remote-Recipient: dave@example.net\r\nAction: relayed \r\n",
       kReturnedAll},
      {"delayed",
       {{"RCPT-Exts:", {"NOTIFY=DELAY,FAILURE"}}, {"Account-To:", {"acct erin"}}},
       "Mail System Temporary Error - Delayed Mail",
       "This Message is being held atmx.example.orgdue temporary unavailability of resources.\r\n"
       "Please do not send it again, unless a permanent failure message is returned\r\nextra\r\n",
       "Final-Recipient: erin\r\nAction: delayed \r\n",
       kReturnedAll},
      {"expanded",
       {{"RCPT-Exts!", {"NOTIFY=SUCCESS"}}},
       "Return Receipt",
       "This Message was expanded for the following recipients atmx.example.org\r\n"
       "This notification does not mean that it reached its final destination(s).\r\n"
       "You may get additional notification(s) from the final destination\r\nextra\r\n",
       "",
       kReturnedAll},
  };
  for (const Kind& k : kinds) {
    // The previous kind's report is removed first, so that the one found afterwards must come from
    // this round.
    for (const std::string& id : Reports()) {
      SControl old(SString(id.c_str()));
      (void)old.RemoveMessage();
    }
    // A fresh control for each kind keeps the fields of one row from leaking into the next.
    SControl c(SString("R1"));
    Fill(c);
    // A row's fields replace those from Fill, as the failed row does with MAIL-Exts.
    for (const auto& [key, values] : k.fields) c[SString(key.c_str())] = List(values);
    SStringList errors;
    ASSERT_EQ(c.MakeDSN(SString(k.action), SString("extra"), &errors), 1) << k.action;
    const std::vector<std::string> ids = Reports();
    ASSERT_EQ(ids.size(), 1U) << k.action;
    const std::string id = ids[0];

    SHeader h(SString(id.c_str()));
    ASSERT_EQ(h.Read(), 1);
    EXPECT_EQ(Items(h.Get(SString("To:"))), V{"sender@example.com"});
    EXPECT_EQ(Items(h.Get(SString("From:"))), V{"Mail Administrator<Postmaster@mx.example.org>"});
    EXPECT_EQ(Items(h.Get(SString("Subject:"))), V{k.subject}) << k.action;
    const std::string type = Str(h.First(SString("Content-Type:")));
    const std::string prefix = "multipart/report;report-type=delivery-status;\r\n\t\tBoundary=\"";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    // The boundary is new in each report, so it is cut out of the header: what is left after the
    // prefix, less the closing quote.
    const std::string boundary = type.substr(prefix.size(), type.size() - prefix.size() - 1);

    std::string body = Slurp(root_ + "/messages/" + id + "-Body");
    // The time of the last attempt changes from run to run. The pattern stops at the carriage
    // return, so just the date is replaced.
    body = std::regex_replace(body, std::regex("Last-Attempt-Date: [^\r]*"), "Last-Attempt-Date: DATE");
    const std::string b = "--" + boundary + "\r\n";
    // Three parts follow one another: the explanation, the delivery status and the returned
    // message. Each opens with the boundary line, and the last boundary carries two more dashes to
    // end the whole.
    EXPECT_EQ(body, b + "Content-Type: text/plain\r\n\r\n" + k.explanation + b +
                        "Content-Type: message/delivery-status\r\nContent-Disposition: attachment\r\n\r\n"
                        "\r\nReporting-MTA: dns;mx.example.org\r\nOriginal-Envelope-ID: abc123\r\n"
                        "Received-From-MTA: dns; client.example.com [10.0.0.1]\r\n"
                        "Arrival-Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n" +
                        k.recipients + "\r\n" + b +
                        "Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" + k.returned +
                        "--" + boundary + "--\r\n\r\n")
        << k.action;

    SControl report(SString(id.c_str()));
    ASSERT_EQ(report.Read(), 1);
    // The report gets a control like any new message, with Error-Msg-Type: added to mark it as
    // returned mail.
    EXPECT_EQ(Items(report.Keys()),
              (V{"Function:", "Control-Type:", "Priority:", "Error-Msg-Type:", "Host-From:", "Submitted-Date:",
                 "Submitted-Via:", "User-From:", "MIME-Encoding:", "MTA-Hops:", "Channel-To:", "Trace:"}));
    EXPECT_EQ(Items(report.Get(SString("Channel-To:"))), V{"SMTP <sender@example.com>"});
    // The report goes out with the null return path. A failure to deliver it then causes no
    // further report, as the null case in the next test shows.
    EXPECT_EQ(Items(report.Get(SString("User-From:"))), V{"SMTP<>"});
    EXPECT_EQ(Items(report.Get(SString("Error-Msg-Type:"))), V{"ReturnMessage"});
  }
}

TEST_F(Dsn, NoReportWhenNoneIsDue) {
  struct Case {
    const char* why;
    const char* action;
    const char* key;
    const char* value;
  };
  // Each row spoils one condition of a report that would otherwise be sent. In the second, NEVER
  // wins although FAILURE is listed too, and its letter case does not matter. In the fourth, a
  // delay needs FAILURE among the recipient's wishes.
  const Case cases[] = {
      {"reports are off", "failed", "DoDSN", "no"},
      {"the only recipient said NEVER", "failed", "RCPT-Exts:", "NOTIFY=never,FAILURE"},
      {"the null return path", "failed", "User-From:", "SMTP<>"},
      {"a delay is reported only to those who asked for failures", "delayed", "RCPT-Exts:", "NOTIFY=SUCCESS"},
      {"no kind of report", "bounced", "RCPT-Exts:", "NOTIFY=FAILURE"},
  };
  for (const Case& c : cases) {
    SControl reported(SString("R1"));
    Fill(reported);
    // This makes a report due, so that the row's own value is what prevents it.
    reported["RCPT-Exts:"] = SStringList("NOTIFY=FAILURE");
    // DoDSN is a setting in the environment, while the other keys are fields of the control.
    if (std::string(c.key) == "DoDSN") ::setenv("DoDSN", c.value, 1);
    else reported[SString(c.key)] = SStringList(c.value);
    SStringList errors;
    // Having nothing to send counts as success. A caller cannot tell from the result whether a
    // report was made.
    EXPECT_EQ(reported.MakeDSN(SString(c.action), SString(""), &errors), 1) << c.why;
    EXPECT_EQ(Reports(), V{}) << c.why;
    ::setenv("DoDSN", "yes", 1);
  }
  ::unsetenv("DoDSN");
  SControl reported(SString("R1"));
  Fill(reported);
  reported["RCPT-Exts:"] = SStringList("NOTIFY=FAILURE");
  SStringList errors;
  // A setting that is missing altogether turns reports off, just as "no" does.
  EXPECT_EQ(reported.MakeDSN(SString("failed"), SString(""), &errors), 1);
  EXPECT_EQ(Reports(), V{});
}

TEST_F(Dsn, StatusFromTheDiagnostic) {
  struct Case {
    const char* diagnostic;
    const char* status;
  };
  // White space before the code counts: 550 after a space gives 5.2.0, and the same code at the
  // very start gives 5.0.0. The tab before 452 works like the space and leads to 4.3.1.
  for (const Case& c :
       {Case{" 550 no such user", "5.2.0"}, Case{"550 no such user", "5.0.0"}, Case{"\t452 full", "4.3.1"}}) {
    for (const std::string& id : Reports()) {
      SControl old(SString(id.c_str()));
      (void)old.RemoveMessage();
    }
    SControl reported(SString("R1"));
    Fill(reported);
    reported["RCPT-Exts:"] = SStringList("NOTIFY=FAILURE");
    reported["Diagnostic-Code:"] = SStringList(c.diagnostic);
    SStringList errors;
    ASSERT_EQ(reported.MakeDSN(SString("failed"), SString(""), &errors), 1);
    ASSERT_EQ(Reports().size(), 1U);
    const std::string body = Slurp(root_ + "/messages/" + Reports()[0] + "-Body");
    // The line breaks on both sides make this match the complete line and not the beginning of a
    // longer status.
    EXPECT_NE(body.find(std::string("\r\nStatus: ") + c.status + "\r\n"), std::string::npos) << c.diagnostic;
  }
}

TEST_F(Dsn, ADeferralADayAfterTheLastNoticeSendsADelayedOne) {
  SControl c(SString("R1"));
  Fill(c);
  c["Host-To:"] = SStringList("relay.example.net");
  // FAILURE is enough for a delay notice; DELAY need not be asked for.
  c["RCPT-Exts:"] = SStringList("NOTIFY=FAILURE");
  c["Last-Delayed-DSN-Date:"] = SStringList("Mon, 14 Dec 2026 10:00:00 +0000");
  // Defer works on a control that is already in the spool, so the file has to be written first.
  ASSERT_EQ(c.Write(), 1);
  ASSERT_EQ(c.Defer(), 1);
  ASSERT_EQ(Reports().size(), 1U);
  SHeader h(SString(Reports()[0].c_str()));
  ASSERT_EQ(h.Read(), 1);
  // Defer makes the report by itself; the test never calls MakeDSN.
  EXPECT_EQ(Items(h.Get(SString("Subject:"))), V{"Mail System Temporary Error - Delayed Mail"});
  // The date moved on: deferring again at once sends nothing more.
  SControl again(SString((root_ + "/deferred/smtp/relay.example.net/R1-Control").c_str()));
  ASSERT_EQ(again.Read(), 1);
  // The new date has to be in the file itself, because the next attempt starts from what is read
  // there.
  EXPECT_NE(Str(again.First(SString("Last-Delayed-DSN-Date:"))), "Mon, 14 Dec 2026 10:00:00 +0000");
  ASSERT_EQ(again.Defer(), 1);
  // The count is still one, so a message deferred many times in a day does not flood its sender
  // with notices.
  EXPECT_EQ(Reports().size(), 1U);
}

}  // namespace

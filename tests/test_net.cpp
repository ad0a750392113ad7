// The network reporters against real TCP peers on 127.0.0.1, served from a
// thread of the test itself (tests/support/peer.h).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/version.h"
#include "config/config.h"
#include "net/net.h"
#include "support/network.h"
#include "tests/support/peer.h"

namespace {

using quorvel::answering;
using quorvel::bound_socket;
using quorvel::citizen_weather_send;
using quorvel::hanging_up;
using quorvel::http_request_url;
using quorvel::loopback_address;
using quorvel::net_time_limits;
using quorvel::peer_script;
using quorvel::refusing_port;
using quorvel::station_config;
using quorvel::tcp_peer;
using testing::HasSubstr;
using testing::StartsWith;

// Short limits so that the tests of silent peers end quickly.
constexpr net_time_limits quick{500, 300};

// A listener whose accept queue is full and never drained: a connect to it
// gets no answer at all, as from a host that has vanished.
class full_listener {
 public:
  // bound_socket() writes the port through the pointer while it makes the descriptor, so port() is
  // already right when the constructor body builds the address.
  full_listener() : fd_(bound_socket(&port_)) {
    // Even with a backlog of 0 the kernel queues a connection or so, so the loop below has to fill
    // the queue before a connect can hang.
    EXPECT_EQ(listen(fd_, 0), 0);
    const sockaddr_in address = loopback_address(port());
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, so that connect() returns at once and the wait is left to poll() with its
      // own limit. A blocking connect to the full queue would hold up the test itself.
      const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      // Stored before the connect, so the destructor closes this socket whichever way the loop
      // ends, the early return included.
      clients_.push_back(client);
      // Zero means the connection was made on the spot and has taken a place in the queue.
      // Otherwise the attempt is still under way and poll() finds out what becomes of it.
      if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        continue;
      }
      pollfd p{client, POLLOUT, 0};
      // poll() returns 0 when 200 ms pass with neither a connection nor an error. Any other result
      // means that this attempt was settled, and the next client tries.
      if (poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
    }
    // Reached only if all eight attempts were settled. The test then fails here instead of running
    // against a listener that still answers.
    ADD_FAILURE() << "the accept queue never filled";
  }
  ~full_listener() {
    for (int client : clients_) close(client);
    close(fd_);
  }
  // An int, as the port of a server entry is, so that tests can put it straight into
  // config_with().
  int port() const { return static_cast<int>(port_); }

 private:
  unsigned port_ = 0;  // before fd_: set while fd_ is made
  int fd_;
  // The connections that fill the queue and the one left hanging. They stay open for the life of
  // the listener, so that it keeps giving no answer.
  std::vector<int> clients_;
};

struct server_entry {
  std::string host;
  int port;
};

// Builds a configuration that lists the servers in the order given, which is the order the sender
// is expected to try them in. No passcode is set, so the expected logins carry "pass -1". The list
// must fit into aprs_servers; the longest one used here has three entries.
station_config config_with(const std::vector<server_entry>& servers, const char* id = "CW0000") {
  station_config config{};
  std::snprintf(config.citizen_weather_id, sizeof config.citizen_weather_id, "%s", id);
  for (const server_entry& server : servers) {
    // The count is both the index of the next free slot and, once raised, the number of valid
    // entries.
    quorvel::aprs_server& entry = config.aprs_servers[config.aprs_server_count++];
    std::snprintf(entry.host, sizeof entry.host, "%s", server.host.c_str());
    entry.port = server.port;
  }
  return config;
}

// Runs `call` with standard error captured; returns its result and the text.
template <typename Call>
std::pair<int, std::string> with_stderr(Call call) {
  // Google Test allows one capture of standard error at a time, so `call` must not start another,
  // and each capture has to be ended before the next begins.
  testing::internal::CaptureStderr();
  // Kept in a variable so that the call is over, and has written all its messages, before the
  // capture is read.
  const int result = call();
  return {result, testing::internal::GetCapturedStderr()};
}

// ---------------------------------------------------------------------------
// The texts that go out
// ---------------------------------------------------------------------------

TEST(NetTexts, LoginLineCarriesThePasscodeAndShowsItMasked) {
  // Shared tail of the login lines. The version comes from the program's own constant, so a new
  // release does not break these tests.
  const std::string vers = " vers quorvel " + std::string(quorvel::version) + "\n";
  // Without a passcode, or with an empty one, the login carries -1.
  EXPECT_EQ(quorvel::aprs_login_line("CW0000"), "user CW0000 pass -1" + vers);
  EXPECT_EQ(quorvel::aprs_login_line("CW0000", ""), "user CW0000 pass -1" + vers);
  EXPECT_EQ(quorvel::aprs_login_line("DL1ABC", "23456"), "user DL1ABC pass 23456" + vers);
  // The third argument asks for the form that is meant to be shown: a real passcode turns into
  // three asterisks, whatever its length.
  EXPECT_EQ(quorvel::aprs_login_line("DL1ABC", "23456", true), "user DL1ABC pass ***" + vers);
  // A passcode of -1 is no secret, so the masked form leaves it readable, also when it stands in
  // for an empty one.
  EXPECT_EQ(quorvel::aprs_login_line("CW0000", "-1", true), "user CW0000 pass -1" + vers);
  EXPECT_EQ(quorvel::aprs_login_line("CW0000", "", true), "user CW0000 pass -1" + vers);
}

TEST(NetTexts, ReportLineAppendsOneLineEnd) {
  EXPECT_EQ(quorvel::aprs_report_line("CW0000>APRS:_x"), "CW0000>APRS:_x\n");
  // The line end is added without a look at the text, so a report that already ends in one gets a
  // second. Refusing such reports is left to the sender, as ReportWithALineBreakIsRefusedUnsent
  // shows.
  EXPECT_EQ(quorvel::aprs_report_line("CW0000>APRS:_x\n"), "CW0000>APRS:_x\n\n");
  EXPECT_EQ(quorvel::aprs_report_line(""), "\n");
}

TEST(NetTexts, RequestHasBlankSeparatedRequestLineAndHostHeader) {
  // The request is HTTP/1.0 without a keep-alive header, so the end of the answer's body can be
  // marked by the server closing the connection.
  EXPECT_EQ(quorvel::http_request_text("/upload.php?ID=WUID&tempf=72.5", "upload.example"),
            "GET /upload.php?ID=WUID&tempf=72.5 HTTP/1.0\r\nHost: upload.example\r\n\r\n");
  // The target is put in as it stands. An empty one leaves the two blanks around it side by side
  // and is not replaced by "/".
  EXPECT_EQ(quorvel::http_request_text("", "h"), "GET  HTTP/1.0\r\nHost: h\r\n\r\n");
}

// The one judge of an upload's answer, for the plain HTTP request and the
// HTTPS uploads of quorvel publish alike, by each server's own rule.
TEST(NetTexts, UploadAnswerJudge) {
  using enum quorvel::upload_server;
  // One answer and its verdict. The rows pin down a rule for each server: weather_underground
  // wants a 2xx status and a body that is just "success" once trimmed, awekas wants "OK",
  // weathercloud wants "200" in the body too, openweathermap takes 204 but not 200, wow and windy
  // go by the status, and pwsweather needs its page searched for a refusal.
  struct row {
    quorvel::upload_server server;
    long status;
    const char* body;
    const char* failure;  // empty: accepted
  };
  // clang-format off
  const row rows[] = {
    {weather_underground, 200, "success\n",                     ""},
    {weather_underground, 200, "  success \r\n",                ""},
    {weather_underground, 204, "success",                       ""},
    {weather_underground, 200, "",                              "upload refused: HTTP 200"},
    {weather_underground, 204, "",                              "upload refused: HTTP 204"},
    {weather_underground, 200, "successful",                    "upload refused: HTTP 200: successful"},
    {weather_underground, 200, "success INVALID later",         "upload refused: HTTP 200: success INVALID later"},
    {weather_underground, 200, "INVALIDPASSWORDID|Password or key and/or id are incorrect\n",
     "upload refused: HTTP 200: INVALIDPASSWORDID|Password or key and/or id are incorrect"},
    {weather_underground, 200, "\r\n  ERROR: bad date\r\nmore", "upload refused: HTTP 200: ERROR: bad date"},
    {weather_underground, 401, "unauthorized\nmore",            "upload refused: HTTP 401: unauthorized"},
    {weather_underground, 500, "success",                       "upload refused: HTTP 500: success"},
    {weather_underground, 302, "",                              "upload refused: HTTP 302"},
    {weather_underground, 200, "\x1b[2Jbad",                    "upload refused: HTTP 200: ?[2Jbad"},
    // PWSweather answers 200 with a page either way; its refusals as served.
    {pwsweather, 200, "<html>\nData Logged and posted in METAR mirror.\n</html>", ""},
    {pwsweather, 200, "",                                       ""},
    {pwsweather, 200, "<html><body>\n  ERROR: Not a vailid Station ID\n</body>",
     "upload refused: HTTP 200: ERROR: Not a vailid Station ID"},
    {pwsweather, 200, "ERROR: Not a vailid Station ID/Password",
     "upload refused: HTTP 200: ERROR: Not a vailid Station ID/Password"},
    {pwsweather, 200, "dateutc parameter is not in proper format: YYYY-MM-DD HH:ii:ss\r\n"
                      "Data parameters invalid, NOT logged.",
     "upload refused: HTTP 200: Data parameters invalid, NOT logged."},
    {pwsweather, 200, "Invalid API key",                       "upload refused: HTTP 200: Invalid API key"},
    {pwsweather, 401, "Unauthorized",                          "upload refused: HTTP 401: Unauthorized"},
    {wow,        200, "{}",                                    ""},
    {wow,        200, R"({"type":"Feature","geometry":{}})",   ""},
    {wow,        403, "You do not have permission to view this directory or page.",
     "upload refused: HTTP 403: You do not have permission to view this directory or page."},
    {wow,        429, "The custom error module does not recognize this error.",
     "upload refused: HTTP 429: The custom error module does not recognize this error."},
    {wow,        400, "Bad Request",                           "upload refused: HTTP 400: Bad Request"},
    {windy,      200, "",                                      ""},
    {windy,      200, "Windy Success",                         ""},
    {windy,      400, R"({"message":["wrong password"],"error":"Bad Request","statusCode":400})",
     R"(upload refused: HTTP 400: {"message":["wrong password"],"error":"Bad Request","statusCode":400})"},
    {windy,      409, "",                                      "upload refused: HTTP 409"},
    {windy,      429, R"({"retry_after":"2026-03-15T12:35:00Z"})",
     R"(upload refused: HTTP 429: {"retry_after":"2026-03-15T12:35:00Z"})"},
    {awekas,     200, "OK",                                    ""},
    {awekas,     200, "OK\r\n",                                ""},
    {awekas,     200, "Benutzer/Passwort Fehler",              "upload refused: HTTP 200: Benutzer/Passwort Fehler"},
    {awekas,     200, "too many requests - try again later",
     "upload refused: HTTP 200: too many requests - try again later"},
    {awekas,     500, "OK",                                    "upload refused: HTTP 500: OK"},
    {openweathermap, 204, "",                                  ""},
    {openweathermap, 200, "",                                  "upload refused: HTTP 200"},
    {openweathermap, 401, R"({"cod":401,"message":"Invalid API key."})",
     R"(upload refused: HTTP 401: {"cod":401,"message":"Invalid API key."})"},
    {weathercloud, 200, "200",                                 ""},
    {weathercloud, 200, "401",                                 "upload refused: HTTP 200: 401"},
    {weathercloud, 429, "",                                    "upload refused: HTTP 429"},
    {weathercloud, 500, "200",                                 "upload refused: HTTP 500: 200"},
  };
  // clang-format on
  for (const row& r : rows) {
    // An empty result means that the upload was accepted. Otherwise the text names the status and,
    // if the body has one, a trimmed line of it: the first with content, or for pwsweather the
    // line that holds the refusal. Control characters come out as question marks, so a server
    // cannot steer the terminal.
    const quorvel::maybe_failure refused =
        quorvel::upload_answer_failure(r.server, r.status, r.body);
    EXPECT_EQ(refused ? refused->text : "", r.failure)
        << static_cast<int>(r.server) << " " << r.status << " " << r.body;
  }
  // The quoted part of the body is cut at 200 characters. The prefix has 26, so a body of 1000
  // gives a message of 226.
  EXPECT_EQ(
      quorvel::upload_answer_failure(weather_underground, 400, std::string(1000, 'x'))->text.size(),
      std::string("upload refused: HTTP 400: ").size() + 200);
}

// An answer over plain HTTP: its status line and body, then the judge.
TEST(NetTexts, HttpAnswerVerdicts) {
  // The function is told no server and judges by the word "success", so a 200 without a body is
  // refused. The rows also show that bare LF line ends and a missing reason phrase are taken,
  // while a status of four digits or an HTTP/2 line is not an HTTP answer.
  struct row {
    const char* answer;
    const char* failure;  // empty: accepted
  };
  // clang-format off
  const row rows[] = {
    {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nsuccess\n", ""},
    {"HTTP/1.1 200 OK\n\nsuccess\n",      ""},
    {"HTTP/1.1 200\r\n\r\nsuccess",       ""},
    {"HTTP/1.1 200 OK\r\n",               "upload refused: HTTP 200"},
    {"HTTP/1.1 401 Unauthorized\r\n\r\n", "upload refused: HTTP 401"},
    {"HTTP/1.1 500 Internal Server Error\r\nServer: x\r\n\r\noops",
                                          "upload refused: HTTP 500: oops"},
    {"",                                  "no answer from the upload server"},
    {"HTTP/2 200\r\n\r\nsuccess",         "not an HTTP answer: HTTP/2 200"},
    {"HTTP/1.1 2000 OK\r\n\r\n",          "not an HTTP answer: HTTP/1.1 2000 OK"},
    {"success\n",                         "not an HTTP answer: success"},
    {"\x1b[2J\r\n",                       "not an HTTP answer: ?[2J"},
  };
  // clang-format on
  for (const row& r : rows) {
    // The whole answer goes in as one string, head and body together. The function splits it at
    // the blank line, and without a blank line there is no body to judge.
    const quorvel::maybe_failure refused = quorvel::http_answer_failure(r.answer);
    EXPECT_EQ(refused ? refused->text : "", r.failure) << r.answer;
  }
  // The same cut at 200 characters holds for an answer without a status line: 20 characters of
  // prefix and 200 of the answer make 220.
  EXPECT_EQ(quorvel::http_answer_failure(std::string(1000, 'x'))->text.size(),
            std::string("not an HTTP answer: ").size() + 200);
}

// ---------------------------------------------------------------------------
// APRS sender
// ---------------------------------------------------------------------------

// An APRS server as the network has them: a greeting, the answer to the
// login, and then it listens, silent, while the station sends.
peer_script aprs_server(const std::string& id = "CW0000") {
  // The answer is tied to the login line for `id` without a passcode. A test that logs in with
  // another id or with a passcode has to set answer_at to match.
  peer_script script;
  script.greeting = "# aprsc 2.1.14\r\n";
  script.answer = "# logresp " + id + " unverified, server T2TEST\r\n";
  script.answer_at = quorvel::aprs_login_line(id);
  // The connection has to stay open after the login is answered. A server that closes at that
  // point counts as one that did not take the report, as the test of the bad servers below shows.
  script.after = quorvel::after_answer::stay_silent;
  return script;
}

TEST(NetAprs, DeliversLoginAndReportLine) {
  // What is handed to the sender and the bytes that must follow the login on the wire.
  struct row {
    std::string report;
    std::string report_bytes;
  };
  // Written out by hand, not made with aprs_login_line(), so that a mistake in that function
  // cannot hide on both sides of the comparison.
  const std::string login =
      "user CW0000 pass -1 vers quorvel " + std::string(quorvel::version) + "\n";
  // A real position report, an empty one, which still goes out as a bare line end, and one of 1022
  // characters, the longest that is accepted.
  const row rows[] = {
      {"CW0000>APRS,TCPIP*:@011200z5540.12N/01224.60E_",
       "CW0000>APRS,TCPIP*:@011200z5540.12N/01224.60E_\n"},
      {"", "\n"},
      {std::string(1022, 'r'), std::string(1022, 'r') + "\n"},
  };
  for (const row& r : rows) {
    // A new peer for each row, so that finish() returns the bytes of this delivery alone.
    tcp_peer peer(aprs_server());
    const station_config config = config_with({{"127.0.0.1", peer.port()}});
    const auto [result, err] =
        with_stderr([&] { return citizen_weather_send(&config, r.report.c_str(), quick); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    // An exact comparison: the login comes first, the report follows, and nothing else is sent.
    EXPECT_EQ(peer.finish(), login + r.report_bytes);
  }

  // A licensed amateur's passcode goes into the login as it is.
  peer_script verified = aprs_server();
  // aprs_server() set this to the login with -1, which the station does not send here, so the peer
  // would not recognise the login it is to answer.
  verified.answer_at = quorvel::aprs_login_line("CW0000", "23456");
  tcp_peer peer(verified);
  station_config config = config_with({{"127.0.0.1", peer.port()}});
  std::snprintf(config.citizen_weather_passcode, sizeof config.citizen_weather_passcode, "23456");
  const auto [result, err] =
      with_stderr([&] { return citizen_weather_send(&config, rows[0].report.c_str(), quick); });
  EXPECT_EQ(result, 0) << err;
  // The real digits have to be on the wire. The masked form of the login must not reach the
  // server.
  EXPECT_EQ(peer.finish(), "user CW0000 pass 23456 vers quorvel " + std::string(quorvel::version) +
                               "\n" + rows[0].report_bytes);
}

// A server that has not answered the login, or that goes before the report
// is in, has not taken it: a failure that names why, and the next server
// of the list is tried.
TEST(NetAprs, ServerThatDoesNotTakeTheReportIsLeftForTheNext) {
  const std::string login =
      "user CW0000 pass -1 vers quorvel " + std::string(quorvel::version) + "\n";
  peer_script greets_and_ends = answering(0, "", "# aprsc 2.1\r\n");  // then shutdown(SHUT_WR)
  // Five bytes are less than the login, so this peer goes away in the middle of it. Closing with
  // input still unread can make TCP reset the connection instead of ending it in order; the client
  // has to give the same reason for both.
  peer_script takes_five = answering(5, "");
  takes_five.after = quorvel::after_answer::hang_up;
  // The login is answered here, so the failure comes one step later and has a reason of its own.
  peer_script answers_and_goes = aprs_server();
  answers_and_goes.after = quorvel::after_answer::hang_up;
  // A peer that misbehaves and the reason the client has to give for it, without the address in
  // front.
  struct row {
    const char* name;
    peer_script script;
    std::string reason;
  };
  // The rows follow the course of a session: before the greeting, before the answer to the login,
  // and after it. The 0.3 s of the silent peer is the second limit of `quick`, 300 ms.
  const row rows[] = {
      {"greets, then ends writing", greets_and_ends,
       "closed the connection before answering the login"},
      {"reads a few bytes and closes", takes_five,
       "closed the connection before answering the login"},
      {"hangs up at once", hanging_up(), "closed the connection before its greeting"},
      {"silent", peer_script{}, "did not answer the login within 0.3 s"},
      {"answers the login and closes", answers_and_goes,
       "closed the connection before it took the report"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both peers run at once, because a single call has to fail at the first and go on to the
    // second.
    tcp_peer bad(r.script), good(aprs_server());
    const station_config config =
        config_with({{"127.0.0.1", bad.port()}, {"127.0.0.1", good.port()}});
    // with_stderr() hands back an int, but this call returns a whole aprs_delivery, so the capture
    // is done by hand in a lambda that runs at once.
    const auto [delivery, err] = [&] {
      testing::internal::CaptureStderr();
      const quorvel::aprs_delivery d = quorvel::citizen_weather_deliver(config, "x", quick);
      return std::pair{d, testing::internal::GetCapturedStderr()};
    }();
    EXPECT_EQ(err, "");  // it prints nothing
    EXPECT_EQ(delivery.status, quorvel::aprs_delivery_status::delivered);
    // The server that took the report is named as host and port. The port is what tells the two
    // peers apart, as both are on the same address.
    EXPECT_EQ(delivery.server, "127.0.0.1:" + std::to_string(good.port()));
    // One entry for the one server that failed, its address in front of the reason. A later
    // success does not wipe out the record of earlier failures.
    EXPECT_EQ(delivery.failures,
              std::vector<std::string>{"127.0.0.1:" + std::to_string(bad.port()) + " " + r.reason});
    // The second server gets a complete session of its own, login included, whatever the first one
    // had already received.
    EXPECT_EQ(good.finish(), login + "x\n");

    // Alone on the list: not delivered, and citizen_weather_send says why.
    tcp_peer alone(r.script);
    const station_config only = config_with({{"127.0.0.1", alone.port()}});
    const auto [result, said] =
        with_stderr([&] { return citizen_weather_send(&only, "x", quick); });
    EXPECT_EQ(result, -1);
    // citizen_weather_send() prints the same text that citizen_weather_deliver() put into its
    // failures, with a line end added.
    EXPECT_EQ(said, "127.0.0.1:" + std::to_string(alone.port()) + " " + r.reason + "\n");
  }
}

// A line break would end the report and start a line of the sender's
// choosing (a login of someone else): refused, and nothing is sent.
TEST(NetAprs, ReportWithALineBreakIsRefusedUnsent) {
  // A break in the middle, a lone CR, and a line end as the last character. The last one is
  // refused too and not trimmed, though the sender adds a line end itself.
  for (const std::string report :
       {"x\nuser EVIL pass 12345 vers x", "x\r", "ends in a line end\n"}) {
    SCOPED_TRACE(report);
    tcp_peer peer(aprs_server());
    const station_config config = config_with({{"127.0.0.1", peer.port()}});
    const auto [result, err] =
        with_stderr([&] { return citizen_weather_send(&config, report.c_str(), quick); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "APRS report holds a line break (CR or LF); refused\n");
    // The delivery function refuses the report by itself and has a status for it, so callers that
    // do not go through citizen_weather_send() are covered as well.
    EXPECT_EQ(quorvel::citizen_weather_deliver(config, report, quick).status,
              quorvel::aprs_delivery_status::line_break);
    // Checked after both calls, so it shows that neither of them sent anything to the peer,
    // although it was listed and ready to answer.
    EXPECT_EQ(peer.finish(), std::nullopt);
  }
}

// Servers that accept no connection each take the connect limit, but all
// of them together no more than the total.
TEST(NetAprs, TotalLimitBoundsTheWholeList) {
  full_listener a, b, c;
  // In milliseconds: 400 for a connect, 300 for an answer and 600 for the whole list. The first
  // server uses up 400, the second gets the 200 that are left, and nothing remains for the third.
  const net_time_limits limits{400, 300, 600};
  const station_config config =
      config_with({{"127.0.0.1", a.port()}, {"127.0.0.1", b.port()}, {"127.0.0.1", c.port()}});
  // Taken after the listeners are built, since each of them spends at least 200 ms on finding out
  // that its queue is full.
  const auto start = std::chrono::steady_clock::now();
  const auto [result, err] =
      with_stderr([&] { return citizen_weather_send(&config, "x", limits); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, -1);
  // One message for each server, also for those whose time was cut short or had run out.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  EXPECT_LT(took, std::chrono::seconds(5));  // a hang, not a speed: 1.2 s without the total
}

TEST(NetAprs, UnknownFirstServerFallsThroughToSecond) {
  const std::string expected =
      "user N0CALL pass -1 vers quorvel " + std::string(quorvel::version) + "\nwx\n";
  tcp_peer peer(aprs_server("N0CALL"));
  // Names under .invalid are reserved and never resolve, so the first entry fails in the name
  // lookup and its port plays no part.
  const station_config config =
      config_with({{"nowhere.invalid", 23}, {"127.0.0.1", peer.port()}}, "N0CALL");
  const auto [result, err] =
      with_stderr([&] { return citizen_weather_send(&config, "wx", quick); });
  EXPECT_EQ(result, 0);
  // Only the start is compared, because the resolver's own words follow and differ between systems
  // and failures.
  EXPECT_THAT(err, StartsWith("Host, nowhere.invalid, not known : "));
  // The single line belongs to the first server. The delivery to the second adds no message.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(peer.finish(), expected);
}

TEST(NetAprs, ConnectThatTimesOutCountsAsFailed) {
  // It has to be a listener that gives no answer: a closed port would refuse at once and the
  // connect limit would not come into play.
  full_listener stuck;
  tcp_peer peer(aprs_server());
  const station_config config =
      config_with({{"127.0.0.1", stuck.port()}, {"127.0.0.1", peer.port()}});
  const auto [result, err] = with_stderr([&] { return citizen_weather_send(&config, "x", quick); });
  EXPECT_EQ(result, 0);
  // The limit is the client's own 500 ms from `quick`, far shorter than the system's, yet the
  // message reads like the system's error for a timeout.
  EXPECT_EQ(err, "Cannot connect to host: 127.0.0.1 : Connection timed out\n");
  EXPECT_EQ(peer.finish(),
            "user CW0000 pass -1 vers quorvel " + std::string(quorvel::version) + "\nx\n");
}

TEST(NetAprs, NoServerReachable) {
  // Kept for the whole test, so that the three ports go on refusing while the sender tries them.
  const refusing_port a, b, c;
  // Three spellings of the loopback address show the order of the messages.
  const station_config config = config_with({{"127.0.0.1", static_cast<int>(a.port())},
                                             {"127.1", static_cast<int>(b.port())},
                                             {"127.0.1", static_cast<int>(c.port())}});
  const auto [result, err] = with_stderr([&] { return citizen_weather_send(&config, "x", quick); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err,
            "Cannot connect to host: 127.0.0.1 : Connection refused\n"
            "Cannot connect to host: 127.1 : Connection refused\n"
            "Cannot connect to host: 127.0.1 : Connection refused\n");
}

TEST(NetAprs, EmptyListTriesNothing) {
  tcp_peer peer;
  station_config config = config_with({{"127.0.0.1", peer.port()}});
  config.aprs_server_count = 0;  // the entry is there but not valid
  const auto [result, err] = with_stderr([&] { return citizen_weather_send(&config, "x", quick); });
  // Nothing delivered is a failure even if nothing was tried, and as no server failed there is no
  // message.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(peer.finish(), std::nullopt);
}

TEST(NetAprs, OverlongReportIsRefusedUnsent) {
  tcp_peer peer;
  const station_config config = config_with({{"127.0.0.1", peer.port()}});
  // One character over the limit. The report of 1022 in DeliversLoginAndReportLine is the other
  // side of the same bound.
  const std::string report(1023, 'r');
  const auto [result, err] =
      with_stderr([&] { return citizen_weather_send(&config, report.c_str(), quick); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "APRS report of 1023 characters is too long (at most 1022)\n");
  EXPECT_EQ(peer.finish(), std::nullopt);
}

// ---------------------------------------------------------------------------
// HTTP upload request
// ---------------------------------------------------------------------------

constexpr char upload_target[] =
    "/weatherstation/updateweatherstation.php?ID=WUID&PASSWORD=pw&dateutc=now&tempf=72.5"
    "&action=updateraw";
// The exact bytes the client has to send, with no port in the Host header. Its size also tells the
// peer how much to read before it answers, so a change to the request must be made here as well.
const std::string upload_request =
    std::string("GET ") + upload_target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

TEST(NetHttp, AnswerDecidesResult) {
  // The return value and the complete text on standard error; an accepted upload prints nothing.
  struct row {
    const char* answer;
    int result;
    const char* message;
  };
  // clang-format off
  const row rows[] = {
    {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nsuccess\n", 0, ""},
    {"HTTP/1.0 401 Unauthorized\r\n\r\n",    -1, "Upload server: upload refused: HTTP 401\n"},
    {"HTTP/1.1 500 Internal Server Error\r\n\r\n",
                                             -1, "Upload server: upload refused: HTTP 500\n"},
    {"HTTP/1.0 200 OK\r\n\r\nINVALIDPASSWORDID|Password or key and/or id are incorrect\n", -1,
     "Upload server: upload refused: HTTP 200: INVALIDPASSWORDID|Password or key and/or id are "
     "incorrect\n"},
  };
  // clang-format on
  for (const row& r : rows) {
    // The peer answers once it has read as many bytes as the request has, so the whole request is
    // in before the verdict goes out.
    tcp_peer peer(answering(upload_request.size(), r.answer));
    const auto [result, err] = with_stderr(
        [&] { return http_request_url("127.0.0.1", peer.port(), upload_target, quick); });
    EXPECT_EQ(result, r.result) << r.answer;
    EXPECT_EQ(err, r.message);
    EXPECT_EQ(peer.finish(), upload_request);
  }
}

TEST(NetHttp, LongAnswerIsReadUpToTheCap) {
  // White space after the word: the judge still takes it.
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\nsuccess\n" + std::string(200'000, '\n');
  // The answer is 200,027 bytes long: 19 of head, 8 for the word and its line end, and the
  // padding. The part that is read has to suffice for the verdict, and the client must not fail
  // because the peer had more to send.
  tcp_peer peer(answering(upload_request.size(), answer));
  const auto [result, err] =
      with_stderr([&] { return http_request_url("127.0.0.1", peer.port(), upload_target, quick); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(peer.finish(), upload_request);
}

// An answer that never ends is read up to the cap, one that comes a byte at
// a time up to the total limit; each is then judged as far as it came.
TEST(NetHttp, EndlessOrTricklingAnswerIsBounded) {
  // Unlike the long answer above, what follows the word here is not just white space, so the body
  // is no longer "success" alone and is refused.
  peer_script endless = answering(upload_request.size(), "HTTP/1.0 200 OK\r\n\r\nsuccess\n");
  endless.endless = true;
  peer_script trickle = answering(upload_request.size(), "HTTP/1.0 200 OK\r\n\r\nsuccess\n");
  // A byte every 100 ms stays well within the 300 ms allowed for silence, so that limit does not
  // end the reading. The total limit has to.
  trickle.trickle_ms = 100;  // the whole answer would take 2.7 s
  struct row {
    peer_script script;
    int result;
    const char* message;
  };
  const row rows[] = {
      {endless, -1, "Upload server: upload refused: HTTP 200: success"},  // and more after it
      {trickle, -1, "Upload server: not an HTTP answer: HTTP/1."},
  };
  // The total of 1000 ms leaves time for about ten bytes of the trickled answer. The expected
  // message asks for the first seven, "HTTP/1.", which leaves room for a slow machine.
  const net_time_limits limits{500, 300, 1'000};
  for (const row& r : rows) {
    tcp_peer peer(r.script);
    const auto start = std::chrono::steady_clock::now();
    const auto [result, err] = with_stderr(
        [&] { return http_request_url("127.0.0.1", peer.port(), upload_target, limits); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, r.result);
    // Just the start is compared: where the reading stops depends on the cap and on timing.
    EXPECT_THAT(err, StartsWith(r.message));
    EXPECT_LT(took, std::chrono::seconds(5));  // a hang, not a speed
    EXPECT_EQ(peer.finish(), upload_request);
  }
}

TEST(NetHttp, TargetWithALineBreakIsRefusedUnsent) {
  // A target that carries a second request inside it, then a lone LF and a lone CR. Either
  // character by itself is enough for a refusal.
  for (const char* target : {"/a HTTP/1.0\r\nHost: x\r\n\r\nGET /b", "/a\nb", "/a\r"}) {
    tcp_peer peer;
    const auto [result, err] =
        with_stderr([&] { return http_request_url("127.0.0.1", peer.port(), target, quick); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "Request target holds a line break (CR or LF); refused\n");
    // The check comes before anything is sent, so the peer has received nothing.
    EXPECT_EQ(peer.finish(), std::nullopt);
  }
}

TEST(NetHttp, NoAnswer) {
  // Silent until the client gives up, or closing without a word.
  const peer_script scripts[] = {{}, answering(upload_request.size(), "")};
  for (const peer_script& script : scripts) {
    tcp_peer peer(script);
    const auto [result, err] = with_stderr(
        [&] { return http_request_url("127.0.0.1", peer.port(), upload_target, quick); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "Upload server: no answer from the upload server\n");
    // The request arrived in full both times, so the failure lies in the missing answer and not in
    // the sending.
    EXPECT_EQ(peer.finish(), upload_request);
  }
}

TEST(NetHttp, TargetLengthBound) {
  {
    // The longest target that is accepted. It has no leading slash, which shows that the client
    // does not check the form of the target.
    const std::string target(1008, 't');
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // The size has to be that of this request, 1042 bytes. With the shorter upload_request the
    // peer would answer before it had read everything.
    tcp_peer peer(answering(request.size(), "HTTP/1.0 200 OK\r\n\r\nsuccess\n"));
    const auto [result, err] = with_stderr(
        [&] { return http_request_url("127.0.0.1", peer.port(), target.c_str(), quick); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(peer.finish(), request);
  }
  {
    // One character more is refused before anything is sent, and the message gives both the length
    // and the limit.
    const std::string target(1009, 't');
    tcp_peer peer;
    const auto [result, err] = with_stderr(
        [&] { return http_request_url("127.0.0.1", peer.port(), target.c_str(), quick); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "Request target of 1009 characters is too long (at most 1008)\n");
    EXPECT_EQ(peer.finish(), std::nullopt);
  }
}

TEST(NetHttp, UnreachableServer) {
  // Lives until the end of the test, so that its port still refuses when the second row is tried.
  const refusing_port refusing;
  struct row {
    const char* host;
    int port;
    const char* message;
  };
  // A name that cannot be resolved and a port that refuses. The first message goes on with the
  // resolver's own text, so it is given up to the colon; the second is complete with its line end.
  const row rows[] = {
      {"upload.invalid", 80, "Host not known by DNS server or DNS server not working: "},
      {"127.0.0.1", static_cast<int>(refusing.port()),
       "Cannot connect to host: Connection refused\n"},
  };
  for (const row& r : rows) {
    const auto [result, err] =
        with_stderr([&] { return http_request_url(r.host, r.port, upload_target, quick); });
    EXPECT_EQ(result, -1);
    EXPECT_THAT(err, StartsWith(r.message));
    // Together with the comparison of the start this makes sure that a failure is reported once
    // and that no second message follows.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace

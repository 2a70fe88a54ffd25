// The HTTP client against a scripted loopback server, through the whole
// update (download, check, atomic store): the exact request bytes, each row
// of the outcome table, the body rules, time-outs, and the stored file left
// byte for byte as it was after every failure.
#include "ListFixtures.h"
#include "ScriptedServer.h"
#include "Waits.h"

#include "platform/http/host/HttpClient.h"
#include "platform/store/AtomicFileStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <thread>

namespace tunelark::test {
namespace {

using platform::AtomicFileStore;
using platform::HttpClient;
using platform::HttpClientSettings;
using namespace std::chrono_literals;

// Short time-outs, so that a silent server ends a test in 300 ms. Tests of one particular limit
// raise or lower the others, so that only the one in question can fire.
HttpClientSettings QuickSettings() {
    HttpClientSettings s;
    s.connectTimeout = 2s;
    s.limits.idle = 300ms;
    return s;
}

// The whole request, compared byte for byte: an added header, another order or another spelling
// fails the test.
std::string ExpectedRequest(const std::string& host, const std::string& cookie = "") {
    std::string r = "GET /progs/Tunelark.txt HTTP/1.1\r\n"
                    "Host: " +
                    host +
                    "\r\n"
                    "Accept: text/html, */*\r\n"
                    "Accept-Encoding: identity\r\n"
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    // Without a cookie there is no Cookie line at all, not an empty one.
    if (!cookie.empty()) {
        r += "Cookie: " + cookie + "\r\n";
    }
    return r + "\r\n";
}

// A station list file holding the old list, updated from `url`.
class StoredList {
  public:
    // Starts from the old list, so that a failed update can be told from a successful one by the
    // bytes of the file.
    StoredList() { WriteBytes(path_, OldList); }

    // Runs the real chain from the download to the store; only the server at the other end is
    // scripted. The client comes from the caller, so its cookies and its connection last over
    // several updates.
    UpdateResult Update(HttpGetter& http, const std::string& url) {
        AtomicFileStore store;
        return DownloadAndStoreList(http, store, {url, path_, Key, "<default>"});
    }
    std::string Bytes() const { return ReadBytes(path_); }
    const TempDir& Dir() const { return dir_; }

  private:
    // Declared before the path, which is built from it: members are initialised in the order of
    // their declaration.
    TempDir dir_;
    std::string path_ = dir_.File(StationListFileName);
};

struct ExchangeCase {
    // Also becomes part of the test's name, where GoogleTest allows letters, digits and
    // underscores.
    const char* name;
    std::vector<Reply> replies;
    bool updated;
    // Looked at only when `updated` is true; after a failure the file must hold the old list.
    std::string stored = NewList; // file content after a success
    // The most body bytes the client may take, 64 MiB unless a case sets it.
    std::size_t maxBody = std::size_t{64} << 20;
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Exchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, OutcomeAndStoredFile) {
    const ExchangeCase& c = GetParam();
    ScriptedServer server(c.replies);
    HttpClientSettings settings = QuickSettings();
    settings.maxBody = c.maxBody;
    HttpClient client(settings);
    StoredList file;

    const UpdateResult result = file.Update(client, server.ListUrl());

    if (c.updated) {
        EXPECT_EQ(result.outcome, UpdateOutcome::Updated) << result.error;
        EXPECT_EQ(file.Bytes(), c.stored);
    } else {
        // One outcome for all failures here, also for a 200 whose body is no station list.
        EXPECT_EQ(result.outcome, UpdateOutcome::DownloadFailed);
        EXPECT_EQ(file.Bytes(), OldList);
    }
    // Nothing is ever requested twice: no redirect, no authentication retry.
    EXPECT_EQ(server.Requests().size(), 1u);
    // This holds for a connection closed without an answer as well: the client must not quietly
    // connect again and repeat the request.
    EXPECT_EQ(server.Connections(), 1);
}

// An answer with a short delimited body. `headers` is inserted as it stands, so each line in it
// must bring its own line end.
std::string Status(const std::string& line, const std::string& headers = "") {
    return "HTTP/1.1 " + line + "\r\n" + headers + "Content-Length: 5\r\n\r\nhello";
}

std::string Chunked() {
    // The first chunk is 10 bytes long, which the size line below writes as a, since chunk sizes
    // are hexadecimal. The second takes the rest, whatever the length of the list. The trailer
    // after the chunk of size 0 must not end up in the stored file.
    const std::string a = NewList.substr(0, 10);
    const std::string b = NewList.substr(10);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", b.size());
    // Text after a blank, or a ";" extension, on a size line is no part of
    // the size.
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
           "a some text\r\n" +
           a + "\r\n" + size + ";ext=1\r\n" + b + "\r\n0\r\nX-Trailer: t\r\n\r\n";
}

// A line of exactly `lineLength` characters without its line end: 16384 with the 8 characters of
// "X-Long: " gives 16376 times 'a'. The prefix must not be longer than the line, because the
// subtraction is unsigned.
const std::string LongValue(std::size_t lineLength, std::string_view prefix) {
    return std::string(prefix) + std::string(lineLength - prefix.size(), 'a');
}

// In a Reply, the second value closes the connection after the text, the third leaves it open and
// silent. A 2xx status succeeds if it has no Location, or a blank one, and brings a list. Of the
// interim answers, 100 is passed over, while 102 and 103 end the exchange as failures. A body cut
// short by a close is taken if it is still a good list. A body is stored up to its first NUL, so
// the list followed by "\0tail" leaves just the list, whereas a final line end is kept.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Exchange,
    testing::Values(
        ExchangeCase{"ok_200", {{Ok200(NewList)}}, true},
        ExchangeCase{"ok_299",
                     {{"HTTP/1.1 299 Fine\r\nContent-Length: " + std::to_string(NewList.size()) +
                       "\r\n\r\n" + NewList}},
                     true},
        ExchangeCase{"ok_200_empty_location", {{Ok200(NewList, "Location:   \r\n")}}, true},
        ExchangeCase{
            "fail_200_with_location", {{Ok200(NewList, "Location: http://elsewhere/\r\n")}}, false},
        ExchangeCase{
            "fail_201_with_location", {{Status("201 Created", "Location: /x\r\n")}}, false},
        ExchangeCase{"fail_204_empty", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, false},
        ExchangeCase{
            "fail_301", {{Status("301 Moved", "Location: /progs/Tunelark.txt\r\n")}}, false},
        ExchangeCase{
            "fail_302", {{Status("302 Found", "Location: /progs/Tunelark.txt\r\n")}}, false},
        ExchangeCase{"fail_303", {{Status("303 See Other", "Location: /x\r\n")}}, false},
        ExchangeCase{"fail_307", {{Status("307 Temporary", "Location: /x\r\n")}}, false},
        ExchangeCase{"fail_308", {{Status("308 Permanent", "Location: /x\r\n")}}, false},
        ExchangeCase{"fail_300_no_location", {{Status("300 Choices")}}, false},
        ExchangeCase{"fail_304", {{"HTTP/1.1 304 Not Modified\r\n\r\n"}}, false},
        ExchangeCase{"fail_401",
                     {{Status("401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n")}},
                     false},
        ExchangeCase{"fail_407",
                     {{Status("407 Proxy", "Proxy-Authenticate: Basic realm=\"x\"\r\n")}},
                     false},
        ExchangeCase{"fail_404", {{Status("404 Not Found")}}, false},
        ExchangeCase{"fail_500", {{Status("500 Internal")}}, false},
        ExchangeCase{"fail_503_with_list",
                     {{"HTTP/1.1 503 Busy\r\nContent-Length: " + std::to_string(NewList.size()) +
                       "\r\n\r\n" + NewList}},
                     false},
        ExchangeCase{"ok_100_then_200", {{"HTTP/1.1 100 Continue\r\n\r\n" + Ok200(NewList)}}, true},
        ExchangeCase{
            "fail_102_then_200", {{"HTTP/1.1 102 Processing\r\n\r\n" + Ok200(NewList)}}, false},
        ExchangeCase{"fail_103_then_200",
                     {{"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Ok200(NewList)}},
                     false},
        ExchangeCase{
            "fail_101", {{"HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n" + NewList, true}}, false},
        ExchangeCase{"fail_status_without_number",
                     {{"HTTP/1.1 OK\r\nContent-Length: 5\r\n\r\nhello"}},
                     false},
        ExchangeCase{"fail_status_not_decimal",
                     {{"HTTP/1.1 2x0 OK\r\nContent-Length: 5\r\n\r\nhello"}},
                     false},
        ExchangeCase{"fail_not_http", {{"hello there\r\n\r\n" + NewList, true}}, false},
        ExchangeCase{"fail_closed_without_answer", {{"", true}}, false},
        ExchangeCase{"fail_closed_in_headers", {{"HTTP/1.1 200 OK\r\nContent-Le", true}}, false},
        ExchangeCase{"ok_header_line_16384",
                     {{Ok200(NewList, LongValue(16384, "X-Long: ") + "\r\n")}},
                     true},
        ExchangeCase{"fail_header_line_16385",
                     {{Ok200(NewList, LongValue(16385, "X-Long: ") + "\r\n")}},
                     false},
        ExchangeCase{"fail_status_line_16385",
                     {{LongValue(16385, "HTTP/1.1 200 ") + "\r\nContent-Length: " +
                       std::to_string(NewList.size()) + "\r\n\r\n" + NewList}},
                     false},
        ExchangeCase{"ok_chunked", {{Chunked()}}, true},
        ExchangeCase{"ok_short_content_length",
                     {{"HTTP/1.1 200 OK\r\nContent-Length: " +
                           std::to_string(NewList.size() + 100) + "\r\n\r\n" + NewList,
                       true}},
                     true},
        ExchangeCase{"ok_until_close", {{"HTTP/1.1 200 OK\r\n\r\n" + NewList, true}}, true},
        ExchangeCase{
            "fail_content_length_0", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, false},
        ExchangeCase{"ok_nul_in_body", {{Ok200(NewList + std::string("\0tail", 5))}}, true},
        ExchangeCase{"fail_garbage_200", {{Ok200("<html>maintenance</html>")}}, false},
        ExchangeCase{"ok_ending_in_crlf", {{Ok200(NewList + "\r\n")}}, true, NewList + "\r\n"},
        ExchangeCase{"fail_stall_before_answer", {{"", false, true}}, false},
        ExchangeCase{"fail_stall_in_body",
                     {{"HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n" + NewList, false, true}},
                     false},
        ExchangeCase{"ok_body_at_cap", {{Ok200(NewList)}}, true, NewList, NewList.size()},
        ExchangeCase{"fail_body_over_cap",
                     {{"HTTP/1.1 200 OK\r\n\r\n" + NewList, true}},
                     false,
                     NewList,
                     NewList.size() - 1},
        ExchangeCase{"fail_content_length_over_cap",
                     {{Ok200(NewList)}},
                     false,
                     NewList,
                     NewList.size() - 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpExchange, FirstAndSecondRequestAreExactAndShareTheConnection) {
    ScriptedServer server(
        {{Ok200(NewList, "Set-Cookie: session=abc; Path=/\r\n")}, {Ok200(NewList)}});
    // Cookies and the open connection belong to the client, so both updates must go through the
    // same one.
    HttpClient client(QuickSettings());
    StoredList file;

    EXPECT_EQ(file.Update(client, server.ListUrl()).outcome, UpdateOutcome::Updated);
    // The same list again: an update that changes nothing in the file is still reported as
    // Updated.
    EXPECT_EQ(file.Update(client, server.ListUrl()).outcome, UpdateOutcome::Updated);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, ExpectedRequest(server.Host()));
    // Only the name and the value go back; the Path attribute does not.
    EXPECT_EQ(requests[1].bytes, ExpectedRequest(server.Host(), "session=abc"));
    // Connections are numbered from 0 in the order the server accepts them.
    EXPECT_EQ(requests[0].connection, 0);
    EXPECT_EQ(requests[1].connection, 0);
}

struct CookieCase {
    const char* name;
    // The complete first answer, whose Set-Cookie lines are under test.
    std::string firstAnswer;
    std::string cookie; // Cookie header of the second request, "" for none
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const CookieCase& c, std::ostream* os) {
    *os << c.name;
}

class Cookies : public testing::TestWithParam<CookieCase> {};

TEST_P(Cookies, SecondRequestCarriesTheCookiesThatApply) {
    ScriptedServer server({{GetParam().firstAnswer}, {Ok200(NewList)}});
    HttpClient client(QuickSettings());
    // The result is not checked, because in one case this answer is a 404: its cookies count all
    // the same.
    client.Get(server.ListUrl());
    client.Get(server.ListUrl());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].bytes, ExpectedRequest(server.Host(), GetParam().cookie));
}

// The second request asks for /progs/Tunelark.txt on the same host over plain http. So Path=/progs
// applies and Path=/other does not, a foreign domain and Secure rule a cookie out, and Max-Age=0
// removes it at once. With a=1 for / and b=2 for /progs the header is "b=2; a=1": the longer path
// goes first, though it was set last. Set-Cookie2 is read like Set-Cookie.
INSTANTIATE_TEST_SUITE_P(
    Rules, Cookies,
    testing::Values(
        CookieCase{"no_domain_is_the_hosts", Ok200(NewList, "Set-Cookie: a=1\r\n"), "a=1"},
        CookieCase{"longer_path_first",
                   Ok200(NewList, "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/progs\r\n"),
                   "b=2; a=1"},
        CookieCase{"set_cookie2", Ok200(NewList, "Set-Cookie2: c=3\r\n"), "c=3"},
        CookieCase{"from_a_failed_answer", Status("404 Not Found", "Set-Cookie: f=4\r\n"), "f=4"},
        CookieCase{"other_path", Ok200(NewList, "Set-Cookie: a=1; Path=/other\r\n"), ""},
        CookieCase{"expired", Ok200(NewList, "Set-Cookie: a=1; Max-Age=0\r\n"), ""},
        CookieCase{"other_domain", Ok200(NewList, "Set-Cookie: a=1; Domain=elsewhere.test\r\n"),
                   ""},
        CookieCase{"secure_only", Ok200(NewList, "Set-Cookie: a=1; Secure\r\n"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReuseCase {
    const char* name;
    Reply first;
    // 0 if the second request is to use the connection of the first, 1 if the client is to open a
    // new one.
    int secondConnection;
    // Whether the first Get succeeds. It is independent of the connection: a refused answer may
    // leave it usable, a good one may close it.
    bool firstOk = true;
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const ReuseCase& c, std::ostream* os) {
    *os << c.name;
}

class Reuse : public testing::TestWithParam<ReuseCase> {};

TEST_P(Reuse, SecondRequestGoesWhereTheFirstAnswerLeftIt) {
    ScriptedServer server({GetParam().first, {Ok200(NewList)}});
    HttpClient client(QuickSettings());
    EXPECT_EQ(client.Get(server.ListUrl()).ok, GetParam().firstOk);
    // The second request must succeed in each case, also when the first connection is gone: the
    // client has to notice that and connect again.
    EXPECT_TRUE(client.Get(server.ListUrl()).ok);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connection, GetParam().secondConnection);
    // A new connection must not change the request either.
    EXPECT_EQ(requests[1].bytes, ExpectedRequest(server.Host()));
}

// The whole body as a single chunk, its size in hexadecimal: 500 gives 1f4. `bodySize` must not be
// 0, because a chunk of size 0 ends the body and the rest would be left over as stray bytes on the
// connection.
std::string ChunkedAnswer(const std::string& statusLine, std::size_t bodySize) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", bodySize);
    return "HTTP/1.1 " + statusLine + "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
           std::string(bodySize, 'e') + "\r\n0\r\n\r\n";
}

// `headers` needs a line end after each line, as in Status(). A size of 0 gives a delimited empty
// body, which leaves the connection usable.
std::string ErrorPage(const std::string& statusLine, std::size_t bodySize,
                      const std::string& headers = "") {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers +
           "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'e');
}

// 65536 bytes, the largest body of a failed answer that the client reads to its end in order to
// keep the connection. It has to agree with the client's own bound: the cases use exactly this
// size, which keeps connection 0, and one byte more, which leads to connection 1.
constexpr std::size_t DroppedLimit = std::size_t{64} << 10;

// A connection can be used again only if the client knows where the answer ended. A length or
// chunks tell it, and a 304 has no body by definition. The 404 without a length is left open by
// the server, so its end would not show; the client must close instead of waiting. The value "
// Close " checks that blanks and case do not matter. The answers with a Location show that it is
// not followed even though the connection stays.
INSTANTIATE_TEST_SUITE_P(
    Connections, Reuse,
    testing::Values(
        ReuseCase{"kept_open", {Ok200(NewList)}, 0},
        ReuseCase{"connection_close", {Ok200(NewList, "Connection: close\r\n")}, 1},
        ReuseCase{"proxy_connection_close", {Ok200(NewList, "Proxy-Connection:  Close \r\n")}, 1},
        ReuseCase{"server_closed_meanwhile", {Ok200(NewList), true}, 1},
        // A failed answer with a small delimited body leaves the connection
        // as a good one does; a large or close-delimited one closes it.
        ReuseCase{"after_404_small_body", {ErrorPage("404 Not Found", 300)}, 0, false},
        ReuseCase{"after_404_body_at_limit", {ErrorPage("404 Not Found", DroppedLimit)}, 0, false},
        ReuseCase{"after_500_empty_body", {ErrorPage("500 Internal", 0)}, 0, false},
        ReuseCase{"after_301_with_location",
                  {ErrorPage("301 Moved", 120, "Location: /elsewhere\r\n")},
                  0,
                  false},
        ReuseCase{"after_200_with_location",
                  {Ok200(NewList, "Location: http://elsewhere/\r\n")},
                  0,
                  false},
        ReuseCase{"after_304", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, 0, false},
        ReuseCase{"after_404_chunked_small", {ChunkedAnswer("404 Not Found", 500)}, 0, false},
        ReuseCase{
            "after_404_body_over_limit", {ErrorPage("404 Not Found", DroppedLimit + 1)}, 1, false},
        ReuseCase{"after_404_chunked_over_limit",
                  {ChunkedAnswer("404 Not Found", DroppedLimit + 1)},
                  1,
                  false},
        ReuseCase{
            "after_404_until_close_kept_open", {"HTTP/1.1 404 Not Found\r\n\r\nerror"}, 1, false},
        ReuseCase{"after_404_connection_close",
                  {ErrorPage("404 Not Found", 10, "Connection: close\r\n")},
                  1,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Servers that keep sending, too little or too slowly: each transfer ends
// by its bounds. The limits are scaled down from seconds to milliseconds.
struct BoundCase {
    const char* name;
    Reply reply;
    // The limit for the whole transfer, and the only one that differs between the cases; the test
    // sets the others to the same values for all.
    std::chrono::milliseconds total;
    bool ok;
    const char* detail; // part of the failure's detail
};

// GoogleTest finds this through the namespace of its argument, so it must stay beside the struct.
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class Bounds : public testing::TestWithParam<BoundCase> {};

TEST_P(Bounds, TransferEndsByItsBounds) {
    const BoundCase& c = GetParam();
    ScriptedServer server({c.reply});
    HttpClientSettings settings = QuickSettings();
    // Four times the 100 ms between two pieces, so the idle time-out stays quiet while a server
    // keeps its pace, and one of the other bounds has to end the transfer.
    settings.limits.idle = 400ms;
    settings.limits.total = c.total;
    // At least 64 bytes are wanted in a window of one second. One byte every 100 ms makes about 10
    // and is too slow; 64 bytes every 100 ms make about 640 and are enough.
    settings.limits.rateWindow = 1s;
    settings.limits.minBytes = 64;
    HttpClient client(settings);
    StoredList file;

    const UpdateResult result = file.Update(client, server.ListUrl());

    if (c.ok) {
        EXPECT_EQ(result.outcome, UpdateOutcome::Updated) << result.error;
        EXPECT_EQ(file.Bytes(), NewList);
    } else {
        EXPECT_EQ(result.outcome, UpdateOutcome::DownloadFailed);
        // The text shows which bound has ended the transfer; the outcome alone is the same for all
        // of them.
        EXPECT_NE(result.error.find(c.detail), std::string::npos) << result.error;
        EXPECT_EQ(file.Bytes(), OldList);
    }
}

// An answer in two parts: `head` as the plain text, then `rest` in pieces of `piece` bytes, one
// each `every`.
Reply Paced(std::string head, std::string rest, std::size_t piece,
            std::chrono::milliseconds every) {
    Reply r{std::move(head)};
    r.slowly = std::move(rest);
    r.piece = piece;
    r.every = every;
    return r;
}

// Announces the length of the complete body, so that a slow transfer can end by itself once all
// bytes are in.
std::string Head(std::size_t contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// Used with texts as long as the piece that is sent: "X-Slow: a\r\n" has 11 bytes and "1\r\nx\r\n"
// has 6, so each step delivers one whole header line or one whole chunk.
std::string Repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The numbers depend on each other. The 200 header lines would take 20 seconds, far beyond the
// limit of 1500 ms. The chunks bring 6 bytes a step, about 60 a second with their framing and 10
// without it, both under the least rate of 64. The two steady cases differ only in the total time,
// so the new list must be long enough to need more than 400 ms at 64 bytes a step, and short
// enough to be through in 10 seconds.
INSTANTIATE_TEST_SUITE_P(
    Servers, Bounds,
    testing::Values(
        // One byte now and then keeps the idle time-out from firing; the
        // least rate does not let it go on.
        BoundCase{"trickle_below_the_rate", Paced(Head(NewList.size()), NewList, 1, 100ms), 10s,
                  false, "slower"},
        // Header lines, each in time, that never end: only the time limit
        // holds them.
        BoundCase{"header_lines_without_end",
                  Paced("HTTP/1.1 200 OK\r\n", Repeat("X-Slow: a\r\n", 200), 11, 100ms), 1500ms,
                  false, "time limit"},
        BoundCase{"chunked_trickle_below_the_rate",
                  Paced("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                        Repeat("1\r\nx\r\n", 200), 6, 100ms),
                  10s, false, "slower"},
        // Slow but steady: above the least rate, within the time limit.
        BoundCase{"steady_above_the_rate", Paced(Head(NewList.size()), NewList, 64, 100ms), 10s,
                  true, ""},
        BoundCase{"steady_but_past_the_time_limit", Paced(Head(NewList.size()), NewList, 64, 100ms),
                  400ms, false, "time limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpExchange, CancelEndsAStalledTransferAtOnce) {
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, true}});
    HttpClientSettings settings = QuickSettings();
    settings.limits.idle = 60s; // only the cancel may end this
    HttpClient client(settings);
    // Set after the result is stored, and atomic because this thread polls it while the worker
    // runs.
    std::atomic<bool> done{false};
    HttpGetResult result;
    std::thread worker([&] {
        result = client.Get(server.ListUrl());
        done = true;
    });
    // Once the server has the request, the transfer is under way, so the cancel meets a client
    // that is waiting for data and not one that has yet to begin.
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }, 5s));
    // Called from another thread than the one inside Get, which is how a cancel has to work, since
    // Get blocks its own.
    client.Cancel();
    // Well below the poll interval a cancel without a wake-up would wait.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 900ms));
    // The result is a plain object written by the worker; only after the join may this thread read
    // it.
    worker.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.detail, "cancelled");
}

TEST(HttpExchange, RefusedConnectionFailsAndLeavesTheFile) {
    HttpClient client(QuickSettings());
    StoredList file;
    // Nothing listens on this port, so the attempt fails before a request is sent.
    const auto result = file.Update(client, "http://127.0.0.1:" + std::to_string(FreePort()) +
                                                "/progs/Tunelark.txt");
    EXPECT_EQ(result.outcome, UpdateOutcome::DownloadFailed);
    EXPECT_EQ(file.Bytes(), OldList);
}

TEST(HttpExchange, ConnectTimeoutFails) {
    UnansweredPort port;
    // The test needs a port where a handshake stays without an answer. Where the kernel does not
    // allow that, there is nothing to measure, so the test is skipped and does not fail.
    if (!port.Hangs()) {
        GTEST_SKIP() << "the kernel answers every handshake here";
    }
    HttpClientSettings settings = QuickSettings();
    settings.connectTimeout = 300ms;
    settings.limits.idle = 30s; // only the connect time-out may end this
    HttpClient client(settings);
    const auto result =
        client.Get("http://127.0.0.1:" + std::to_string(port.Port()) + "/progs/Tunelark.txt");
    EXPECT_FALSE(result.ok);
    // Tells this time-out from the idle one, whose text is "no data".
    EXPECT_NE(result.detail.find("Timeout"), std::string::npos) << result.detail;
}

TEST(HttpExchange, StallFailsByTheIdleTimeout) {
    // Promises 100 bytes, sends 3 and then stays silent with the connection open, so neither a
    // close nor the length can end the transfer.
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", false, true}});
    HttpClient client(QuickSettings());
    const auto result = client.Get(server.ListUrl());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.detail.find("no data"), std::string::npos) << result.detail;
}

TEST(HttpExchange, ProxyFromTheEnvironmentIsIgnored) {
    // Answers with a text of its own: a request that went through it would show both in the body
    // and in its list of requests.
    ScriptedServer proxy({{Ok200("from the proxy")}});
    ScriptedServer server({{Ok200(NewList)}});
    const std::string proxyUrl = "http://" + proxy.Host();
    ::setenv("http_proxy", proxyUrl.c_str(), 1);
    ::setenv("ALL_PROXY", proxyUrl.c_str(), 1);
    // Built after the variables are set, so they would be seen whether they were read now or
    // during the request. They are removed right after the request, since the tests that follow
    // share this process.
    HttpClient client(QuickSettings());
    const auto result = client.Get(server.ListUrl());
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    EXPECT_TRUE(result.ok) << result.detail;
    EXPECT_EQ(result.body, NewList);
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST(HttpExchange, BodyComesBackByteForByte) {
    // All 256 byte values, NUL, CR and LF among them, then line ends that look like the end of a
    // header block. Get must neither translate nor cut any of it; the cut at a NUL seen in
    // ok_nul_in_body belongs to the update and not to the client.
    std::string body;
    for (int i = 0; i < 256; ++i) {
        body += static_cast<char>(i);
    }
    body += "\r\n\r\n\n\r";
    ScriptedServer server({{Ok200(body)}, {"HTTP/1.1 204 No Content\r\n\r\n"}});
    HttpClient client(QuickSettings());
    const auto first = client.Get(server.ListUrl());
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.body, body);
    // Get goes by the answer alone, so a 204 with no body is a success here. In the update the
    // same answer is a failure (fail_204_empty), because an empty text is no list.
    const auto second = client.Get(server.ListUrl());
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.body, "");
}

} // namespace
} // namespace tunelark::test

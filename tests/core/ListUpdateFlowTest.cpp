// The update flow against a fake HTTP GET and a fake file store: what gets
// stored, what replaces the window's lists, and what must leave both alone.
#include "ListFixtures.h"

#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>

namespace tunelark::test {
namespace {

// Two lines without a final break. The request carries the same text, so these two ads are
// expected ahead of the downloaded ones after an update.
const std::string DefaultAds = "<default ad 1>\r\n<default ad 2>";

// Gives the same answer for whatever address is asked and records the address, so a test can check
// where the flow went.
class FakeHttp : public HttpGetter {
  public:
    HttpGetResult answer;
    std::vector<std::string> urls;
    HttpGetResult Get(const std::string& url) override {
        urls.push_back(url);
        return answer;
    }
};

// Throws before it records anything, so writes lists only the replacements that succeeded.
class FakeStore : public FileStore {
  public:
    std::vector<std::pair<std::string, std::string>> writes;
    std::string failWith;
    void Replace(const std::string& path, std::string_view content) override {
        if (!failWith.empty()) {
            throw std::runtime_error(failWith);
        }
        writes.emplace_back(path, content);
    }
};

HttpGetResult Body(std::string body) {
    return {true, std::move(body), {}};
}

// The window as it stands after the start-up load of the old list.
WindowLists LoadedWindow() {
    WindowLists w;
    w.ads.SetText(DefaultAds);
    LoadStationList(
        DecipherListFile(OldList, Key), [](std::string_view) {}, w.decrypted, w.version,
        w.Stations());
    return w;
}

// Uses EXPECT and not ASSERT, so one run reports every list that differs. It compares downloaded
// as well, since that is the one member a failed write may change.
void ExpectSame(const WindowLists& a, const WindowLists& b) {
    EXPECT_EQ(a.downloaded.Text(), b.downloaded.Text());
    EXPECT_EQ(a.decrypted.Text(), b.decrypted.Text());
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.ads.Text(), b.ads.Text());
    EXPECT_EQ(Entries(a.names), Entries(b.names));
    EXPECT_EQ(Entries(a.urls), Entries(b.urls));
    EXPECT_EQ(Entries(a.webpages), Entries(b.webpages));
}

// Sets no cancelled callback; the cancel test adds its own. The address is given without a scheme,
// and the flow is expected to ask for it over http.
UpdateRequest Request() {
    return {ListAddress("list.test:8080"), "/dir/Tunelark.dll", Key, DefaultAds};
}

struct Rejected {
    const char* name;
    HttpGetResult answer;
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const Rejected& c, std::ostream* os) {
    *os << c.name;
}

class RejectedAnswer : public testing::TestWithParam<Rejected> {};

// A bad answer must not cost the user the list that works: nothing is
// stored and the window keeps what it shows.
TEST_P(RejectedAnswer, StoresNothingAndLeavesTheWindowAlone) {
    FakeHttp http;
    http.answer = GetParam().answer;
    FakeStore store;
    WindowLists window = LoadedWindow();
    // Loaded a second time and not copied from window, because copies of a LineList share their
    // text and the reference should depend on nothing the update touches.
    const WindowLists before = LoadedWindow();

    // The download step gets no access to the window; only ApplyUpdate does. A failed result is
    // therefore passed on as well, to show that applying it changes nothing.
    UpdateResult result = DownloadAndStoreList(http, store, Request());
    EXPECT_EQ(result.outcome, UpdateOutcome::DownloadFailed);
    EXPECT_FALSE(result.error.empty());
    ApplyUpdate(std::move(result), window.Targets());

    EXPECT_TRUE(store.writes.empty());
    ExpectSame(window, before);
}

// Swaps three characters for three others, so the length stays a multiple of three and the damage
// can only be noticed by deciphering.
std::string Garbled(std::string cipher, std::size_t at) {
    cipher.replace(at, 3, "abc");
    return cipher;
}

// The cases fail at different stages: the transfer itself, the form of the body, the deciphering,
// and then the content, where a list without stations or markers is refused. In nul_first the body
// is cut at its first NUL, which leaves nothing of the good list behind it.
INSTANTIATE_TEST_SUITE_P(
    Mend, RejectedAnswer,
    testing::Values(Rejected{"transfer_failed", {false, {}, "refused"}},
                    Rejected{"empty_body", Body("")},
                    Rejected{"error_page", Body("<html><body>Not Found</body></html>\r\n")},
                    Rejected{"length_not_multiple_of_three", Body(NewList + "1")},
                    // One bad line among good ones: the list would load with a hole.
                    Rejected{"one_line_does_not_decipher",
                             Body(Garbled(PerLine(PlainList("v2", {"Alpha", "Beta"})), 0))},
                    Rejected{"other_key",
                             Body(tools::EncipherList(PlainList("v2", {"Alpha"}), "OtherKey",
                                                      tools::ListForm::Whole))},
                    Rejected{"no_station", Body(Whole(PlainList("v2", {})))},
                    Rejected{"no_markers", Body(Whole("v2\r\nnot read\r\nAlpha|x|y"))},
                    Rejected{"nul_first", Body(std::string("\0", 1) + NewList)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateFlow, AGoodListThatArrivesAfterTheCancelIsNotStored) {
    FakeHttp http;
    http.answer = Body(NewList);
    FakeStore store;
    UpdateRequest request = Request();
    // Answers true from the first call, while FakeHttp knows nothing of it and delivers the whole
    // good body. Only the flow's own look at the callback can keep the list from being stored.
    request.cancelled = [] { return true; };
    const UpdateResult result = DownloadAndStoreList(http, store, request);
    EXPECT_EQ(result.outcome, UpdateOutcome::DownloadFailed);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_TRUE(store.writes.empty());
}

// body and stored differ only where a NUL cuts the body; line ends after the list belong to what
// is stored.
struct Accepted {
    const char* name;
    std::string body;
    std::string stored; // what the file must hold
};

// A failure names its case, never the bytes of the struct.
void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedList : public testing::TestWithParam<Accepted> {};

// Every form the start-up load reads must show its stations after an update
// too, and the file must hold the body unchanged (up to a NUL).
TEST_P(AcceptedList, StoresTheBodyAndReplacesTheLists) {
    FakeHttp http;
    http.answer = Body(GetParam().body);
    FakeStore store;
    WindowLists window = LoadedWindow();

    UpdateResult result = DownloadAndStoreList(http, store, Request());
    // Stops here on failure and prints the reason, since the checks below mean nothing without an
    // updated list.
    ASSERT_EQ(result.outcome, UpdateOutcome::Updated) << result.error;
    ApplyUpdate(std::move(result), window.Targets());

    EXPECT_EQ(http.urls, std::vector<std::string>{"http://list.test:8080/progs/Tunelark.txt"});
    // Has to be an ASSERT, as the next lines read writes[0].
    ASSERT_EQ(store.writes.size(), 1u);
    EXPECT_EQ(store.writes[0].first, "/dir/Tunelark.dll");
    EXPECT_EQ(store.writes[0].second, GetParam().stored);
    // The file holds the body; memory keeps no copy of it.
    EXPECT_TRUE(window.downloaded.Empty());
    EXPECT_EQ(window.version, "v2");
    EXPECT_EQ(Entries(window.names), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(Entries(window.urls),
              (std::vector<std::string>{"http://stream.test/Alpha", "http://stream.test/Beta"}));
    EXPECT_EQ(Entries(window.webpages),
              (std::vector<std::string>{"http://page.test/Alpha", "http://page.test/Beta"}));
    // The window held the default ads before the update, yet they appear once: the ads are
    // replaced as a whole, defaults first and then the one from the list.
    EXPECT_EQ(Entries(window.ads),
              (std::vector<std::string>{"<default ad 1>", "<default ad 2>", "<b>ad</b>"}));
    EXPECT_EQ(window.decrypted.Line(0), "v2");
}

// Kept in a constant because the cases need it twice, as the body and as the file content to
// expect.
const std::string PerLineList = PerLine(PlainList("v2", {"Alpha", "Beta"}));

// The length 5 in the last case counts the NUL and the four letters after it. Without it the
// string would be empty and the case would only repeat the first one.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedList,
    testing::Values(Accepted{"whole", NewList, NewList},
                    Accepted{"whole_ending_in_crlf", NewList + "\r\n", NewList + "\r\n"},
                    Accepted{"per_line", PerLineList, PerLineList},
                    Accepted{"per_line_lf_ending", PerLineList + "\n", PerLineList + "\n"},
                    Accepted{"nul_cuts_the_body", NewList + std::string("\0junk", 5), NewList}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListUpdateFlow, UpdatesInARowListEachStationOnce) {
    FakeHttp http;
    FakeStore store;
    WindowLists window = LoadedWindow();
    // Makes sure the old station is there to begin with, so that its absence later proves it was
    // replaced.
    ASSERT_EQ(Entries(window.names), std::vector<std::string>{"Old One"});

    // The second round brings the same list again. If applying it added to the lists, there would
    // be four names instead of two, and more than three ads.
    for (int round = 0; round < 2; ++round) {
        http.answer = Body(NewList);
        ApplyUpdate(DownloadAndStoreList(http, store, Request()), window.Targets());
        EXPECT_EQ(Entries(window.names), (std::vector<std::string>{"Alpha", "Beta"}))
            << "round " << round;
        EXPECT_EQ(window.urls.Count(), 2u);
        EXPECT_EQ(window.webpages.Count(), 2u);
        EXPECT_EQ(window.ads.Count(), 3u);
    }
    // Now the list shrinks to one station, so a leftover "Beta" would show, while the ads grow to
    // four: two defaults and two from this list.
    http.answer = Body(Whole(PlainList("v3", {"Gamma"}, {"<i>one</i>", "<i>two</i>"})));
    ApplyUpdate(DownloadAndStoreList(http, store, Request()), window.Targets());
    EXPECT_EQ(Entries(window.names), std::vector<std::string>{"Gamma"});
    EXPECT_EQ(Entries(window.urls), std::vector<std::string>{"http://stream.test/Gamma"});
    EXPECT_EQ(Entries(window.ads), (std::vector<std::string>{"<default ad 1>", "<default ad 2>",
                                                             "<i>one</i>", "<i>two</i>"}));
    EXPECT_EQ(window.version, "v3");
}

// The exception from the store must not leave DownloadAndStoreList; it comes back as WriteFailed
// with the message unchanged.
TEST(ListUpdateFlow, WriteFailureKeepsTheBodyAndChangesNothingElse) {
    FakeHttp http;
    http.answer = Body(NewList);
    FakeStore store;
    store.failWith = "Cannot write file \"/dir/Tunelark.dll\". No space left on device";
    WindowLists window = LoadedWindow();
    WindowLists expected = LoadedWindow();
    // The only difference expected from a freshly loaded window: the body that could not be
    // written stays in memory, whereas a successful update leaves downloaded empty.
    expected.downloaded.SetText(NewList);

    UpdateResult result = DownloadAndStoreList(http, store, Request());
    EXPECT_EQ(result.outcome, UpdateOutcome::WriteFailed);
    EXPECT_EQ(result.error, store.failWith);
    // Without a list in the result, ApplyUpdate has no new stations to show, and the window stays
    // with the old ones.
    EXPECT_FALSE(result.list.has_value());
    ApplyUpdate(std::move(result), window.Targets());
    ExpectSame(window, expected);
}

} // namespace
} // namespace tunelark::test

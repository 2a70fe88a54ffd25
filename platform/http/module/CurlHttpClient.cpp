#include "platform/http/module/CurlHttpClient.h"

#include "core/Ascii.h"
#include "core/HttpHead.h"
#include "core/TransferWatch.h"
#include "platform/http/module/CurlHandles.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

Q_LOGGING_CATEGORY(lcHttp, "tunelark.http", QtInfoMsg)

namespace tunelark::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view AcceptValue = "text/html, */*";
constexpr std::string_view AcceptEncodingValue = "identity";
constexpr std::string_view UserAgentValue = "Mozilla/3.0 (compatible; Indy Library)";

// "host[:port]" of an http:// address, or nullopt when the address is not
// one this client fetches.
std::optional<std::string> Authority(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size() || !EqualsNoCase(url.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const bool clean = std::all_of(rest.begin(), rest.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '@' && c != '\\';
    });
    if (rest.empty() || !clean) {
        return std::nullopt;
    }
    return std::string(rest);
}

bool SafeHeaderValue(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// State of one exchange, filled by curl's callbacks. The callbacks run on
// the thread that called Get.
struct Transfer {
    explicit Transfer(const HttpClientSettings& s)
        : settings(s), start(Clock::now()), watch(s.limits, TransferWatch::Time{0}),
          head(s.maxLine) {}

    const HttpClientSettings& settings;
    const Clock::time_point start;
    TransferWatch watch;
    HttpHeadReader head;
    // The answer failed; its small body is read only to keep the connection.
    bool dropping = false;
    std::size_t dropped = 0;
    std::string statusFailure; // why the answer counts as failed
    std::string body;
    std::string failure; // our own reason to stop; empty while all is well

    const HttpHead& Head() const { return head.Head(); }
    bool Succeeded() const {
        return Head().status >= 200 && Head().status <= 299 && !Head().location;
    }
    TransferWatch::Time Now() const {
        return std::chrono::duration_cast<TransferWatch::Time>(Clock::now() - start);
    }
};

// The final answer's headers have ended: decide what becomes of its body.
std::size_t OnHeadersEnd(Transfer& t, std::size_t length) {
    const HttpHead& head = t.Head();
    t.watch.HeadersEnded(t.Now());
    if (t.Succeeded()) {
        if (head.contentLength && *head.contentLength <= t.settings.maxBody) {
            t.body.reserve(static_cast<std::size_t>(*head.contentLength));
        }
        return length;
    }
    t.statusFailure = head.location && head.status >= 200 && head.status <= 299
                          ? "status " + std::to_string(head.status) + " with Location"
                          : "status " + std::to_string(head.status);
    // A small delimited body is read and dropped so that the connection can
    // serve the next update; anything else would only cost time, so the
    // transfer stops here and the connection is closed.
    const bool noBody = head.status == 204 || head.status == 304;
    const bool small = head.chunked || noBody ||
                       (head.contentLength && *head.contentLength <= t.settings.maxDroppedBody);
    if (head.status < 200 || head.closeConnection || !small) {
        t.failure = t.statusFailure;
        return 0;
    }
    t.dropping = true;
    return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.watch.Activity(t.Now());
    switch (t.head.Line(std::string_view(data, length))) {
    case HttpHeadStep::TooLong:
        t.failure = "header line of " + std::to_string(t.head.LastLineLength()) + " bytes";
        return 0;
    case HttpHeadStep::Ended:
        return OnHeadersEnd(t, length);
    case HttpHeadStep::More:
    case HttpHeadStep::Trailer:
        break;
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.watch.Body(t.Now(), length);
    if (t.dropping) {
        t.dropped += length;
        if (t.dropped > t.settings.maxDroppedBody) {
            t.failure = t.statusFailure + ", body over " +
                        std::to_string(t.settings.maxDroppedBody) + " bytes";
            return 0;
        }
        return length;
    }
    if (length > t.settings.maxBody - t.body.size()) {
        t.failure = "body larger than " + std::to_string(t.settings.maxBody) + " bytes";
        return 0;
    }
    if (t.body.capacity() < t.body.size() + length) {
        // Of unknown length (chunks, or until the close): room for the
        // largest body allowed, taken once. Only the pages written become
        // resident, and no growth step ever holds two copies; the unused
        // rest costs address space only, until the body goes.
        t.body.reserve(t.settings.maxBody);
    }
    t.body.append(data, length);
    return length;
}

const char* VerdictText(TransferVerdict verdict) {
    switch (verdict) {
    case TransferVerdict::Idle:
        return "no data for the idle time-out";
    case TransferVerdict::TooLong:
        return "transfer ran for its whole time limit";
    case TransferVerdict::TooSlow:
        return "body arrived slower than the least rate";
    case TransferVerdict::Running:
        break;
    }
    return "running";
}

HttpGetResult Failure(std::string detail) {
    HttpGetResult result;
    result.detail = std::move(detail);
    return result;
}

// Why the exchange failed, or empty when its body is the answer.
std::string FailureDetail(const Transfer& t, CURLcode rc, const char* errors) {
    if (!t.failure.empty()) {
        return t.failure;
    }
    if (!t.statusFailure.empty()) {
        return t.statusFailure; // its body was read and dropped
    }
    if (rc == CURLE_PARTIAL_FILE && t.head.Ended() && t.Succeeded()) {
        // The server closed before the promised length: what came is the body.
        return {};
    }
    if (rc != CURLE_OK) {
        return std::string(curl_easy_strerror(rc)) + (errors[0] != '\0' ? ": " : "") + errors;
    }
    if (!t.head.Ended() || !t.Succeeded()) {
        return "no complete answer (status " + std::to_string(t.Head().status) + ")";
    }
    return {};
}

} // namespace

struct CurlHttpClient::Impl {
    HttpClientSettings settings;
    std::atomic<bool> cancelled{false};
    std::mutex busy; // held for the whole of a Get
    CurlEasy easy;
    // Holds the open connection between Gets. Replaced only under `wake`,
    // which Cancel takes to wake a Get that waits on it.
    CurlMulti multi;
    std::mutex wake;
    // Used only under `busy`, so only one thread touches it at a time.
    QNetworkCookieJar cookies;

    // The failure when the client cannot fetch `url`; nullopt when the
    // handles are ready for it.
    std::optional<std::string> Ready(const std::string& url);
    // The request's headers: exactly these, in this order; curl adds none of
    // its own when each one it would send is given here. Null when out of
    // memory.
    CurlSlist RequestHeaders(const std::string& authority, const QUrl& url);
    void Configure(CURL* h, Transfer& t, curl_slist* headers, char* errors);
    // Runs the whole exchange; curl's result, or CURLE_ABORTED_BY_CALLBACK
    // when it was stopped from here (the reason is in t.failure).
    CURLcode Exchange(const std::string& url, curl_slist* headers, Transfer& t, char* errors);
    // Keeps what every answer leaves for later ones, failed ones included:
    // its cookies, and whether the connection may serve the next Get.
    void KeepFromHead(const HttpHead& head, const QUrl& url);
    std::string CookieHeader(const QUrl& url);
    // Runs the transfer on `multi` until it ends, fails its limits or is
    // cancelled; curl's result, or nullopt when it was stopped from here.
    std::optional<CURLcode> Perform(CURL* h, Transfer& t);
    void DropConnection();
};

void CurlHttpClient::Impl::Configure(CURL* h, Transfer& t, curl_slist* headers, char* errors) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy name turns off every proxy, also those from the
    // environment (http_proxy, ALL_PROXY).
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBody));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
}

std::optional<CURLcode> CurlHttpClient::Impl::Perform(CURL* h, Transfer& t) {
    CURLM* m = multi.get();
    if (curl_multi_add_handle(m, h) != CURLM_OK) {
        t.failure = "curl_multi_add_handle failed";
        return std::nullopt;
    }
    std::optional<CURLcode> result;
    for (;;) {
        int running = 0;
        if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
            t.failure = curl_multi_strerror(mc);
            break;
        }
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(m, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                result = message->data.result;
            }
        }
        if (result || running == 0) {
            break;
        }
        if (cancelled.load()) {
            t.failure = "cancelled";
            break;
        }
        const TransferWatch::Time now = t.Now();
        if (const TransferVerdict verdict = t.watch.Check(now);
            verdict != TransferVerdict::Running) {
            t.failure = VerdictText(verdict);
            break;
        }
        // Sleeps until the socket has news, curl's own timer runs out, the
        // next limit could be reached, or Cancel wakes it.
        const auto wait = std::clamp<std::int64_t>((t.watch.Deadline() - now).count(), 1, 1000);
        curl_multi_poll(m, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    // Taken out mid-transfer, the handle's connection is closed.
    curl_multi_remove_handle(m, h);
    if (!result && t.failure.empty()) {
        t.failure = "transfer ended without a result";
    }
    return result;
}

void CurlHttpClient::Impl::DropConnection() {
    CurlMulti fresh(curl_multi_init());
    const std::lock_guard lock(wake);
    multi = std::move(fresh);
}

std::string CurlHttpClient::Impl::CookieHeader(const QUrl& url) {
    std::string header;
    for (const QNetworkCookie& cookie : cookies.cookiesForUrl(url)) {
        if (!SafeHeaderValue(cookie.name()) || !SafeHeaderValue(cookie.value())) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie.name().toStdString();
        header += '=';
        header += cookie.value().toStdString();
    }
    return header;
}

CurlHttpClient::CurlHttpClient(HttpClientSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = settings;
    // curl's global set-up runs with the first handles; the window's client
    // makes its engines one at a time, under its lock.
    impl_->easy.reset(curl_easy_init());
    impl_->multi.reset(curl_multi_init());
}

CurlHttpClient::~CurlHttpClient() {
    Cancel();
    const std::lock_guard lock(impl_->busy);
}

void CurlHttpClient::Cancel() {
    const std::lock_guard lock(impl_->wake);
    impl_->cancelled.store(true);
    if (impl_->multi) {
        curl_multi_wakeup(impl_->multi.get());
    }
}

bool CurlHttpClient::Cancelled() const {
    return impl_->cancelled.load();
}

std::optional<std::string> CurlHttpClient::Impl::Ready(const std::string& url) {
    if (cancelled.load()) {
        return "cancelled";
    }
    if (!Authority(url) || !QUrl(QString::fromStdString(url)).isValid()) {
        return "not an http address: " + url;
    }
    if (!easy) {
        easy.reset(curl_easy_init());
    }
    if (!multi) {
        DropConnection();
    }
    if (!easy || !multi) {
        return "curl could not be set up";
    }
    return std::nullopt;
}

CurlSlist CurlHttpClient::Impl::RequestHeaders(const std::string& authority, const QUrl& url) {
    std::vector<std::string> lines = {
        "Host: " + authority,
        "Accept: " + std::string(AcceptValue),
        "Accept-Encoding: " + std::string(AcceptEncodingValue),
        "User-Agent: " + std::string(UserAgentValue),
    };
    if (const std::string cookie = CookieHeader(url); !cookie.empty()) {
        lines.push_back("Cookie: " + cookie);
    }
    CurlSlist headers;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return {};
        }
        (void)headers.release();
        headers.reset(grown);
    }
    return headers;
}

CURLcode CurlHttpClient::Impl::Exchange(const std::string& url, curl_slist* headers, Transfer& t,
                                        char* errors) {
    CURL* h = easy.get();
    Configure(h, t, headers, errors);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const std::optional<CURLcode> performed = Perform(h, t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    return performed.value_or(CURLE_ABORTED_BY_CALLBACK);
}

void CurlHttpClient::Impl::KeepFromHead(const HttpHead& head, const QUrl& url) {
    for (const std::string& value : head.setCookies) {
        cookies.setCookiesFromUrl(QNetworkCookie::parseCookies(QByteArray::fromStdString(value)),
                                  url);
    }
    // curl closes on "Connection: close" itself but keeps the connection
    // on "Proxy-Connection: close"; a fresh connection cache drops it.
    if (head.closeConnection) {
        DropConnection();
    }
}

// Runs on the caller's thread (the update's worker).
HttpGetResult CurlHttpClient::Get(const std::string& url) {
    const std::lock_guard lock(impl_->busy);
    if (std::optional<std::string> unfit = impl_->Ready(url)) {
        return Failure(std::move(*unfit));
    }
    const QUrl qurl(QString::fromStdString(url));
    const CurlSlist headers = impl_->RequestHeaders(*Authority(url), qurl);
    if (!headers) {
        return Failure("out of memory");
    }

    Transfer t{impl_->settings};
    char errors[CURL_ERROR_SIZE] = {};
    const CURLcode rc = impl_->Exchange(url, headers.get(), t, errors);
    impl_->KeepFromHead(t.Head(), qurl);

    std::string detail = FailureDetail(t, rc, errors);
    if (!detail.empty()) {
        qCInfo(lcHttp) << "GET" << qurl << "failed:" << detail.c_str();
        return Failure(std::move(detail));
    }
    if (rc == CURLE_PARTIAL_FILE) {
        qCDebug(lcHttp) << "short body of" << t.body.size() << "bytes from" << qurl;
    }
    HttpGetResult result;
    result.ok = true;
    result.body = std::move(t.body);
    return result;
}

} // namespace tunelark::platform

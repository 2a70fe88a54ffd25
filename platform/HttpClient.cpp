/*
 * Fetches plain http pages with one reused curl handle, on the thread that calls Get. Get checks
 * the address, builds the header lines with cookies from the jar and runs the transfer; curl then
 * calls OnHeader, OnBody and OnProgress, which fill a shared Transfer and stop it early by setting
 * a failure text. After the transfer Get stores the cookies received and turns the Transfer and
 * curl's code into a result. A mutex lets one Get run at a time, while Cancel needs only an atomic
 * flag and so can interrupt a running one.
 */
#include "platform/HttpClient.h"

#include "platform/CurlHandles.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

Q_LOGGING_CATEGORY(lcHttp, "tunelark.http")

namespace tunelark::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view AcceptValue = "text/html, */*";
constexpr std::string_view AcceptEncodingValue = "identity";
constexpr std::string_view UserAgentValue = "Mozilla/3.0 (compatible; Indy Library)";

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char is needed because std::tolower is undefined for
               // negative values other than EOF, which bytes above 0x7f can give.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The status code is the text after the first blank up to the next one, read
// as a decimal number; -1 when there is none.
int StatusCode(std::string_view statusLine) {
    const auto blank = statusLine.find(' ');
    if (blank == std::string_view::npos) {
        return -1;
    }
    std::string_view code = statusLine.substr(blank + 1);
    code = code.substr(0, code.find(' '));
    // At most nine digits are read, so the largest value, 999999999, still fits an int. "HTTP/1.0
    // 200 OK" gives 200; two blanks after the version leave an empty code and give -1.
    if (code.empty() || code.size() > 9 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    int value = 0;
    for (const char c : code) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// "host[:port]" of an http:// address, or nullopt when the address is not
// one this client fetches.
std::optional<std::string> Authority(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size() || !EqualsNoCase(url.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The result goes straight into the Host line, so blanks, control characters such as CR and
    // LF, and non-ASCII bytes are refused; so is '@', which would mean a user name before the
    // host.
    const bool clean = std::all_of(rest.begin(), rest.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '@' && c != '\\';
    });
    if (rest.empty() || !clean) {
        return std::nullopt;
    }
    return std::string(rest);
}

// CR or LF would end the Cookie line early and start another header, and a NUL would cut the line
// short when it is passed on as a C string.
bool SafeHeaderValue(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// State of one exchange, filled by curl's callbacks. The callbacks run on
// the thread that called Get.
struct Transfer {
    Transfer(const HttpClientSettings& s, const std::atomic<bool>& c) : settings(s), cancelled(c) {}

    const HttpClientSettings& settings;
    const std::atomic<bool>& cancelled;
    // Starts at construction, so the idle limit also covers connecting and waiting for the first
    // header.
    Clock::time_point lastActivity = Clock::now();
    bool atStatusLine = true; // the next header line starts an answer
    bool headersDone = false; // the final answer's headers have ended
    int status = -1;
    bool location = false;
    // This flag and the cookies are gathered over all answers of the exchange, an interim 100
    // included; unlike status and location, they are not reset at a new status line.
    bool closeConnection = false;
    std::vector<QByteArray> setCookies;
    std::string body;
    std::string failure; // our own reason to stop; empty while all is well

    bool Succeeded() const { return status >= 200 && status <= 299 && !location; }
};

void OnHeaderField(Transfer& t, std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Location")) {
        t.location = t.location || !value.empty();
    } else if (EqualsNoCase(name, "Set-Cookie") || EqualsNoCase(name, "Set-Cookie2")) {
        t.setCookies.emplace_back(value.data(), static_cast<qsizetype>(value.size()));
    } else if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Proxy-Connection")) {
        t.closeConnection = t.closeConnection || EqualsNoCase(value, "close");
    }
}

// curl calls this once for each complete header line, the status line and the closing empty line
// included. Returning anything but the length given makes curl abort the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.lastActivity = Clock::now();
    std::string_view line(data, length);
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.size() > t.settings.maxLine) {
        t.failure = "header line of " + std::to_string(line.size()) + " bytes";
        return 0;
    }
    if (t.headersDone) {
        return length; // trailer of a chunked body
    }
    if (t.atStatusLine) {
        t.atStatusLine = false;
        t.status = StatusCode(line);
        t.location = false;
        return length;
    }
    if (!line.empty()) {
        OnHeaderField(t, line);
        return length;
    }
    // After a 100 the real answer follows, so the next line is a status line again: 100, empty
    // line, 200 ends with status 200.
    if (t.status == 100) {
        t.atStatusLine = true;
        return length;
    }
    t.headersDone = true;
    if (!t.Succeeded()) {
        // The body of a failed answer would only be dropped: stop here.
        t.failure = t.location && t.status >= 200 && t.status <= 299
                        ? "status " + std::to_string(t.status) + " with Location"
                        : "status " + std::to_string(t.status);
        return 0;
    }
    return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.lastActivity = Clock::now();
    // The body never exceeds maxBody, so the subtraction cannot wrap. With a limit of 1000 and 900
    // bytes held, 100 more are taken and 101 stop the transfer.
    if (length > t.settings.maxBody - t.body.size()) {
        t.failure = "body larger than " + std::to_string(t.settings.maxBody) + " bytes";
        return 0;
    }
    t.body.append(data, length);
    return length;
}

// curl calls this regularly, about once a second even when nothing arrives, so a silent server and
// a Cancel are both noticed here. A nonzero return aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancelled.load()) {
        t.failure = "cancelled";
        return 1;
    }
    if (Clock::now() - t.lastActivity > t.settings.idleTimeout) {
        t.failure = "no data for " + std::to_string(t.settings.idleTimeout.count()) + " ms";
        return 1;
    }
    return 0;
}

HttpGetResult Failure(std::string detail) {
    HttpGetResult result;
    result.detail = std::move(detail);
    return result;
}

} // namespace

struct HttpClient::Impl {
    HttpClientSettings settings;
    std::atomic<bool> cancelled{false};
    std::mutex busy; // held for the whole of a Get
    CurlEasy easy;
    // Used only under `busy`, so only one thread touches it at a time.
    QNetworkCookieJar cookies;

    void Configure(CURL* h, Transfer& t, curl_slist* headers, char* errors);
    std::string CookieHeader(const QUrl& url);
};

// Runs before each transfer, as the handle is reused. curl keeps the pointers to t, headers and
// errors without copying what they point to, so all three must live until curl_easy_perform
// returns.
void HttpClient::Impl::Configure(CURL* h, Transfer& t, curl_slist* headers, char* errors) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // A redirect is not followed; OnHeader sees its status or Location and ends the Get as failed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy name turns off every proxy, also those from the
    // environment (http_proxy, ALL_PROXY).
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connectTimeout.count()));
    // Refuses at once a body whose announced length is too large; OnBody catches one that comes
    // without a length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBody));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line neither Cancel nor the idle limit would
    // stop a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
}

// Joins the cookies that the jar holds for the address as "a=1; b=2"; an empty string means that
// no Cookie line is sent.
std::string HttpClient::Impl::CookieHeader(const QUrl& url) {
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

HttpClient::HttpClient(HttpClientSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = settings;
    // Made here, on the constructing (GUI) thread, so that curl's global
    // set-up never races with a worker.
    impl_->easy.reset(curl_easy_init());
}

HttpClient::~HttpClient() {
    // Cancel comes first so that the wait for the lock is short: a running Get stops at its next
    // progress call and lets go of busy before impl_ is destroyed.
    Cancel();
    const std::lock_guard lock(impl_->busy);
}

void HttpClient::Cancel() {
    // The flag is never cleared, so every later Get on this client also fails with "cancelled".
    // Taking busy here would wait for the very transfer that is to be stopped.
    impl_->cancelled.store(true);
}

// Runs on the caller's thread (the update's worker).
HttpGetResult HttpClient::Get(const std::string& url) {
    const std::lock_guard lock(impl_->busy);
    if (impl_->cancelled.load()) {
        return Failure("cancelled");
    }
    const std::optional<std::string> authority = Authority(url);
    const QUrl qurl(QString::fromStdString(url));
    if (!authority || !qurl.isValid()) {
        return Failure("not an http address: " + url);
    }
    // The handle is empty after an answer that asked to close the connection, or when the
    // constructor could not make one.
    if (!impl_->easy) {
        impl_->easy.reset(curl_easy_init());
        if (!impl_->easy) {
            return Failure("curl_easy_init failed");
        }
    }
    CURL* h = impl_->easy.get();

    // Exactly these headers, in this order; curl adds none of its own when
    // each one it would send is given here.
    std::vector<std::string> lines = {
        "Host: " + *authority,
        "Accept: " + std::string(AcceptValue),
        "Accept-Encoding: " + std::string(AcceptEncodingValue),
        "User-Agent: " + std::string(UserAgentValue),
    };
    if (const std::string cookie = impl_->CookieHeader(qurl); !cookie.empty()) {
        lines.push_back("Cookie: " + cookie);
    }
    CurlSlist headers;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return Failure("out of memory");
        }
        (void)headers.release();
        // The new list contains the old nodes, so ownership was given up first; reset alone would
        // free nodes that grown still uses.
        headers.reset(grown);
    }

    Transfer t{impl_->settings, impl_->cancelled};
    char errors[CURL_ERROR_SIZE] = {};
    impl_->Configure(h, t, headers.get(), errors);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const CURLcode rc = curl_easy_perform(h);
    // The handle outlives this call but the buffer and the header list do not, so it must not keep
    // pointers to them.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    // Cookies count from every answer, failed ones included.
    for (const QByteArray& value : t.setCookies) {
        impl_->cookies.setCookiesFromUrl(QNetworkCookie::parseCookies(value), qurl);
    }
    // curl closes on "Connection: close" itself but keeps the connection
    // on "Proxy-Connection: close"; a fresh handle drops it.
    if (t.closeConnection) {
        impl_->easy.reset();
    }

    std::string detail;
    // Our own reason goes first, because curl reports a stop by a callback only as a general write
    // or abort error.
    if (!t.failure.empty()) {
        detail = t.failure;
    } else if (rc == CURLE_PARTIAL_FILE && t.headersDone && t.Succeeded()) {
        // The server closed before the promised length: what came is the body.
        qCDebug(lcHttp) << "short body of" << t.body.size() << "bytes from" << qurl;
    } else if (rc != CURLE_OK) {
        detail = std::string(curl_easy_strerror(rc)) + (errors[0] != '\0' ? ": " : "") + errors;
    } else if (!t.headersDone || !t.Succeeded()) {
        detail = "no complete answer (status " + std::to_string(t.status) + ")";
    }
    if (!detail.empty()) {
        qCInfo(lcHttp) << "GET" << qurl << "failed:" << detail.c_str();
        return Failure(std::move(detail));
    }
    HttpGetResult result;
    result.ok = true;
    result.body = std::move(t.body);
    return result;
}

} // namespace tunelark::platform

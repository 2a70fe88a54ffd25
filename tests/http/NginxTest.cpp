// The update against a real web server: nginx from the distribution, started
// here on a free loopback port with its own prefix, serving a list made by
// the list producer.
#include "ListFixtures.h"
#include "Processes.h"
#include "ScriptedServer.h"
#include "Waits.h"

#include "platform/http/host/HttpClient.h"
#include "platform/store/AtomicFileStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace tunelark::test {
namespace {

bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// One nginx in the foreground, single process, everything under its own
// temporary prefix. Each access log line: connection number, request number
// on that connection, status, Cookie header.
class Nginx {
  public:
    Nginx() {
        for (const char* sub : {"conf", "logs", "tmp", "www/progs"}) {
            std::filesystem::create_directories(dir_.Path() / sub);
        }
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
            port_ = FreePort();
            WriteBytes(dir_.Path() / "conf/nginx.conf", Config());
            Start();
        }
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    bool Running() const { return pid_ > 0; }
    std::string ErrorLog() const { return ReadBytes(dir_.Path() / "logs/error.log"); }
    std::string Url(std::string_view path = ListAddressPath) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    void Serve(std::string_view file, std::string_view bytes) const {
        WriteBytes(dir_.Path() / "www/progs" / file, bytes);
    }
    // The access log once it holds `count` lines: nginx writes a line after
    // the answer has gone out, so it may lag behind the client by a moment.
    // Gives what is there after a few seconds if it never gets that far.
    std::vector<std::string> AccessLog(std::size_t count) const {
        std::vector<std::string> lines;
        WaitFor(
            [&] {
                lines.clear();
                std::istringstream in(ReadBytes(dir_.Path() / "logs/access.log"));
                for (std::string line; std::getline(in, line);) {
                    lines.push_back(line);
                }
                return lines.size() >= count;
            },
            std::chrono::seconds(10));
        return lines;
    }

  private:
    std::string Config() const {
        const std::string d = dir_.Path().string();
        return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               "pid " +
               d + "/logs/nginx.pid;\nerror_log " + d +
               "/logs/error.log;\n"
               "events { worker_connections 32; }\n"
               "http {\n"
               "  default_type text/plain;\n"
               "  log_format conn '$connection $connection_requests $status [$http_cookie]';\n"
               "  access_log " +
               d +
               "/logs/access.log conn;\n"
               "  client_body_temp_path " +
               d +
               "/tmp/body;\n"
               "  proxy_temp_path " +
               d +
               "/tmp/proxy;\n"
               "  fastcgi_temp_path " +
               d +
               "/tmp/fastcgi;\n"
               "  uwsgi_temp_path " +
               d +
               "/tmp/uwsgi;\n"
               "  scgi_temp_path " +
               d +
               "/tmp/scgi;\n"
               "  keepalive_timeout 60s;\n"
               "  server {\n"
               "    listen 127.0.0.1:" +
               std::to_string(port_) +
               ";\n"
               "    root " +
               d +
               "/www;\n"
               "    add_header Set-Cookie \"listserver=1; Path=/\" always;\n"
               "  }\n"
               "}\n";
    }

    void Start() {
        const std::string prefix = dir_.Path().string() + "/";
        const std::string conf = prefix + "conf/nginx.conf";
        const std::string errors = prefix + "logs/error.log";
        const pid_t pid = Spawn({TUNELARK_NGINX, "-p", prefix, "-c", conf, "-e", errors});
        if (pid < 0) {
            return;
        }
        bool exited = false;
        const bool up = WaitFor(
            [&] {
                int status = 0;
                // Exited: port taken meanwhile, or a broken config.
                exited = ::waitpid(pid, &status, WNOHANG) == pid;
                return exited || Accepts(port_);
            },
            std::chrono::seconds(10));
        if (up && !exited) {
            pid_ = pid;
        } else if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

class AgainstNginx : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(TUNELARK_NGINX)) {
            GTEST_SKIP() << "no nginx at " << TUNELARK_NGINX;
        }
        ASSERT_TRUE(nginx_.Running()) << nginx_.ErrorLog();
        WriteBytes(path_, OldList);
        window_.ads.SetText("<default>\r\n");
    }

    UpdateOutcome Update(const std::string& url) {
        platform::AtomicFileStore store;
        UpdateResult result =
            DownloadAndStoreList(client_, store, {url, path_, Key, "<default>\r\n"});
        const UpdateOutcome outcome = result.outcome;
        ApplyUpdate(std::move(result), window_.Targets());
        return outcome;
    }

    Nginx nginx_;
    TempDir dir_;
    std::string path_ = dir_.File(StationListFileName);
    platform::HttpClient client_;
    WindowLists window_;
};

TEST_F(AgainstNginx, TwoUpdatesStoreTheListReuseTheConnectionAndReturnTheCookie) {
    const std::string served = Whole(PlainList("v2", {"Alpha", "Beta", "Gamma"}));
    nginx_.Serve("Tunelark.txt", served);

    ASSERT_EQ(Update(nginx_.Url()), UpdateOutcome::Updated);
    ASSERT_EQ(Update(nginx_.Url()), UpdateOutcome::Updated);

    EXPECT_EQ(ReadBytes(path_), served);
    EXPECT_EQ(Entries(window_.names), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(window_.urls.Count(), 3u);
    EXPECT_EQ(window_.version, "v2");
    const auto log = nginx_.AccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    const std::string connection = log[0].substr(0, log[0].find(' '));
    EXPECT_EQ(log[0], connection + " 1 200 [-]");
    EXPECT_EQ(log[1], connection + " 2 200 [listserver=1]");
}

TEST_F(AgainstNginx, PerLineListEndingInCrLfShowsItsStations) {
    const std::string served = PerLine(PlainList("v3", {"Delta"})) + "\r\n";
    nginx_.Serve("Tunelark.txt", served);
    ASSERT_EQ(Update(nginx_.Url()), UpdateOutcome::Updated);
    EXPECT_EQ(ReadBytes(path_), served);
    EXPECT_EQ(Entries(window_.names), std::vector<std::string>{"Delta"});
}

TEST_F(AgainstNginx, MissingListAndRedirectLeaveTheFile) {
    EXPECT_EQ(Update(nginx_.Url("/progs/absent.txt")), UpdateOutcome::DownloadFailed);
    // A directory without its slash: nginx answers 301 with a Location.
    EXPECT_EQ(Update(nginx_.Url("/progs")), UpdateOutcome::DownloadFailed);
    EXPECT_EQ(ReadBytes(path_), OldList);
    EXPECT_TRUE(window_.names.Empty());
    // nginx's error pages are small and have a length: the second request
    // goes over the connection of the first, with the cookie the 404 set.
    const auto log = nginx_.AccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    const std::string connection = log[0].substr(0, log[0].find(' '));
    EXPECT_EQ(log[0], connection + " 1 404 [-]");
    EXPECT_EQ(log[1], connection + " 2 301 [listserver=1]");
}

} // namespace
} // namespace tunelark::test

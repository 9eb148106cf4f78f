#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "tests/imaging/io/external_tools.h"
#include "imaging/io/download/curl_library.h"
#include "imaging/io/format_table.h"
#include "imaging/io/download/url_download.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/jpeg_test_util.h"
#include <atomic>
#include <thread>
#include "imaging/core/pending_loads.h"
#include "tests/imaging/io/local_http_server.h"

extern char** environ;

namespace {

TEST(UrlSplitting, PartsOfAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://example.com/a/b.jpg", true, "http", "example.com", 80, "/a/b.jpg", "", ""},
      {"HTTPS://Example.com/x", true, "https", "Example.com", 443, "/x", "", ""},
      {"ftp://files.example.com/pub/p.png", true, "ftp", "files.example.com", 21, "/pub/p.png", "", ""},
      {"http://joe:s3cret@example.com:8080/p", true, "http", "example.com", 8080, "/p", "joe", "s3cret"},
      {"https://example.com:abc/p", true, "https", "example.com", 80, "/p", "", ""},  // not a number: 80
      {"http://example.com:99999/p", true, "http", "example.com", 80, "/p", "", ""},
      {"http://example.com", false, "", "", 0, "", "", ""},
      {"http://joe@example.com:8080/p", false, "", "", 0, "", "", ""},  // user without a password
      {"gopher://example.com/p", false, "", "", 0, "", "", ""},
      {"file:///etc/passwd", false, "", "", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TIEUrlParts p;
    ASSERT_EQ(IESplitUrl(c.url, p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.Scheme, c.scheme);
    EXPECT_EQ(p.Host, c.host);
    EXPECT_EQ(p.Port, c.port);
    EXPECT_EQ(p.Path, c.path);
    EXPECT_EQ(p.User, c.user);
    EXPECT_EQ(p.Password, c.password);
  }
}

// A library that cannot be opened, or lacks one of the calls, is refused
// with a reason, and no call is left half resolved.
TEST(CurlLibrary, OpenedOrRefusedWithAReason) {
  struct Case {
    const char* library;
    bool ok;
    const char* mentions;
  };
  const Case cases[] = {
      {"libcurl.so.4", true, ""},
      {"libbrantoke-no-such-transfer.so.1", false, "libbrantoke-no-such-transfer.so.1"},
      {"libc.so.6", false, "libc.so.6 has no curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    TIECurlCalls calls;
    std::string reason;
    ASSERT_EQ(IEOpenCurlLibrary(c.library, calls, reason), c.ok);
    const int resolved = (calls.GlobalInit != nullptr) + (calls.EasyInit != nullptr) +
                         (calls.EasyCleanup != nullptr) + (calls.EasySetopt != nullptr) +
                         (calls.EasyPerform != nullptr) + (calls.EasyGetinfo != nullptr);
    EXPECT_EQ(resolved, c.ok ? 6 : 0);
    if (c.ok) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find("the transfer library could not be loaded"), std::string::npos) << reason;
      EXPECT_NE(reason.find(c.mentions), std::string::npos) << reason;
    }
  }
}

std::vector<uint8_t> Jpeg(int w, int h) {
  jpegtest::Spec s;
  s.width = w;
  s.height = h;
  return jpegtest::MakeJpeg(s);
}

std::vector<uint8_t> Bytes(TMemoryStream& ms) {
  auto b = ms.Bytes();
  return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(DownloadUrl, ProgressOnlyWhenTheLengthIsKnown) {
  LocalHttpServer server;
  ASSERT_NE(server.Port(), 0);
  std::vector<uint8_t> body(300000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  server.Set("/with", {200, "image/jpeg", body, true});
  server.Set("/without", {200, "image/png", body, false});

  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength);
    TMemoryStream ms;
    std::string type;
    std::atomic<bool> abort{false};
    std::vector<int> progress;
    TIEProgressEvent ev = [&](TObject*, int32_t p) { progress.push_back(p); };
    ASSERT_TRUE(DownloadUrl(server.Base() + (withLength ? "/with" : "/without"), ms, "", type, &abort, ev, nullptr,
                            "", ""));
    EXPECT_EQ(Bytes(ms), body);
    EXPECT_EQ(type, withLength ? "jpeg" : "png");
    if (withLength) {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), 100);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    } else {
      EXPECT_TRUE(progress.empty());
    }
  }
}

// An endless answer, one longer than the limit says it is, and one that
// trickles in: each fails with its reason, at the limit.
TEST(DownloadUrl, ByteAndTimeLimitsEndHostileTransfers) {
  LocalHttpServer server;
  ASSERT_NE(server.Port(), 0);
  const std::vector<uint8_t> block(65536, 0x5A);
  LocalHttpServer::Reply endless{200, "image/jpeg", block, false};
  endless.Endless = true;
  server.Set("/endless", endless);
  server.Set("/long", {200, "image/jpeg", std::vector<uint8_t>(3 << 20, 1), true});
  LocalHttpServer::Reply slow{200, "image/jpeg", std::vector<uint8_t>(200, 2), true};
  slow.ByteDelayMs = 500;
  server.Set("/slow", slow);

  const TIEDownloadLimits limits{1 << 20, 2};
  for (const char* target : {"/endless", "/long", "/slow"}) {
    SCOPED_TRACE(target);
    TMemoryStream ms;
    std::string type, failure;
    std::atomic<bool> abort{false};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DownloadUrl(server.Base() + target, ms, "", type, &abort, {}, nullptr, "", "", limits, &failure));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LE(ms.Size(), 1 << 20);
    EXPECT_EQ(failure, std::string(target) == "/slow" ? "Download: not complete within 2 seconds"
                                                      : "Download: more than 1048576 bytes");
  }
  // Within the limits the same server's picture arrives whole.
  server.Set("/ok", {200, "image/jpeg", block, true});
  TMemoryStream ms;
  std::string type, failure;
  std::atomic<bool> abort{false};
  EXPECT_TRUE(DownloadUrl(server.Base() + "/ok", ms, "", type, &abort, {}, nullptr, "", "", limits, &failure));
  EXPECT_EQ(Bytes(ms), block);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(TIEDownloadLimits{}.MaxBytes, kIEMaxPixels * 4);
}

TEST(DownloadUrl, CredentialsGoToTheServerOrToTheProxy) {
  LocalHttpServer server;
  server.Set("/p", {200, "image/jpeg", {1, 2, 3}, true});
  server.Set("http://pictures.invalid/p", {200, "image/jpeg", {4, 5}, true});
  TMemoryStream ms;
  std::string type;
  std::atomic<bool> abort{false};
  ASSERT_TRUE(DownloadUrl("http://joe:pw@127.0.0.1:" + std::to_string(server.Port()) + "/p", ms, "", type, &abort, {},
                          nullptr, "", ""));
  // Through a proxy the address is passed whole, with the proxy's credentials;
  // the name is never looked up here.
  TMemoryStream viaProxy;
  ASSERT_TRUE(DownloadUrl("http://joe:pw@pictures.invalid/p", viaProxy, server.Base(), type, &abort, {}, nullptr,
                          "ppw", "puser"));
  const auto requests = server.Requests();
  EXPECT_EQ(Bytes(viaProxy), (std::vector<uint8_t>{4, 5}));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Authorization: Basic am9lOnB3"), std::string::npos);  // joe:pw
  EXPECT_NE(requests[1].find("Proxy-Authorization: Basic cHVzZXI6cHB3"), std::string::npos);  // puser:ppw
  EXPECT_EQ(requests[1].find("\r\nAuthorization:"), std::string::npos);
}

class UrlLoading : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    IERegisterFormatFilters();
    IELoadFromUrlProc = [](TDudarEzIO& io, const std::string& url) { io.LoadFromUrl(url); };
    log_.Attach(io_);
  }
  void TearDown() override {
    IELoadFromUrlProc = nullptr;
    IOTest::TearDown();
  }
  TDudarEzIO io_;
  EventLog log_;
};

TEST_F(UrlLoading, PictureFromALocalServer) {
  LocalHttpServer server;
  server.Set("/dir/pic.jpg", {200, "image/jpeg", Jpeg(24, 10), true});
  io_.SetAborting(true);  // left over from an earlier load
  io_.LoadFromFile(server.Base() + "/dir/pic.jpg");
  ASSERT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 24);
  EXPECT_EQ(io_.GetIEBitmap()->Height(), 10);
  EXPECT_EQ(io_.Params().FileType, ioftJpeg);
  EXPECT_EQ(log_.Finish, 1);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET /dir/pic.jpg HTTP/1.1\r\n", 0), 0u);
}

TEST_F(UrlLoading, QueuedDownload) {
  LocalHttpServer server;
  server.Set("/pic.jpg", {200, "image/jpeg", Jpeg(12, 6), false});
  TIEBitmap target;
  io_.AttachBitmap(&target);
  io_.SetAsyncMode(true);
  io_.LoadFromFile(server.Base() + "/pic.jpg");
  io_.WaitForIOThreads(false);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(target.Width(), 12);
  EXPECT_EQ(log_.Finish, 1);
}

// A progress handler frees the component while more of the body is still
// to come: the transfer stops without reading the component's stop flag or
// event again, and the load returns.
TEST_F(UrlLoading, ProgressHandlerFreeingTheComponent) {
  LocalHttpServer server;
  server.Set("/big.bmp", {200, "image/bmp", std::vector<uint8_t>(8 << 20, 7), true});
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "queued" : "on the caller's thread");
    TIEBitmap target;
    auto* io = new TDudarEzIO;
    io->AttachBitmap(&target);
    io->SetAsyncMode(async);
    std::atomic<bool> freed{false};
    io->SetOnProgress([&](TObject*, int32_t) {
      if (!freed.exchange(true)) delete io;
    });
    EXPECT_NO_THROW(io->LoadFromUrl(server.Base() + "/big.bmp"));
    for (int i = 0; i < 2000 && (!freed || IEPendingLoads::AnyQueued()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(freed);
    if (!freed) delete io;
  }
}

TEST_F(UrlLoading, FailuresAbortWithOneFinishEvent) {
  LocalHttpServer server;
  server.Set("/text", {200, "text/plain", std::vector<uint8_t>(100, 'a'), true});
  server.Set("/gone", {404, "image/jpeg", Jpeg(8, 8), true});
  // A whole picture, but the connection closes before the announced end.
  LocalHttpServer::Reply cut{200, "image/jpeg", Jpeg(8, 8), true};
  cut.AnnouncedLength = static_cast<int64_t>(cut.Body.size()) + 1000;
  server.Set("/cut.jpg", cut);
  LocalHttpServer closed;
  const std::string closedBase = closed.Base();
  closed.Stop();
  for (const std::string& url : {server.Base() + "/text", server.Base() + "/gone", closedBase + "/a.jpg",
                                 server.Base(), std::string("ftp://127.0.0.1:1/a.jpg"), server.Base() + "/cut.jpg"}) {
    SCOPED_TRACE(url);
    io_.GetIEBitmap()->Allocate(3, 3, ie24RGB);
    const int finish = log_.Finish;
    io_.SetAborting(false);
    io_.LoadFromUrl(url);
    EXPECT_TRUE(io_.Aborting());
    EXPECT_EQ(log_.Finish, finish + 1);
    EXPECT_EQ(io_.GetIEBitmap()->Width(), 3);
    if (url.ends_with("/cut.jpg")) {
      EXPECT_TRUE(io_.GetAbortReason().starts_with("Download: broken off after")) << io_.GetAbortReason();
    }
  }
}

// An https server on 127.0.0.1 with a certificate made for this test alone:
// no authority vouches for it, so the download is refused.
TEST_F(UrlLoading, UntrustedCertificateIsRefused) {
  if (!extools::Have("openssl") || !extools::Have("python3")) GTEST_SKIP() << "needs openssl and python3";
  const std::string cert = Path("cert.pem"), key = Path("key.pem"), script = Path("serve.py");
  ASSERT_TRUE(extools::Run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "'"));
  WriteFile("pic.jpg", Jpeg(8, 8));
  const std::string py =
      "import functools, http.server, ssl, sys\n"
      "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[3])\n"
      "h.log_message = lambda *a: None\n"
      "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
      "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
      "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
      "print(s.server_address[1], flush=True)\n"
      "s.serve_forever()\n";
  WriteFile("serve.py", std::vector<uint8_t>(py.begin(), py.end()));

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string python = "python3";
  std::vector<char*> argv = {python.data(), const_cast<char*>(script.c_str()), const_cast<char*>(cert.c_str()),
                             const_cast<char*>(key.c_str()), const_cast<char*>(dir_.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  FILE* f = ::fdopen(out[0], "r");
  int port = 0;
  const bool gotPort = f && std::fscanf(f, "%d", &port) == 1;
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/pic.jpg";

  if (gotPort) {
    // The server works for a client that trusts the certificate.
    const bool trusted = extools::Run("python3 -c \"import ssl, urllib.request; urllib.request.urlopen('" + url +
                                      "', context=ssl.create_default_context(cafile='" + cert + "')).read()\"");
    EXPECT_TRUE(trusted);
    TMemoryStream ms;
    std::string type;
    std::atomic<bool> abort{false};
    EXPECT_FALSE(DownloadUrl(url, ms, "", type, &abort, {}, nullptr, "", ""));
    EXPECT_EQ(ms.Size(), 0);
    io_.LoadFromUrl(url);
    EXPECT_TRUE(io_.Aborting());
    EXPECT_EQ(log_.Finish, 1);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (f) std::fclose(f);
  ASSERT_TRUE(gotPort);
}

}  // namespace

namespace {

// The abort flag set amid a transfer ends the reading with what arrived
// (a success at the transfer's level); the component then loads nothing and
// tells its finish once.
TEST_F(UrlLoading, AnAbortAmidTheTransferStopsItAndLoadsNothing) {
  LocalHttpServer server;
  std::vector<uint8_t> body = Jpeg(300, 300);
  body.resize(std::max<size_t>(body.size(), 600000), 0);
  server.Set("/big.jpg", {200, "image/jpeg", body, true});

  TMemoryStream ms;
  std::string type;
  std::atomic<bool> abort{false};
  int reports = 0;
  TIEProgressEvent stop = [&](TObject*, int32_t) {
    ++reports;
    abort = true;
  };
  EXPECT_TRUE(DownloadUrl(server.Base() + "/big.jpg", ms, "", type, &abort, stop, nullptr, "", ""));
  EXPECT_EQ(reports, 1);
  EXPECT_LT(ms.Size(), static_cast<int64_t>(body.size()));

  io_.GetIEBitmap()->Allocate(3, 3, ie24RGB);
  const int finish = log_.Finish;
  io_.SetOnProgress([&](TObject*, int32_t) { io_.SetAborting(true); });
  io_.LoadFromUrl(server.Base() + "/big.jpg");
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, finish + 1);
  EXPECT_EQ(io_.GetIEBitmap()->Width(), 3);
}

}  // namespace

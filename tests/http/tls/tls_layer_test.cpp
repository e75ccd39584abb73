// The OpenSSL layer under the HTTP exchange, against Python's ssl module.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/http_send.h"
#include "http/proxy_config.h"
#include "http/text_utils.h"
#include "loopback_listener.h"
#include "peer_process.h"

#ifdef CORVANDEL_HAVE_TLS
#include "http/tls_layer.h"
#endif

namespace corvandel::http {
namespace {

using testing::Certificates;
using testing::RecordFile;
using testing::RecordLines;
using testing::TPeerProcess;

constexpr const char* kSite = "http://corvandel.example/blog/";
constexpr const char* kThanks = "Thanks for the ping.";

std::string PingBody(const std::string& site) {
  return "<?xml version=\"1.0\"?>\r\n<methodCall>\r\n  <methodName>weblogUpdates.ping</methodName>\r\n"
         "  <params>\r\n    <param>\r\n      <value>" + site + "</value>\r\n    </param>\r\n    <param>\r\n"
         "      <value>" + site + "</value>\r\n    </param>\r\n  </params>\r\n</methodCall>\r\n";
}

#ifdef CORVANDEL_HAVE_TLS

// Which certificates a call trusts.
enum class TTrust { TestCA, System, Any };

// One https ping with a fresh client. The name the certificate must carry
// comes from the URL; the trust settings are the process's own unless a
// test changes them on the client.
struct TCall {
  explicit TCall(const std::string& caFile = Certificates().CA) {
    http.SetMimeType("text/xml");
    http.Sock().SecureLayer().CertCAFile = caFile;
  }
  TCall(TTrust trust, std::shared_ptr<TSessionStore> sessions) {
    http.SetMimeType("text/xml");
    ApplySecureSettings(TSecureSettings{trust == TTrust::System ? std::string() : Certificates().CA, trust == TTrust::Any},
                        http.Sock().SecureLayer());
    http.Sock().SecureLayer().Sessions = std::move(sessions);
  }
  bool Post(const std::string& url, const std::string& host) {
    http.Document().Clear();
    AppendTextToStream(http.Document(), PingBody(kSite));
    // Also set by the exchange from the URL; set here for a client that does not.
    http.Sock().SecureLayer().HostName = host;
    return http.ExecuteRequest("post", url);
  }
  std::string Answer() const { return std::string(http.Document().View()); }
  bool Resumed() const { return dynamic_cast<const TTLSLayer&>(http.Sock().SecureLayer()).SessionResumed(); }

  THTTPSend http;
};

class TLSLayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testing::PeersAvailable() || Certificates().Directory.empty())
      GTEST_SKIP() << "Python 3 or the openssl program is not available";
  }

  // An XML-RPC peer over TLS with the named certificate.
  // On port when one is given.
  static std::unique_ptr<TPeerProcess> Peer(const std::string& certificate, const std::string& record = {},
                                            const std::string& mode = "xmlrpc", const std::string& port = {}) {
    std::vector<std::string> args = {mode, "--cert", Certificates().Cert(certificate), "--key",
                                     Certificates().Key(certificate)};
    if (!record.empty()) args.insert(args.end(), {"--record", record});
    if (!port.empty()) args.insert(args.end(), {"--port", port});
    auto peer = std::make_unique<TPeerProcess>(args);
    EXPECT_FALSE(peer->Port().empty()) << "the peer did not start";
    return peer;
  }
};

TEST_F(TLSLayerTest, PingsAPeerWhoseCAIsGivenByNameAndByAddress) {
  const std::string record = RecordFile("calls");
  const auto peer = Peer("good", record);
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    TCall call;
    EXPECT_EQ(call.http.Sock().SecureLayer().LibName(), "OpenSSL");
    EXPECT_EQ(call.http.Sock().SecureLayer().LibVersion().rfind("OpenSSL 3", 0), 0u);
    ASSERT_TRUE(call.Post("https://" + host + ":" + peer->Port() + "/RPC2", host))
        << host << ": " << call.http.Sock().LastErrorText();
    EXPECT_EQ(call.http.ResultCode(), 200);
    EXPECT_NE(call.Answer().find(kThanks), std::string::npos) << call.Answer();
    const auto& layer = dynamic_cast<const TTLSLayer&>(call.http.Sock().SecureLayer());
    // Secure until the exchange's close, which ends the session.
    EXPECT_FALSE(layer.SecureEnabled());
  }
  EXPECT_EQ(RecordLines(record), (std::vector<std::string>{std::string("1 /RPC2 ") + kSite + " " + kSite,
                                                          std::string("2 /RPC2 ") + kSite + " " + kSite}));
}

struct THandshakeFailure {
  std::string name;
  std::string mode;         // of the peer
  std::string certificate;  // served by the peer
  std::string host;         // in the URL
  bool trustCA;             // the client is given the test CA
  std::string reason;       // found in the socket's error text
};

TEST_F(TLSLayerTest, FailedHandshakesNameTheirCause) {
  const std::vector<THandshakeFailure> cases = {
      {"unknown CA", "xmlrpc", "good", "localhost", false,
       "certificate verify failed: unknown issuer (subject CN=good, issuer CN=Corvandel Test CA); to trust it, "
       "pass --cacert FILE or set SSL_CERT_FILE"},
      {"self-signed", "xmlrpc", "selfsigned", "localhost", true,
       "certificate verify failed: self-signed certificate (subject CN=selfsigned, issuer CN=selfsigned); to trust "
       "it, pass --cacert FILE or set SSL_CERT_FILE"},
      {"other host", "xmlrpc", "other", "localhost", true,
       "certificate verify failed: host name mismatch: the certificate is not for localhost (subject CN=other, "
       "issuer CN=Corvandel Test CA)"},
      {"other address", "xmlrpc", "other", "127.0.0.1", true,
       "certificate verify failed: host name mismatch: the certificate is not for 127.0.0.1"},
      {"expired", "xmlrpc", "expired", "localhost", true,
       "certificate verify failed: certificate has expired (subject CN=expired, issuer CN=Corvandel Test CA)"},
      {"TLS 1.0 only", "tls10", "good", "localhost", true, "protocol version"},
      {"closes mid-handshake", "close", "good", "localhost", true, "peer closed the connection during the handshake"},
      {"never answers", "silent", "good", "localhost", true, "handshake timed out"},
  };
  for (const THandshakeFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const auto peer = Peer(c.certificate, {}, c.mode);
    TCall call(c.trustCA ? Certificates().CA : std::string());
    if (c.mode == "silent") {
      // This wait must run out; every other wait is ample.
      call.http.SetTimeout(300);
      call.http.Sock().SecureLayer().Timeout = 300;
    }
    EXPECT_FALSE(call.Post("https://" + c.host + ":" + peer->Port() + "/RPC2", c.host));
    EXPECT_EQ(call.http.ResultCode(), 500);
    EXPECT_EQ(call.http.Sock().LastErrorCode(), WSASYSNOTREADY);
    EXPECT_NE(call.http.Sock().LastErrorText().find(c.reason), std::string::npos)
        << call.http.Sock().LastErrorText();
    // The reason keeps its prefix and code, with the layer's text whole.
    EXPECT_EQ(call.http.Error().Describe(), "secure layer failed (10091 " + call.http.Sock().LastErrorText() + ")");
    EXPECT_FALSE(call.http.Sock().SecureLayer().SecureEnabled());
  }
}

TEST_F(TLSLayerTest, WithoutVerificationAnyCertificatePasses) {
  const auto peer = Peer("other");
  for (const std::string& caFile : {std::string(), Certificates().CA}) {
    TCall call(caFile);
    TSecureSettings insecure;
    insecure.CAFile = caFile;
    insecure.Insecure = true;
    ApplySecureSettings(insecure, call.http.Sock().SecureLayer());
    EXPECT_TRUE(call.Post("https://localhost:" + peer->Port() + "/RPC2", "localhost"))
        << call.http.Sock().LastErrorText();
    EXPECT_NE(call.Answer().find(kThanks), std::string::npos);
  }
  // The settings, not the layer, carry the choice: verification is the default.
  TCall strict;
  ApplySecureSettings(TSecureSettings{Certificates().CA, false}, strict.http.Sock().SecureLayer());
  EXPECT_FALSE(strict.Post("https://localhost:" + peer->Port() + "/RPC2", "localhost"));
}

TEST_F(TLSLayerTest, StopEndsAHandshakeInProgress) {
  const auto peer = Peer("good", {}, "silent");
  TCall call;
  bool result = true;
  std::thread caller([&] { result = call.Post("https://localhost:" + peer->Port() + "/RPC2", "localhost"); });
  // The peer has the client's hello: the client now waits in the handshake.
  EXPECT_EQ(peer->ReadLine(), "HELLO");
  call.http.Sock().SetStopFlag(true);
  caller.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(call.http.Sock().LastErrorCode(), WSAECONNABORTED);
}

TEST_F(TLSLayerTest, TunnelsThroughAConnectProxyToTheTargetsCertificate) {
  const auto target = Peer("good");
  const std::string record = RecordFile("proxy");
  TPeerProcess proxy({"proxy", "--target", target->Port(), "--record", record});
  ASSERT_FALSE(proxy.Port().empty());
  TProxyConfig config;
  std::string error;
  ASSERT_TRUE(TProxyConfig::FromVariables({{"https_proxy", "http://ann:s%3Acret@127.0.0.1:" + proxy.Port()}},
                                          config, error))
      << error;
  // The proxy relays every tunnel to the target, whatever it names: the
  // name checked is the one in the URL.
  for (const std::string host : {"localhost", "other.example"}) {
    SCOPED_TRACE(host);
    TCall call;
    const std::string url = "https://" + host + ":" + target->Port() + "/RPC2";
    config.Apply(call.http, url);
    const bool passed = call.Post(url, host);
    if (host == "localhost") {
      EXPECT_TRUE(passed) << call.http.Sock().LastErrorText();
      EXPECT_NE(call.Answer().find(kThanks), std::string::npos);
    } else {
      EXPECT_FALSE(passed);
      EXPECT_NE(call.http.Sock().LastErrorText().find("host name mismatch"), std::string::npos);
    }
  }
  const std::vector<std::string> lines = RecordLines(record);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CONNECT localhost:" + target->Port() + " HTTP/1.0");
  EXPECT_EQ(lines[1], "Proxy-Authorization: Basic " + Base64Encode("ann:s:cret"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CONNECT other.example:" + target->Port() + " HTTP/1.0"),
            lines.end());
}

TEST_F(TLSLayerTest, KeepsTheSecureConnectionForTheNextRequest) {
  const std::string record = RecordFile("calls");
  const auto peer = Peer("good", record);
  TCall call;
  call.http.SetProtocol("1.1");
  const std::string base = "https://localhost:" + peer->Port();
  for (const std::string path : {"/one", "/big", "/three"}) {
    call.http.ResetMessage();
    call.http.SetMimeType("text/xml");
    ASSERT_TRUE(call.Post(base + path, "localhost")) << path << ": " << call.http.Sock().LastErrorText();
    EXPECT_EQ(call.http.ResultCode(), 200);
    EXPECT_TRUE(call.http.Sock().SecureLayer().SecureEnabled());
  }
  const auto& layer = dynamic_cast<const TTLSLayer&>(call.http.Sock().SecureLayer());
  EXPECT_EQ(layer.SessionDescription().rfind("TLSv1.3 ", 0), 0u) << layer.SessionDescription();
  const std::vector<std::string> lines = RecordLines(record);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 2), "1 ") << line;

  // Dropped without a word, as after a failed exchange: the old session
  // must not be used on whatever descriptor comes next.
  call.http.Sock().Abort();
  call.http.ResetMessage();
  call.http.SetMimeType("text/xml");
  ASSERT_TRUE(call.Post(base + "/big", "localhost")) << call.http.Sock().LastErrorText();
  // The 200,000-byte message arrives whole, across many records.
  std::string big;
  for (int i = 0; i < 12500; ++i) big += "0123456789abcdef";
  EXPECT_NE(call.Answer().find("<string>" + big + "</string>"), std::string::npos);
  EXPECT_EQ(RecordLines(record).back().substr(0, 2), "2 ");
  call.http.Sock().SecureLayer().SecureAbort();
  EXPECT_FALSE(layer.SecureEnabled());
  EXPECT_EQ(call.http.Sock().SecureLayer().SecurePending(), 0);
}

TEST_F(TLSLayerTest, LaterCallsToAServiceResumeItsSession) {
  // TLS 1.3 and TLS 1.2, each by ticket.
  for (const std::string mode : {"xmlrpc", "tls12"}) {
    SCOPED_TRACE(mode);
    const auto peer = Peer("good", {}, mode);
    const std::string url = "https://localhost:" + peer->Port() + "/RPC2";
    const std::shared_ptr<TSessionStore> sessions = NewSessionStore();
    std::vector<bool> resumed;
    for (int i = 0; i < 3; ++i) {
      TCall call(TTrust::TestCA, sessions);
      call.http.SetProtocol("1.1");  // the session stays up to be looked at
      ASSERT_TRUE(call.Post(url, "localhost")) << call.http.Sock().LastErrorText();
      EXPECT_NE(call.Answer().find(kThanks), std::string::npos);
      const auto& layer = dynamic_cast<const TTLSLayer&>(call.http.Sock().SecureLayer());
      EXPECT_EQ(layer.SessionDescription().rfind(mode == "tls12" ? "TLSv1.2 " : "TLSv1.3 ", 0), 0u);
      resumed.push_back(call.Resumed());
    }
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true}));
    // Another run's store has nothing of this one's.
    TCall other(TTrust::TestCA, NewSessionStore());
    ASSERT_TRUE(other.Post(url, "localhost"));
    EXPECT_FALSE(other.Resumed());
  }
}

// A session made by a call that passed, then a call that must fail as it
// would on a full handshake.
struct TStaleSession {
  std::string name;
  std::string certificate;  // served when the session is made
  TTrust trust;             // of the call that made it
  std::string host;         // of that call
  std::string later;        // served by a new peer on the same port; "" to keep the peer
  TTrust laterTrust;
  std::string laterHost;
  std::string reason;  // found in the later call's error text
};

TEST_F(TLSLayerTest, AStoredSessionNeverPassesWhatAFullHandshakeRefuses) {
  const std::vector<TStaleSession> cases = {
      {"a certificate nothing trusted, after a restart", "good", TTrust::TestCA, "localhost", "selfsigned",
       TTrust::TestCA, "localhost", "certificate verify failed: self-signed certificate"},
      {"another name's certificate, after a restart", "good", TTrust::TestCA, "localhost", "other", TTrust::TestCA,
       "localhost", "host name mismatch: the certificate is not for localhost"},
      {"the session of an unchecked call", "other", TTrust::Any, "localhost", "", TTrust::TestCA, "localhost",
       "host name mismatch: the certificate is not for localhost"},
      {"the session of a call that trusted more", "good", TTrust::TestCA, "localhost", "", TTrust::System,
       "localhost", "certificate verify failed: unknown issuer"},
      {"the session of another name", "good", TTrust::TestCA, "localhost", "", TTrust::TestCA, "other.example",
       "host name mismatch: the certificate is not for other.example"},
  };
  for (const TStaleSession& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = Peer(c.certificate);
    const std::string port = peer->Port();
    // Another name reaches the peer through a proxy that relays every
    // tunnel to it.
    std::unique_ptr<TPeerProcess> proxy;
    TProxyConfig config;
    if (c.laterHost != c.host) {
      proxy = std::make_unique<TPeerProcess>(std::vector<std::string>{"proxy", "--target", port});
      std::string error;
      ASSERT_TRUE(TProxyConfig::FromVariables({{"https_proxy", "http://127.0.0.1:" + proxy->Port()}}, config, error));
    }
    const std::shared_ptr<TSessionStore> sessions = NewSessionStore();
    const auto call = [&](TTrust trust, const std::string& host, bool& resumed) {
      TCall made(trust, sessions);
      const std::string url = "https://" + host + ":" + port + "/RPC2";
      config.Apply(made.http, url);
      const bool passed = made.Post(url, host);
      resumed = made.Resumed();
      return passed ? std::string() : made.http.Sock().LastErrorText();
    };
    // The first call's session is in the store and resumes.
    bool resumed = false;
    ASSERT_EQ(call(c.trust, c.host, resumed), "");
    ASSERT_EQ(call(c.trust, c.host, resumed), "");
    ASSERT_TRUE(resumed);
    if (!c.later.empty()) {
      peer.reset();
      peer = Peer(c.later, {}, "xmlrpc", port);
      ASSERT_EQ(peer->Port(), port);
    }
    const std::string failure = call(c.laterTrust, c.laterHost, resumed);
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    EXPECT_FALSE(resumed);
    // The same peer would have resumed that session for its own call.
    if (c.later.empty()) {
      EXPECT_EQ(call(c.trust, c.host, resumed), "");
      EXPECT_TRUE(resumed);
    }
  }
}

TEST_F(TLSLayerTest, FourteenWorkersShareOneContextAndOneSessionStore) {
  const std::string record = RecordFile("calls");
  const auto peer = Peer("good", record);
  constexpr int kWorkers = 14;
  constexpr int kCallsEach = 3;
  const std::shared_ptr<TSessionStore> sessions = NewSessionStore();
  std::vector<int> passed(kWorkers, 0);
  // How many calls resume depends on how the workers interleave; some must,
  // since every call leaves a session that the next one to look finds.
  std::atomic<int> resumed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCallsEach; ++i) {
        TCall call(TTrust::TestCA, sessions);
        if (call.Post("https://localhost:" + peer->Port() + "/w" + std::to_string(w), "localhost") &&
            call.Answer().find(kThanks) != std::string::npos)
          ++passed[static_cast<std::size_t>(w)];
        if (call.Resumed()) ++resumed;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(passed, std::vector<int>(kWorkers, kCallsEach));
  EXPECT_GT(resumed.load(), 0);
  EXPECT_EQ(RecordLines(record).size(), static_cast<std::size_t>(kWorkers * kCallsEach));
}

TEST_F(TLSLayerTest, AnUnusableCAFileIsReportedBeforeAnyCall) {
  std::string error;
  EXPECT_TRUE(CheckTrustFile(Certificates().CA, error)) << error;
  EXPECT_FALSE(CheckTrustFile(Certificates().Directory + "/missing.pem", error));
  EXPECT_NE(error.find("cannot read the CA file"), std::string::npos) << error;
  EXPECT_FALSE(CheckTrustFile(Certificates().Directory + "/good.ext", error));
  EXPECT_NE(error.find("holds no usable certificate"), std::string::npos) << error;
}

#else  // without TLS

TEST(SecureLayerOffTest, HttpsFailsAsNotCompiled) {
  TTCPBlockSocket probe;
  EXPECT_EQ(probe.SecureLayer().LibName(), "ssl_none");
  // A listener is enough, without accepting: the secure layer fails before any byte.
  uint16_t port = 0;
  const int listener = corvandel::testing::OpenLoopbackListener(AF_INET, port);
  ASSERT_GE(listener, 0);
  THTTPSend http;
  AppendTextToStream(http.Document(), PingBody(kSite));
  EXPECT_FALSE(http.ExecuteRequest("post", "https://127.0.0.1:" + std::to_string(port) + "/RPC2"));
  ::close(listener);
  EXPECT_EQ(http.Sock().LastErrorCode(), WSASYSNOTREADY);
  EXPECT_EQ(http.Sock().LastErrorText(), kSSLNotCompiledText);
}

#endif

}  // namespace
}  // namespace corvandel::http

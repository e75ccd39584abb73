#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_send.h"
#include "http/memory_socket.h"
#include "http_exchange.h"

namespace corvandel::http {
namespace {

using testing::ReadRequestStep;
using testing::RunExchange;
using testing::SendStep;
using testing::TSetup;
using testing::WithPort;

constexpr const char* kEmptyAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr const char* kAgent = "User-Agent: Mozilla/4.0 (compatible; Corvandel)\r\n";

// Sends through the test server as if it were a proxy, so that any host
// name and port can appear in the request.
void ViaProxy(THTTPSend& http, const std::string& port) {
  http.SetProxyHost("127.0.0.1");
  http.SetProxyPort(port);
}

void WithBody(THTTPSend& http, const std::string& body) { http.Document().WriteText(body); }

struct RequestCase {
  std::string name;
  TSetup setup;
  std::string method;
  std::string url;
  std::string request;  // the exact bytes the server must read; {port} is its port
};

std::vector<RequestCase> RequestCases() {
  const std::string agent = kAgent;
  return {
      {"post with the defaults",
       [](THTTPSend& http, const std::string&) {
         http.SetMimeType("text/xml");
         WithBody(http, "hello");
       },
       "post", "http://127.0.0.1:{port}",
       "POST / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n" + agent +
           "Content-Type: text/xml\r\nContent-Length: 5\r\n\r\nhello"},
      {"get without a body has no content lines", nullptr, "get", "http://127.0.0.1:{port}/a/b?c=1&d#frag",
       "GET /a/b?c=1&d#frag HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n" +
           agent + "\r\n"},
      {"port 80 leaves the host bare", ViaProxy, "GET", "http://example.com/x",
       "GET http://example.com:80/x HTTP/1.0\r\nHost: example.com\r\nKeep-Alive: 300\r\n"
       "Proxy-Connection: keep-alive\r\n" + agent + "\r\n"},
      {"another port is written on the host line", ViaProxy, "GET", "http://example.com:8080",
       "GET http://example.com:8080/ HTTP/1.0\r\nHost: example.com:8080\r\nKeep-Alive: 300\r\n"
       "Proxy-Connection: keep-alive\r\n" + agent + "\r\n"},
      {"the port can be left off the host line",
       [](THTTPSend& http, const std::string& port) {
         ViaProxy(http, port);
         http.SetAddPortNumberToHost(false);
       },
       "GET", "http://example.com:8080/", "GET http://example.com:8080/ HTTP/1.0\r\nHost: example.com\r\n"
       "Keep-Alive: 300\r\nProxy-Connection: keep-alive\r\n" + agent + "\r\n"},
      {"an IPv6 host is bracketed", ViaProxy, "GET", "http://[fe80::1]:8080/",
       "GET http://[fe80::1]:8080/ HTTP/1.0\r\nHost: [fe80::1]:8080\r\nKeep-Alive: 300\r\n"
       "Proxy-Connection: keep-alive\r\n" + agent + "\r\n"},
      {"every optional line in its place",
       [](THTTPSend& http, const std::string& port) {
         ViaProxy(http, port);
         http.SetProxyUser("pu");
         http.SetProxyPass("pp");
         http.Cookies() = {"a=1", "b=2"};
         http.SetRangeStart(100);
         http.SetRangeEnd(199);
         http.Headers().push_back("X-Extra: 1");
         WithBody(http, "xyz");
       },
       "put", "http://u:p@example.com:8080/a",
       "PUT http://example.com:8080/a HTTP/1.0\r\nHost: example.com:8080\r\nProxy-Authorization: Basic cHU6cHA=\r\n"
       "Authorization: Basic dTpw\r\nKeep-Alive: 300\r\nProxy-Connection: keep-alive\r\nCookie: a=1; b=2\r\n"
       "Range: bytes=100-199\r\n" + agent + "Content-Type: text/html\r\nContent-Length: 3\r\nX-Extra: 1\r\n\r\nxyz"},
      {"credentials from the client when the address has none",
       [](THTTPSend& http, const std::string&) {
         http.SetUserName("me");
         http.SetPassword("secret");
       },
       "GET", "http://127.0.0.1:{port}/",
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic bWU6c2VjcmV0\r\nKeep-Alive: 300\r\n"
       "Connection: keep-alive\r\n" + agent + "\r\n"},
      {"credentials in the address win",
       [](THTTPSend& http, const std::string&) {
         http.SetUserName("me");
         http.SetPassword("secret");
       },
       "GET", "http://user:pass@127.0.0.1:{port}/",
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic dXNlcjpwYXNz\r\nKeep-Alive: 300\r\n"
       "Connection: keep-alive\r\n" + agent + "\r\n"},
      {"an open range",
       [](THTTPSend& http, const std::string&) {
         http.SetRangeStart(100);
         http.SetKeepAlive(false);
         http.SetUserAgent("");
       },
       "GET", "http://127.0.0.1:{port}/",
       "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nRange: bytes=100-\r\n\r\n"},
      {"no content type when it is empty, and a chosen keep-alive time",
       [](THTTPSend& http, const std::string&) {
         http.SetMimeType("");
         http.SetKeepAliveTimeout(15);
         http.SetProtocol("1.1");
         WithBody(http, "b");
       },
       "POST", "http://127.0.0.1:{port}/",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 15\r\nConnection: keep-alive\r\n" + agent +
           "Content-Length: 1\r\n\r\nb"},
      {"asterisk request", nullptr, "OPTIONS", "http://127.0.0.1:{port}/*",
       "OPTIONS * HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n" + agent +
           "\r\n"},
      {"HTTP/0.9 sends the request line alone",
       [](THTTPSend& http, const std::string&) { http.SetProtocol("0.9"); }, "get",
       "http://127.0.0.1:{port}/old", "GET /old\r\n"},
  };
}

TEST(HTTPRequestTest, RequestBytesInOrder) {
  for (const RequestCase& c : RequestCases()) {
    // A 0.9 request has no header block for the server to find the end of.
    const bool headerBlock = c.request.find("\r\n\r\n") != std::string::npos;
    const auto outcome = RunExchange(
        c.setup, {{headerBlock ? ReadRequestStep() : testing::ReadUntilStep("\r\n"), SendStep(kEmptyAnswer)}},
        c.method, c.url);
    ASSERT_EQ(outcome.Received.size(), 1u) << c.name;
    EXPECT_EQ(outcome.Received[0], WithPort(c.request, outcome.Port)) << c.name;
    EXPECT_TRUE(outcome.Result) << c.name;
    EXPECT_EQ(outcome.Sent.size(), 1u) << c.name << ": the request leaves in one send";
  }
}

// A secure layer that agrees to every handshake and leaves the bytes
// clear, so that what an https request puts on the wire can be read.
class TClearLayer : public TCustomSSL {
public:
  using TCustomSSL::TCustomSSL;
  bool SecureConnect() override { return true; }
};

std::unique_ptr<TCustomSSL> NewClearLayer(TTCPBlockSocket& owner) { return std::make_unique<TClearLayer>(owner); }

// Each scheme's own default port stays off the Host line; CONNECT always names the port.
TEST(HTTPRequestTest, HostLineLeavesOutTheSchemesDefaultPort) {
  struct Case {
    std::string url;
    bool tunnel;
    std::string start;  // of what the peer reads
  };
  const Case cases[] = {
      {"https://example.com/x", false, "GET /x HTTP/1.0\r\nHost: example.com\r\n"},
      {"https://example.com:443/", false, "GET / HTTP/1.0\r\nHost: example.com\r\n"},
      {"https://example.com:8443/", false, "GET / HTTP/1.0\r\nHost: example.com:8443\r\n"},
      {"http://example.com:443/", false, "GET / HTTP/1.0\r\nHost: example.com:443\r\n"},
      {"https://[::1]/", false, "GET / HTTP/1.0\r\nHost: [::1]\r\n"},
      {"https://example.com/", true,
       "CONNECT example.com:443 HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\nHost: example.com\r\n"},
      {"https://[::1]:8443/", true, "CONNECT [::1]:8443 HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\nHost: [::1]:8443\r\n"},
  };
  SetDefaultSecureLayerClass(&NewClearLayer);
  for (const Case& c : cases) {
    std::vector<std::string> answer = {"HTTP/1.0 200 OK\r\n\r\n"};
    if (c.tunnel) answer.insert(answer.begin(), "HTTP/1.0 200 Connection established\r\n\r\n");
    const auto outcome = testing::RunInMemory({{answer, TPeerEnd::Close}}, "GET", c.url, [&c](THTTPSend& http) {
      if (c.tunnel) http.SetProxyHost("127.0.0.1");
    });
    EXPECT_TRUE(outcome.Result) << c.url << ": " << outcome.Failure.Describe();
    ASSERT_EQ(outcome.Received.size(), 1u) << c.url;
    EXPECT_EQ(outcome.Received[0].rfind(c.start, 0), 0u) << c.url << ": " << outcome.Received[0];
  }
  SetDefaultSecureLayerClass(nullptr);
}

TEST(HTTPRequestTest, IPv6LiteralHostIsBracketedAndConnectedTo) {
  if (!testing::TScriptServer::CanListen(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback";
  testing::TScriptServer server(AF_INET6, {{ReadRequestStep(), SendStep(kEmptyAnswer)}});
  THTTPSend http;
  ASSERT_TRUE(http.ExecuteRequest("GET", "http://[::1]:" + server.PortText() + "/"));
  EXPECT_EQ(http.TargetHost(), "::1");
  EXPECT_EQ(http.TargetPort(), server.PortText());
  server.Stop();
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0].rfind("GET / HTTP/1.0\r\nHost: [::1]:" + server.PortText() + "\r\n", 0), 0u);
}

TEST(HTTPRequestTest, BodiesFromTheSingleSendLimitOnLeaveAfterTheHeaders) {
  for (const int64_t size : {kSingleSendLimit - 1, kSingleSendLimit, 3 * kSingleSendLimit + 7}) {
    std::string body(static_cast<std::size_t>(size), 'b');
    for (std::size_t i = 0; i < body.size(); i += 1000) body[i] = static_cast<char>('0' + (i / 1000) % 10);
    THTTPSend http;
    http.Document().WriteText(body);
    const auto outcome = RunExchange(http, {{ReadRequestStep(), SendStep(kEmptyAnswer)}}, "POST",
                                     "http://127.0.0.1:{port}/");
    ASSERT_TRUE(outcome.Result) << size;
    ASSERT_EQ(outcome.Received.size(), 1u);
    const std::string& received = outcome.Received[0];
    const std::size_t headerEnd = received.find("\r\n\r\n") + 4;
    EXPECT_EQ(received.substr(headerEnd), body) << size;
    EXPECT_NE(received.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    if (size < kSingleSendLimit) {
      EXPECT_EQ(outcome.Sent.size(), 1u);
      EXPECT_EQ(http.UploadSize(), static_cast<int32_t>(received.size()));
    } else {
      ASSERT_EQ(outcome.Sent.size(), 2u);
      EXPECT_EQ(outcome.Sent[0], received.substr(0, headerEnd));
      EXPECT_EQ(http.UploadSize(), size);
    }
  }
}

TEST(HTTPRequestTest, ContinueWaitsForTheInterimAnswerBeforeTheBody) {
  THTTPSend http;
  http.SetProtocol("1.1");
  http.SetStatus100(true);
  http.Document().WriteText("payload");
  // The server first reads the header block alone; a body sent early would
  // land in the second read and break the comparison below.
  const auto outcome = RunExchange(
      http,
      {{testing::ReadUntilStep("\r\n\r\n"), SendStep("HTTP/1.1 100 Continue\r\n\r\n"),
        testing::ReadUntilStep("payload"),
        SendStep("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")}},
      "POST", "http://127.0.0.1:{port}/");
  ASSERT_TRUE(outcome.Result);
  EXPECT_EQ(outcome.Code, 200);
  EXPECT_EQ(outcome.Document, "ok");
  ASSERT_EQ(outcome.Sent.size(), 2u);
  EXPECT_NE(outcome.Sent[0].find("Content-Length: 7\r\nExpect: 100-continue\r\n\r\n"), std::string::npos);
  EXPECT_EQ(outcome.Sent[1], "payload");
  EXPECT_EQ(outcome.Headers,
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 2", "Connection: close", ""}));
}

TEST(HTTPRequestTest, ContinueRefusedWithAFinalAnswerKeepsItsHeadersAndBody) {
  THTTPSend http;
  http.SetProtocol("1.1");
  http.SetStatus100(true);
  http.Document().WriteText("payload");
  const auto outcome = RunExchange(
      http,
      {{testing::ReadUntilStep("\r\n\r\n"),
        SendStep("HTTP/1.1 417 Expectation Failed\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nnope")}},
      "POST", "http://127.0.0.1:{port}/");
  ASSERT_TRUE(outcome.Result);
  EXPECT_EQ(outcome.Code, 417);
  EXPECT_EQ(outcome.Reason, "Expectation Failed");
  EXPECT_EQ(outcome.Document, "nope");
  EXPECT_EQ(outcome.MimeType, "text/plain");
  EXPECT_EQ(outcome.Sent.size(), 1u) << "the body is held back";
}
TEST(HTTPRequestTest, CookiesAreCollectedAndSentBack) {
  THTTPSend http;
  testing::TScriptServer server(
      AF_INET, {{ReadRequestStep(), SendStep("HTTP/1.0 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\n"
                                             "set-cookie:  lang = en \r\nContent-Length: 0\r\n\r\n")},
                {ReadRequestStep(), SendStep("HTTP/1.0 200 OK\r\nSET-COOKIE: SID=; Path=/\r\n"
                                             "Set-Cookie: lang=de\r\nContent-Length: 0\r\n\r\n")},
                {ReadRequestStep(), SendStep(kEmptyAnswer)}});
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/";
  ASSERT_TRUE(http.ExecuteRequest("GET", url));
  EXPECT_EQ(http.Cookies(), (std::vector<std::string>{"sid=abc", "lang=en"}));
  http.ResetMessage();
  ASSERT_TRUE(http.ExecuteRequest("GET", url));
  EXPECT_EQ(http.Cookies(), (std::vector<std::string>{"lang=de"}));
  http.ResetMessage();
  ASSERT_TRUE(http.ExecuteRequest("GET", url));
  server.Stop();
  const auto received = server.Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(received[1].find("\r\nCookie: sid=abc; lang=en\r\n"), std::string::npos);
  EXPECT_NE(received[2].find("\r\nCookie: lang=de\r\n"), std::string::npos);
}
}  // namespace
}  // namespace corvandel::http

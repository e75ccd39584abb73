// Choosing the proxy for each URL from environment values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "http/http_send.h"
#include "http/proxy_config.h"

namespace corvandel::http {
namespace {

TProxyServer Server(std::string host, std::string port, std::string user = {}, std::string password = {}) {
  return TProxyServer{std::move(host), std::move(port), std::move(user), std::move(password)};
}

TEST(ProxyConfigTest, ProxyURLs) {
  struct TCase {
    std::string text;
    std::optional<TProxyServer> expected;  // none: rejected
    std::string reason;                    // in the error when rejected
  };
  const std::vector<TCase> cases = {
      {"http://proxy.example:3128", Server("proxy.example", "3128"), ""},
      {"http://proxy.example:3128/", Server("proxy.example", "3128"), ""},
      {"HTTP://Proxy.Example", Server("Proxy.Example", "1080"), ""},
      {"proxy.example:8080", Server("proxy.example", "8080"), ""},
      {"  10.0.0.1:080 ", Server("10.0.0.1", "80"), ""},
      {"http://[::1]:3128", Server("::1", "3128"), ""},
      {"http://[fe80::1]", Server("fe80::1", "1080"), ""},
      {"http://[::ffff:10.0.0.1]:3128", Server("::ffff:10.0.0.1", "3128"), ""},
      {"http://ann:secret@proxy:3128", Server("proxy", "3128", "ann", "secret"), ""},
      {"http://ann@proxy:3128", Server("proxy", "3128", "ann", ""), ""},
      {"http://a%40b:p%3Aw%25@proxy", Server("proxy", "1080", "a@b", "p:w%"), ""},
      {"http://ann:p@ss@proxy", Server("proxy", "1080", "ann", "p@ss"), ""},
      {"", std::nullopt, "empty"},
      {"https://proxy:443", std::nullopt, "\"https\" are not supported"},
      {"socks5://proxy:1080", std::nullopt, "\"socks5\" are not supported"},
      {"://proxy", std::nullopt, "no scheme"},
      {"http://", std::nullopt, "no host"},
      {"http://:3128", std::nullopt, "no host"},
      {"http://proxy:", std::nullopt, "port number"},
      {"http://proxy:0", std::nullopt, "port number"},
      {"http://proxy:65536", std::nullopt, "port number"},
      {"http://proxy:31a8", std::nullopt, "port number"},
      {"http://proxy/path", std::nullopt, "no path"},
      {"http://pro xy:3128", std::nullopt, "blanks"},
      {"http://pro!xy", std::nullopt, "not a host name"},
      {"http://[::1", std::nullopt, "\"]\""},
      {"http://[proxy]:1", std::nullopt, "not an IPv6 address"},
      {"http://:pw@proxy", std::nullopt, "no user name"},
      {"http://ann:%zz@proxy", std::nullopt, "hexadecimal"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TProxyServer server;
    std::string error;
    const bool parsed = ParseProxyURL(c.text, server, error);
    ASSERT_EQ(parsed, c.expected.has_value()) << error;
    if (parsed) EXPECT_EQ(server, *c.expected);
    else EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(ProxyConfigTest, NoProxyRules) {
  struct TCase {
    std::string list;
    std::string host;
    bool direct;
  };
  const std::vector<TCase> cases = {
      {"", "example.com", false},
      {"*", "anything.example", true},
      {"a.example, *", "b.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "EXAMPLE.COM.", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.com.evil", false},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"*.example.com", "www.example.com", true},
      {"www.example.com", "example.com", false},
      {"example.com:8080", "example.com", true},
      {" a.example ,, b.example\tc.example ", "c.example", true},
      {"a.example,b.example", "b.example", true},
      {"localhost", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1:80", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.4.0/22", "192.168.7.255", true},
      {"192.168.4.0/22", "192.168.8.0", false},
      {"10.0.0.0/8", "ten.example", false},
      {"::1", "[::1]", true},
      {"[::1]:8080", "::1", true},
      {"::ffff:10.0.0.1", "[::ffff:a00:1]", true},
      {"::ffff:0:0/96", "[::ffff:10.0.0.1]", true},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"fd00::/8", "[fd12::5]", true},
      {"fd00::/8", "fe80::1", false},
      {"0.0.0.0/0", "::1", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("\"" + c.list + "\" " + c.host);
    TProxyConfig config;
    config.SetNoProxy(c.list);
    EXPECT_EQ(config.Bypasses(c.host), c.direct);
  }
}

TEST(ProxyConfigTest, SelectionFromTheEnvironment) {
  struct TCase {
    std::string name;
    TProxyConfig::TVariables variables;
    std::string url;
    std::string expected;  // host:port, or "" for a direct call
  };
  const std::vector<TCase> cases = {
      {"nothing set", {}, "http://rpc.example/", ""},
      {"http_proxy for http", {{"http_proxy", "http://p1:3128"}}, "http://rpc.example/", "p1:3128"},
      {"http_proxy not for https", {{"http_proxy", "http://p1:3128"}}, "https://rpc.example/", ""},
      {"upper-case HTTP_PROXY ignored", {{"HTTP_PROXY", "http://p1:3128"}}, "http://rpc.example/", ""},
      {"https_proxy for https", {{"https_proxy", "p2:8443"}}, "https://rpc.example/", "p2:8443"},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "p3:1"}}, "HTTPS://rpc.example/", "p3:1"},
      {"https_proxy before HTTPS_PROXY", {{"https_proxy", "p2:2"}, {"HTTPS_PROXY", "p3:3"}}, "https://a/", "p2:2"},
      {"empty https_proxy is unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "p3:3"}}, "https://a/", "p3:3"},
      {"https_proxy not for http", {{"https_proxy", "p2:2"}}, "http://rpc.example/", ""},
      {"all_proxy for both", {{"all_proxy", "p4:4"}}, "https://a/", "p4:4"},
      {"ALL_PROXY for both", {{"ALL_PROXY", "p4:4"}}, "http://a/", "p4:4"},
      {"scheme variable before all_proxy", {{"all_proxy", "p4:4"}, {"http_proxy", "p1:1"}}, "http://a/", "p1:1"},
      {"no_proxy bypasses", {{"http_proxy", "p1:1"}, {"no_proxy", "rpc.example"}}, "http://rpc.example/", ""},
      {"NO_PROXY bypasses", {{"https_proxy", "p2:2"}, {"NO_PROXY", ".example"}}, "https://rpc.example/", ""},
      {"no_proxy before NO_PROXY", {{"http_proxy", "p1:1"}, {"no_proxy", "a"}, {"NO_PROXY", "rpc.example"}},
       "http://rpc.example/", "p1:1"},
      {"no_proxy ignores ports", {{"http_proxy", "p1:1"}, {"no_proxy", "rpc.example:80"}},
       "http://rpc.example:8080/RPC2", ""},
      {"no_proxy for other hosts", {{"http_proxy", "p1:1"}, {"no_proxy", "other.example"}}, "http://rpc.example/",
       "p1:1"},
      {"no_proxy * bypasses all", {{"https_proxy", "p2:2"}, {"no_proxy", "*"}}, "https://rpc.example/", ""},
      {"service line without scheme", {{"http_proxy", "p1:1"}}, "rpc.example/RPC2", "p1:1"},
      {"IPv6 target bypassed", {{"http_proxy", "p1:1"}, {"no_proxy", "::1"}}, "http://[::1]:8080/", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProxyConfig config;
    std::string error;
    ASSERT_TRUE(TProxyConfig::FromVariables(c.variables, config, error)) << error;
    const auto server = config.Select(c.url);
    EXPECT_EQ(server ? server->Host + ":" + server->Port : std::string(), c.expected);
  }
}

// A password never shows, whether the URL parses or not.
TEST(ProxyConfigTest, RedactedURLsKeepTheUserAndHideThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:secret@proxy:3128", "http://u:***@proxy:3128"},
      {"http://u:secret@[bad", "http://u:***@[bad"},
      {"u:se/cr@et@proxy/path", "u:***@proxy/path"},
      {"http://u@proxy", "http://u@proxy"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://:pw@proxy", "http://:***@proxy"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(RedactProxyURL(url), shown) << url;
}

TEST(ProxyConfigTest, MalformedVariablesAreNamed) {
  for (const auto& [name, value, shown] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"http_proxy", "http://proxy:99999", "http://proxy:99999"},
           {"https_proxy", "socks5://proxy", "socks5://proxy"},
           {"ALL_PROXY", "http://", "http://"},
           {"https_proxy", "http://ann:s3cret@[bad", "http://ann:***@[bad"},
           {"http_proxy", "http://ann:s3cret@proxy:99999", "http://ann:***@proxy:99999"}}) {
    SCOPED_TRACE(name);
    TProxyConfig config;
    config.SetProxy(Server("kept", "1"));
    std::string error;
    EXPECT_FALSE(TProxyConfig::FromVariables({{name, value}}, config, error));
    EXPECT_EQ(error.rfind(name + "=\"" + shown + "\" is not a usable proxy: ", 0), 0u) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    ASSERT_TRUE(config.HTTP.has_value());
    EXPECT_EQ(config.HTTP->Host, "kept");
  }
}

TEST(ProxyConfigTest, ApplySetsAndClearsTheExchangesProxy) {
  TProxyConfig config;
  config.SetProxy(Server("::1", "3128", "ann", "secret"));
  config.SetNoProxy("direct.example");
  THTTPSend http;
  config.Apply(http, "https://rpc.example/");
  EXPECT_EQ(http.ProxyHost(), "::1");
  EXPECT_EQ(http.ProxyPort(), "3128");
  EXPECT_EQ(http.ProxyUser(), "ann");
  EXPECT_EQ(http.ProxyPass(), "secret");
  config.Apply(http, "http://direct.example/");
  EXPECT_EQ(http.ProxyHost(), "");
  EXPECT_EQ(http.ProxyUser(), "");
  EXPECT_EQ(http.ProxyPass(), "");
  config.SetProxy(std::nullopt);
  config.Apply(http, "http://rpc.example/");
  EXPECT_EQ(http.ProxyHost(), "");
}

}  // namespace
}  // namespace corvandel::http

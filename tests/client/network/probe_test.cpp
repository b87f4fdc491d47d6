/*
 * Tests the redirect probe's helpers. ClassifyProbe turns a redirect target into a result and the
 * query after its first '?'. SplitHttpUrl splits an http URL into host, port and path under a path
 * limit, or names why it refuses. ConnectPort and BuildStartNetworkBody are checked directly. Each
 * table of cases runs through a single test body, and every test takes its name from the case's
 * name field.
 */
#include "client/network/probe.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::client {
namespace {

// One classification case: text is the redirect target, and query is the part expected back; it is
// empty when there is no '?' or the '?' is the first character.
struct ProbeCase {
  const char* name;
  std::string text;
  ProbeResult result;
  std::string query;
};

// Builds a gateway target of exactly 10000 characters. For a prefix of length L, "&url=" adds 5
// characters and the filler adds 10000 - L - 5, so the total is 10000.
std::string LongLocation() {
  std::string text = "http://10.0.0.1:2060/portal?gw_id=A&gw_address=10.0.0.1&gw_port=2060&mac=AA";
  // This subtraction in size_t assumes the prefix stays under 9995 characters.
  text += "&url=" + std::string(10000 - text.size() - 5, 'x');
  return text;
}

class ClassifyProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ClassifyProbeTest, Classifies) {
  const ProbeCase& c = GetParam();
  // The "ok200" case expects an empty text to classify as online with an empty query.
  ProbeClassification got = ClassifyProbe(c.text);
  // Results are compared by their ToString text, so a failure prints names rather than enum
  // numbers.
  EXPECT_EQ(ToString(got.result), std::string(ToString(c.result)));
  EXPECT_EQ(got.query, c.query);
}

const std::string kGatewayQuery = "gw_id=A&gw_address=10.0.0.1&gw_port=2060&mac=AA:BB&url=x";

// The cases show the rules. A gateway redirect needs all of gw_id, gw_address, gw_port and mac
// after the '?', in any order, even inside longer words, and case-sensitive. An apply redirect
// needs the query to begin with "auth="; a gateway match wins over auth. Everything else is
// another portal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyProbeTest,
    testing::Values(
        ProbeCase{"ok200", "", ProbeResult::kOnline, ""},
        ProbeCase{"gateway", "http://10.0.0.1:2060/login?" + kGatewayQuery,
                  ProbeResult::kGatewayRedirect, kGatewayQuery},
        ProbeCase{"any_order", "http://gw/?mac=1&gw_port=2&gw_address=3&gw_id=4",
                  ProbeResult::kGatewayRedirect, "mac=1&gw_port=2&gw_address=3&gw_id=4"},
        ProbeCase{"mac_inside_word", "http://gw/?gw_id=A&gw_address=B&gw_port=C&machine=D",
                  ProbeResult::kGatewayRedirect, "gw_id=A&gw_address=B&gw_port=C&machine=D"},
        ProbeCase{"gw_id_only_inside_words", "http://gw/?xgw_idx=A&gw_addressy=B&zgw_port=C&mac=D",
                  ProbeResult::kGatewayRedirect, "xgw_idx=A&gw_addressy=B&zgw_port=C&mac=D"},
        ProbeCase{"case_sensitive", "http://gw/?GW_ID=A&gw_address=B&gw_port=C&mac=D",
                  ProbeResult::kOtherPortal, "GW_ID=A&gw_address=B&gw_port=C&mac=D"},
        ProbeCase{"names_before_question_mark_do_not_count",
                  "http://gw/gw_id/gw_address/gw_port/mac?x=1", ProbeResult::kOtherPortal, "x=1"},
        ProbeCase{"apply", "http://10.1.1.1/portal?auth=abc&mac=AA", ProbeResult::kApplyRedirect,
                  "auth=abc&mac=AA"},
        ProbeCase{"auth_not_first", "http://10.1.1.1/portal?x=1&auth=abc", ProbeResult::kOtherPortal,
                  "x=1&auth=abc"},
        ProbeCase{"auth_prefix_only", "http://10.1.1.1/portal?auth", ProbeResult::kOtherPortal, "auth"},
        ProbeCase{"gateway_wins_over_auth", "http://gw/?auth=1&gw_id&gw_address&gw_port&mac",
                  ProbeResult::kGatewayRedirect, "auth=1&gw_id&gw_address&gw_port&mac"},
        ProbeCase{"lacks_gw_port", "http://gw/?gw_id=A&gw_address=B&mac=D", ProbeResult::kOtherPortal,
                  "gw_id=A&gw_address=B&mac=D"},
        ProbeCase{"no_question_mark", "http://www.example.com/", ProbeResult::kOtherPortal, ""},
        ProbeCase{"question_mark_first", "?gw_id=A&gw_address=B&gw_port=C&mac=D",
                  ProbeResult::kOtherPortal, ""},
        ProbeCase{"question_mark_first_auth", "?auth=1", ProbeResult::kOtherPortal, ""},
        ProbeCase{"second_question_mark_kept", "http://gw/?auth=a?b", ProbeResult::kApplyRedirect,
                  "auth=a?b"},
        ProbeCase{"empty_query", "http://gw/?", ProbeResult::kOtherPortal, ""},
        // Other networks' portals: never online, never our gateway's path.
        ProbeCase{"hotel_login_page", "http://login.hotel.example/portal?next=%2F",
                  ProbeResult::kOtherPortal, "next=%2F"},
        ProbeCase{"loop_to_the_probe", "http://connect.tavolowifi.example:80/",
                  ProbeResult::kOtherPortal, ""},
        ProbeCase{"relative_target", "/login", ProbeResult::kOtherPortal, ""},
        ProbeCase{"long_location", LongLocation(), ProbeResult::kGatewayRedirect,
                  LongLocation().substr(LongLocation().find('?') + 1)}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// One split case: max_path is the path limit, and on every refusal the expected host and path are
// empty and the port is 0.
struct SplitCase {
  const char* name;
  std::string url;
  std::size_t max_path;
  SplitUrlOutcome outcome;
  std::string host;
  std::uint16_t port;
  std::string path;
};

class SplitHttpUrlTest : public testing::TestWithParam<SplitCase> {};

// The outcome is checked along with the parts, so a refusal must also leave the parts cleared.
TEST_P(SplitHttpUrlTest, Splits) {
  const SplitCase& c = GetParam();
  HttpUrlParts got = SplitHttpUrl(c.url, c.max_path);
  EXPECT_EQ(std::string(ToString(got.outcome)), ToString(c.outcome));
  EXPECT_EQ(got.host, c.host);
  EXPECT_EQ(got.port, c.port);
  EXPECT_EQ(got.path, c.path);
}

using O = SplitUrlOutcome;
// These sizes sit at the limits. A 99-character host is accepted and 100 is refused. kMaxUrlPath
// accepts a 99-character path, counting the slash, and refuses 100. kMaxLoginPath accepts 1023 and
// refuses 1024.
const std::string k99(99, 'a');
const std::string kPath99 = "/" + std::string(98, 'p');
const std::string kPath1023 = "/" + std::string(1022, 'p');

// Port rules from the cases: only leading digits are read ("2060abc" gives 2060), and no digits
// gives 0 with kOk. A value above 65535 gives kBadPort. A 20-digit port gives kPortTooLong, while
// 19 digits still gives kBadPort. A missing or empty port, or a colon only in the path, gives
// kNoPort.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHttpUrlTest,
    testing::Values(
        SplitCase{"gateway", "http://10.0.0.1:2060/wifidog/auth?token=abc", kMaxUrlPath, O::kOk,
                  "10.0.0.1", 2060, "/wifidog/auth?token=abc"},
        SplitCase{"login_url", "http://10.1.1.1:80/login", kMaxLoginPath, O::kOk, "10.1.1.1", 80,
                  "/login"},
        SplitCase{"name_host", "http://gw.example-1.net:8080/", kMaxUrlPath, O::kOk,
                  "gw.example-1.net", 8080, "/"},
        SplitCase{"path_stops_at_space", "http://h:1/a b", kMaxUrlPath, O::kOk, "h", 1, "/a"},
        SplitCase{"path_stops_at_tab", "http://h:1/a\tb", kMaxUrlPath, O::kOk, "h", 1, "/a"},
        SplitCase{"port_leading_digits", "http://h:2060abc/p", kMaxUrlPath, O::kOk, "h", 2060,
                  "/p"},
        SplitCase{"port_without_digits", "http://h:abc/p", kMaxUrlPath, O::kOk, "h", 0, "/p"},
        SplitCase{"port_max", "http://h:65535/p", kMaxUrlPath, O::kOk, "h", 65535, "/p"},
        SplitCase{"port_over", "http://h:65536/p", kMaxUrlPath, O::kBadPort, "", 0, ""},
        SplitCase{"port_huge", "http://h:1234567890123456789/p", kMaxUrlPath, O::kBadPort, "", 0,
                  ""},
        SplitCase{"port_too_long", "http://h:12345678901234567890/p", kMaxUrlPath, O::kPortTooLong,
                  "", 0, ""},
        SplitCase{"no_port", "http://10.0.0.1/wifidog/auth", kMaxUrlPath, O::kNoPort, "", 0, ""},
        SplitCase{"colon_only_in_path", "http://h/a:b/c", kMaxUrlPath, O::kNoPort, "", 0, ""},
        SplitCase{"empty_port", "http://h:/p", kMaxUrlPath, O::kNoPort, "", 0, ""},
        SplitCase{"no_host", "http://:80/p", kMaxUrlPath, O::kNoHost, "", 0, ""},
        SplitCase{"no_path", "http://h:80", kMaxUrlPath, O::kNoPath, "", 0, ""},
        SplitCase{"https", "https://h:443/p", kMaxUrlPath, O::kNotHttp, "", 0, ""},
        SplitCase{"upper_case_scheme", "HTTP://h:80/p", kMaxUrlPath, O::kNotHttp, "", 0, ""},
        SplitCase{"ftp", "ftp://h:21/p", kMaxUrlPath, O::kNotHttp, "", 0, ""},
        SplitCase{"empty", "", kMaxUrlPath, O::kNotHttp, "", 0, ""},
        SplitCase{"user_info", "http://user:pw@h:80/p", kMaxUrlPath, O::kUserInfo, "", 0, ""},
        SplitCase{"ipv6_literal", "http://[::1]:2060/p", kMaxUrlPath, O::kBadHost, "", 0, ""},
        SplitCase{"space_in_host", "http://a b:80/p", kMaxUrlPath, O::kBadHost, "", 0, ""},
        SplitCase{"host_99", "http://" + k99 + ":1/p", kMaxUrlPath, O::kOk, k99, 1, "/p"},
        SplitCase{"host_100", "http://" + k99 + "a:1/p", kMaxUrlPath, O::kHostTooLong, "", 0, ""},
        SplitCase{"path_99", "http://h:1" + kPath99, kMaxUrlPath, O::kOk, "h", 1, kPath99},
        SplitCase{"path_100", "http://h:1" + kPath99 + "p", kMaxUrlPath, O::kPathTooLong, "", 0,
                  ""},
        SplitCase{"login_path_1023", "http://h:1" + kPath1023, kMaxLoginPath, O::kOk, "h", 1,
                  kPath1023},
        SplitCase{"login_path_1024", "http://h:1" + kPath1023 + "p", kMaxLoginPath, O::kPathTooLong,
                  "", 0, ""},
        SplitCase{"huge", "http://h:1/" + std::string(10000, 'x'), kMaxLoginPath, O::kPathTooLong,
                  "", 0, ""}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Port 0, which SplitHttpUrl returns when the port has no digits, is sent to 80.
TEST(ConnectPortTest, ZeroMeansDefaultHttpPort) {
  EXPECT_EQ(ConnectPort(0), 80);
  EXPECT_EQ(ConnectPort(2060), 2060);
}

// The body is the query unchanged. Only a non-empty id appends "&off_client=" and the id.
TEST(BuildStartNetworkBodyTest, QueryAloneOrWithTheDeviceToSignOff) {
  EXPECT_EQ(BuildStartNetworkBody(kGatewayQuery, ""), kGatewayQuery);
  // The id is percent-encoded, so '&', '=', '"', '<' and '>' in it become %26, %3D, %22, %3C and
  // %3E.
  EXPECT_EQ(BuildStartNetworkBody(kGatewayQuery, "C1"), kGatewayQuery + "&off_client=C1");
  // The query is sent exactly as received, escapes and all.
  EXPECT_EQ(BuildStartNetworkBody("gw_id=a%20b&x=<y>", ""), "gw_id=a%20b&x=<y>");
  // An id cannot add fields of its own.
  EXPECT_EQ(BuildStartNetworkBody("q=1", "a&uid=7\"<>"), "q=1&off_client=a%26uid%3D7%22%3C%3E");
}

}  // namespace
}  // namespace tw::client

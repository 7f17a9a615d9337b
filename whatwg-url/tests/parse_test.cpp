// Parser behaviour that the web-platform-tests data covers thinly: number edges of IPv4 and ports,
// percent-escaped hosts, the "xn--" rule, ill-formed UTF-8, very long input, and the shortcut for
// canonical input against the full state machine.
#include "whatwg-url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace whatwg {
namespace {

// One input and the href it must give, or nullptr for failure.
struct HrefCase {
    const char* name;
    std::string input;
    const char* href;
};

std::string case_name(const testing::TestParamInfo<HrefCase>& info) { return info.param.name; }

class ParsesTo : public testing::TestWithParam<HrefCase> {};

TEST_P(ParsesTo, Href) {
    const HrefCase& test = GetParam();
    auto url = parse(test.input);
    if (test.href == nullptr) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), test.href);
    // The full state machine agrees with whatever route parse() took.
    Parser parser;
    auto slow = parser.parse_without_shortcut(test.input);
    ASSERT_TRUE(slow.has_value());
    EXPECT_EQ(slow->href(), url->href());
    EXPECT_EQ(slow->layout(), url->layout());
}

INSTANTIATE_TEST_SUITE_P(
    Ipv4, ParsesTo,
    testing::Values(HrefCase{"max_single_number", "http://4294967295/", "http://255.255.255.255/"},
                    HrefCase{"above_max_single_number", "http://4294967296/", nullptr},
                    HrefCase{"max_hex", "http://0xffffffff/", "http://255.255.255.255/"},
                    HrefCase{"above_max_hex", "http://0x100000000/", nullptr},
                    HrefCase{"two_parts_max", "http://1.16777215/", "http://1.255.255.255/"},
                    HrefCase{"two_parts_over", "http://1.16777216/", nullptr},
                    HrefCase{"three_parts_max", "http://1.2.65535/", "http://1.2.255.255/"},
                    HrefCase{"three_parts_over", "http://1.2.65536/", nullptr},
                    HrefCase{"part_over_255", "http://256.1.1.1/", nullptr},
                    HrefCase{"octal", "http://0377.0.0.1/", "http://255.0.0.1/"},
                    HrefCase{"bad_octal_digit", "http://09.1.1.1/", nullptr},
                    HrefCase{"bare_hex_prefixes", "http://0x.0x.0/", "http://0.0.0.0/"},
                    HrefCase{"mixed_radix", "http://0x7f.1/", "http://127.0.0.1/"},
                    HrefCase{"five_parts", "http://1.2.3.4.5/", nullptr},
                    HrefCase{"trailing_dot", "http://1.2.3.4./", "http://1.2.3.4/"},
                    HrefCase{"two_trailing_dots_make_a_domain", "http://1.2.3.4../", "http://1.2.3.4../"},
                    HrefCase{"twenty_digits", "http://99999999999999999999/", nullptr},
                    HrefCase{"long_zero_run", "http://0000000000000000000000000001/", "http://0.0.0.1/"},
                    HrefCase{"domain_ending_in_digits", "http://example.09/", nullptr},
                    HrefCase{"domain_ending_in_hex_prefix", "http://foo.0x/", nullptr},
                    HrefCase{"domain_ending_in_non_number", "http://foo.0xg/", "http://foo.0xg/"},
                    HrefCase{"number_label_not_last", "http://1.example/", "http://1.example/"},
                    HrefCase{"non_special_keeps_digits", "foo://1.2/", "foo://1.2/"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Ports, ParsesTo,
    testing::Values(HrefCase{"max", "http://a:65535/", "http://a:65535/"},
                    HrefCase{"above_max", "http://a:65536/", nullptr},
                    HrefCase{"far_above_max", "http://a:99999999999999999999/", nullptr},
                    HrefCase{"leading_zeros", "http://a:00065535/", "http://a:65535/"},
                    HrefCase{"zero", "http://a:0/", "http://a:0/"},
                    HrefCase{"default_removed", "http://a:80/", "http://a/"},
                    HrefCase{"default_with_zeros_removed", "http://a:0080/", "http://a/"},
                    HrefCase{"other_scheme_default_kept", "https://a:80/", "https://a:80/"},
                    HrefCase{"ws_default", "ws://a:80/", "ws://a/"},
                    HrefCase{"wss_default", "wss://a:443/", "wss://a/"},
                    HrefCase{"ftp_default", "ftp://a:21/", "ftp://a/"},
                    HrefCase{"non_special_kept", "foo://a:80/", "foo://a:80/"},
                    HrefCase{"empty", "http://a:/", "http://a/"}, HrefCase{"letter", "http://a:8a/", nullptr},
                    HrefCase{"negative", "http://a:-1/", nullptr},
                    HrefCase{"before_query", "http://a:81?q", "http://a:81/?q"},
                    HrefCase{"backslash_ends_special", "http://a:81\\p", "http://a:81/p"},
                    HrefCase{"backslash_in_non_special", "foo://a:81\\p", nullptr},
                    HrefCase{"file_has_no_port", "file://a:1/", nullptr}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    PercentEscapedHosts, ParsesTo,
    testing::Values(HrefCase{"escaped_letter", "http://%65xample.com/", "http://example.com/"},
                    HrefCase{"escaped_upper_letter", "http://ex%41mple/", "http://example/"},
                    HrefCase{"escaped_dot", "http://a%2Eb/", "http://a.b/"},
                    HrefCase{"escaped_ipv4", "http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
                    HrefCase{"escaped_utf8", "http://%C3%BC.de/", "http://xn--tda.de/"},
                    HrefCase{"escaped_ill_formed_utf8", "http://%ff/", nullptr},
                    HrefCase{"escaped_percent", "http://%25/", nullptr},
                    HrefCase{"not_an_escape", "http://%zz/", nullptr},
                    HrefCase{"escaped_space", "http://a%20b/", nullptr},
                    HrefCase{"escaped_forbidden_slash", "http://a%2Fb/", nullptr},
                    HrefCase{"escaped_soft_hyphen_only", "http://%C2%AD/", nullptr},
                    HrefCase{"opaque_host_keeps_escapes", "foo://%41%zz/", "foo://%41%zz/"},
                    HrefCase{"opaque_host_encodes_utf8", "foo://\xC3\xBC/", "foo://%C3%BC/"},
                    HrefCase{"ipv6_never_decoded", "http://[%3A%3A1]/", nullptr}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Idna, ParsesTo,
    testing::Values(HrefCase{"ascii_ace_label_kept", "http://xn--a.com/", "http://xn--a.com/"},
                    HrefCase{"ascii_upper_ace_lowered", "http://XN--ZCA.com/", "http://xn--zca.com/"},
                    HrefCase{"ascii_double_ace_kept", "http://xn--xn--a--gua.pt/",
                             "http://xn--xn--a--gua.pt/"},
                    HrefCase{"decoded_label_starts_with_ace", "http://xn--xn--a--gua.\xC3\x9F/", nullptr},
                    HrefCase{"invalid_ace_beside_unicode", "http://xn--a.\xC3\x9F/", nullptr},
                    HrefCase{"hyphens_3_4_allowed", "http://ab--c.\xC3\x9F/", "http://ab--c.xn--zca/"},
                    HrefCase{"leading_hyphen_allowed", "http://-x.\xC3\x9F/", "http://-x.xn--zca/"},
                    HrefCase{"sharp_s_kept", "http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
                    HrefCase{"fullwidth_dot_separates", "http://a\xEF\xBC\x8E\xC3\xBC/", "http://a.xn--tda/"},
                    HrefCase{"fullwidth_digits_make_ipv4", "http://\xEF\xBC\x91.2.3.4/", "http://1.2.3.4/"},
                    HrefCase{"mapped_to_forbidden",
                             "http://a\xEF\xBC\x9C"
                             "b\xC3\xBC/",
                             nullptr},
                    HrefCase{"bidi_rule",
                             "http://\xD9\x8A"
                             "a/",
                             nullptr},
                    HrefCase{"zero_width_joiner", "http://\xE2\x80\x8D.example/", nullptr}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    IllFormedUtf8, ParsesTo,
    testing::Values(HrefCase{"lone_continuation", "http://a/\x80", "http://a/%EF%BF%BD"},
                    HrefCase{"invalid_byte", "http://a/\xFF", "http://a/%EF%BF%BD"},
                    HrefCase{"truncated_sequence", "http://a/\xE2\x82", "http://a/%EF%BF%BD"},
                    HrefCase{"truncated_then_ascii", "http://a/\xE2\x82x", "http://a/%EF%BF%BDx"},
                    HrefCase{"tab_breaks_sequence", "http://a/\xE2\x82\t\xAC", "http://a/%EF%BF%BD%EF%BF%BD"},
                    HrefCase{"overlong", "http://a/\xC0\xAF", "http://a/%EF%BF%BD%EF%BF%BD"},
                    HrefCase{"surrogate", "http://a/\xED\xA0\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
                    HrefCase{"above_max", "http://a/\xF4\x90\x80\x80",
                             "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
                    HrefCase{"well_formed_kept", "http://a/\xE2\x82\xAC", "http://a/%E2%82%AC"},
                    HrefCase{"in_query", "http://a/?\xFE", "http://a/?%EF%BF%BD"},
                    HrefCase{"in_fragment", "http://a/#\xFE", "http://a/#%EF%BF%BD"},
                    HrefCase{"in_opaque_path", "mailto:\xFE", "mailto:%EF%BF%BD"},
                    HrefCase{"in_username", "http://\xFE@a/", "http://%EF%BF%BD@a/"},
                    HrefCase{"in_domain",
                             "http://ex\xC3"
                             "ample.com/",
                             nullptr},
                    HrefCase{"in_scheme_position", "\xFFhttp://a/", nullptr}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Credentials, ParsesTo,
    testing::Values(HrefCase{"user_and_password", "http://u:p@a/", "http://u:p@a/"},
                    HrefCase{"empty_both", "http://:@a/", "http://a/"},
                    HrefCase{"password_only", "http://:p@a/", "http://:p@a/"},
                    HrefCase{"several_at_signs", "http://a@b:c@d@host/", "http://a%40b:c%40d@host/"},
                    HrefCase{"colon_in_password", "http://u:p:q@a/", "http://u:p%3Aq@a/"},
                    HrefCase{"at_sign_without_host", "http://u@/", nullptr},
                    HrefCase{"at_sign_without_host_non_special", "foo://u@/", nullptr},
                    HrefCase{"encoded", "http://\xC3\xBC ;@a/", "http://%C3%BC%20%3B@a/"}),
    case_name);

// parse() without a base must agree with parse_without_shortcut() on every route; canonical input
// must be recognised and come back unchanged.
TEST(CanonicalShortcut, RecognisedInputIsItsOwnSerialisation) {
    const std::vector<std::string> canonical = {
        "http://example.com/",
        "https://example.com/a/b/c.html?x=1&y=2#frag",
        "https://www.example.co.uk:8443/path;p=1/%7Euser/?q=a%20b",
        "ws://chat.example/socket",
        "wss://chat.example:444/",
        "ftp://files.example/pub/file.tar.gz",
        "http://xn--bcher-kva.de/",
        "http://under_score.example/",
        "http://a.b.c.d.e/x//y/",
        "http://example.com/%2e%2e%2fetc",
        "http://example.com/?",
        "http://example.com/#",
        "http://example.com/?#?#",
        "http://example.com./",
        "http://a:0/",
    };
    Parser parser;
    for (const std::string& input : canonical) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(detail::recognize_canonical(input).has_value());
        auto slow = parser.parse_without_shortcut(input);
        ASSERT_TRUE(slow.has_value());
        EXPECT_EQ(slow->href(), input);
        EXPECT_EQ(*detail::recognize_canonical(input), slow->layout());
    }
}

TEST(CanonicalShortcut, DeclinesWhatTheParserWouldChange) {
    const std::vector<std::string> not_canonical = {
        "HTTP://example.com/",
        "http://Example.com/",
        "http://example.com",
        "http://example.com:80/",
        "https://example.com:443/",
        "http://example.com:080/",
        "http://example.com:/",
        "http://example.com:65536/",
        "http://u@example.com/",
        "http://example.com/a/../b",
        "http://example.com/./b",
        "http://example.com/%2E/b",
        "http://example.com/a\\b",
        "http://example.com/a b",
        "http://example.com/?a'b",
        "http://example.com/#a b",
        "http://example.com/\xC3\xBC",
        "http://1.2.3.4/",
        "http://0x7f/",
        "http://example.com/\t",
        " http://example.com/",
        "http://example.com/^",
        "http://ex%41mple.com/",
        "file:///tmp/x",
        "foo://example.com/",
        "http:/example.com/",
        "http://[::1]/",
        "http://example.com/a/..",
        "http://example.com/a/%2e%2E",
    };
    for (const std::string& input : not_canonical) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(detail::recognize_canonical(input).has_value());
    }
}

TEST(LongInput, MegabytePathQueryAndFragmentAreEncodedWhole) {
    std::string segment(1 << 20, 'a');
    std::string spaces(1 << 18, ' ');
    // Spaces at the very end would be trimmed, so each run ends in a letter.
    auto url = parse("http://a/" + segment + "?" + spaces + "x#" + spaces + "x");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname().size(), segment.size() + 1);
    EXPECT_EQ(url->query().size(), spaces.size() * 3 + 1);
    EXPECT_EQ(url->fragment().size(), spaces.size() * 3 + 1);
    EXPECT_EQ(url->query().substr(0, 6), "%20%20");
}

TEST(LongInput, ManyDotDotSegmentsStopAtTheRoot) {
    std::string input = "http://a/b/c";
    for (int i = 0; i < 100000; ++i) input += "/..";
    input += "/d";
    auto url = parse(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "http://a/d");
}

TEST(LongInput, LongHosts) {
    std::string labels;
    for (int i = 0; i < 2000; ++i) labels += "label.";
    auto ascii = parse("http://" + labels + "example/");
    ASSERT_TRUE(ascii.has_value());
    EXPECT_EQ(ascii->hostname(), labels + "example");

    // Neither label nor domain length limits apply (VerifyDnsLength is false), up to the 1000 code
    // points per label that ICU's Punycode converter takes.
    std::string unicode_label;
    for (int i = 0; i < 900; ++i) unicode_label += "\xC3\xBC";
    auto idna = parse("http://" + unicode_label + ".de/");
    ASSERT_TRUE(idna.has_value());
    EXPECT_EQ(idna->hostname().substr(0, 4), "xn--");
    EXPECT_GT(idna->hostname().size(), 900u);
}

}  // namespace
}  // namespace whatwg

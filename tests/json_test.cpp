// JSON text primitives, checked against tables of cases and against a real JSON parser.
#include "package/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <locale>
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <sstream>

// The cases sit on both sides of each limit. 9.99e-13 becomes 0 while 1e-12 is kept, and
// 9999999999 is written in full while 9999999999.6 rounds up to an eleventh digit and becomes
// 1e+10. Zero never carries a sign, and NaN and the infinities become 0.
TEST(Num, FormatsLikeTenSignificantDigitsAndNeverWritesNonJson)
{
  const double inf = std::numeric_limits<double>::infinity();
  // The JSON number grammar (a parser would reject the largest double's rounded text as overflow).
  const std::regex jsonNumber("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
  struct {
    double x;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {9.99e-13, "0"},
      {-1e-13, "0"},
      {5e-13, "0"},
      {std::nan(""), "0"},
      {inf, "0"},
      {-inf, "0"},
      {1e-12, "1e-12"},
      {-1e-12, "-1e-12"},
      {1, "1"},
      {100, "100"},
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.3333333333"},
      {2.0 / 3, "0.6666666667"},
      {3.14159265358979, "3.141592654"},
      {123456.789, "123456.789"},
      {9999999999, "9999999999"},
      {9999999999.6, "1e+10"},
      {1e10, "1e+10"},
      {12345678901, "1.23456789e+10"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.5e-7, "2.5e-07"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.797693135e+308"},
      {static_cast<double>(0.1f), "0.1000000015"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(num(c.x), c.text) << "x = " << c.x;
    // regex_match must cover the whole text, so this holds the output to JSON's grammar
    // independently of the expected strings above.
    EXPECT_TRUE(std::regex_match(num(c.x), jsonNumber)) << num(c.x);
  }
}

// Packages written before keep their text: the digits, the rounding of the tenth digit and the
// switch to an exponent are those of a stream at ten digits, over every magnitude and sign.
TEST(Num, WritesWhatAStreamAtTenDigitsWrites)
{
  std::mt19937_64 random(20240104);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-11, 300);
  for (int i = 0; i < 200000; ++i) {
    double x = mantissa(random) * std::pow(10.0, exponent(random) - 1);
    // Coordinates of drawings are rounded to a tenth of a micrometre first.
    if (i % 2)
      x = std::round(x * 1e4) / 1e4;
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(10);
    s << x;
    if (std::fabs(x) >= 1e-12) {
      ASSERT_EQ(num(x), s.str()) << "x = " << x;
    }
  }
}

TEST(Num, IgnoresTheProcessLocale)
{
  // Under this locale a stream would write 1234567.5 as 1.234.567,5.
  struct CommaAndGrouping : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one byte of value 3, meaning groups of three digits.
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale object takes ownership of the facet and deletes it.
  std::locale::global(std::locale(std::locale::classic(), new CommaAndGrouping));
  EXPECT_EQ(num(1234567.5), "1234567.5");
  // The global locale is shared by the whole process, so it is put back for later tests; the
  // EXPECT above does not return early and skip this.
  std::locale::global(std::locale::classic());
}

TEST(Esc, EscapesQuotesBackslashesAndControlBytesOnly)
{
  struct {
    // A std::string can carry the zero byte of one case, which would end a C string.
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"\"\"\"", "\\\"\\\"\\\""},
      {"a\\b", "a\\\\b"},
      {"a/b", "a/b"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"line\nfeed\ttab\rcr", "line\\u000afeed\\u0009tab\\u000dcr"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x7f", "\x7f"},
      {"Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},
      {"\xff\x80", "\xff\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(esc(c.in), c.out) << c.in;
}

TEST(Esc, RoundTripsThroughAJsonParser)
{
  std::string all;
  // Byte 0 is left out here; the table above covers it.
  for (int b = 1; b < 0x80; ++b)
    all += static_cast<char>(b);
  all += "Grüße π";
  EXPECT_EQ(nlohmann::json::parse("\"" + esc(all) + "\"").get<std::string>(), all);
}

TEST(Vec, WritesThreeNumbers)
{
  // Components follow num's rules, so -2e-13 is written as 0.
  EXPECT_EQ(vec(gp_XYZ(1, 0.5, -2e-13)), "[1,0.5,0]");
  EXPECT_EQ(vec(gp_XYZ(std::nan(""), std::nan(""), std::nan(""))), "[0,0,0]");
  EXPECT_EQ(vec(gp_XYZ(-1.5, 1e10, 1.0 / 3)), "[-1.5,1e+10,0.3333333333]");
}

// Each bad byte gives its own question mark, so a three-byte surrogate becomes three, and a valid
// byte after a broken start is kept: C3 followed by "(x" gives "?(x".
TEST(ValidUtf8, ReplacesEveryByteOutsideAWellFormedSequence)
{
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.step", "plain.step"},
      {"Grüße π 模型 \xF0\x9F\x98\x80", "Grüße π 模型 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a?b"},
      {"\xC3", "?"},                      // cut short at the end
      {"\xC3(x", "?(x"},                  // second byte not a continuation
      {"\xC0\xAF", "??"},                 // overlong
      {"\xE0\x80\xAF", "???"},            // overlong
      {"\xED\xA0\x80", "???"},            // surrogate
      {"\xF4\x90\x80\x80", "????"},       // above U+10FFFF
      {"\x80\xBF", "??"},                 // stray continuations
      {"\xE2\x82", "??"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
    // The parser throws on malformed UTF-8, and esc passes such bytes through, so validUtf8 has to
    // run before it.
    EXPECT_NO_THROW(nlohmann::json::parse("\"" + esc(validUtf8(c.in)) + "\"")) << c.in;
  }
}

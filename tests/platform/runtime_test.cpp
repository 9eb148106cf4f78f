/*
 * Checks the runtime layer's number conversions, its pseudo-random generator, and its text and
 * date helpers against fixed expected values. Several tests walk a local table and stream the
 * input into the failure message, so one run names each row that is wrong. The generator tests
 * share the seed behind RandSeed() and therefore set it before drawing. The formatting tests pass
 * their own TFormatSettings, which decides the separator in the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/runtime.h"
#include "platform/sysutils.h"

TEST(Runtime, RoundIsHalfToEvenAndTruncTowardZero) {
  struct Case { long double v; int64_t round, trunc; };
  // Halves are exact in binary, so these are true ties: 0.5 and 2.5 go down to the even 0 and 2,
  // 1.5 goes up to 2. The 1e15 row needs a result wider than 32 bits.
  const Case cases[] = {{0.5L, 0, 0},   {1.5L, 2, 1},   {2.5L, 2, 2},    {-0.5L, 0, 0},
                        {-1.5L, -2, -1}, {-2.7L, -3, -2}, {2.4999L, 2, 2}, {1e15L, 1000000000000000LL, 1000000000000000LL}};
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.v), c.round) << static_cast<double>(c.v);
    EXPECT_EQ(Trunc(c.v), c.trunc) << static_cast<double>(c.v);
  }
}

TEST(Runtime, NonFiniteAndOutOfRangeNeverReachACast) {
  // 1e19 lies above the int64_t maximum of about 9.22e18. Casting such a value, a NaN or an
  // infinity to an integer is undefined in C++, so the range has to be tested first.
  const long double bad[] = {std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<long double>::infinity(),
                             -std::numeric_limits<long double>::infinity(), 1e19L, -1e19L};
  for (long double v : bad) {
    EXPECT_FALSE(TryTruncToInt64(v).has_value());
    EXPECT_THROW(Trunc(v), EInvalidOp);
    EXPECT_THROW(Round(v), EInvalidOp);
  }
  EXPECT_FALSE(TryTruncToInt32(2147483648.0L).has_value());
  // The limit applies to the truncated value: -2147483648.9 becomes -2147483648, which still fits.
  EXPECT_EQ(*TryTruncToInt32(-2147483648.9L), INT32_MIN);
  EXPECT_EQ(TruncClamp(std::nanl(""), 0, 255), 0);
  EXPECT_EQ(TruncClamp(300.7L, 0, 255), 255);
  EXPECT_EQ(RoundClamp(127.5L, 0, 255), 128);
}

TEST(Runtime, GeneratorFollowsTheLinearCongruence) {
  RandSeed() = 12345;
  EXPECT_EQ(Random(1000), 385);
  EXPECT_EQ(Random(1000), 289);
  EXPECT_EQ(Random(1000), 79);
  EXPECT_EQ(Random(1000), 553);
  // From seed 0 the multiplier has no effect, so the state after one draw is the increment alone,
  // 1.
  RandSeed() = 0;
  EXPECT_EQ(Random(100), 0);
  EXPECT_EQ(RandSeed(), 1u);
  EXPECT_EQ(Random(0), 0);
}

TEST(Runtime, SkippingDrawsLandsWhereDrawingThemDoes) {
  for (uint64_t n : {0ull, 1ull, 2ull, 7ull, 1000ull, 65537ull}) {
    RandSeed() = 987654321u;
    for (uint64_t i = 0; i < n; ++i) Random(10);
    // The drawn values are discarded; the seed left behind is what RandomSkip(n) must reproduce,
    // and n = 0 must leave it unchanged.
    const uint32_t drawn = RandSeed();
    RandSeed() = 987654321u;
    RandomSkip(n);
    EXPECT_EQ(RandSeed(), drawn) << n;
  }
}

TEST(SysUtils, IntegerParsingAcceptsTheRuntimePrefixes) {
  struct Case { const char* s; bool ok; int32_t v; };
  // Hex input may fill all 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648 is out of
  // range. Leading blanks pass, trailing ones fail.
  const Case cases[] = {{"42", true, 42},          {"-17", true, -17},         {"+5", true, 5},
                        {"$1F", true, 31},         {"0x1f", true, 31},         {"x10", true, 16},
                        {"X10", true, 16},         {"  7", true, 7},           {"7 ", false, 0},
                        {"", false, 0},            {"abc", false, 0},          {"2147483647", true, INT32_MAX},
                        {"2147483648", false, 0},  {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1},
                        {"$100000000", false, 0},  {"1.5", false, 0}};
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.s, v), c.ok) << c.s;
    // On failure only the return value is checked; the 0 in those rows is filler.
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.s;
    }
  }
  EXPECT_EQ(StrToIntDef("zz", -9), -9);
  try {
    StrToInt("zz");
    // Reached only if StrToInt did not throw.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'zz' is not a valid integer value");
  }
}

TEST(SysUtils, FloatToStrUsesShortestGeneralForm) {
  EXPECT_EQ(FloatToStr(0.1L), "0.1");
  EXPECT_EQ(FloatToStr(2.5L), "2.5");
  EXPECT_EQ(FloatToStr(100.0L), "100");
  // The exponent carries no plus sign and no zero padding.
  EXPECT_EQ(FloatToStr(1e20L), "1E20");
  EXPECT_EQ(FloatToStr(-1.25e-7L), "-1.25E-7");
}

TEST(SysUtils, StringHelpers) {
  EXPECT_EQ(UpperCase("abc.Jpg"), "ABC.JPG");
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_TRUE(SameText("Photo.JPG", "photo.jpg"));
  // By character code 'a' (97) follows 'B' (66), so a negative result needs case folding.
  EXPECT_LT(CompareText("a", "B"), 0);
  // Without flags the match is case-sensitive and stops after the first hit, so the X stays.
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", 0), "aXb-c");
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase), "a-b-c");
  EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
  EXPECT_EQ(Format("%s to %d", "a", 3), "a to 3");
}

TEST(SysUtils, DatesRoundTripAndFormat) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
  TDateTime bad;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, bad));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, bad));
  TDateTime dt = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 42);
  int y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  EXPECT_EQ(std::tie(y, m, d, h, n, s, ms), std::make_tuple(2026, 3, 7, 14, 5, 9, 42));
  EXPECT_EQ(DayOfWeek(dt), 7);  // a Saturday

  TFormatSettings fs;
  fs.DateSeparator = '_';
  struct Case { const char* fmt; const char* out; };
  // The mm after an hour means minutes, not the month: h:mm gives 14:05. An am/pm marker turns
  // hour 14 into 02, and quoted text is copied as it stands.
  const Case cases[] = {{"yyyy/mm/dd", "2026_03_07"}, {"d/m/yy", "7_3_26"},   {"hh:nn:ss", "14:05:09"},
                        {"h:mm", "14:05"},            {"hh:mm am/pm", "02:05 pm"}, {"mmm dddd", "Mar Saturday"},
                        {"zzz", "042"},               {"'at' hh\"h\"", "at 14h"},   {"ddddd", "2026_03_07"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, dt, fs), c.out) << c.fmt;
}

// Before 1899-12-30 the day is the integer part truncated toward zero and the
// time the absolute fraction, so -1.5 is noon of the day before day 0.
TEST(SysUtils, NegativeDateTimesDecodeTowardZero) {
  struct Case {
    TDateTime dt;
    int y, m, d, h, dow;
    const char* text;
  };
  // For -2.25 the whole part -2 gives 28 December and the fraction 0.25 gives 06:00. Quarter-day
  // fractions are exact in binary, so minutes, seconds and milliseconds must be exactly 0.
  const Case cases[] = {
      {-1.5, 1899, 12, 29, 12, 6, "1899/12/29 12:00"}, {-1.0, 1899, 12, 29, 0, 6, "1899/12/29 00:00"},
      {-0.5, 1899, 12, 30, 12, 7, "1899/12/30 12:00"}, {-2.25, 1899, 12, 28, 6, 5, "1899/12/28 06:00"},
      {0.25, 1899, 12, 30, 6, 7, "1899/12/30 06:00"},  {-693593.75, 1, 1, 1, 18, 2, "0001/01/01 18:00"},
  };
  TFormatSettings fs;
  for (const Case& c : cases) {
    int y, m, d, h, n, s, ms;
    DecodeDate(c.dt, y, m, d);
    DecodeTime(c.dt, h, n, s, ms);
    EXPECT_EQ(std::tie(y, m, d, h, n, s, ms), std::make_tuple(c.y, c.m, c.d, c.h, 0, 0, 0)) << c.dt;
    EXPECT_EQ(DayOfWeek(c.dt), c.dow) << c.dt;
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn", c.dt, fs), c.text) << c.dt;
  }
}

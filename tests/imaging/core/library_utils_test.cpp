/*
 * Checks the library's free helper functions: bit and row arithmetic, colour conversion, numbers
 * as text, the ASCII85, run-length and Base64 encoders, upright turning by Exif code, sorting
 * through callbacks, and small path and string helpers. Most tests walk a table of inputs and
 * hand-worked results. Where that would be too long, the test builds its own reference: a decoder,
 * a 24-bit twin of the picture, or std::is_sorted. The decimal separator and the current folder
 * belong to the whole process, so the tests that change them put them back for those that follow.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/core/utils.h"
#include "platform/files.h"
#include "platform/sysutils.h"

TEST(IELibraryUtils, BitsAndNumbers) {
  // A row's bits are rounded up to whole units of align bits and given in bytes: 7 * 48 = 336 bits
  // is 10.5 units of 32, so 11 units or 44 bytes. A length that does not fit in 32 bits comes back
  // as 0.
  struct RowCase {
    int32_t w, bits, align, expected;
  } rows[] = {{10, 24, 32, 32}, {10, 1, 8, 2}, {3, 8, 16, 4}, {1, 1, 32, 4}, {0, 24, 32, 0}, {7, 48, 32, 44},
                   {0x40000003, 8, 32, 0x40000004}, {0x7FFFFFFF, 24, 32, 0}};  // no 32-bit wrap
  for (const auto& c : rows) EXPECT_EQ(IERowLength(c.w, c.bits, c.align), c.expected) << c.w << " " << c.bits;

  // The bits needed to number n different values: 256 values fit in 8 bits, 257 need 9, a single
  // value needs none, and no values give -1.
  struct CountCase {
    uint32_t n;
    int32_t bits;
  } counts[] = {{256, 8}, {255, 8}, {257, 9}, {1, 0}, {0, -1}, {2, 1}, {3, 2}};
  for (const auto& c : counts) EXPECT_EQ(IEBitsForCount(c.n), c.bits) << c.n;

  // Counts the set bits wherever they stand in the mask: 0xF800 has five.
  EXPECT_EQ(IEMaskBitWidth(0xF800), 5);
  EXPECT_EQ(IEMaskBitWidth(0xFFFFFFFF), 32);
  EXPECT_EQ(IEMaskBitWidth(0), 0);
  EXPECT_EQ(IEMaskBitWidth(0x07E0), 6);

  // The plain swap exchanges the two low bytes and keeps the upper half; the conditional one drops
  // the upper half when it swaps and passes the value through untouched when it does not.
  EXPECT_EQ(IEByteSwap16(0xAABB1234), 0xAABB3412u);
  EXPECT_EQ(IEByteSwap16If(0xAABB1234, true), 0x3412u);
  EXPECT_EQ(IEByteSwap16If(0xAABB1234, false), 0xAABB1234u);
  EXPECT_EQ(IEByteSwap32(0x11223344), 0x44332211u);
  EXPECT_EQ(IEByteSwap32If(0x11223344, false), 0x11223344u);

  uint8_t b = 0x01;
  IEReverseBitsInByte(b);
  EXPECT_EQ(b, 0x80);
  uint32_t d = 0x00000001;
  IEReverseBitsInDWord(d);
  EXPECT_EQ(d, 0x80000000u);
  EXPECT_EQ(IEBitReverseTable[0x0F], 0xF0);
  // Index 0 is the leftmost pixel, mask 128, so index 1 is 64.
  EXPECT_EQ(IEBitMask8[1], 64);

  EXPECT_EQ(IETBitmapRowLength(10, pf24bit), 32);
  // The colour bits are reported, not the 16 bits such a pixel occupies; a device format has no
  // fixed depth and gives 0.
  EXPECT_EQ(IEBitsOfTBitmapFormat(pf15bit), 15);
  EXPECT_EQ(IEBitsOfTBitmapFormat(pfDevice), 0);

  EXPECT_DOUBLE_EQ(static_cast<double>(IEPower(2, 10)), 1024.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(IEPower(2, -2)), 0.25);
  EXPECT_DOUBLE_EQ(static_cast<double>(IEPower(0, 3)), 0.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(IEPower(5, 0)), 1.0);
  EXPECT_NEAR(static_cast<double>(IEPower(2, 0.5)), 1.41421356, 1e-8);
  // 1 and -1 are the ends of the domain, where an arctangent formula would divide by the root of 1
  // - x * x, which is zero.
  EXPECT_DOUBLE_EQ(IEArcCos(1), 0.0);
  EXPECT_NEAR(IEArcCos(-1), 3.14159265358979, 1e-12);
}

TEST(IELibraryUtils, ColourSpaces) {
  uint8_t lab[3];
  TRGB c;
  for (uint32_t packed : {0xFFFFFFu, 0x000000u}) {
    IERGBToCIELab(lab, packed);
    // The packed form has L in the lowest byte, then a, then b.
    IECIELabToRGB(c, lab[0] | (lab[1] << 8) | (lab[2] << 16));
    EXPECT_EQ(IERGBToInt(c), packed);
  }
  IERGBToCIELab(lab, 0xFFFFFF);
  EXPECT_EQ(lab[0], 250);  // L 100 scaled by 2.5
  IERGBToCIELab(lab, 0xFF0000);
  // a and b are signed values kept in unsigned bytes, so the cast is needed before comparing.
  EXPECT_GT(static_cast<int8_t>(lab[1]), 60);  // red: strongly positive a
  EXPECT_EQ(IECIELabToRGB(lab).r > 240, true);

  // Chroma of 128 is neutral, which leaves the luminance as a pure grey.
  IEYCbCrToRGB(c, 128, 128, 128);
  EXPECT_EQ(c, IEMakeRGB(128, 128, 128));
  IEYCbCrToRGB(c, 255, 0, 255);
  EXPECT_EQ(c, IEMakeRGB(255, 208, 28));  // red clamped; 255 + 44.05 - 90.70; 255 - 226.82
}

TEST(IELibraryUtils, NumbersAsText) {
  // These are the shared settings themselves, not a copy, hence the restore after the loop.
  TFormatSettings& fs = FormatSettings();
  const char saved = fs.DecimalSeparator;
  for (char sep : {'.', ','}) {
    fs.DecimalSeparator = sep;
    // Point and comma are both read under either separator, while the written text keeps to the
    // point.
    EXPECT_DOUBLE_EQ(static_cast<double>(IEStrToFloatDef("1.5", 0)), 1.5) << sep;
    EXPECT_DOUBLE_EQ(static_cast<double>(IEStrToFloatDef("1,5", 0)), 1.5) << sep;
    EXPECT_DOUBLE_EQ(static_cast<double>(IEStrToFloatDef("abc", 7)), 7.0) << sep;
    EXPECT_EQ(IEFloatToTextDot(2.25), "2.25") << sep;
  }
  fs.DecimalSeparator = saved;
  // Fixed point keeps every digit of a great value; digits and precision
  // past what a long double holds are held there.
  const std::string big = IEFormatFloatF(1e300L, 'f', 15, 2);
  // 1e300 has 301 digits before the point, then come the point and two decimals.
  ASSERT_EQ(big.size(), 301u + 3u);
  EXPECT_EQ(big.substr(0, 2), "10");
  EXPECT_EQ(big.substr(big.size() - 3), ".00");
  // A negative digit count is held at 0, and the tie 2.5 goes to the even 2.
  EXPECT_EQ(IEFormatFloatF(2.5L, 'f', 15, -7), "2");
  // 1000 decimals are held at 18, after the two characters "0.".
  EXPECT_EQ(IEFormatFloatF(0.125L, 'f', 15, 1000).size(), 2u + 18u);
  // A precision of 0 still gives one significant digit; the last argument asks for two exponent
  // digits.
  EXPECT_EQ(IEFormatFloatF(1234.5L, 'e', 0, 2), "1E+03");
}

TEST(IELibraryUtils, ASCII85) {
  // Four zero bytes shorten to "z", but a partial group never does: n left-over bytes give n + 1
  // characters, so one zero byte is "!!" and "Ma" is "9jn". The end mark is written even for empty
  // input.
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  } cases[] = {
      {{0, 0, 0, 0}, "z~>\r\n"},
      {{0}, "!!~>\r\n"},
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n"},
      {{'M', 'a'}, "9jn~>\r\n"},
      {{}, "~>\r\n"},
  };
  for (const auto& c : cases) {
    char buf[64];
    // Source and target are moved on by the encoder, so it works on copies of the pointers; where
    // they stop is checked below.
    const uint8_t* src = c.in.data();
    char* dst = buf;
    int32_t total = 0;
    const int32_t n = IEEncodeASCII85(src, static_cast<int32_t>(c.in.size()), dst, total);
    EXPECT_EQ(std::string(buf, n), c.out);
    EXPECT_EQ(dst - buf, n);
    EXPECT_EQ(src, c.in.data() + c.in.size());
  }
  // Lines break once they pass 74 characters: 15 groups of 5 = 75.
  std::vector<uint8_t> many(64, 1);
  std::vector<char> out(200);
  const uint8_t* src = many.data();
  char* dst = out.data();
  int32_t total = 0;
  const int32_t n = IEEncodeASCII85(src, 64, dst, total);
  const std::string text(out.data(), n);
  // 64 bytes make 16 groups. The break comes after the 15th, at 75, and the text is 80 characters,
  // 2 for that break and 4 for the end mark. The bytes are ones because zero groups would shrink
  // to "z".
  EXPECT_EQ(text.find("\r\n"), 75u);
  EXPECT_EQ(text.size(), 16u * 5 + 2 + 4);
}

TEST(IELibraryUtils, RunLength) {
  // A length byte below 128 is followed by that many plus one literal bytes; one above 128 repeats
  // the next byte 257 minus length times, so 254 means three; 128 ends the data. Empty input gives
  // the end byte alone.
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  } cases[] = {
      {{}, {128}},
      {{5}, {0, 5, 128}},
      {{1, 2, 3}, {2, 1, 2, 3, 128}},
      {{7, 7, 7}, {254, 7, 128}},
      {{1, 2, 3, 3, 3}, {1, 1, 2, 254, 3, 128}},
      {{1, 2, 2, 3}, {3, 1, 2, 2, 3, 128}},  // a pair does not end a literal
      {{1, 2, 2, 2}, {0, 1, 254, 2, 128}},
  };
  for (const auto& c : cases) {
    // The worst case is one length byte for each 128 literals begun, plus the end byte.
    std::vector<uint8_t> buf(c.in.size() + c.in.size() / 128 + 2);
    const int32_t n = IEEncodeRunLength(c.in.data(), static_cast<int32_t>(c.in.size()), buf.data());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), c.out);
  }
  std::vector<uint8_t> same(200, 9), buf(204);
  const int32_t n = IEEncodeRunLength(same.data(), 200, buf.data());
  // One run holds at most 128 bytes, so 200 splits into 257 - 129 = 128 and 257 - 185 = 72.
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), (std::vector<uint8_t>{129, 9, 185, 9, 128}));
  // The stated buffer bound holds for every mix of pairs and literals.
  for (int pattern = 0; pattern < 4; ++pattern) {
    std::vector<uint8_t> in(300);
    // The patterns are alternating bytes, pairs, pairs of 7 between changing bytes, and runs of
    // three: the mixes where choosing badly between literal and run would cost extra length bytes.
    for (int i = 0; i < 300; ++i)
      in[i] = static_cast<uint8_t>(pattern == 0 ? i % 2 : pattern == 1 ? (i + 1) / 2 : pattern == 2 ? (i % 5 < 2 ? 7 : i) : (i / 3) % 2);
    // The 64 spare bytes let a small overrun show up as a failed length check and not as damaged
    // memory.
    std::vector<uint8_t> out(300 + 300 / 128 + 2 + 64, 0xEE);
    const int32_t n = IEEncodeRunLength(in.data(), 300, out.data());
    EXPECT_LE(n, 300 + 300 / 128 + 2) << pattern;
    // Decoding gives the input back.
    std::vector<uint8_t> dec;
    // p has to land on a length byte each round, since a literal or repeated value may itself be
    // 128.
    for (int32_t p = 0; out[p] != 128;) {
      const int len = out[p];
      if (len < 128) {
        // A literal takes len + 1 bytes after its length byte, so the next length byte is len + 2
        // further on.
        dec.insert(dec.end(), out.begin() + p + 1, out.begin() + p + 2 + len);
        p += len + 2;
      } else {
        dec.insert(dec.end(), 257 - len, out[p + 1]);
        p += 2;
      }
    }
    EXPECT_EQ(dec, in) << pattern;
  }
}

TEST(IELibraryUtils, Base64) {
  char g[4];
  // The last argument says how many source bytes are real; missing ones become "=" and the group
  // stays four characters long.
  IEEncodeBase64Group(reinterpret_cast<const uint8_t*>("abc"), g, 3);
  EXPECT_EQ(std::string(g, 4), "YWJj");
  IEEncodeBase64Group(reinterpret_cast<const uint8_t*>("ab"), g, 2);
  EXPECT_EQ(std::string(g, 4), "YWI=");
  IEEncodeBase64Group(reinterpret_cast<const uint8_t*>("a"), g, 1);
  EXPECT_EQ(std::string(g, 4), "YQ==");

  const char text[] = "abcdefghij";
  TIEMemStream m(text, 10);
  std::string out;
  IEWriteBase64Lines(m, out, 8);  // two groups per line
  // Ten bytes make four groups, two to a line. The last line gets its break too, whereas an empty
  // stream below writes nothing.
  EXPECT_EQ(out, "YWJjZGVm\r\nZ2hpag==\r\n");
  TIEMemStream empty(text, 0);
  out.clear();
  IEWriteBase64Lines(empty, out, 76);
  EXPECT_EQ(out, "");
}

TEST(IELibraryUtils, ExifOrientation) {
  // 3 x 2 picture, pixel value = 10 * row + column in the green byte.
  auto make = [] {
    auto b = std::make_unique<TIEBitmap>(3, 2, ie24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) b->WriteRGBAt(x, y, IEMakeRGB(0, uint8_t(10 * y + x), 0));
    b->GetAlphaBitmap()->WriteByteAt(0, 0, 7);
    return b;
  };
  // Reads the green values row by row with the size the picture has after turning.
  auto grid = [](TIEBitmap& b) {
    std::vector<int> v;
    for (int y = 0; y < b.GetHeight(); ++y)
      for (int x = 0; x < b.GetWidth(); ++x) v.push_back(b.ReadRGBAt(x, y).g);
    return v;
  };
  // Codes 5 to 8 swap width and height. Code 6 turns clockwise: the old bottom-left value 10
  // becomes the top-left and the marked alpha moves to the top right, (1, 0). Code 9 is no
  // orientation and changes nothing.
  struct Case {
    int code;
    int w, h;
    std::vector<int> pixels;
    int alphaX, alphaY;  // where the marked alpha value of the old top-left lands
  } cases[] = {
      {1, 3, 2, {0, 1, 2, 10, 11, 12}, 0, 0},
      {9, 3, 2, {0, 1, 2, 10, 11, 12}, 0, 0},
      {2, 3, 2, {2, 1, 0, 12, 11, 10}, 2, 0},
      {3, 3, 2, {12, 11, 10, 2, 1, 0}, 2, 1},
      {4, 3, 2, {10, 11, 12, 0, 1, 2}, 0, 1},
      {6, 2, 3, {10, 0, 11, 1, 12, 2}, 1, 0},
      {8, 2, 3, {2, 12, 1, 11, 0, 10}, 0, 2},
      {5, 2, 3, {0, 10, 1, 11, 2, 12}, 0, 0},
      {7, 2, 3, {12, 2, 11, 1, 10, 0}, 1, 2},
  };
  for (const auto& c : cases) {
    // The picture is turned in place, so each case needs a fresh one.
    auto b = make();
    IEApplyExifOrientation(b.get(), c.code);
    EXPECT_EQ(b->GetWidth(), c.w) << c.code;
    EXPECT_EQ(b->GetHeight(), c.h) << c.code;
    EXPECT_EQ(grid(*b), c.pixels) << c.code;
    ASSERT_TRUE(b->HasAlpha());
    EXPECT_EQ(b->ReadAlphaAt(c.alphaX, c.alphaY), 7) << c.code;
  }
  // One-bit pictures turn too.
  TIEBitmap bw(9, 1, ie1g);
  // Only the leftmost of nine pixels is set, and the ninth sits in the second byte. Turned
  // clockwise, the row becomes a column with that pixel on top.
  bw.Scanline(0)[0] = 0x80;
  bw.Scanline(0)[1] = 0;
  IEApplyExifOrientation(&bw, 6);
  EXPECT_EQ(bw.GetWidth(), 1);
  EXPECT_EQ(bw.GetHeight(), 9);
  EXPECT_EQ(bw.ReadColorAt(0, 0).r, 255);
  EXPECT_EQ(bw.ReadColorAt(0, 1).r, 0);
}

TEST(IELibraryUtils, FitSortAndSmallHelpers) {
  int32_t w = 0, h = 0;
  // The tighter side decides the scale: 40 / 100 is less than 40 / 50, so the height becomes 20.
  IEFitToBox(100, 50, 40, 40, w, h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
  IEFitToBox(10, 10, 100, 50, w, h);  // small pictures grow
  EXPECT_EQ(w, 50);
  // The height would be 0.01; it is held at 1 so that the picture does not vanish.
  IEFitToBox(1000, 1, 10, 10, w, h);
  EXPECT_EQ(h, 1);

  std::vector<int> v = {5, 3, 9, 1, 5, 7, 2, 8, 0, 6};
  // The sort sees only a count and indices; reading and moving the items is left to the two
  // callbacks.
  IESortByCallbacks(
      static_cast<int32_t>(v.size()), [&](int32_t i, int32_t j) { return v[i] - v[j]; },
      [&](int32_t i, int32_t j) { std::swap(v[i], v[j]); });
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  // Without items neither callback is called, so null ones do no harm.
  IESortByCallbacks(0, nullptr, nullptr);

  // The scheme is matched without regard to case, and one that is not known gives 0.
  EXPECT_EQ(IEUrlScheme("HTTP://x"), 1);
  EXPECT_EQ(IEUrlScheme("https://x"), 2);
  EXPECT_EQ(IEUrlSchemeW(u"ftp://x"), 3);
  EXPECT_EQ(IEUrlScheme("file:///x"), 0);
  // Only a dot in the last path part counts; the one in the folder "a.b" is passed over, as the
  // next but one check shows.
  EXPECT_EQ(IEExtensionOf("/a.b/Pic.JPG", true), ".jpg");
  EXPECT_EQ(IEExtensionOf("/a.b/Pic.JPG", false), "jpg");
  EXPECT_EQ(IEExtensionOfW(u"/a.b/pic", true), u"");
  EXPECT_EQ(IEExtensionOfW(u"x.TiF", false), u"tif");
  // Positions count from 1, which leaves 0 free to mean "not found".
  EXPECT_EQ(IESubString("abcdef", 2, 3), "bcd");
  EXPECT_EQ(IEFindSubString("cd", "abcdef"), 3);
  EXPECT_EQ(IEFindSubString("x", "abcdef"), 0);
  EXPECT_EQ(IEFormatHex(255, 4), "00FF");
  EXPECT_EQ(IEDuplicateCStr(nullptr), nullptr);
  EXPECT_STREQ(IEDuplicateCStr("hi").get(), "hi");
  TLogFontA lf;
  lf.lfWeight = 700;
  lf.lfItalic = 1;
  EXPECT_EQ(IELogFontToStyles(&lf), fsBold | fsItalic);
  EXPECT_EQ(IELogFontToStyles(nullptr), 0);
  EXPECT_THROW(IECreateDirectoryPath(""), Exception);
}

// Folders of one or two letters are made like any other: "q/r/s" below the
// current folder, and the same path given absolute.
TEST(IELibraryUtils, CreateDirectoryPathMakesShortFolders) {
  const std::string root = TempDirectory() + "ie_mkdir_" + IntToStr(::getpid()) + "/";
  ForceDirectories(root);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A relative path can only be tried from inside the scratch folder. The move affects the whole
  // process, so it is undone before the checks.
  ASSERT_EQ(::chdir(root.c_str()), 0);
  IECreateDirectoryPath("q/r/s/");
  IECreateDirectoryPath(root + "a/b");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(DirectoryExists(root + "q/r/s"));
  EXPECT_TRUE(DirectoryExists(root + "a/b"));
  // Deepest folders first, since rmdir takes only empty ones; the empty name at the end removes
  // the root.
  for (const char* d : {"q/r/s", "q/r", "q", "a/b", "a", ""}) ::rmdir((root + d).c_str());
}

// The sort through callbacks on the shapes that stress a quicksort's pivot:
// every index it hands the callbacks stays inside the items, and the result
// is sorted. (The pivot is worked out as lo + (hi - lo) / 2, which stays in
// 32 bits for any count.)
TEST(IELibraryUtils, SortByCallbacksShapes) {
  for (int32_t n : {1, 2, 3, 17, 64})
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<int> v(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        v[i] = shape == 0 ? i : shape == 1 ? n - i : shape == 2 ? 5 : std::min(i, n - i);  // sorted, reversed, equal, organ pipe
      // A bad index is noted here and then clamped in the accessor, so it fails the test without
      // reading outside the vector.
      bool inside = true;
      auto at = [&](int32_t i) -> int& {
        if (i < 0 || i >= n) inside = false;
        return v[static_cast<size_t>(std::clamp(i, 0, n - 1))];
      };
      IESortByCallbacks(
          n, [&](int32_t i, int32_t j) { return at(i) < at(j) ? -1 : at(i) > at(j) ? 1 : 0; },
          [&](int32_t i, int32_t j) { std::swap(at(i), at(j)); });
      EXPECT_TRUE(inside) << n << " " << shape;
      EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << n << " " << shape;
    }
  // A comparison that is no order hands the callbacks indices of the items
  // only, and the sort ends.
  const std::function<int32_t(int32_t, int32_t)> disorders[] = {
      [](int32_t, int32_t) { return -1; },
      [](int32_t, int32_t) { return 1; },
      [](int32_t i, int32_t j) { return (i * 7 + j * 3) % 5 - 2; },
  };
  for (const auto& compare : disorders)
    for (int32_t n : {1, 2, 5, 33}) {
      bool inside = true;
      auto check = [&](int32_t i, int32_t j) {
        if (i < 0 || i >= n || j < 0 || j >= n) inside = false;
      };
      // There are no items behind this sort: both callbacks just check their indices, and getting
      // past the call shows that it ends.
      IESortByCallbacks(
          n,
          [&](int32_t i, int32_t j) {
            check(i, j);
            return compare(i, j);
          },
          check);
      EXPECT_TRUE(inside) << n;
    }
}

// The small wrappers and numeric helpers no other routine here reaches.
TEST(IELibraryUtils, PowersChoicesAndRuntimeWrappers) {
  // The exponent comes first and the base second: 2 to the power -3 is 0.125, and -1.5 to the
  // power 7 below is negative because 7 is odd.
  EXPECT_DOUBLE_EQ(static_cast<double>(IEIntPower(-3, 2)), 0.125);
  EXPECT_DOUBLE_EQ(static_cast<double>(IEIntPower(0, 9)), 1.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(IEIntPower(INT32_MIN, 1)), 1.0);  // the exponent's negation does not wrap
  EXPECT_DOUBLE_EQ(static_cast<double>(IEIntPower(7, -1.5)), -17.0859375);
  EXPECT_DOUBLE_EQ(IEPowerDouble(4, 0.5), 2.0);
  EXPECT_DOUBLE_EQ(IEPowerDouble(0, 2), 0.0);
  EXPECT_DOUBLE_EQ(IEPowerDouble(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(IEPowerDouble(-2, 3), -8.0);  // whole exponents take the repeated squaring
  // The order is y, then x. The signs of both choose the quadrant, giving 135 and -135 degrees,
  // where y / x alone could not tell these from -45 and 45.
  EXPECT_NEAR(IEArcTan2(1, -1), 3 * 3.14159265358979 / 4, 1e-12);
  EXPECT_NEAR(IEArcTan2(-1, -1), -3 * 3.14159265358979 / 4, 1e-12);
  EXPECT_NEAR(IEArcCos(0.5), 3.14159265358979 / 3, 1e-12);
  EXPECT_EQ(IEChooseInt(true, 1, 2), 1);
  EXPECT_EQ(IEChooseInt(false, 1, 2), 2);
  EXPECT_EQ(IEChooseFloat(false, 1.5, 2.5), 2.5);
  EXPECT_EQ(IEChooseByte(true, 7, 9), 7);
  const uint8_t g1[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t g2[16];
  std::memcpy(g2, g1, 16);
  EXPECT_TRUE(IESameGUID(g1, g2));
  // Only the last of the 16 bytes differs, so a comparison that stopped early would miss it.
  g2[15] = 0;
  EXPECT_FALSE(IESameGUID(g1, g2));
  EXPECT_TRUE(IEDirectoryExists("/"));
  // This path exists but is a file, which has to count as no folder.
  EXPECT_FALSE(IEDirectoryExists("/proc/self/status"));
  EXPECT_FALSE(IEDirectoryExists("/no/such/folder/here"));
  EXPECT_EQ(IETrimSpaces("  a b \t"), "a b");
  EXPECT_EQ(IELowerCase("AbC"), "abc");
  EXPECT_EQ(IEFormatInt(-12), "-12");
  EXPECT_EQ(IEParseIntDef("42", 0), 42);
  // One stray character makes the whole text invalid: the default comes back, not the leading 4.
  EXPECT_EQ(IEParseIntDef("4x", 5), 5);
  EXPECT_EQ(IEParseIntDef("", 5), 5);
  TFormatSettings& fs = FormatSettings();
  const char saved = fs.DecimalSeparator;
  // With a comma as separator, a point in the results shows that the setting is not followed.
  fs.DecimalSeparator = ',';
  EXPECT_EQ(IEFloatToTextDotAlt(2.25), "2.25");
  EXPECT_EQ(IEFloatToTextDot(-0.5), "-0.5");
  fs.DecimalSeparator = saved;
  try {
    IECreateDirectoryPath("");
    ADD_FAILURE() << "an empty path was taken";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Cannot Create Directory");
  }
}

// One-bit pictures, with their alpha channel, come upright as the same picture
// in 24 bits does, for every orientation and widths off byte boundaries.
TEST(IELibraryUtils, ExifOrientationOfOneBitPictures) {
  // Width 9 puts one pixel into a second byte, 16 fills whole bytes and 3 stays inside one.
  for (const int32_t w : {9, 16, 3})
    for (int code = 1; code <= 8; ++code) {
      SCOPED_TRACE(::testing::Message() << "width " << w << " code " << code);
      const int32_t h = 5;
      TIEBitmap bw(w, h, ie1g), colour(w, h, ie24RGB);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const bool on = (x * 5 + y * 3) % 7 < 3;
          uint8_t* row = bw.Scanline(y);
          // Sets or clears one bit, leftmost pixel highest: x = 9 is byte 1, mask 0x40. Clearing
          // matters as well, so the pattern does not depend on what the row held before.
          row[x >> 3] = static_cast<uint8_t>(on ? row[x >> 3] | (0x80 >> (x & 7)) : row[x >> 3] & ~(0x80 >> (x & 7)));
          colour.WriteRGBAt(x, y, on ? IEMakeRGB(255, 255, 255) : IEMakeRGB(0, 0, 0));
          // With y below 5 each pixel gets its own alpha value, at most 15 * 10 + 4 = 154, so a
          // misplaced one cannot go unseen.
          bw.GetAlphaBitmap()->WriteByteAt(x, y, static_cast<uint8_t>(x * 10 + y));
          colour.GetAlphaBitmap()->WriteByteAt(x, y, static_cast<uint8_t>(x * 10 + y));
        }
      IEApplyExifOrientation(&bw, code);
      IEApplyExifOrientation(&colour, code);
      // The turn has to keep the one-bit format and not leave a converted picture behind.
      ASSERT_EQ(bw.GetPixelFormat(), ie1g);
      ASSERT_EQ(bw.GetWidth(), colour.GetWidth());
      ASSERT_EQ(bw.GetHeight(), colour.GetHeight());
      for (int32_t y = 0; y < bw.GetHeight(); ++y)
        for (int32_t x = 0; x < bw.GetWidth(); ++x) {
          ASSERT_EQ(bw.ReadColorAt(x, y), colour.ReadColorAt(x, y)) << x << "," << y;
          ASSERT_EQ(bw.ReadAlphaAt(x, y), colour.ReadAlphaAt(x, y)) << x << "," << y;
        }
    }
}

// Every other format comes upright as its colours do in 24 bits.
TEST(IELibraryUtils, ExifOrientationOfEveryFormat) {
  // Code 1 is left out here because it leaves a picture as it is.
  for (const TIEBitmapPixelFormat f : {ie8p, ie8g, ieGray16, ie32f, ieCMYK, ieRGB48, ieCIELab, ieRGB32})
    for (const int code : {2, 3, 4, 5, 6, 7, 8}) {
      SCOPED_TRACE(::testing::Message() << "format " << int(f) << " code " << code);
      const int32_t w = 7, h = 4;
      TIEBitmap pic(w, h, f), colour(w, h, ie24RGB);
      // Red is the index itself, so no two palette entries share a colour and a wrong index shows.
      for (int i = 0; i < 256; ++i) pic.SetPaletteEntry(i, IEMakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = pic.Scanline(y);
        for (int32_t i = 0; i < pic.GetRowLength(); ++i) row[i] = static_cast<uint8_t>(i * 23 + y * 41);
        // Arbitrary bytes could form NaN or huge floats, so this format gets values from 0 to 1 in
        // steps of a tenth.
        if (f == ie32f)
          for (int32_t x = 0; x < w; ++x) {
            const float v = static_cast<float>((x * 3 + y) % 11) / 10.0f;
            std::memcpy(row + 4 * x, &v, 4);
          }
        // The twin takes the colours as the picture itself reports them before turning, so
        // conversion loss is the same on both sides and only the position of a pixel is tested.
        for (int32_t x = 0; x < w; ++x) colour.WriteRGBAt(x, y, pic.ReadColorAt(x, y));
      }
      IEApplyExifOrientation(&pic, code);
      IEApplyExifOrientation(&colour, code);
      EXPECT_EQ(pic.GetPixelFormat(), f);
      ASSERT_EQ(pic.GetWidth(), colour.GetWidth());
      ASSERT_EQ(pic.GetHeight(), colour.GetHeight());
      for (int32_t y = 0; y < pic.GetHeight(); ++y)
        for (int32_t x = 0; x < pic.GetWidth(); ++x)
          ASSERT_EQ(pic.ReadColorAt(x, y), colour.ReadColorAt(x, y)) << x << "," << y;
    }
}

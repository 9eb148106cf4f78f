/*
 * Exercises JPEG 2000 reading and writing in memory, against the codec library and against
 * command-line tools. The usual path fills a synthetic picture, encodes it to bytes, optionally
 * patches those bytes, decodes them and compares pixels, alpha and parameters. Failure travels
 * through the progress record, whose abort flag and reason string the helpers own and the tests
 * inspect. Fixed offsets into the SIZ and COD segments and into JP2 boxes let tests check or
 * damage single header fields. Comparisons with external programs skip themselves when the tools
 * they look for are not installed.
 */
#include "imaging/io/formats/jpeg2000_filter.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "platform/byte_reader.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

// Holds everything one read produces. The progress record points at aborted and reason while the
// reader runs, and an atomic can be neither copied nor moved, so ReadBytes hands the whole struct
// around by pointer.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborted{false};
  std::string reason;
};

// Rewinds after writing, because the reader starts at the current position. An empty vector gives
// an empty stream, which the hostile input test relies on.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto ms = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) ms->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms->SetPosition(0);
  return ms;
}

// A refused read is not a failure here: callers look at aborted themselves, since some of them
// expect the refusal.
std::unique_ptr<Loaded> ReadBytes(const std::vector<uint8_t>& bytes, bool headerOnly = false) {
  auto l = std::make_unique<Loaded>();
  auto ms = StreamOf(bytes);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  progress.AbortReason = &l->reason;
  ReadJpeg2000Stream(*ms, l->bitmap, l->params, progress, {.headerOnly = headerOnly});
  return l;
}

// Without abortedOut an abort fails the running test; a caller that passes it takes over that
// check. The parameters are passed by non-const reference because the writer may correct them, as
// it does for one-bit pictures.
std::vector<uint8_t> WriteBytes(TIEBitmap& b, TIOParamsVals& params, TJpeg2000Container c, bool* abortedOut = nullptr,
                                std::string* reasonOut = nullptr) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  std::string reason;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.AbortReason = &reason;
  WriteJpeg2000Stream(ms, b, params, c, progress);
  if (abortedOut) *abortedOut = aborted;
  if (reasonOut) *reasonOut = reason;
  if (!abortedOut) {
    EXPECT_FALSE(aborted) << reason;
  }
  std::vector<uint8_t> out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

// Smooth areas, edges and noise, so that every coding pass has work.
void FillPicture(TIEBitmap& b, int w, int h, TIEBitmapPixelFormat pf = ie24RGB) {
  b.Allocate(w, h, pf);
  // A fixed seed gives the same noise on every run, so encoded sizes and pixels are repeatable.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    if (pf == ie1g) {
      for (int i = 0; i < (w + 7) / 8; ++i) row[i] = static_cast<uint8_t>((y * 37 + i * 11) ^ 0x5A);
      // Clears the unused low bits of the last byte, which would otherwise take part in the byte
      // comparison of SamePixels. For a width of 37, five bits are used: 0xFF00 >> 5 is 0x7F8, cut
      // to the mask 0xF8.
      if (w % 8) row[w / 8] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
      continue;
    }
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      // The divisor is kept at 1 or more so that a picture one pixel wide does not divide by zero.
      // Blue runs from 0 at the left edge to 255 at the right.
      row[3 * x] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      // The left half is a vertical ramp that wraps past 255 from row 37 on, the right half is
      // flat, so a sharp edge runs down the middle.
      row[3 * x + 1] = static_cast<uint8_t>(x < w / 2 ? y * 7 : 200);
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      row[3 * x + 2] = static_cast<uint8_t>(seed >> 24);
    }
  }
}

// Compares size, layout and the row bytes of the picture itself. Alpha is not looked at, so tests
// that care about it compare that channel separately.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t n = static_cast<size_t>(IERowBytes(a.Width(), a.GetBitsPerPixel()));
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), n) != 0) return false;
  return true;
}

// Where a marker starts in a code stream (after a JP2 wrapper, if any).
size_t FindMarker(const std::vector<uint8_t>& bytes, uint8_t second) {
  // Writing the bound as i + 1 keeps an empty vector from underflowing. The first match wins,
  // which suits the SIZ marker because it directly follows the start of the code stream.
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == second) return i;
  return std::string::npos;
}

// The count is a big-endian 16-bit field 38 bytes after the start of SIZ: marker, segment length
// and capabilities take two bytes each, then eight 32-bit sizes and offsets. The result is -1 when
// there is no SIZ marker.
int ComponentCount(const std::vector<uint8_t>& bytes) {
  const size_t siz = FindMarker(bytes, 0x51);
  return siz == std::string::npos ? -1 : (bytes[siz + 38] << 8) | bytes[siz + 39];
}

// ---------------------------------------------------------------------------

TEST(Jpeg2000Filter, StreamTestsAcceptTheirSignaturesAndKeepThePosition) {
  const std::vector<uint8_t> jp2 = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A, 0};
  const std::vector<uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0};
  // The third stream stops one byte short of the four-byte start of a code stream, so the test
  // must answer no on a short read and still restore the position.
  auto a = StreamOf(jp2), b = StreamOf(j2k), c = StreamOf({0xFF, 0x4F, 0xFF});
  EXPECT_TRUE(IsJp2Stream(*a));
  EXPECT_FALSE(IsJ2kStream(*a));
  EXPECT_EQ(a->Position(), 0);
  EXPECT_TRUE(IsJ2kStream(*b));
  EXPECT_FALSE(IsJp2Stream(*b));
  EXPECT_EQ(b->Position(), 0);
  EXPECT_FALSE(IsJ2kStream(*c));
  EXPECT_EQ(c->Position(), 0);
}

TEST(Jpeg2000Filter, LosslessRoundTrips) {
  struct Case {
    const char* name;
    TIEBitmapPixelFormat pf;
    int colourMode, bits;
    bool alpha;
    int components;
  };
  // The depths of 12 and 16 bits check that 8-bit samples scaled up for the file come back
  // exactly. Mode 1 writes three colour components, mode 2 adds alpha as a fourth.
  const Case cases[] = {
      {"rgb", ie24RGB, 1, 8, false, 3},         {"rgb 12 bits", ie24RGB, 1, 12, false, 3},
      {"rgb with alpha", ie24RGB, 2, 8, true, 4}, {"one bit", ie1g, 1, 8, false, 1},
      {"rgb 16 bits", ie24RGB, 1, 16, false, 3},
  };
  for (const Case& c : cases) {
    for (TJpeg2000Container container : {j2kJp2, j2kCodeStream}) {
      SCOPED_TRACE(std::string(c.name) + (container == j2kJp2 ? " jp2" : " j2k"));
      TIEBitmap src;
      FillPicture(src, 37, 21, c.pf);
      if (c.alpha) {
        TIEBitmap* a = src.GetAlphaBitmap();
        for (int y = 0; y < 21; ++y)
          for (int x = 0; x < 37; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 7 + y);
        // The rows were filled directly, so whether the channel is fully opaque has to be worked
        // out again; an opaque one would add no component to the file.
        a->RecheckAllOpaque();
      }
      TIOParamsVals params(nullptr);
      params.Jpeg2000ColorMode = static_cast<uint8_t>(c.colourMode);
      params.BitsPerSample = c.bits;
      const auto bytes = WriteBytes(src, params, container);
      // The case asks for mode 1 at 8 bits, yet a one-bit picture is written as one grey component
      // of one bit, and the writer stores what it really used in the parameters.
      if (c.pf == ie1g) {
        EXPECT_EQ(params.BitsPerSample, 1);
        EXPECT_EQ(params.Jpeg2000ColorMode, 0);
      }
      EXPECT_EQ(ComponentCount(bytes), c.components);
      EXPECT_EQ(container == j2kJp2, IsJp2Stream(*StreamOf(bytes)));
      auto l = ReadBytes(bytes);
      ASSERT_FALSE(l->aborted) << l->reason;
      EXPECT_TRUE(SamePixels(src, l->bitmap));
      EXPECT_EQ(l->params.BitsPerSample, c.pf == ie1g ? 1 : c.bits);
      // A bare code stream has no alpha flag: its fourth component is alpha.
      const bool alphaBack = c.alpha;
      EXPECT_EQ(l->params.SamplesPerPixel, c.pf == ie1g ? 1 : alphaBack ? 4 : 3);
      EXPECT_EQ(l->params.Width, 37);
      EXPECT_EQ(l->params.Height, 21);
      ASSERT_EQ(l->bitmap.HasAlpha(), alphaBack);
      // The loop does nothing without alpha. Row lengths are compared as 37 bytes, one for each
      // pixel of the alpha channel.
      for (int y = 0; alphaBack && y < 21; ++y)
        ASSERT_EQ(0, std::memcmp(l->bitmap.AlphaChannel()->Scanline(y), src.AlphaChannel()->Scanline(y), 37));
    }
  }
}

TEST(Jpeg2000Filter, GrayModeAndOpaqueAlpha) {
  TIEBitmap src;
  FillPicture(src, 16, 9);
  // Creates the alpha channel and sets it to 255 throughout, so the picture has alpha but nothing
  // transparent.
  src.GetAlphaBitmap()->Fill(255);
  TIOParamsVals params(nullptr);
  // Fully opaque alpha adds no component.
  EXPECT_EQ(ComponentCount(WriteBytes(src, params, j2kCodeStream)), 3);

  params.Jpeg2000ColorMode = 0;
  const auto bytes = WriteBytes(src, params, j2kCodeStream);
  EXPECT_EQ(ComponentCount(bytes), 1);
  auto l = ReadBytes(bytes);
  ASSERT_FALSE(l->aborted) << l->reason;
  EXPECT_EQ(l->params.SamplesPerPixel, 1);
  // A single grey component still comes back as a 24-bit picture with three equal channels; only
  // SamplesPerPixel tells that the file was grey.
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = src.Scanline(y) + 3 * x;
      const uint8_t* d = l->bitmap.Scanline(y) + 3 * x;
      // Pixels are stored blue, green, red, so s[2] is red. With red 100, green 200 and blue 255
      // the sum is 2100 + 14200 + 2040 = 18340, and the integer division gives 183. Rounding
      // instead of truncating would break this check.
      EXPECT_EQ(d[0], (s[2] * 21 + s[1] * 71 + s[0] * 8) / 100);
      EXPECT_EQ(d[0], d[1]);
      EXPECT_EQ(d[0], d[2]);
    }
}

TEST(Jpeg2000Filter, RateAndProgressionOrder) {
  TIEBitmap src;
  FillPicture(src, 64, 64);
  TIOParamsVals params(nullptr);
  // Default parameters give the lossless file that the size and the progression order of the lossy
  // one are measured against.
  const auto lossless = WriteBytes(src, params, j2kCodeStream);
  params.Jpeg2000Rate = 0.05;
  params.Jpeg2000ProgressionOrder = 1;
  const auto lossy = WriteBytes(src, params, j2kCodeStream);
  // A rate of 0.05 keeps about a twentieth of the picture's 12288 bytes.
  EXPECT_LT(lossy.size(), 64u * 64 * 3 / 20 + 200);
  EXPECT_GT(lossless.size(), lossy.size() * 3);
  const size_t codLossless = FindMarker(lossless, 0x52), codLossy = FindMarker(lossy, 0x52);
  ASSERT_NE(codLossless, std::string::npos);
  ASSERT_NE(codLossy, std::string::npos);
  // Byte 5 of the COD segment is the progression order, after the marker (two bytes), the length
  // (two) and the coding style (one).
  EXPECT_EQ(lossless[codLossless + 5], OPJ_LRCP);
  EXPECT_EQ(lossy[codLossy + 5], OPJ_RLCP);
  auto l = ReadBytes(lossy);
  EXPECT_FALSE(l->aborted) << l->reason;
}

TEST(Jpeg2000Filter, WriterRefusesWhatItCannotWrite) {
  TIEBitmap src;
  FillPicture(src, 8, 8);
  TIOParamsVals mode(nullptr);
  mode.Jpeg2000ColorMode = 3;
  bool aborted = false;
  std::string reason;
  // Passing the two output pointers switches off the helper's own expectation of success, since
  // this write has to be refused.
  WriteBytes(src, mode, j2kJp2, &aborted, &reason);
  EXPECT_TRUE(aborted);
  EXPECT_NE(reason.find("JPEG 2000"), std::string::npos);

  // Sample fields that give no precision (another file's, or none) and
  // pictures of other layouts are written at 8 bits, every colour kept.
  TIEBitmap gray;
  gray.Assign(&src);
  gray.SetPixelFormat(ie8g);
  // Neither 0, 17 nor 5 is taken as the sample depth: such files come out at 8 bits. The last case
  // has a usable depth but an 8-bit grey layout instead of 24-bit colour.
  const std::pair<TIEBitmap*, int32_t> cases[] = {{&src, 0}, {&src, 17}, {&src, 5}, {&gray, 8}};
  for (const auto& [picture, bits] : cases) {
    SCOPED_TRACE(bits);
    TIOParamsVals params(nullptr);
    params.BitsPerSample = bits;
    auto back = ReadBytes(WriteBytes(*picture, params, j2kJp2));
    ASSERT_FALSE(back->aborted) << back->reason;
    EXPECT_EQ(back->params.BitsPerSample, 8);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(back->bitmap.ReadColorAt(x, y), picture->ReadColorAt(x, y)) << x << "," << y;
  }
}

// A code stream built with the codec itself: three components, the second and
// third at half width and half height, no colour space: read as YCbCr.
std::vector<uint8_t> SubsampledYCbCr(int w, int h, const std::function<int(int c, int x, int y)>& sample) {
  opj_image_cmptparm_t cp[3] = {};
  for (int c = 0; c < 3; ++c) {
    // A step of 2 puts one chroma sample on every second column and row of the picture grid.
    // Chroma sizes round up so that an odd last column or row is still covered; 6 x 4 luma gives 3
    // x 2 chroma.
    cp[c].dx = cp[c].dy = c == 0 ? 1 : 2;
    cp[c].w = static_cast<OPJ_UINT32>(c == 0 ? w : (w + 1) / 2);
    cp[c].h = static_cast<OPJ_UINT32>(c == 0 ? h : (h + 1) / 2);
    cp[c].prec = 8;
  }
  opj_image_t* img = opj_image_create(3, cp, OPJ_CLRSPC_UNSPECIFIED);
  // The library takes the picture's extent from the image and not from its components, so both
  // ends must be set before the encoder is set up.
  img->x1 = static_cast<OPJ_UINT32>(w);
  img->y1 = static_cast<OPJ_UINT32>(h);
  for (int c = 0; c < 3; ++c)
    for (OPJ_UINT32 y = 0; y < cp[c].h; ++y)
      for (OPJ_UINT32 x = 0; x < cp[c].w; ++x)
        img->comps[c].data[y * cp[c].w + x] = sample(c, static_cast<int>(x), static_cast<int>(y));
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  // A rate of 0 in a single layer asks for no truncation, so the decoder gets back the exact
  // samples and the test can predict each colour.
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  // The codec's own colour transform needs components of equal size, so it stays off for
  // subsampled chroma.
  p.tcp_mct = 0;
  // One halving is enough for these tiny components; the chroma planes of the test are only 3 x 2
  // samples.
  p.numresolution = 2;
  TempDir dir;
  const std::string file = dir.File("sub.j2k");
  std::snprintf(p.outfile, sizeof p.outfile, "%s", file.c_str());
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &p, img);
  opj_stream_t* s = opj_stream_create_default_file_stream(file.c_str(), OPJ_FALSE);
  // The three calls must run in this order, and the chain stops at the first failure. The result
  // is checked only after the codec objects have been released.
  const bool ok = opj_start_compress(codec, img, s) && opj_encode(codec, s) && opj_end_compress(codec, s);
  // Destroying the stream closes the file, which has to happen before its bytes are read back
  // below.
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(img);
  EXPECT_TRUE(ok);
  return extools::FileBytes(file);
}

TEST(Jpeg2000Filter, HalfWidthChromaIsSharedByNeighbours) {
  auto sample = [](int c, int x, int y) { return c == 0 ? 100 + x + y : c == 1 ? 128 + 10 * x : 128 - 5 * y; };
  auto l = ReadBytes(SubsampledYCbCr(6, 4, sample));
  ASSERT_FALSE(l->aborted) << l->reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // Each chroma sample serves a 2 x 2 block, hence the halved coordinates. At x = 2, y = 2
      // luma is 104, Cb 138 and Cr 123, so red is 104 - 7 = 97 and blue is 104 + 18 = 122.
      const int Y = sample(0, x, y), cb = sample(1, x / 2, y / 2), cr = sample(2, x / 2, y / 2);
      const uint8_t* px = l->bitmap.Scanline(y) + 3 * x;
      EXPECT_EQ(px[2], std::clamp(Y + static_cast<int>(std::nearbyint(1.402 * (cr - 128))), 0, 255));
      EXPECT_EQ(px[0], std::clamp(Y + static_cast<int>(std::nearbyint(1.772 * (cb - 128))), 0, 255));
    }
  // Neighbours share their chroma: columns 0 and 1 differ only by luma.
  const uint8_t* r = l->bitmap.Scanline(0);
  // These are the blue bytes of columns 0 and 1. Both use the Cb sample of 128, which adds
  // nothing, so the values are 100 and 101. Interpolated chroma would give a larger step.
  EXPECT_EQ(r[3] - r[0], 1);
}

// Reading and writing report after every row the whole percentage of the
// rows before it (the first row reports 0).
TEST(Jpeg2000Filter, ProgressAfterEveryRow) {
  TIEBitmap src;
  FillPicture(src, 5, 3);
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    std::vector<int> reported;
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    // The handler records every call, so the comparison below also catches missing or repeated
    // reports.
    progress.OnProgress = [&](TObject*, int32_t per) { reported.push_back(per); };
    TIOParamsVals params(nullptr);
    TMemoryStream ms;
    if (reading) {
      const auto bytes = WriteBytes(src, params, j2kCodeStream);
      ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      ms.SetPosition(0);
      TIEBitmap back;
      ReadJpeg2000Stream(ms, back, params, progress, {});
    } else {
      WriteJpeg2000Stream(ms, src, params, j2kCodeStream, progress);
    }
    EXPECT_FALSE(aborted);
    // Three rows give 0 / 3, 100 / 3 and 200 / 3, truncated to 0, 33 and 66. A final 100 is not
    // reported by the filter itself.
    EXPECT_EQ(reported, (std::vector<int>{0, 33, 66}));
  }
}

TEST(Jpeg2000Filter, HeaderOnlyReadsFieldsWithoutPixels) {
  TIEBitmap src;
  FillPicture(src, 20, 10);
  TIOParamsVals params(nullptr);
  auto l = ReadBytes(WriteBytes(src, params, j2kJp2), true);
  EXPECT_FALSE(l->aborted);
  EXPECT_EQ(l->params.Width, 20);
  EXPECT_EQ(l->params.Height, 10);
  EXPECT_EQ(l->params.SamplesPerPixel, 3);
  // The size and sample fields are filled in although no pixel memory was allocated.
  EXPECT_TRUE(l->bitmap.IsUnallocated());
  // The file gives no resolution: the default stands; an earlier palette goes.
  TIOParamsVals p(nullptr);
  // Stale values, as if the parameters had been used for an earlier file; the read has to replace
  // them all.
  p.DpiX = p.DpiY = 7;
  p.Palette.assign(3, TRGB{1, 2, 3});
  p.PaletteCount = 3;
  const auto bytes = WriteBytes(src, params, j2kJp2);
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIEBitmap b;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  // The two default resolutions differ so that swapped axes would show.
  ReadJpeg2000Stream(ms, b, p, progress, {.headerOnly = true, .defaultDpi = {.x = 72, .y = 96}});
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.DpiY, 96);
  EXPECT_EQ(p.PaletteCount, 0);
  EXPECT_EQ(p.OriginalWidth, 20);
  EXPECT_EQ(p.OriginalHeight, 10);
}

TEST(Jpeg2000Filter, HostileStreamsAreRefusedWithAReason) {
  TIEBitmap src;
  FillPicture(src, 48, 40);
  TIOParamsVals params(nullptr);
  const auto j2k = WriteBytes(src, params, j2kCodeStream);
  const auto jp2 = WriteBytes(src, params, j2kJp2);
  // This offset belongs to the bare code stream. In the JP2 file the same segment lies further in,
  // so only cases based on j2k may use it.
  const size_t siz = FindMarker(j2k, 0x51);
  // The enumerated colour space of the colour box (method 1).
  auto colourSpaceAt = [](const std::vector<uint8_t>& b) {
    // A match needs the box type followed by method byte 1. The enumerated value starts 7 bytes
    // after the type: four for the type, then method, precedence and approximation. The bound of
    // 11 keeps the whole value inside the vector.
    for (size_t i = 0; i + 11 <= b.size(); ++i)
      if (std::memcmp(&b[i], "colr", 4) == 0 && b[i + 4] == 1) return i + 7;
    ADD_FAILURE() << "no colour box";
    return size_t(0);
  };
  // Overwrites four bytes in big-endian order, as both the code stream and the JP2 boxes store
  // their numbers. The vector must already reach past at + 3.
  auto setU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // The colour box turned into a profile (method 2) whose data colour space
  // is `space`.
  auto withProfile = [&](std::vector<uint8_t>& b, const char* space) {
    const size_t at = colourSpaceAt(b) - 3;  // the box's data
    // A bare 128-byte profile header: its size at 0, the device class at 12, the data colour space
    // at 16, the connection space at 20 and the required signature at 36.
    std::vector<uint8_t> profile(128, 0);
    setU32(profile, 0, 128);
    std::memcpy(&profile[12], "mntr", 4);
    std::memcpy(&profile[16], space, 4);
    std::memcpy(&profile[20], "XYZ ", 4);
    std::memcpy(&profile[36], "acsp", 4);
    std::vector<uint8_t> data = {2, 0, 0};
    data.insert(data.end(), profile.begin(), profile.end());
    // The seven bytes of the enumerated form give way to three leading bytes and the 128-byte
    // profile, 131 in all, so the box grows by 124.
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 7));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), data.begin(), data.end());
    const uint32_t grown = static_cast<uint32_t>(data.size() - 7);
    auto lengthAt = [&](size_t box) {
      return uint32_t(b[box]) << 24 | uint32_t(b[box + 1]) << 16 | uint32_t(b[box + 2]) << 8 | b[box + 3];
    };
    // A box's length stands 8 bytes before its data and counts its own header, so it goes from 15
    // to 139 here.
    setU32(b, at - 8, lengthAt(at - 8) + grown);
    // The colour box lies inside the jp2h box, whose length must grow by the same amount or the
    // boxes after it would be parsed from the wrong place. The search starts at 4 because the
    // length precedes the type.
    for (size_t i = 4; i + 4 <= at; ++i)
      if (std::memcmp(&b[i], "jp2h", 4) == 0) setU32(b, i - 4, lengthAt(i - 4) + grown);
  };
  // Profiles of RGB and grey data are read.
  for (const char* space : {"RGB ", "GRAY"}) {
    auto bytes = jp2;
    withProfile(bytes, space);
    auto l = ReadBytes(bytes);
    EXPECT_FALSE(l->aborted) << space << ": " << l->reason;
  }
  struct Case {
    // Offsets from the SIZ marker: 6 and 10 are the picture's extent, 14 its horizontal origin, 38
    // the component count, 40 the first component's depth less one (38 means 39 bits) and 41 its
    // horizontal step. An origin of 0x10000 lies far beyond the width of 48.
    const char* name;
    const std::vector<uint8_t>* base;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"empty", &j2k, [](auto& b) { b.clear(); }},
      {"signature only", &jp2, [](auto& b) { b.resize(12); }},
      {"cut in the header", &j2k, [](auto& b) { b.resize(30); }},
      {"cut in the data", &j2k, [](auto& b) { b.resize(b.size() / 2); }},
      {"jp2 cut in the data", &jp2, [](auto& b) { b.resize(b.size() * 2 / 3); }},
      {"end marker missing", &j2k, [](auto& b) { b.erase(b.end() - 2, b.end()); }},
      {"huge size", &j2k, [&](auto& b) { setU32(b, siz + 6, 0x7FFFFFFF); setU32(b, siz + 10, 0x7FFFFFFF); }},
      {"origin past the end", &j2k, [&](auto& b) { setU32(b, siz + 14, 0x10000); }},
      {"no components", &j2k, [&](auto& b) { b[siz + 38] = 0; b[siz + 39] = 0; }},
      {"depth 39 bits", &j2k, [&](auto& b) { b[siz + 40] = 38; }},
      {"sampling step 0", &j2k, [&](auto& b) { b[siz + 41] = 0; }},
      // Colour spaces the reader does not turn into RGB, named in the reason.
      {"CIELab", &jp2, [&](auto& b) { setU32(b, colourSpaceAt(b), 14); }},
      {"CMYK", &jp2, [&](auto& b) { setU32(b, colourSpaceAt(b), 12); }},
      {"e-sYCC", &jp2, [&](auto& b) { setU32(b, colourSpaceAt(b), 24); }},
      {"Lab (ICC profile)", &jp2, [&](auto& b) { withProfile(b, "Lab "); }},
      {"CMYK (ICC profile)", &jp2, [&](auto& b) { withProfile(b, "CMYK"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so the shared base files stay intact for the next one.
    auto bytes = *c.base;
    c.mutate(bytes);
    auto l = ReadBytes(bytes);
    EXPECT_TRUE(l->aborted);
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix.
    EXPECT_EQ(l->reason.rfind("JPEG 2000: ", 0), 0u) << l->reason;
    const std::string name = c.name;
    // The case names drive this check. JP2 cases whose name has no space or contains the profile
    // note are colour space cases, and the reason must repeat the name. "signature only" and "jp2
    // cut in the data" drop out by their spaces, so renaming a case can change what is checked.
    if (c.base == &jp2 && (name.find(' ') == std::string::npos || name.find("(ICC profile)") != std::string::npos)) {
      EXPECT_NE(l->reason.find("colour space " + name), std::string::npos) << l->reason;
    }
  }
}

TEST(Jpeg2000Filter, ThroughTheComponentByExtensionAndContent) {
  // The formats are registered first because the component is used here by file name instead of by
  // calling the filter's functions.
  IERegisterFormatFilters();
  TempDir dir;
  TIEBitmap src, back;
  FillPicture(src, 30, 20);
  TDudarEzIO io;
  io.AttachBitmap(&src);
  for (const char* name : {"a.jp2", "a.j2k", "a.jpc", "a.J2C"}) {
    SCOPED_TRACE(name);
    io.SaveToFile(dir.File(name));
    ASSERT_FALSE(io.Aborting());
    // A fresh reader for each file keeps parameters of the previous load from hiding a wrong file
    // type.
    TDudarEzIO in;
    in.AttachBitmap(&back);
    in.LoadFromFile(dir.File(name));
    ASSERT_FALSE(in.Aborting()) << in.GetAbortReason();
    EXPECT_EQ(in.Params().FileType, std::string(name) == "a.jp2" ? ioftJp2 : ioftJ2k);
    EXPECT_TRUE(SamePixels(src, back));
  }
}

// The codec's own command-line tools decode our files to the same pixels and
// write files we decode to theirs.
TEST(Jpeg2000Filter, SamePixelsAsTheCodecsOwnTools) {
  if (!extools::Have("opj_decompress") || !extools::Have("opj_compress"))
    GTEST_SKIP() << "opj_decompress and opj_compress are not installed";
  TempDir dir;
  TIEBitmap src;
  FillPicture(src, 45, 40);
  for (const char* ext : {"jp2", "j2k"}) {
    SCOPED_TRACE(ext);
    // Lossy, so that the comparison covers the wavelet and the colour transform.
    TIOParamsVals params(nullptr);
    params.Jpeg2000Rate = 0.2;
    const auto bytes = WriteBytes(src, params, std::string(ext) == "jp2" ? j2kJp2 : j2kCodeStream);
    const std::string ours = dir.Write(std::string("ours.") + ext, {reinterpret_cast<const char*>(bytes.data()),
                                                                    bytes.size()});
    const std::string ppm = dir.File("ours.ppm");
    ASSERT_TRUE(extools::Run("opj_decompress -i '" + ours + "' -o '" + ppm + "'"));
    // Reduces the decoded picture to bare red, green, blue bytes with no header, three for each
    // pixel: 45 x 40 x 3 = 5400.
    const auto theirs = extools::Capture("convert '" + ppm + "' -depth 8 rgb:-");
    auto l = ReadBytes(bytes);
    ASSERT_FALSE(l->aborted) << l->reason;
    ASSERT_EQ(theirs.size(), 45u * 40 * 3);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 45; ++x) {
        const uint8_t* p = l->bitmap.Scanline(y) + 3 * x;
        const uint8_t* t = theirs.data() + (size_t(y) * 45 + x) * 3;
        // The tool's bytes run red, green, blue and the bitmap's blue, green, red, so the indices
        // cross over.
        ASSERT_EQ(p[2], t[0]);
        ASSERT_EQ(p[1], t[1]);
        ASSERT_EQ(p[0], t[2]);
      }

    // Their lossless file reads back to the picture they were given.
    const std::string in = dir.File("in.ppm"), theirsFile = dir.File(std::string("theirs.") + ext);
    {
      std::string ppmBytes = "P6\n45 40\n255\n";
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 45; ++x) {
          const uint8_t* p = src.Scanline(y) + 3 * x;
          // Appending a braced list of characters keeps zero bytes, which a C string would end at.
          ppmBytes += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
      dir.Write("in.ppm", ppmBytes);
    }
    // Without options the encoder is lossless, so exact equality with the source can be demanded.
    ASSERT_TRUE(extools::Run("opj_compress -i '" + in + "' -o '" + theirsFile + "'"));
    auto l2 = ReadBytes(extools::FileBytes(theirsFile));
    ASSERT_FALSE(l2->aborted) << l2->reason;
    EXPECT_TRUE(SamePixels(src, l2->bitmap));
  }
}


// A JP2 box: its length, type and content.
void Box(TByteWriter& w, const char* type, const std::vector<uint8_t>& content) {
  // The length field counts the 8 bytes of the box header too; a colour box with 7 bytes of
  // content is written as 15.
  w.U32BE(static_cast<uint32_t>(8 + content.size()));
  w.Bytes(type, 4);
  w.Bytes(content.data(), content.size());
}

// A JP2 file around a one-component code stream of palette indices: a
// colour table (pclr) of `palette` entries of red, green, blue, and a
// component mapping (cmap) of the index component through its three columns.
std::vector<uint8_t> PaletteJp2(const std::vector<uint8_t>& codeStream, uint32_t w, uint32_t h,
                                const std::vector<TRGB>& palette) {
  TByteWriter header;
  {
    TByteWriter ihdr;
    // Height comes before width in this box. The component count of 1 is that of the code stream,
    // before the palette expands it to three.
    ihdr.U32BE(h);
    ihdr.U32BE(w);
    ihdr.U16BE(1);
    // The first byte is the sample depth less one, so 7 stands for 8 bits; the second 7 is the
    // only compression type the format defines.
    for (uint8_t b : {7, 7, 0, 0}) ihdr.U8(b);
    Box(header, "ihdr", ihdr.Data());
    // Method 1 with the enumerated value 16, which is sRGB: it describes the colours after the
    // palette has been applied.
    Box(header, "colr", {1, 0, 0, 0, 0, 0, 16});
    TByteWriter pclr;
    pclr.U16BE(static_cast<uint16_t>(palette.size()));
    // Three columns, each with a depth byte of 7 for 8-bit entries. The entries follow one after
    // another as red, green, blue.
    for (uint8_t b : {3, 7, 7, 7}) pclr.U8(b);
    for (const TRGB& c : palette)
      for (uint8_t v : {c.r, c.g, c.b}) pclr.U8(v);
    Box(header, "pclr", pclr.Data());
    // Three entries of four bytes: the component (two bytes, 0 in each), mapping type 1 for use of
    // the palette, and the palette column 0, 1 or 2.
    Box(header, "cmap", {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2});
  }
  TByteWriter file;
  // The temporary vector lives until the end of the full statement, so its data pointer is still
  // valid during the call.
  file.Bytes(std::vector<uint8_t>{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}.data(), 12);
  Box(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
  Box(file, "jp2h", header.Data());
  Box(file, "jp2c", codeStream);
  return file.Data();
}

// Files of the codec's own encoder, of our writer and hand-made ones read to
// the pixels and alpha ImageMagick reads from them (opj_decompress and
// Pillow agree where they read them alike): a palette JP2, samples below 8
// bits spanning 0..255, a fourth component of an RGB code stream as alpha.
TEST(Jpeg2000Filter, ReadsAsTheReferencesRead) {
  if (!extools::Have("convert") || !extools::Have("opj_compress") || !extools::Have("opj_decompress"))
    GTEST_SKIP() << "ImageMagick and the codec's tools are not installed";
  TempDir dir;
  // The same size is written out as text in the PAM and PGM headers below, so a change here must
  // be made there as well.
  constexpr int kW = 19, kH = 11;
  auto ourFile = [&](int bits, int colourMode) {
    TIEBitmap src;
    FillPicture(src, kW, kH);
    // White and black are among the samples.
    src.WriteRGBAt(0, 0, TRGB{255, 255, 255});
    src.WriteRGBAt(1, 0, TRGB{0, 0, 0});
    TIOParamsVals params(nullptr);
    params.BitsPerSample = bits;
    params.Jpeg2000ColorMode = static_cast<uint8_t>(colourMode);
    return WriteBytes(src, params, j2kCodeStream);
  };
  auto theirFile = [&](const std::string& input, const std::string& options) {
    // Every call writes the same output file, so the bytes have to be read back before the next
    // call overwrites them.
    const std::string out = dir.File("theirs.j2k");
    EXPECT_TRUE(extools::Run("opj_compress -i '" + input + "' -o '" + out + "' -n 2 " + options));
    return extools::FileBytes(out);
  };
  // An 8-bit grey TIFF and a four-sample PAM for the encoder.
  const std::string tif = dir.File("grey.tif"), pam = dir.File("rgba.pam");
  ASSERT_TRUE(extools::Run("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                           " gradient:black-white -colorspace gray -depth 8 '" + tif + "'"));
  {
    std::string bytes = "P7\nWIDTH 19\nHEIGHT 11\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        bytes += {static_cast<char>(x * 13), static_cast<char>(y * 23), char(100), static_cast<char>(x * y * 5)};
    dir.Write("rgba.pam", bytes);
  }
  // Palette indices as an 8-bit grey code stream of the encoder's.
  const std::vector<TRGB> palette = {{10, 20, 30}, {200, 0, 0}, {0, 255, 0}, {255, 255, 255}, {7, 77, 177}};
  std::vector<uint8_t> paletteFile;
  {
    std::string pgm = "P5\n19 11\n255\n";
    // Indices cycle through 0 to 4. The encoding has to be lossless, because an index off by one
    // would be an entirely different colour.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) pgm += static_cast<char>((x + 2 * y) % palette.size());
    dir.Write("index.pgm", pgm);
    paletteFile = PaletteJp2(theirFile(dir.File("index.pgm"), ""), kW, kH, palette);
  }
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    const char* ext;
    bool alpha;
  };
  std::vector<Case> cases = {
      {"palette jp2", paletteFile, "jp2", false},
      {"rgb and a fourth component", theirFile(pam, ""), "j2k", true},
  };
  // These are requested depths. A request for 5 is written at 8 bits, as
  // WriterRefusesWhatItCannotWrite expects, so the pixels are compared with what the reference
  // reads and not with the source picture.
  for (int bits : {1, 2, 3, 5, 6, 7}) {
    cases.push_back({"ours, grey at " + std::to_string(bits) + " bits", ourFile(bits, 0), "j2k", false});
    cases.push_back({"ours, rgb at " + std::to_string(bits) + " bits", ourFile(bits, 1), "j2k", false});
  }
  for (int bits : {1, 3, 4, 6})
    cases.push_back({"theirs, grey at " + std::to_string(bits) + " bits",
                     theirFile(tif, "-TargetBitDepth " + std::to_string(bits)), "j2k", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.Write(std::string("case.") + c.ext,
                                       {reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()});
    // Four bytes for each pixel whether or not the file has alpha, so 19 x 11 x 4 = 836 bytes are
    // expected in every case.
    const auto theirs = extools::Capture("convert '" + file + "' -depth 8 rgba:- 2>/dev/null");
    auto l = ReadBytes(c.bytes);
    ASSERT_FALSE(l->aborted) << l->reason;
    ASSERT_EQ(theirs.size(), size_t{kW} * kH * 4);
    EXPECT_EQ(l->bitmap.HasAlpha(), c.alpha);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const TRGB p = l->bitmap.ReadColorAt(x, y);
        const uint8_t* t = theirs.data() + (size_t(y) * kW + x) * 4;
        // Compared as integers so that a mismatch prints readable numbers.
        ASSERT_EQ(std::vector<int>({p.r, p.g, p.b}), std::vector<int>({t[0], t[1], t[2]})) << x << "," << y;
        if (c.alpha) {
          ASSERT_EQ(l->bitmap.AlphaChannel()->Scanline(y)[x], t[3]) << x << "," << y;
        }
      }
    if (c.name == "palette jp2") {
      // In row 0 the index equals the column, so these two pixels name their palette entries
      // directly, independent of the external tool.
      EXPECT_EQ(l->bitmap.ReadColorAt(3, 0), palette[3]);
      EXPECT_EQ(l->bitmap.ReadColorAt(4, 0), palette[4]);
      // opj_decompress expands the palette alike.
      const std::string png = dir.File("palette.png");
      ASSERT_TRUE(extools::Run("opj_decompress -i '" + file + "' -o '" + png + "'"));
      const auto opj = extools::Capture("convert '" + png + "' -depth 8 rgba:- 2>/dev/null");
      EXPECT_EQ(opj, theirs);
    }
  }
}

// Grey with alpha as other programs write it: two components and no channel
// definition, in a code stream of the codec's encoder (from a grey and alpha
// PNG) and in a JP2 of Pillow's. Both read the second component as alpha, as
// Pillow and the codec's decoder do.
TEST(Jpeg2000Filter, GreyWithASecondComponentHasAlpha) {
  if (!extools::Have("/usr/bin/python3") || !extools::Run("/usr/bin/python3 -c 'import PIL'") ||
      !extools::Have("opj_compress"))
    GTEST_SKIP() << "Pillow or the codec's encoder is not installed";
  TempDir dir;
  constexpr int kW = 19, kH = 11;
  const std::string png = dir.File("la.png"), jp2 = dir.File("la.jp2"), j2k = dir.File("la.j2k");
  // The picture is built once in Python and saved both as PNG, the input for the codec's encoder,
  // and as JP2. Its size is repeated in the script and must match the constants above.
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image\n"
                           "im = Image.new('LA', (19, 11))\n"
                           "im.putdata([((x * 13 + y) % 256, (x * y * 5 + 3) % 256) for y in range(11) for x in range(19)])\n"
                           "im.save('" + png + "')\nim.save('" + jp2 + "')\""));
  ASSERT_TRUE(extools::Run("opj_compress -i '" + png + "' -o '" + j2k + "' -n 2"));
  for (const std::string& file : {j2k, jp2}) {
    SCOPED_TRACE(file);
    // Two bytes for each pixel, grey and then alpha, which is why the index below steps by 2.
    const auto theirs = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                         "sys.stdout.buffer.write(Image.open('" + file + "').convert('LA').tobytes())\"");
    ASSERT_EQ(theirs.size(), size_t{kW} * kH * 2);
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << l->reason;
    ASSERT_TRUE(l->bitmap.HasAlpha());
    EXPECT_EQ(l->params.SamplesPerPixel, 2);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* t = theirs.data() + (size_t(y) * kW + x) * 2;
        const TRGB p = l->bitmap.ReadColorAt(x, y);
        ASSERT_EQ(std::vector<int>({p.r, p.g, p.b}), std::vector<int>({t[0], t[0], t[0]})) << x << "," << y;
        ASSERT_EQ(l->bitmap.AlphaChannel()->Scanline(y)[x], t[1]) << x << "," << y;
      }
  }
}

// The pixel limit counts pixels: a colour picture of more megapixels than
// the limit allows samples of all its components is read.
TEST(Jpeg2000Filter, PixelLimitCountsPixelsNotSamples) {
  TIEBitmap src;
  FillPicture(src, 48, 40);
  TIOParamsVals params(nullptr);
  const auto j2k = WriteBytes(src, params, j2kCodeStream);
  const size_t siz = FindMarker(j2k, 0x51);
  auto setU32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  struct Case {
    // 12000 x 8000 is 96 million pixels but 288 million samples. 16000 x 16000 is 256 million
    // pixels and still accepted, while 17000 x 17000, at 289 million pixels, is refused, so a
    // limit that counted samples would fail the first case.
    uint32_t w, h;
    bool ok;
  } cases[] = {{12000, 8000, true}, {16000, 16000, true}, {17000, 17000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    auto bytes = j2k;
    setU32(bytes, siz + 6, c.w);
    setU32(bytes, siz + 10, c.h);
    // Offsets 22 and 26 are the tile size. It grows along with the picture so that a single tile
    // still covers it.
    setU32(bytes, siz + 22, c.w);
    setU32(bytes, siz + 26, c.h);
    // Only the header is read; the code stream still holds the data of a 48 x 40 picture and could
    // not fill these sizes.
    auto l = ReadBytes(bytes, true);
    EXPECT_EQ(l->aborted, !c.ok) << l->reason;
    if (c.ok) {
      EXPECT_EQ(l->params.Width, static_cast<int32_t>(c.w));
    }
  }
}

}  // namespace

// A progress handler that takes away or resizes the picture's alpha channel
// while rows are read or written: the filter re-reads it after each report
// and stops, the picture damaged, instead of going on with the old one.
TEST(Jpeg2000Filter, ProgressHandlerChangingTheAlphaChannel) {
  TIEBitmap src;
  FillPicture(src, 24, 16);
  TIEBitmap* alpha = src.GetAlphaBitmap();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>(x * 10 + y);
  // The values stay between 0 and 245, so the channel is not opaque and is written as a fourth
  // component.
  TIOParamsVals params(nullptr);
  const auto bytes = WriteBytes(src, params, j2kJp2);
  const struct {
    const char* name;
    std::function<void(TIEBitmap&)> act;
  } actions[] = {{"removed", [](TIEBitmap& b) { b.RemoveAlpha(); }},
                 {"made smaller", [](TIEBitmap& b) { b.AlphaChannel()->Allocate(1, 1, ie8g); }}};
  for (const auto& a : actions) {
    SCOPED_TRACE(a.name);
    for (const bool reading : {true, false}) {
      SCOPED_TRACE(reading ? "reading" : "writing");
      TIEBitmap picture;
      if (!reading) {
        picture.Assign(&src);
        ASSERT_TRUE(picture.HasAlpha());
      }
      std::atomic<bool> aborted{false};
      bool acted = false;
      std::string reason;
      TIOProgressRecord progress;
      progress.Aborting = &aborted;
      progress.AbortReason = &reason;
      // Acts once, on the first report above 0. With 16 rows the reports start 0, 6, 12, so at
      // least one row has already been handled with the old channel. When reading, the picture
      // starts without alpha, hence the check that a channel exists.
      progress.OnProgress = [&](TObject*, int32_t per) {
        if (acted || per <= 0 || !picture.AlphaChannel()) return;
        acted = true;
        a.act(picture);
      };
      TIOParamsVals p(nullptr);
      if (reading) {
        auto ms = StreamOf(bytes);
        ReadJpeg2000Stream(*ms, picture, p, progress, {});
      } else {
        TMemoryStream ms;
        WriteJpeg2000Stream(ms, picture, p, j2kJp2, progress);
      }
      // Proves that the handler really interfered; without this, an abort for some other reason
      // could pass for the expected one.
      EXPECT_TRUE(acted);
      EXPECT_TRUE(aborted);
      EXPECT_NE(reason.find("alpha"), std::string::npos) << reason;
    }
  }
}

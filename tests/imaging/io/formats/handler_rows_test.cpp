// A progress handler that resizes, reallocates or takes the alpha channel of
// the picture a reader writes rows into or a writer reads rows from: every
// format's filter stops with its reason instead of touching rows the picture
// no longer has, or passing a load of the handler's picture off as done.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/formats/bmp_filter.h"
#include "imaging/io/formats/gif_filter.h"
#include "imaging/io/formats/ico_filter.h"
#include "imaging/io/formats/jpeg2000_filter.h"
#include "imaging/io/formats/pcx_filter.h"
#include "imaging/io/formats/pdf_filter.h"
#include "imaging/io/formats/png_filter.h"
#include "imaging/io/formats/pnm_filter.h"
#include "imaging/io/formats/ps_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/raw_pixels.h"
#include "imaging/io/formats/tga_filter.h"
#include "imaging/io/formats/wbmp_filter.h"
#include "imaging/io/io_params.h"

namespace {

using Write = std::function<void(TStream&, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&)>;
using Read = std::function<void(TStream&, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&)>;

// One row of the table the tests run over. The two functions bring filters with differing
// signatures to one shape, so the same code can drive them all, and the fields after them tell
// which steps a format can take part in.
struct FormatCase {
  const char* name;
  // Differs from the name where a format reports under another one: the DCX row expects "PCX" and
  // the raw pixels row "RAW".
  const char* prefix;  // of the reason
  TIEBitmapPixelFormat format;
  Write write;
  Read read;  // empty for a format only written
  bool alpha = false;  // the writer writes the alpha channel
  // The reader reports only before its rows and once they are all in.
  bool readsAtOnce = false;
  // The first percentage a handler acts at: the writer reports 0 only once
  // it has read rows.
  int32_t actFrom = 1;
};

// GoogleTest finds this by argument-dependent lookup and prints the format's name for a parameter
// instead of a dump of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// A width of 48 is a multiple of 8, so a row of a 1-bit picture fills exactly 6 bytes with no bits
// left over.
constexpr int32_t kW = 48, kH = 160;

// Builds the same picture on every call: a checkered pattern for ie1g, otherwise colours computed
// from the position. The caller owns the result.
std::unique_ptr<TIEBitmap> Picture(TIEBitmapPixelFormat format, bool alpha) {
  auto b = std::make_unique<TIEBitmap>();
  b->Allocate(kW, kH, format);
  // The 1-bit branch below only sets bits and clears none, so the rows have to start at zero.
  b->Fill(0);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      if (format == ie1g) {
        // Blocks of 3 by 5 pixels alternate, the leftmost pixel being the high bit. At x = 10, y =
        // 0 the sum is 3, which is odd, so byte 1 gets 0x80 >> 2 = 0x20; at y = 5 the sum is 4 and
        // the bit stays clear.
        if ((x / 3 + y / 5) & 1) b->Scanline(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
      } else
        b->WriteRGBAt(x, y, TRGB{uint8_t(x * 5), uint8_t(y), uint8_t((x + y) % 2 ? 200 : 30)});
    }
  // Values wrap at 256: the last pixel, x = 47 and y = 159, gives 300 and is stored as 44.
  if (alpha)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) b->GetAlphaBitmap()->Scanline(y)[x] = uint8_t(x * 3 + y);
  return b;
}

// The GIF functions call this before each read and write because every run starts from a fresh
// TIOParamsVals.
void Codecs(TIOParamsVals& p) {
  p.GifLzwEncoder = GifLzwEncode;
  p.GifLzwDecoder = GifLzwDecode;
}

// A nullptr in place of a function leaves it empty, and the test skips the steps that need it.
// Values after the functions are, in order, alpha, readsAtOnce and actFrom; those left out keep
// their defaults.
const FormatCase kCases[] = {
    {"PNG", "PNG", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       WritePngStream(s, b, p, nullptr, pr);
     },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadPngStream(s, b, p, pr); }},
    {"BMP", "BMP", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { WriteBmpStream(s, b, p, pr, true); },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       // The mask the reader may hand back is dropped at the end of the call, as the test judges
       // only the abort and its reason.
       std::unique_ptr<TIEMask> alpha;
       ReadBmpStream(s, b, p, pr, alpha);
     },
     true},
    {"GIF", "GIF", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       Codecs(p);
       WriteGifStream(s, b, p, pr);
     },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       Codecs(p);
       int32_t frames = 0;
       std::unique_ptr<TIEMask> alpha;
       ReadGifStream(s, b, frames, p, pr, alpha);
     },
     false, true},
    {"PCX", "PCX", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { WritePcxStream(s, b, p, pr); },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadPcxStream(s, b, p, pr); }},
    {"DCX", "PCX", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { WriteDcxStream(s, b, p, pr); },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadDcxStream(s, b, p, pr); }},
    {"Targa", "Targa", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       WriteTgaStream(s, b, p, nullptr, pr);
     },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       std::unique_ptr<TIEMask> alpha;
       ReadTgaStream(s, b, p, pr, alpha);
     }},
    {"PSD", "PSD", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       std::vector<TPsdLayer> layers;
       WritePsdStream(s, p, pr, layers, b);
     },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadPsdStream(s, b, p, nullptr, pr); },
     true, true, 0},
    {"ICO", "ICO", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       // Neither image has the size of the 48 by 160 source picture.
       const TIcoImageSpec images[] = {{kW, kW, 24}, {32, 32, 8}};
       WriteIcoStream(s, b, p, pr, images);
     },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       std::unique_ptr<TIEMask> alpha;
       ReadIcoStream(s, b, p, pr, alpha);
     },
     false, true},
    {"PNM", "PNM", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { WritePnmStream(s, b, p, pr); },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadPnmStream(s, b, p, pr); }},
    {"WBMP", "WBMP", ie1g,
     [](TStream& s, TIEBitmap& b, TIOParamsVals&, TIOProgressRecord& pr) { WriteWbmpStream(s, b, pr); },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadWbmpStream(s, b, p, pr); }},
    {"JPEG 2000", "JPEG 2000", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       WriteJpeg2000Stream(s, b, p, j2kJp2, pr);
     },
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadJpeg2000Stream(s, b, p, pr); },
     true},
    {"raw pixels", "RAW", ie24RGB, nullptr,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
       // The picture gets its size here, before the read, to match the 48 * 160 * 3 bytes the test
       // makes up for this row.
       b.Allocate(kW, kH, ie24RGB);
       ReadRawPixelsStream(s, b, p, pr);
     }},
    {"PostScript", "PostScript", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { WritePsStream(s, b, p, pr); }, nullptr},
    {"PDF", "PDF", ie24RGB,
     [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { WritePdfStream(s, b, p, pr); },
     nullptr},
};

class HandlerRows : public ::testing::TestWithParam<FormatCase> {};

// What a handler does to the picture at its first progress event.
enum class Act { Shrink, Reallocate, DropAlpha };

// What one run left behind. Without acted, a run in which the handler never got its chance would
// look the same as a filter that failed to stop.
struct Outcome {
  bool acted = false, aborted = false;
  std::string reason;
};

// Runs one read or write with a handler that does act to the picture once, and reports how it
// ended. A reader starts with an empty picture; a writer gets a filled one, with alpha only when
// the handler is to remove it.
Outcome Provoke(const FormatCase& c, bool reading, Act act, const std::vector<uint8_t>& data) {
  std::unique_ptr<TIEBitmap> picture = reading ? std::make_unique<TIEBitmap>() : Picture(c.format, act == Act::DropAlpha);
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  Outcome o;
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  pr.AbortReason = &o.reason;
  pr.OnProgress = [&](TObject*, int32_t per) {
    // Acts once only, and not before a reader has sized the picture, nor at 100, when the work is
    // done. With actFrom at 1 an event at 0 is passed over; the PSD row accepts it.
    if (o.acted || picture->Width() == 0 || per < c.actFrom || per >= 100) return;
    o.acted = true;
    if (act == Act::Shrink) picture->Allocate(2, 2, picture->PixelFormat());
    if (act == Act::Reallocate) {
      // Kept before the first Allocate overwrites them. The picture ends with its old size and
      // format, so comparing dimensions alone would not reveal the change.
      const int32_t w = picture->Width(), h = picture->Height();
      const TIEBitmapPixelFormat f = picture->PixelFormat();
      picture->Allocate(1, 1, f);
      picture->Allocate(w, h, f);
    }
    if (act == Act::DropAlpha) picture->RemoveAlpha();
  };
  TMemoryStream s;
  if (!data.empty()) s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Writing the data leaves the position at its end, and the reader has to begin at the first
  // byte.
  s.SetPosition(0);
  try {
    if (reading)
      c.read(s, *picture, params, pr);
    else
      c.write(s, *picture, params, pr);
  } catch (const EWriteError& e) {  // the document writers' failure
    // Turns the exception into an abort, so a writer that throws is judged by the same flag and
    // reason as one that stops by itself.
    pr.Abort(e.Message);
  }
  o.aborted = aborting;
  return o;
}

// First makes a file with no handler attached, then runs each step that fits the format against it
// and compares the reason word for word.
TEST_P(HandlerRows, ReaderAndWriterStopWithTheirReason) {
  const FormatCase& c = GetParam();
  std::vector<uint8_t> data;
  if (c.write) {
    auto picture = Picture(c.format, false);
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    TMemoryStream s;
    c.write(s, *picture, params, pr);
    // The read steps depend on this file, so the test ends here if the undisturbed write was
    // aborted.
    ASSERT_FALSE(aborting);
    const auto bytes = s.Bytes();
    data.assign(bytes.begin(), bytes.end());
  } else {
    data.resize(size_t(kW) * kH * 3, 0x5A);
  }
  const std::string picture = std::string(c.prefix) + ": the picture was changed by an event handler";
  struct Step {
    bool reading;
    Act act;
    const char* name;
  };
  // Only a write step takes the alpha away, since Provoke gives the channel to written pictures
  // alone.
  const Step steps[] = {{true, Act::Shrink, "read, shrunk"},        {true, Act::Reallocate, "read, reallocated"},
                        {false, Act::Shrink, "write, shrunk"},      {false, Act::Reallocate, "write, reallocated"},
                        {false, Act::DropAlpha, "write, alpha taken"}};
  for (const Step& st : steps) {
    // BMP runs all five steps, PSD the three writes, PDF two writes and raw pixels two reads.
    if ((st.reading && (!c.read || c.readsAtOnce)) || (!st.reading && !c.write) || (st.act == Act::DropAlpha && !c.alpha))
      continue;
    SCOPED_TRACE(st.name);
    const Outcome o = Provoke(c, st.reading, st.act, data);
    // The checks below mean nothing if the picture was never touched, so this one ends the test.
    ASSERT_TRUE(o.acted) << "no progress event amid the rows";
    EXPECT_TRUE(o.aborted);
    if (st.act == Act::DropAlpha)
      EXPECT_EQ(o.reason, std::string(c.prefix) + ": the alpha channel was changed by an event handler");
    else
      EXPECT_EQ(o.reason, picture);
  }
}

// GoogleTest allows only letters, digits and underscores in these names, so "JPEG 2000" becomes
// "JPEG_2000". Names must also be unique among the rows.
INSTANTIATE_TEST_SUITE_P(Formats, HandlerRows, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == ' ') ch = '_';
  return n;
});

}  // namespace

namespace {

// A merged picture read channel after channel (a file cut in its last
// channel is read so, to keep the rows before the cut): a handler that
// shrinks the picture after the first channel stops the read there.
TEST(HandlerRowsPsd, ChannelByChannelReadStopsWithItsReason) {
  auto picture = Picture(ie24RGB, false);
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  TMemoryStream s;
  std::vector<TPsdLayer> none;
  WritePsdStream(s, params, pr, none, *picture);
  ASSERT_FALSE(aborting);
  const auto bytes = s.Bytes();
  // Takes 48 * 10 = 480 bytes off the end, which must leave the cut inside the last channel for
  // this path to be taken.
  const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - kW * 10);
  TMemoryStream in;
  in.WriteBuffer(cut.data(), static_cast<int64_t>(cut.size()));
  in.SetPosition(0);
  TIEBitmap read;
  std::string reason;
  pr.AbortReason = &reason;
  bool acted = false;
  // Set only after the write, which shares this record and must run undisturbed. Events at 0 are
  // ignored here, unlike in the PSD row, so that the change comes once reading is under way.
  pr.OnProgress = [&](TObject*, int32_t per) {
    if (acted || per <= 0 || per >= 100 || read.Width() == 0) return;
    acted = true;
    read.Allocate(2, 2, ie24RGB);
  };
  TIOParamsVals back(nullptr);
  ReadPsdStream(in, read, back, nullptr, pr);
  // Shows that an event did arrive partway through, without which the reason would prove nothing.
  ASSERT_TRUE(acted);
  EXPECT_EQ(reason, "PSD: the picture was changed by an event handler");
}

}  // namespace

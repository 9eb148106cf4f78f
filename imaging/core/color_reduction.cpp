/*
 * Reduces pictures to fewer colours or to black and white, and expands 1-bit pictures to 24 bits.
 * The free functions do the pixel work, reporting progress after each row, and the threshold
 * conversion can derive its own limit from the histogram or the average colour. The TDudarEzProc
 * methods wrap them in a fixed order: prepare the bitmap, take an undo snapshot, write through a
 * TPictureWrite, commit, then update and finish. A row percentage stays below 100 throughout, so
 * the end is not announced by the row loops.
 */
#include "imaging/core/color_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/quantizer.h"
#include "platform/runtime.h"

// Holds each threshold from 0 to 63 once. A flat level of 16 exceeds 16 of them, so 16 of the 64
// pixels in a tile turn white, spread evenly.
const int32_t IEOrderedDither8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

namespace {

struct ExpansionTable {
  uint8_t bytes[256][24];
  ExpansionTable() {
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 8; ++k) {
        // The highest bit is the leftmost pixel. The byte 0xA0 therefore gives white, black, white
        // and then five black pixels.
        const uint8_t c = (v & (0x80 >> k)) ? 255 : 0;
        bytes[v][3 * k] = bytes[v][3 * k + 1] = bytes[v][3 * k + 2] = c;
      }
  }
};

const ExpansionTable& expansion() {
  // Built on the first call and shared from then on; the language makes this first initialisation
  // happen once even with several threads.
  static const ExpansionTable table;
  return table;
}

int32_t rowPercent(int32_t row, int32_t height) {
  // The extra 0.5 keeps the last row below 100: for a height of 10, row 10 gives 95.2, cut to 95.
  // It also keeps the divisor above 0 for a height of 0.
  return static_cast<int32_t>(std::trunc(100.0 / (height + 0.5) * row));
}

}  // namespace

void IEExpandOneBitRow(const uint8_t* source, uint8_t* dest, int32_t width) {
  const ExpansionTable& t = expansion();
  const int32_t whole = width / 8, rest = width % 8;
  for (int32_t i = 0; i < whole; ++i) std::memcpy(dest + 24 * i, t.bytes[source[i]], 24);
  // Copies only the pixels that exist, so dest needs no more than 3 * width bytes. A width of 10
  // takes 24 bytes from the first source byte and 6 from the second; with a multiple of 8 no
  // further source byte is read.
  if (rest) std::memcpy(dest + 24 * whole, t.bytes[source[whole]], static_cast<size_t>(rest) * 3);
}

// ---------------------------------------------------------------------------
// Quantization
// ---------------------------------------------------------------------------

void QuantizeInPlace(TIEBitmap* bitmap, int32_t n, TRGB* palette, TObject* sender,
                     const TIEProgressEvent* progress) {
  if (!bitmap || n < 1 || bitmap->GetPixelFormat() != ie24RGB || bitmap->IsUnallocated()) return;
  std::vector<TRGB> own;
  // Without a palette from the caller a local one serves for the length of the call. A palette
  // passed in must have room for n entries, as the span below covers that many.
  if (!palette) {
    own.assign(static_cast<size_t>(n), TRGB{});
    palette = own.data();
  }
  TIEQuantizer quantizer(bitmap, std::span<TRGB>(palette, static_cast<size_t>(n)), n);
  TIEQuantizerCache map(quantizer);
  const TIEProgressRec rec{progress, sender};
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap->Scanline(y);
    for (int32_t x = 0; x < w; ++x, row += 3) {
      const int32_t i = map.Map(TRGB{row[0], row[1], row[2]});
      if (i < 0 || i >= n) continue;  // a colour the palette does not hold stays
      // Copying the struct as raw bytes relies on TRGB being laid out in the order of the row,
      // blue, green, red, as the construction above does.
      std::memcpy(row, &palette[i], 3);
    }
    rec.Report(rowPercent(y + 1, h));
  }
}

// ---------------------------------------------------------------------------
// Black and white
// ---------------------------------------------------------------------------

namespace {

// The ordered dither of a 24-bit `bitmap` into `result`, made 1-bit of its size.
void ditherOrderedInto(TIEBitmap* bitmap, TIEBitmap& result, const TIEProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != ie24RGB || bitmap->IsUnallocated()) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  // A failure leaves result unallocated, which is how DitherOrderedToBW learns that there is
  // nothing to copy.
  if (!result.Allocate(w, h, ie1g)) return;
  {
    TIEScanlineAccessScope da(result, iesWrite);
    const TIEGrayWeights gray;
    for (int32_t y = 0; y < h; ++y) {
      {
        // The picture's access is set only while a row is read: the progress
        // handler may free a caller's picture, which is then not touched again.
        TIEScanlineAccessScope sa(*bitmap, iesRead);
        const uint8_t* src = bitmap->Scanline(y);
        uint8_t* dst = result.Scanline(y);
        std::memset(dst, 0, static_cast<size_t>(result.GetRowLength()));
        for (int32_t x = 0; x < w; ++x, src += 3) {
          const int32_t b = src[0], g = src[1], r = src[2];
          // Gray divided by 4 reaches 63 at most, which does not exceed the matrix entry 63.
          // Near-white pixels get 64 instead, so that a white area comes out without black dots. A
          // gray of 128 gives 32 and sets half the pixels.
          const int32_t level = (r > 250 && g > 250 && b > 250) ? 64 : gray(r, g, b) >> 2;
          if (level > IEOrderedDither8[x & 7][y & 7]) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
      progress.Report(rowPercent(y + 1, h));
    }
  }
}

}  // namespace

void DitherOrderedToBW(TIEBitmap* bitmap, const TIEProgressRec& progress) {
  TIEBitmap result;
  ditherOrderedInto(bitmap, result, progress);
  // This test also covers a null bitmap: the dither then returned before allocating, and bitmap is
  // not touched.
  if (!result.IsUnallocated()) bitmap->CopyImageFrom(result);
}

void ConvertToBWThreshold(TIEBitmap* bitmap, int32_t threshold, const TIEProgressRec& progress) {
  if (!bitmap || bitmap->GetPixelFormat() != ie24RGB || bitmap->IsUnallocated()) return;
  TIEBitmap result(bitmap->GetWidth(), bitmap->GetHeight(), ie1g);
  if (result.IsUnallocated()) return;
  IEThresholdToBW(bitmap, &result, threshold, progress);
  bitmap->CopyImageFrom(result);
}

void IEGrayHistogram(TIEBitmap* bitmap, int32_t histogram[256]) {
  // Cleared before the checks, so a null or unallocated bitmap yields a histogram of zeros.
  std::fill(histogram, histogram + 256, 0);
  if (!bitmap || bitmap->IsUnallocated()) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const TIEBitmapPixelFormat f = bitmap->GetPixelFormat();
  TIEScanlineAccessScope sa(*bitmap, iesRead);
  std::vector<TRGB> colours(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    if (f == ie1g) {
      const uint8_t* row = bitmap->Scanline(y);
      // The two values of a 1-bit picture are counted in bins 0 and 1, not 0 and 255.
      for (int32_t x = 0; x < w; ++x) ++histogram[IEGetBit(row, x) ? 1 : 0];
    } else if (f == ie8g) {
      const uint8_t* row = bitmap->Scanline(y);
      for (int32_t x = 0; x < w; ++x) ++histogram[row[x]];
    } else {
      IEReadRowColors(*bitmap, y, colours.data());
      for (int32_t x = 0; x < w; ++x) ++histogram[IEGray8(colours[x].r, colours[x].g, colours[x].b)];
    }
  }
}

void IEAverageColor(TIEBitmap* bitmap, int32_t& red, int32_t& green, int32_t& blue) {
  red = green = blue = 0;
  if (!bitmap || bitmap->IsUnallocated()) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const TIEBitmapPixelFormat f = bitmap->GetPixelFormat();
  TIEScanlineAccessScope sa(*bitmap, iesRead);
  std::vector<TRGB> colours(static_cast<size_t>(w));
  int64_t tr = 0, tg = 0, tb = 0;
  for (int32_t y = 0; y < h; ++y) {
    int64_t sr = 0, sg = 0, sb = 0;
    if (f == ieRGB48) {
      const uint8_t* row = bitmap->Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        TRGB48 p;
        std::memcpy(&p, row + 6 * x, 6);
        sr += static_cast<int32_t>(std::trunc(p.r / 65535.0 * 255));
        sg += static_cast<int32_t>(std::trunc(p.g / 65535.0 * 255));
        sb += static_cast<int32_t>(std::trunc(p.b / 65535.0 * 255));
      }
    } else {
      IEReadRowColors(*bitmap, y, colours.data());
      for (int32_t x = 0; x < w; ++x) {
        sr += colours[x].r;
        sg += colours[x].g;
        sb += colours[x].b;
      }
    }
    // Averages each row first and the rows afterwards, cutting off the fraction both times. Rows
    // of 10, 11 and 11, 12 give 10 and 11, and then 21 / 2 = 10, although the plain mean is 11.
    // Summing over the whole picture instead would shift the automatic threshold of
    // IEThresholdToBW.
    tr += sr / w;
    tg += sg / w;
    tb += sb / w;
  }
  red = static_cast<int32_t>(tr / h);
  green = static_cast<int32_t>(tg / h);
  blue = static_cast<int32_t>(tb / h);
}

namespace {

// Picks the split that gives the largest sum of the entropies of the dark and the bright part. ht
// is the entropy of the whole histogram, while cum and hb grow with i to hold the share and the
// partial entropy of the levels below i, so each candidate costs constant time.
int32_t maximumEntropyThreshold(TIEBitmap* source) {
  int32_t histogram[256];
  IEGrayHistogram(source, histogram);
  const double total = static_cast<double>(source->GetWidth()) * source->GetHeight();
  double p[256];
  double ht = 0;
  for (int i = 0; i < 256; ++i) {
    p[i] = histogram[i] / total;
    if (p[i] != 0) ht -= p[i] * std::log(p[i]);
  }
  int32_t threshold = -2;
  double best = 0, score = 0, cum = 0, hb = 0;
  for (int i = 1; i < 256; ++i) {
    cum += p[i - 1];
    if (p[i - 1] > 0) hb -= p[i - 1] * std::log(p[i - 1]);
    // The bounds on cum keep out log(0) and a division by zero when one side is empty. With a
    // quarter of the pixels at each of 10, 20, 200 and 210, i = 11 scores about 1.10 and i = 21
    // about 1.39; later equal scores do not replace it, so the result is 21.
    if (cum > 0 && cum < 1) score = std::log(cum - cum * cum) + hb / cum + (ht - hb) / (1 - cum);
    if (score > best) {
      best = score;
      threshold = i;
    }
  }
  return threshold;
}

}  // namespace

void IEThresholdToBW(TIEBitmap* source, TIEBitmap* dest, int32_t threshold, const TIEProgressRec& progress) {
  // The two must differ, because allocating dest would destroy the pixels still to be read.
  if (!source || !dest || source == dest || source->IsUnallocated()) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  if (dest->GetWidth() != w || dest->GetHeight() != h || dest->GetPixelFormat() != ie1g) {
    if (!dest->Allocate(w, h, ie1g)) return;
  }
  const TIEBitmapPixelFormat f = source->GetPixelFormat();
  // A 1-bit source is already black and white, so its rows are copied and the threshold plays no
  // part. The shorter row length is used since the two bitmaps may pad their rows differently.
  if (f == ie1g) {
    TIEScanlineAccessScope sa(*source, iesRead), da(*dest, iesWrite);
    const size_t n = static_cast<size_t>(std::min(source->GetRowLength(), dest->GetRowLength()));
    for (int32_t y = 0; y < h; ++y) std::memcpy(dest->Scanline(y), source->Scanline(y), n);
    return;
  }
  // Two negative values ask for a computed limit: -2 for the maximum entropy split, -1 for the
  // gray of the average colour. A pixel at or above the limit becomes white.
  if (threshold == -2) {
    threshold = maximumEntropyThreshold(source);
  } else if (threshold == -1) {
    int32_t r, g, b;
    IEAverageColor(source, r, g, b);
    threshold = IEGray8(r, g, b);
  }
  TIEScanlineAccessScope sa(*source, iesRead), da(*dest, iesWrite);
  std::vector<TRGB> colours(static_cast<size_t>(w));
  std::vector<uint8_t> out(static_cast<size_t>(dest->GetRowLength()));
  const TIEGrayWeights gray;
  for (int32_t y = 0; y < h; ++y) {
    std::fill(out.begin(), out.end(), 0);
    if (f == ie24RGB) {
      const uint8_t* src = source->Scanline(y);
      for (int32_t x = 0; x < w; ++x, src += 3)
        if (gray(src[2], src[1], src[0]) >= threshold)
          out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (f == ie8g) {
      const uint8_t* src = source->Scanline(y);
      for (int32_t x = 0; x < w; ++x)
        if (src[x] >= threshold) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else {
      IEReadRowColors(*source, y, colours.data());
      for (int32_t x = 0; x < w; ++x)
        if (gray(colours[x].r, colours[x].g, colours[x].b) >= threshold)
          out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    std::memcpy(dest->Scanline(y), out.data(), out.size());
    progress.Report(static_cast<int32_t>(std::trunc((y + 1) * 100.0 / (h + 0.5))));
  }
}

// ---------------------------------------------------------------------------
// 1-bit expansion
// ---------------------------------------------------------------------------

void ExpandOneBitTo24(TIEBitmap* source, TIEBitmap* dest, const TIEProgressRec& progress) {
  if (!source || !dest || source->GetPixelFormat() != ie1g || source->IsUnallocated()) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight();
  if (dest->GetWidth() != w || dest->GetHeight() != h || dest->GetPixelFormat() != ie24RGB) {
    if (!dest->Allocate(w, h, ie24RGB)) return;
  }
  TIEScanlineAccessScope sa(*source, iesRead), da(*dest, iesWrite);
  for (int32_t y = 0; y < h; ++y) {
    IEExpandOneBitRow(source->Scanline(y), dest->Scanline(y), w);
    progress.Report(rowPercent(y + 1, h));
  }
}

void ExpandOneBitTBitmapTo24(TBitmap* source, TBitmap* dest, const TIEProgressRec& progress) {
  if (!source || !dest || source == dest || source->PixelFormat() != pf1bit) return;
  // Shrinking to one pixel before the change of format spares converting the old content, which is
  // about to be replaced anyway.
  dest->SetSize(1, 1);
  dest->SetPixelFormat(pf24bit);
  dest->SetSize(source->Width(), source->Height());
  const int32_t w = source->Width(), h = source->Height();
  for (int32_t y = 0; y < h; ++y) {
    IEExpandOneBitRow(source->ScanLine(y), dest->ScanLine(y), w);
    progress.Report(rowPercent(y + 1, h));
  }
}

// ---------------------------------------------------------------------------
// The processing component's colour-depth operations
// ---------------------------------------------------------------------------

void TDudarEzProc::ConvertTo(int32_t colours, bool threshold) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcFormat(ie24RGB))) return;
    // Taken after the preparation, so that a refused picture leaves no undo step, and before the
    // write, so that it holds the former pixels.
    if (AutoUndo) snapshot("ConvertTo " + std::to_string(colours));
    const TIEProgressRec rec{&progressEvent(), this};
    if (colours < 3) {
      // Black and white is made in a picture of its own anyway.
      TPictureWrite out(*this, true, TSeed::Nothing);
      if (threshold)
        IEThresholdToBW(bitmap_, &out.Target(), -1, rec);
      else
        ditherOrderedInto(bitmap_, out.Target(), rec);
      out.Commit(false);
    } else if (colours <= 1024) {
      // In place unless a progress handler may end the reduction half-way.
      TPictureWrite out(*this, static_cast<bool>(OnProgress), TSeed::Pixels);
      // Reads and overwrites the same pixels, so the target has to start with the picture's
      // content; the black and white branch fills a target that can start empty.
      QuantizeInPlace(&out.Target(), colours, nullptr, this, &progressEvent());
      out.Commit(false);
    }
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    // A nested call passes the exception on, leaving it to the outermost one to abandon the
    // operation.
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  // As a handler of the whole function body, this runs after the locals, call among them, have
  // been destroyed. It uses only the exception object and none of the component's members, because
  // the component may no longer exist.
  if (gone.PassOn()) throw;
}

void TDudarEzProc::ConvertToBWOrdered() try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcFormat(ie24RGB))) return;
    if (AutoUndo) snapshot("ConvertToBWOrdered");
    TPictureWrite out(*this, true, TSeed::Nothing);
    ditherOrderedInto(bitmap_, out.Target(), TIEProgressRec{&progressEvent(), this});
    out.Commit(false);
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzProc::ConvertTo24Bit() try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!bitmap_ || bitmap_->GetPixelFormat() != ie1g) return;
    // A picture held in a TBitmap that is not 1-bit itself is left alone, and leaving here comes
    // before any undo snapshot.
    if (bitmap_->Location() == ieTBitmap && bitmap_->BitmapStore() &&
        bitmap_->BitmapStore()->PixelFormat() != pf1bit)
      return;
    if (!PrepareBitmap(IEProcFormat(ie1g))) return;
    if (AutoUndo) snapshot("ConvertTo24Bit");
    // The alpha channel belongs to the picture, not to its pixel depth: the
    // picture keeps its own.
    TPictureWrite out(*this, true, TSeed::Nothing);
    ExpandOneBitTo24(bitmap_, &out.Target(), TIEProgressRec{&progressEvent(), this});
    out.Commit(false);
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

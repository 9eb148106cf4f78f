// The uncompressed loaders: one row buffer per call, rows of stored
// values placed through the filter pattern.
#include <algorithm>
#include <strings.h>

#include "imaging/io/byte_reader.h"
#include "imaging/raw/raw_decoder.h"

namespace {

// Stored values of one row: at least RawWidth, and enough for every active
// column behind the left margin whatever the file's stored width says.
int64_t rowValues(const TRawContext& c) {
  return std::max<int64_t>(c.RawWidth, int64_t(c.LeftMargin) + c.Width);
}

// The mean of the masked columns' sum, for `rows` rows, times `scale`.
int32_t maskedMean(int64_t sum, int64_t scale, const TRawContext& c) {
  const int64_t n = int64_t(c.RawWidth - c.Width) * c.Height;
  if (n <= 0) return c.Black;
  return static_cast<int32_t>(std::min<int64_t>(sum * scale / n, INT32_MAX));
}

}  // namespace

void read_kodak_curve(TRawContext& c, std::array<uint16_t, 4096>& curve) {
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
  if (strcasecmp(c.Make.c_str(), "KODAK") != 0) return;
  if (c.CurveOffset != 0) {
    c.Seek(12);
    const int64_t declared = c.Get2();
    const int64_t n = std::min<int64_t>(declared, std::max<int64_t>(0, c.Stream->Size() - c.Tell()) / 12);
    for (int64_t i = 0; i < n; ++i) {
      const uint16_t tag = c.Get2();
      c.Get2();
      const uint32_t count = c.Get4();
      const uint32_t value = c.Get4();
      if (tag == 2317) {
        c.CurveOffset = value;
        c.CurveLength = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
      }
    }
  }
  if (c.CurveOffset != 0 && c.CurveLength >= 1) {
    c.Seek(c.CurveOffset);
    const int32_t n = std::min(c.CurveLength, 4096);
    for (int32_t i = 0; i < n; ++i) curve[static_cast<size_t>(i)] = c.Get2();
    for (int32_t i = n; i < 4096; ++i) curve[static_cast<size_t>(i)] = curve[static_cast<size_t>(n - 1)];
    c.WhiteLevel = curve[4095] << 2;
  }
  c.Seek(c.DataOffset);
}

void eight_bit_load_raw(TRawContext& c) {
  const int64_t stored = c.RawWidth;
  std::vector<uint8_t> row = RawBuffer<uint8_t>(rowValues(c), "eight_bit_load_raw()");
  int64_t black = 0;
  for (int32_t r = 0; r < c.Height; ++r) {
    c.ReportRow(r, c.Height);
    c.Stream->Read(row.data(), stored);
    for (int64_t col = 0; col < stored; ++col) {
      const int64_t active = col - c.LeftMargin;
      if (active >= 0 && active < c.Width) continue;
      black += row[static_cast<size_t>(col)];
    }
    for (int32_t col = 0; col < c.Width; ++col) c.Place(r, col, row[static_cast<size_t>(c.LeftMargin + col)] << 6);
  }
  if (c.Width < c.RawWidth) c.Black = maskedMean(black, 64, c);
}

void unpacked_load_raw(TRawContext& c) {
  const bool big = c.LoaderArgs[0] != 0x4949;
  const int32_t shift = c.LoaderArgs[1];
  std::vector<uint8_t> row = RawBuffer<uint8_t>(rowValues(c) * 2, "unpacked_load_raw()");
  for (int32_t r = 0; r < c.Height; ++r) {
    c.ReportRow(r, c.Height);
    c.Stream->Read(row.data(), int64_t(c.RawWidth) * 2);
    TByteReader in(row.data(), row.size());
    in.Skip(static_cast<size_t>(c.LeftMargin) * 2);
    for (int32_t col = 0; col < c.Width; ++col) {
      const uint32_t v = uint32_t(in.U16(big)) * 256;
      c.Place(r, col, shift >= -8 ? v >> (8 + shift) : v << (-8 - shift));
    }
  }
}

void nucore_load_raw(TRawContext& c) {
  std::vector<uint8_t> row = RawBuffer<uint8_t>(rowValues(c) * 2, "nucore_load_raw()");
  const bool split = c.Model.rfind("B", 0) == 0 && c.Width == 2598;
  for (int32_t i = 0; i < c.Height; ++i) {
    c.ReportRow(i, c.Height);
    c.Stream->Read(row.data(), int64_t(c.Width) * 2);
    int32_t r = i;
    if (split) {
      r = c.Height - 1 - i / 2;
      if (i & 1) r -= c.Height / 2;
    }
    TByteReader in(row.data(), row.size());
    for (int32_t col = 0; col < c.Width; ++col) c.Place(r, col, uint32_t(in.U16LE()) * 4);
  }
}

void kodak_easy_load_raw(TRawContext& c) {
  std::array<uint16_t, 4096> curve;
  read_kodak_curve(c, curve);
  int64_t black = c.Black;
  if (c.Width < c.RawWidth) black = 0;
  std::vector<uint8_t> row = RawBuffer<uint8_t>(rowValues(c), "kodak_easy_load_raw()");
  for (int32_t r = 0; r < c.Height; ++r) {
    c.ReportRow(r, c.Height);
    c.Stream->Read(row.data(), c.RawWidth);
    for (int32_t col = 0; col < c.RawWidth; ++col) {
      const uint32_t v = curve[row[static_cast<size_t>(col)]];
      const int64_t active = int64_t(col) - c.LeftMargin;
      if (active >= 0 && active < c.Width)
        c.Place(r, static_cast<int32_t>(active), v * 4);
      else
        black += v;
    }
  }
  if (c.Width < c.RawWidth)
    c.Black = maskedMean(black, 4, c);
  else
    c.Black = static_cast<int32_t>(std::min<int64_t>(black, INT32_MAX));
  if (c.Model.rfind("DC2", 0) == 0) c.Black = 0;
}

// The uncompressed loaders: one row buffer per call, rows of stored
// values placed through the filter pattern.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/byte_reader.h"
#include "imaging/raw/raw_decoder.h"

namespace {

// Stored values of one row: at least RawWidth, and enough for every active
// column behind the left margin whatever the file's stored width says.
int64_t rowValues(const TRawContext& c) {
  // The sum is taken in 64 bits so that large file-supplied margins cannot wrap. A RawWidth of 100
  // with a LeftMargin of 10 and a Width of 95 gives 105.
  return std::max<int64_t>(c.RawWidth, int64_t(c.LeftMargin) + c.Width);
}

// The mean of the masked columns' sum, for `rows` rows, times `scale`.
int32_t maskedMean(int64_t sum, int64_t scale, const TRawContext& c) {
  // Masked values are the stored columns that are not active, counted over the whole height.
  const int64_t n = int64_t(c.RawWidth - c.Width) * c.Height;
  // Without masked columns there is nothing to average, so the black level already set is kept and
  // the division by zero is avoided.
  if (n <= 0) return c.Black;
  // Multiplying before dividing keeps the fraction of the mean: a sum of 1000 over 300 values at
  // scale 64 gives 213, where 3 * 64 would give 192. The scale has to match the factor the loader
  // applies to its pixels.
  return static_cast<int32_t>(std::min<int64_t>(sum * scale / n, INT32_MAX));
}

}  // namespace

// Starts from an identity table, so callers can index it whatever the file holds. For Kodak files
// it may replace CurveOffset, CurveLength and WhiteLevel, and it leaves the stream at DataOffset.
// For other makes it returns without moving the stream.
void read_kodak_curve(TRawContext& c, std::array<uint16_t, 4096>& curve) {
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i);
  if (strcasecmp(c.Make.c_str(), "KODAK") != 0) return;
  if (c.CurveOffset != 0) {
    c.Seek(12);
    const int64_t declared = c.Get2();
    // A directory entry takes 12 bytes (2 + 2 + 4 + 4), so the declared count is capped by what
    // the rest of the stream can hold.
    const int64_t n = std::min<int64_t>(declared, std::max<int64_t>(0, c.Stream->Size() - c.Tell()) / 12);
    for (int64_t i = 0; i < n; ++i) {
      const uint16_t tag = c.Get2();
      c.Get2();
      const uint32_t count = c.Get4();
      const uint32_t value = c.Get4();
      // The scan does not stop at a match, so a later entry with this tag replaces an earlier one.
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
    // A short curve is extended with its last value, which needs n to be at least 1; the
    // CurveLength test above ensures that.
    for (int32_t i = n; i < 4096; ++i) curve[static_cast<size_t>(i)] = curve[static_cast<size_t>(n - 1)];
    // The shift by 2 puts the white level on the same scale as the pixels, which
    // kodak_easy_load_raw multiplies by 4.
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
      // Columns inside the active window are placed below; those on either side of it go into the
      // black sum.
      if (active >= 0 && active < c.Width) continue;
      black += row[static_cast<size_t>(col)];
    }
    // The shift by 6 spreads 8 bits over 14, so 255 becomes 16320. The scale of 64 given to
    // maskedMean is the same factor.
    for (int32_t col = 0; col < c.Width; ++col) c.Place(r, col, row[static_cast<size_t>(c.LeftMargin + col)] << 6);
  }
  if (c.Width < c.RawWidth) c.Black = maskedMean(black, 64, c);
}

void unpacked_load_raw(TRawContext& c) {
  // The first loader argument selects the byte order: 0x4949 reads little-endian, and any other
  // value big-endian.
  const bool big = c.LoaderArgs[0] != 0x4949;
  const int32_t shift = c.LoaderArgs[1];
  std::vector<uint8_t> row = RawBuffer<uint8_t>(rowValues(c) * 2, "unpacked_load_raw()");
  for (int32_t r = 0; r < c.Height; ++r) {
    c.ReportRow(r, c.Height);
    c.Stream->Read(row.data(), int64_t(c.RawWidth) * 2);
    TByteReader in(row.data(), row.size());
    in.Skip(static_cast<size_t>(c.LeftMargin) * 2);
    for (int32_t col = 0; col < c.Width; ++col) {
      // The value is first raised by 8 bits so that one signed argument can shift either way
      // without a negative shift count. A shift of -2 gives v >> 6, the stored value times 4; a
      // shift of -10 gives v << 2, the stored value times 1024.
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
    // Split files hold two interleaved halves, each stored bottom row first. With a Height of
    // 1000, file rows 0, 1, 2 and 3 go to rows 999, 499, 998 and 498.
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
  // The incoming black level is dropped only when masked columns exist to supply a new one;
  // otherwise it is the starting value that is carried through to the end.
  if (c.Width < c.RawWidth) black = 0;
  std::vector<uint8_t> row = RawBuffer<uint8_t>(rowValues(c), "kodak_easy_load_raw()");
  for (int32_t r = 0; r < c.Height; ++r) {
    c.ReportRow(r, c.Height);
    c.Stream->Read(row.data(), c.RawWidth);
    for (int32_t col = 0; col < c.RawWidth; ++col) {
      // The index is one byte, so only the first 256 entries of the curve are used. The black sum
      // takes curve values too, which keeps it comparable with the pixels.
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
  // This comes last because it overrides the measured black level for models whose name starts
  // with DC2.
  if (c.Model.rfind("DC2", 0) == 0) c.Black = 0;
}

namespace {

// Words of a row in the given byte order (zero past the end of the file).
// The bytes are read into the words' own storage and turned in place: word
// i is made only from bytes 2i and 2i+1, which no earlier word overwrote.
void readWords(TRawContext& c, std::vector<uint16_t>& out, int64_t n, bool big) {
  // The count is limited to the size of the buffer, and a negative request reads nothing.
  const size_t count = std::min(static_cast<size_t>(std::max<int64_t>(n, 0)), out.size());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data());
  // The result is clamped so that a negative return counts as no bytes, which keeps the offset and
  // length of the memset below in range.
  const int64_t got = std::clamp<int64_t>(c.Stream->Read(bytes, int64_t(count) * 2), 0, int64_t(count) * 2);
  std::memset(bytes + got, 0, count * 2 - static_cast<size_t>(got));
  for (size_t i = 0; i < count; ++i)
    out[i] = big ? uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]) : uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

// Rows of the interlaced loaders: file row i of two fields.
int32_t fieldRow(int32_t i, int32_t height) {
  // The first half of the file rows fills the even rows and the second half the odd ones. With a
  // height of 6, file rows 0 to 5 go to 0, 2, 4, 1, 3, 5. A height below 2 has no fields, and
  // returning i avoids a division by zero.
  const int32_t half = height / 2;
  return half > 0 ? static_cast<int32_t>(int64_t(i) * 2 % height + i / half) : i;
}

// Places a value of the diagonal Fuji layout.
void placeDiagonal(TRawContext& c, int64_t r, int64_t col, uint32_t v) {
  // The range is tested in 64 bits before narrowing, so an oversized coordinate cannot wrap into a
  // valid one.
  if (r >= 0 && col >= 0 && r < INT32_MAX && col < INT32_MAX) c.Place(static_cast<int32_t>(r), static_cast<int32_t>(col), v);
}

}  // namespace

void canon_600_load_raw(TRawContext& c) {
  uint8_t data[1120];
  uint16_t pixel[896];
  int64_t black = 0;
  int32_t row = 0;
  for (int32_t irow = 0; irow < c.Height; ++irow) {
    c.ReportRow(irow, c.Height);
    c.Stream->Read(data, sizeof data);
    for (size_t g = 0; g < 112; ++g) {
      const uint8_t* b = data + g * 10;
      uint16_t* p = pixel + g * 8;
      // Ten bytes hold eight 10-bit values. Bytes 1 and 9 carry the low bit pairs, byte 1 from its
      // top pair down and byte 9 from its bottom pair up. With b[0] = 0x80 and b[1] = 0x40, p[0]
      // is 512 + 1 = 513.
      p[0] = uint16_t(b[0] << 2 | b[1] >> 6);
      p[1] = uint16_t(b[2] << 2 | (b[1] >> 4 & 3));
      p[2] = uint16_t(b[3] << 2 | (b[1] >> 2 & 3));
      p[3] = uint16_t(b[4] << 2 | (b[1] & 3));
      p[4] = uint16_t(b[5] << 2 | (b[9] & 3));
      p[5] = uint16_t(b[6] << 2 | (b[9] >> 2 & 3));
      p[6] = uint16_t(b[7] << 2 | (b[9] >> 4 & 3));
      p[7] = uint16_t(b[8] << 2 | b[9] >> 6);
    }
    for (int32_t col = 0; col < std::min(c.Width, 896); ++col) c.Place(row, col, uint32_t(pixel[col]) << 4);
    // Columns from Width up to the fixed 896 are masked; the factor of 16 applied to their mean
    // matches the shift by 4 given to the pixels.
    for (int32_t col = std::max(c.Width, 0); col < 896; ++col) black += pixel[col];
    if ((row += 2) > c.Height) row = 1;
  }
  if (c.Width < 896 && c.Height > 0) c.Black = static_cast<int32_t>(black * 16 / (int64_t(896 - c.Width) * c.Height));
}

void canon_a5_load_raw(TRawContext& c) {
  // Rounded up to whole groups of eight, so unpacking can write full groups without passing the
  // end of the pixel buffer.
  const int64_t groups = (rowValues(c) + 7) / 8;
  std::vector<uint8_t> data = RawBuffer<uint8_t>(groups * 10, "canon_a5_load_raw()");
  std::vector<uint16_t> pixel(static_cast<size_t>(groups * 8));
  int64_t black = 0;
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    // Clearing the row first makes values past the bytes actually read come out as zero instead of
    // repeating the previous row.
    std::fill(data.begin(), data.end(), 0);
    c.Stream->Read(data.data(), int64_t(c.RawWidth) * 10 / 8);
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* b = data.data() + g * 10;
      uint16_t* p = pixel.data() + g * 8;
      // The values run high bits first through bytes 1, 0, 3, 2, 5, 4 and so on, the two bytes of
      // each pair being swapped. The shifts also carry in bits of the neighbouring value: p[1]
      // receives the top two bits of b[0], which belong to p[0], and the 0x3FF mask removes them.
      p[0] = uint16_t(b[1] << 2 | b[0] >> 6);
      p[1] = uint16_t(b[0] << 4 | b[3] >> 4);
      p[2] = uint16_t(b[3] << 6 | b[2] >> 2);
      p[3] = uint16_t(b[2] << 8 | b[5]);
      p[4] = uint16_t(b[4] << 2 | b[7] >> 6);
      p[5] = uint16_t(b[7] << 4 | b[6] >> 4);
      p[6] = uint16_t(b[6] << 6 | b[9] >> 2);
      p[7] = uint16_t(b[9] << 8 | b[8]);
      for (int k = 0; k < 8; ++k) p[k] &= 0x3FF;
    }
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, uint32_t(pixel[static_cast<size_t>(col)]) << 4);
    for (int32_t col = std::max(c.Width, 0); col < c.RawWidth; ++col) black += pixel[static_cast<size_t>(col)];
  }
  if (c.Width < c.RawWidth) c.Black = maskedMean(black, 16, c);
}

void nikon_packed_load_raw(TRawContext& c) {
  // Loaders here that use read_bits call it with -1 in place of a bit count before their first
  // value, and again after each seek.
  read_bits(c, -1);
  const bool fields = c.Model.rfind("E", 0) == 0;
  const bool early = fields && std::atoi(c.Model.c_str() + 1) < 5000;
  for (int32_t irow = 0; irow < c.Height; ++irow) {
    c.ReportRow(irow, c.Height);
    int32_t row = irow;
    if (fields) {
      row = fieldRow(irow, c.Height);
      // Row 1 opens the second field, which for these models is read from the middle of the
      // stream.
      if (row == 1 && early) {
        c.Seek(c.Stream->Size() / 2);
        read_bits(c, -1);
      }
    }
    for (int32_t col = 0; col < c.RawWidth; ++col) {
      const uint32_t v = read_bits(c, 12);
      c.Place(row, static_cast<int32_t>(int64_t(col) - c.LeftMargin), v << 2);
      // Under this compression every ten values are followed by one filler byte: 10 * 12 + 8 bits
      // make exactly 16 bytes.
      if (c.TiffCompression == 34713 && col % 10 == 9) read_bits(c, 8);
    }
    if (RawStreamSpent(c)) break;
  }
}

void packed_12_interlaced_load_raw(TRawContext& c) {
  const int64_t groups = (int64_t(std::max(c.Width, 0)) + 7) / 8;
  std::vector<uint8_t> data(static_cast<size_t>(groups * 12));
  std::vector<uint16_t> pixel(static_cast<size_t>(groups * 8));
  int32_t row = 0;
  for (int32_t irow = 0; irow < c.Height; ++irow, row += 2) {
    c.ReportRow(irow, c.Height);
    // Once the even rows are used up, the gap between the fields is skipped and the odd rows
    // follow. With a Height of 5 the order is 0, 2, 4, 1, 3.
    if (row >= c.Height) {
      c.Skip(c.Width == 1616 ? 8792 : 424);
      row = 1;
    }
    std::fill(data.begin(), data.end(), 0);
    c.Stream->Read(data.data(), int64_t(c.Width) * 3 / 2);
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* b = data.data() + g * 12;
      uint16_t* p = pixel.data() + g * 8;
      // Each 4-byte word is stored with its bytes reversed, so the 12-bit values run through bytes
      // 3, 2, 1, 0, 7, 6 and so on. Bits of a neighbouring value above bit 11 are masked off when
      // the value is placed.
      p[0] = uint16_t(b[2] >> 4 | b[3] << 4);
      p[1] = uint16_t(b[1] | b[2] << 8);
      p[2] = uint16_t(b[7] >> 4 | b[0] << 4);
      p[3] = uint16_t(b[6] | b[7] << 8);
      p[4] = uint16_t(b[4] >> 4 | b[5] << 4);
      p[5] = uint16_t(b[4] << 8 | b[11]);
      p[6] = uint16_t(b[9] >> 4 | b[10] << 4);
      p[7] = uint16_t(b[8] | b[9] << 8);
    }
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, uint32_t(pixel[static_cast<size_t>(col)] & 0xFFF) << 2);
  }
}

void packed_10_interlaced_load_raw(TRawContext& c) {
  read_bits(c, -1);
  for (int32_t irow = 0; irow < c.Height; ++irow) {
    c.ReportRow(irow, c.Height);
    // With an odd height this reaches each row once: a Height of 5 gives 0, 2, 4, 1, 3.
    const int32_t row = static_cast<int32_t>(int64_t(irow) * 2 % c.Height);
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, read_bits(c, 10) << 4);
    // The 28 bytes that end each row must be consumed, or the next row would start inside them.
    for (int k = 0; k < 28; ++k) read_bits(c, 8);
    if (RawStreamSpent(c)) break;
  }
}

void fuji_s2pro_load_raw(TRawContext& c) {
  c.Skip(141376);
  std::vector<uint16_t> pixel(2944);
  for (int32_t row = 0; row < 2144; ++row) {
    c.ReportRow(row, 2144);
    readWords(c, pixel, 2944, true);
    // Each stored row runs down a diagonal. Row 0 starts at (0, 2143), (1, 2143), (1, 2144), (2,
    // 2144). The last 64 of the 2944 words are read but not placed.
    for (int32_t col = 0; col < 2880; ++col)
      placeDiagonal(c, row + (col + 1) / 2, 2143 - row + col / 2, uint32_t(pixel[static_cast<size_t>(col)]) << 2);
  }
  c.FujiLayout = true;
}

void fuji_diagonal_load_raw(TRawContext& c) {
  const int32_t words = c.LoaderArgs[0], icol = c.LoaderArgs[1], rows = c.LoaderArgs[2];
  // The column loop below includes icol, so icol must be less than words to stay inside the
  // buffer. Bad arguments return before anything is read and leave FujiLayout as it was.
  if (words <= 0 || icol < 0 || icol >= words) return;
  if (words == 1472) c.Skip(11824);
  std::vector<uint16_t> pixel(static_cast<size_t>(words));
  for (int32_t row = 0; row < rows; ++row) {
    c.ReportRow(row, rows);
    readWords(c, pixel, words, false);
    // Values climb to the right along a diagonal, and successive rows move alternately right and
    // down. With icol = 3, row 1 runs from (3, 1) for column 0 to (0, 4) for column 3.
    for (int32_t col = 0; col <= icol; ++col)
      placeDiagonal(c, int64_t(icol) - col + row / 2, col + (row + 1) / 2, uint32_t(pixel[static_cast<size_t>(col)]) << 2);
  }
  c.FujiLayout = true;
}

void fuji_f700_load_raw(TRawContext& c) {
  std::vector<uint16_t> pixel(2 * 1472);
  // Each file row holds two runs of 1472 words. Both are read to keep the stream in step, but only
  // the chosen one is placed, and only its first 1440 words.
  const int32_t first = c.UseSecondary ? 1472 : 0;
  for (int32_t row = 0; row < 2168; ++row) {
    c.ReportRow(row, 2168);
    readWords(c, pixel, 2 * 1472, false);
    for (int32_t col = 0; col <= 1439; ++col)
      placeDiagonal(c, 1439 - col + row / 2, col + (row + 1) / 2, pixel[static_cast<size_t>(first + col)]);
  }
  c.FujiLayout = true;
}

// Each 10-byte group gives five values to a run starting at position 0 and three to a run starting
// 5/8 of the way through the sensor. For 800 values the second run starts at 500, and 100 groups
// fill both.
void rollei_10bit_load_raw(TRawContext& c) {
  int64_t first = 0, second = int64_t(c.RawWidth) * c.RawHeight * 5 / 8;
  uint32_t store = 0;
  uint8_t b[10];
  // This must come before any value is placed, because put divides by RawWidth.
  if (c.RawWidth <= 0) return;
  auto put = [&](int64_t p, uint32_t v) {
    const int64_t row = p / c.RawWidth - c.TopMargin, col = p % c.RawWidth - c.LeftMargin;
    if (row >= 0 && col >= 0 && row < c.Height && col < c.Width)
      c.Place(static_cast<int32_t>(row), static_cast<int32_t>(col), (v & 0x3FF) << 4);
  };
  int64_t groups = 0;
  for (;;) {
    const int64_t got = c.Stream->Read(b, 10);
    if (got != 10) {
      // The short group that ends the data is not used.
      c.ReadAheadLeft = 10;
      break;
    }
    ++groups;
    for (int i = 0; i < 10; i += 2) {
      put(first++, uint32_t(b[i] << 8 | b[i + 1]));
      // The top 6 bits of the five words add up to 30 bits, or three 10-bit values. The store is
      // not cleared between groups; the mask in put cuts off what remains of older ones.
      store = (store << 6) | (b[i] >> 2);
    }
    for (int shift : {20, 10, 0}) put(second++, store >> shift);
  }
  // Eight values a group: fewer groups than the sensor has values is a file
  // cut short.
  if (groups < int64_t(c.RawWidth) * c.RawHeight / 8) c.Damaged = kRawFileCutShort;
}

void phase_one_scrambled_load_raw(TRawContext& c) {
  c.Skip(8);
  // The stored offset is widened first, so adding 296 cannot wrap. The two words read there are
  // the keys for the even and odd columns.
  c.Skip(int64_t(c.Get4()) + 296);
  const uint16_t a = c.Get2(), b = c.Get2();
  // Rows above the active area are passed over by seeking, at two bytes for each stored value.
  c.Seek(c.DataOffset + int64_t(c.TopMargin) * c.RawWidth * 2 + 12);
  const int64_t n = rowValues(c);
  std::vector<uint16_t> pixel(static_cast<size_t>(n + 1));
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    readWords(c, pixel, c.RawWidth, true);
    // Values are decoded in pairs: each is XORed with its key, then the two exchange their odd
    // bits. If x is 0x000F and y is 0 after the XOR, the pair becomes 0x0005 and 0x000A. The last
    // value of an odd-width row has no partner and stays as read.
    for (int64_t col = 0; col + 1 < c.RawWidth; col += 2) {
      const uint16_t x = pixel[static_cast<size_t>(col)] ^ a, y = pixel[static_cast<size_t>(col + 1)] ^ b;
      pixel[static_cast<size_t>(col)] = uint16_t((y & 0xAAAA) | (x & 0x5555));
      pixel[static_cast<size_t>(col + 1)] = uint16_t((x & 0xAAAA) | (y & 0x5555));
    }
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, pixel[static_cast<size_t>(col + c.LeftMargin)]);
  }
}

void ixpress_16bit_load_raw(TRawContext& c) {
  c.Seek(49384);
  // The buffer covers the larger of the stored and active widths, so a Width above 4090 reads
  // zeros from the tail instead of running past the end.
  std::vector<uint16_t> pixel(static_cast<size_t>(std::max(4090, c.Width)));
  for (int32_t i = 0; i < c.Height; ++i) {
    c.ReportRow(i, c.Height);
    readWords(c, pixel, 4090, false);
    // The picture is stored turned by 180 degrees. With a Width of 4 and a Height of 3, the first
    // stored value goes to row 2, column 3.
    const int32_t row = c.Height - 1 - i;
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, pixel[static_cast<size_t>(c.Width - 1 - col)]);
  }
}

void packed_12bit_load_raw(TRawContext& c) {
  read_bits(c, -1);
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, read_bits(c, 12) << 2);
    // RawWidth counts bytes here. A Width of 1000 uses 1500 bytes, so with a RawWidth of 1504 four
    // padding bytes are consumed before the next row.
    for (int64_t k = int64_t(c.Width) * 3 / 2; k < c.RawWidth; ++k) read_bits(c, 8);
    if (RawStreamSpent(c)) break;
  }
}

void olympus_interlaced_load_raw(TRawContext& c) {
  // One field is half the rows at 12 bits a value, or Width * Height * 3 / 4 bytes, rounded up to
  // a multiple of 2048. A 1600 by 1200 picture needs 1440000 bytes, so its second field starts
  // 1441792 bytes after the first.
  const int64_t field = (int64_t(c.Width) * c.Height * 3 / 4 + 2047) / 2048 * 2048;
  for (int32_t irow = 0; irow < c.Height; ++irow) {
    c.ReportRow(irow, c.Height);
    const int32_t row = fieldRow(irow, c.Height);
    // Rows 0 and 1 open the two fields, so each seeks to its own start; the other rows read on
    // from where the last one ended.
    if (row < 2) {
      c.Seek(c.DataOffset + row * field);
      read_bits(c, -1);
    }
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, read_bits(c, 12) << 2);
    if (RawStreamSpent(c) && row >= 2) break;
  }
}

void packed_10bit_load_raw(TRawContext& c) {
  uint8_t data[3232];
  // The 646 groups unpack to 2584 values. A larger Width widens the buffer, and the extra columns
  // stay zero.
  std::vector<uint16_t> pixel(static_cast<size_t>(std::max(3232 / 5 * 4, c.Width)));
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    c.Stream->Read(data, sizeof data);
    for (size_t g = 0; g < 3232 / 5; ++g) {
      const uint8_t* b = data + g * 5;
      uint16_t* p = pixel.data() + g * 4;
      p[0] = uint16_t((b[0] << 2 | b[1] >> 6) & 0x3FF);
      p[1] = uint16_t((b[1] << 4 | b[2] >> 4) & 0x3FF);
      p[2] = uint16_t((b[2] << 6 | b[3] >> 2) & 0x3FF);
      p[3] = uint16_t((b[3] << 8 | b[4]) & 0x3FF);
    }
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, uint32_t(pixel[static_cast<size_t>(col)]) << 4);
  }
}

void kodak_dc120_shuffled_load_raw(TRawContext& c) {
  static constexpr int32_t mul[4] = {162, 192, 187, 92}, add[4] = {0, 636, 424, 212};
  uint8_t pixel[848];
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    c.Stream->Read(pixel, sizeof pixel);
    // Each row is stored rotated by an amount that depends on its number. Row 5 uses 5 * 192 + 636
    // = 1596, which is 748 modulo 848, so column 0 comes from byte 748 and column 100 wraps round
    // to byte 0.
    const int64_t shift = int64_t(row) * mul[row & 3] + add[row & 3];
    for (int32_t col = 0; col < c.Width; ++col) c.Place(row, col, uint32_t(pixel[(col + shift) % 848]) << 6);
  }
}

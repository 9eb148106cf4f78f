// The compressed and scrambled loaders: Canon CIFF blocks, Nikon
// differences, Kodak RADC, DC120 JPEG and 65000 codings, Sony's key stream
// and Foveon's three-channel differences.
#include <algorithm>
#include <strings.h>

#include "platform/byte_reader.h"
#include "imaging/codec_support/jpeg_lib.h"
#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"

namespace {

// JPEG-style sign of a difference of len bits.
int32_t extendSign(uint32_t bits, int len) {
  int32_t diff = static_cast<int32_t>(bits);
  // A clear top bit marks a negative difference. With len 3, the bits 101 stay 5, while 010 is 2
  // and becomes 2 - 7 = -5, so three bits cover -7 to -4 and 4 to 7. A len of 0 leaves the bits as
  // they are.
  if (len > 0 && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
  return diff;
}

// The sum is formed in 64 bits and then narrowed, so a running predictor driven out of range by
// damaged data wraps instead of overflowing a signed int.
int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(int64_t(a) + b); }

// Gives 0 when no masked samples exist, which keeps the division defined, and never gives a
// negative level.
int32_t blackMean(int64_t sum, int64_t masked) {
  if (masked <= 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(sum / masked, 0, INT32_MAX));
}

}  // namespace

bool has_low_bits_block(TRawContext& c) {
  // Only the bytes the file has: a short file is not a file cut short.
  uint8_t test[16384] = {};
  c.Seek(0);
  c.Stream->Read(test, std::min<int64_t>(sizeof test, c.Stream->Size()));
  bool lowbits = true;
  // The scan starts where compressed data would begin if no low-bit block came first. An FF
  // followed by a non-zero byte settles it as true. If each FF found is followed by 0 the answer
  // is false, and with no FF at all it stays true. Bytes past the end of a short file count as 0
  // because the buffer is cleared.
  for (size_t i = 540; i + 1 < sizeof test; ++i)
    if (test[i] == 0xFF) {
      if (test[i + 1]) return true;
      lowbits = false;
    }
  return lowbits;
}

// Decodes bands of eight raw rows. Each block supplies 64 consecutive samples in reading order
// across the band, not an 8 by 8 square, so a block may run over the end of a row.
void canon_compressed_load_raw(TRawContext& c) {
  const int64_t rawWidth = c.RawWidth;
  std::vector<uint16_t> pixel = RawBuffer<uint16_t>(8 * rawWidth, "canon_compressed_load_raw()");
  const int lowbits = has_low_bits_block(c) ? 1 : 0;
  // Both forms end on the same scale. Ten-bit samples move up by 4, and samples already widened by
  // two low bits move up by 2, so the starting level 512 becomes 8192 either way.
  const int shift = 4 - 2 * lowbits;
  // The low-bit block spends two bits on each raw sample, hence a quarter of a byte per sample to
  // step over before the compressed data.
  c.Seek(540 + lowbits * int64_t(c.RawHeight) * rawWidth / 4);
  c.SkipAfterFF = true;
  read_bits(c, -1);
  int32_t carry = 0, base[2] = {512, 512};
  int64_t n = 0, black = 0;
  for (int64_t row = 0; row < c.RawHeight; row += 8) {
    c.ReportRow(row, c.RawHeight);
    for (int64_t block = 0; block < rawWidth / 8; ++block) {
      int32_t diff[64] = {};
      for (int i = 0; i < 64; ++i) {
        const int32_t leaf = decode_tree(c, i == 0 ? 0 : c.SecondTree, "Canon CRW");
        // A zero leaf behind the first position ends the block and leaves the remaining
        // differences 0. At position 0 it only means that the first difference is 0, so decoding
        // goes on.
        if (leaf == 0 && i) break;
        if (leaf == 0xFF) continue;
        // The high four bits are a run of zero differences and the low four the length of the next
        // one. Leaf 0x23 skips two positions and reads three bits. A run can carry i past 63, so
        // the bits are still consumed but the store below is guarded.
        i += leaf >> 4;
        const int len = leaf & 15;
        if (len == 0) continue;
        const int32_t d = extendSign(read_bits(c, len), len);
        if (i < 64) diff[i] = d;
      }
      if (!c.Damaged.empty()) return;
      // The first difference of a block is itself coded against that of the block before, so carry
      // has to live across blocks and bands.
      diff[0] = wrapAdd(diff[0], carry);
      carry = diff[0];
      for (int i = 0; i < 64; ++i) {
        // The even and odd column predictors restart at each raw row, wherever that falls in a
        // block. With a width of 2672, the second row begins at i = 48 of block 41, since 41 * 64
        // + 48 = 2672.
        if (n++ % rawWidth == 0) base[0] = base[1] = 512;
        base[i & 1] = wrapAdd(base[i & 1], diff[i]);
        pixel[static_cast<size_t>(block * 64 + i)] = static_cast<uint16_t>(base[i & 1]);
      }
    }
    if (lowbits) {
      // Fetching the low bits moves the stream, so the position in the compressed data is kept and
      // restored before the next band is decoded.
      const int64_t save = c.Tell();
      c.Seek(26 + row * rawWidth / 4);
      size_t p = 0;
      for (int64_t i = 0; i < rawWidth * 2; ++i) {
        const uint8_t b = c.Get1();
        // Each byte serves four samples, lowest pair of bits first, so rawWidth * 2 bytes cover
        // the eight rows of the band.
        for (int k = 0; k < 8; k += 2, ++p) {
          uint32_t v = (uint32_t(pixel[p]) << 2) + ((b >> k) & 3);
          if (rawWidth == 2672 && v < 512) v += 2;
          pixel[p] = static_cast<uint16_t>(v);
        }
      }
      c.Seek(save);
    }
    for (int64_t r = 0; r < 8; ++r)
      for (int64_t col = 0; col < rawWidth; ++col) {
        const int64_t irow = row + r - c.TopMargin, icol = col - c.LeftMargin;
        // Rows outside the picture are left out of the black sum too, because the mean below
        // divides by the masked columns of the picture's rows only.
        if (irow < 0 || irow >= c.Height) continue;
        const uint16_t v = pixel[static_cast<size_t>(r * rawWidth + col)];
        if (icol >= 0 && icol < c.Width)
          c.Place(static_cast<int32_t>(irow), static_cast<int32_t>(icol), uint32_t(v) << shift);
        else
          black += v;
      }
    if (RawStreamSpent(c)) break;
  }
  // The sum holds unshifted samples, so it is shifted here to put the black level on the same
  // scale as the placed values.
  if (c.Width < c.RawWidth) c.Black = blackMean(black << shift, (rawWidth - c.Width) * c.Height);
}

// Reads four starting predictors, the curve size and the curve from CurveOffset, in that order,
// then decodes each sample as a difference and passes the prediction through the curve.
void nikon_compressed_load_raw(TRawContext& c) {
  static constexpr uint8_t kNikonTree[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                           5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};
  reset_tree_pool(c);
  build_tree_from_counts(c, kNikonTree);
  c.Seek(c.CurveOffset);
  int32_t vpred[4], hpred[2] = {0, 0};
  for (int32_t& v : vpred) v = static_cast<int16_t>(c.Get2());
  const int64_t csize = c.Get2();
  // A curve size read from beyond the end is a file cut short, not a curve
  // of no entries.
  RawNoteCutShort(c);
  if (!c.Damaged.empty()) return;
  std::vector<uint16_t> curve = RawBuffer<uint16_t>(csize, "nikon_compressed_load_raw()");
  for (uint16_t& v : curve) v = c.Get2();
  c.Seek(c.DataOffset);
  c.SkipAfterFF = false;
  read_bits(c, -1);
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    for (int32_t col = 0; col < c.RawWidth; ++col) {
      // The length goes into shifts in extendSign, so whatever the tree returns is held to 0 to 16
      // first.
      const int len = std::clamp(decode_tree(c, 0, "Nikon"), 0, 16);
      const int32_t diff = extendSign(read_bits(c, len), len);
      if (col < 2) {
        // The first two columns are predicted from the row two above, which has the same row
        // parity: row 5, column 1 uses vpred[3]. The result then starts the left-hand prediction
        // for that column parity.
        int32_t& v = vpred[2 * (row & 1) + col];
        v = wrapAdd(v, diff);
        hpred[col] = v;
      } else {
        hpred[col & 1] = wrapAdd(hpred[col & 1], diff);
      }
      // Margin columns are decoded before they are dropped, since the samples to their right are
      // predicted from them.
      const int64_t active = int64_t(col) - c.LeftMargin;
      if (active < 0 || active >= c.Width) continue;
      const int64_t i = std::clamp<int64_t>(hpred[col & 1], 0, csize - 1);
      c.Place(row, static_cast<int32_t>(active), uint32_t(curve[static_cast<size_t>(i)]) << 2);
    }
    if (RawStreamSpent(c) || !c.Damaged.empty()) break;
  }
}

// Works on bands of four rows. Plane 0 is decoded in two passes of two rows and the other planes
// in one, each at half width and from right to left. Rows 1 and 2 of buf are the current pair, and
// row 0 is the row above them.
void radc_load_raw(TRawContext& c) {
  // Three colours of three rows; the predictors reach one column behind
  // the half width, so wider pictures do not fit the rows.
  constexpr int kRow = 386;
  const int32_t half = c.Width / 2;
  if (half + 1 >= kRow) return;
  reset_tree_pool(c);
  build_radc_trees(c);
  read_bits(c, -1);
  int16_t buf[3][3][kRow];
  for (auto& colour : buf)
    for (auto& row : colour)
      for (int16_t& v : row) v = 2048;
  int32_t last[3] = {16, 16, 16}, mul[3];
  // Uses the row above and the column to the right, so y must rise and x must fall in the loops
  // that call it. Column half has to be filled before a pass starts.
  auto predictor = [&](int k, int y, int x) -> int32_t {
    if (k) return (buf[k][y - 1][x] + buf[k][y][x + 1]) / 2;
    return (buf[k][y - 1][x + 1] + 2 * buf[k][y - 1][x] + buf[k][y][x + 1]) / 4;
  };
  for (int32_t row = 0; row < c.Height; row += 4) {
    c.ReportRow(row, c.Height);
    for (int32_t& m : mul) m = static_cast<int32_t>(read_bits(c, 6));
    // A multiplier of 0 would divide by zero here and in the next band; one
    // read from beyond the end of the file is a file cut short.
    if (mul[0] == 0 || mul[1] == 0 || mul[2] == 0) {
      RawNoteCutShort(c);
      if (!c.Damaged.empty()) return;
      throw Exception(": Corrupt data in radc_load_raw()");
    }
    for (int k = 0; k < 3; ++k) {
      // The kept rows are scaled by the old multiplier, so they are brought to the new one by a
      // factor in 1/4096 steps. Going from 16 to 32 gives 256 * 32 = 8192, which doubles each
      // value.
      int32_t val = ((0x1000000 / last[k] + 0x7FF) >> 12) * mul[k];
      const int s = val > 65564 ? 10 : 12;
      const int32_t x0 = (1 << (s - 1)) - 1;
      val <<= 12 - s;
      for (auto& r : buf[k])
        for (int16_t& v : r) v = static_cast<int16_t>((int64_t(v) * val + x0) >> s);
      last[k] = mul[k];
      for (int pass = 0; pass <= (k == 0 ? 1 : 0); ++pass) {
        // This seeds the column to the right of the first pair. On output a value is multiplied by
        // 16 and divided by mul, so mul << 7 stands for the middle level 2048.
        buf[k][1][half] = buf[k][2][half] = static_cast<int16_t>(mul[k] << 7);
        for (int32_t tree = 1, col = half; col > 0;) {
          // The token names the tree for the next token. A non-zero one introduces a 2 by 2 group:
          // tree 8 codes its values outright, in units of the multiplier, and the others code
          // corrections to the predictor. Zero starts a run of purely predicted groups. With an
          // odd half the last group starts at column -1, hence the tests on x.
          if ((tree = read_radc_token(c, tree))) {
            col -= 2;
            for (int y = 1; y < 3; ++y)
              for (int x = col + 1; x >= col; --x)
                if (x >= 0)
                  buf[k][y][x] = static_cast<int16_t>(tree == 8 ? read_radc_token(c, 18) * mul[k]
                                                               : read_radc_token(c, tree + 10) * 16 + predictor(k, y, x));
          } else {
            int32_t reps;
            do {
              // A count of 9 means eight groups now and another count after them. Once at most two
              // columns are left no count is read, and a single group finishes the row pair.
              reps = col > 2 ? read_radc_token(c, 9) + 1 : 1;
              for (int rep = 0; rep < 8 && rep < reps && col > 0; ++rep) {
                col -= 2;
                for (int y = 1; y < 3; ++y)
                  for (int x = col + 1; x >= col; --x)
                    if (x >= 0) buf[k][y][x] = static_cast<int16_t>(predictor(k, y, x));
                // Every second group of a run is followed by one correction, added to all the
                // group's values, which later predictions then build on.
                if (rep & 1) {
                  const int32_t step = read_radc_token(c, 10) << 4;
                  for (int y = 1; y < 3; ++y)
                    for (int x = col + 1; x >= col; --x)
                      if (x >= 0) buf[k][y][x] = static_cast<int16_t>(buf[k][y][x] + step);
                }
              }
            } while (reps == 9);
          }
        }
        // Plane 0 fills the sites where row plus column is even, its second pass two rows lower.
        // Plane 1 goes to the odd columns of even rows and plane 2 to the even columns of odd
        // rows.
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < half; ++x) {
            const int32_t v = std::max((buf[k][y + 1][x] * 16) / mul[k], 0);
            if (k)
              c.Place(row + y * 2 + k - 1, x * 2 + 2 - k, static_cast<uint32_t>(v));
            else
              c.Place(row + pass * 2 + y, x * 2 + y, static_cast<uint32_t>(v));
          }
        const int skip = k == 0 ? 1 : 0;
        // The last row becomes the row above for the next pass or band. Plane 0 is staggered by
        // one column from row to row, so its copy moves up one index. Entries x and x + 1 are then
        // the neighbours on either side of the sample being predicted.
        std::copy(buf[k][2], buf[k][2] + kRow - skip, buf[k][0] + skip);
      }
    }
    // At the picture's left and right edges the one neighbour there is
    // stands for the missing one: a neighbour outside the picture is no
    // black value.
    for (int32_t y = row; y < row + 4; ++y)
      for (int32_t x = 0; x < c.Width; ++x)
        if ((x + y) & 1) {
          const int32_t left = x > 0 ? x - 1 : x + 1, right = x + 1 < c.Width ? x + 1 : x - 1;
          // These sites hold a colour difference centred on 2048 at half size. A stored 2100
          // between neighbours of 1000 and 1200 gives 52 * 2 + 1100 = 1204. The neighbours lie on
          // sites this loop does not change, so the order of visits does not matter.
          const int32_t v = (c.ValueAt(y, x) - 2048) * 2 + (c.ValueAt(y, left) + c.ValueAt(y, right)) / 2;
          c.Place(y, x, static_cast<uint32_t>(std::max(v, 0)));
        }
    if (RawStreamSpent(c) || !c.Damaged.empty()) break;
  }
}

namespace {

// The DC120 JPEG source: the stream in 4,096-byte pieces with the bytes of
// every pair swapped, and an end marker once the stream is spent.
struct TDc120Source {
  TRawContext* Context;
  uint8_t Buffer[4096];
};

boolean dc120Fill(j_decompress_ptr cinfo) {
  auto* src = static_cast<TDc120Source*>(cinfo->client_data);
  int64_t n = 0;
  try {
    // Only what the stream holds: the end of the data is told by the end
    // marker supplied below, not by zeros read past the file.
    TRawStream& in = *src->Context->Stream;
    n = in.Read(src->Buffer, std::clamp<int64_t>(in.Size() - in.Tell(), 0, sizeof src->Buffer));
  } catch (...) {
    // A failed read counts as the end of the data, so no exception travels through the library
    // code that called this function.
    n = 0;
  }
  if (n <= 0) {
    JpegSourceEnded(cinfo);
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    // The piece size is even, so a full piece splits no pair. An odd last byte stays where it is.
    for (int64_t i = 0; i + 1 < n; i += 2) std::swap(src->Buffer[i], src->Buffer[i + 1]);
  }
  JpegSetSourceBuffer(cinfo, src->Buffer, static_cast<size_t>(n));
  return TRUE;
}

// The decompressor and its error manager, freed on every path.
struct TDc120Jpeg {
  // Info has to be declared before Err, because members are initialised in that order and the
  // error manager is made from Info.
  j_decompress_ptr Info = JpegAllocDecompress();
  TIEJpegErrorMgr* Err = JpegNewErrorManager(Info);
  bool Created = false;
  ~TDc120Jpeg() {
    if (Created) JpegDestroyDecompress(Info);
    JpegFreeErrorManager(Err);
    JpegFreeDecompress(Info);
  }
};

}  // namespace

void kodak_dc120_jpeg_load_raw(TRawContext& c) {
  // Declared before the decompressor so that it is destroyed after it: the library holds pointers
  // to this object and its buffer.
  TDc120Source source{&c, {}};
  TDc120Jpeg jpeg;
  j_decompress_ptr cinfo = jpeg.Info;
  JpegCreateDecompress(cinfo);
  jpeg.Created = true;
  cinfo->client_data = &source;
  JpegUseStreamSource(cinfo, nullptr);
  // The fill function has to be replaced before the header is read, since that is the first step
  // to ask for data.
  JpegSetFillInputBuffer(cinfo, dc120Fill);
  JpegReadHeader(cinfo, true);
  // The size is known from the header: a wrong one is refused before the
  // library sizes its buffers from it.
  if (int64_t(cinfo->image_width) != c.Width || int64_t(cinfo->image_height) * 2 != c.Height ||
      cinfo->num_components != 3)
    throw Exception(": incorrect JPEG dimensions");
  JpegStartDecompress(cinfo);
  if (JpegOutputWidth(cinfo) != c.Width || int64_t(JpegOutputHeight(cinfo)) * 2 != c.Height ||
      JpegOutputComponents(cinfo) != 3)
    throw Exception(": incorrect JPEG dimensions");
  JSAMPARRAY rows = JpegAllocSampleArray(cinfo, JPOOL_IMAGE, static_cast<unsigned>(c.Width) * 3, 1);
  bool rowsMissing = false;
  while (JpegOutputScanline(cinfo) < JpegOutputHeight(cinfo)) {
    const int32_t row = JpegOutputScanline(cinfo) * 2;
    c.ReportRow(row, c.Height);
    if (JpegReadScanlines(cinfo, rows, 1) != 1) {
      rowsMissing = true;
      break;
    }
    const JSAMPLE* p = rows[0];
    for (int32_t col = 0; col + 1 < c.Width; col += 2) {
      // Two neighbouring JPEG pixels make a 2 by 2 group of raw samples. The middle component is
      // taken from one pixel and shifted by 6. The outer ones are summed over both pixels and
      // shifted by 5, so a full 255 gives 16320 in either case.
      const JSAMPLE* a = p + int64_t(col) * 3;
      const JSAMPLE* b = a + 3;
      c.Place(row, col, uint32_t(a[1]) << 6);
      c.Place(row + 1, col + 1, uint32_t(b[1]) << 6);
      c.Place(row, col + 1, uint32_t(a[0] + b[0]) << 5);
      c.Place(row + 1, col, uint32_t(a[2] + b[2]) << 5);
    }
  }
  // Rows the library made up for lost or missing data are no picture.
  if (jpeg.Err->Corrupt) {
    c.Damaged = JpegCorruptReason(*jpeg.Err);
    return;
  }
  if (rowsMissing || jpeg.Err->DataEnded || JpegProgressiveScansCut(*cinfo, *jpeg.Err)) {
    c.Damaged = "the JPEG data end before the picture does";
    return;
  }
  JpegFinishDecompress(cinfo);
}

namespace {

// Differences of variable length, consumed from the low end of a 64-bit
// store that takes four bytes at a time.
struct TKodakBits {
  uint64_t Store = 0;
  int Count = 0;
  void Preload(TRawContext& c) {
    Store = uint64_t(c.Get1()) << 8;
    Store += c.Get1();
    Count = 16;
  }
  int32_t Take(TRawContext& c, int len) {
    if (Count < len) {
      // Bytes arrive as big-endian 16-bit words, with the earlier word lower in the store. Into an
      // empty store, 12 34 56 78 in hexadecimal becomes 56781234. One refill is enough because
      // lengths come from four bits and stay below 16.
      for (int j = 0; j < 32; j += 8) Store += uint64_t(c.Get1()) << (Count + (j ^ 8));
      Count += 32;
    }
    if (len <= 0) return 0;
    const uint32_t bits = static_cast<uint32_t>(Store & (0xFFFFu >> (16 - len)));
    Store >>= len;
    Count -= len;
    return extendSign(bits, len);
  }
};

// One block of the 65000 coding: 4-bit lengths, then either the coded
// differences or, when a length is beyond 12, the values stored plainly.
// Returns true for a plain block. out holds len + 8 entries.
bool kodak65000Block(TRawContext& c, std::span<int32_t> out, int len) {
  // The length bytes are themselves part of the data in a plain block, so the position is kept for
  // reading them again.
  const int64_t save = c.Tell();
  uint8_t blen[256 + 8] = {};
  bool plain = false;
  for (int i = 0; i < len && i < 256; i += 2) {
    const uint8_t b = c.Get1();
    blen[i] = b & 15;
    blen[i + 1] = b >> 4;
    if (blen[i] > 12 || blen[i + 1] > 12) plain = true;
  }
  if (plain) {
    c.Seek(save);
    // Six 16-bit words carry eight 12-bit values. The low 12 bits give six of them, and the top
    // four bits of words 0, 2 and 4 join into one more, as do those of 1, 3 and 5. Top digits A, B
    // and C make 0xABC. Whole groups are written, so a short block may run past len into the spare
    // entries.
    for (int i = 0; i < len; i += 8) {
      uint16_t raw[6];
      for (uint16_t& w : raw) w = static_cast<uint16_t>(c.Get1() << 8 | c.Get1());
      out[size_t(i)] = (raw[0] >> 12) << 8 | (raw[2] >> 12) << 4 | raw[4] >> 12;
      out[size_t(i) + 1] = (raw[1] >> 12) << 8 | (raw[3] >> 12) << 4 | raw[5] >> 12;
      for (int j = 0; j < 6; ++j) out[size_t(i + 2 + j)] = raw[j] & 0xFFF;
    }
    return true;
  }
  TKodakBits bits;
  if ((len & 7) == 4) bits.Preload(c);
  for (int i = 0; i < len; ++i) out[size_t(i)] = bits.Take(c, blen[i]);
  return false;
}

uint32_t curveValue(const std::array<uint16_t, 4096>& curve, int64_t v) {
  return uint32_t(curve[static_cast<size_t>(std::clamp<int64_t>(v, 0, 4095))]) << 2;
}

}  // namespace

void kodak_65000_load_raw(TRawContext& c) {
  std::array<uint16_t, 4096> curve;
  read_kodak_curve(c, curve);
  std::array<int32_t, 256 + 8> buf;
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    for (int32_t col = 0; col < c.Width; col += 256) {
      // Prediction restarts with every block of 256 columns, separately for even and odd columns.
      // A plain block bypasses it, since its values are already complete.
      int32_t pred[2] = {0, 0};
      const int len = std::min(256, c.Width - col);
      buf.fill(0);
      const bool plain = kodak65000Block(c, buf, len);
      for (int i = 0; i < len; ++i) {
        const int32_t v = plain ? buf[size_t(i)] : (pred[i & 1] = wrapAdd(pred[i & 1], buf[size_t(i)]));
        c.Place(row, col + i, curveValue(curve, v));
      }
    }
    if (RawStreamSpent(c)) break;
  }
}

void kodak_65000_yuv_load_raw(TRawContext& c) {
  std::array<uint16_t, 4096> curve;
  read_kodak_curve(c, curve);
  uint8_t blen[384 + 8] = {};
  TKodakBits bits;
  int li = 0;
  int32_t y[4] = {}, cb = 0, cr = 0;
  for (int32_t row = 0; row < c.Height; row += 2) {
    c.ReportRow(row, c.Height);
    for (int32_t col = 0; col < c.Width; col += 2) {
      if ((col & 127) == 0) {
        // Six lengths serve each 2 by 2 group, and the total is rounded to a multiple of four. A
        // full 128 columns need 384, and a remainder of 10 columns needs 30 and reads 32.
        const int len = static_cast<int>(std::min<int64_t>((int64_t(c.Width - col + 1) * 3) & ~int64_t(3), 384));
        std::fill(std::begin(blen), std::end(blen), 0);
        for (int i = 0; i < len; i += 2) {
          const uint8_t b = c.Get1();
          blen[i] = b & 15;
          blen[i + 1] = b >> 4;
        }
        li = 0;
        // Bits left over from the previous segment are dropped, as each segment starts on fresh
        // bytes behind its own length table.
        bits = TKodakBits{};
        y[1] = y[3] = cb = cr = 0;
        if ((len & 7) == 4) bits.Preload(c);
      }
      int32_t six[6];
      for (int32_t& d : six) d = bits.Take(c, blen[std::min(li++, 384 + 7)]);
      // Each of the two rows is a chain: y[0] builds on the y[1] of the group to the left, and
      // y[1] on the new y[0]. The lower row does the same with y[2] and y[3], so only y[1] and
      // y[3] need resetting.
      y[0] = wrapAdd(six[0], y[1]);
      y[1] = wrapAdd(six[1], y[0]);
      y[2] = wrapAdd(six[2], y[3]);
      y[3] = wrapAdd(six[3], y[2]);
      cb = wrapAdd(cb, six[4]);
      cr = wrapAdd(cr, six[5]);
      for (int i = 0; i < 4; ++i) {
        const int64_t rgb[3] = {int64_t(y[i]) + cr, y[i], int64_t(y[i]) + cb};
        for (int k = 0; k < 3; ++k)
          if (rgb[k] > 0)
            c.PlacePixel(row + (i >> 1), col + (i & 1), k, curveValue(curve, rgb[k]));
          else
            ++c.ValuesRead;
      }
    }
    if (RawStreamSpent(c)) break;
  }
}

// Applies a key stream by exclusive or. The pad and its index live in the context, so calls
// without start carry on where the last one stopped and must follow the order of the stored words.
void sony_descramble(TRawContext& c, std::span<uint32_t> words, uint32_t key, bool start) {
  uint32_t* pad = c.SonyPad;
  if (start) {
    for (int p = 0; p < 4; ++p) pad[p] = key = key * 48828125u + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int p = 4; p < 127; ++p) pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    // The pad is kept in its arithmetic order: the words it is applied to
    // are read big-endian, which is the same as reversing its bytes.
    c.SonyPadIndex = 127;
  }
  for (uint32_t& w : words) {
    const int32_t p = c.SonyPadIndex++;
    // The pad is a ring of 128 words in which each new word combines those 127 and 63 places back.
    // The first step sets pad[127] from pad[0] and pad[64].
    pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
    w ^= pad[p & 127];
  }
}

// Works in two stages: a key found through a byte of the file unscrambles a 40-byte header, and
// that header holds the key for the pixels.
void sony_f828_load_raw(TRawContext& c) {
  c.Seek(200896);
  const int64_t k = c.Get1();
  c.Seek(200896 + 4 * k - 1);
  c.ByteOrder = kRawOrderMM;
  uint32_t key = c.Get4();
  auto readWords = [&](std::vector<uint32_t>& w) {
    for (uint32_t& v : w) v = c.Get4();
  };
  std::vector<uint32_t> head(10);
  c.Seek(164600);
  readWords(head);
  sony_descramble(c, head, key, true);
  // Bytes 22..25 of the result, byte 25 highest.
  {
    uint8_t bytes[40];
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 4; ++j) bytes[i * 4 + j] = uint8_t(head[size_t(i)] >> (24 - 8 * j));
    key = uint32_t(bytes[25]) << 24 | uint32_t(bytes[24]) << 16 | uint32_t(bytes[23]) << 8 | bytes[22];
  }
  c.Seek(862144);
  const int64_t words = std::max<int64_t>(c.RawWidth, int64_t(c.LeftMargin) + c.Width) / 2 + 1;
  std::vector<uint32_t> pixel = RawBuffer<uint32_t>(words, "sony_f828_load_raw()");
  int64_t black = 0;
  for (int32_t row = 0; row < c.Height; ++row) {
    c.ReportRow(row, c.Height);
    // Clearing keeps words behind the stored ones at 0, where the previous row's unscrambled
    // values would otherwise remain and count as pixels or black.
    std::fill(pixel.begin(), pixel.end(), 0);
    std::span<uint32_t> stored(pixel.data(), static_cast<size_t>(c.RawWidth / 2));
    for (uint32_t& v : stored) v = c.Get4();
    if (c.RawWidth & 1) c.Skip(2);
    // The pad is seeded on row 0 only and runs on through the picture, so rows cannot be skipped
    // or decoded out of order.
    sony_descramble(c, stored, key, row == 0);
    for (int32_t col = 0; col < 3343; ++col) {
      const size_t w = static_cast<size_t>(col / 2);
      const uint32_t v = w < pixel.size() ? (col & 1 ? pixel[w] & 0xFFFF : pixel[w] >> 16) : 0;
      const int64_t active = int64_t(col) - c.LeftMargin;
      if (active >= 0 && active < c.Width)
        c.Place(row, static_cast<int32_t>(active), v);
      else
        black += v;
    }
    if (RawStreamSpent(c)) break;
  }
  c.Black = blackMean(black, int64_t(c.Height) * (3343 - c.Width));
}

void foveon_tree_load_raw(TRawContext& c) {
  c.Seek(260);
  int16_t diff[1024];
  for (int16_t& d : diff) d = static_cast<int16_t>(c.Get2());
  std::array<uint32_t, 1024> codes;
  for (uint32_t& v : codes) v = c.Get4();
  // Tables read from beyond the end are a file cut short, not a tree.
  RawNoteCutShort(c);
  if (!c.Damaged.empty()) return;
  reset_tree_pool(c);
  build_foveon_tree(c, codes, 0);
  uint32_t bitbuf = 0;
  int bit = -1;
  for (int32_t row = 0; row < c.RawHeight; ++row) {
    c.ReportRow(row, c.RawHeight);
    int16_t pred[3] = {0, 0, 0};
    // When the last row used its final word down to bit 0, four more bytes are passed over. The
    // starting value -1 prevents this before the first row. Setting bit to 0 then makes the next
    // code begin with a fresh word.
    if (bit == 0) c.Get4();
    bit = 0;
    for (int32_t col = 0; col < c.RawWidth; ++col) {
      for (int k = 0; k < 3; ++k) {
        int32_t n = 0;
        while (c.HuffmanPool[size_t(n)].Branch0 >= 0) {
          // Bits are taken from 31 down to 0, and stepping below 0 wraps to 31, which is the
          // signal to load four more bytes.
          if ((bit = (bit - 1) & 31) == 31)
            for (int i = 0; i < 4; ++i) bitbuf = (bitbuf << 8) + c.Get1();
          n = (bitbuf >> bit & 1) ? c.HuffmanPool[size_t(n)].Branch1 : c.HuffmanPool[size_t(n)].Branch0;
        }
        if (!c.HuffmanPool[size_t(n)].HasValue) {
          RawUndefinedCode(c, "Foveon");
          return;
        }
        pred[k] = static_cast<int16_t>(pred[k] + diff[std::clamp(c.HuffmanPool[size_t(n)].Leaf, 0, 1023)]);
      }
      const int64_t r = int64_t(row) - c.TopMargin, cc = int64_t(col) - c.LeftMargin;
      if (r < 0 || cc < 0 || r >= c.Height || cc >= c.Width) continue;
      for (int k = 0; k < 3; ++k)
        if (pred[k] > 0)
          c.PlacePixel(r, cc, k, static_cast<uint32_t>(pred[k]));
        else
          ++c.ValuesRead;
    }
    if (RawStreamSpent(c)) break;
  }
  // The bits of the last word below the last code are not used.
  c.ReadAheadLeft = std::max(bit, 0) / 8;
}

// TIFF reading of a 12-megapixel RGB picture (strips of 16 rows), next to the
// codec's own work on the same strips: copying the bytes (uncompressed),
// inflating them (Deflate) and running the LZW decoder alone (LZW). The
// difference is the reader's pass over the rows and the picture's allocation.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/io/codecs/tiff_lzw.h"
#include "imaging/io/formats/tiff_reader.h"
#include "photo.h"
#ifdef BENCH_WITH_LIBTIFF
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// The predictor step of the reader, to time it with the codec.
#include "imaging/io/formats/tiff_decode_internal.h"
#endif

namespace {

// Compares this library's TIFF reading with the bare codec work on the same strips. Make builds a
// complete little-endian TIFF in memory and also keeps its compressed strips, so the whole read
// and the codec-only loop work on identical data. With BENCH_WITH_LIBTIFF, LibtiffData has the
// TIFF library write a file and keeps its bytes, raw strips and expected pixels, against which the
// benchmarks of this library's own decoding check their results. Test data is built once, before
// the timed loops, and shared. One strip is 16 rows of 12,000 bytes, so 3000 rows make 188 strips,
// the last with only 8 rows.
constexpr uint32_t kWidth = 4000, kHeight = 3000, kRows = 16, kRowBytes = kWidth * 3;

// A whole TIFF file in bytes, and the same compressed strips on their own for timing the codec
// without the reader.
struct File {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> strips;
};

void Put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
// Low half first, matching the II byte order that Make writes in the header.
void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }

// TIFF LZW of one strip: a plain dictionary coder written for the bench.
std::vector<uint8_t> Lzw(const uint8_t* in, size_t n) {
  std::vector<uint8_t> out;
  // Maps a prefix code and the next byte to the code of the longer string, or -1 if there is none.
  // It is shared by all calls, so each call must leave it filled with -1.
  static std::vector<int32_t> table(4096 * 256, -1);
  std::vector<uint32_t> used;  // slots to clear, instead of the whole table
  uint32_t acc = 0, next = 258;
  int bits = 0, width = 9;
  auto put = [&](uint32_t code) {
    // Codes are packed from the high bit down. At most 7 bits wait from the previous code, so with
    // a 12-bit code 19 bits are pending, which fits; older bits simply shift out at the top.
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) out.push_back(uint8_t(acc >> (bits -= 8)));
    // The width grows one entry early, as TIFF's LZW requires: the code written when next is 511
    // still has 9 bits, and the one after it has 10. A decoder that switches at the same point
    // stays in step.
    if (next == (1u << width) - 1 && width < 12) ++width;
  };
  put(256);
  uint32_t w = in[0];
  for (size_t i = 1; i < n; ++i) {
    const int32_t hit = table[w * 256 + in[i]];
    if (hit >= 0) {
      w = uint32_t(hit);
      continue;
    }
    put(w);
    // Entry 4093 is the last one made. The clear code still goes out at the old 12-bit width, and
    // only then do the numbering and the width start again. The pair just missed gets no entry.
    if (next > 4093) {
      put(256);
      for (uint32_t u : used) table[u] = -1;
      used.clear();
      next = 258;
      width = 9;
    } else {
      table[w * 256 + in[i]] = int32_t(next++);
      used.push_back(w * 256 + in[i]);
    }
    w = in[i];
  }
  put(w);
  put(257);
  // Moves the last 1 to 7 bits to the top of a final byte, padded with zeros.
  if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
  // Restores the shared table for the next strip; leftover entries would yield codes that strip's
  // decoder has never seen.
  for (uint32_t u : used) table[u] = -1;
  return out;
}

// Takes the TIFF compression code: 8 is Deflate, 5 is LZW, and anything else stores the rows as
// they are. The layout is header, strips, offset and count arrays, bits per sample, then the
// directory, so each position is known by the time it has to be written.
File Make(uint32_t compression) {
  std::vector<uint8_t> pixels(size_t(kRowBytes) * kHeight);
  uint32_t seed = 99;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The top four bits of the state add 0 to 15 to a base of 50 to 190 and a channel step of 0,
      // 20 or 40, so samples range from 50 to 245.
      seed = seed * 1664525u + 1013904223u;
      const double light = 120 + 70 * std::sin(x * 0.003) * std::cos(y * 0.005);
      for (int c = 0; c < 3; ++c)
        pixels[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(std::clamp(int(light) + c * 20 + int(seed >> 28), 0, 255));
    }
  File f;
  std::vector<uint8_t>& b = f.bytes;
  // The last four bytes are the directory's offset, left at zero until the directory's position is
  // known.
  b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint32_t> offsets, counts;
  for (uint32_t y = 0; y < kHeight; y += kRows) {
    // The last strip starts at row 2992 and holds 8 rows, 96,000 bytes instead of 192,000.
    const size_t n = size_t(std::min(kRows, kHeight - y)) * kRowBytes;
    const uint8_t* p = &pixels[size_t(y) * kRowBytes];
    std::vector<uint8_t> strip;
    if (compression == 8) {
      // compressBound gives the worst-case size for the buffer; compress2 then puts the real
      // length in len, and the strip is cut to it.
      uLongf len = compressBound(n);
      strip.resize(len);
      compress2(strip.data(), &len, p, n, 6);
      strip.resize(len);
    } else if (compression == 5) {
      strip = Lzw(p, n);
    } else {
      strip.assign(p, p + n);
    }
    // Must be taken before the strip is appended, while the size of b is still the strip's
    // starting position.
    offsets.push_back(uint32_t(b.size()));
    counts.push_back(uint32_t(strip.size()));
    b.insert(b.end(), strip.begin(), strip.end());
    f.strips.push_back(std::move(strip));
  }
  // The 188 offsets and 188 counts do not fit in an entry's four-byte value field, so they are
  // stored here and the entries point to them. The same holds for the three 16-bit sample depths.
  const uint32_t offAt = uint32_t(b.size());
  for (uint32_t o : offsets) Put32(b, o);
  const uint32_t cntAt = uint32_t(b.size());
  for (uint32_t c : counts) Put32(b, c);
  const uint32_t bitsAt = uint32_t(b.size());
  Put16(b, 8), Put16(b, 8), Put16(b, 8);
  const uint32_t ifd = uint32_t(b.size());
  std::memcpy(&b[4], &ifd, 4);
  struct E { uint16_t tag, type; uint32_t count, value; };
  // Entries must stand in ascending tag order. Type 3 is a 16-bit value and type 4 a 32-bit one.
  const E entries[] = {{256, 4, 1, kWidth}, {257, 4, 1, kHeight}, {258, 3, 3, bitsAt}, {259, 3, 1, compression},
                       {262, 3, 1, 2}, {273, 4, uint32_t(offsets.size()), offAt}, {277, 3, 1, 3},
                       {278, 4, 1, kRows}, {279, 4, uint32_t(counts.size()), cntAt}};
  Put16(b, sizeof entries / sizeof entries[0]);
  for (const E& e : entries) {
    Put16(b, e.tag), Put16(b, e.type), Put32(b, e.count);
    // A single 16-bit value sits in the first two bytes of the four-byte field and is padded with
    // zeros; otherwise the field holds a 32-bit value or an offset.
    if (e.type == 3 && e.count == 1) Put16(b, e.value), Put16(b, 0);
    else Put32(b, e.value);
  }
  // A zero offset to the next directory marks this one as the last.
  Put32(b, 0);
  return f;
}

// The first call builds all three files, whichever one is asked for.
const File& Data(uint32_t compression) {
  static const File none = Make(1), deflate = Make(8), lzw = Make(5);
  return compression == 8 ? deflate : compression == 5 ? lzw : none;
}

void BM_TiffRead12MP(benchmark::State& state) {
  const File& f = Data(uint32_t(state.range(0)));
  TIEBitmap bitmap;
  for (auto _ : state) {
    // Filling the stream lies inside the timed loop, so each pass also includes handing over the
    // file's bytes.
    TMemoryStream ms;
    ms.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
    ms.SetPosition(0);
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    std::unique_ptr<TIEMask> alpha;
    int32_t count = 0;
    ReadTiffStream(ms, bitmap, params, pr, alpha, count, TiffReadOptionsFor(params));
    if (aborting || bitmap.Width() != int32_t(kWidth)) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_TiffRead12MP)->Arg(1)->Arg(8)->Arg(5)->Unit(benchmark::kMillisecond);

// The codec alone over the same strips.
void BM_TiffCodecOnly12MP(benchmark::State& state) {
  const uint32_t compression = uint32_t(state.range(0));
  const File& f = Data(compression);
  std::vector<uint8_t> out(size_t(kRowBytes) * kRows);
  for (auto _ : state) {
    for (const auto& s : f.strips) {
      if (compression == 8) {
        // len is the buffer's capacity on entry and the unpacked size on return, so it has to be
        // set again for each strip.
        uLongf len = out.size();
        uncompress(out.data(), &len, s.data(), s.size());
      } else if (compression == 5) {
        // The decoder delivers one row per call and carries its position in st, so each strip
        // starts from a null state and ends with the call without data, after its last row.
        TTiffLzwDecodeState* st = nullptr;
        for (uint32_t r = 0; r < kRows; ++r) {
          const uint8_t* row = TiffLzwDecode(s.data(), int64_t(s.size()), int32_t(kRowBytes), st, 1);
          if (row) std::memcpy(&out[size_t(r) * kRowBytes], row, kRowBytes);
        }
        TiffLzwDecode(nullptr, 0, 0, st, 1);
      } else {
        // The shorter last strip limits the copy to the 96,000 bytes it has.
        std::memcpy(out.data(), s.data(), std::min(s.size(), out.size()));
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_TiffCodecOnly12MP)->Arg(1)->Arg(8)->Arg(5)->Unit(benchmark::kMillisecond);

#ifdef BENCH_WITH_LIBTIFF
// LZW photos written by the TIFF library itself (without and with the
// horizontal predictor), decoded by it and by this library: the strips alone
// (codec and predictor; the TIFF library's TIFFReadEncodedStrip against the
// LZW decoder with the reader's predictor step), and the whole read into a
// picture. Both decodes give the same bytes.
struct LibtiffFile {
  // Stays on disk, because the TIFF library's benchmarks open the file by name.
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> raw;  // the compressed strips
  // The picture as RGB rows without gaps, the expected result of every decode.
  std::vector<uint8_t> pixels;
};

// Keeps one file without the predictor and one with it, each built when first asked for. Filled
// bytes mark a file as built; if no temporary file can be made, the entry is returned empty.
const LibtiffFile& LibtiffData(bool predictor) {
  static LibtiffFile files[2];
  LibtiffFile& f = files[predictor];
  if (!f.bytes.empty()) return f;
  TIEBitmap photo;
  FillPhoto(photo, int(kWidth), int(kHeight));
  // mkstemp replaces the X characters in place, so the name has to be a writable array. Its
  // descriptor is closed at once because TIFFOpen opens the file by name.
  char name[] = "/tmp/tiff_bench_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return f;
  close(fd);
  f.path = name;
  TIFF* t = TIFFOpen(name, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, predictor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
  std::vector<uint8_t> row(kRowBytes);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint8_t* s = photo.Scanline(int32_t(y));
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Scanlines hold blue, green, red, while the file and the expected pixels hold red, green,
      // blue.
      row[x * 3] = s[x * 3 + 2];
      row[x * 3 + 1] = s[x * 3 + 1];
      row[x * 3 + 2] = s[x * 3];
    }
    // The row is saved before it is written, since the TIFF library's horizontal predictor can
    // difference the caller's buffer in place.
    f.pixels.insert(f.pixels.end(), row.begin(), row.end());
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  // Opened again for reading to fetch the strips still compressed, the same input that the
  // library's decoder gets.
  t = TIFFOpen(name, "r");
  for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
    std::vector<uint8_t> strip(size_t(TIFFRawStripSize(t, i)));
    TIFFReadRawStrip(t, i, strip.data(), tmsize_t(strip.size()));
    f.raw.push_back(std::move(strip));
  }
  TIFFClose(t);
  FILE* in = std::fopen(name, "rb");
  std::vector<uint8_t> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) f.bytes.insert(f.bytes.end(), buf.begin(), buf.begin() + n);
  std::fclose(in);
  return f;
}

void BM_LibtiffLzwStrips(benchmark::State& state) {
  const LibtiffFile& f = LibtiffData(state.range(0) != 0);
  // Opened once outside the loop, so only reading and decoding the strips is timed, unlike in
  // BM_LibtiffLzwRead, which opens the file in each pass.
  TIFF* t = TIFFOpen(f.path.c_str(), "r");
  std::vector<uint8_t> out(size_t(kRowBytes) * kRows);
  for (auto _ : state) {
    for (tstrip_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
      TIFFReadEncodedStrip(t, i, out.data(), tmsize_t(out.size()));
      benchmark::DoNotOptimize(out.data());
    }
  }
  TIFFClose(t);
}
BENCHMARK(BM_LibtiffLzwStrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OwnLzwStrips(benchmark::State& state) {
  const bool predictor = state.range(0) != 0;
  const LibtiffFile& f = LibtiffData(predictor);
  std::vector<uint8_t> out(size_t(kRowBytes) * kRows);
  // Only the fields set here describe the strip layout to UndoTiffPredictor; predictor 2 is
  // horizontal differencing and 1 is none.
  TTIFFVars v;
  v.Compression = 5;
  v.Predictor = predictor ? 2 : 1;
  v.BitsPerSample = 8;
  v.SamplesPerPixel = 3;
  bool same = true;
  for (auto _ : state) {
    size_t at = 0;
    for (const auto& s : f.raw) {
      TTiffLzwDecodeState* st = nullptr;
      // Derived from the expected bytes still ahead: 96,000 left for the last strip gives 8 rows,
      // so the comparison stays within pixels.
      const uint32_t rows = uint32_t(std::min<size_t>(kRows, (f.pixels.size() - at) / kRowBytes));
      for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = TiffLzwDecode(s.data(), int64_t(s.size()), int32_t(kRowBytes), st, 1);
        uint8_t* d = &out[size_t(r) * kRowBytes];
        if (row) std::memcpy(d, row, kRowBytes);
        // Works on the copy in out, because the decoder's row is const.
        UndoTiffPredictor(v, d, int32_t(kWidth), 3);
      }
      TiffLzwDecode(nullptr, 0, 0, st, 1);
      // The comparison is inside the timed loop and counts towards the result. After a first
      // mismatch it is skipped, and the error is reported once the loop ends.
      same = same && std::memcmp(out.data(), &f.pixels[at], size_t(rows) * kRowBytes) == 0;
      at += size_t(rows) * kRowBytes;
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (!same) state.SkipWithError("decoded bytes differ from the TIFF library's");
}
BENCHMARK(BM_OwnLzwStrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibtiffLzwRead(benchmark::State& state) {
  const LibtiffFile& f = LibtiffData(state.range(0) != 0);
  std::vector<uint8_t> out(size_t(kRowBytes) * kHeight);
  for (auto _ : state) {
    TIFF* t = TIFFOpen(f.path.c_str(), "r");
    // Rows are read in ascending order, as the TIFF library needs for scanlines of compressed
    // strips.
    for (uint32_t y = 0; y < kHeight; ++y) TIFFReadScanline(t, &out[size_t(y) * kRowBytes], y, 0);
    TIFFClose(t);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibtiffLzwRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OwnLzwRead(benchmark::State& state) {
  const LibtiffFile& f = LibtiffData(state.range(0) != 0);
  TIEBitmap bitmap;
  for (auto _ : state) {
    TMemoryStream ms;
    ms.WriteBuffer(f.bytes.data(), int64_t(f.bytes.size()));
    ms.SetPosition(0);
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    std::unique_ptr<TIEMask> alpha;
    int32_t count = 0;
    ReadTiffStream(ms, bitmap, params, pr, alpha, count);
    if (aborting || bitmap.Width() != int32_t(kWidth)) state.SkipWithError("read failed");
  }
  // Same pixels as the TIFF library's.
  for (uint32_t y = 0; y < kHeight; y += 97) {
    // Checks the blue sample of every 97th row, 31 rows in all. As 97 is 6 times 16 plus 1,
    // successive rows fall one place further down their strips, so each of the 16 positions is
    // covered.
    const uint8_t* s = bitmap.Scanline(int32_t(y));
    for (uint32_t x = 0; x < kWidth; ++x)
      if (s[x * 3] != f.pixels[(size_t(y) * kWidth + x) * 3 + 2]) return state.SkipWithError("pixels differ");
  }
}
BENCHMARK(BM_OwnLzwRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();

// The watermark library's own PNG and TIFF readers on a 12-megapixel picture,
// next to the codec's own work on the same data (inflating the image data),
// so what the reader adds (filters, conversion, one pass over the rows) shows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "platform/classes.h"
#include "watermark/decoders.h"
#include "watermark/png_picture.h"
#include "watermark/psd_picture.h"
#include "watermark/targa_picture.h"
#include "watermark/tiff_picture.h"

namespace {

// Times the watermark picture readers on synthetic 4000 x 3000 pictures held in memory, so no disk
// access enters the figures. One shared Files object builds every encoded picture on first use,
// along with the raw rows or packed data behind them. The reader benchmarks hand a whole file to
// one template, which loads it afresh each round. The inflate, copy and run-length decode
// benchmarks work on the same payload without the container format, so the gap between the two
// figures is the reader's own share.
constexpr int kWidth = 4000, kHeight = 3000;
using Bytes = std::vector<uint8_t>;

// Highest byte first, as PNG and PSD store numbers: 4000 (0x0FA0) goes out as 00 00 0F A0.
void put32be(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Lowest byte first, as Targa and the "II" kind of TIFF store numbers: 4000 goes out as A0 0F.
void put16le(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
  put16le(b, static_cast<uint16_t>(v));
  put16le(b, static_cast<uint16_t>(v >> 16));
}

// Smooth light with sensor-like noise, `channels` bytes per pixel; PNG rows
// get a filter byte (Sub) in front.
Bytes photoRows(int channels, bool filterBytes) {
  Bytes out;
  out.reserve(static_cast<size_t>(kWidth) * kHeight * channels + kHeight);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    // Filter type 0 is PNG's None: the row's bytes follow unchanged.
    if (filterBytes) out.push_back(0);
    for (int x = 0; x < kWidth; ++x) {
      // The fixed seed advances once per pixel, whatever the channel count, so the three- and
      // four-channel pictures carry the same colours and every run measures the same data. The top
      // byte's low four bits give noise from -8 to 7, shared by the pixel's colours.
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) & 15) - 8;
      const double base = 110 + 60 * std::sin(x * 0.004) * std::cos(y * 0.006);
      for (int c = 0; c < channels; ++c)
        out.push_back(c == 3 ? static_cast<uint8_t>(x & 0xFF) : static_cast<uint8_t>(std::clamp(static_cast<int>(base) + c * 25 + noise, 0, 255)));
    }
  }
  return out;
}

// Packs into a zlib stream, the wrapping that both PNG and TIFF compression 8 expect.
// compressBound gives the worst-case size, so the output fits; compress2 then overwrites size with
// the real length, and the buffer is cut to it.
Bytes deflate(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes z(size);
  compress2(z.data(), &size, raw.data(), raw.size(), 6);
  z.resize(size);
  return z;
}

// Holds the inputs for all benchmarks, built in dependency order: the rows come first, then their
// packed form, then the file around it. The Targa and PSD files reuse tiffRows, so these must be
// filled before them.
struct Files {
  Bytes pngRows, png, pngData, tiffRows, tiffDeflate, tiffDeflateData, tiffRaw;
  Files() {
    pngRows = photoRows(4, true);
    pngData = deflate(pngRows);
    png = {137, 80, 78, 71, 13, 10, 26, 10};
    // Appends one chunk to png: the length of the data alone, the four type letters without their
    // terminating zero, the data, then the checksum.
    auto chunk = [&](const char* type, const Bytes& data) {
      put32be(png, static_cast<uint32_t>(data.size()));
      png.insert(png.end(), type, type + 4);
      png.insert(png.end(), data.begin(), data.end());
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
      crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
      put32be(png, static_cast<uint32_t>(crc));
    };
    Bytes ihdr;
    put32be(ihdr, kWidth);
    put32be(ihdr, kHeight);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    // The chunks are slices of one zlib stream, not streams of their own; the last one takes
    // whatever is left below 65536 bytes.
    for (size_t i = 0; i < pngData.size(); i += 65536)
      chunk("IDAT", Bytes(pngData.begin() + static_cast<std::ptrdiff_t>(i),
                          pngData.begin() + static_cast<std::ptrdiff_t>(std::min(pngData.size(), i + 65536))));
    chunk("IEND", {});

    tiffRows = photoRows(3, false);
    tiffDeflateData = deflate(tiffRows);
    tiffDeflate = tiff(tiffDeflateData, 8);
    tiffRaw = tiff(tiffRows, 1);

    targaRaw = targa(tiffRows, false);
    TTargaRLEDecoder encoder(24);
    // Room for twice a row's 12,000 bytes plus two, 24,002 in all. The buffer is reused, so only
    // the n bytes Encode reports are appended.
    Bytes packed(2 * kWidth * 3 + 2);
    // Each row is encoded by its own call, so no run-length packet crosses a row boundary.
    for (int y = 0; y < kHeight; ++y) {
      const size_t n = encoder.Encode(std::span<const uint8_t>(tiffRows).subspan(size_t(y) * kWidth * 3, kWidth * 3),
                                      kWidth, packed);
      targaRleData.insert(targaRleData.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    }
    targaRle = targa(targaRleData, true);
    psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    // PSD puts height before width, the reverse of the other headers here.
    put32be(psd, kHeight);
    put32be(psd, kWidth);
    psd.insert(psd.end(), {0, 8, 0, 3});
    // Three zero lengths leave the colour mode, resource and layer sections empty; the two zero
    // bytes after them mark the image data as uncompressed.
    for (int i = 0; i < 3; ++i) put32be(psd, 0);
    psd.insert(psd.end(), {0, 0});
    // Planar: the interleaved rows' bytes serve as three planes.
    psd.insert(psd.end(), tiffRows.begin(), tiffRows.end());
  }
  // Builds an 18-byte header with no ID field or colour map, then the data as given. Type 10 is
  // run-length true colour, type 2 the plain form, so rle must match how data was coded.
  static Bytes targa(const Bytes& data, bool rle) {
    Bytes b = {0, 0, static_cast<uint8_t>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16le(b, kWidth);
    put16le(b, kHeight);
    b.insert(b.end(), {24, 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
  Bytes targaRaw, targaRleData, targaRle, psd;
  // One strip of the whole picture, little-endian RGB.
  static Bytes tiff(const Bytes& strip, uint16_t compression) {
    Bytes b = {'I', 'I', 42, 0};
    // The directory offset is written before the directory exists: 8 header bytes, the strip, and
    // 6 bytes for three 16-bit depths. The raw strip of 36,000,000 bytes puts it at 36,000,014.
    // Anything inserted ahead of the directory must be added to this sum.
    put32le(b, static_cast<uint32_t>(8 + strip.size() + 6));
    b.insert(b.end(), strip.begin(), strip.end());
    const uint32_t bitsAt = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 3; ++i) put16le(b, 8);
    struct E {
      uint16_t tag, type;
      uint32_t count, value;
    };
    // TIFF wants the tags in ascending order. A single 16-bit value can be written as 32 bits
    // because little-endian order keeps it in the field's first two bytes. Three depths do not fit
    // in four bytes, so tag 258 holds their offset instead.
    const E entries[] = {{256, 4, 1, kWidth},  {257, 4, 1, kHeight}, {258, 3, 3, bitsAt},
                         {259, 3, 1, compression}, {262, 3, 1, 2}, {273, 4, 1, 8},
                         {277, 3, 1, 3},        {279, 4, 1, static_cast<uint32_t>(strip.size())},
                         {284, 3, 1, 1}};
    put16le(b, static_cast<uint16_t>(std::size(entries)));
    for (const E& e : entries) {
      put16le(b, e.tag);
      put16le(b, e.type);
      put32le(b, e.count);
      put32le(b, e.value);
    }
    // A next-directory offset of zero ends the file's list of pictures.
    put32le(b, 0);
    return b;
  }
};

// Built on the first call. The benchmarks make that call before their timed loop, so the slow
// construction stays out of the figures.
Files& files() {
  static Files f;
  return f;
}

// Inflates in a single call, so out must already have the full unpacked size. The zeroed z_stream
// selects zlib's default allocator, and setting up and freeing the stream count towards the time.
void inflateInto(const Bytes& z, Bytes& out) {
  z_stream s{};
  inflateInit(&s);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_FINISH);
  inflateEnd(&s);
}

// The stream is rewound each round because the previous load moved its position. A new Reader per
// round makes its construction, allocation and destruction part of the measured time.
template <class Reader> void readPicture(benchmark::State& state, const Bytes& file) {
  TCustomMemoryStream ms;
  ms.SetPointer(file.data(), static_cast<int64_t>(file.size()));
  for (auto _ : state) {
    ms.SetPosition(0);
    Reader r;
    r.LoadFromStream(ms);
    benchmark::DoNotOptimize(r.ScanLine(kHeight - 1));
  }
}

void BM_PngRead(benchmark::State& state) { readPicture<TPNGGraphic>(state, files().png); }
void BM_PngInflateOnly(benchmark::State& state) {
  Bytes out(files().pngRows.size());
  for (auto _ : state) inflateInto(files().pngData, out);
}
void BM_TiffDeflateRead(benchmark::State& state) { readPicture<TTIFFGraphic>(state, files().tiffDeflate); }
void BM_TiffInflateOnly(benchmark::State& state) {
  Bytes out(files().tiffRows.size());
  for (auto _ : state) inflateInto(files().tiffDeflateData, out);
}
void BM_TiffUncompressedRead(benchmark::State& state) { readPicture<TTIFFGraphic>(state, files().tiffRaw); }
// The floor for the uncompressed TIFF: one copy of the same 36,000,000 bytes into a buffer
// allocated beforehand.
void BM_TiffCopyOnly(benchmark::State& state) {
  Bytes out(files().tiffRows.size());
  for (auto _ : state) {
    std::memcpy(out.data(), files().tiffRows.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_TargaRead(benchmark::State& state) { readPicture<TTargaGraphic>(state, files().targaRaw); }
void BM_TargaRleRead(benchmark::State& state) { readPicture<TTargaGraphic>(state, files().targaRle); }
// Decodes all rows in one call, though they were encoded one by one, into a buffer of the full
// unpacked size.
void BM_TargaRleDecodeOnly(benchmark::State& state) {
  Bytes out(files().tiffRows.size());
  TTargaRLEDecoder decoder(24);
  for (auto _ : state) benchmark::DoNotOptimize(decoder.Decode(files().targaRleData, out));
}
// The picture is loaded once outside the loop; each round saves to a new, empty stream, so the
// stream's growth is timed too.
void BM_TargaRleWrite(benchmark::State& state) {
  TCustomMemoryStream in;
  in.SetPointer(files().targaRaw.data(), static_cast<int64_t>(files().targaRaw.size()));
  TTargaGraphic picture;
  picture.LoadFromStream(in);
  for (auto _ : state) {
    TMemoryStream out;
    picture.SaveToStream(out);
    benchmark::DoNotOptimize(out.Size());
  }
}
void BM_PsdPlanarRead(benchmark::State& state) { readPicture<TPSDGraphic>(state, files().psd); }

}  // namespace

// Benchmarks run in the order registered, which prints a reader next to its codec-only
// counterpart.
BENCHMARK(BM_PngRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngInflateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffDeflateRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffInflateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffUncompressedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffCopyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRleRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRleDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaRleWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdPlanarRead)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

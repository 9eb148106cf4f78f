// PCX and Targa reading and writing of a 12-megapixel photo-like picture at
// 24 bits, plain and run-length coded, next to one pass over the same rows
// (copying them into a container of that size): what a filter costs beyond
// touching every row once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/formats/gif_filter.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/pcx_filter.h"
#include "imaging/io/formats/tga_filter.h"
#include "photo.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

enum class Format { Pcx, Tga };

TIEBitmap& Picture() {
  static TIEBitmap picture;
  if (picture.IsUnallocated()) FillPhoto(picture, kWidth, kHeight);
  return picture;
}

struct Progress {
  std::atomic<bool> aborting{false};
  TIOProgressRecord record;
  Progress() { record.Aborting = &aborting; }
};

void Write(Format format, bool runLength, TMemoryStream& out) {
  TIOParamsVals params(nullptr);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.PcxCompression = runLength;
  params.TgaCompressed = runLength;
  Progress p;
  if (format == Format::Pcx)
    WritePcxStream(out, Picture(), params, p.record);
  else
    WriteTgaStream(out, Picture(), params, nullptr, p.record);
}

void Read(Format format, TStream& in, TIEBitmap& into) {
  TIOParamsVals params(nullptr);
  Progress p;
  in.Seek(0, soFromBeginning);
  if (format == Format::Pcx) {
    ReadPcxStream(in, into, params, p.record);
  } else {
    std::unique_ptr<TIEMask> alpha;
    ReadTgaStream(in, into, params, p.record, alpha);
  }
}

void BM_Write(benchmark::State& state, Format format, bool runLength) {
  Picture();
  for (auto _ : state) {
    TMemoryStream out;
    Write(format, runLength, out);
    benchmark::DoNotOptimize(out.Size());
  }
}

void BM_Read(benchmark::State& state, Format format, bool runLength) {
  TMemoryStream file;
  Write(format, runLength, file);
  TIEBitmap into;
  for (auto _ : state) {
    Read(format, file, into);
    benchmark::DoNotOptimize(into.Scanline(0));
  }
  state.counters["file_MB"] = static_cast<double>(file.Size()) / 1e6;
}

// The floor: every row copied once into a container that already exists.
void BM_OnePassOverRows(benchmark::State& state) {
  TIEBitmap& source = Picture();
  TIEBitmap into;
  into.Allocate(kWidth, kHeight, ie24RGB);
  const size_t rowBytes = static_cast<size_t>(kWidth) * 3;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) std::memcpy(into.Scanline(y), source.Scanline(y), rowBytes);
    benchmark::DoNotOptimize(into.Scanline(0));
  }
}

// GIF of the picture with an alpha channel: quantizing to 255 colours, the
// transparent index where alpha is below 255, and the LZW coding.
void BM_GifWriteWithAlpha(benchmark::State& state) {
  static TIEBitmap picture;
  if (picture.IsUnallocated()) {
    picture.Assign(&Picture());
    TIEBitmap* alpha = picture.GetAlphaBitmap();
    for (int y = 0; y < kHeight; ++y) std::memset(alpha->Scanline(y), (y / 8) % 2 ? 255 : 0, kWidth);
  }
  for (auto _ : state) {
    TMemoryStream out;
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 8;
    Progress p;
    WriteGifStream(out, picture, params, p.record);
    benchmark::DoNotOptimize(out.Size());
  }
}

BENCHMARK(BM_OnePassOverRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, PcxPlain, Format::Pcx, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, PcxRunLength, Format::Pcx, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, PcxPlain, Format::Pcx, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, PcxRunLength, Format::Pcx, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, TgaPlain, Format::Tga, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, TgaRunLength, Format::Tga, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, TgaPlain, Format::Tga, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, TgaRunLength, Format::Tga, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifWriteWithAlpha)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Photoshop and JPEG 2000 reading and writing of a 12-megapixel photo-like
// picture, next to their floors: one pass over the rows plus the PackBits
// coding of every channel row (Photoshop), and the codec library's own
// encoding and decoding of the same picture with the same settings, without
// our streams and conversions (JPEG 2000, as its command-line tools do).
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/formats/jpeg2000_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "photo.h"
#include "platform/byte_reader.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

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

// The compression alone: every row the file holds (the picture as its own
// layer with an opaque alpha channel, then the merged picture) gathered and
// PackBits-coded.
void BM_PsdPackBitsOnly(benchmark::State& state) {
  TIEBitmap& source = Picture();
  std::vector<uint8_t> row(kWidth);
  for (auto _ : state) {
    TByteWriter out;
    for (int c : {-1, 0, 1, 2, 0, 1, 2})
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* s = source.Scanline(y);
        if (c < 0)
          std::fill(row.begin(), row.end(), uint8_t(255));
        else
          for (int x = 0; x < kWidth; ++x) row[x] = s[3 * x + 2 - c];
        EncodePackBitsRow(row, out);
      }
    benchmark::DoNotOptimize(out.Size());
  }
}

// The expansion alone: the merged picture's rows unpacked from memory.
void BM_PsdUnpackOnly(benchmark::State& state) {
  TIEBitmap& source = Picture();
  std::vector<uint8_t> row(kWidth);
  TByteWriter packed;
  std::vector<uint16_t> counts;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* s = source.Scanline(y);
      for (int x = 0; x < kWidth; ++x) row[x] = s[3 * x + 2 - c];
      const size_t before = packed.Size();
      EncodePackBitsRow(row, packed);
      counts.push_back(static_cast<uint16_t>(packed.Size() - before));
    }
  for (auto _ : state) {
    const uint8_t* in = packed.Data().data();
    for (uint16_t n : counts) {
      const uint8_t* end = in + n;
      size_t o = 0;
      while (in < end && o < row.size()) {
        const int h = static_cast<int8_t>(*in++);
        if (h >= 0) {
          std::memcpy(row.data() + o, in, static_cast<size_t>(h) + 1);
          o += static_cast<size_t>(h) + 1;
          in += h + 1;
        } else if (h != -128) {
          std::memset(row.data() + o, *in++, static_cast<size_t>(1 - h));
          o += static_cast<size_t>(1 - h);
        }
      }
      in = end;
      benchmark::DoNotOptimize(row.data());
      benchmark::ClobberMemory();
    }
  }
}

void WritePsd(TMemoryStream& out) {
  TIOParamsVals params(nullptr);
  Progress p;
  std::vector<TPsdLayer> none;
  WritePsdStream(out, params, p.record, none, Picture());
}

void BM_PsdWrite(benchmark::State& state) {
  Picture();
  for (auto _ : state) {
    TMemoryStream out;
    WritePsd(out);
    benchmark::DoNotOptimize(out.Size());
  }
}

void BM_PsdRead(benchmark::State& state) {
  TMemoryStream file;
  WritePsd(file);
  TIEBitmap into;
  for (auto _ : state) {
    file.SetPosition(0);
    TIOParamsVals params(nullptr);
    Progress p;
    ReadPsdStream(file, into, params, nullptr, p.record);
    benchmark::DoNotOptimize(into.Scanline(0));
  }
  state.counters["file_MB"] = static_cast<double>(file.Size()) / 1e6;
}

// The same document through the I/O component, as a batch reads it: the
// merged picture, and of its one layer only the transparency.
void BM_PsdReadOneLayerThroughIO(benchmark::State& state) {
  IERegisterFormatFilters();
  TMemoryStream file;
  WritePsd(file);
  TIEBitmap into;
  TDudarEzIO io;
  io.AttachBitmap(&into);
  for (auto _ : state) {
    file.SetPosition(0);
    io.LoadFromStream(file);
    if (io.Aborting()) state.SkipWithError("the document did not read");
    benchmark::DoNotOptimize(into.Scanline(0));
  }
}

// The merged picture with its one layer decoded whole (colour and alpha, then
// turned into RGB), as a reader that wants the layer itself pays.
void BM_PsdReadWithWholeLayer(benchmark::State& state) {
  TMemoryStream file;
  WritePsd(file);
  TIEBitmap into;
  for (auto _ : state) {
    file.SetPosition(0);
    TIOParamsVals params(nullptr);
    Progress p;
    std::vector<TPsdLayer> layers;
    ReadPsdStream(file, into, params, &layers, p.record);
    benchmark::DoNotOptimize(into.Scanline(0));
  }
}

// --- JPEG 2000 ---------------------------------------------------------------
void WriteJ2k(TMemoryStream& out) {
  TIOParamsVals params(nullptr);
  Progress p;
  WriteJpeg2000Stream(out, Picture(), params, j2kCodeStream, p.record);
}

void BM_J2kWrite(benchmark::State& state) {
  Picture();
  for (auto _ : state) {
    TMemoryStream out;
    WriteJ2k(out);
    benchmark::DoNotOptimize(out.Size());
  }
}

void BM_J2kRead(benchmark::State& state) {
  TMemoryStream file;
  WriteJ2k(file);
  TIEBitmap into;
  for (auto _ : state) {
    file.SetPosition(0);
    TIOParamsVals params(nullptr);
    Progress p;
    ReadJpeg2000Stream(file, into, params, p.record);
    benchmark::DoNotOptimize(into.Scanline(0));
  }
  state.counters["file_MB"] = static_cast<double>(file.Size()) / 1e6;
}

opj_image_t* CodecImage() {
  opj_image_cmptparm_t cp[3] = {};
  for (auto& c : cp) {
    c.dx = c.dy = 1;
    c.w = kWidth;
    c.h = kHeight;
    c.prec = 8;
  }
  opj_image_t* img = opj_image_create(3, cp, OPJ_CLRSPC_SRGB);
  img->x1 = kWidth;
  img->y1 = kHeight;
  TIEBitmap& b = Picture();
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* s = b.Scanline(y);
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) img->comps[c].data[size_t(y) * kWidth + x] = s[3 * x + 2 - c];
  }
  return img;
}

std::string TempName() { return (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) + "/jp2bench.j2k"; }

// The codec's own encoding of the picture it already holds, to a file.
void BM_CodecEncodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    opj_image_t* img = CodecImage();
    state.ResumeTiming();
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    p.tcp_rates[0] = 0;
    p.tcp_mct = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &p, img);
    opj_stream_t* s = opj_stream_create_default_file_stream(TempName().c_str(), OPJ_FALSE);
    opj_start_compress(codec, img, s);
    opj_encode(codec, s);
    opj_end_compress(codec, s);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
  }
}

// The codec's own decoding of a file into its components.
void BM_CodecDecodeOnly(benchmark::State& state) {
  {
    TMemoryStream file;
    WriteJ2k(file);
    file.SaveToFile(TempName());
  }
  for (auto _ : state) {
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_setup_decoder(codec, &p);
    opj_stream_t* s = opj_stream_create_default_file_stream(TempName().c_str(), OPJ_TRUE);
    opj_image_t* img = nullptr;
    opj_read_header(s, codec, &img);
    opj_decode(codec, s, img);
    opj_end_decompress(codec, s);
    benchmark::DoNotOptimize(img->comps[0].data);
    opj_image_destroy(img);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
  }
  std::remove(TempName().c_str());
}

BENCHMARK(BM_OnePassOverRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdPackBitsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdUnpackOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdReadOneLayerThroughIO)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdReadWithWholeLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecEncodeOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_J2kWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CodecDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_J2kRead)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

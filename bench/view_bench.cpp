// Painting a 1920 x 1080 view of a 6000 x 4000 picture at 33 %, 100 % and
// 250 % next to one resample of the visible region with the view's filter;
// merging 10 full-HD layers with transparency next to 10 alpha blends of
// that size; layers made for each paint (rotated, magnifiers) and text
// effects on a picture far smaller than the text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "batch/text_renderer.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/core/render.h"
#include "imaging/io/image_io.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/image_view.h"

namespace {

constexpr TResampleFilter kFilter = rfFastLinear;

struct Startup {
  Startup() {
    IERegisterProcessingStartup();
    IERegisterImageIOStartup();
    IERegisterViewStartup();
    StaticInitialize();
  }
};

// A gradient, so that no filter meets a flat picture.
void Paint(TIEBitmap& b, int32_t seed) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(x + seed);
      row[3 * x + 1] = static_cast<uint8_t>(y * 3);
      row[3 * x + 2] = static_cast<uint8_t>(x ^ y);
    }
  }
}

struct PaintScene {
  Startup startup;
  TDudarEzView view;
  PaintScene() {
    view.SetOffScreen(true);
    view.SetBorderStyle(bsNone);
    view.SetBounds(0, 0, 1920, 1080);
    view.SetZoomFilter(kFilter);
    view.GetIEBitmap()->Allocate(6000, 4000, ie24RGB);
    Paint(*view.GetIEBitmap(), 0);
    view.Update();
  }
};

PaintScene& paintScene() {
  static PaintScene s;
  return s;
}

void BM_PaintView(benchmark::State& state) {
  PaintScene& s = paintScene();
  s.view.SetZoom(static_cast<double>(state.range(0)));
  s.view.ScrollTo(700, 500);
  s.view.Paint();
  for (auto _ : state) {
    // A paint renders only a back buffer marked out of date.
    s.view.InvalidateRectEx(Rect(0, 0, 1920, 1080));
    s.view.Paint();
    benchmark::DoNotOptimize(s.view.GetBackBuffer()->Scanline(0));
  }
}
BENCHMARK(BM_PaintView)->Arg(33)->Arg(100)->Arg(250)->Unit(benchmark::kMillisecond);

// The floor: the visible region resampled once to the size it is shown at.
void BM_ResampleVisible(benchmark::State& state) {
  PaintScene& s = paintScene();
  s.view.SetZoom(static_cast<double>(state.range(0)));
  s.view.ScrollTo(700, 500);
  s.view.Paint();
  const TResampleFilter filter = state.range(0) == 100 ? rfNone : kFilter;
  for (auto _ : state) {
    auto r = IEResampleRegion(*s.view.GetIEBitmap(), s.view.GetSrcX(), s.view.GetSrcY(), s.view.GetSrcWidth(),
                              s.view.GetSrcHeight(),
                              s.view.GetDestWidth(), s.view.GetDestHeight(), filter, false, false);
    benchmark::DoNotOptimize(r.get());
  }
}
BENCHMARK(BM_ResampleVisible)->Arg(33)->Arg(100)->Arg(250)->Unit(benchmark::kMillisecond);

std::unique_ptr<TDudarEzView> LayerStack() {
  auto v = std::make_unique<TDudarEzView>();
  v->SetLegacyBitmap(false);
  v->GetIEBitmap()->Allocate(1920, 1080, ie24RGB);
  Paint(*v->GetIEBitmap(), 0);
  for (int32_t i = 1; i <= 10; ++i) {
    v->AddLayer();
    Paint(*v->GetIEBitmap(), i * 20);
    v->CurrentLayer().SetTransparency(100 + i * 10);
    v->GetIEBitmap()->GetAlphaBitmap()->Fill(200);
    v->GetIEBitmap()->AlphaChannel()->SetAllOpaque(false);
  }
  return v;
}

void BM_MergeLayers(benchmark::State& state) {
  Startup startup;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = LayerStack();
    state.ResumeTiming();
    v->MergeLayers();
    benchmark::DoNotOptimize(v->GetIEBitmap()->Scanline(0));
  }
}
BENCHMARK(BM_MergeLayers)->Unit(benchmark::kMillisecond);

void BM_RenderLayersTo(benchmark::State& state) {
  Startup startup;
  auto v = LayerStack();
  TIEBitmap out(1920, 1080, ie24RGB);
  for (auto _ : state) {
    v->RenderLayersTo(out);
    benchmark::DoNotOptimize(out.Scanline(0));
  }
}
BENCHMARK(BM_RenderLayersTo)->Unit(benchmark::kMillisecond);

void BM_TenAlphaBlends(benchmark::State& state) {
  Startup startup;
  TIEBitmap base(1920, 1080, ie24RGB), top(1920, 1080, ie24RGB);
  Paint(base, 0);
  Paint(top, 40);
  top.GetAlphaBitmap()->Fill(200);
  top.AlphaChannel()->SetAllOpaque(false);
  for (auto _ : state) {
    for (int32_t i = 0; i < 10; ++i)
      top.RenderTo(&base, nullptr, nullptr, 0, 0, 1920, 1080, 0, 0, 1920, 1080, true, false, 150, rfNone, true, 0);
    benchmark::DoNotOptimize(base.Scanline(0));
  }
}
BENCHMARK(BM_TenAlphaBlends)->Unit(benchmark::kMillisecond);

// Layers made for each paint, in a 200 x 200 window: a layer of N x N turned
// 30 degrees, and a magnifier drawn at N pixels a side. A paint makes only
// the part the window shows, whatever N.
std::unique_ptr<TDudarEzView> SmallWindow() {
  auto v = std::make_unique<TDudarEzView>();
  v->SetOffScreen(true);
  v->SetBorderStyle(bsNone);
  v->SetBounds(0, 0, 200, 200);
  v->GetIEBitmap()->Allocate(1000, 1000, ie24RGB);
  Paint(*v->GetIEBitmap(), 0);
  v->AddLayer();
  return v;
}

// Paints a window of w x h once, then once an iteration, all of it out of date.
void paintEach(benchmark::State& state, TDudarEzView& v, int32_t w = 200, int32_t h = 200) {
  v.Update();
  v.Paint();
  for (auto _ : state) {
    v.InvalidateRectEx(Rect(0, 0, w, h));
    v.Paint();
    benchmark::DoNotOptimize(v.GetBackBuffer()->Scanline(0));
  }
}

void BM_PaintRotatedLayer(benchmark::State& state) {
  Startup startup;
  auto v = SmallWindow();
  const auto side = static_cast<int32_t>(state.range(0));
  TIELayer& L = v->LayerAt(1);
  L.Bitmap()->Allocate(side, side, ie24RGB);
  Paint(*L.Bitmap(), 30);
  L.SetPosX(-side / 2);
  L.SetPosY(-side / 2);
  L.SetRotation(30);
  paintEach(state, *v);
}
BENCHMARK(BM_PaintRotatedLayer)->Arg(3000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_PaintLargeMagnifier(benchmark::State& state) {
  Startup startup;
  auto v = SmallWindow();
  const auto side = static_cast<int32_t>(state.range(0));
  TIELayer& L = v->LayerAt(1);
  L.Bitmap()->Allocate(64, 64, ie24RGB);
  L.SetWidth(side);
  L.SetHeight(side);
  L.SetPosX(100 - side / 2);
  L.SetPosY(100 - side / 2);
  L.SetMagnify({.Enabled = true, .Rate = 2, .Source = 1});
  paintEach(state, *v);
}
BENCHMARK(BM_PaintLargeMagnifier)->Arg(12000)->Arg(100000)->Unit(benchmark::kMillisecond);

// "Hello watermark" at size 3000 over a 100 x 100 picture with one effect on
// (0 mirrors, 1 spray, 2 stretched texture, 3 gradient, 4 noise, 5 a tiled
// texture of one pixel): the mask is made for the part of the text the
// picture shows.
void BM_TextEffectOverPicture(benchmark::State& state) {
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(100, 100);
  TCanvas& c = picture.Canvas();
  c.Brush().Style = bsClear;
  c.Font().SetName("DejaVu Sans");
  c.Font().SetSize(3000);
  TIAFontEx font(&c);
  font.SetQuality(0);
  TBitmap tile;
  tile.SetPixelFormat(pf24bit);
  tile.SetSize(16, 16);
  switch (state.range(0)) {
    case 0: font.Effect().SetHorzMirror(true), font.Effect().SetVertMirror(true); break;
    case 1: font.Effect().SetSpray(10); break;
    case 2:
      font.Effect().Texture().SetEnabled(true);
      font.Effect().Texture().SetMode(tmStretched);
      font.Effect().Texture().Picture().Assign(&tile);
      break;
    case 3: font.Effect().Gradual().SetEnabled(true); break;
    case 5:
      tile.SetSize(1, 1);
      font.Effect().Texture().SetEnabled(true);
      font.Effect().Texture().SetMode(tmTiled);
      font.Effect().Texture().Picture().Assign(&tile);
      break;
    default: font.Effect().SetNoise(30); break;
  }
  for (auto _ : state) {
    font.TextOutEx(-500, -800, u"Hello watermark");
    benchmark::DoNotOptimize(picture.ScanLine(0));
  }
}
BENCHMARK(BM_TextEffectOverPicture)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A vector object of 20,000 points zigzagging between the top and the bottom
// of a 4000 x 4000 picture (near-vertical edges of 4000 rows, a pen of 1),
// painted in a 1920 x 1080 window at 100 % and at 25 %: a paint costs the
// edges' part in the window, not the whole polyline.
void BM_PaintZigzagObject(benchmark::State& state) {
  Startup startup;
  TDudarEzVect v;
  v.SetOffScreen(true);
  v.SetBorderStyle(bsNone);
  v.SetBounds(0, 0, 1920, 1080);
  v.GetIEBitmap()->Allocate(4000, 4000, ie24RGB);
  v.GetIEBitmap()->Fill(0xFFFFFF);
  TIEVObject zig;
  zig.Kind = ievkPolyline;
  zig.X1 = 0, zig.Y1 = 0, zig.X2 = 3999, zig.Y2 = 3999;
  for (int32_t i = 0; i < 20000; ++i) zig.PolylinePoints.push_back({i / 5, i % 2 ? 3999 : 0});
  zig.PolylineBounds = {0, 0, 3999, 3999};
  zig.PenColor = 0;
  v.AddObjectRecord(zig);
  v.SetZoom(static_cast<double>(state.range(0)));
  v.ScrollTo(1000, 1000);
  paintEach(state, v, 1920, 1080);
}
BENCHMARK(BM_PaintZigzagObject)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A 1920 x 1080 window around a small picture with a chessboard background
// of 1-pixel squares, drawn with a hatched brush (not the plain fast path).
void BM_PaintHatchedChessboard(benchmark::State& state) {
  Startup startup;
  TDudarEzView v;
  v.SetOffScreen(true);
  v.SetBorderStyle(bsNone);
  v.SetBounds(0, 0, 1920, 1080);
  v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
  v.SetBackgroundStyle(iebsChessboard);
  v.SetChessboardSize(static_cast<int32_t>(state.range(0)));
  v.SetChessboardBrushStyle(bsCross);
  paintEach(state, v, 1920, 1080);
}
BENCHMARK(BM_PaintHatchedChessboard)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A justified memo 200,000 pixels wide whose first line holds "a " alone
// (the word after it is wider than the box): its stretched gap crosses the
// 1920 x 1080 window at 100 % and runs far past it.
void BM_PaintWideJustifiedMemo(benchmark::State& state) {
  Startup startup;
  TDudarEzVect v;
  v.SetOffScreen(true);
  v.SetBorderStyle(bsNone);
  v.SetBounds(0, 0, 1920, 1080);
  v.GetIEBitmap()->Allocate(4000, 1000, ie24RGB);
  v.GetIEBitmap()->Fill(0xFFFFFF);
  TIEVObject memo;
  memo.Kind = ievkMemo;
  memo.X1 = 0, memo.Y1 = 100, memo.X2 = 200000, memo.Y2 = 400;
  memo.Text = "a " + std::string(40000, 'b');
  memo.TextAlign = 3;
  memo.Font = v.TemplateObject().Font;
  v.AddObjectRecord(memo);
  v.SetZoom(100);
  paintEach(state, v, 1920, 1080);
}
BENCHMARK(BM_PaintWideJustifiedMemo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// 100 rulers of 30,000 pixels (about 80,000 ticks and 8,000 labels each, in
// millimetres) ten pixels apart, from the left of a 2000 x 1100 picture far
// past its right side, painted in a 1920 x 1080 window at 100 %: a paint
// costs the ticks the window shows.
void BM_PaintLongRulers(benchmark::State& state) {
  Startup startup;
  TDudarEzVect v;
  v.SetOffScreen(true);
  v.SetBorderStyle(bsNone);
  v.SetBounds(0, 0, 1920, 1080);
  v.GetIEBitmap()->Allocate(2000, 1100, ie24RGB);
  v.GetIEBitmap()->Fill(0xFFFFFF);
  TIEVObject ruler;
  ruler.Kind = ievkRuler;
  ruler.RulerType = 0;
  ruler.RulerUnit = ieuMILLIMETERS;
  ruler.Font = v.TemplateObject().Font;
  ruler.PenColor = 0;
  for (int32_t i = 0; i < 100; ++i) {
    ruler.X1 = 10, ruler.Y1 = 20 + 10 * i, ruler.X2 = 30010, ruler.Y2 = 20 + 10 * i;
    v.AddObjectRecord(ruler);
  }
  v.SetZoom(100);
  paintEach(state, v, 1920, 1080);
}
BENCHMARK(BM_PaintLongRulers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

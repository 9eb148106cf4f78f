#include "imaging/view/view/transition_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/view/image_view.h"
#include "platform/runtime.h"

namespace {

constexpr int32_t kBlock = 8;  // side of the random blocks

// Area-averaging stretch of one 24-bit picture (rows of blue, green, red)
// into a rectangle of another; enlarging repeats the nearest pixel.
void HalftoneStretch(const std::vector<uint8_t*>& src, int32_t sw, int32_t sh, const std::vector<uint8_t*>& dst,
                     int32_t dw, int32_t dh, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  for (int32_t j = std::max(0, -y); j < h && y + j < dh; ++j) {
    const int64_t y0 = int64_t(j) * sh / h;
    const int64_t y1 = std::max(y0 + 1, int64_t(j + 1) * sh / h);
    uint8_t* out = dst[size_t(y + j)];
    for (int32_t i = std::max(0, -x); i < w && x + i < dw; ++i) {
      const int64_t x0 = int64_t(i) * sw / w;
      const int64_t x1 = std::max(x0 + 1, int64_t(i + 1) * sw / w);
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* p = src[size_t(sy)] + 3 * x0;
        for (int64_t sx = x0; sx < x1; ++sx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const uint64_t n = uint64_t((y1 - y0) * (x1 - x0));
      uint8_t* q = out + 3 * int64_t(x + i);
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
}

// The centred box of effects 27 to 30 at step s.
TRect CentredBox(int32_t w, int32_t h, int32_t s) {
  const int32_t left = w / 2 - static_cast<int32_t>((int64_t(s) * (w / 2)) >> 10);
  const int32_t top = h / 2 - static_cast<int32_t>((int64_t(s) * (h / 2)) >> 10);
  return Rect(left, top, left + static_cast<int32_t>((int64_t(s) * w) >> 10),
              top + static_cast<int32_t>((int64_t(s) * h) >> 10));
}

int32_t Part(int32_t s, int32_t size) { return static_cast<int32_t>((int64_t(s) * size) >> 10); }

}  // namespace

TIETransitionEffects::TIETransitionEffects(TDudarEzView* owner) : Owner(owner), Clock(GetTickCount) {
  FromBitmap = std::make_unique<TBitmap>();
  ToBitmap = std::make_unique<TBitmap>();
  FrameBitmap = std::make_unique<TBitmap>();
  for (TBitmap* b : {FromBitmap.get(), ToBitmap.get(), FrameBitmap.get()}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(1, 1);
  }
}

TIETransitionEffects::~TIETransitionEffects() = default;

void TIETransitionEffects::resizeAll(int32_t width, int32_t height) {
  for (TBitmap* b : {FromBitmap.get(), ToBitmap.get(), FrameBitmap.get()}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(width, height);
  }
  frameWidth_ = width;
  frameHeight_ = height;
}

void TIETransitionEffects::buildRows() {
  auto rows = [](TBitmap& b, std::vector<uint8_t*>& out) {
    out.resize(static_cast<size_t>(b.Height()));
    for (int32_t y = 0; y < b.Height(); ++y) out[size_t(y)] = b.ScanLine(y);
  };
  rows(*FromBitmap, FromRows);
  rows(*ToBitmap, ToRows);
  rows(*FrameBitmap, FrameRows);
}

void TIETransitionEffects::SetFromPicture(TIEBitmap& picture) {
  Stop();
  const int32_t w = std::max(picture.Width(), 1), h = std::max(picture.Height(), 1);
  FromBitmap->SetPixelFormat(pf24bit);
  FromBitmap->SetSize(w, h);
  TIEBitmap target;
  target.WrapTBitmap(FromBitmap.get(), false);
  target.Fill(Owner->Background());
  picture.DrawIntoTBitmap(FromBitmap.get(), 0, 0, picture.Width(), picture.Height(), 0, 0, picture.Width(),
                          picture.Height(), 255, rfNone, 0);
}

void TIETransitionEffects::Start(TIEBitmap& picture, uint8_t effect, int32_t duration, TIETransitionTiming timing,
                                 bool updateOnStop) {
  // No painter exists for these: the run would never end and would keep the
  // view's paint lock for good.
  if (effect == 0 || effect > EffectCount) return;
  Stop();
  followPanZoomSource();
  const int32_t w = FromBitmap->Width(), h = FromBitmap->Height();
  ToBitmap->SetPixelFormat(pf24bit);
  ToBitmap->SetSize(w, h);
  FrameBitmap->SetPixelFormat(pf24bit);
  FrameBitmap->SetSize(w, h);
  frameWidth_ = w;
  frameHeight_ = h;
  {
    TIEBitmap target;
    target.WrapTBitmap(ToBitmap.get(), false);
    target.Fill(Owner->Background());
  }
  picture.DrawIntoTBitmap(ToBitmap.get(), 0, 0, picture.Width(), picture.Height(), 0, 0, picture.Width(),
                          picture.Height(), 255, rfNone, 0);
  buildRows();
  Effect = effect;
  Duration = duration;
  Timing = timing;
  UpdateOnStop = updateOnStop;
  Step = 0;
  PixelsDone = 0;
  FrameCount = 0;
  // The host's clock may free the view, and the run with it.
  const auto life = life_.Weak();
  const uint32_t start = Clock();
  if (life.expired()) return;
  StartTick = start;
  Owner->LockPaint();
  Running = true;
  Timer.Enabled = true;
}

void TIETransitionEffects::Stop() {
  if (!Running || Effect == 0) return;
  Timer.Enabled = false;
  Running = false;
  // The row addresses would point into the pixels freed by the resize.
  FromRows.clear();
  ToRows.clear();
  FrameRows.clear();
  resizeAll(1, 1);
  const auto life = life_.Weak();
  Owner->UnlockPaintEx();
  if (UpdateOnStop) Owner->Update();
  if (life.expired()) return;
  if (OnTransitionStop) OnTransitionStop(Owner);
}

int32_t TIETransitionEffects::StepAt(uint32_t elapsed, int32_t duration, TIETransitionTiming timing) {
  const long double r = static_cast<long double>(elapsed) / duration;
  long double v = 0;
  switch (timing) {
    case iettLinear: v = r * 1024; break;
    case iettExponential: v = std::exp(5 * r - 2.718L) / 10 * 1024; break;
    case iettLogarithmic: v = (std::log(10 * r) + 2.718L) / 5 * 1024; break;
  }
  // The logarithm starts below zero (and at minus infinity at 0 ms); a
  // zero duration gives no number at all. The painters take 0..1024 only.
  return TruncClamp(v, 0, StepDone);
}

void TIETransitionEffects::Tick() {
  if (!Running) return;
  const auto life = life_.Weak();
  if (OnTransitionStep) OnTransitionStep(Owner, Step);
  // The handler may have freed the view, and the run with it, or stopped it.
  if (life.expired() || !Running) return;
  // A handler (or the host between ticks) that resized a picture of the run
  // ends it: its frames were made for the pictures as they were.
  if (!picturesFit()) {
    Stop();
    return;
  }
  ++FrameCount;
  PaintFrame();
  showOnView(*FrameBitmap);
  // The host's clock may free the view, and the run with it, or stop it.
  const uint32_t now = Clock();
  if (life.expired() || !Running) return;
  const uint32_t e = now - StartTick;
  if (Duration <= 0 || e >= static_cast<uint32_t>(Duration)) {
    if (UpdateOnStop && Effect != 31) showOnView(*ToBitmap);
    Stop();
    if (life.expired()) return;
  }
  Step = StepAt(e, Duration, Timing);
}

void TIETransitionEffects::showOnView(TBitmap& picture) {
  if (picture.PixelFormat() != pf24bit) return;
  // What the window shows: the view's paint leaves it alone while the run
  // holds the paint lock.
  std::unique_ptr<TIEBitmap>& window = Owner->WindowBitmap;
  if (!window) window = std::make_unique<TIEBitmap>();
  const int32_t cw = std::max(Owner->GetClientWidthForView(), 1), ch = std::max(Owner->GetClientHeightForView(), 1);
  if (window->Width() != cw || window->Height() != ch || window->PixelFormat() != ie24RGB) {
    // Without the memory the window keeps what it showed: the frame is skipped.
    if (!window->Allocate(cw, ch, ie24RGB)) return;
    window->SetLocation(ieTBitmap);
  }
  const int32_t w = std::min({picture.Width(), cw, window->Width()});
  const int32_t h = std::min({picture.Height(), ch, window->Height()});
  for (int32_t y = 0; y < h; ++y) std::memcpy(window->Scanline(y), picture.ScanLine(y), size_t(w) * 3);
}

void TIETransitionEffects::drawFrom() {
  for (int32_t y = 0; y < frameHeight_; ++y)
    std::memcpy(FrameRows[size_t(y)], FromRows[size_t(y)], size_t(FrameBitmap->RowLength()));
}

// Copies the area (x, y, w, h) of a source picture to the frame at (dx, dy),
// cut to both pictures.
void TIETransitionEffects::copyArea(const std::vector<uint8_t*>& src, int32_t x, int32_t y, int32_t w, int32_t h,
                                    int32_t dx, int32_t dy) {
  int64_t sx = x, sy = y, tx = dx, ty = dy, cw = w, ch = h;
  const int64_t W = frameWidth_, H = frameHeight_;
  if (sx < 0) { cw += sx; tx -= sx; sx = 0; }
  if (sy < 0) { ch += sy; ty -= sy; sy = 0; }
  if (tx < 0) { cw += tx; sx -= tx; tx = 0; }
  if (ty < 0) { ch += ty; sy -= ty; ty = 0; }
  cw = std::min({cw, W - sx, W - tx});
  ch = std::min({ch, H - sy, H - ty});
  if (cw <= 0 || ch <= 0) return;
  for (int64_t j = 0; j < ch; ++j)
    std::memcpy(FrameRows[size_t(ty + j)] + 3 * tx, src[size_t(sy + j)] + 3 * sx, size_t(cw) * 3);
}

// frame := (a x (1024 - weightB) + b x weightB) >> 10 per byte; b is a
// picture, or the colour when b is null.
void TIETransitionEffects::blendWith(const std::vector<uint8_t*>& a, const std::vector<uint8_t*>* b, TRGB colour,
                                     int32_t weightB) {
  const uint32_t wb = static_cast<uint32_t>(weightB), wa = 1024 - wb;
  const uint8_t c[3] = {colour.b, colour.g, colour.r};
  const size_t n = size_t(frameWidth_) * 3;
  for (int32_t y = 0; y < frameHeight_; ++y) {
    const uint8_t* pa = a[size_t(y)];
    const uint8_t* pb = b ? (*b)[size_t(y)] : nullptr;
    uint8_t* out = FrameRows[size_t(y)];
    for (size_t i = 0; i < n; ++i) {
      const uint32_t vb = pb ? pb[i] : c[i % 3];
      out[i] = static_cast<uint8_t>((pa[i] * wa + vb * wb) >> 10);
    }
  }
}

void TIETransitionEffects::redColumn(int32_t x) {
  if (x < 0 || x >= frameWidth_) return;
  for (int32_t y = 0; y < frameHeight_; ++y) {
    uint8_t* p = FrameRows[size_t(y)] + 3 * int64_t(x);
    p[0] = 0;
    p[1] = 0;
    p[2] = 255;
  }
}

void TIETransitionEffects::redRow(int32_t y) {
  if (y < 0 || y >= frameHeight_) return;
  uint8_t* p = FrameRows[size_t(y)];
  for (int32_t x = 0; x < frameWidth_; ++x, p += 3) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 255;
  }
}

void TIETransitionEffects::stretchInto(const std::vector<uint8_t*>& src, int32_t x, int32_t y, int32_t w, int32_t h) {
  HalftoneStretch(src, frameWidth_, frameHeight_, FrameRows, frameWidth_, frameHeight_, x, y, w, h);
}

bool TIETransitionEffects::picturesFit() const {
  auto fits = [this](const TBitmap& b) {
    return b.Width() == frameWidth_ && b.Height() == frameHeight_ && b.PixelFormat() == pf24bit;
  };
  return fits(*FromBitmap) && fits(*ToBitmap) && fits(*FrameBitmap);
}

void TIETransitionEffects::PaintFrame() {
  const int32_t W = frameWidth_, H = frameHeight_;
  if (W <= 0 || H <= 0 || FrameRows.size() != size_t(H) || FromRows.size() != size_t(H) ||
      ToRows.size() != size_t(H))
    return;
  // Rows taken at the start are the pictures' only while nobody gave them
  // new storage since: taken again, and nothing drawn into a picture whose
  // size or format changed.
  if (!picturesFit()) return;
  buildRows();
  const int32_t s = std::clamp(Step, 0, StepDone);
  const TRGB bg = IEColorToRGB(Owner->Background());
  const size_t rowLen = size_t(FrameBitmap->RowLength());
  switch (Effect) {
    case 1: blendWith(FromRows, &ToRows, bg, s); break;
    case 2: blendWith(FromRows, nullptr, bg, s); break;
    case 3: blendWith(ToRows, nullptr, bg, StepDone - s); break;
    case 4:
      if (s < 512) blendWith(FromRows, nullptr, bg, 2 * s);
      else blendWith(ToRows, nullptr, bg, StepDone - (2 * s - 1024));
      break;
    case 5:
    case 6: {
      if (s == 0) drawFrom();
      const int32_t x = Part(s, W);
      copyArea(ToRows, 0, 0, x, H, 0, 0);
      if (Effect == 6) redColumn(x);
      break;
    }
    case 7:
    case 8: {
      // Both counts are rounded: x + n can pass the right edge by one, which
      // copyArea cuts off.
      const int32_t x = static_cast<int32_t>(Round(static_cast<long double>(W) * (1024 - s) / 1024));
      const int32_t n = static_cast<int32_t>(Round(static_cast<long double>(s) * W / 1024));
      if (s == 0) drawFrom();
      copyArea(ToRows, x, 0, n, H, x, 0);
      if (Effect == 8) redColumn(x);
      break;
    }
    case 9:
    case 10: {
      if (s == 0) drawFrom();
      const int32_t y = static_cast<int32_t>(Round(static_cast<long double>(s) * H / 1024));
      copyArea(ToRows, 0, 0, W, y, 0, 0);
      if (Effect == 10) redRow(y);
      break;
    }
    case 11:
    case 12: {
      const int32_t y = static_cast<int32_t>(Round(static_cast<long double>(H) * (1024 - s) / 1024));
      const int32_t n = static_cast<int32_t>(Round(static_cast<long double>(s) * H / 1024));
      if (s == 0) drawFrom();
      copyArea(ToRows, 0, y, W, n, 0, y);
      if (Effect == 12) redRow(y);
      break;
    }
    case 13:
    case 14:
    case 15:
    case 16: {
      if (s == 0) drawFrom();
      const int32_t ox = Part(1024 - s, W), oy = Part(1024 - s, H);
      const int32_t x = Effect == 13 || Effect == 15 ? -ox : ox;
      const int32_t y = Effect == 13 || Effect == 14 ? -oy : oy;
      copyArea(ToRows, 0, 0, W, H, x, y);
      break;
    }
    case 17:
    case 18:
    case 19:
    case 20: {
      const bool toFirst = Effect <= 18;
      const int32_t c = toFirst ? Part(s, W) : Part(1024 - s, W);
      const std::vector<uint8_t*>& first = toFirst ? ToRows : FromRows;
      const std::vector<uint8_t*>& second = toFirst ? FromRows : ToRows;
      const bool lastOfFirst = Effect == 17 || Effect == 19;
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* out = FrameRows[size_t(y)];
        const uint8_t* a = first[size_t(y)] + (lastOfFirst ? 3 * int64_t(W - c) : 0);
        std::memcpy(out, a, size_t(c) * 3);
        std::memcpy(out + 3 * int64_t(c), second[size_t(y)], size_t(W - c) * 3);
      }
      break;
    }
    case 21:
    case 22:
    case 23:
    case 24: {
      const bool toFirst = Effect <= 22;
      const int32_t k = toFirst ? Part(s, H) : Part(1024 - s, H);
      const std::vector<uint8_t*>& first = toFirst ? ToRows : FromRows;
      const std::vector<uint8_t*>& second = toFirst ? FromRows : ToRows;
      const bool lastOfFirst = Effect == 21 || Effect == 23 || Effect == 24;
      const bool shiftSecond = Effect != 24;
      for (int32_t i = 0; i < H; ++i) {
        const uint8_t* row = i < k ? first[size_t(lastOfFirst ? H - k + i : i)]
                                   : second[size_t(shiftSecond ? i - k : i)];
        std::memcpy(FrameRows[size_t(i)], row, rowLen);
      }
      break;
    }
    case 25: {
      if (s == 0) {
        drawFrom();
        break;
      }
      const int32_t n = static_cast<int32_t>(Round(static_cast<long double>(W) * s * (s / 180.0L) / 1024));
      for (int32_t y = 0; y < H; ++y)
        for (int32_t i = PixelsDone; i < n; ++i) {
          const int32_t x = Random(W);
          std::memcpy(FrameRows[size_t(y)] + 3 * int64_t(x), ToRows[size_t(y)] + 3 * int64_t(x), 3);
        }
      PixelsDone = n;
      break;
    }
    case 26: {
      if (s == 0) {
        drawFrom();
        break;
      }
      const int32_t n = static_cast<int32_t>(
          Round(static_cast<long double>(s) * ((int64_t(W) * H) / 64) * (s / 180.0L) / 1024));
      for (int32_t i = PixelsDone; i < n; ++i) {
        const int32_t x = Random(W) & ~(kBlock - 1), y = Random(H) & ~(kBlock - 1);
        // Blocks at the right and bottom edges of a picture whose size is
        // not a multiple of 8 are cut to it.
        copyArea(ToRows, x, y, kBlock, kBlock, x, y);
      }
      PixelsDone = n;
      break;
    }
    case 27: {
      if (s == 0) drawFrom();
      const TRect r = CentredBox(W, H, s);
      copyArea(ToRows, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, r.Left, r.Top);
      break;
    }
    case 28: {
      for (int32_t y = 0; y < H; ++y) std::memcpy(FrameRows[size_t(y)], ToRows[size_t(y)], rowLen);
      const TRect r = CentredBox(W, H, 1024 - s);
      copyArea(FromRows, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, r.Left, r.Top);
      break;
    }
    case 29: {
      if (s == 0) drawFrom();
      const TRect r = CentredBox(W, H, s);
      stretchInto(ToRows, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
      break;
    }
    case 30: {
      for (int32_t y = 0; y < H; ++y) std::memcpy(FrameRows[size_t(y)], ToRows[size_t(y)], rowLen);
      const TRect r = CentredBox(W, H, 1024 - s);
      stretchInto(FromRows, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
      break;
    }
    case 31: panZoom(s); break;
    default: break;  // no effect: the frame is shown as it is
  }
}

void TIETransitionEffects::followPanZoomSource() {
  if (PanZoomSource == panZoomKnown_) {
    if (PanZoomSource && panZoomLife_.expired()) {
      PanZoomSource = nullptr;
      panZoomKnown_ = nullptr;
    }
    return;
  }
  // A source set since: alive when it was given.
  panZoomKnown_ = PanZoomSource;
  panZoomLife_ = PanZoomSource ? PanZoomSource->LifeToken() : std::weak_ptr<void>();
}

void TIETransitionEffects::panZoom(int32_t s) {
  followPanZoomSource();
  // Without a picture to pan over there is nothing to draw.
  if (!PanZoomSource || PanZoomSource->Width() <= 0 || PanZoomSource->Height() <= 0) return;
  const int32_t W = frameWidth_, H = frameHeight_;
  auto side = [s](int32_t a, int32_t b) {
    return static_cast<int64_t>(Trunc(a - static_cast<long double>(s) * (int64_t(a) - b) / 1024));
  };
  int64_t left = side(PanZoomStart.Left, PanZoomEnd.Left), top = side(PanZoomStart.Top, PanZoomEnd.Top);
  int64_t width = side(PanZoomStart.Right, PanZoomEnd.Right) - left;
  int64_t height = side(PanZoomStart.Bottom, PanZoomEnd.Bottom) - top;
  const int64_t sw = PanZoomSource->Width(), sh = PanZoomSource->Height();
  bool clamped = false;
  if (left < 0) { width += left; left = 0; clamped = true; }
  if (width > sw) { width = sw; clamped = true; }
  if (top < 0) { height += top; top = 0; clamped = true; }
  if (height > sh) { height = sh; clamped = true; }
  // An area that starts inside the picture but runs past its edge is cut
  // there too, so the source is never read outside.
  if (left + width > sw) { width = sw - left; clamped = true; }
  if (top + height > sh) { height = sh - top; clamped = true; }
  if (width <= 0 || height <= 0) return;
  int64_t dx = 0, dy = 0, dw = W, dh = H;
  if (clamped) {
    if (static_cast<long double>(width) / W > static_cast<long double>(height) / H) {
      dw = W;
      dh = Round(static_cast<long double>(height) * W / width);
    } else {
      dw = Round(static_cast<long double>(width) * H / height);
      dh = H;
    }
    dx = Trunc(W / 2.0L - dw / 2.0L);
    dy = Trunc(H / 2.0L - dh / 2.0L);
    TIEBitmap frame;
    frame.WrapTBitmap(FrameBitmap.get(), false);
    Owner->PaintBackground(frame, TRect{});
  }
  PanZoomSource->DrawIntoTBitmap(FrameBitmap.get(), int32_t(dx), int32_t(dy), int32_t(dw), int32_t(dh), int32_t(left),
                                 int32_t(top), int32_t(width), int32_t(height), 255, rfNone, 0);
}

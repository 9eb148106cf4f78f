#include "batch/text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "platform/held_changes.h"
#include "platform/runtime.h"

namespace {
// A font height or a position times the supersampling factor, held within
// int: a font or a place set from outside may be anything.
int Scaled(int64_t v, int n) {
  return static_cast<int>(std::clamp<int64_t>(v * n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Brought to the nearest integer, halves to even.
int nearest(double v) { return RoundClamp(v, INT32_MIN, INT32_MAX); }

std::vector<TRGBQuad>& greyPaletteStore() {
  static std::vector<TRGBQuad> palette;
  return palette;
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The columns [x0, x1) of a row of width w placed at x that fall inside a
// bitmap of width bw; worked out wide, as x may be any int.
std::pair<int, int> shownColumns(int64_t x, int w, int bw) {
  return {static_cast<int>(std::clamp<int64_t>(-x, 0, w)), static_cast<int>(std::clamp<int64_t>(bw - x, 0, w))};
}

// Reads the canvas bitmap's pixel as blue, green, red bytes; outside the
// bitmap nothing is read.
void readCanvasPixels(TBitmap& src, int x, int y, TBitmap& work) {
  const int w = work.Width(), h = work.Height();
  for (int r = 0; r < h; ++r) {
    const int64_t wideY = int64_t(y) + r;
    if (wideY < 0 || wideY >= src.Height()) continue;
    const int sy = static_cast<int>(wideY);
    uint8_t* d = work.ScanLine(r);
    const auto [x0, x1] = shownColumns(x, w, src.Width());
    if (x0 >= x1) continue;
    if (src.PixelFormat() == pf24bit) {
      std::memcpy(d + 3 * x0, src.ScanLine(sy) + 3 * (x + x0), static_cast<size_t>(x1 - x0) * 3);
    } else if (src.PixelFormat() == pf32bit) {
      const uint8_t* s = src.ScanLine(sy) + 4 * (x + x0);
      for (int i = x0; i < x1; ++i, s += 4) std::memcpy(d + 3 * i, s, 3);
    } else {
      for (int i = x0; i < x1; ++i) {
        const uint32_t c = ColorToRGB(src.PixelColor(x + i, sy));
        d[3 * i] = GetBValue(c);
        d[3 * i + 1] = GetGValue(c);
        d[3 * i + 2] = GetRValue(c);
      }
    }
  }
}

void writeCanvasPixels(const TBitmap& work, TBitmap& dst, int x, int y) {
  const int w = work.Width(), h = work.Height();
  for (int r = 0; r < h; ++r) {
    const int64_t wideY = int64_t(y) + r;
    if (wideY < 0 || wideY >= dst.Height()) continue;
    const int dy = static_cast<int>(wideY);
    const uint8_t* s = work.ScanLine(r);
    const auto [x0, x1] = shownColumns(x, w, dst.Width());
    if (x0 >= x1) continue;
    if (dst.PixelFormat() == pf24bit) {
      std::memcpy(dst.ScanLine(dy) + 3 * (x + x0), s + 3 * x0, static_cast<size_t>(x1 - x0) * 3);
    } else if (dst.PixelFormat() == pf32bit) {
      uint8_t* d = dst.ScanLine(dy) + 4 * (x + x0);
      for (int i = x0; i < x1; ++i, d += 4) std::memcpy(d, s + 3 * i, 3);
    } else {
      for (int i = x0; i < x1; ++i)
        dst.SetPixelColor(x + i, dy, static_cast<TColor>(RGB(s[3 * i + 2], s[3 * i + 1], s[3 * i])));
    }
  }
}

// The canvas font, replaced by a copy with another escapement for a while;
// the font's host hears nothing of it.
class EscapementGuard {
public:
  EscapementGuard(TCanvas* canvas, int angle) : canvas_(angle != 0 ? canvas : nullptr) {
    if (!canvas_) return;
    quiet_.emplace(canvas_->Font());
    saved_.Assign(&canvas_->Font());
    canvas_->Font().SetOrientation(angle * 10);
  }
  ~EscapementGuard() {
    if (canvas_) canvas_->Font().Assign(&saved_);
  }

private:
  TCanvas* canvas_;
  TFont saved_;
  std::optional<TQuietChanges> quiet_;
};
}  // namespace

// ---------------------------------------------------------------------------
TRotatedExtent RotatedExtent(int width, int height, double angle) {
  const double s = std::sin(-angle), c = std::cos(-angle);
  const double a = width / 2.0, b = height / 2.0;
  const TPoint p[4] = {
      {nearest(b * s - a * c), nearest(-a * s - b * c)},
      {nearest(a * c + b * s), nearest(a * s - b * c)},
      {nearest(-a * c - b * s), nearest(b * c - a * s)},
      {nearest(a * c - b * s), nearest(a * s + b * c)},
  };
  int minX = p[0].X, maxX = p[0].X, minY = p[0].Y, maxY = p[0].Y;
  for (const auto& q : p) {
    minX = std::min(minX, q.X);
    maxX = std::max(maxX, q.X);
    minY = std::min(minY, q.Y);
    maxY = std::max(maxY, q.Y);
  }
  // Corners of a box near the ends of int lie further apart than an int holds.
  auto fit = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  TRotatedExtent r;
  r.Size = {fit(int64_t(maxX) - minX), fit(int64_t(maxY) - minY)};
  r.Offset = {fit(r.Size.cx / 2 + int64_t(p[0].X)), fit(r.Size.cy / 2 + int64_t(p[0].Y))};
  return r;
}

const std::vector<TRGBQuad>& GreyPalette() {
  auto& p = greyPaletteStore();
  if (p.empty()) TextRendererStartup();
  return p;
}

void TextRendererStartup() {
  auto& p = greyPaletteStore();
  p.resize(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    p[i] = TRGBQuad{v, v, v, 0};
  }
}

void TextRendererShutdown() { greyPaletteStore().clear(); }

// ---------------------------------------------------------------------------
// Mask
// ---------------------------------------------------------------------------
void TIAMask::Assign(const TPersistent* source) {
  if (auto* m = dynamic_cast<const TIAMask*>(source)) {
    width_ = m->width_;
    height_ = m->height_;
    stride_ = m->stride_;
    quality_ = m->quality_;
    offset_ = m->offset_;
    data_ = m->data_;
    return;
  }
  TPersistent::Assign(source);
}

int TIAMask::Factor() const {
  switch (quality_) {
    case 0: return 4;
    case 1: return 3;
    case 2: return 2;
    default: return 1;
  }
}

// A mask is a picture's worth of bytes: one past the bitmaps' limit is
// refused as they refuse it, and the mask stays as it was.
void TIAMask::SetSize(int width, int height) {
  const int64_t w = std::max(width, 0), h = std::max(height, 0);
  const int64_t stride = (w + 3) / 4 * 4;
  if (stride > INT32_MAX || uint64_t(stride) * uint64_t(h) > TBitmap::MaxPixelBytes())
    throw EOutOfMemory(rtl_msg::OutOfMemory);
  data_.assign(static_cast<size_t>(stride * h), 0);
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  stride_ = static_cast<int>(stride);
}

uint8_t* TIAMask::GetLine(int n) {
  if (n < 0 || n >= height_) throw EInvalidLine("Invalid line!");
  return data_.data() + static_cast<size_t>(height_ - 1 - n) * stride_;
}

const uint8_t* TIAMask::GetLine(int n) const { return const_cast<TIAMask*>(this)->GetLine(n); }

TRotatedExtent TIAMask::MeasureText(const std::u16string& text) {
  TRotatedExtent r{};
  offset_ = {};
  TCanvas* canvas = owner_ ? owner_->Canvas() : nullptr;
  if (!canvas) return r;
  const int n = Factor();
  TBitmap scratch;
  scratch.SetSize(1, 1);
  TCanvas& sc = scratch.Canvas();
  TLogFontA lf = canvas->Font().GetLogFont();
  lf.lfHeight = Scaled(lf.lfHeight, n);
  lf.lfWidth = Scaled(lf.lfWidth, n);
  sc.Font().SetLogFont(lf);
  const TSize big = sc.TextExtentW(text);
  int cx = (big.cx + n - 1) / n, cy = (big.cy + n - 1) / n;
  if ((canvas->Font().Style() & fsItalic) && !text.empty())
    cx += nearest(static_cast<double>(cx) / static_cast<double>(text.size()) * 0.3);
  const int escapement = canvas->Font().Orientation();
  if (escapement != 0) {
    r = RotatedExtent(cx, cy, escapement * M_PI / 1800.0);
    offset_ = r.Offset;
  } else {
    r.Size = {cx, cy};
  }
  return r;
}

void TIAMask::RenderMask(const std::u16string& text, TSize size, TPoint point) {
  SetSize(size.cx, size.cy);
  TCanvas* canvas = owner_ ? owner_->Canvas() : nullptr;
  if (!canvas || width_ == 0 || height_ == 0) return;
  const int n = Factor();
  // Two-level ink on black at n times the size; the box filter makes the
  // coverage. The text is drawn in bands of mask lines, each band into its
  // own rows moved up by the band's place: the work picture of a whole mask
  // is n * n times the mask's pixels at four bytes each, many times the
  // picture the text lands on.
  // 32-bit rows let the canvas draw straight into them.
  const int workW = Scaled(width_, n);
  const int64_t workRowBytes = std::max<int64_t>(1, int64_t(workW) * 4 * n);
  const int bandLines = static_cast<int>(std::clamp<int64_t>(kBandBytes / workRowBytes, 1, height_));
  TBitmap work;
  work.SetPixelFormat(pf32bit);
  TLogFontA lf = canvas->Font().GetLogFont();
  lf.lfHeight = Scaled(lf.lfHeight, n);
  lf.lfWidth = Scaled(lf.lfWidth, n);
  int x = Scaled(point.X, n), y = Scaled(point.Y, n);
  if (canvas->Font().Orientation() != 0) {
    x = Scaled(int64_t(x) + int64_t(offset_.X) * n, 1);
    y = Scaled(int64_t(y) + int64_t(offset_.Y) * n, 1);
  }

  TCanvas& wc = work.Canvas();
  wc.AntiAlias = false;
  // Only the red byte is read: the canvas need not keep the fourth.
  wc.KeepsFourthByte = false;
  wc.Font().SetLogFont(lf);
  wc.Font().SetColor(clWhite);
  wc.Brush().Style = bsClear;
  uint8_t block[16];
  for (int top = 0; top < height_; top += bandLines) {
    const int lines = std::min(bandLines, height_ - top);
    work.SetSize(workW, lines * n);
    for (int r = 0; r < lines * n; ++r) std::memset(work.ScanLine(r), 0, size_t(workW) * 4);
    wc.TextOutW(x, Scaled(int64_t(y) - int64_t(top) * n, 1), text);
    for (int line = 0; line < lines; ++line) {
      uint8_t* out = GetLine(top + line);
      const uint8_t* rows[4];
      for (int k = 0; k < n; ++k) rows[k] = work.ScanLine(line * n + k);
      if (n == 4) {
        // The box filter of 4 summed in place: every sample counts alike.
        for (int i = 0; i < width_; ++i) {
          int sum = 0;
          for (int r = 0; r < 4; ++r) {
            const uint8_t* q = rows[r] + 16 * size_t(i) + 2;
            sum += q[0] + q[4] + q[8] + q[12];
          }
          out[i] = static_cast<uint8_t>(sum >> 4);
        }
        continue;
      }
      for (int i = 0; i < width_; ++i) {
        // Red byte of each work pixel: 0 or 255.
        for (int r = 0; r < n; ++r)
          for (int c = 0; c < n; ++c) block[r * n + c] = rows[r][4 * (i * n + c) + 2];
        out[i] = ShrinkBlock(block, n);
      }
    }
  }
}

uint8_t TIAMask::ShrinkBlock(const uint8_t* v, int n) {
  int sum = 0;
  switch (n) {
    case 4:
      for (int k = 0; k < 16; ++k) sum += v[k];
      return static_cast<uint8_t>(sum >> 4);
    case 3:
      // Two opposite corners count half, each halved value rounded down.
      sum = v[0] + v[1] + v[2] / 2 + v[3] + v[4] + v[5] + v[6] / 2 + v[7] + v[8];
      return static_cast<uint8_t>(sum >> 3);
    case 2: return static_cast<uint8_t>((v[0] + v[1] + v[2] + v[3]) >> 2);
    default: return v[0];
  }
}

void TIAMask::Render(const std::u16string& text) {
  const TRotatedExtent m = MeasureText(text);
  RenderMask(text, m.Size, {0, 0});
}

void TIAMask::OutlineMask() {
  if (height_ < 3 || width_ < 3) return;
  TIAMask copy;
  copy.Assign(this);
  for (int n = 1; n < height_ - 1; ++n) {
    const uint8_t* u = copy.GetLine(n - 1);
    const uint8_t* m = copy.GetLine(n);
    const uint8_t* d = copy.GetLine(n + 1);
    uint8_t* out = GetLine(n);
    for (int i = 1; i < width_ - 1; ++i)
      out[i] = static_cast<uint8_t>((std::abs(d[i] - u[i]) + std::abs(m[i + 1] - m[i - 1]) +
                                     std::abs(d[i - 1] - u[i + 1]) + std::abs(d[i + 1] - u[i - 1])) /
                                    4);
  }
}

void TIAMask::BlurMask(uint8_t strength) {
  if (width_ == 0 || height_ == 0) return;
  // A strength past 100 is the full blur, not the low byte of its weight
  // (120 gives 306, which would be a faint 50).
  const auto k = static_cast<uint8_t>(std::min(nearest(strength * 255.0 / 100.0), 255));
  TIAMask copy;
  copy.Assign(this);
  // Offsets that leave the mask are clamped to its edge.
  for (int n = 0; n < height_; ++n) {
    const uint8_t* lines[5];
    for (int o = -2; o <= 2; ++o) lines[o + 2] = copy.GetLine(std::clamp(n + o, 0, height_ - 1));
    uint8_t* out = GetLine(n);
    for (int i = 0; i < width_; ++i) {
      int sum = 0;
      for (int r = 0; r < 5; ++r)
        for (int o = -2; o <= 2; ++o) sum += lines[r][std::clamp(i + o, 0, width_ - 1)];
      const int blurred = nearest(sum / 25.0);
      const int p = out[i];
      out[i] = k == 255 ? static_cast<uint8_t>(blurred)
                        : static_cast<uint8_t>(p + static_cast<int>(std::floor((blurred - p) * k / 256.0)));
    }
  }
}

void TIAMask::SprayMask(int amount) {
  if (width_ == 0 || height_ == 0) return;
  // Held where amount + 1 and twice the scatter fit an int; a negative
  // amount scatters nothing and draws the same numbers as 0.
  const int range = std::clamp(amount, 0, (std::numeric_limits<int>::max() - 1) / 2) + 1;
  for (int n = 0; n < height_; ++n) {
    uint8_t* out = GetLine(n);
    for (int i = 0; i < width_; ++i) {
      const int c = Random(range);
      const int col = static_cast<int>(std::clamp<int64_t>(int64_t(i) + c - Random(2 * c), 0, width_ - 1));
      const int line = static_cast<int>(std::clamp<int64_t>(int64_t(n) + c - Random(2 * c), 0, height_ - 1));
      out[i] = GetLine(line)[col];
    }
  }
}

void TIAMask::HorzMirror() {
  for (int n = 0; n < height_; ++n) std::reverse(GetLine(n), GetLine(n) + width_);
}

void TIAMask::VertMirror() {
  for (int n = 0; n < height_ / 2; ++n) std::swap_ranges(GetLine(n), GetLine(n) + stride_, GetLine(height_ - 1 - n));
}

// ---------------------------------------------------------------------------
// Blend
// ---------------------------------------------------------------------------
TIABlend::TIABlend(TIAFont* owner)
    : owner_(owner), fore_(std::make_unique<TBitmap>()), work_(std::make_unique<TBitmap>()) {
  fore_->SetPixelFormat(pf24bit);
  work_->SetPixelFormat(pf24bit);
}

void TIABlend::Assign(const TPersistent* source) {
  if (auto* b = dynamic_cast<const TIABlend*>(source)) {
    fore_->Assign(b->fore_.get());
    return;
  }
  TPersistent::Assign(source);
}

void TIABlend::BlendColor(int x, int y, TColor color, uint8_t alpha, const TIAMask& mask) {
  blend(x, y, alpha, mask, nullptr, ColorToRGB(color));
}

void TIABlend::BlendBitmap(int x, int y, uint8_t alpha, const TIAMask& mask) {
  if (fore_->Width() != mask.Width() || fore_->Height() != mask.Height() || fore_->PixelFormat() != pf24bit)
    throw EInvalidForeBmp("Invalid foreground bitmap!");
  blend(x, y, alpha, mask, fore_.get(), 0);
}

void TIABlend::blend(int x, int y, uint8_t alpha, const TIAMask& mask, const TBitmap* fore, uint32_t rgb) {
  TCanvas* canvas = owner_ ? owner_->Canvas() : nullptr;
  if (!canvas || !canvas->Bitmap() || mask.Width() == 0 || mask.Height() == 0) return;
  const int w = mask.Width(), h = mask.Height();
  const int kk = alpha * 256 / 100;
  const int cr = GetRValue(rgb), cg = GetGValue(rgb), cb = GetBValue(rgb);
  const bool solid = canvas->Brush().Style == bsSolid;
  const uint32_t brush = ColorToRGB(canvas->Brush().Color);
  // Through a few rows at a time: a copy of the whole box is another
  // picture as large as the one the text lands on.
  const int bandRows = static_cast<int>(std::clamp<int64_t>(TIAMask::kBandBytes / (int64_t(w) * 3), 1, h));
  work_->SetPixelFormat(pf24bit);
  for (int top = 0; top < h; top += bandRows) {
    const int rows = std::min(bandRows, h - top);
    work_->SetSize(w, rows);
    const int bandY = static_cast<int>(std::clamp<int64_t>(int64_t(y) + top, std::numeric_limits<int>::min(),
                                                           std::numeric_limits<int>::max()));
    if (solid) {
      for (int r = 0; r < rows; ++r) {
        uint8_t* p = work_->ScanLine(r);
        for (int i = 0; i < w; ++i, p += 3) {
          p[0] = GetBValue(brush);
          p[1] = GetGValue(brush);
          p[2] = GetRValue(brush);
        }
      }
    } else {
      readCanvasPixels(*canvas->Bitmap(), x, bandY, *work_);
    }
    for (int r = 0; r < rows; ++r) {
      const uint8_t* m = mask.GetLine(top + r);
      uint8_t* p = work_->ScanLine(r);
      const uint8_t* f = fore ? fore->ScanLine(top + r) : nullptr;
      for (int i = 0; i < w; ++i, p += 3) {
        const int v = m[i] * kk;
        const int b = f ? f[3 * i] : cb, g = f ? f[3 * i + 1] : cg, red = f ? f[3 * i + 2] : cr;
        // Full weight is tested first, so no opacity wraps into "no ink".
        if (v >= 65280) {
          p[0] = static_cast<uint8_t>(b);
          p[1] = static_cast<uint8_t>(g);
          p[2] = static_cast<uint8_t>(red);
          continue;
        }
        if ((v & 0xFF00) == 0) continue;
        const int wgt = (v >> 8) & 255;
        p[0] = static_cast<uint8_t>(p[0] + (((b - p[0]) * wgt) >> 8));
        p[1] = static_cast<uint8_t>(p[1] + (((g - p[1]) * wgt) >> 8));
        p[2] = static_cast<uint8_t>(p[2] + (((red - p[2]) * wgt) >> 8));
      }
    }
    writeCanvasPixels(*work_, *canvas->Bitmap(), x, bandY);
  }
}

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------
TIAFont::TIAFont(TCanvas* canvas)
    : canvas_(canvas), mask_(std::make_unique<TIAMask>(this)), blend_(std::make_unique<TIABlend>(this)) {}

TIAFont::~TIAFont() = default;

TSize TIAFont::TextExtent(const std::u16string& text) { return mask_->MeasureText(text).Size; }

TIAFontEx::TIAFontEx(TCanvas* canvas) : TIAFont(canvas), effect_(std::make_unique<TIAEffect>()) {}

TIAFontEx::~TIAFontEx() = default;

TSize TIAFontEx::TextExtent(const std::u16string& text) {
  if (!canvas_) return {};
  TSize size;
  {
    EscapementGuard esc(canvas_, effect_->Angle());
    size = mask_->MeasureText(text).Size;
  }
  if (effect_->Shadow().Enabled()) {
    size.cx += std::abs(effect_->Shadow().OffsetX());
    size.cy += std::abs(effect_->Shadow().OffsetY());
  }
  return size;
}

void TIAFontEx::TextOutEx(int x, int y, const std::u16string& text) {
  if (text.empty() || !canvas_) return;
  EscapementGuard esc(canvas_, effect_->Angle());
  TIAShadow& shadow = effect_->Shadow();
  // Wide: a shadow's offset moves a text placed at the integer ends past them.
  int64_t tx = x, ty = y, sx = x, sy = y;
  if (shadow.Enabled()) {
    const int64_t ox = shadow.OffsetX(), oy = shadow.OffsetY();
    tx += ox < 0 ? -ox : 0;
    ty += oy < 0 ? -oy : 0;
    sx += ox > 0 ? ox : 0;
    sy += oy > 0 ? oy : 0;
  }
  // Only the part of the mask that can land on the canvas is rendered: a
  // large text on a small picture costs what the picture holds. The part
  // keeps a margin for every step that reads neighbours (outline, spray,
  // blur); the mirrors take their part from the other end of the text, and
  // the fills follow the whole box, so a visible pixel is the one the whole
  // mask would give. Spray scatters at random: cut, it draws other numbers.
  TIATexture& texture = effect_->Texture();
  const bool textured = texture.Enabled() && texture.Picture().Graphic() && !texture.Picture().Graphic()->Empty();
  const TRotatedExtent measured = mask_->MeasureText(text);
  const int fullW = measured.Size.cx, fullH = measured.Size.cy;
  TRect window{0, 0, fullW, fullH};
  if (canvas_->Bitmap()) {
    const bool blurred = effect_->Blur() != 0 || (shadow.Enabled() && shadow.Blur() != 0);
    const int64_t margin = (effect_->Outline() ? 1 : 0) + (blurred ? 2 : 0) + int64_t(std::max(0, int(effect_->Spray())));
    const int64_t cw = canvas_->Bitmap()->Width(), ch = canvas_->Bitmap()->Height();
    const int64_t left = std::min<int64_t>(tx, sx), top = std::min<int64_t>(ty, sy);
    const int64_t right = std::max<int64_t>(tx, sx), bottom = std::max<int64_t>(ty, sy);
    window.Left = static_cast<int>(std::clamp<int64_t>(-right - margin, 0, window.Right));
    window.Top = static_cast<int>(std::clamp<int64_t>(-bottom - margin, 0, window.Bottom));
    window.Right = static_cast<int>(std::clamp<int64_t>(cw - left + margin, window.Left, window.Right));
    window.Bottom = static_cast<int>(std::clamp<int64_t>(ch - top + margin, window.Top, window.Bottom));
  }
  TRect source = window;
  if (effect_->HorzMirror()) {
    source.Left = fullW - window.Right;
    source.Right = fullW - window.Left;
  }
  if (effect_->VertMirror()) {
    source.Top = fullH - window.Bottom;
    source.Bottom = fullH - window.Top;
  }
  mask_->RenderMask(text, {source.Right - source.Left, source.Bottom - source.Top}, {-source.Left, -source.Top});
  if (window.Right <= window.Left || window.Bottom <= window.Top) {
    // Nothing lands on the canvas; later draws still see the numbers they
    // would after the whole text's noise.
    if (effect_->Noise() != 0) RandomSkip(uint64_t(fullW) * uint64_t(fullH) * 3);
    return;
  }
  // A window that is not empty keeps both corners within a text's size of
  // the canvas, so they fit an int.
  auto corner = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  const int textX = corner(tx + window.Left), textY = corner(ty + window.Top);
  const int shadowX = corner(sx + window.Left), shadowY = corner(sy + window.Top);
  const TBoxPart part{fullW, fullH, window.Left, window.Top};
  if (effect_->Outline()) mask_->OutlineMask();
  if (effect_->Spray() != 0) mask_->SprayMask(effect_->Spray());
  if (effect_->HorzMirror()) mask_->HorzMirror();
  if (effect_->VertMirror()) mask_->VertMirror();

  const TBrushStyle brushStyle = canvas_->Brush().Style;
  struct BrushGuard {
    TCanvas* canvas;
    TBrushStyle style;
    bool active;
    ~BrushGuard() {
      if (active) canvas->Brush().Style = style;
    }
  } brushGuard{canvas_, brushStyle, shadow.Enabled()};

  const uint8_t alpha = effect_->Alpha();
  if (shadow.Enabled()) {
    // Only a blurred shadow needs a mask of its own.
    TIAMask blurred;
    if (shadow.Blur() != 0) {
      blurred.Assign(mask_.get());
      blurred.BlurMask(shadow.Blur());
    }
    // Past 255 the product is the most the opacity byte holds, not its low bits.
    blend_->BlendColor(shadowX, shadowY, shadow.Color(),
                       static_cast<uint8_t>(std::min(alpha * shadow.Alpha() / 100, 255)),
                       shadow.Blur() != 0 ? blurred : *mask_);
    canvas_->Brush().Style = bsClear;
  }
  if (effect_->Blur() != 0) mask_->BlurMask(effect_->Blur());

  TBitmap& fore = blend_->ForeBitmap();
  auto prepareFore = [&] {
    fore.SetPixelFormat(pf24bit);
    fore.SetSize(mask_->Width(), mask_->Height());
  };
  if (textured) {
    prepareFore();
    fillTexture(fore, part);
    if (effect_->Noise() != 0) addNoise(fore, effect_->Noise(), part);
    blend_->BlendBitmap(textX, textY, alpha, *mask_);
  } else if (effect_->Gradual().Enabled()) {
    prepareFore();
    fillGradient(fore, part);
    if (effect_->Noise() != 0) addNoise(fore, effect_->Noise(), part);
    blend_->BlendBitmap(textX, textY, alpha, *mask_);
  } else if (effect_->Noise() != 0) {
    prepareFore();
    fillNoise(fore, effect_->Noise(), part);
    blend_->BlendBitmap(textX, textY, alpha, *mask_);
  } else {
    blend_->BlendColor(textX, textY, canvas_->Font().Color(), alpha, *mask_);
  }
}

void TIAFontEx::FillGradient(TBitmap& fore) { fillGradient(fore, wholeBox(fore)); }
void TIAFontEx::FillNoise(TBitmap& fore, int amount) { fillNoise(fore, amount, wholeBox(fore)); }
void TIAFontEx::AddNoise(TBitmap& fore, int amount) { addNoise(fore, amount, wholeBox(fore)); }
void TIAFontEx::FillTexture(TBitmap& fore) { fillTexture(fore, wholeBox(fore)); }

void TIAFontEx::fillGradient(TBitmap& fore, const TBoxPart& box) {
  const int w = fore.Width(), h = fore.Height();
  if (w == 0 || h == 0 || box.Width <= 0 || box.Height <= 0) return;
  const TIAGradual& g = effect_->Gradual();
  const TGradualStyle style = g.Style();
  const bool alongWidth = style == gsLeftToRight || style == gsRightToLeft || style == gsCenterToLR;
  const bool centre = style == gsCenterToLR || style == gsCenterToTB;
  const bool forward = style == gsLeftToRight || style == gsTopToBottom;
  const int len = alongWidth ? box.Width : box.Height;
  const uint32_t from = ColorToRGB(forward ? g.StartColor() : g.EndColor());
  const uint32_t to = ColorToRGB(forward ? g.EndColor() : g.StartColor());
  const int steps = centre ? (len + 1) / 2 : len;
  std::vector<uint8_t> line(static_cast<size_t>(len) * 3);
  for (int i = 0; i < steps; ++i) {
    auto chan = [&](int f, int t) { return static_cast<uint8_t>(f + int64_t(i) * (t - f) / steps); };
    uint8_t* e = &line[3 * size_t(i)];
    e[0] = chan(GetBValue(from), GetBValue(to));
    e[1] = chan(GetGValue(from), GetGValue(to));
    e[2] = chan(GetRValue(from), GetRValue(to));
    if (centre) std::memcpy(&line[3 * size_t(len - 1 - i)], e, 3);
  }
  // The foreground's first column and row within the line.
  const int first = alongWidth ? box.Left : box.Top;
  const int shown = alongWidth ? w : h;
  if (first < 0 || int64_t(first) + shown > len) return;
  const uint8_t* part = line.data() + 3 * size_t(first);
  for (int r = 0; r < h; ++r) {
    uint8_t* p = fore.ScanLine(r);
    if (alongWidth)
      std::memcpy(p, part, static_cast<size_t>(w) * 3);
    else
      for (int i = 0; i < w; ++i) std::memcpy(p + 3 * i, part + 3 * size_t(r), 3);
  }
}

namespace {
// Draws for a part of a box whose every pixel takes `perPixel` draws in row
// order: the numbers a pixel gets are those it gets when the whole box is
// drawn, and the generator ends where the whole box leaves it.
class BoxDraws {
public:
  BoxDraws(int64_t boxWidth, int64_t boxHeight, int perPixel)
      : start_(RandSeed()), width_(boxWidth), height_(boxHeight), per_(perPixel) {}
  ~BoxDraws() {
    RandSeed() = start_;
    RandomSkip(static_cast<uint64_t>(width_ * height_ * per_));
  }
  void SeekPixel(int64_t column, int64_t row) {
    RandSeed() = start_;
    RandomSkip(static_cast<uint64_t>((row * width_ + column) * per_));
  }

private:
  uint32_t start_;
  int64_t width_, height_;
  int per_;
};
}  // namespace

void TIAFontEx::fillNoise(TBitmap& fore, int amount, const TBoxPart& box) {
  const uint32_t c = ColorToRGB(canvas_ ? canvas_->Font().Color() : clBlack);
  BoxDraws draws(box.Width, box.Height, 3);
  for (int r = 0; r < fore.Height(); ++r) {
    draws.SeekPixel(box.Left, int64_t(box.Top) + r);
    uint8_t* p = fore.ScanLine(r);
    for (int i = 0; i < fore.Width(); ++i, p += 3) {
      p[2] = clampByte(GetRValue(c) + Random(amount) - amount / 2);
      p[1] = clampByte(GetGValue(c) + Random(amount) - amount / 2);
      p[0] = clampByte(GetBValue(c) + Random(amount) - amount / 2);
    }
  }
}

void TIAFontEx::addNoise(TBitmap& fore, int amount, const TBoxPart& box) {
  BoxDraws draws(box.Width, box.Height, 3);
  for (int r = 0; r < fore.Height(); ++r) {
    draws.SeekPixel(box.Left, int64_t(box.Top) + r);
    uint8_t* p = fore.ScanLine(r);
    for (int i = 0; i < fore.Width() * 3; ++i) p[i] = clampByte(p[i] + Random(amount) - amount / 2);
  }
}

void TIAFontEx::fillTexture(TBitmap& fore, const TBoxPart& box) {
  const int w = fore.Width(), h = fore.Height();
  const int W = box.Width, H = box.Height, ox = box.Left, oy = box.Top;
  const TColor fontColor = canvas_ ? canvas_->Font().Color() : clBlack;
  TCanvas& fc = fore.Canvas();
  fc.Brush().Style = bsSolid;
  fc.Brush().Color = fontColor;
  fc.FillRect(Rect(0, 0, w, h));
  TGraphic* g = effect_->Texture().Picture().Graphic();
  if (!g || g->Empty() || w == 0 || h == 0) return;
  const int pw = g->Width(), ph = g->Height();
  if (pw <= 0 || ph <= 0) return;
  switch (effect_->Texture().Mode()) {
    case tmTiled: {
      // Only the copies that reach the shown part.
      const int i0 = ox / pw, i1 = std::min(W / pw, (ox + w - 1) / pw);
      const int j0 = oy / ph, j1 = std::min(H / ph, (oy + h - 1) / ph);
      const int bpp = fore.PixelFormat() == pf32bit ? 4 : fore.PixelFormat() == pf24bit ? 3 : 0;
      // A small texture over a large mark would be drawn thousands of times
      // (a host's 1-pixel texture once a pixel): every copy lands on the
      // same plain font colour, so one is drawn and its pixels repeated,
      // where the copies cover the whole part.
      if (bpp != 0 && ox >= 0 && oy >= 0 && int64_t(i1 - i0 + 1) * (j1 - j0 + 1) > 64 && (int64_t(i1) + 1) * pw - ox >= w &&
          (int64_t(j1) + 1) * ph - oy >= h) {
        TBitmap tile;
        tile.SetPixelFormat(fore.PixelFormat());
        tile.SetSize(pw, ph);
        tile.Canvas().Brush().Style = bsSolid;
        tile.Canvas().Brush().Color = fontColor;
        tile.Canvas().FillRect(Rect(0, 0, pw, ph));
        tile.Canvas().Draw(0, 0, *g);
        for (int r = 0; r < h; ++r) {
          const uint8_t* from = tile.ScanLine((r + oy) % ph);
          uint8_t* to = fore.ScanLine(r);
          for (int c = 0, x = ox % pw; c < w; ++c, x = x + 1 == pw ? 0 : x + 1)
            std::memcpy(to + size_t(c) * bpp, from + size_t(x) * bpp, size_t(bpp));
        }
        break;
      }
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) fc.Draw(i * pw - ox, j * ph - oy, *g);
      break;
    }
    case tmStretched:
      if (dynamic_cast<TIcon*>(g)) {
        TBitmap icon;
        icon.SetPixelFormat(pf24bit);
        icon.SetSize(pw, ph);
        icon.Canvas().Brush().Color = fontColor;
        icon.Canvas().FillRect(Rect(0, 0, pw, ph));
        icon.Canvas().Draw(0, 0, *g);
        fc.StretchDraw(Rect(-ox, -oy, W - ox, H - oy), icon);
      } else {
        fc.StretchDraw(Rect(-ox, -oy, W - ox, H - oy), *g);
      }
      break;
    case tmCenter: fc.Draw((W - pw) / 2 - ox, (H - ph) / 2 - oy, *g); break;
    case tmNormal: fc.Draw(-ox, -oy, *g); break;
    default: break;
  }
}

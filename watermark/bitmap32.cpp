#include "watermark/bitmap32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/files.h"
#include "platform/held_changes.h"
#include "platform/keep_alive.h"
#include "platform/runtime.h"
#include "watermark/blend.h"
#include "watermark/interpolate.h"
#include "watermark/jpeg_picture.h"
#include "watermark/lowlevel.h"
#include "watermark/metafile.h"
#include "watermark/resamplers.h"
#include "watermark/integer_map.h"
#include "watermark/kernel_resample.h"
#include "watermark/transfer.h"

// ---------------------------------------------------------------------------
// Free routines
// ---------------------------------------------------------------------------
TColor32 Color32(TColor color) {
  uint32_t c = static_cast<uint32_t>(color);
  if (color < 0) c = GetSysColor(static_cast<int>(c & 0xFF));
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

TFixed FixedFromFloat(float value) { return RoundClamp(static_cast<long double>(value) * 65536, INT32_MIN, INT32_MAX); }

TRect RectFromFloatRect(const TFloatRect& r, int mode) {
  auto rnd = [](float v) { return RoundClamp(v, INT32_MIN, INT32_MAX); };
  auto flr = [](float v) { return TruncClamp(std::floor(static_cast<long double>(v)), INT32_MIN, INT32_MAX); };
  auto cei = [](float v) { return TruncClamp(std::ceil(static_cast<long double>(v)), INT32_MIN, INT32_MAX); };
  switch (mode) {
    case 1: return {flr(r.Left), flr(r.Top), cei(r.Right), cei(r.Bottom)};
    case 2: {
      TRect o{cei(r.Left), cei(r.Top), cei(r.Right), cei(r.Bottom)};
      if (o.Right < o.Left) o.Right = o.Left;
      if (o.Bottom < o.Top) o.Bottom = o.Top;
      return o;
    }
    default: return {rnd(r.Left), rnd(r.Top), rnd(r.Right), rnd(r.Bottom)};
  }
}

TRect FixedRectFromRect(const TRect& r) {
  return {FixedFromInt(r.Left), FixedFromInt(r.Top), FixedFromInt(r.Right), FixedFromInt(r.Bottom)};
}

TFloatRect FloatRectFromRect(const TRect& r) {
  return {static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
          static_cast<float>(r.Bottom)};
}

bool IntersectRects(TRect& dst, const TRect& r1, const TRect& r2) {
  const TRect o{std::max(r1.Left, r2.Left), std::max(r1.Top, r2.Top), std::min(r1.Right, r2.Right),
                std::min(r1.Bottom, r2.Bottom)};
  if (o.Right >= o.Left && o.Bottom >= o.Top) {
    dst = o;
    return true;
  }
  dst = {};
  return false;
}

// ---------------------------------------------------------------------------
// Base classes
// ---------------------------------------------------------------------------
void TNotifiablePersistent::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(this);
}

void TNotifiablePersistent::BeginUpdate() { ++updateCount_; }

void TNotifiablePersistent::EndUpdate() {
  if (updateCount_ <= 0) throw EAssertionFailed("Unpaired TThreadPersistent.EndUpdate");
  --updateCount_;
}

void TThreadPersistent::Lock() {
  ++lockCount_;
  lock_.Enter();
}

void TThreadPersistent::Unlock() {
  lock_.Leave();
  --lockCount_;
}

bool TCustomMap::SetSize(int newWidth, int newHeight) {
  if (newWidth < 0) newWidth = 0;
  if (newHeight < 0) newHeight = 0;
  if (newWidth == width_ && newHeight == height_) return false;
  // A handle, change or resize handler may free the map: nothing of it is
  // told or touched after that.
  const std::weak_ptr<const void> life = Liveness();
  ChangeSize(width_, height_, newWidth, newHeight);
  if (life.expired()) return true;
  Changed();
  if (!life.expired()) Resized();
  return true;
}

void TCustomMap::Resized() {
  if (OnResize) OnResize(this);
}

void TCustomMap::ChangeSize(int& width, int& height, int newWidth, int newHeight) {
  width = newWidth;
  height = newHeight;
}

// ---------------------------------------------------------------------------
// Samplers
// ---------------------------------------------------------------------------
TColor32 TCustomSampler::SampleInteger(int x, int y) { return SampleFixed(FixedFromInt(x), FixedFromInt(y)); }
TColor32 TCustomSampler::SampleFixed(TFixed x, TFixed y) {
  return SampleFloat(static_cast<float>(x) / 65536.0f, static_cast<float>(y) / 65536.0f);
}
TColor32 TCustomSampler::SampleFloat(float x, float y) { return SampleFixed(FixedFromFloat(x), FixedFromFloat(y)); }
TRect TCustomSampler::SampleBounds() { return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; }

float TCustomResampler::SupportWidth() { throw EAbstractError("Abstract Error"); }
void TCustomResampler::Resample(TBitmap32&, const TRect&, const TRect&, const TBitmap32&, const TRect&, TDrawMode,
                                const TPixelCombineEvent&) {
  throw EAbstractError("Abstract Error");
}

// ---------------------------------------------------------------------------
// TBitmap32
// ---------------------------------------------------------------------------
namespace {
constexpr const char* kCantAllocate = "Can't allocate the DIB handle";
constexpr const char* kResizedAmidCopy = "The bitmap was resized while it was being copied";
}

TBitmap32::TBitmap32() : font_(std::make_unique<TFont>()) {
  SetResampler(std::make_unique<TNearestResampler>(this));
}

TBitmap32::~TBitmap32() {
  BeginUpdate();
  Lock();
  try {
    SetSize(0, 0);
  } catch (...) {
  }
  Unlock();
  // Freed by a handler amid a call of its resampler: the resampler ends that
  // call first, bound to no bitmap.
  if (auto* own = dynamic_cast<TBitmap32Resampler*>(resampler_.get())) own->bitmap_ = nullptr;
  TKeepAlive::Retire(std::move(resampler_));
}

void TBitmap32::ChangeSize(int& width, int& height, int newWidth, int newHeight) {
  struct HandleGuard {
    TBitmap32* self;
    ~HandleGuard() { self->HandleChanged(); }
  } guard{this};
  // A pass still drawing from or onto the old pixels keeps them until it ends.
  TKeepAlive::Retire(std::move(bits_));
  width = 0;
  height = 0;
  if (newWidth > 0 && newHeight > 0) {
    // Sizes are checked in 64 bits before anything is allocated.
    const uint64_t pixels = static_cast<uint64_t>(newWidth) * static_cast<uint64_t>(newHeight);
    const uint64_t limit = PhysicalMemoryTotal();
    if (pixels > static_cast<uint64_t>(INT32_MAX) || (limit != 0 && pixels * 4 > limit)) {
      ClearClipArea();
      throw Exception(kCantAllocate);
    }
    bits_.reset(static_cast<TColor32*>(std::calloc(pixels, sizeof(TColor32))));
    if (!bits_) {
      ClearClipArea();
      throw Exception(kCantAllocate);
    }
  }
  width = newWidth;
  height = newHeight;
  ClearClipArea();
}

void TBitmap32::HandleChanged() {
  if (OnHandleChanged) OnHandleChanged(this);
}

void TBitmap32::Changed() {
  if (updateCount_ == 0 && OnAreaChanged) {
    // The handler may free the bitmap: the general change is then not told.
    const std::weak_ptr<const void> life = Liveness();
    OnAreaChanged(this, WholeRect(), AREAINFO_RECT);
    if (life.expired()) return;
  }
  TNotifiablePersistent::Changed();
}

void TBitmap32::AreaChanged(const TRect& area, uint32_t info) {
  if (updateCount_ == 0 && OnAreaChanged) {
    // The handler may free the bitmap: the general change is then not told.
    const std::weak_ptr<const void> life = Liveness();
    OnAreaChanged(this, area, info);
    if (life.expired()) return;
  }
  TNotifiablePersistent::Changed();
}

void TBitmap32::SetClipArea(const TRect& r) {
  IntersectRects(clipRect_, r, WholeRect());
  fixedClipRect_ = FixedRectFromRect(clipRect_);
  // Shifted as unsigned: a very wide bitmap wraps instead of overflowing.
  auto x256 = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8); };
  clipRect256_ = {x256(clipRect_.Left), x256(clipRect_.Top), x256(clipRect_.Right), x256(clipRect_.Bottom)};
  clipping_ = !(clipRect_ == WholeRect());
}

void TBitmap32::ClearClipArea() { SetClipArea(WholeRect()); }

void TBitmap32::SetDrawMode(TDrawMode v) {
  if (v == drawMode_) return;
  drawMode_ = v;
  Changed();
}
void TBitmap32::SetCombineMode(TCombineMode v) {
  // The mode picks a routine from a table of two: a value beyond it is ignored.
  if (v > cmMerge || v == combineMode_) return;
  combineMode_ = v;
  Changed();
}
void TBitmap32::SetWrapMode(TWrapMode v) {
  if (v == wrapMode_) return;
  wrapMode_ = v;
  Changed();
}
void TBitmap32::SetMasterAlpha(uint32_t v) {
  if (v == masterAlpha_) return;
  masterAlpha_ = v;
  Changed();
}

void TBitmap32::SetResampler(std::unique_ptr<TCustomResampler> value) {
  if (!value) return;
  // Handed back the one already held: the parameter must not delete it.
  if (value.get() == resampler_.get()) { (void)value.release(); return; }
  // The resampler samples and notifies the bitmap that holds it, never one
  // it was made for that may be gone.
  if (auto* own = dynamic_cast<TBitmap32Resampler*>(value.get())) own->bitmap_ = this;
  // Replaced by a handler amid a call of the old one: that call ends first,
  // and the old one no longer samples or tells this bitmap.
  if (auto* old = dynamic_cast<TBitmap32Resampler*>(resampler_.get())) old->bitmap_ = nullptr;
  TKeepAlive::Retire(std::exchange(resampler_, std::move(value)));
  Changed();
}

std::string TBitmap32::ResamplerClassName() const { return resampler_ ? resampler_->ClassName() : std::string(); }

void TBitmap32::SetResamplerClassName(const std::string& name) {
  if (name.empty() || name == ResamplerClassName()) return;
  if (const auto* entry = ResamplerClassList().Find(name)) SetResampler(entry->Create(this));
}

TColor32 TBitmap32::PixelAtClipped(int x, int y) const {
  if (x >= clipRect_.Left && x < clipRect_.Right && y >= clipRect_.Top && y < clipRect_.Bottom) return PixelAt(x, y);
  return outerColor_;
}

void TBitmap32::FillWith(TColor32 color) {
  if (Empty()) return;
  if (clipping_) {
    // The area's handler may free the bitmap: the general change is then not told.
    const std::weak_ptr<const void> life = Liveness();
    FillArea(clipRect_.Left, clipRect_.Top, clipRect_.Right, clipRect_.Bottom, color);
    if (life.expired()) return;
  } else
    FillPixels(bits_.get(), width_ * height_, color);
  Changed();
}

void TBitmap32::FillArea(int x1, int y1, int x2, int y2, TColor32 value) {
  // Kept inside the pixels whatever the caller passes.
  const int l = std::max(x1, 0), t = std::max(y1, 0), r = std::min(x2, width_), b = std::min(y2, height_);
  if (bits_)
    for (int y = t; y < b && l < r; ++y) FillPixels(PixelAddress(l, y), r - l, value);
  AreaChanged({x1, y1, x2, y2}, AREAINFO_RECT);
}

void TBitmap32::SetAllAlpha(uint8_t alpha) {
  if (bits_) {
    const int64_t n = static_cast<int64_t>(width_) * height_;
    TColor32* p = bits_.get();
    const TColor32 a = static_cast<TColor32>(alpha) << 24;
    for (int64_t i = 0; i < n; ++i) p[i] = (p[i] & 0x00FFFFFFu) | a;
  }
  Changed();
}

void TBitmap32::DrawTo(TBitmap32& dst, int dstX, int dstY) {
  TransferRect(&dst, dstX, dstY, dst.ClipRect(), this, WholeRect(), drawMode_, OnPixelCombine);
}

void TBitmap32::CopyContentTo(TBitmap32& dst) const {
  const TKeepAlive::TScope scope;
  const int w = width_, h = height_;
  const std::weak_ptr<const void> life = Liveness(), dstLife = dst.Liveness();
  dst.SetSize(w, h);
  // A resize handler may have freed the target: there is nothing to copy into.
  if (dstLife.expired()) return;
  // It may have changed or freed the source, or sized the target again: copy
  // only when both still have the size asked for.
  if (life.expired() || dst.width_ != w || dst.height_ != h || width_ != w || height_ != h)
    throw EBitmapException(kResizedAmidCopy);
  if (!Empty() && !dst.Empty()) CopyPixels(bits_.get(), dst.bits_.get(), w * h);
}

void TBitmap32::CopySettingsTo(TBitmap32& dst) const {
  // Each setter may tell the target's change handler, which may free either
  // bitmap: the copy then ends there. A resampler dropped meanwhile stays
  // alive until the copy returns.
  const TKeepAlive::TScope scope;
  const std::weak_ptr<const void> life = Liveness(), dstLife = dst.Liveness();
  auto gone = [&] { return life.expired() || dstLife.expired(); };
  dst.SetDrawMode(drawMode_);
  if (gone()) return;
  dst.SetCombineMode(combineMode_);
  if (gone()) return;
  dst.SetWrapMode(wrapMode_);
  if (gone()) return;
  dst.SetMasterAlpha(masterAlpha_);
  if (gone()) return;
  dst.SetOuterColor(outerColor_);
  dst.SetResamplerClassName(ResamplerClassName());
  if (gone()) return;
  if (dst.resampler_ && resampler_) dst.resampler_->Assign(resampler_.get());
  if (gone()) return;
  dst.font_->Assign(font_.get());
}

// ---------------------------------------------------------------------------
// Assignment
// ---------------------------------------------------------------------------
void CopyBitmapToBitmap32(const TBitmap& src, TBitmap32& dst, int x0, int y0) {
  if (x0 < 0 || y0 < 0) return;
  const int w = std::min(src.Width() - x0, dst.Width()), h = std::min(src.Height() - y0, dst.Height());
  if (dst.Empty() || w <= 0 || h <= 0) return;
  for (int y = 0; y < h; ++y) {
    TColor32* d = dst.RowAddress(y);
    switch (src.PixelFormat()) {
      case pf32bit: std::memcpy(d, src.ScanLine(y0 + y) + 4 * x0, static_cast<size_t>(w) * 4); break;
      case pf24bit: {
        const uint8_t* s = src.ScanLine(y0 + y) + 3 * x0;
        for (int x = 0; x < w; ++x, s += 3) d[x] = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
        break;
      }
      default:
        for (int x = 0; x < w; ++x) d[x] = Color32(src.PixelColor(x0 + x, y0 + y));
        break;
    }
  }
}

void CopyBitmap32ToBitmap(const TBitmap32& src, TBitmap& dst, int x0, int y0) {
  if (x0 < 0 || y0 < 0) return;
  const int w = std::min(dst.Width() - x0, src.Width()), h = std::min(dst.Height() - y0, src.Height());
  if (src.Empty() || w <= 0 || h <= 0) return;
  for (int y = 0; y < h; ++y) {
    const TColor32* s = src.RowAddress(y);
    switch (dst.PixelFormat()) {
      case pf32bit: std::memcpy(dst.ScanLine(y0 + y) + 4 * x0, s, static_cast<size_t>(w) * 4); break;
      case pf24bit: {
        uint8_t* d = dst.ScanLine(y0 + y) + 3 * x0;
        for (int x = 0; x < w; ++x, d += 3) {
          d[0] = static_cast<uint8_t>(s[x]);
          d[1] = static_cast<uint8_t>(s[x] >> 8);
          d[2] = static_cast<uint8_t>(s[x] >> 16);
        }
        break;
      }
      default:
        for (int x = 0; x < w; ++x)
          dst.SetPixelColor(x0 + x, y0 + y, static_cast<TColor>(RGB(RedComponent(s[x]), GreenComponent(s[x]), BlueComponent(s[x]))));
        break;
    }
  }
}

namespace {
// Lets a graphic draw itself over the bitmap's current pixels through a
// class-library canvas and takes the result back, all four bytes.
// The size a graphic is drawn at: its own, but a metafile's held to the
// longest side the source pictures are drawn at, whatever its header claims.
// False when a resize handler freed the target; one that freed the graphic
// makes the copy refuse.
bool sizeForGraphic(TBitmap32& target, TGraphic& g) {
  int64_t w = g.Width(), h = g.Height();
  if (dynamic_cast<TMetafile*>(&g) && w > 0 && h > 0) FitMetafileSize(w, h, kMetafileMaxSide);
  const std::weak_ptr<const void> life = target.Liveness();
  const std::weak_ptr<void> sourceLife = g.LifeToken();
  target.SetSize(int(w), int(h));
  if (life.expired()) return false;
  if (sourceLife.expired()) throw EBitmapException(kResizedAmidCopy);
  return true;
}

// A graphic of the host's own class draws with its own code, which may free
// or resize the target: false when it was freed, a refusal when resized.
bool drawGraphicOver(TBitmap32& target, TGraphic& graphic) {
  const int w = target.Width(), h = target.Height();
  TBitmap tmp;
  tmp.SetPixelFormat(pf32bit);
  tmp.SetSize(w, h);
  for (int y = 0; y < h; ++y) std::memcpy(tmp.ScanLine(y), target.RowAddress(y), static_cast<size_t>(w) * 4);
  const std::weak_ptr<const void> life = target.Liveness();
  graphic.Draw(tmp.Canvas(), Rect(0, 0, w, h));
  if (life.expired()) return false;
  if (target.Width() != w || target.Height() != h || target.Empty()) throw EBitmapException(kResizedAmidCopy);
  for (int y = 0; y < h; ++y) std::memcpy(target.RowAddress(y), tmp.ScanLine(y), static_cast<size_t>(w) * 4);
  return true;
}
}  // namespace

void TBitmap32::AssignFromBitmap(const TBitmap& b) {
  const std::weak_ptr<const void> life = Liveness();
  const std::weak_ptr<void> sourceLife = b.LifeToken();
  SetSize(b.Width(), b.Height());
  if (life.expired()) return;
  // A resize handler that freed the picture leaves nothing to copy from.
  if (sourceLife.expired()) throw EBitmapException(kResizedAmidCopy);
  if (Empty()) return;
  CopyBitmapToBitmap32(b, *this);
  if (b.Transparent()) {
    const TColor32 t = Color32(b.TransparentColor()) & 0x00FFFFFFu;
    const int64_t n = static_cast<int64_t>(width_) * height_;
    TColor32* p = bits_.get();
    for (int64_t i = 0; i < n; ++i)
      if ((p[i] & 0x00FFFFFFu) == t) p[i] = t;
  }
  font_->Assign(&const_cast<TBitmap&>(b).Canvas().Font());
}

void TBitmap32::AssignFromGraphic(TGraphic& g) {
  const std::weak_ptr<const void> life = Liveness();
  if (!sizeForGraphic(*this, g) || Empty()) return;
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(&g); jpeg && jpeg->Bitmap())
    CopyBitmapToBitmap32(*jpeg->Bitmap(), *this);
  else if (auto* m = dynamic_cast<TMetafile*>(&g))
    AssignFromMetafile(*m, clBlack, false);
  else if (!drawGraphicOver(*this, g))
    return;
  if (life.expired()) return;  // the metafile's handle handler freed the bitmap
  SetAllAlpha(255);
}

// A metafile drawn once, as a source metafile is, with its budget and
// savings, over `background`; with `markUntouched` the pixels it leaves are
// transparent. A metafile that ends before its end record, leaves a record
// undrawn or passes its work budget is damaged here as it is as a source.
void TBitmap32::AssignFromMetafile(const TMetafile& m, TColor background, bool markUntouched) {
  const int width = width_, height = height_;
  // The drawing becomes the pixels: the ones sized for it are let go first,
  // so that the picture is held once.
  TKeepAlive::Retire(std::move(bits_));
  TBitmap drawn;
  TMetafilePlayResult played;
  try {
    played = DrawMetafilePicture(m.Data(), drawn, width, height, background, markUntouched);
  } catch (...) {
    SetSize(0, 0);
    throw;
  }
  if (!played.Ok()) {
    SetSize(0, 0);
    throw EInvalidGraphic("Cannot load image. The metafile is damaged: " + played.Reason);
  }
  if (drawn.Width() != width || drawn.Height() != height || drawn.RowLength() != width * 4) {
    SetSize(0, 0);
    throw Exception(kCantAllocate);
  }
  bits_.reset(reinterpret_cast<TColor32*>(drawn.TakePixels().release()));
  HandleChanged();
}

// Icons: drawn over white and over red; what comes out the same is opaque,
// everything else fully transparent (keeping its colour over white).
// Metafiles: what the drawing leaves is transparent, white.
void TBitmap32::AssignFromIconLike(TGraphic& g) {
  if (!sizeForGraphic(*this, g) || Empty()) return;
  if (auto* m = dynamic_cast<TMetafile*>(&g)) return AssignFromMetafile(*m, clWhite, true);
  TBitmap32 red;
  red.SetSize(width_, height_);
  FillWith(0xFFFFFFFFu);
  const std::weak_ptr<const void> life = Liveness();
  const std::weak_ptr<void> sourceLife = g.LifeToken();
  if (!drawGraphicOver(*this, g)) return;
  if (sourceLife.expired()) throw EBitmapException(kResizedAmidCopy);
  red.FillWith(0xFFFF0000u);
  drawGraphicOver(red, g);
  // The second drawing may have freed or resized this bitmap too.
  if (life.expired()) return;
  if (width_ != red.Width() || height_ != red.Height() || Empty()) throw EBitmapException(kResizedAmidCopy);
  const int64_t n = static_cast<int64_t>(width_) * height_;
  TColor32* p = bits_.get();
  const TColor32* q = red.Bits();
  for (int64_t i = 0; i < n; ++i) {
    const TColor32 c = p[i] & 0x00FFFFFFu;
    p[i] = (q[i] & 0x00FFFFFFu) == c ? (c | 0xFF000000u) : c;
  }
}

void TBitmap32::Assign(const TPersistent* source) {
  // A resize handler may free the bitmap: every step then ends the call
  // without touching it.
  const std::weak_ptr<const void> life = Liveness();
  BeginUpdate();
  struct EndGuard {
    TBitmap32* self;
    const std::weak_ptr<const void>& life;
    ~EndGuard() {
      if (life.expired()) return;
      self->EndUpdate();
      self->Changed();
    }
  } guard{this, life};

  if (!source) {
    SetSize(0, 0);
  } else if (auto* b32 = dynamic_cast<const TBitmap32*>(source)) {
    b32->CopyContentTo(*this);
    if (life.expired()) return;
    b32->CopySettingsTo(*this);
  } else if (auto* bmp = dynamic_cast<const TBitmap*>(source)) {
    AssignFromBitmap(*bmp);
  } else if (auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    AssignFromGraphic(const_cast<TGraphic&>(*graphic));
  } else if (auto* picture = dynamic_cast<const TPicture*>(source)) {
    TGraphic* g = picture->Graphic();
    if (!g) {
      SetSize(0, 0);
    } else if (auto* pb = dynamic_cast<TBitmap*>(g)) {
      AssignFromBitmap(*pb);
    } else if (dynamic_cast<TIcon*>(g) || dynamic_cast<TMetafile*>(g)) {
      AssignFromIconLike(*g);
    } else {
      AssignFromGraphic(*g);
    }
  } else {
    TPersistent::Assign(source);
  }
}

void TBitmap32::CopyToBitmap(TBitmap& b) const {
  // The bitmap's host hears of the copy once it is whole; the font taken
  // over is part of it. Its handler may then free the bitmap.
  THeldChanges held(&b);
  b.HandleType = bmDIB;
  b.SetPixelFormat(pf32bit);
  {
    const TQuietChanges quiet(b.Canvas().Font());
    b.Canvas().Font().Assign(font_.get());
  }
  b.SetSize(width_, height_);
  if (!Empty())
    for (int y = 0; y < height_; ++y) std::memcpy(b.ScanLine(y), RowAddress(y), static_cast<size_t>(width_) * 4);
  held.Release();
}

void TBitmap32::AssignTo(TPersistent* dest) const {
  if (auto* picture = dynamic_cast<TPicture*>(dest))
    CopyToBitmap(picture->Bitmap());
  else if (auto* bmp = dynamic_cast<TBitmap*>(dest))
    CopyToBitmap(*bmp);
  else
    TPersistent::AssignTo(dest);
}

void TBitmap32::LoadFromFile(const std::string& fileName) {
  TPicture picture;
  picture.LoadFromFile(fileName);
  Assign(&picture);
}

// ---------------------------------------------------------------------------
// The "Data" property
// ---------------------------------------------------------------------------
void TBitmap32::ReadData(TStream& stream) {
  const std::weak_ptr<const void> life = Liveness();
  struct ChangedGuard {
    TBitmap32* self;
    const std::weak_ptr<const void>& life;
    ~ChangedGuard() {
      if (!life.expired()) self->Changed();
    }
  } guard{this, life};
  const int32_t w = stream.ReadValue<int32_t>();
  const int32_t h = stream.ReadValue<int32_t>();
  const uint64_t bytes = static_cast<uint64_t>(std::max(w, 0)) * static_cast<uint64_t>(std::max(h, 0)) * 4;
  const int64_t left = stream.Size() - stream.Position();
  if (left < 0 || bytes > static_cast<uint64_t>(left)) {
    SetSize(0, 0);
    throw EReadError(rtl_msg::ReadError);
  }
  const TKeepAlive::TScope scope;
  SetSize(w, h);
  if (life.expired()) return;  // freed by a resize handler
  // A resize handler may have sized the bitmap again: read only into the size asked for.
  if (width_ != std::max(w, 0) || height_ != std::max(h, 0)) throw EReadError(rtl_msg::ReadError);
  if (!Empty()) stream.ReadBuffer(bits_.get(), static_cast<int64_t>(bytes));
}

void TBitmap32::WriteData(TStream& stream) const {
  stream.WriteValue<int32_t>(width_);
  stream.WriteValue<int32_t>(height_);
  if (!Empty()) stream.WriteBuffer(bits_.get(), static_cast<int64_t>(width_) * height_ * 4);
}

bool TBitmap32::SameContent(const TBitmap32& other) const {
  if (Empty() || other.Empty()) return Empty() && other.Empty();
  if (std::strcmp(ClassName(), other.ClassName()) != 0) return false;
  return width_ == other.width_ && height_ == other.height_ &&
         std::memcmp(bits_.get(), other.bits_.get(), static_cast<size_t>(width_) * height_ * 4) == 0;
}

// ---------------------------------------------------------------------------
// Sub-pixel reads
// ---------------------------------------------------------------------------
std::array<uint8_t, 256> GammaCurve{};

void BuildGammaCurve(float gamma) {
  for (int i = 0; i < 256; ++i)
    GammaCurve[i] = static_cast<uint8_t>(RoundClamp(255.0L * std::pow(static_cast<long double>(i) / 255.0L, gamma), 0, 255));
}

TColor32 InterpolatePixelsPlain(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21) {
  wx = std::min<uint32_t>(wx, 255);
  wy = std::min<uint32_t>(wy, 255);
  const TColor32 top = blend_plain::CombineColor(c11[0], c11[1], wx);
  const TColor32 bottom = blend_plain::CombineColor(c21[0], c21[1], wx);
  return blend_plain::CombineColor(top, bottom, wy);
}

TColor32 InterpolatePixelsMMX(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21) {
  TColor32 r = 0;
  const int x = static_cast<int>(std::min<uint32_t>(wx, 255)), y = static_cast<int>(std::min<uint32_t>(wy, 255));
  for (int s = 0; s < 32; s += 8) {
    const int a0 = (c11[0] >> s) & 0xFF, a1 = (c11[1] >> s) & 0xFF;
    const int b0 = (c21[0] >> s) & 0xFF, b1 = (c21[1] >> s) & 0xFF;
    const int top = ((a0 - a1) * x + a1 * 256) >> 8;
    const int bottom = ((b0 - b1) * x + b1 * 256) >> 8;
    const int v = ((top - bottom) * y + bottom * 256) >> 8;
    r |= static_cast<TColor32>(ClampChannel(v)) << s;
  }
  return r;
}

TInterpolatePixelsProc InterpolatePixels = InterpolatePixelsMMX;

namespace {
int bitmapUseCount = 0;
}

void Bitmap32UnitStartup() {
  if (bitmapUseCount++ > 0) return;
  ChooseFillRoutine(CpuHasFeature(cfMMX));
  InterpolatePixels = (CpuHasFeature(cfMMX) || CpuHasFeature(cf3DNow)) ? InterpolatePixelsMMX : InterpolatePixelsPlain;
  ChooseResampleRoutines(CpuHasFeature(cfMMX) || CpuHasFeature(cf3DNow));
  ChooseLogicalRowRoutines(CpuHasFeature(cfMMX));
  BuildGammaCurve(0.7f);
}

void Bitmap32UnitShutdown() {
  if (bitmapUseCount > 0) --bitmapUseCount;
}

TColor32 TBitmap32::PixelAt256(int x, int y) const {
  const TColor32* p = PixelAddress(x >> 8, y >> 8);
  return InterpolatePixels(GammaCurve[(x & 255) ^ 255], GammaCurve[(y & 255) ^ 255], p, p + width_);
}

TColor32 TBitmap32::PixelAt256Clipped(int x, int y) const {
  if (Empty() || RectIsEmpty(clipRect_)) return outerColor_;
  if (x < static_cast<int64_t>(clipRect_.Left) * 256 || y < static_cast<int64_t>(clipRect_.Top) * 256) return outerColor_;
  const int64_t r1 = (static_cast<int64_t>(clipRect_.Right) - 1) * 256, b1 = (static_cast<int64_t>(clipRect_.Bottom) - 1) * 256;
  if (x < r1 && y < b1) return PixelAt256(x, y);
  if (x == r1 && y <= b1) return PixelAt(clipRect_.Right - 1, y >> 8);
  if (x <= r1 && y == b1) return PixelAt(x >> 8, clipRect_.Bottom - 1);
  return outerColor_;
}

namespace {
int fixedTo256(TFixed v) { return static_cast<int>((static_cast<int64_t>(v) + 127) >> 8); }
}  // namespace

TColor32 TBitmap32::PixelAtFixed(TFixed x, TFixed y) const {
  const TColor32 c = PixelAt256(fixedTo256(x), fixedTo256(y));
  EndMMX();
  return c;
}

TColor32 TBitmap32::PixelAtFixedClipped(TFixed x, TFixed y) const {
  const TColor32 c = PixelAt256Clipped(fixedTo256(x), fixedTo256(y));
  EndMMX();
  return c;
}

int WrapByMode(TWrapMode mode, int v, int lo, int hi) {
  switch (mode) {
    case wmRepeat: return WrapInto(v, lo, hi);
    case wmMirror: return MirrorInto(v, lo, hi);
    default: return LimitTo(v, lo, hi);
  }
}

TColor32 TBitmap32::PixelAtWrapped(int x, int y) const {
  if (Empty() || RectIsEmpty(clipRect_)) return outerColor_;
  x = WrapByMode(wrapMode_, x, clipRect_.Left, clipRect_.Right - 1);
  y = WrapByMode(wrapMode_, y, clipRect_.Top, clipRect_.Bottom - 1);
  return PixelAt(x, y);
}

TColor32 TBitmap32::PixelAtFixedWrapped(TFixed x, TFixed y) const {
  if (Empty() || RectIsEmpty(clipRect_)) return outerColor_;
  const int l = clipRect_.Left, r = clipRect_.Right - 1, t = clipRect_.Top, b = clipRect_.Bottom - 1;
  const int ix = x >> 16, iy = y >> 16;
  const int x0 = WrapByMode(wrapMode_, ix, l, r), x1 = WrapByMode(wrapMode_, ix + 1, l, r);
  const int y0 = WrapByMode(wrapMode_, iy, t, b), y1 = WrapByMode(wrapMode_, iy + 1, t, b);
  const uint32_t wx = (static_cast<uint32_t>(x) >> 8) & 0xFF, wy = (static_cast<uint32_t>(y) >> 8) & 0xFF;
  const TColor32 upper = CombineColor(PixelAt(x1, y0), PixelAt(x0, y0), wx);
  const TColor32 lower = CombineColor(PixelAt(x1, y1), PixelAt(x0, y1), wx);
  const TColor32 c = CombineColor(lower, upper, wy);
  EndMMX();
  return c;
}

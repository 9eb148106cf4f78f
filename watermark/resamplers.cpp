/*
 * Gives the colour at a position in a bitmap, and stretches rectangles, by nearest, linear, draft
 * or kernel methods. For point sampling, BeginSampling copies the bitmap's clip rectangle and then
 * picks a reader function or builds a weight table, which the Sample calls use until the next
 * BeginSampling or, for the table, EndSampling. Resample needs none of that state and hands its
 * rectangles to the stretching routines. Setters that alter a result call Changed, which tells the
 * bitmap first and then the resampler's own listeners.
 */
#include "watermark/resamplers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/keep_alive.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"
#include "watermark/blend.h"
#include "watermark/interpolate.h"
#include "watermark/kernel_resample.h"
#include "watermark/lowlevel.h"
#include "watermark/transfer.h"
#include "watermark/transformers.h"

namespace {

// Held to the 32-bit limits, because converting a larger floating-point value straight to an
// integer is undefined.
int32_t roundEven(long double v) { return RoundClamp(v, INT32_MIN, INT32_MAX); }

// The taps on either side of a kernel sample: a kernel's support is a
// setting, and the taps are counted and added to coordinates.
constexpr int32_t kMaxSupport = 1 << 16;

}  // namespace

// ---------------------------------------------------------------------------
// TBitmap32Resampler
// ---------------------------------------------------------------------------
void TBitmap32Resampler::SetPixelAccessMode(TPixelAccessMode v) {
  // Setting the same value again returns early, so the bitmap's handlers do not run for nothing.
  if (v == pixelAccessMode_) return;
  pixelAccessMode_ = v;
  Changed();
}

std::unique_ptr<TTransformer> TBitmap32Resampler::NewTransformer(TCustomSampler* nested) const {
  return std::make_unique<TTransformer>(nested);
}

void TBitmap32Resampler::Changed() {
  // The bitmap's handlers may replace this resampler or its kernel, or free
  // the bitmap: what they take away lives until the call returns.
  const TKeepAlive::TScope scope;
  if (bitmap_) bitmap_->Changed();
  TCustomResampler::Changed();
}

void TBitmap32Resampler::BeginSampling() {
  // A copy: a clip rectangle changed on the bitmap afterwards is not seen until sampling begins
  // again.
  if (bitmap_) clipRect_ = bitmap_->ClipRect();
}

TRect TBitmap32Resampler::SamplingClip() const {
  TRect r{};
  // The copied clip is cut to the bitmap's present size, so a bitmap that shrank since
  // BeginSampling is not read outside its pixels. Without a bitmap the result is empty.
  if (bitmap_) IntersectRects(r, clipRect_, bitmap_->WholeRect());
  return r;
}

TRect TBitmap32Resampler::SampleBounds() {
  TRect r = bitmap_ ? bitmap_->ClipRect() : TRect{};
  // The transparent edge mode also gives colours just outside the clip, so its bounds are one
  // pixel wider on each side.
  if (pixelAccessMode_ == pamTransparentEdge) InflateRectBy(r, 1, 1);
  return r;
}

std::vector<TPublishedProperty> TBitmap32Resampler::PublishedProperties() const {
  return {IntProperty("PixelAccessMode", this, &TBitmap32Resampler::PixelAccessMode,
                      &TBitmap32Resampler::SetPixelAccessMode)};
}

void TBitmap32Resampler::AssignTo(TPersistent* dest) const {
  if (dynamic_cast<TBitmap32Resampler*>(dest)) {
    // Only the published settings travel; the destination keeps its own bitmap and sampling state.
    CopyPublishedProperties(*this, *dest);
    return;
  }
  TCustomResampler::AssignTo(dest);
}

// ---------------------------------------------------------------------------
// TNearestResampler
// ---------------------------------------------------------------------------
std::unique_ptr<TTransformer> TNearestResampler::NewTransformer(TCustomSampler* nested) const {
  return std::make_unique<TNearestTransformer>(nested);
}

void TNearestResampler::BeginSampling() {
  TBitmap32Resampler::BeginSampling();
  // The mode is resolved once here rather than for each pixel, so a mode set during sampling takes
  // effect only at the next BeginSampling.
  switch (PixelAccessMode()) {
    case pamUnsafe: reader_ = &TNearestResampler::readUnsafe; break;
    case pamWrap: reader_ = &TNearestResampler::readWrap; break;
    case pamTransparentEdge: reader_ = &TNearestResampler::readEdge; break;
    default: reader_ = &TNearestResampler::readSafe; break;
  }
}

TColor32 TNearestResampler::readUnsafe(int x, int y) { return bitmap_->PixelAt(x, y); }
TColor32 TNearestResampler::readSafe(int x, int y) { return bitmap_->PixelAtClipped(x, y); }
TColor32 TNearestResampler::readWrap(int x, int y) { return bitmap_->PixelAtWrapped(x, y); }

TColor32 TNearestResampler::readEdge(int x, int y) {
  // An empty clip rectangle has no edge pixel to hold a point to.
  const TRect clip = SamplingClip();
  if (RectIsEmpty(clip)) return 0;
  // A point outside takes the colour of the nearest clip pixel with its alpha cleared. With a clip
  // from 0 to 10, x = 12 reads pixel 9 and returns it fully transparent.
  const int cx = LimitTo(x, clip.Left, clip.Right - 1);
  const int cy = LimitTo(y, clip.Top, clip.Bottom - 1);
  const TColor32 c = bitmap_->PixelAt(cx, cy);
  return (cx != x || cy != y) ? (c & 0x00FFFFFFu) : c;
}

TColor32 TNearestResampler::SampleInteger(int x, int y) {
  if (!bitmap_) return 0;
  // A reader is chosen by BeginSampling; before it the safe one serves.
  if (!reader_) return readSafe(x, y);
  return (this->*reader_)(x, y);
}

TColor32 TNearestResampler::SampleFixed(TFixed x, TFixed y) { return SampleInteger(RoundFixed(x), RoundFixed(y)); }

TColor32 TNearestResampler::SampleFloat(float x, float y) {
  return SampleInteger(roundEven(x), roundEven(y));
}

void TNearestResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                 const TRect& srcRect, TDrawMode combineOp,
                                 const TPixelCombineEvent& combineCallBack) {
  StretchPointSample(dst, dstRect, dstClip, src, srcRect, combineOp, combineCallBack);
}

// ---------------------------------------------------------------------------
// TLinearResampler
// ---------------------------------------------------------------------------
TLinearResampler::TLinearResampler(TBitmap32* bitmap)
    : TBitmap32Resampler(bitmap), linearKernel_(std::make_unique<TLinearKernel>()) {}

void TLinearResampler::BeginSampling() {
  TBitmap32Resampler::BeginSampling();
  switch (PixelAccessMode()) {
    case pamUnsafe: reader_ = &TLinearResampler::readUnsafe; break;
    case pamWrap: reader_ = &TLinearResampler::readWrap; break;
    case pamTransparentEdge: reader_ = &TLinearResampler::readEdge; break;
    default: reader_ = &TLinearResampler::readSafe; break;
  }
}

TColor32 TLinearResampler::readUnsafe(TFixed x, TFixed y) { return bitmap_->PixelAtFixed(x, y); }
TColor32 TLinearResampler::readSafe(TFixed x, TFixed y) { return bitmap_->PixelAtFixedClipped(x, y); }
TColor32 TLinearResampler::readWrap(TFixed x, TFixed y) { return bitmap_->PixelAtFixedWrapped(x, y); }

// Points well inside go straight to the bitmap's interpolated read, and points more than a pixel
// outside give 0. The border between them is blended here from four pixels, those on the outer
// side having their alpha cleared.
TColor32 TLinearResampler::readEdge(TFixed x, TFixed y) {
  const TRect clip = SamplingClip();
  if (RectIsEmpty(clip)) return 0;  // no edge pixel to hold a point to
  const int l = clip.Left, t = clip.Top, r1 = clip.Right - 1, b1 = clip.Bottom - 1;
  // The shift rounds down for negative positions too: -0.5 is -32768 in fixed point and gives -1,
  // not 0.
  const int xi = x >> 16, yi = y >> 16;
  // The upper bounds are strict because interpolation also needs the pixel one to the right and
  // one below.
  if (l <= xi && xi < r1 && t <= yi && yi < b1) return bitmap_->PixelAt256(x >> 8, y >> 8);
  if (xi < l - 1 || yi < t - 1 || xi > r1 || yi > b1) return 0;
  auto sign = [](TFixed v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  // On the border both columns can fall on the same pixel: with r1 = 9, x = 9.5 gives 9 for x0
  // and, after limiting 10, 9 for x1. The masks below then make the outer copy transparent, which
  // produces the fade.
  const int x0 = LimitTo(xi, 0, r1), x1 = LimitTo(xi + sign(x), 0, r1);
  const int y0 = LimitTo(yi, 0, b1), y1 = LimitTo(yi + sign(y), 0, b1);
  TColor32 d = bitmap_->PixelAt(x0, y0), e = bitmap_->PixelAt(x1, y0);
  TColor32 f = bitmap_->PixelAt(x0, y1), g = bitmap_->PixelAt(x1, y1);
  constexpr TColor32 kColour = 0x00FFFFFFu;
  // The product is taken in 64 bits, since an edge of 32768 or more would overflow a 32-bit
  // fixed-point value.
  if (static_cast<int64_t>(l) * 65536 >= x) {
    d &= kColour;
    f &= kColour;
  } else if (xi == r1) {
    e &= kColour;
    g &= kColour;
  }
  if (static_cast<int64_t>(t) * 65536 >= y) {
    d &= kColour;
    e &= kColour;
  } else if (yi == b1) {
    f &= kColour;
    g &= kColour;
  }
  // The top eight bits of each fraction are inverted to index the curve: 64, a quarter of a pixel,
  // gives 191, and 0 gives 255.
  const uint32_t wx = GammaCurve[((x >> 8) & 255) ^ 255], wy = GammaCurve[((y >> 8) & 255) ^ 255];
  const TColor32 lower = CombineColor(f, g, wx), upper = CombineColor(d, e, wx);
  const TColor32 result = CombineColor(upper, lower, wy);
  EndMMX();
  return result;
}

TColor32 TLinearResampler::SampleFixed(TFixed x, TFixed y) {
  if (!bitmap_) return 0;
  if (!reader_) return readSafe(x, y);
  return (this->*reader_)(x, y);
}

TColor32 TLinearResampler::SampleFloat(float x, float y) {
  // Scaled to 16.16 fixed point, so 1.5 becomes 98304. Positions beyond about 32768 either way are
  // held at the limit instead of wrapping round.
  return SampleFixed(roundEven(static_cast<long double>(x) * 65536), roundEven(static_cast<long double>(y) * 65536));
}

void TLinearResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  const float srcW = static_cast<float>(srcRect.Right - srcRect.Left), srcH = static_cast<float>(srcRect.Bottom - srcRect.Top);
  const float dstW = static_cast<float>(dstRect.Right - dstRect.Left), dstH = static_cast<float>(dstRect.Bottom - dstRect.Top);
  // Plain interpolation serves only when both sides grow and the source has more than one pixel
  // each way. Going from 100x100 to 200x50 shrinks one side, so the kernel path does both, as it
  // does for equal sizes.
  if (dstW > srcW && dstH > srcH && srcW > 1 && srcH > 1)
    StretchLinear(dst, dstRect, dstClip, src, srcRect, combineOp, combineCallBack);
  else
    KernelResample(dst, dstRect, dstClip, src, srcRect, *linearKernel_, combineOp, combineCallBack);
}

void TDraftResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                               const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  DraftResample(dst, dstRect, dstClip, src, srcRect, *linearKernel_, combineOp, combineCallBack);
}

// ---------------------------------------------------------------------------
// TKernelResampler
// ---------------------------------------------------------------------------
TKernelResampler::TKernelResampler(TBitmap32* bitmap) : TBitmap32Resampler(bitmap) {
  kernel_ = std::make_unique<TBoxKernel>();
  kernel_->SetObserver(this);
}

TKernelResampler::~TKernelResampler() = default;

void TKernelResampler::SetKernel(std::unique_ptr<TCustomKernel> value) {
  // Null is ignored, which keeps kernel_ set at all times; the sampling methods dereference it
  // without a check.
  if (!value) return;
  // Handed back the kernel already held: the parameter must not delete it.
  if (value.get() == kernel_.get()) { (void)value.release(); return; }
  // The old kernel is handed to TKeepAlive instead of being deleted here, as a caller further up
  // may still be working with it. The new one gets this resampler as its observer, as in the
  // constructor.
  TKeepAlive::Retire(std::exchange(kernel_, std::move(value)));
  kernel_->SetObserver(this);
  Changed();
}

void TKernelResampler::SetKernelClassName(const std::string& name) {
  // Naming the current class keeps the kernel together with its settings, and a name not in the
  // class list changes nothing.
  if (name.empty() || name == KernelClassName()) return;
  if (const auto* entry = KernelClassList().Find(name)) SetKernel(entry->Create());
}

void TKernelResampler::SetKernelMode(TKernelMode v) {
  if (v == kernelMode_) return;
  kernelMode_ = v;
  Changed();
}

void TKernelResampler::SetTableSize(int v) {
  // At least 2, because the table code divides by the size less one.
  v = std::clamp(v, 2, kMaxTableSize);
  if (v == tableSize_) return;
  tableSize_ = v;
  Changed();
}

std::vector<TPublishedProperty> TKernelResampler::PublishedProperties() const {
  auto props = TBitmap32Resampler::PublishedProperties();
  auto* self = const_cast<TKernelResampler*>(this);
  // The class name first, so that the kernel's settings land on a kernel of
  // the right class.
  props.push_back({"KernelClassName", [self] { return TPropertyValue(self->KernelClassName()); },
                   [self](const TPropertyValue& v) { self->SetKernelClassName(std::get<std::string>(v)); }, nullptr});
  // The kernel is looked up when the property is used, so it is the one that setting
  // KernelClassName has just put in place.
  props.push_back({"Kernel", nullptr, nullptr, [self]() -> TPersistent* { return self->kernel_.get(); }});
  props.push_back(IntProperty("KernelMode", this, &TKernelResampler::KernelMode, &TKernelResampler::SetKernelMode));
  props.push_back(IntProperty("TableSize", this, &TKernelResampler::TableSize, &TKernelResampler::SetTableSize));
  return props;
}

void TKernelResampler::Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                                const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  KernelResample(dst, dstRect, dstClip, src, srcRect, *kernel_, combineOp, combineCallBack);
}

void TKernelResampler::BeginSampling() {
  TBitmap32Resampler::BeginSampling();
  outerColor_ = bitmap_ ? bitmap_->OuterColor() : 0;
  // The dynamic mode evaluates the kernel for each sample and needs no table.
  if (kernelMode_ == kmDynamic) return;
  // The taps run from -w to w: a support of 0.5 gives w = 1 and three taps, one of 2 gives five.
  const int w = TruncClamp(std::ceil(kernel_->Support()), 0, kMaxSupport);
  weightTable_ = std::make_unique<TIntegerMap>();
  // One column for each tap and one row for each fraction step. The extra row lets the linear mode
  // read row r + 1 when r is at its highest, tableSize_ - 1.
  weightTable_->SetSize(2 * w + 1, tableSize_ + 1);
  for (int i = 0; i <= tableSize_; ++i) {
    int64_t sum = 0;
    for (int j = -w; j <= w; ++j) {
      // Row i stands for the fraction i / (tableSize_ - 1). With a size of 32, row 0 is 0, row 31
      // is 1, and row 32 lies just beyond.
      const float x = static_cast<float>(j) + static_cast<float>(i) / static_cast<float>(tableSize_ - 1);
      const int32_t v = roundEven(256.0L * kernel_->Evaluate(x));
      weightTable_->Value(j + w, i) = v;
      sum += v;
    }
    int32_t& middle = weightTable_->Value(w, i);
    // Rounding can leave a row short of or above 256, and the middle tap takes the difference: a
    // sum of 254 adds 2 to it. Without this, areas of one colour would come out slightly darker or
    // lighter.
    middle = static_cast<int32_t>(std::clamp<int64_t>(middle + 256 - sum, INT32_MIN, INT32_MAX));
  }
}

// Sampling after this still works: weights() finds no table and evaluates the kernel directly.
void TKernelResampler::EndSampling() { weightTable_.reset(); }

// Weights of the taps -w..w for a fraction of a pixel, adding up to 256.
void TKernelResampler::weights(float fraction, int w, int32_t* out) const {
  const int n = 2 * w + 1;
  // A table made before the kernel or the table size changed does not fit:
  // the weights are then worked out as they are needed.
  const bool tableFits =
      weightTable_ && weightTable_->Width() == n && weightTable_->Height() == tableSize_ + 1;
  if (kernelMode_ == kmDynamic || !tableFits) {
    for (int j = -w; j <= w; ++j) out[j + w] = roundEven(256.0L * kernel_->Evaluate(static_cast<float>(j) + fraction));
  } else if (kernelMode_ == kmTableNearest) {
    // The nearest row is used alone: with a size of 32, a fraction of 0.25 is 7.75 and takes row
    // 8.
    const int row = std::clamp(roundEven(static_cast<long double>(fraction) * (tableSize_ - 1)), 0, tableSize_);
    for (int j = 0; j < n; ++j) out[j] = weightTable_->Value(j, row);
  } else {
    // A row position in 16.16 fixed point. With a size of 32, a fraction of 0.25 gives 7.75, so r
    // is 7 and q is 49152, and the weights lie three quarters of the way from row 7 to row 8.
    const int32_t p = roundEven(static_cast<long double>(fraction) * (tableSize_ - 1) * 65536);
    const int r = std::clamp(p >> 16, 0, tableSize_ - 1);
    const int32_t q = p & 0xFFFF;
    for (int j = 0; j < n; ++j) {
      const int32_t a = weightTable_->Value(j, r), b = weightTable_->Value(j, r + 1);
      out[j] = a + static_cast<int32_t>((static_cast<int64_t>(b - a) * q + 32767) / 65536);
    }
  }
  int32_t sum = 0;
  for (int j = 0; j < n; ++j) sum += out[j];
  // Rounding between rows can upset the total again, so the middle tap restores it to 256. The
  // horizontal and vertical weights then multiply to 65536 in all, which SampleFloat relies on
  // when it shifts the sums down by 16.
  out[w] += 256 - sum;
}

TColor32 TKernelResampler::SampleFloat(float x, float y) {
  if (!bitmap_) return outerColor_;
  // No pixel to read: outside every clip rectangle, as its modes have it.
  if (bitmap_->Empty()) return PixelAccessMode() == pamTransparentEdge ? 0 : outerColor_;
  const int w = TruncClamp(std::ceil(kernel_->Support()), 0, kMaxSupport);
  // A far coordinate is held where a float no longer tells pixels apart:
  // the taps around it and a wrap of them stay within the integer range.
  constexpr int32_t kFar = 1 << 30;
  // The centre is the pixel at or after the point, so cx - x is a fraction from 0 up to 1 for
  // ordinary coordinates. For x = 2.3 the centre is 3 and the fraction 0.7; tap -1 is then pixel 2
  // at a distance of -0.3.
  const int cx = TruncClamp(std::ceil(x), -kFar, kFar), cy = TruncClamp(std::ceil(y), -kFar, kFar);
  const TPixelAccessMode mode = PixelAccessMode();
  const TRect clip = SamplingClip();
  // No pixel lies at a coordinate that is not a number, in any access mode.
  if (!std::isfinite(x) || !std::isfinite(y)) return outerColor_;
  // Nothing to wrap into: an empty clip rectangle reads the outer colour, as
  // the bitmap's wrapped reads do.
  if (mode == pamWrap && RectIsEmpty(clip)) return outerColor_;

  int jlo = -w, jhi = w, klo = -w, khi = w;
  bool cut = false;
  if (mode == pamSafe || mode == pamTransparentEdge) {
    // A centre equal to Right or Bottom is still accepted: with Right = 10, x = 9.5 has its centre
    // at 10, while its left taps fall on real pixels.
    if (cx < clip.Left || cx > clip.Right || cy < clip.Top || cy > clip.Bottom)
      return mode == pamSafe ? outerColor_ : 0;
    // The loops are narrowed to taps inside the clip: with Left = 0, a centre of 0 and w = 1, jlo
    // rises from -1 to 0. The cut flag makes the later pass account for the taps left out.
    if (cx + jlo < clip.Left) jlo = clip.Left - cx, cut = true;
    if (cx + jhi > clip.Right - 1) jhi = clip.Right - cx - 1, cut = true;
    if (cy + klo < clip.Top) klo = clip.Top - cy, cut = true;
    if (cy + khi > clip.Bottom - 1) khi = clip.Bottom - cy - 1, cut = true;
  }

  std::vector<int32_t> wx(static_cast<size_t>(2 * w + 1)), wy(static_cast<size_t>(2 * w + 1));
  weights(static_cast<float>(cx) - x, w, wx.data());
  weights(static_cast<float>(cy) - y, w, wy.data());

  int64_t sum[4] = {0, 0, 0, 0};  // blue, green, red, alpha
  auto add = [&sum](TColor32 c, int64_t weight, bool alpha) {
    sum[0] += weight * (c & 0xFF);
    sum[1] += weight * ((c >> 8) & 0xFF);
    sum[2] += weight * ((c >> 16) & 0xFF);
    if (alpha) sum[3] += weight * (c >> 24);
  };
  const TWrapMode wrap = bitmap_->WrapMode();
  for (int k = klo; k <= khi; ++k) {
    const int32_t vw = wy[static_cast<size_t>(k + w)];
    // A row without vertical weight cannot contribute, so its pixels are not read.
    if (vw == 0) continue;
    int64_t row[4] = {0, 0, 0, 0};
    const int py = mode == pamWrap ? WrapByMode(wrap, cy + k, clip.Top, clip.Bottom - 1) : cy + k;
    for (int j = jlo; j <= jhi; ++j) {
      // Only the wrap mode changes a coordinate here. The unsafe mode uses cx + j and cy + k as
      // they are, without the narrowing above, so its caller must keep every tap inside the
      // bitmap.
      const int px = mode == pamWrap ? WrapByMode(wrap, cx + j, clip.Left, clip.Right - 1) : cx + j;
      const TColor32 c = bitmap_->PixelAt(px, py);
      const int64_t hw = wx[static_cast<size_t>(j + w)];
      row[0] += hw * (c & 0xFF);
      row[1] += hw * ((c >> 8) & 0xFF);
      row[2] += hw * ((c >> 16) & 0xFF);
      row[3] += hw * (c >> 24);
    }
    // Each row is summed with the horizontal weights first and multiplied by its vertical weight
    // once, instead of multiplying both weights for each pixel.
    for (int i = 0; i < 4; ++i) sum[i] += row[i] * vw;
  }
  if (cut) {
    // The taps cut off by the clip rectangle still carry their weight.
    for (int k = -w; k <= w; ++k)
      for (int j = -w; j <= w; ++j) {
        // Taps inside the narrowed ranges were already added by the main loops and must not count
        // twice.
        if (j >= jlo && j <= jhi && k >= klo && k <= khi) continue;
        const int64_t weight = static_cast<int64_t>(wx[static_cast<size_t>(j + w)]) * wy[static_cast<size_t>(k + w)];
        if (weight == 0) continue;
        // The safe mode fills in the outer colour with its alpha. The transparent edge mode
        // repeats the nearest bitmap pixel's colour but adds no alpha, so the result fades out
        // towards the edge while keeping its hue.
        if (mode == pamSafe) {
          add(outerColor_, weight, true);
        } else {
          const TColor32 c = bitmap_->PixelAt(LimitTo(cx + j, 0, bitmap_->Width() - 1),
                                              LimitTo(cy + k, 0, bitmap_->Height() - 1));
          add(c, weight, false);
        }
      }
  }
  const bool clamp = kernel_->NeedsClamping();
  TColor32 result = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(sum[i]));
    // Weights total 65536, so the upper half of the sum is the channel: 13107200 gives 200. A
    // kernel with negative weights can push a sum below 0 or above 255; reading it as a signed
    // 16-bit value keeps the sign for ClampChannel. Other kernels just take the byte.
    const uint32_t ch = clamp ? static_cast<uint32_t>(ClampChannel(static_cast<int16_t>(bits >> 16))) : (bits >> 16) & 0xFF;
    result |= ch << (8 * i);
  }
  return result;
}

// ---------------------------------------------------------------------------
const TResamplerClassList& ResamplerClassList() {
  // Built on the first call and kept from then on, so callers may hold the reference, and the list
  // does not depend on the order in which globals are initialised.
  static const TResamplerClassList list = [] {
    TResamplerClassList l;
    l.Add<TNearestResampler>();
    l.Add<TLinearResampler>();
    l.Add<TDraftResampler>();
    l.Add<TKernelResampler>();
    return l;
  }();
  return list;
}

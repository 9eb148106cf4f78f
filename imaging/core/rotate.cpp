// Right-angle copies, the nearest-neighbour and 1-bit rotation engines and the
// processing component's Rotate.
#include "imaging/core/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/resample_internal.h"
#include "platform/byte_reader.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pixel moves on raw rows: bits for 1-bit pictures, whole bytes otherwise.
inline void movePixel(const uint8_t* src, int32_t sx, uint8_t* dst, int32_t dx, int32_t bpp) {
  if (bpp == 1)
    IESetBit(dst, dx, IEGetBit(src, sx));
  else
    std::memcpy(dst + static_cast<int64_t>(dx) * (bpp / 8), src + static_cast<int64_t>(sx) * (bpp / 8),
                static_cast<size_t>(bpp / 8));
}

// Allocates dest w x h in the source's format and copies its palette; false
// when there is no room.
bool allocateLike(TIEBitmap& source, TIEBitmap& dest, int32_t w, int32_t h) {
  dest.SetForceReallocate(true);
  if (!dest.Allocate(std::max(w, 1), std::max(h, 1), source.GetPixelFormat())) return false;
  // The pixels are copied as palette indexes without conversion, so they keep their colours only
  // with the source's palette.
  if (source.GetPixelFormat() == ie8p) {
    source.ClonePaletteInto(&dest);
    dest.SetPaletteEntriesUsed(source.GetPaletteEntriesUsed());
  }
  return true;
}

// Every source row, mapped at once (file-backed pictures hold them until the
// end of the scope).
class HeldRows {
public:
  // A rotated row reads from many source rows, so their pointers are fetched once here instead of
  // per pixel. The bitmap must outlive this object, whose destructor releases the rows.
  explicit HeldRows(TIEBitmap& b) : b_(b), rows_(static_cast<size_t>(b.GetHeight())) {
    for (int32_t y = 0; y < b.GetHeight(); ++y) rows_[y] = b.ScanlineHeld(y);
  }
  ~HeldRows() { b_.UnmapAllRows(); }
  // A copy's destructor would release rows the other object still points into.
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;
  const uint8_t* operator[](int32_t y) const { return rows_[y]; }

private:
  TIEBitmap& b_;
  std::vector<uint8_t*> rows_;
};

int32_t nearest(double v) { return RoundClamp(v, INT32_MIN, INT32_MAX); }

// Replaces the pixels of `picture` by those of `result` (keeping its location);
// the picture's alpha channel is dropped.
void takePixels(TIEBitmap& picture, TIEBitmap& result) {
  // The old alpha has the shape of the unturned picture. A caller that wants to keep it detaches
  // it first, as Rotate does.
  picture.SetAlphaBitmap(nullptr);
  picture.CopyImageFrom(result);
}

// The 1-bit engine on any pixel size.
void rotateOneBitEngine(TIEBitmap& picture, bool backgroundSet, uint8_t background, TObject* sender,
                        const TIEProgressEvent& progress, double angle) {
  // The callers admit 1-bit and 8-bit pictures only, which the background relies on: it is a
  // single bit or one byte per pixel.
  if (picture.IsUnallocated()) return;
  const int32_t quarter = angle == 90 ? 1 : (angle == -90 || angle == 270) ? -1 : (angle == 180 || angle == -180) ? 2 : 0;
  TIEBitmap result;
  if (quarter != 0) {
    IERotate90(picture, result, quarter);
  } else {
    const int32_t W = picture.GetWidth(), H = picture.GetHeight(), bpp = picture.GetBitsPerPixel();
    // The angle is negated, so s has the opposite sign to s_ in IERotationMap; the sums below
    // negate the other term, and both turn the same way.
    const double rad = -angle * kPi / 180.0;
    // The factors are cut to four decimals, which also decides the canvas size: 100 x 50 at 45
    // degrees uses 0.7071 and gives 106 x 106.
    const double c = std::trunc(std::cos(rad) * 10000) / 10000, s = std::trunc(std::sin(rad) * 10000) / 10000;
    const int32_t W2 = TruncClamp(std::fabs(W * c) + std::fabs(H * s), 1, INT32_MAX);
    const int32_t H2 = TruncClamp(std::fabs(W * s) + std::fabs(H * c), 1, INT32_MAX);
    if (!allocateLike(picture, result, W2, H2)) return;
    const double cx = W / 2.0 - 0.5, cy = H / 2.0 - 0.5, cx2 = W2 / 2.0 - 0.5, cy2 = H2 / 2.0 - 0.5;
    HeldRows src(picture);
    TIEScanlineAccessScope writing(result, iesWrite);
    std::vector<int32_t> colX(static_cast<size_t>(W2)), colY(static_cast<size_t>(W2));
    for (int32_t j = 0; j < W2; ++j) {
      // The column's share of the source position is worked out once, leaving two additions per
      // pixel. It is truncated separately from the row's share, so 0.7 + 0.7 gives 0 and not 1.
      // Clamping both shares to half the int range keeps their sum from overflowing.
      colX[j] = TruncClamp(c * (j - cx2), INT32_MIN / 2, INT32_MAX / 2);
      colY[j] = TruncClamp(-s * (j - cx2), INT32_MIN / 2, INT32_MAX / 2);
    }
    const int32_t rowBytes = result.GetRowLength();
    for (int32_t o = 0; o < H2; ++o) {
      uint8_t* out = result.Scanline(o);
      std::memset(out, 0, static_cast<size_t>(rowBytes));
      const int32_t bx = TruncClamp(cx + s * (o - cy2), INT32_MIN / 2, INT32_MAX / 2);
      const int32_t by = TruncClamp(cy + c * (o - cy2), INT32_MIN / 2, INT32_MAX / 2);
      for (int32_t j = 0; j < W2; ++j) {
        const int32_t sx = bx + colX[j], sy = by + colY[j];
        if (sx >= 0 && sx < W && sy >= 0 && sy < H)
          movePixel(src[sy], sx, out, j, bpp);
        else if (bpp == 1)
          IESetBit(out, j, backgroundSet);
        else
          out[j] = background;
      }
      if (progress && bpp == 1) progress(sender, TruncClamp(o * 100.0 / H2, 0, 100));
    }
  }
  // The held rows and the write scope ended with the block above, before the picture's pixels are
  // replaced here.
  if (!result.IsUnallocated()) takePixels(picture, result);
}

}  // namespace

bool IsMultipleOf90(double angle) {
  if (!std::isfinite(angle) || angle != std::trunc(angle)) return false;
  // fmod is exact and gives -0 for -270, which compares equal to 0. An angle of 0 counts as a
  // multiple.
  return std::fmod(angle, 90.0) == 0;
}

void IERotate90(TIEBitmap& source, TIEBitmap& dest, int32_t quarterTurns) {
  if (source.IsUnallocated() || &source == &dest) return;
  // C++ keeps the sign of a remainder, hence the added 4: -1 becomes 3 and 5 becomes 1.
  const int32_t q = ((quarterTurns % 4) + 4) % 4;  // 1 counter-clockwise, 3 clockwise
  const int32_t W = source.GetWidth(), H = source.GetHeight(), bpp = source.GetBitsPerPixel();
  const bool turned = q == 1 || q == 3;
  if (!allocateLike(source, dest, turned ? H : W, turned ? W : H)) return;
  const int32_t DW = dest.GetWidth(), DH = dest.GetHeight();
  HeldRows src(source);
  TIEScanlineAccessScope writing(dest, iesWrite);
  for (int32_t y = 0; y < DH; ++y) {
    uint8_t* out = dest.Scanline(y);
    // The moves below write single bits, so the padding bits after the last pixel are set only
    // here.
    if (bpp == 1) std::memset(out, 0, static_cast<size_t>(dest.GetRowLength()));
    switch (q) {
      case 0:
        std::memcpy(out, src[y], static_cast<size_t>(std::min(dest.GetRowLength(), source.GetRowLength())));
        break;
      case 1:  // destination (x, y) = source (W - 1 - y, x)
        for (int32_t x = 0; x < DW; ++x) movePixel(src[x], W - 1 - y, out, x, bpp);
        break;
      case 3:  // destination (x, y) = source (y, H - 1 - x)
        for (int32_t x = 0; x < DW; ++x) movePixel(src[H - 1 - x], y, out, x, bpp);
        break;
      default:  // destination (x, y) = source (W - 1 - x, H - 1 - y)
        for (int32_t x = 0; x < DW; ++x) movePixel(src[H - 1 - y], W - 1 - x, out, x, bpp);
        break;
    }
  }
}

IERotationMap::IERotationMap(int32_t width, int32_t height, double angle)
    : w_(std::max(width, 0)), h_(std::max(height, 0)) {
  // Whole angles are reduced to a quarter turn and mapped with integers, free of the rounding in
  // sin and cos: 450 gives 1, -450 gives 3, 45 gives -1. The limit keeps the cast to int64_t in
  // range.
  if (angle == std::trunc(angle) && std::fabs(angle) < 1e9) {
    const int64_t a = static_cast<int64_t>(angle) % 360;
    quarter_ = a == 0 ? 0 : (a == 90 || a == -270) ? 1 : (a == 270 || a == -90) ? 3 : (a == 180 || a == -180) ? 2 : -1;
  }
  if (quarter_ >= 0) {
    const bool turned = quarter_ == 1 || quarter_ == 3;
    width_ = std::max(turned ? h_ : w_, 1);
    height_ = std::max(turned ? w_ : h_, 1);
    return;
  }
  const double rad = angle * kPi / 180.0;
  c_ = std::cos(rad);
  s_ = std::sin(rad);
  // Bounding box of the turned rectangle, rounded to nearest: 100 x 50 at 30 degrees gives 111.6
  // by 93.3, so 112 x 93.
  width_ = std::max(nearest(std::fabs(s_) * h_ + std::fabs(c_) * w_), 1);
  height_ = std::max(nearest(std::fabs(s_) * w_ + std::fabs(c_) * h_), 1);
  cx_ = (w_ - 1) / 2.0;
  cy_ = (h_ - 1) / 2.0;
  cx2_ = (width_ - 1) / 2.0;
  cy2_ = (height_ - 1) / 2.0;
}

// Maps backwards, from a destination pixel to the source pixel shown there, which leaves no holes
// in the result. sx and sy are set even when the result is false, but are valid indexes only when
// it is true.
bool IERotationMap::Source(int32_t i, int32_t j, int32_t& sx, int32_t& sy) const {
  switch (quarter_) {
    case 0: sx = i, sy = j; break;
    case 1: sx = w_ - 1 - j, sy = i; break;
    case 3: sx = j, sy = h_ - 1 - i; break;
    case 2: sx = w_ - 1 - i, sy = h_ - 1 - j; break;
    default:
      sx = nearest((i - cx2_) * c_ + cx_ - (j - cy2_) * s_);
      sy = nearest((i - cx2_) * s_ + cy_ + (j - cy2_) * c_);
      break;
  }
  return sx >= 0 && sx < w_ && sy >= 0 && sy < h_;
}

// Draws one rectangle of the picture as stretched to width x height and then turned, without
// making the stretched picture: each pixel goes back through IERotationMap to stretched
// coordinates and from there to a source pixel. dest also gets an alpha channel that tells the
// turned picture from the background around it.
bool IERotateStretchedPart(TIEBitmap& source, int32_t width, int32_t height, double angle, double background,
                           const TRect& part, TIEBitmap& dest) {
  const int32_t BW = source.GetWidth(), BH = source.GetHeight(), bpp = source.GetBitsPerPixel();
  if (source.IsUnallocated() || width < 1 || height < 1 || !std::isfinite(angle)) return false;
  const IERotationMap map(width, height, angle);
  // dest has the size of the clipped rectangle, so its pixel (0, 0) is (left, top) of the turned
  // picture, which differs from part's corner when that is negative.
  const int32_t left = std::max(part.Left, 0), top = std::max(part.Top, 0);
  const int32_t right = std::min(part.Right, map.Width()), bottom = std::min(part.Bottom, map.Height());
  if (right <= left || bottom <= top) return false;
  const int32_t pw = right - left, ph = bottom - top;
  if (!allocateLike(source, dest, pw, ph)) return false;
  dest.Fill(bpp == 1 ? 0.0 : background);
  TIEBitmap* alpha = dest.GetAlphaBitmap();
  if (!alpha || alpha->GetWidth() != pw || alpha->GetHeight() != ph) return false;
  // Starts fully transparent; only pixels the turned picture covers get an alpha below, so the
  // background around it stays at 0.
  alpha->Fill(0);
  alpha->SetAllOpaque(false);
  TIEBitmap* sourceAlpha = source.FittedAlpha();
  // The stretch without a filter: column x of the stretched picture shows
  // source column trunc(x * BW / width), as the resampler's plain copy has it.
  const double rx = static_cast<double>(BW) / width, ry = static_cast<double>(BH) / height;
  // With 100 columns stretched to 250, column 249 reads trunc(99.6) = 99. The upper bound guards
  // against a product rounded up to BW.
  auto column = [&](int32_t x) { return width == BW ? x : std::min(IETruncIndex(rx * x), BW - 1); };
  auto row = [&](int32_t y) { return height == BH ? y : std::min(IETruncIndex(ry * y), BH - 1); };
  TIEScanlineAccessScope reading(source, iesRead);
  for (int32_t j = 0; j < ph; ++j) {
    uint8_t* out = dest.Scanline(j);
    uint8_t* outAlpha = alpha->Scanline(j);
    for (int32_t i = 0; i < pw; ++i) {
      int32_t sx, sy;
      if (!map.Source(left + i, top + j, sx, sy)) continue;
      const int32_t bx = column(sx), by = row(sy);
      if (bpp == 1) {
        if (IEGetBit(source.Scanline(by), bx)) IESetBit(out, i, true);
      } else {
        movePixel(source.Scanline(by), bx, out, i, bpp);
      }
      outAlpha[i] = sourceAlpha ? sourceAlpha->Scanline(by)[bx] : 255;
    }
  }
  return true;
}

void IERotateInto(TIEBitmap* source, TIEBitmap* dest, double background, TObject* sender,
                  const TIEProgressEvent& progress, double angle) {
  // Refused arguments leave dest as it was, so a caller learns of failure by looking at dest.
  if (!source || !dest || source == dest || source->IsUnallocated() || !std::isfinite(angle)) return;
  if (angle == std::trunc(angle) && std::fabs(angle) < 1e9) {
    const int64_t a = static_cast<int64_t>(angle) % 360;
    // 4 marks an angle that is no quarter turn, and IERotate90 folds -1 to 3. Exact turns return
    // without a progress report.
    const int32_t quarter = a == 0 ? 0 : (a == 90 || a == -270) ? 1 : (a == 270 || a == -90) ? -1
                          : (a == 180 || a == -180) ? 2 : 4;
    if (quarter != 4) {
      IERotate90(*source, *dest, quarter);
      return;
    }
  }
  const int32_t bpp = source->GetBitsPerPixel();
  const IERotationMap map(source->GetWidth(), source->GetHeight(), angle);
  if (!allocateLike(*source, *dest, map.Width(), map.Height())) return;
  dest->Fill(bpp == 1 ? 0.0 : background);
  const int32_t DW = dest->GetWidth(), DH = dest->GetHeight();
  HeldRows src(*source);
  for (int32_t j = 0; j < DH; ++j) {
    uint8_t* out = dest->Scanline(j);
    for (int32_t i = 0; i < DW; ++i) {
      int32_t sx, sy;
      if (!map.Source(i, j, sx, sy)) continue;
      if (bpp == 1) {
        // dest was filled with 0 bits, so only set bits need writing; pixels outside the source
        // keep that fill.
        if (IEGetBit(src[sy], sx)) IESetBit(out, i, true);
      } else {
        movePixel(src[sy], sx, out, i, bpp);
      }
    }
    if (progress) progress(sender, TruncClamp(j * 100.0 / DH, 0, 100));
  }
}

void IERotateWithBackground(TIEBitmap* picture, double background, double angle) {
  if (!picture || picture->IsUnallocated()) return;
  TIEBitmap result;
  IERotateInto(picture, &result, background, nullptr, nullptr, angle);
  if (!result.IsUnallocated()) takePixels(*picture, result);
}

void RotateOneBit(TIEBitmap* picture, bool backgroundWhite, TObject* sender, const TIEProgressEvent& progress,
                  double angle) {
  if (!picture || picture->GetPixelFormat() != ie1g) return;
  rotateOneBitEngine(*picture, backgroundWhite, 0, sender, progress, angle);
}

void RotateOneBit8(TIEBitmap* picture, uint8_t background, double angle) {
  if (!picture || picture->GetBitsPerPixel() != 8) return;
  rotateOneBitEngine(*picture, false, background, nullptr, nullptr, angle);
}

// Chooses an engine by antialias, mode, pixel format and angle, and turns the alpha channel
// separately, with 0 for the area the turn uncovers. The new picture takes effect only through
// Commit.
void TDudarEzProc::Rotate(double angle, bool antialias, int32_t antialiasMode, TColor background) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (angle == 0 || !std::isfinite(angle) || !PrepareBitmap(IEProcAllFormats)) return;
    if (Bitmap()->IsUnallocated()) return;
    {
      // A thin picture turned by a slanted angle needs a canvas of the square
      // of its length: one past the library's picture limit is refused
      // before any of the engines' buffers is made.
      const double rad = angle * kPi / 180.0, s = std::fabs(std::sin(rad)), c = std::fabs(std::cos(rad));
      const double W = Bitmap()->GetWidth(), H = Bitmap()->GetHeight();
      // Bounding box with a margin of 8 on each side length: 100000 x 1 at 45 degrees would need
      // about 5.0e9 pixels.
      const double area = (s * H + c * W + 8) * (s * W + c * H + 8);
      // The second test lets quarter turns through even for a very large picture: their area is W
      // * H + 8 * (W + H + 8), below W * H + 16 * (W + H + 4).
      if (area > static_cast<double>(kIEMaxPixels) && area > W * H + 16 * (W + H + 4)) {
        abortReason_ = "the rotated picture would exceed the largest picture the library makes";
        return;
      }
    }
    // Taken after the refusals above, so a refused turn leaves no undo step.
    if (AutoUndo) snapshot("Rotate " + FloatToStr(angle));
    // Only 1 and 2 name a sampling; any other mode takes the three shears.
    if (antialiasMode != 1 && antialiasMode != 2) antialiasMode = 0;
    if (background == -1) background = Background();
    // The engines turn the picture in steps between progress reports: with a
    // handler that may end the turn half-way, a copy is turned instead.
    TPictureWrite out(*this, static_cast<bool>(OnProgress), TSeed::Picture);
    TIEBitmap& picture = out.Target();
    // Detached before the turn, because replacing the picture's pixels drops its alpha, as
    // takePixels shows.
    std::unique_ptr<TIEBitmap> alpha = picture.DetachAlphaBitmap();
    const TIEBitmapPixelFormat fmt = picture.GetPixelFormat();
    // Smoothing is limited to 24-bit and 1-bit pictures; other formats take the nearest pixel.
    // Averaged palette indexes, for instance, would name unrelated colours.
    if (!antialias || (fmt != ie24RGB && fmt != ie1g)) {
      IERotateWithBackground(&picture, static_cast<double>(background), angle);
      if (alpha) IERotateWithBackground(alpha.get(), 0, angle);
    } else if (antialiasMode != 0 && !IsMultipleOf90(angle) && fmt == ie24RGB) {
      RotateResampled(&picture, background, antialiasMode, this, progressEvent(), angle);
      if (alpha) RotateResampled8(alpha.get(), 0, antialiasMode, angle);
    } else {
      // Reached by mode 0, by 1-bit pictures and by multiples of 90 degrees in any mode. For
      // 24-bit pictures the alpha is turned without a progress event, so the percentages do not
      // run twice.
      RotateByShears(&picture, antialias, this, progressEvent(), IEColorToRGB(background), angle);
      if (alpha) {
        if (fmt == ie1g)
          RotateOneBit8(alpha.get(), 0, angle);
        else
          RotateByShears8(alpha.get(), antialias, 0, this, nullptr, angle);
      }
    }
    if (alpha) {
      alpha->SetAllOpaque(false);
      // An alpha of another size cannot line up with the pixels; it is then freed with its
      // unique_ptr and not attached.
      if (alpha->GetWidth() == picture.GetWidth() && alpha->GetHeight() == picture.GetHeight())
        picture.SetAlphaBitmap(std::move(alpha));
    }
    if (!out.Commit(true)) return;
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    // A nested call passes the exception on to the outer one; only the outermost abandons the
    // operation.
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  // In a handler of the whole function body, locals such as call are already destroyed, so it
  // works from the exception alone.
  if (gone.PassOn()) throw;
}

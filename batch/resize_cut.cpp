#include "batch/resize_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "batch/settings.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"
#include "imaging/core/resample_filter.h"
#include "platform/byte_reader.h"

namespace {

// Trunc of an extended value to a positive 32-bit size.
std::optional<int32_t> PositiveSize(long double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const long double t = std::trunc(v);
  if (t < 1 || t > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(t);
}

// The stored picture's cut for a cut of the viewed picture: the viewed
// left edge is the stored right edge when the view mirrors, the stored top
// or bottom when it turns a quarter (the turns of IEApplyExifOrientation).
void storedCut(int32_t orientation, int32_t& a, int32_t& b, int32_t& h, int32_t& v) {
  auto flip = [](int32_t align) { return align == 1 ? 1 : 2 - align; };
  const int32_t vh = h, vv = v;
  switch (orientation) {
    case 2: h = flip(vh); break;
    case 3: h = flip(vh); v = flip(vv); break;
    case 4: v = flip(vv); break;
    case 5: h = vv; v = vh; break;
    case 6: h = vv; v = flip(vh); break;
    case 7: h = flip(vv); v = flip(vh); break;
    case 8: h = flip(vv); v = vh; break;
    default: break;
  }
  if (IsSideways(orientation)) std::swap(a, b);
}

}  // namespace

std::optional<TScaleSize> ComputeScaleSize(int32_t w, int32_t h, int32_t a, int32_t b, int32_t resizeType,
                                           bool swap) {
  if (w < 1 || h < 1 || a < 1 || b < 1) return std::nullopt;
  // Two divisions in extended precision (ratio, then side by ratio): one
  // product and one division, or double precision, differ by a pixel for
  // some sizes.
  const long double W = w, H = h;
  std::optional<int32_t> nw, nh;
  auto fitHeight = [&](long double bh) {
    nh = static_cast<int32_t>(bh);
    nw = PositiveSize(W / (H / bh));
  };
  auto fitWidth = [&](long double bw) {
    nw = static_cast<int32_t>(bw);
    nh = PositiveSize(H / (W / bw));
  };
  switch (resizeType) {
    case 0:
      nw = a;
      nh = b;
      break;
    case 1:
      fitHeight(b);
      break;
    case 2:
      fitWidth(a);
      break;
    case 3: {
      if (swap && ((w < h && b < a) || (w > h && b > a))) std::swap(a, b);
      const long double rx = W / static_cast<long double>(a);
      const long double ry = H / static_cast<long double>(b);
      if (ry >= rx)
        fitHeight(b);
      else
        fitWidth(a);
      break;
    }
    default:
      nw = w;
      nh = h;
      break;
  }
  if (!nw || !nh) return std::nullopt;
  return TScaleSize{*nw, *nh, a, b};
}

bool IsSideways(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

std::optional<TScalePlan> PlanScale(int32_t w, int32_t h, int32_t a, int32_t b, int32_t resizeType, int32_t filter,
                                    int32_t orientation) {
  if (a < 2 || b < 2) return std::nullopt;
  if (resizeType >= -4 && resizeType <= -1) resizeType = 3;
  if (filter >= -10 && filter <= -1) filter = rfNearest;
  // A sideways picture is sized as it is seen (its sides exchanged), and the
  // result turned back to the stored picture's sides.
  const bool sideways = IsSideways(orientation);
  if (sideways) std::swap(w, h);
  std::optional<TScaleSize> size = ComputeScaleSize(w, h, a, b, resizeType, Swap);
  if (!size) return std::nullopt;
  if (sideways) {
    std::swap(size->Width, size->Height);
    std::swap(size->BoxWidth, size->BoxHeight);
  }
  // A stored value counts by its low byte, as a byte-sized setting reads
  // (261 is Lanczos3).
  return TScalePlan{*size, IEResampleFilterFromInt(filter & 0xFF)};
}

bool ScalePicture(TDudarEzProc& proc, TIEBitmap* image, int32_t a, int32_t b, int32_t resizeType, int32_t filter,
                  int32_t fillColour, bool resampled, int32_t loadedWidth, int32_t loadedHeight, int32_t orientation) {
  if (a < 2 || b < 2 || !image) return false;
  try {
    const std::optional<TScalePlan> plan =
        resampled ? PlanScale(loadedWidth, loadedHeight, a, b, resizeType, filter, orientation)
                  : PlanScale(image->GetWidth(), image->GetHeight(), a, b, resizeType, filter, orientation);
    if (!plan) return false;
    const TScaleSize* size = &plan->Size;
    // A size no reader would accept is refused before a single row is made:
    // it would take minutes and fill the disk on the way.
    if (!IEPixelBudget(size->Width, size->Height)) return false;
    if (FillColorChecked && !IEPixelBudget(std::max(size->Width, size->BoxWidth), std::max(size->Height, size->BoxHeight)))
      return false;
    // The processor works on its attached picture; another picture gets a
    // processor of its own for this call.
    TDudarEzProc local;
    TDudarEzProc* p = &proc;
    if (proc.Bitmap() != image) {
      local.AttachBitmap(image);
      p = &local;
    }
    if (!resampled) p->Resample(size->Width, size->Height, plan->Filter);
    if (image->GetWidth() != size->Width || image->GetHeight() != size->Height) return false;

    const int32_t bw = size->BoxWidth, bh = size->BoxHeight;
    if (FillColorChecked && (bw > size->Width || bh > size->Height)) {
      TIEBitmap padded(bw, bh, ie24RGB);
      if (padded.IsUnallocated()) return false;
      padded.Fill(static_cast<double>(fillColour));
      const int32_t x = bw > size->Width ? (bw - size->Width) / 2 : 0;
      const int32_t y = bw > size->Width ? 0 : (bh - size->Height) / 2;
      TIEBitmap converted;
      TIEBitmap* from = image;
      if (image->GetPixelFormat() != ie24RGB) {
        converted.Assign(image);
        converted.SetPixelFormat(ie24RGB);
        from = &converted;
      }
      from->CopyRegionTo(&padded, 0, 0, x, y, size->Width, size->Height);
      image->Assign(&padded);
      if (image->GetWidth() != bw || image->GetHeight() != bh) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool CutPicture(TDudarEzProc& proc, int32_t a, int32_t b, int32_t horizontalAlign, int32_t verticalAlign,
                int32_t orientation) {
  if (a < 2 || b < 2 || !IEPixelBudget(a, b)) return false;
  // 1 centre, 2 right or bottom; every other value left or top.
  if (horizontalAlign < 0 || horizontalAlign > 2) horizontalAlign = 0;
  if (verticalAlign < 0 || verticalAlign > 2) verticalAlign = 0;
  storedCut(orientation, a, b, horizontalAlign, verticalAlign);
  try {
    TIEBitmap* image = proc.Bitmap();
    if (!image || image->IsUnallocated()) return false;
    proc.ImageResize(a, b, static_cast<uint8_t>(horizontalAlign), static_cast<uint8_t>(verticalAlign), 255);
    return image->GetWidth() == a && image->GetHeight() == b;
  } catch (...) {
    return false;
  }
}

#pragma once
// Selection and transparency masks of 1 or 8 bits per pixel, with the
// bounding box of the selected (non-zero) values.
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/classes.h"
#include "platform/graphics.h"

class TIEBitmap;

// Marker x of a point that separates polygons in FillPolygons.
inline constexpr int32_t IEPolygonSeparator = 0xFFFFF;

class TIEMask : public TObject {
public:
  TIEMask();
  ~TIEMask() override;
  const char* ClassName() const override { return "TIEMask"; }

  // Sizes, depth and rows change together, through Prepare, ChangeSize and
  // ReleaseBits only; the box follows the values written.
  int32_t GetWidth() const { return Width; }
  int32_t GetHeight() const { return Height; }
  int32_t GetBitsPerPixel() const { return BitsPerPixel; }  // 1 or 8, 0 when empty
  int32_t GetRowLength() const { return RowLength; }        // 32-bit aligned
  // Rows stored bottom-up; 1-bit rows hold the leftmost pixel in the high bit.
  // The bytes may be written in place; their count is the mask's.
  std::span<uint8_t> GetValues() { return Values; }
  std::span<const uint8_t> GetValues() const { return Values; }
  // Inclusive box of the selected values; empty: X1 = Y1 = MaxInt, X2 = Y2 = 0.
  int32_t GetBoxX1() const { return BoxX1; }
  int32_t GetBoxY1() const { return BoxY1; }
  int32_t GetBoxX2() const { return BoxX2; }
  int32_t GetBoxY2() const { return BoxY2; }
  // Every value at its maximum.
  bool GetAllSet() const { return AllSet; }
  void SetAllSet(bool value) { AllSet = value; }

  static constexpr int32_t kEmptyBox = std::numeric_limits<int32_t>::max();

  void Prepare(int32_t width, int32_t height, int32_t bitsPerPixel);
  void ChangeSize(int32_t width, int32_t height);
  void ReleaseBits();

  uint8_t* RowAddress(int32_t y) { return Values.data() + static_cast<size_t>(RowLength) * (Height - 1 - y); }
  const uint8_t* RowAddress(int32_t y) const {
    return Values.data() + static_cast<size_t>(RowLength) * (Height - 1 - y);
  }

  int32_t GetValue(int32_t x, int32_t y) const;
  bool IsSelected(int32_t x, int32_t y) const { return GetValue(x, y) != 0; }
  void SetValue(int32_t x, int32_t y, int32_t value);
  // Writes value over x1..x2 of row y (clipped); returns the count written.
  int32_t SetSpan(int32_t value, int32_t x1, int32_t x2, int32_t y);
  void FillAll(int32_t value);
  void ClearAll();

  bool HasNoSelection() const { return BoxX1 == kEmptyBox; }
  void RecomputeBounds();
  void RecomputeFull();

  // Points are (x, y) pairs; count is the number of points.
  void FillPolygon(int32_t value, const TPoint* points, int32_t count);
  void FillPolygons(int32_t value, const TPoint* points, int32_t count);

  void MoveBy(int32_t& dx, int32_t& dy, bool clipBox);

  void CopySelectedPixels(TIEBitmap* dest, TIEBitmap* source, bool destIsBoxSized, bool sourceIsBoxSized,
                          bool withAlpha);

  // Drawing: source rectangles in mask coordinates (rows from the top),
  // destination rectangles in canvas or bitmap pixels.
  void PaintInverted(TCanvas& canvas, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                     int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight);
  void PaintOutline(TCanvas& canvas, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                    int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight, int32_t phase,
                    TColor colour1, TColor colour2);
  void ShadeUnselected(TBitmap& bitmap, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                       int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight);

private:
  int32_t Width = 0, Height = 0;
  int32_t BitsPerPixel = 0;
  int32_t RowLength = 0;
  std::vector<uint8_t> Values;
  int32_t BoxX1 = kEmptyBox, BoxY1 = kEmptyBox, BoxX2 = 0, BoxY2 = 0;
  bool AllSet = false;

  void emptyBox() { BoxX1 = BoxY1 = kEmptyBox; BoxX2 = BoxY2 = 0; }
  void clampBox();
  void extendBox(int32_t x, int32_t y);
  // Fills the draw buffer with the part `part` (destination pixels) of the
  // mask zoomed to destWidth x destHeight; top-down rows of drawRowLength_.
  void stretchBits(int32_t destWidth, int32_t destHeight, int32_t xSrc, int32_t ySrc, int32_t srcWidth,
                   int32_t srcHeight, const TRect& part);
  // A destination pixel of the part last stretched.
  bool drawBufferGet(int32_t x, int32_t y) const;

  std::vector<uint8_t> drawBuffer_;
  int32_t drawBufferWidth_ = 0, drawBufferHeight_ = 0, drawRowLength_ = 0;
  int32_t drawOriginX_ = 0, drawOriginY_ = 0;
};

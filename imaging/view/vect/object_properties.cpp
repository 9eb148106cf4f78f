// Setters of object properties and of the measurement units.
#include <algorithm>
#include <cstring>

#include "imaging/view/vect/objects.h"
#include "platform/byte_reader.h"

void TDudarEzVect::SetObjFont(int32_t h, const TFont& font) {
  const TLogFontA lf = font.GetLogFont();
  TIELogFont block;
  std::memcpy(block.data(), &lf, block.size());
  SetObjFont(h, block, font.Color());
  if (h != kTemplateObject) Update();
}

namespace {
// Every save and undo snapshot writes an object's data, and the objects
// stream holds no more than 512 MiB of records in all: a length near the
// top of the range cost gigabytes a save and could not be read back.
constexpr int32_t kMaxUserDataLen = 1 << 24;
}  // namespace

void TDudarEzVect::SetObjUserDataLen(int32_t h, int32_t length) {
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  o->UserData.resize(static_cast<size_t>(std::clamp(length, 0, kMaxUserDataLen)));
  if (h != kTemplateObject) Update();
}

void TDudarEzVect::SetObjBitmapFromIcon(int32_t h, const std::string& iconName, int32_t width, int32_t height) {
  (void)iconName;
  if (width <= 0 || height <= 0 || int64_t(width) * height > kIEMaxPixels) return;
  TIEBitmap picture(width, height, ie24RGB);
  picture.Fill(0);
  SetObjBitmap(h, &picture);
  if (h != kTemplateObject) Update();
}

void TDudarEzVect::SetZoomObjectsWidth(bool value) {
  ZoomObjectsWidth = value;
  Update();
}

void TDudarEzVect::SetDpiX(int32_t v) {
  TDudarEzView::SetDpiX(v);
  ComputeUnitsPerPixel(mUnit_, UnitsPerPixelX, UnitsPerPixelY);
  RefreshMeasureHint(-1000000, -1000000);
  Update();
}

void TDudarEzVect::SetDpiY(int32_t v) {
  TDudarEzView::SetDpiY(v);
  ComputeUnitsPerPixel(mUnit_, UnitsPerPixelX, UnitsPerPixelY);
  RefreshMeasureHint(-1000000, -1000000);
  Update();
}

void TDudarEzVect::SetGripPen(const TPen& value) {
  TPen pen;
  pen.Color = value.Color;
  pen.Width = std::clamp(value.Width, 1, kMaxGripSize);
  pen.Style = value.Style <= psInsideFrame ? value.Style : psSolid;
  pen.Mode = value.Mode;
  if (pen.Color == GripPen.Color && pen.Width == GripPen.Width && pen.Style == GripPen.Style &&
      pen.Mode == GripPen.Mode)
    return;
  GripPen.Assign(&pen);
  BackBufferDirty = true;
  invalidateWindow();
}

void TDudarEzVect::SetGripBrush(const TBrush& value) {
  if (value.Color == GripBrush.Color && value.Style == GripBrush.Style && value.Bitmap == GripBrush.Bitmap) return;
  GripBrush.Assign(&value);
  BackBufferDirty = true;
  invalidateWindow();
}

void TDudarEzVect::SetMeasureHintFont(const TFont& value) {
  MeasureHintFont.Assign(&value);
  RefreshMeasureHint(-1000000, -1000000);
}

void TDudarEzVect::SetMeasureHintBrush(const TBrush& value) {
  MeasureHintBrush.Assign(&value);
  RefreshMeasureHint(-1000000, -1000000);
}

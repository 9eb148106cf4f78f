/*
 * Places image and text watermarks on a TBitmap. Both drawing routes ask WatermarkPosition for the
 * corner, which seeds the generator and leaves the arithmetic to WatermarkPositionIn. An image
 * mark has to go through LoadWatermarkPicture first, because DrawImageWatermark relies on the draw
 * mode and master alpha set there; a text mark is expanded, measured and drawn in one call.
 * Loading lets exceptions through to the caller, while both drawing functions turn them into
 * false.
 */
#include "batch/watermark.h"

#include <algorithm>
#include <cstring>

#include "batch/settings.h"
#include "batch/text_renderer.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------
TPoint WatermarkPositionIn(int width, int height, int markWidth, int markHeight, int position) {
  // Differences in 64 bits: a huge mark must not overflow.
  const int64_t dx = static_cast<int64_t>(width) - markWidth, dy = static_cast<int64_t>(height) - markHeight;
  // Halving needs no clamp: the difference of two 32-bit values is at most 2^32 - 1 in size, and
  // half of that fits. The division truncates towards zero, so -5 gives -2.
  auto half = [](int64_t d) { return static_cast<int32_t>(d / 2); };
  auto full = [](int64_t d) { return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)); };
  switch (position) {
    case 1: return {0, 0};
    case 2: return {half(dx), 0};
    case 3: return {full(dx), 0};
    case 4: return {0, half(dy)};
    case 5: return {half(dx), half(dy)};
    case 6: return {full(dx), half(dy)};
    case 7: return {0, full(dy)};
    case 8: return {half(dx), full(dy)};
    case 9: return {full(dx), full(dy)};
    default: {
      // A mark larger than the picture on an axis is centred on it.
      const int32_t rx = Random(dx >= 0 ? full(dx) : 0);
      const int32_t ry = Random(dy >= 0 ? full(dy) : 0);
      // With a picture 100 wide and a mark 160 wide, dx is -60 and x becomes -30, so 30 columns of
      // the mark are cut off at each side.
      return {dx >= 0 ? rx : half(dx), dy >= 0 ? ry : half(dy)};
    }
  }
}

TPoint WatermarkPosition(const TBitmap& bitmap, int markWidth, int markHeight, int position) {
  // Seeding stays out of WatermarkPositionIn, so a caller of that function who sets the generator
  // itself can repeat a random position.
  Randomize();
  return WatermarkPositionIn(bitmap.Width(), bitmap.Height(), markWidth, markHeight, position);
}

int ClampOpacity(int32_t opacity) { return std::clamp(opacity, 0, 100); }

// Clamping before the multiplication keeps the product within 0..25500, so a negative opacity
// cannot turn into a huge unsigned alpha.
uint32_t WatermarkMasterAlpha(int32_t opacity) { return static_cast<uint32_t>(ClampOpacity(opacity) * 255 / 100); }

// ---------------------------------------------------------------------------
// Image watermark
// ---------------------------------------------------------------------------
void MakeColorTransparent(TBitmap32& picture, TColor32 color) {
  if (picture.Empty()) return;
  const TColor32 key = color & 0x00FFFFFFu;
  const int64_t n = static_cast<int64_t>(picture.Width()) * picture.Height();
  TColor32* p = picture.Bits();
  // The match is exact, without tolerance, and applies anywhere in the picture, not just at its
  // borders. Clearing the alpha byte leaves the colour bits as they were.
  for (int64_t i = 0; i < n; ++i)
    if ((p[i] & 0x00FFFFFFu) == key) p[i] &= 0x00FFFFFFu;
}

std::unique_ptr<TBitmap32> LoadWatermarkPicture(const std::string& fileName, bool removeBackground,
                                                TColor backgroundColor, int32_t opacity) {
  auto picture = std::make_unique<TBitmap32>();
  picture->LoadFromFile(fileName);
  if (!picture->Empty() && removeBackground) MakeColorTransparent(*picture, Color32(backgroundColor));
  picture->SetDrawMode(dmBlend);
  picture->SetMasterAlpha(WatermarkMasterAlpha(opacity));
  return picture;
}

std::optional<std::string> LoadWatermarkFromSettings(std::unique_ptr<TBitmap32>& picture) {
  // nullopt is returned both when there is nothing to load and after a successful load; a missing
  // file is what gives a message.
  if (WmType != 1) return std::nullopt;
  if (!FileExists(WmImage)) return "Image watermark file: " + WmImage + " does not exist!";
  // Loading goes into a local first, so a throw here or at the empty check leaves the caller's
  // picture untouched.
  std::unique_ptr<TBitmap32> loaded = LoadWatermarkPicture(WmImage, RemoveBgChecked, WmBgColor, WmTrans);
  // Some readers give an empty picture for what they do not read (a tiled
  // TIFF); every picture of the run would then be written without its mark.
  if (loaded->Empty()) throw EInvalidGraphic("the file holds no picture");
  picture = std::move(loaded);
  return std::nullopt;
}

bool DrawImageWatermark(TBitmap& bitmap, TBitmap32& mark, int position) {
  try {
    // The picture comes back 24-bit whatever it was.
    if (bitmap.PixelFormat() != pf24bit) bitmap.SetPixelFormat(pf24bit);
    const TPoint at = WatermarkPosition(bitmap, mark.Width(), mark.Height(), position);
    // Only the part of the picture under the mark is blended: it goes
    // through a 32-bit copy (alpha 255) and back.
    const int64_t l = std::max<int64_t>(at.X, 0), t = std::max<int64_t>(at.Y, 0);
    const int64_t r = std::min<int64_t>(static_cast<int64_t>(at.X) + mark.Width(), bitmap.Width());
    const int64_t b = std::min<int64_t>(static_cast<int64_t>(at.Y) + mark.Height(), bitmap.Height());
    // A mark wholly outside the picture, or an empty one, counts as success, though the picture
    // has already become 24-bit by now.
    if (l >= r || t >= b || mark.Empty()) return true;
    const int w = static_cast<int>(r - l), h = static_cast<int>(b - t);
    TBitmap32 part;
    part.SetSize(w, h);
    CopyBitmapToBitmap32(bitmap, part, static_cast<int>(l), static_cast<int>(t));
    // The offsets are relative to `part`: at.X = -30 gives l = 0 and an offset of -30, so the
    // first 30 columns of the mark fall outside; at.X = 40 gives l = 40 and an offset of 0.
    mark.DrawTo(part, static_cast<int>(at.X - l), static_cast<int>(at.Y - t));
    CopyBitmap32ToBitmap(part, bitmap, static_cast<int>(l), static_cast<int>(t));
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Text watermark
// ---------------------------------------------------------------------------
namespace {
void replaceFirst(std::u16string& text, const std::u16string& token, const std::u16string& value) {
  const size_t at = text.find(token);
  if (at != std::u16string::npos) text.replace(at, token.size(), value);
}

// The EXIF and date values are 8-bit texts read as code page 437, which maps
// every byte; file names are the system's own 8-bit strings (UTF-8).
std::u16string fromOem(const std::string& s) { return MultiByteToWide(s, 437); }
}  // namespace

std::u16string ExpandWatermarkMacros(const std::u16string& text, const TWatermarkMacroValues& values) {
  std::u16string out = text;
  // One reading of the clock serves both macros, so the date and the time cannot fall on different
  // sides of midnight.
  const TDateTime now = Now();
  replaceFirst(out, u"{$DN}", fromOem(DateToStr(now)));
  replaceFirst(out, u"{$TN}", fromOem(TimeToStr(now)));
  replaceFirst(out, u"{$FU}", Utf8ToUtf16(UpperCase(values.FileName)));
  replaceFirst(out, u"{$FL}", Utf8ToUtf16(LowerCase(values.FileName)));
  replaceFirst(out, u"{$ED}", fromOem(values.ExifDateTime));
  replaceFirst(out, u"{$EC}", fromOem(values.ExifCopyright));
  replaceFirst(out, u"{$EX}", fromOem(FloatToStr(values.ExifApertureValue)));
  replaceFirst(out, u"{$ES}", fromOem(FloatToStr(values.ExifShutterSpeedValue)));
  return out;
}

bool DrawTextWatermark(TBitmap& bitmap, const std::u16string& text, int position, int angle, int opacity,
                       const TWatermarkMacroValues& values) {
  try {
    const std::u16string expanded = ExpandWatermarkMacros(text, values);
    TCanvas& canvas = bitmap.Canvas();
    TIAFontEx font(&canvas);
    TFont& f = canvas.Font();
    f.SetName(FontName);
    f.SetColor(FontColor);
    f.SetSize(FontSize);
    f.SetCharset(static_cast<uint8_t>(FontCharSet & 0xFF));
    f.SetStyle(static_cast<TFontStyles>(FontStyle & 0x0F));
    const int pitch = FontPitch & 0xFF;
    f.SetPitch(pitch == 1 ? fpVariable : pitch == 2 ? fpFixed : fpDefault);
    font.SetQuality(0);
    canvas.Brush().Style = bsClear;
    TIAShadow& shadow = font.Effect().Shadow();
    shadow.SetEnabled(true);
    shadow.SetBlur(0);
    shadow.SetColor(0);
    shadow.SetOffsetX(2);
    shadow.SetOffsetY(2);
    shadow.SetAlpha(50);
    font.Effect().SetAngle(static_cast<TAngle>(static_cast<uint16_t>(angle & 0xFFFF)));
    // The percentage goes in unscaled, unlike the 0..255 master alpha of an image mark.
    font.Effect().SetAlpha(static_cast<TAlpha>(ClampOpacity(opacity)));
    // Measuring has to follow the font settings above, since the extent decides where the text is
    // placed.
    const TSize size = font.TextExtent(expanded);
    const TPoint at = WatermarkPosition(bitmap, size.cx, size.cy, position);
    font.TextOutEx(at.X, at.Y, expanded);
    return true;
  } catch (...) {
    return false;
  }
}

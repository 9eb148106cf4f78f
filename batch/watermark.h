#pragma once
// Placing and drawing the watermark: the 3 x 3 grid or a random position, the
// image watermark blended with its master alpha, and the text watermark with
// its macros, drawn by the anti-aliased text renderer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics.h"
#include "watermark/bitmap32.h"

// Top-left corner of a mark of markWidth x markHeight on a picture of
// width x height: positions 1..9 are the grid in reading order, any other
// value a random position from the runtime's generator (x drawn before y);
// on an axis where the mark is larger than the picture the random position
// is the centred one. Does not re-seed the generator.
TPoint WatermarkPositionIn(int width, int height, int markWidth, int markHeight, int position);
// The same for a bitmap, re-seeding the generator first as every placement does.
TPoint WatermarkPosition(const TBitmap& bitmap, int markWidth, int markHeight, int position);

// Opacity in percent clamped to 0..100.
int ClampOpacity(int32_t opacity);
// Master alpha of an image watermark: the clamped opacity times 2.55,
// truncated (60 gives 153, 100 gives 255).
uint32_t WatermarkMasterAlpha(int32_t opacity);

// Every pixel whose red, green and blue equal those of `color` gets alpha 0.
void MakeColorTransparent(TBitmap32& picture, TColor32 color);

// Loads a watermark picture through the picture registry (errors of the
// registry and the readers reach the caller), makes the background colour
// transparent when asked and the picture is not empty, and sets draw mode
// dmBlend and the master alpha of `opacity`.
std::unique_ptr<TBitmap32> LoadWatermarkPicture(const std::string& fileName, bool removeBackground,
                                                TColor backgroundColor, int32_t opacity);

// The "-s" step for the watermark picture, from the settings globals: with
// WmType 1 and an existing WmImage the picture is loaded into `picture`
// (replacing what it held); with WmType 1 and no such file the returned line
// "Image watermark file: ... does not exist!" is to be printed and `picture`
// is kept. Any other WmType does nothing. Load errors propagate, and a file
// that loads as an empty picture raises EInvalidGraphic; `picture` is then
// kept.
std::optional<std::string> LoadWatermarkFromSettings(std::unique_ptr<TBitmap32>& picture);

// Blends `mark` (draw mode and master alpha as loaded) onto the picture at
// WatermarkPosition; the picture becomes 24-bit. False on any exception.
bool DrawImageWatermark(TBitmap& bitmap, TBitmap32& mark, int position);

// Values of the text macros for one picture.
struct TWatermarkMacroValues {
  std::string FileName;        // {$FU} {$FL}: file name without folder
  std::string ExifDateTime;    // {$ED}
  std::string ExifCopyright;   // {$EC}
  double ExifApertureValue = 0;      // {$EX}
  double ExifShutterSpeedValue = 0;  // {$ES}
};

// Replaces the first occurrence of each macro, exact case: {$DN} date,
// {$TN} time, {$FU}/{$FL} file name upper/lower case, {$ED} {$EC} {$EX} {$ES}
// the EXIF values.
std::u16string ExpandWatermarkMacros(const std::u16string& text, const TWatermarkMacroValues& values);

// Draws the expanded text in the settings' font (FontName, FontColor,
// FontSize, FontCharSet, FontStyle, FontPitch) with the fixed soft shadow,
// the angle in degrees and the opacity in percent, at WatermarkPosition of
// the measured text. False on any exception.
bool DrawTextWatermark(TBitmap& bitmap, const std::u16string& text, int position, int angle, int opacity,
                       const TWatermarkMacroValues& values);

// The run's forms: the macro values from CurrentFileName and ImageIO's
// parameters, the image watermark from WatermarkPicture and WmPosit.
bool DrawTextWatermark(TBitmap& bitmap, const std::u16string& text, int position, int angle, int opacity);
bool DrawImageWatermark(TBitmap& bitmap);

#pragma once
// Program-wide settings of the batch driver, read from the "Setup" section of
// the settings file given with "-s". Each global is named after its key.
// Before any "-s" (and for the whole run without one) every integer is 0,
// every flag false and every text empty: no default applies then.
#include <cstdint>
#include <string>

// Resampling filter number (TResampleFilter 0..13); other values reach the
// resampler as they are stored here.
extern int32_t Filter;
// Copy the source's creation date to the output's times.
extern bool KeepDateTime;
// Clear the picture's metadata after loading.
extern bool RemoveExif;
// Same output type as loaded: skip colour reduction and compression settings.
extern bool KeepQuality;
// 0 JPEG, 1 BMP, 2 PNG, 3 TIFF, 4 GIF, 5 PCX, 6 TGA, 7 WMF (no file); else JPEG.
extern int32_t OutputFormat;
extern int32_t JPEGQuality;
extern int32_t PNGComp;
// 0..5 as they are, 6 PackBits; other values keep the loaded compression.
extern int32_t TIFFComp;
extern int32_t BmpColor;
extern int32_t GIFColor;
extern int32_t PCXColor;
extern int32_t TGAColor;
// Output extension case: 0 upper, 1 lower, other values unchanged.
extern int32_t ChangeCase;
extern bool OverwriteOutput;  // read, never used
extern bool RenameChecked;
extern std::string RnMask;  // output name template
extern int32_t StartNo;     // counter of the template's "#" run
extern bool WatermarkChecked;
// 0 text watermark, 1 image watermark, other values: the image branch without
// loading a picture.
extern int32_t WmType;
extern std::u16string WmText;  // watermark text with its macros
extern std::string WmImage;    // watermark picture file
extern bool RemoveBgChecked;
extern int32_t WmBgColor;  // TColor
extern int32_t WmPosit;    // 1..9 grid position, other values random
extern int32_t WmAngle;
extern int32_t WmTrans;  // opacity in percent
extern std::string FontName;
extern int32_t FontColor;  // TColor
extern int32_t FontSize;
// The largest font size a settings file may give, in points.
constexpr int32_t kMaxFontSize = 4096;
extern int32_t FontCharSet;
extern int32_t FontStyle;  // 1 bold, 2 italic, 4 underline, 8 strike-out
extern int32_t FontPitch;
extern bool ResizeChecked;
extern bool Swap;
extern int32_t RsAlign;  // cut: 1 centre, 2 right, else left
extern int32_t RsMode;   // 0 cut, other values resample
extern int32_t RsType;   // 0 box, 1 height, 2 width, 3 fit inside
extern bool FillColorChecked;
extern int32_t FillColor;  // TColor
extern int32_t RsValign;   // cut: 1 centre, 2 bottom, else top
extern int32_t RsHeight;
extern int32_t RsWidth;
extern bool ChangeDPI;    // read, never used
extern int32_t NewDPI;    // read, never used

// The settings file a "-s" value names: a name with a "/" is a path (absolute
// or from the current folder), a bare name lies in programDir + "Data/".
std::string SettingsFilePath(const std::string& programDir, const std::string& name);

// Reads the file SettingsFilePath names and sets every global above; keys
// missing from the file (or a file that has gone) take their defaults, so a
// later settings file replaces every setting of an earlier one. A file that
// cannot be read, is not text or holds no "Setup" section changes nothing
// and gives false.
bool LoadSettings(const std::string& programDir, const std::string& fileName);

// Puts every global back to its zero/empty state (as before any "-s").
void ResetSettings();

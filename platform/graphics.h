#pragma once
// Colours, bitmaps, canvases, fonts and the picture registry, drawn through
// Cairo with text from fontconfig and FreeType. Anti-aliasing off stands for
// plain GDI drawing, on for the GDI+ path.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/event_handler.h"
#include "platform/classes.h"
#include "platform/keep_alive.h"
#include "platform/types.h"

// ---------------------------------------------------------------------------
// Colours: red in the low byte; negative values name system colours.
// ---------------------------------------------------------------------------
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                        clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                        clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                        clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                        clNone = 0x1FFFFFFF, clDefault = 0x20000000;
inline constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
inline constexpr TColor clScrollBar = clSystemColor | 0, clBackground = clSystemColor | 1,
                        clActiveCaption = clSystemColor | 2, clInactiveCaption = clSystemColor | 3,
                        clMenu = clSystemColor | 4, clWindow = clSystemColor | 5, clWindowFrame = clSystemColor | 6,
                        clMenuText = clSystemColor | 7, clWindowText = clSystemColor | 8,
                        clCaptionText = clSystemColor | 9, clActiveBorder = clSystemColor | 10,
                        clInactiveBorder = clSystemColor | 11, clAppWorkSpace = clSystemColor | 12,
                        clHighlight = clSystemColor | 13, clHighlightText = clSystemColor | 14,
                        clBtnFace = clSystemColor | 15, clBtnShadow = clSystemColor | 16,
                        clGrayText = clSystemColor | 17, clBtnText = clSystemColor | 18,
                        clInactiveCaptionText = clSystemColor | 19, clBtnHighlight = clSystemColor | 20,
                        cl3DDkShadow = clSystemColor | 21, cl3DLight = clSystemColor | 22,
                        clInfoText = clSystemColor | 23, clInfoBk = clSystemColor | 24;

// Resolves system colours through a fixed table; other values pass with the
// high byte cleared.
uint32_t ColorToRGB(TColor c);
inline uint8_t GetRValue(uint32_t rgb) { return rgb & 0xFF; }
inline uint8_t GetGValue(uint32_t rgb) { return (rgb >> 8) & 0xFF; }
inline uint8_t GetBValue(uint32_t rgb) { return (rgb >> 16) & 0xFF; }
inline constexpr uint32_t RGB(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t(b) << 16); }
uint32_t GetSysColor(int index);

// A palette entry as device-independent bitmaps store it.
struct TRGBQuad {
  uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// ---------------------------------------------------------------------------
// Fonts, pens, brushes
// ---------------------------------------------------------------------------
enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
inline constexpr uint8_t DEFAULT_CHARSET = 1, ANSI_CHARSET = 0, OEM_CHARSET = 255;

// The 60-byte logical-font record as streams store it (little-endian).
#pragma pack(push, 1)
struct TLogFontA {
  int32_t lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
  uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0, lfOutPrecision = 0,
          lfClipPrecision = 0, lfQuality = 0, lfPitchAndFamily = 0;
  char lfFaceName[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TLogFontA) == 60);

class TGraphicsObject : public TPersistent {
public:
  TEventHandler<void(TObject*)> OnChange;
protected:
  void Changed() { if (OnChange) OnChange(this); }
};

class TFont : public TGraphicsObject {
public:
  TFont();
  const char* ClassName() const override { return "TFont"; }
  void Assign(const TPersistent* source) override;

  std::string Name() const { return name_; }
  void SetName(const std::string& v);
  // Size in points; Height in pixels at 96 dpi (negative: character height).
  int Size() const;
  void SetSize(int points);
  int Height() const { return height_; }
  void SetHeight(int v);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  uint8_t Charset() const { return charset_; }
  void SetCharset(uint8_t v);
  TFontPitch Pitch() const { return pitch_; }
  void SetPitch(TFontPitch v);
  // Escapement in tenths of a degree, counter-clockwise.
  int Orientation() const { return orientation_; }
  void SetOrientation(int v);
  int PixelsPerInch = 96;

  // Average character width in pixels (0: the face's own proportions) and
  // weight (400 normal, 700 bold), kept so that a logical font survives a
  // round trip through TFont.
  int Width() const { return width_; }
  void SetWidth(int v);
  int Weight() const { return weight_; }
  void SetWeight(int v);

  TLogFontA GetLogFont() const;
  void SetLogFont(const TLogFontA& lf);

private:
  std::string name_ = "Arial";
  int width_ = 0;
  int weight_ = 400;
  int charOrientation_ = 0;  // lfOrientation; follows SetOrientation
  uint8_t quality_ = 0, outPrecision_ = 0, clipPrecision_ = 0, family_ = 0;
  int height_ = -11;  // 8 points at 96 dpi
  TFontStyles style_ = 0;
  TColor color_ = clWindowText;
  uint8_t charset_ = DEFAULT_CHARSET;
  TFontPitch pitch_ = fpDefault;
  int orientation_ = 0;
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenEndCap { pecRound, pecSquare, pecFlat };
enum TPenJoin { pjRound, pjBevel, pjMiter };
enum TPenMode { pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
                pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor };
class TPen : public TGraphicsObject {
public:
  const char* ClassName() const override { return "TPen"; }
  void Assign(const TPersistent* source) override;
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
  // Ends and corners of lines wider than a pixel; one-pixel lines have
  // neither. A mitred corner longer than MiterLimit times the width (the
  // limit held to 1..100) is bevelled.
  TPenEndCap EndCap = pecRound;
  TPenJoin Join = pjRound;
  double MiterLimit = 10;
};

class TBitmap;
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
class TBrush : public TGraphicsObject {
public:
  const char* ClassName() const override { return "TBrush"; }
  void Assign(const TPersistent* source) override;
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  // A picture tiled, one pixel for one pixel, in place of Color and a hatch
  // (bsClear still paints nothing); text backgrounds keep Color.
  std::shared_ptr<const TBitmap> Bitmap;
};

class TGraphic;
class TPixelRegion;
struct TCanvasImpl;

// Cell metrics of a font in pixels: the height is ascent plus descent, the
// internal leading the part of the height above the character (em) height.
struct TTextMetric {
  int32_t tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0;
};

// Figures of straight and Bezier segments in pixel coordinates with
// fractions, for shapes that integer points cannot hold (drawings scaled or
// turned by a transform of their own).
class TCanvasPath {
public:
  enum class Op : uint8_t { Move, Line, Curve, Close };
  void MoveTo(double x, double y);
  void LineTo(double x, double y);  // starts a figure at (x, y) when none is open
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void Close();
  void Append(const TCanvasPath& other);
  void Clear() { ops_.clear(); xy_.clear(); }
  bool Empty() const { return ops_.empty(); }
  bool FigureOpen() const { return open_; }
  // Smallest rectangle around every point; false when the path is empty.
  bool Bounds(double& left, double& top, double& right, double& bottom) const;
  const std::vector<Op>& Ops() const { return ops_; }
  // Two values per point: one point for Move and Line, three for Curve.
  const std::vector<double>& Coords() const { return xy_; }

private:
  std::vector<Op> ops_;
  std::vector<double> xy_;
  bool open_ = false;
};
enum TFillRule { frAlternate, frWinding };

// ---------------------------------------------------------------------------
// Canvas over a bitmap's pixels
// ---------------------------------------------------------------------------
enum TCopyMode : uint32_t { cmSrcCopy = 0x00CC0020, cmSrcPaint = 0x00EE0086, cmSrcAnd = 0x008800C6,
                            cmSrcInvert = 0x00660046, cmBlackness = 0x00000042, cmWhiteness = 0x00FF0062 };

class TDrawBudget;

class TCanvas : public TPersistent {
public:
  explicit TCanvas(TBitmap* owner);
  ~TCanvas() override;
  const char* ClassName() const override { return "TCanvas"; }

  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  TFont& Font() { return font_; }
  TPoint PenPos() const { return penPos_; }
  TCopyMode CopyMode = cmSrcCopy;
  // On: anti-aliased drawing (the GDI+ path); off: aliased, like plain GDI.
  bool AntiAlias = false;
  // Off: drawing on a 32-bit bitmap leaves the fourth byte of the pixels it
  // covers undefined, which spares a copy and a comparison of every area
  // drawn, for callers that take nothing from that byte.
  bool KeepsFourthByte = true;
  // Where hatches and pattern bitmaps start their tiling, in pixels.
  TPoint BrushOrigin;
  // When set, the passes the canvas makes beyond the area a caller asked to
  // draw (putting back what a clip region keeps out, cutting shapes that
  // reach far past the bitmap) are charged to it; once it is spent, such
  // drawing is left out and the caller learns it from the budget. Not owned.
  TDrawBudget* Budget = nullptr;
  // Text background: opaque with Brush when Brush.Style is bsSolid.

  TColor Pixel(int x, int y) const;  // -1 outside
  void SetPixel(int x, int y, TColor c);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void Rectangle(int x1, int y1, int x2, int y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void FillRect(const TRect& r);  // with Brush, no outline
  void FrameRect(const TRect& r);  // 1-pixel frame in Brush colour
  void Ellipse(int x1, int y1, int x2, int y2);
  void RoundRect(int x1, int y1, int x2, int y2, int rx, int ry);
  void Polygon(const std::vector<TPoint>& points);
  void Polyline(const std::vector<TPoint>& points);
  void PolyBezier(const std::vector<TPoint>& points);
  // Fills a path with Brush by the rule; strokes one with Pen at a width in
  // pixels (below 1: one pixel).
  void FillPath(const TCanvasPath& path, TFillRule rule);
  void StrokePath(const TCanvasPath& path, double width);
  // A triangle (x, y of its three corners, pixels with fractions) shaded
  // between its corners' colours, each point taking their mix by its
  // distance from them; no outline.
  void GradientTriangle(const std::array<double, 6>& xy, const std::array<TColor, 3>& colours);

  void TextOut(int x, int y, std::string_view text);
  void TextOutW(int x, int y, std::u16string_view text);
  void TextRect(const TRect& clip, int x, int y, std::string_view text);
  TSize TextExtent(std::string_view text);
  TSize TextExtentW(std::u16string_view text);
  // Pixels from the top of Font's text cell to its baseline.
  int TextAscent();
  // Font's cell metrics as a text-metric query gives them.
  TTextMetric TextMetrics();
  int TextWidth(std::string_view text) { return TextExtent(text).cx; }
  int TextHeight(std::string_view text) { return TextExtent(text).cy; }

  void Draw(int x, int y, TGraphic& graphic);
  void StretchDraw(const TRect& dest, TGraphic& graphic);
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& src);

  // The clip is a rectangle, a region of any shape (platform/pixel_region.h)
  // or both, each cutting what the other lets through: SetClipRect and
  // SetClipRegion (null: none) set their own part, ResetClip removes both.
  // ClipRect() is the box of what may be drawn.
  TRect ClipRect() const;
  void SetClipRect(const TRect& r);
  void SetClipRegion(std::shared_ptr<const TPixelRegion> region);
  const std::shared_ptr<const TPixelRegion>& ClipRegion() const { return region_; }
  void ResetClip();
  // Whether drawing may reach the pixel: inside the bitmap and the clip.
  bool PtVisible(int x, int y) const;
  void Lock() {}
  void Unlock() {}
  TBitmap* Bitmap() const { return bitmap_; }

private:
  friend struct TCanvasImpl;
  TBitmap* bitmap_;
  TPen pen_;
  TBrush brush_;
  TFont font_;
  TPoint penPos_;
  bool clipped_ = false;
  TRect clip_;
  std::shared_ptr<const TPixelRegion> region_;
};

// ---------------------------------------------------------------------------
// Graphics and bitmaps
// ---------------------------------------------------------------------------
enum TProgressStage { psStarting, psRunning, psEnding };
// Sender, stage, percentage done, redraw now, rectangle ready, message.
using TProgressEvent =
    TEventHandler<void(TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&)>;

class TGraphic : public TPersistent {
public:
  const char* ClassName() const override { return "TGraphic"; }
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetWidth(int) {}
  virtual void SetHeight(int) {}
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual bool Transparent() const { return transparent_; }
  virtual void SetTransparent(bool v) { transparent_ = v; }
  // Draws the picture into `dest` of the canvas (stretched when sizes differ).
  virtual void Draw(TCanvas& canvas, const TRect& dest) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Opens the file and loads it; readers that need the file name (a
  // companion file beside it) override this.
  virtual void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // A new, empty graphic of the same class (TPicture copies graphics with it).
  virtual std::unique_ptr<TGraphic> CreateSame() const { return nullptr; }
  TEventHandler<void(TObject*)> OnChange;
  TProgressEvent OnProgress;

  // Tells OnChange of a change made from outside (a picture marked modified);
  // held like the graphic's own.
  void NotifyChanged() { Changed(); }

  // A component writing the picture holds its change notifications: none is
  // told while any hold lasts, and the release of the last hold tells one
  // when anything changed meanwhile. Holds nest.
  void HoldChanges() { ++changesHeld_; }
  void ReleaseChanges() {
    if (changesHeld_ > 0 && --changesHeld_ == 0 && changedWhileHeld_) {
      changedWhileHeld_ = false;
      Changed();
    }
  }
  bool ChangesHeld() const { return changesHeld_ > 0; }
  // Expires when this graphic is freed: a component holding its changes
  // learns whether it may still release them.
  std::weak_ptr<void> LifeToken() const { return life_.Weak(); }

private:
  TLifeToken life_;

protected:
  // Called through a copy: a handler may replace, and so free, this graphic.
  void Changed() {
    if (changesHeld_ > 0) {
      changedWhileHeld_ = true;
      return;
    }
    if (auto changed = OnChange) changed(this);
  }
  // Readers report loading progress through this; it calls OnProgress.
  virtual void Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                        const TRect& r, const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, r, msg);
  }
  bool transparent_ = false;

private:
  int32_t changesHeld_ = 0;
  bool changedWhileHeld_ = false;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TTransparentMode { tmAuto, tmFixed };
enum TBitmapHandleType { bmDIB, bmDDB };

// Device-independent bitmap: rows top-down, each 4-byte aligned, new pixels
// zero. pf15bit is 5-5-5 and pf16bit 5-6-5 (blue in the low bits); pf24bit is
// blue, green, red; pf32bit blue, green, red, fourth byte.
class TBitmap : public TGraphic {
public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  const char* ClassName() const override { return "TBitmap"; }
  void Assign(const TPersistent* source) override;
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TBitmap>(); }

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int w) override;
  void SetHeight(int h) override;
  // Raises EOutOfMemory (or EInvalidGraphic for impossible sizes) when the
  // pixels cannot be allocated; the bitmap is then empty.
  void SetSize(int w, int h);
  TPixelFormat PixelFormat() const { return format_; }
  // Converts the existing pixels to the new format. A paletted target keeps a
  // source palette that fits, else takes DefaultPalette(pf) with nearest
  // colours. pfDevice stores 32 bits per pixel like a true-colour screen.
  void SetPixelFormat(TPixelFormat pf);
  static std::vector<TRGBQuad> DefaultPalette(TPixelFormat pf);
  static int BitsPerPixel(TPixelFormat pf);
  int RowLength() const { return rowLength_; }
  uint8_t* ScanLine(int y);  // ERangeError outside 0..Height-1
  const uint8_t* ScanLine(int y) const;
  uint8_t* Bits() { return pixels_.get(); }
  const uint8_t* Bits() const { return pixels_.get(); }
  // The pixel block, allocated by malloc and freed by FreeDeleter.
  struct FreeDeleter { void operator()(void* p) const; };
  using PixelBlock = std::unique_ptr<uint8_t[], FreeDeleter>;
  // Hands the pixels over (rows of RowLength() bytes, top row first) and
  // leaves the bitmap 0 x 0: a picture moved on rather than copied.
  PixelBlock TakePixels();

  // Palettes of pf1bit/pf4bit/pf8bit: always 2, 16 and 256 entries; a bitmap
  // entering a paletted format starts with DefaultPalette(pf) (pf1bit black
  // and white, pf4bit the sixteen standard colours, pf8bit those, a 6x6x6
  // cube and a grey ramp). SetPalette replaces entries from index 0 on, as
  // many as given; the others keep their colours. Ignored for other formats.
  const std::vector<TRGBQuad>& Palette() const { return palette_; }
  void SetPalette(const std::vector<TRGBQuad>& pal);
  // Index of the palette entry nearest to an RGB value (exact entries win).
  int NearestPaletteIndex(uint32_t rgb) const;

  TCanvas& Canvas();
  TColor TransparentColor() const;  // fixed colour, or the bottom-left pixel in tmAuto
  void SetTransparentColor(TColor c);
  TTransparentMode TransparentMode = tmAuto;
  bool Monochrome() const { return format_ == pf1bit; }
  TBitmapHandleType HandleType = bmDIB;
  void FreeImage() {}
  void Dormant() {}

  void Draw(TCanvas& canvas, const TRect& dest) override;
  // BMP file format (uncompressed and RLE4/RLE8 on reading). Damaged or
  // implausible files raise EInvalidGraphic "Bitmap image is not valid" and
  // leave the bitmap unchanged.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Colour of one pixel as TColor (palette resolved).
  TColor PixelColor(int x, int y) const;
  void SetPixelColor(int x, int y, TColor c);

  // Largest pixel block a bitmap may hold.
  static uint64_t MaxPixelBytes();
  static int64_t RowLengthFor(int64_t width, TPixelFormat pf) { return ((width * BitsPerPixel(pf) + 31) / 32) * 4; }

private:
  static PixelBlock allocateBlock(int w, int h, TPixelFormat pf, int& rowLength);
  void reallocate(int w, int h, TPixelFormat pf);
  int width_ = 0, height_ = 0;
  TPixelFormat format_ = pf24bit;
  int rowLength_ = 0;
  PixelBlock pixels_;
  std::vector<TRGBQuad> palette_;
  std::unique_ptr<TCanvas> canvas_;
  TColor transparentColor_ = clDefault;
};

class TIcon : public TGraphic {
public:
  TIcon();
  ~TIcon() override;
  const char* ClassName() const override { return "TIcon"; }
  void Assign(const TPersistent* source) override;
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TIcon>(); }
  int Width() const override;
  int Height() const override;
  void Draw(TCanvas& canvas, const TRect& dest) override;
  // ICO file format; the largest, deepest image is kept. Images stored as
  // PNG are skipped. Damaged files raise EInvalidGraphic "Icon image is not
  // valid".
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // 32-bit pixels (blue, green, red, alpha) of the kept image, top-down.
  const TBitmap* Image() const { return image_.get(); }
  bool HasAlpha() const { return hasAlpha_; }

private:
  std::unique_ptr<TBitmap> image_;
  std::vector<uint8_t> raw_;
  bool hasAlpha_ = false;
};

// ---------------------------------------------------------------------------
// Picture and its extension registry
// ---------------------------------------------------------------------------
using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

class TPicture : public TPersistent {
public:
  TPicture() = default;
  // A call still working on the graphic keeps it (platform/keep_alive.h).
  ~TPicture() override { retireGraphic(nullptr); }
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
  const char* ClassName() const override { return "TPicture"; }
  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> g) {
    retireGraphic(std::move(g));
    Changed();
  }
  // The graphic as a bitmap; replaces another kind of graphic with an empty bitmap.
  TBitmap& Bitmap();
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  // Chooses the graphic class by the lower-cased extension; raises
  // EInvalidGraphic "Unknown picture file extension (.%s)".
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  void Assign(const TPersistent* source) override;
  // Progress of the graphic being loaded, passed on with the graphic as sender.
  TProgressEvent OnProgress;
  // Fired once the graphic was replaced or dropped (the old one is then
  // gone): whoever kept a pointer into it must let go here.
  TEventHandler<void(TObject*)> OnChange;

  // Extensions without dot, compared lower-cased; the newest registration wins.
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 const std::string& className, TGraphicFactory factory);
  // Removes every record of that class name.
  static void UnregisterGraphicClass(const std::string& className);
  // Removes every record whose graphic is a T (the class or one derived from it).
  template <class T> static void UnregisterGraphicClassOf() {
    UnregisterIf([](const TGraphic& g) { return dynamic_cast<const T*>(&g) != nullptr; });
  }
  static void UnregisterIf(const std::function<bool(const TGraphic&)>& matches);
  static bool IsRegisteredExtension(const std::string& extension);
  static std::string GraphicFilter();  // "All (*.bmp;...)|*.bmp;...|Bitmaps (*.bmp)|*.bmp|..."

private:
  void Changed() {
    if (auto changed = OnChange) changed(this);
  }
  // Puts `g` in place of the graphic; the old one, no longer reporting its
  // changes, is freed once no call works on it any more.
  void retireGraphic(std::unique_ptr<TGraphic> g) {
    std::unique_ptr<TGraphic> old = std::exchange(graphic_, std::move(g));
    if (old) old->OnChange = nullptr;
    TKeepAlive::Retire(std::move(old));
  }
  std::unique_ptr<TGraphic> graphic_;
  // A progress handler may free the picture amid LoadFromFile.
  TLifeToken life_;
};

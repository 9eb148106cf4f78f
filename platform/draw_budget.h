#pragma once
// The work a drawn picture (a metafile, an objects or layers file) may cause,
// as the pixel limit bounds what a raster picture may claim: the canvas it
// may size, the pixels its operations cover together, and the points and
// glyphs it lays out. A few bytes can describe a drawing that covers its
// canvas a million times over; the budget turns such a file into a refusal
// with a reason instead of minutes of drawing.
//
// The limits are the process's, one set per kind of drawn file, read by the
// batch and a view alike; tools and fuzz targets lower them before loading.
// A drawing takes a budget of its own from them and counts its work in it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/byte_reader.h"

// What drawing costs beyond the pixels it covers, in the budget's units,
// measured on the release build by bench/drawn_files_bench.cpp (its table is
// in bench/README.md). Objects are drawn onto 24-bit pictures through a
// 32-bit working copy of each shape's box: their unit, a filled pixel of an
// object, takes some 45 ns of CPU on a loaded machine. A metafile draws onto
// a 32-bit canvas in place: its unit, a filled pixel there, takes some 1.5 ns.
struct TDrawWork {
  // Objects: one call on the canvas, however small it draws (a ruler's tick,
  // an arrow head): setting up its pen, its path and the copy of its box.
  static constexpr int64_t kCanvasCall = 48;
  // One glyph measured and drawn, wherever it lands; a large one besides
  // costs its cell, twice what a filled pixel costs.
  static constexpr int64_t kGlyph = 160;
  static constexpr int64_t kGlyphCellPixel = 2;
  // One character laid out in lines (a memo), whether it shows or not.
  static constexpr int64_t kGlyphLaidOut = 16;
  // An edge crossing a row of the canvas: the scan converter's step and
  // the run of the row copied about it.
  static constexpr int64_t kRowCrossing = 20;

  // Metafiles: one glyph laid out and drawn.
  static constexpr int64_t kMetafileGlyph = 8192;
  // A plain shape's side crossing a row, and any further edge crossing it.
  static constexpr int64_t kMetafileSideCrossing = 16;
  static constexpr int64_t kMetafileRowCrossing = 256;
  // A thin dashed stroke's band: every dash is a path of its own.
  static constexpr int64_t kMetafileDashedArea = 4;
  // A pixel of a gradient, its colour worked out for itself.
  static constexpr int64_t kMetafileGradientPixel = 16;

  // The product, saturated rather than overflowing.
  static int64_t Times(double n, int64_t weight) {
    const double v = n * double(weight);
    return !(v < 4e18) ? INT64_MAX / 2 : v > 0 ? int64_t(v) : 0;
  }
};

class TDrawBudget {
public:
  struct TLimits {
    // The largest canvas, and the pixels all pictures or layers of a file
    // hold together (a metafile's canvas is held to its longest side).
    int64_t CanvasPixels = kIEMaxPixels;
    // Pixels the drawing may cover together, in canvases ...
    int64_t CoverPerCanvas = 64;
    // ... and never less than this, so that a small rendering of a detailed
    // drawing still draws whole.
    int64_t MinCoverPixels = 0;
    // Points of polygons, lines and curves, and characters of text.
    int64_t Points = 0;
    int64_t Glyphs = 0;
    // Objects a file may hold: each is a record in memory and a drawing set
    // up, however few pixels it covers.
    int64_t Objects = INT64_MAX;
    // The longest side of a canvas: layers or objects placed millions of
    // pixels away make a canvas of few pixels but millions of rows, each
    // drawn and then refused by every step after the load.
    int64_t CanvasSide = int64_t(1) << 20;
    // ... and never more than this, however large the canvas: the work is
    // counted in plainly filled pixels (TDrawWork), and this many take some
    // seconds whatever else a canvas holds.
    int64_t MostCoverPixels = INT64_MAX;

    bool CanvasFits(int64_t width, int64_t height) const {
      return width >= 0 && height >= 0 && width <= CanvasSide && height <= CanvasSide &&
             (width == 0 || height <= CanvasPixels / width);
    }

    int64_t CoverPixels(int64_t canvasPixels) const {
      const int64_t area = std::max<int64_t>(0, canvasPixels), factor = std::max<int64_t>(0, CoverPerCanvas);
      const int64_t scaled = factor != 0 && area > INT64_MAX / factor ? INT64_MAX : area * factor;
      return std::min(std::max(scaled, MinCoverPixels), std::max<int64_t>(0, MostCoverPixels));
    }
  };

  // The process's limits for metafiles, whose every operation is counted as
  // it draws: each glyph of a text record is drawn, hence fewer glyphs.
  static TLimits& MetafileLimits();
  // ... and for objects and layers files, counted from the objects when they
  // are loaded: a text draws no more than its box shows.
  static TLimits& ObjectLimits();

  // A budget under `limits` for a canvas of width x height.
  TDrawBudget(const TLimits& limits, int64_t width, int64_t height) : limits_(limits) {
    const int64_t w = std::clamp<int64_t>(width, 0, INT32_MAX), h = std::clamp<int64_t>(height, 0, INT32_MAX);
    pixels_ = limits_.CoverPixels(w * h);
    limits_.Points = std::max<int64_t>(0, limits_.Points);
    limits_.Glyphs = std::max<int64_t>(0, limits_.Glyphs);
    limits_.Objects = std::max<int64_t>(0, limits_.Objects);
  }
  // The process's metafile budget for a canvas.
  static TDrawBudget ForCanvas(int64_t width, int64_t height) { return TDrawBudget(MetafileLimits(), width, height); }
  // Exactly these amounts, whatever the canvas.
  TDrawBudget(int64_t pixels, int64_t points, int64_t glyphs)
      : TDrawBudget(TLimits{kIEMaxPixels, 0, std::max<int64_t>(0, pixels), points, glyphs}, 0, 0) {}

  // The pixels this canvas's drawing may cover.
  int64_t PixelLimit() const { return pixels_; }

  // Each takes work from the budget; false once any part of it is spent,
  // with Reason() naming the part.
  bool Pixels(int64_t n) { return take(pixelsUsed_, pixels_, n, "pixels"); }
  bool Points(int64_t n) { return take(pointsUsed_, limits_.Points, n, "points"); }
  bool Glyphs(int64_t n) { return take(glyphsUsed_, limits_.Glyphs, n, "glyphs"); }
  bool Objects(int64_t n) { return take(objectsUsed_, limits_.Objects, n, "objects"); }

  bool Exceeded() const { return !reason_.empty(); }
  // "the drawing passes its work budget of N pixels", empty while within.
  const std::string& Reason() const { return reason_; }

  int64_t PixelsUsed() const { return pixelsUsed_; }
  int64_t PointsUsed() const { return pointsUsed_; }
  int64_t GlyphsUsed() const { return glyphsUsed_; }
  int64_t ObjectsUsed() const { return objectsUsed_; }

private:
  bool take(int64_t& used, int64_t most, int64_t n, const char* what) {
    if (Exceeded()) return false;
    n = std::max<int64_t>(0, n);
    if (n > most - used) {
      used = most;
      reason_ = "the drawing passes its work budget of " + std::to_string(most) + " " + what;
      return false;
    }
    used += n;
    return true;
  }

  TLimits limits_;
  int64_t pixels_ = 0;
  int64_t pixelsUsed_ = 0, pointsUsed_ = 0, glyphsUsed_ = 0, objectsUsed_ = 0;
  std::string reason_;
};

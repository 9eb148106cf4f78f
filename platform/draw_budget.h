#pragma once
// The work a drawn picture (a metafile, an objects or layers file) may cause,
// as the pixel limit bounds what a raster picture may claim: the pixels its
// operations cover together, and the points and glyphs it lays out. A few
// bytes can describe a drawing that covers its canvas a million times over;
// the budget turns such a file into a refusal with a reason instead of
// minutes of drawing.
#include <algorithm>
#include <cstdint>
#include <string>

class TDrawBudget {
public:
  // Defaults for a canvas: every pixel covered 64 times, with a floor so
  // that a small rendering of a detailed drawing still draws whole.
  static constexpr int64_t kCoverFactor = 64;
  static constexpr int64_t kMinPixels = int64_t(1) << 28;
  static constexpr int64_t kPoints = int64_t(1) << 20;
  static constexpr int64_t kGlyphs = int64_t(1) << 18;

  TDrawBudget(int64_t pixels, int64_t points, int64_t glyphs)
      : pixels_(std::max<int64_t>(0, pixels)), points_(std::max<int64_t>(0, points)), glyphs_(std::max<int64_t>(0, glyphs)) {}

  static TDrawBudget ForCanvas(int64_t width, int64_t height) {
    const int64_t w = std::clamp<int64_t>(width, 0, INT32_MAX), h = std::clamp<int64_t>(height, 0, INT32_MAX);
    const int64_t area = w * h;
    const int64_t cover = area > INT64_MAX / kCoverFactor ? INT64_MAX : area * kCoverFactor;
    return TDrawBudget(std::max(kMinPixels, cover), kPoints, kGlyphs);
  }

  // Each takes work from the budget; false once any part of it is spent,
  // with Reason() naming the part.
  bool Pixels(int64_t n) { return take(pixelsUsed_, pixels_, n, "pixels"); }
  bool Points(int64_t n) { return take(pointsUsed_, points_, n, "points"); }
  bool Glyphs(int64_t n) { return take(glyphsUsed_, glyphs_, n, "glyphs"); }

  bool Exceeded() const { return !reason_.empty(); }
  // "the drawing passes its work budget of N pixels", empty while within.
  const std::string& Reason() const { return reason_; }

  int64_t PixelsUsed() const { return pixelsUsed_; }
  int64_t PointsUsed() const { return pointsUsed_; }
  int64_t GlyphsUsed() const { return glyphsUsed_; }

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

  int64_t pixels_, points_, glyphs_;
  int64_t pixelsUsed_ = 0, pointsUsed_ = 0, glyphsUsed_ = 0;
  std::string reason_;
};

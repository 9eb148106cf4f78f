#pragma once
// Fonts for the canvas: TFont -> a FreeType face found through fontconfig,
// scaled the way a GDI logical font is. Not for use outside platform/.
#include <cairo.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics.h"

namespace gfx {

// A scaled font ready for measuring and drawing, and its integer metrics.
class CanvasFont {
public:
  CanvasFont(const TFont& font, bool antiAlias);
  ~CanvasFont();
  CanvasFont(const CanvasFont&) = delete;
  CanvasFont& operator=(const CanvasFont&) = delete;

  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int CellHeight() const { return ascent_ + descent_; }
  double Em() const { return em_; }
  // The box the glyphs' ink covers, from the start of the baseline.
  struct Ink {
    double left = 0, top = 0, right = 0, bottom = 0;
  };
  // Advance width of UTF-8 text, whole pixels; with `ink`, where it inks.
  int Width(std::string_view utf8, Ink* ink = nullptr) const;
  // Glyphs by index on a baseline from (0, 0), each at the advance of the
  // one before; an index past the face's glyphs stands for its missing
  // glyph (index 0). Returns the advance width, whole pixels.
  int LayOutGlyphs(std::span<const uint16_t> ids, std::vector<cairo_glyph_t>& out, Ink* ink = nullptr) const;
  // Selects the font on a context (before any rotation of the context).
  void Apply(cairo_t* cr) const;
  bool Underline() const { return underline_; }
  bool StrikeOut() const { return strikeOut_; }

private:
  cairo_font_face_t* face_ = nullptr;  // shared, cached
  cairo_scaled_font_t* scaled_ = nullptr;
  cairo_font_options_t* options_ = nullptr;
  cairo_matrix_t matrix_{};
  double em_ = 0;
  int ascent_ = 0, descent_ = 0;
  bool underline_ = false, strikeOut_ = false;
};

// Glyphs of the canvas's Font by index, drawn and measured as TextOutW and
// TextExtentW draw and measure characters.
void GlyphsOut(TCanvas& canvas, int x, int y, std::span<const uint16_t> ids);
TSize GlyphsExtent(TCanvas& canvas, std::span<const uint16_t> ids);

// Text as valid UTF-8 (malformed bytes become U+FFFD).
std::string SanitizeUtf8(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace gfx

// Font lookup through fontconfig and scaled fonts through cairo-ft.
#include "platform/graphics_text.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/codepage.h"

namespace gfx {
namespace {

// Turns a logical font description into a cairo font that can be measured and drawn, and cleans
// text into the UTF-8 cairo accepts. FindFace asks fontconfig for a file and caches the face under
// this mutex; the CanvasFont constructor then works out an em size and a horizontal scale and
// builds one scaled font. Width and LayOutGlyphs measure with that scaled font, while Apply hands
// the same face, matrix and options to a drawing context, so unrotated drawing agrees with the
// measurements. The text helpers at the end stand apart and share no state with the fonts.
std::mutex& FontMutex() {
  static std::mutex m;
  return m;
}

// Resolved faces live for the whole run: a batch uses a handful of fonts.
cairo_font_face_t* FindFace(const std::string& name, int weight, bool italic, TFontPitch pitch) {
  std::string key = name;
  // Only the cache key is lowered, so "Arial" and "ARIAL" share an entry; fontconfig still gets
  // the name as given.
  for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  int bold = weight >= 600 ? 1 : 0;
  auto k = std::make_tuple(key, weight, italic, int(pitch));
  // Held until the return, so two threads wanting the same font cannot both build it, and the
  // fontconfig calls here run one at a time.
  std::lock_guard<std::mutex> lock(FontMutex());
  static std::map<std::tuple<std::string, int, bool, int>, cairo_font_face_t*> cache;
  if (auto it = cache.find(k); it != cache.end()) return it->second;

  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Logical weights use the 1 to 1000 scale and fontconfig has its own, hence the conversion; a
  // weight of 0 or less counts as 400.
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight <= 0 ? 400 : weight, 1, 1000)));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (pitch == fpFixed) FcPatternAddInteger(pat, FC_SPACING, FC_MONO);
  // FcFontMatch expects both substitutions to have been made: the first applies the configured
  // aliases, the second fills in properties still unset.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);

  // Only the file and the synthetic styling travel on; rendering options
  // come from the canvas, never from the desktop configuration.
  FcPattern* clean = FcPatternCreate();
  if (match) {
    FcChar8* file = nullptr;
    int index = 0;
    FcBool embolden = FcFalse;
    FcMatrix* mat = nullptr;
    // The string belongs to `match`, which therefore must live until its values have been added to
    // `clean`.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) FcPatternAddString(clean, FC_FILE, file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) FcPatternAddInteger(clean, FC_INDEX, index);
    int gotWeight = 0;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &gotWeight);
    // Emboldening is asked for when fontconfig itself suggests it, or when 600 or more was wanted
    // and the face found is lighter than demibold. A real bold face is thus not thickened twice.
    if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden)
      FcPatternAddBool(clean, FC_EMBOLDEN, FcTrue);
    else if (bold && gotWeight < FC_WEIGHT_DEMIBOLD)
      FcPatternAddBool(clean, FC_EMBOLDEN, FcTrue);
    if (FcPatternGetMatrix(match, FC_MATRIX, 0, &mat) == FcResultMatch && mat) FcPatternAddMatrix(clean, FC_MATRIX, mat);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    // Slants an upright face only if fontconfig supplied no matrix of its own. With 0.2, a point
    // 10 units above the baseline moves 2 to the right.
    if (italic && slant == FC_SLANT_ROMAN && !mat) {
      FcMatrix shear;
      FcMatrixInit(&shear);
      shear.xy = 0.2;
      FcPatternAddMatrix(clean, FC_MATRIX, &shear);
    }
    FcPatternDestroy(match);
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(clean);
  FcPatternDestroy(clean);
  cache.emplace(k, face);
  return face;
}

}  // namespace

// Works in a fixed order: the face, then the em from the height, then the horizontal scale, which
// needs that em, and last the scaled font the metrics are read from.
CanvasFont::CanvasFont(const TFont& font, bool antiAlias) {
  TFontStyles st = font.Style();
  // An explicit weight wins over the bold style, which only chooses between 700 and 400 when no
  // weight is set.
  int weight = font.Weight() > 0 ? font.Weight() : ((st & fsBold) ? 700 : 400);
  face_ = FindFace(font.Name(), weight, st & fsItalic, font.Pitch());
  underline_ = st & fsUnderline;
  strikeOut_ = st & fsStrikeOut;

  options_ = cairo_font_options_create();
  cairo_font_options_set_antialias(options_, antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_SLIGHT);

  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  // A positive height is the cell height (ascent + descent), a negative one
  // the character (em) height, as logical fonts define them.
  int h = font.Height();
  double em = h < 0 ? -double(h) : 0;
  if (h > 0) {
    cairo_font_options_t* raw = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(raw, CAIRO_HINT_METRICS_OFF);
    cairo_matrix_t unit;
    cairo_matrix_init_scale(&unit, 100, 100);
    cairo_scaled_font_t* probe = cairo_scaled_font_create(face_, &unit, &identity, raw);
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(probe, &fe);
    // Measured at size 100 without metric rounding, this is the cell height per unit of em. If it
    // is 1.25, a height of 20 gives an em of 16.
    double cell = (fe.ascent + fe.descent) / 100.0;
    cairo_scaled_font_destroy(probe);
    cairo_font_options_destroy(raw);
    em = cell > 0 ? h / cell : h;
  }
  if (em <= 0) em = 12;  // height 0: the default size
  em = std::min(em, 16384.0);  // beyond what any rasteriser scales to
  em_ = em;
  double sx = em;
  if (font.Width() > 0) {
    // A width asks for that average character width: scale horizontally.
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, em, em);
    cairo_font_options_t* raw = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(raw, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t* probe = cairo_scaled_font_create(face_, &m, &identity, raw);
    double avg = 0;
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(probe)) {
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
      // The table gives the average width in font units. With 1024 of 2048 units and an em of 16
      // it is 8 pixels, so a requested width of 10 makes sx 20.
      if (os2 && ft->units_per_EM) avg = double(os2->xAvgCharWidth) * em / ft->units_per_EM;
      cairo_ft_scaled_font_unlock_face(probe);
    }
    // A face without a usable OS/2 average is judged by the advance of its "x" instead.
    if (avg <= 0) {
      cairo_text_extents_t te;
      cairo_scaled_font_text_extents(probe, "x", &te);
      avg = te.x_advance;
    }
    cairo_scaled_font_destroy(probe);
    cairo_font_options_destroy(raw);
    if (avg > 0) sx = std::min(em * font.Width() / avg, 16384.0);
  }
  cairo_matrix_init_scale(&matrix_, sx, em);
  scaled_ = cairo_scaled_font_create(face_, &matrix_, &identity, options_);
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(scaled_, &fe);
  ascent_ = static_cast<int>(std::lround(fe.ascent));
  descent_ = static_cast<int>(std::lround(fe.descent));
}

// face_ is not released here, because the cache in FindFace owns it and other fonts may share it.
CanvasFont::~CanvasFont() {
  if (scaled_) cairo_scaled_font_destroy(scaled_);
  if (options_) cairo_font_options_destroy(options_);
}

// Empty text returns 0 and leaves `ink` as the caller set it.
int CanvasFont::Width(std::string_view utf8, Ink* ink) const {
  if (utf8.empty()) return 0;
  std::string s(utf8);
  cairo_text_extents_t te;
  cairo_scaled_font_text_extents(scaled_, s.c_str(), &te);
  if (ink) *ink = {te.x_bearing, te.y_bearing, te.x_bearing + te.width, te.y_bearing + te.height};
  // The clamp keeps the rounded value inside the range of int.
  return static_cast<int>(std::lround(std::clamp(te.x_advance, -2e9, 2e9)));
}

int CanvasFont::LayOutGlyphs(std::span<const uint16_t> ids, std::vector<cairo_glyph_t>& out, Ink* ink) const {
  unsigned long count = 0;
  if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled_)) {
    count = static_cast<unsigned long>(std::max<FT_Long>(0, ft->num_glyphs));
    cairo_ft_scaled_font_unlock_face(scaled_);
  }
  out.resize(ids.size());
  if (ink) *ink = {};
  double x = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    out[i] = {ids[i] < count ? ids[i] : 0ul, x, 0};
    cairo_text_extents_t te;
    cairo_scaled_font_glyph_extents(scaled_, &out[i], 1, &te);
    if (ink && te.width > 0 && te.height > 0) {
      const Ink g{x + te.x_bearing, te.y_bearing, x + te.x_bearing + te.width, te.y_bearing + te.height};
      // An empty box means no glyph has inked yet, so the first one replaces it; a union with the
      // zero box would wrongly take in the origin. Blank glyphs such as a space only move x on.
      const bool first = ink->right <= ink->left;
      *ink = first ? g
                   : Ink{std::min(ink->left, g.left), std::min(ink->top, g.top), std::max(ink->right, g.right),
                         std::max(ink->bottom, g.bottom)};
    }
    x += te.x_advance;
  }
  return static_cast<int>(std::lround(std::clamp(x, -2e9, 2e9)));
}

void CanvasFont::Apply(cairo_t* cr) const {
  cairo_set_font_face(cr, face_);
  cairo_set_font_matrix(cr, &matrix_);
  cairo_set_font_options(cr, options_);
}

// ---------------------------------------------------------------------------
namespace {
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three-byte form: U+20AC becomes E2 82 AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == 0) { ++i; continue; }  // cairo texts end at a zero byte
    if (const size_t len = Utf8CharAt(s, i)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      PutUtf8(out, 0xFFFD);
      // Moves on by a single byte, so a valid character right after a bad byte is still found.
      ++i;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c == 0) continue;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
      // of `i` keeps the low half from being read again as a lone surrogate, which would become
      // U+FFFD.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    PutUtf8(out, c);
  }
  return out;
}

}  // namespace gfx

// fontconfig loses a few bytes while it parses its configuration files; they
// are not ours to free, so the leak checker is told to skip them.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

#include "batch/text_renderer.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/runtime.h"

namespace {
// A white 24-bit picture with a canvas for the renderer.
struct Picture {
  TBitmap bitmap;
  explicit Picture(int w = 8, int h = 4) {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(w, h);
    for (int y = 0; y < h; ++y) std::memset(bitmap.ScanLine(y), 255, static_cast<size_t>(w) * 3);
    bitmap.Canvas().Brush().Style = bsClear;
  }
  const uint8_t* px(int x, int y) { return bitmap.ScanLine(y) + 3 * x; }
};
}  // namespace

TEST(TextRenderer, BlendWeightsOnSyntheticMasks) {
  Picture pic;
  TIAFont font(&pic.bitmap.Canvas());
  TIAMask mask;
  mask.SetSize(4, 1);
  uint8_t* line = mask.GetLine(0);
  line[0] = 255;  // full ink
  line[1] = 128;  // half ink
  line[2] = 0;
  line[3] = 1;  // v = 153: below one step, no change
  font.Blend().BlendColor(0, 0, clBlack, 60, mask);
  // kk = 153; full ink: w = 152 of 256, 255 - 152 = 103.
  EXPECT_EQ(pic.px(0, 0)[0], 103);
  EXPECT_EQ(pic.px(1, 0)[1], 179);
  EXPECT_EQ(pic.px(2, 0)[2], 255);
  EXPECT_EQ(pic.px(3, 0)[0], 255);
  EXPECT_EQ(pic.px(0, 1)[0], 255);  // outside the box

  // Opacity 100 on full ink gives the colour exactly.
  Picture pic2;
  TIAFont font2(&pic2.bitmap.Canvas());
  font2.Blend().BlendColor(1, 1, static_cast<TColor>(0x102030), 100, mask);
  EXPECT_EQ(pic2.px(1, 1)[0], 0x10);
  EXPECT_EQ(pic2.px(1, 1)[1], 0x20);
  EXPECT_EQ(pic2.px(1, 1)[2], 0x30);

  // An opacity above 100 never turns ink into a hole.
  Picture pic3;
  TIAFont font3(&pic3.bitmap.Canvas());
  font3.Blend().BlendColor(0, 0, clBlack, 200, mask);
  EXPECT_EQ(pic3.px(1, 0)[0], 0);

  // A solid brush starts the box in the brush colour.
  Picture pic4;
  pic4.bitmap.Canvas().Brush().Style = bsSolid;
  pic4.bitmap.Canvas().Brush().Color = clRed;
  TIAFont font4(&pic4.bitmap.Canvas());
  font4.Blend().BlendColor(0, 0, clBlack, 100, mask);
  EXPECT_EQ(pic4.px(2, 0)[2], 255);
  EXPECT_EQ(pic4.px(2, 0)[0], 0);
}

// A box placed anywhere an int reaches: only the part on the picture is
// read and written (the edges' arithmetic overflowed at the ends of int).
TEST(TextRenderer, BlendsPlacedAtTheEndsOfIntTouchOnlyTheShownPart) {
  TIAMask mask;
  mask.SetSize(4, 2);
  for (int r = 0; r < 2; ++r) std::memset(mask.GetLine(r), 255, 4);
  struct Case {
    int x, y;
    int inked;  // pixels of the 8 x 4 picture turned black
  };
  for (const Case& c : {Case{INT32_MAX, 0, 0}, Case{INT32_MIN, 0, 0}, Case{0, INT32_MAX, 0}, Case{0, INT32_MIN, 0},
                        Case{INT32_MAX, INT32_MIN, 0}, Case{INT32_MAX - 1, INT32_MAX - 1, 0}, Case{-3, -1, 1},
                        Case{6, 3, 2}}) {
    for (bool fill : {false, true}) {
      Picture pic;
      TIAFont font(&pic.bitmap.Canvas());
      if (fill) {
        font.Blend().ForeBitmap().SetPixelFormat(pf24bit);
        font.Blend().ForeBitmap().SetSize(4, 2);
        for (int r = 0; r < 2; ++r) std::memset(font.Blend().ForeBitmap().ScanLine(r), 0, 12);
        font.Blend().BlendBitmap(c.x, c.y, 100, mask);
      } else {
        font.Blend().BlendColor(c.x, c.y, clBlack, 100, mask);
      }
      int inked = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) inked += pic.px(x, y)[0] == 0;
      EXPECT_EQ(inked, c.inked) << c.x << ", " << c.y << (fill ? " fill" : " colour");
    }
  }
}

TEST(TextRenderer, ErrorTexts) {
  TIAMask mask;
  mask.SetSize(3, 2);
  try {
    mask.GetLine(2);
    FAIL();
  } catch (const EInvalidLine& e) {
    EXPECT_EQ(e.Message, "Invalid line!");
  }
  EXPECT_THROW(mask.GetLine(-1), EInvalidLine);

  // Sizes at the ends of int: the stride of the widest mask overflowed, and
  // a mask past the bitmaps' limit is refused like them, the mask kept.
  struct SizeCase {
    int w, h;
    bool refused;
    int stride;
  };
  for (const SizeCase& c : {SizeCase{INT32_MAX, 1, true, 4}, SizeCase{INT32_MAX - 2, 0, true, 4},
                            SizeCase{1 << 30, 1 << 30, true, 4}, SizeCase{-5, INT32_MIN, false, 0},
                            SizeCase{5, 1, false, 8}}) {
    mask.SetSize(3, 2);
    if (c.refused) {
      EXPECT_THROW(mask.SetSize(c.w, c.h), EOutOfMemory) << c.w << " x " << c.h;
      EXPECT_EQ(mask.Width(), 3);
      EXPECT_EQ(mask.Height(), 2);
    } else {
      mask.SetSize(c.w, c.h);
      EXPECT_EQ(mask.Width(), std::max(c.w, 0));
    }
    EXPECT_EQ(mask.Stride(), c.stride) << c.w << " x " << c.h;
  }
  mask.SetSize(3, 2);
  Picture pic;
  TIAFont font(&pic.bitmap.Canvas());
  font.Blend().ForeBitmap().SetSize(2, 2);
  try {
    font.Blend().BlendBitmap(0, 0, 100, mask);
    FAIL();
  } catch (const EInvalidForeBmp& e) {
    EXPECT_EQ(e.Message, "Invalid foreground bitmap!");
  }
}

TEST(TextRenderer, ShrinkBlurAndRotatedExtentNumbers) {
  uint8_t half16[16] = {};
  for (int i = 0; i < 8; ++i) half16[i] = 255;
  EXPECT_EQ(TIAMask::ShrinkBlock(half16, 4), 127);
  uint8_t full9[9];
  std::memset(full9, 255, 9);
  EXPECT_EQ(TIAMask::ShrinkBlock(full9, 3), 254);
  uint8_t corner9[9] = {0, 0, 255, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(TIAMask::ShrinkBlock(corner9, 3), 15);
  uint8_t two[4] = {255, 255, 255, 0};
  EXPECT_EQ(TIAMask::ShrinkBlock(two, 2), 191);

  TIAMask mask;
  mask.SetSize(5, 5);
  mask.GetLine(2)[2] = 255;
  TIAMask half;
  half.Assign(&mask);
  mask.BlurMask(100);
  EXPECT_EQ(mask.GetLine(2)[2], 10);  // nearest(255 / 25)
  EXPECT_EQ(mask.GetLine(0)[0], 10);
  half.BlurMask(50);                   // k = 128
  EXPECT_EQ(half.GetLine(2)[2], 132);  // 255 + floor((10 - 255) * 128 / 256)
  EXPECT_EQ(half.GetLine(0)[4], 5);
  // A mask narrower than the neighbourhood takes its edge column again.
  TIAMask narrow;
  narrow.SetSize(2, 1);
  narrow.GetLine(0)[0] = 255;
  narrow.BlurMask(100);
  EXPECT_EQ(narrow.GetLine(0)[0], 153);  // 3 of 5 columns, 5 times: 15 x 255 / 25
  EXPECT_EQ(narrow.GetLine(0)[1], 102);
  // A strength past 100 blurs fully: its weight is held at 255, not wrapped
  // (120 gave 306, a faint blur of weight 50).
  for (uint8_t strength : {uint8_t(101), uint8_t(120), uint8_t(255)}) {
    TIAMask strong;
    strong.SetSize(5, 5);
    strong.GetLine(2)[2] = 255;
    strong.BlurMask(strength);
    EXPECT_EQ(strong.GetLine(2)[2], 10) << int(strength);
  }

  auto r0 = RotatedExtent(100, 20, 0);
  EXPECT_EQ(r0.Size, (TSize{100, 20}));
  EXPECT_EQ(r0.Offset, (TPoint{0, 0}));
  auto r90 = RotatedExtent(100, 20, M_PI / 2);
  EXPECT_EQ(r90.Size, (TSize{20, 100}));
  EXPECT_EQ(r90.Offset, (TPoint{0, 100}));  // the text starts at the bottom left
  auto r45 = RotatedExtent(100, 20, M_PI / 4);
  EXPECT_EQ(r45.Size, (TSize{84, 84}));
  // Boxes at the ends of int: the size is held at the largest int.
  EXPECT_EQ(RotatedExtent(INT_MAX, INT_MAX, 0).Size, (TSize{INT_MAX, INT_MAX}));
  EXPECT_EQ(RotatedExtent(INT_MAX, INT_MAX, M_PI / 4).Size, (TSize{INT_MAX, INT_MAX}));
  EXPECT_EQ(RotatedExtent(INT_MAX, 2, M_PI / 2).Size, (TSize{2, INT_MAX}));
}

TEST(TextRenderer, MirrorsAndOutline) {
  TIAMask mask;
  mask.SetSize(3, 3);
  mask.GetLine(0)[0] = 9;
  mask.HorzMirror();
  EXPECT_EQ(mask.GetLine(0)[2], 9);
  mask.VertMirror();
  EXPECT_EQ(mask.GetLine(2)[2], 9);
  TIAMask flat;
  flat.SetSize(3, 3);
  for (int n = 0; n < 3; ++n) std::memset(flat.GetLine(n), 200, 3);
  flat.OutlineMask();
  EXPECT_EQ(flat.GetLine(1)[1], 0);  // no edge inside a flat area
  EXPECT_EQ(flat.GetLine(0)[0], 200);
}

TEST(TextRenderer, ExtentWithShadowAndRotation) {
  Picture pic(200, 100);
  TCanvas& c = pic.bitmap.Canvas();
  c.Font().SetName("DejaVu Sans");
  c.Font().SetSize(20);
  TIAFontEx font(&c);
  font.SetQuality(0);
  const TSize plain = font.TextExtent(u"Watermark");
  EXPECT_GT(plain.cx, 20);
  EXPECT_GT(plain.cy, 10);
  font.Effect().Shadow().SetEnabled(true);
  const TSize shadowed = font.TextExtent(u"Watermark");
  EXPECT_EQ(shadowed.cx, plain.cx + 2);
  EXPECT_EQ(shadowed.cy, plain.cy + 2);
  font.Effect().Shadow().SetEnabled(false);
  font.Effect().SetAngle(90);
  const TSize turned = font.TextExtent(u"Watermark");
  EXPECT_NEAR(turned.cx, plain.cy, 1);
  EXPECT_NEAR(turned.cy, plain.cx, 1);
  EXPECT_EQ(c.Font().Orientation(), 0);  // the canvas font is restored
}

// The canvas font turned for a while and put back is no change its host
// hears of: a handler that frees the picture (the canvas with it) never runs
// amid the text, and stays the font's handler.
TEST(TextRenderer, TurnedTextLeavesTheFontHandlerUntold) {
  auto pic = std::make_unique<TBitmap>();
  pic->SetPixelFormat(pf24bit);
  pic->SetSize(120, 60);
  TCanvas& c = pic->Canvas();
  c.Font().SetName("DejaVu Sans");
  c.Font().SetSize(16);
  int told = 0;
  c.Font().OnChange = [&](TObject*) {
    ++told;
    pic.reset();
  };
  TIAFontEx font(&c);
  font.SetQuality(0);
  font.Effect().SetAngle(30);
  font.TextOutEx(5, 5, u"Mark");
  EXPECT_GT(font.TextExtent(u"Mark").cx, 0);
  EXPECT_EQ(told, 0);
  ASSERT_TRUE(pic);
  c.Font().SetSize(20);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(pic);
}

TEST(TextRenderer, TextOutExInksOnlyInsideItsBoxes) {
  Picture pic(200, 80);
  TCanvas& c = pic.bitmap.Canvas();
  c.Font().SetName("DejaVu Sans");
  c.Font().SetSize(16);
  c.Font().SetColor(clBlack);
  TIAFontEx font(&c);
  font.SetQuality(0);
  font.Effect().Shadow().SetEnabled(true);
  font.Effect().Shadow().SetBlur(0);
  font.Effect().Shadow().SetOffsetX(-3);
  font.Effect().Shadow().SetOffsetY(2);
  const TSize size = font.TextExtent(u"Hello");
  font.TextOutEx(10, 5, u"Hello");
  int inked = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool inside = x >= 10 && x < 10 + size.cx && y >= 5 && y < 5 + size.cy;
      const bool changed = pic.px(x, y)[0] != 255;
      ASSERT_TRUE(inside || !changed) << x << "," << y;
      inked += changed;
    }
  EXPECT_GT(inked, 20);
  font.TextOutEx(0, 0, u"");  // nothing for empty text
}

TEST(TextRenderer, TextOverhangingThePictureDrawsTheSamePixelsWithBoundedWork) {
  struct Case {
    const char* what;
    int angle, shadowBlur, blur;
    bool outline;
  };
  const Case cases[] = {
      {"plain with shadow", 0, 0, 0, false},
      {"blurred shadow and outline", 0, 40, 30, true},
      {"turned", 30, 0, 0, false},
  };
  auto setUp = [](TCanvas& c, TIAFontEx& font, const Case& k) {
    c.Font().SetName("DejaVu Sans");
    c.Font().SetSize(40);
    c.Font().SetColor(clRed);
    font.SetQuality(0);
    font.Effect().SetAngle(static_cast<TAngle>(k.angle));
    font.Effect().SetAlpha(80);
    font.Effect().SetBlur(static_cast<TBlurStrength>(k.blur));
    font.Effect().SetOutline(k.outline);
    font.Effect().Shadow().SetEnabled(true);
    font.Effect().Shadow().SetBlur(static_cast<TBlurStrength>(k.shadowBlur));
  };
  for (const Case& k : cases) {
    // The whole text on a large picture, and a 70 x 30 window of it.
    Picture big(600, 300), small(70, 30);
    TIAFontEx whole(&big.bitmap.Canvas()), part(&small.bitmap.Canvas());
    setUp(big.bitmap.Canvas(), whole, k);
    setUp(small.bitmap.Canvas(), part, k);
    const TSize size = whole.TextExtent(u"Watermark");
    ASSERT_LT(size.cx, 600) << k.what;
    ASSERT_LT(size.cy, 300) << k.what;
    whole.TextOutEx(0, 0, u"Watermark");
    const int ox = size.cx / 3, oy = size.cy / 3;
    part.TextOutEx(-ox, -oy, u"Watermark");
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 70; ++x)
        ASSERT_EQ(std::memcmp(small.px(x, y), big.px(x + ox, y + oy), 3), 0) << k.what << " at " << x << "," << y;
    // Only what can land on the picture was rendered.
    EXPECT_LE(part.Mask().Width(), 70 + 2 + 2 * 3) << k.what;  // shadow offset, margins
    EXPECT_LE(part.Mask().Height(), 30 + 2 + 2 * 3) << k.what;
  }

  // A text far larger than the picture: the mask stays the picture's size.
  Picture pic(400, 300);
  TCanvas& c = pic.bitmap.Canvas();
  c.Font().SetName("DejaVu Sans");
  c.Font().SetSize(1000);
  TIAFontEx font(&c);
  font.SetQuality(0);
  font.Effect().Shadow().SetEnabled(true);
  const TSize huge = font.TextExtent(u"Your Watermarking");
  EXPECT_GT(huge.cx, 4000);
  font.TextOutEx(400 - huge.cx, 300 - huge.cy, u"Your Watermarking");
  EXPECT_LE(font.Mask().Width(), 402);
  EXPECT_LE(font.Mask().Height(), 302);
}

namespace {
// A 7 x 5 picture of distinct colours as the text's texture.
void UseTexture(TIAFontEx& f, TTextureMode mode) {
  static TBitmap tile;
  if (tile.Width() == 0) {
    tile.SetPixelFormat(pf24bit);
    tile.SetSize(7, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) tile.SetPixelColor(x, y, static_cast<TColor>(RGB(x * 30, y * 50, 90)));
  }
  f.Effect().Texture().SetEnabled(true);
  f.Effect().Texture().SetMode(mode);
  f.Effect().Texture().Picture().Assign(&tile);
}
}  // namespace

// A tiled texture fills the text as its copies drawn one by one over the
// font colour do, however small it is: opaque, one pixel, and with a
// transparent colour that lets the font colour through.
TEST(TextRenderer, ATiledTextureIsItsCopiesDrawnOneByOne) {
  const struct {
    const char* name;
    int w, h;
    bool transparent;
  } cases[] = {{"3 x 2", 3, 2, false}, {"one pixel", 1, 1, false}, {"5 x 3, transparent colour", 5, 3, true}};
  for (const auto& c : cases) {
    TBitmap texture;
    texture.SetPixelFormat(pf24bit);
    texture.SetSize(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) texture.SetPixelColor(x, y, static_cast<TColor>(RGB(x * 40, y * 70, 200)));
    if (c.transparent) {
      texture.SetTransparentColor(static_cast<TColor>(RGB(0, 0, 200)));
      texture.SetTransparent(true);
    }
    Picture canvas(20, 10), fore(61, 37), want(61, 37);
    canvas.bitmap.Canvas().Font().SetColor(static_cast<TColor>(RGB(10, 120, 30)));
    TIAFontEx font(&canvas.bitmap.Canvas());
    font.Effect().Texture().SetEnabled(true);
    font.Effect().Texture().SetMode(tmTiled);
    font.Effect().Texture().Picture().Assign(&texture);
    font.FillTexture(fore.bitmap);
    TCanvas& wc = want.bitmap.Canvas();
    wc.Brush().Style = bsSolid;
    wc.Brush().Color = static_cast<TColor>(RGB(10, 120, 30));
    wc.FillRect(Rect(0, 0, 61, 37));
    for (int y = 0; y < 37; y += c.h)
      for (int x = 0; x < 61; x += c.w) wc.Draw(x, y, *font.Effect().Texture().Picture().Graphic());
    for (int y = 0; y < 37; ++y)
      ASSERT_EQ(std::memcmp(fore.px(0, y), want.px(0, y), 61 * 3), 0) << c.name << ", row " << y;
  }
}

// Effects that follow the whole text (mirrors, fills, noise) draw from the
// part of the text the picture shows the pixels the whole text gives there.
TEST(TextRenderer, EveryEffectDrawsTheSamePixelsFromTheShownPart) {
  struct Case {
    const char* what;
    void (*set)(TIAFontEx&);
  };
  const Case cases[] = {
      {"mirrored across", [](TIAFontEx& f) { f.Effect().SetHorzMirror(true); }},
      {"mirrored down, outlined", [](TIAFontEx& f) { f.Effect().SetVertMirror(true); f.Effect().SetOutline(true); }},
      {"both mirrors, blurred",
       [](TIAFontEx& f) { f.Effect().SetHorzMirror(true); f.Effect().SetVertMirror(true); f.Effect().SetBlur(50); }},
      {"gradient across", [](TIAFontEx& f) { f.Effect().Gradual().SetEnabled(true); }},
      {"gradient from the centre down",
       [](TIAFontEx& f) { f.Effect().Gradual().SetEnabled(true); f.Effect().Gradual().SetStyle(gsCenterToTB); }},
      {"noise", [](TIAFontEx& f) { f.Effect().SetNoise(90); }},
      {"gradient with noise",
       [](TIAFontEx& f) { f.Effect().Gradual().SetEnabled(true); f.Effect().SetNoise(60); }},
      {"tiled texture", [](TIAFontEx& f) { UseTexture(f, tmTiled); }},
      {"stretched texture with noise", [](TIAFontEx& f) { UseTexture(f, tmStretched); f.Effect().SetNoise(40); }},
      {"centred texture", [](TIAFontEx& f) { UseTexture(f, tmCenter); }},
  };
  for (const Case& k : cases) {
    Picture big(600, 300), small(70, 30);
    TIAFontEx whole(&big.bitmap.Canvas()), part(&small.bitmap.Canvas());
    for (auto [pic, font] : {std::pair{&big, &whole}, std::pair{&small, &part}}) {
      TCanvas& c = pic->bitmap.Canvas();
      c.Font().SetName("DejaVu Sans");
      c.Font().SetSize(40);
      c.Font().SetColor(clRed);
      font->SetQuality(0);
      k.set(*font);
    }
    const TSize size = whole.TextExtent(u"Watermark");
    const int ox = size.cx / 3, oy = size.cy / 3;
    RandSeed() = 4242;
    whole.TextOutEx(0, 0, u"Watermark");
    const uint32_t after = RandSeed();
    RandSeed() = 4242;
    part.TextOutEx(-ox, -oy, u"Watermark");
    EXPECT_EQ(RandSeed(), after) << k.what << ": later draws see the same numbers";
    int inked = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 70; ++x) {
        ASSERT_EQ(std::memcmp(small.px(x, y), big.px(x + ox, y + oy), 3), 0) << k.what << " at " << x << "," << y;
        inked += small.px(x, y)[0] != 255 || small.px(x, y)[1] != 255;
      }
    EXPECT_GT(inked, 0) << k.what;
    EXPECT_LE(part.Mask().Width(), 70 + 2 * 3) << k.what;  // margins both sides
    EXPECT_LE(part.Mask().Height(), 30 + 2 * 3) << k.what;
  }

  // At size 3000 over 100 x 100 every effect, spray included, makes a mask
  // of the picture's size, not of the whole text.
  const Case huge[] = {
      {"spray", [](TIAFontEx& f) { f.Effect().SetSpray(10); }},
      {"mirrors", [](TIAFontEx& f) { f.Effect().SetHorzMirror(true); f.Effect().SetVertMirror(true); }},
      {"gradient", [](TIAFontEx& f) { f.Effect().Gradual().SetEnabled(true); }},
      {"noise", [](TIAFontEx& f) { f.Effect().SetNoise(30); }},
      {"texture", [](TIAFontEx& f) { UseTexture(f, tmStretched); }},
  };
  for (const Case& k : huge) {
    Picture pic(100, 100);
    TCanvas& c = pic.bitmap.Canvas();
    c.Font().SetName("DejaVu Sans");
    c.Font().SetSize(3000);
    TIAFontEx font(&c);
    font.SetQuality(0);
    k.set(font);
    font.TextOutEx(-200, -300, u"Hello watermark");
    EXPECT_LE(font.Mask().Width(), 100 + 2 * 10) << k.what;  // the spray margin
    EXPECT_LE(font.Mask().Height(), 100 + 2 * 10) << k.what;
  }

  // Text wholly off the picture, on either side, draws nothing and leaves
  // the generator where the whole text's noise leaves it.
  const Case noisy[] = {
      {"noise", [](TIAFontEx& f) { f.Effect().SetNoise(30); }},
      {"gradient with noise", [](TIAFontEx& f) { f.Effect().Gradual().SetEnabled(true); f.Effect().SetNoise(30); }},
      {"texture with noise", [](TIAFontEx& f) { UseTexture(f, tmTiled); f.Effect().SetNoise(30); }},
      {"shadow up and left, no noise",
       [](TIAFontEx& f) {
         f.Effect().Shadow().SetEnabled(true);
         f.Effect().Shadow().SetOffsetX(-20);
         f.Effect().Shadow().SetOffsetY(-20);
       }},
      {"shadow down and right with noise",
       [](TIAFontEx& f) {
         f.Effect().Shadow().SetEnabled(true);
         f.Effect().Shadow().SetOffsetX(20);
         f.Effect().Shadow().SetOffsetY(20);
         f.Effect().SetNoise(30);
       }},
  };
  // Places on either side, the integer ends among them.
  const TPoint places[] = {{-5000, 10}, {5000, 10}, {INT_MAX, 0}, {0, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
  for (const Case& k : noisy) {
    Picture big(300, 100);
    TIAFontEx whole(&big.bitmap.Canvas());
    big.bitmap.Canvas().Font().SetName("DejaVu Sans");
    big.bitmap.Canvas().Font().SetSize(12);
    k.set(whole);
    RandSeed() = 77;
    whole.TextOutEx(0, 10, u"Hello");
    const uint32_t after = RandSeed();
    for (const TPoint at : places) {
      Picture pic(100, 100);
      TCanvas& c = pic.bitmap.Canvas();
      c.Font().SetName("DejaVu Sans");
      c.Font().SetSize(12);
      TIAFontEx font(&c);
      k.set(font);
      RandSeed() = 77;
      ASSERT_NO_THROW(font.TextOutEx(at.X, at.Y, u"Hello")) << k.what << " at " << at.X << "," << at.Y;
      EXPECT_EQ(RandSeed(), after) << k.what << " at " << at.X << "," << at.Y;
      int inked = 0;
      for (int y = 0; y < 100; ++y)
        for (int i = 0; i < 100; ++i) inked += pic.px(i, y)[0] != 255 || pic.px(i, y)[1] != 255;
      EXPECT_EQ(inked, 0) << k.what << " at " << at.X << "," << at.Y;
    }
  }
}

// The shadow's opacity is the product of two opacities, each up to 255 in its
// type: a product past 255 is the most its byte holds, never wrapped round
// to a lighter one (120 x 250 / 100 = 300 read as 44).
TEST(TextRenderer, ShadowOpacityPastFullDrawsAsFull) {
  auto draw = [](uint8_t alpha, uint8_t shadowAlpha) {
    Picture pic(120, 100);
    TCanvas& c = pic.bitmap.Canvas();
    c.Font().SetName("DejaVu Sans");
    c.Font().SetSize(24);
    c.Font().SetColor(clWhite);  // the text itself leaves the white picture as it is
    TIAFontEx font(&c);
    font.SetQuality(0);
    font.Effect().SetAlpha(alpha);
    TIAShadow& shadow = font.Effect().Shadow();
    shadow.SetEnabled(true);
    shadow.SetBlur(0);
    shadow.SetColor(clBlack);
    shadow.SetAlpha(shadowAlpha);
    shadow.SetOffsetX(0);
    shadow.SetOffsetY(50);  // below the text box: the text does not cover it
    font.TextOutEx(5, 5, u"HI");
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 100; ++y) bytes.insert(bytes.end(), pic.px(0, y), pic.px(0, y) + 120 * 3);
    return bytes;
  };
  const std::vector<uint8_t> full = draw(100, 255);
  EXPECT_EQ(*std::min_element(full.begin(), full.end()), 0);
  for (const auto& [alpha, shadowAlpha] : {std::pair<int, int>{120, 250}, {255, 255}, {200, 128}})
    EXPECT_TRUE(draw(uint8_t(alpha), uint8_t(shadowAlpha)) == full) << alpha << " x " << shadowAlpha;
}

// Spray amounts at the ends of int scatter within the mask.
TEST(TextRenderer, SprayAtExtremeAmountsStaysInTheMask) {
  for (int amount : {INT_MAX, INT_MAX - 1, INT_MIN, -1}) {
    TIAMask mask;
    mask.SetSize(5, 3);
    for (int n = 0; n < 3; ++n) std::memset(mask.GetLine(n), 7, 5);
    mask.SprayMask(amount);
    for (int n = 0; n < 3; ++n)
      for (int i = 0; i < 5; ++i) EXPECT_EQ(mask.GetLine(n)[i], 7) << amount;
  }
}

namespace {
// The coverage mask as it is made from one supersampled picture of the whole
// area: the reference a banded rendering must match pixel for pixel.
std::vector<uint8_t> WholeAreaMask(TCanvas& canvas, const std::u16string& text, TSize size, TPoint at, int n) {
  TBitmap work;
  work.SetPixelFormat(pf32bit);
  work.SetSize(size.cx * n, size.cy * n);
  TCanvas& wc = work.Canvas();
  wc.AntiAlias = false;
  TLogFontA lf = canvas.Font().GetLogFont();
  lf.lfHeight *= n;
  lf.lfWidth *= n;
  wc.Font().SetLogFont(lf);
  wc.Font().SetColor(clWhite);
  wc.Brush().Style = bsClear;
  wc.TextOutW(at.X * n, at.Y * n, text);
  std::vector<uint8_t> mask;
  uint8_t block[16];
  for (int line = 0; line < size.cy; ++line)
    for (int i = 0; i < size.cx; ++i) {
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) block[r * n + c] = work.ScanLine(line * n + r)[4 * (i * n + c) + 2];
      mask.push_back(TIAMask::ShrinkBlock(block, n));
    }
  return mask;
}
}  // namespace

// A mask is drawn in bands, not as one picture n * n times its size: every
// coverage value is the one the whole-area picture gives, turned or not, for
// the whole text or a window cut from it.
TEST(TextRenderer, BandedMaskMatchesTheWholeAreaRendering) {
  struct Case {
    uint8_t quality;
    int angle;  // tenths of a degree
    int points;
    bool window;
  };
  for (const Case& k : {Case{0, 300, 80, true}, Case{1, 0, 170, false}}) {
    Picture pic(8, 8);
    TCanvas& c = pic.bitmap.Canvas();
    c.Font().SetName("DejaVu Sans");
    c.Font().SetSize(k.points);
    c.Font().SetOrientation(k.angle);
    TIAFont font(&c);
    font.SetQuality(k.quality);
    TIAMask& mask = font.Mask();
    const int n = mask.Factor();
    const std::u16string text = u"Wm Wm Wm Wm Wm";
    const TRotatedExtent m = mask.MeasureText(text);
    TSize size = m.Size;
    TPoint at{0, 0};
    if (k.window) {
      size = {m.Size.cx - 80, m.Size.cy - 90};
      at = {-37, -51};
    }
    SCOPED_TRACE(testing::Message() << "factor " << n << " angle " << k.angle << " window " << k.window);
    ASSERT_GT(int64_t(size.cx) * n * 4 * n * size.cy, 2 * TIAMask::kBandBytes);  // three bands or more
    mask.RenderMask(text, size, at);
    const TPoint start{at.X + m.Offset.X, at.Y + m.Offset.Y};
    const std::vector<uint8_t> want = WholeAreaMask(c, text, size, start, n);
    std::vector<uint8_t> got;
    for (int line = 0; line < size.cy; ++line) got.insert(got.end(), mask.GetLine(line), mask.GetLine(line) + size.cx);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GT(*std::max_element(got.begin(), got.end()), 200);  // the text is there
    EXPECT_TRUE(got == want);
  }
}

// A mark spanning several bands draws the same pixels whichever rows its
// bands start at: the whole mark and a window of it shifted by an odd number
// of rows agree with every effect that reads neighbouring rows or the whole box.
TEST(TextRenderer, EffectsAcrossBandSeamsMatchAWindowOfTheMark) {
  struct Case {
    const char* what;
    int angle, shadowBlur, blur;
    bool outline, mirrors, gradient;
  };
  const Case cases[] = {
      {"blurred shadow, blur and outline", 0, 60, 30, true, false, false},
      {"turned, mirrored, gradient", 30, 0, 0, false, true, true},
  };
  auto setUp = [](TCanvas& c, TIAFontEx& font, const Case& k) {
    c.Font().SetName("DejaVu Sans");
    c.Font().SetSize(260);
    c.Font().SetColor(clRed);
    font.SetQuality(0);
    TIAEffect& e = font.Effect();
    e.SetAngle(static_cast<TAngle>(k.angle));
    e.SetAlpha(80);
    e.SetBlur(static_cast<TBlurStrength>(k.blur));
    e.SetOutline(k.outline);
    e.SetHorzMirror(k.mirrors);
    e.SetVertMirror(k.mirrors);
    e.Shadow().SetEnabled(true);
    e.Shadow().SetBlur(static_cast<TBlurStrength>(k.shadowBlur));
    e.Gradual().SetEnabled(k.gradient);
    e.Gradual().SetStyle(gsCenterToTB);
    e.Gradual().SetStartColor(clLime);
  };
  for (const Case& k : cases) {
    Picture big(1600, 1100), small(300, 200);
    TIAFontEx whole(&big.bitmap.Canvas()), part(&small.bitmap.Canvas());
    setUp(big.bitmap.Canvas(), whole, k);
    setUp(small.bitmap.Canvas(), part, k);
    const TSize size = whole.TextExtent(u"Wm Wm");
    ASSERT_LT(size.cx, 1600) << k.what;
    ASSERT_LT(size.cy, 1100) << k.what;
    whole.TextOutEx(0, 0, u"Wm Wm");
    // Odd offsets near the middle of the mark, where its ink is.
    const int ox = (size.cx / 2 - 150) | 1, oy = (size.cy / 2 - 100) | 1;
    part.TextOutEx(-ox, -oy, u"Wm Wm");
    ASSERT_GT(int64_t(whole.Mask().Width()) * 16 * 4 * whole.Mask().Height(), 2 * TIAMask::kBandBytes) << k.what;
    int inked = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) {
        ASSERT_EQ(std::memcmp(small.px(x, y), big.px(x + ox, y + oy), 3), 0) << k.what << " at " << x << "," << y;
        inked += small.px(x, y)[0] != 255 || small.px(x, y)[1] != 255 || small.px(x, y)[2] != 255;
      }
    EXPECT_GT(inked, 3000) << k.what;
  }
}

// The fills each follow their own arithmetic: the gradient's line per style
// (steps, direction, the centre styles' mirror), noise drawn per channel in
// red, green, blue order around the font colour, noise added per byte in
// memory order, and the placement of a texture drawn once.
TEST(TextRenderer, FillsFollowTheirArithmetic) {
  constexpr int W = 5, H = 3;
  const TColor start = static_cast<TColor>(RGB(200, 100, 0)), end = static_cast<TColor>(RGB(0, 50, 250));
  auto fore = [] {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(W, H);
    return b;
  };
  Picture pic;
  TIAFontEx font(&pic.bitmap.Canvas());
  font.Effect().Gradual().SetStartColor(start);
  font.Effect().Gradual().SetEndColor(end);
  for (TGradualStyle style : {gsLeftToRight, gsRightToLeft, gsTopToBottom, gsBottomToTop, gsCenterToLR, gsCenterToTB}) {
    const bool across = style == gsLeftToRight || style == gsRightToLeft || style == gsCenterToLR;
    const bool centre = style == gsCenterToLR || style == gsCenterToTB;
    const bool forward = style == gsLeftToRight || style == gsTopToBottom;
    const int len = across ? W : H, n = centre ? (len + 1) / 2 : len;
    const TColor from = forward ? start : end, to = forward ? end : start;
    auto entry = [&](int at) {
      const int i = centre && at >= n ? len - 1 - at : at;
      auto ch = [&](int f, int t) { return f + i * (t - f) / n; };
      return std::array<int, 3>{ch(GetBValue(from), GetBValue(to)), ch(GetGValue(from), GetGValue(to)),
                                ch(GetRValue(from), GetRValue(to))};
    };
    auto b = fore();
    font.Effect().Gradual().SetStyle(style);
    font.FillGradient(*b);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto want = entry(across ? x : y);
        const uint8_t* p = b->ScanLine(y) + 3 * x;
        ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), want) << int(style) << " at " << x << "," << y;
      }
  }

  pic.bitmap.Canvas().Font().SetColor(static_cast<TColor>(RGB(250, 3, 128)));
  const int amount = 40;
  RandSeed() = 12345;
  auto noisy = fore();
  font.FillNoise(*noisy, amount);
  RandSeed() = 12345;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = noisy->ScanLine(y) + 3 * x;
      for (int c : {2, 1, 0}) {
        const int base = c == 2 ? 250 : c == 1 ? 3 : 128;
        ASSERT_EQ(p[c], std::clamp(base + Random(amount) - amount / 2, 0, 255)) << x << "," << y << " channel " << c;
      }
    }
  const uint32_t afterFill = RandSeed();

  auto added = fore();
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < 3 * W; ++i) added->ScanLine(y)[i] = static_cast<uint8_t>(i * 17 + y * 90);
  RandSeed() = afterFill;
  font.AddNoise(*added, amount);
  RandSeed() = afterFill;
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < 3 * W; ++i)
      ASSERT_EQ(added->ScanLine(y)[i], std::clamp((i * 17 + y * 90) % 256 + Random(amount) - amount / 2, 0, 255))
          << y << "," << i;

  // A 2 x 1 texture of one red pixel and one blue, drawn once.
  TBitmap tile;
  tile.SetPixelFormat(pf24bit);
  tile.SetSize(2, 1);
  tile.SetPixelColor(0, 0, clRed);
  tile.SetPixelColor(1, 0, clBlue);
  font.Effect().Texture().Picture().Assign(&tile);
  const TColor ink = pic.bitmap.Canvas().Font().Color();
  const struct {
    TTextureMode mode;
    int x, y;  // where the texture's first pixel lands; -1: not drawn
  } places[] = {{tmNormal, 0, 0}, {tmCenter, (W - 2) / 2, (H - 1) / 2}, {static_cast<TTextureMode>(7), -1, -1}};
  for (const auto& k : places) {
    font.Effect().Texture().SetMode(k.mode);
    auto b = fore();
    font.FillTexture(*b);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TColor want = y == k.y && x == k.x ? clRed : y == k.y && x == k.x + 1 ? clBlue : ink;
        ASSERT_EQ(b->PixelColor(x, y), want) << int(k.mode) << " at " << x << "," << y;
      }
  }
}

// Measuring: an italic text is widened by three tenths of its mean character
// width; TextHeight and TextWidth are the virtual extent's (shadow included);
// without a canvas nothing is measured or drawn.
TEST(TextRenderer, MeasuresItalicsAndHasNothingWithoutACanvas) {
  Picture pic(200, 60);
  TCanvas& c = pic.bitmap.Canvas();
  c.Font().SetName("DejaVu Sans");
  c.Font().SetSize(14);
  TIAFontEx font(&c);
  font.SetQuality(0);
  const std::u16string text = u"Mark";
  c.Font().SetStyle(fsItalic);
  TBitmap probe;
  probe.SetSize(1, 1);
  TLogFontA lf = c.Font().GetLogFont();
  lf.lfHeight *= 4;
  lf.lfWidth *= 4;
  probe.Canvas().Font().SetLogFont(lf);
  const TSize big = probe.Canvas().TextExtentW(text);
  const int cx = (big.cx + 3) / 4;
  const int widened = cx + static_cast<int>(std::nearbyint(cx / 4.0 * 0.3));
  EXPECT_EQ(font.TextExtent(text).cx, widened);
  EXPECT_EQ(font.TextExtent(text).cy, (big.cy + 3) / 4);
  EXPECT_GT(widened, cx);
  font.Effect().Shadow().SetEnabled(true);
  font.Effect().Shadow().SetOffsetX(-5);
  font.Effect().Shadow().SetOffsetY(3);
  EXPECT_EQ(font.TextWidth(text), widened + 5);
  EXPECT_EQ(font.TextHeight(text), (big.cy + 3) / 4 + 3);

  TIAFontEx none(nullptr);
  EXPECT_EQ(none.TextExtent(text), (TSize{0, 0}));
  TIAFont plain(nullptr);
  EXPECT_EQ(plain.TextWidth(text), 0);
  EXPECT_EQ(plain.Mask().MeasureText(text).Size, (TSize{0, 0}));
  none.TextOutEx(0, 0, text);
  EXPECT_EQ(GreyPalette().size(), 256u);
  EXPECT_EQ(GreyPalette()[77].rgbRed, 77);
  EXPECT_EQ(GreyPalette()[77].rgbBlue, 77);
}

// Spray moves pixels in place, line by line from the top: each takes the
// current value (perhaps already moved) of a source drawn as c = Random(a + 1),
// column i + c - Random(2c), then line n + c - Random(2c), held to the mask.
// The outline of an inner pixel is its four differences across it, from a
// copy, div 4; the border keeps its values.
TEST(TextRenderer, SprayAndOutlineFollowTheirArithmetic) {
  constexpr int W = 7, H = 5;
  for (int amount : {0, 1, 3, 10}) {
    TIAMask mask;
    mask.SetSize(W, H);
    uint8_t want[H][W];
    for (int n = 0; n < H; ++n)
      for (int i = 0; i < W; ++i) mask.GetLine(n)[i] = want[n][i] = static_cast<uint8_t>(1 + n * W + i);
    RandSeed() = 4242;
    mask.SprayMask(amount);
    RandSeed() = 4242;
    for (int n = 0; n < H; ++n)
      for (int i = 0; i < W; ++i) {
        const int c = Random(amount + 1);
        const int col = std::clamp(i + c - Random(2 * c), 0, W - 1);
        const int line = std::clamp(n + c - Random(2 * c), 0, H - 1);
        want[n][i] = want[line][col];
      }
    for (int n = 0; n < H; ++n)
      for (int i = 0; i < W; ++i) ASSERT_EQ(mask.GetLine(n)[i], want[n][i]) << amount << " at " << i << "," << n;
  }

  TIAMask edge;
  edge.SetSize(W, H);
  int m[H][W];
  for (int n = 0; n < H; ++n)
    for (int i = 0; i < W; ++i) edge.GetLine(n)[i] = static_cast<uint8_t>(m[n][i] = (n * 53 + i * i * 29) % 256);
  edge.OutlineMask();
  for (int n = 0; n < H; ++n)
    for (int i = 0; i < W; ++i) {
      int want = m[n][i];
      if (n > 0 && n < H - 1 && i > 0 && i < W - 1) {
        const int* u = m[n - 1];
        const int* d = m[n + 1];
        want = (std::abs(d[i] - u[i]) + std::abs(m[n][i + 1] - m[n][i - 1]) + std::abs(d[i - 1] - u[i + 1]) +
                std::abs(d[i + 1] - u[i - 1])) / 4;
      }
      ASSERT_EQ(edge.GetLine(n)[i], want) << i << "," << n;
    }
}

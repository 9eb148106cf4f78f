// Memos drawn through the text control: per-character formats, the single
// format switch, and the formats kept with the object.
#include <gtest/gtest.h>

#include "imaging/view/drawing/recording_target.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Returns the format already turned into bytes, the form in which MemoFormats holds its entries.
TIETextFormatBytes Format(TColor color, int32_t height) {
  TIETextFormat f;
  f.SetFontName("Arial");
  f.Height = height;
  f.Color = color;
  f.BackColor = clWhite;
  f.BrushStyle = bsClear;
  return f.ToBytes();
}

// Two lines: "AAAA" red, then "BBBB" blue.
TIEVObject TwoColourMemo(TDudarEzVect& v) {
  TIEVObject o;
  o.Kind = ievkMemo;
  o.X1 = 10, o.Y1 = 10, o.X2 = 149, o.Y2 = 89;
  o.Text = "AAAA\nBBBB";
  o.Font = v.TemplateObject().Font;
  // Black differs from both character formats, so a count of dark pixels tells when the object's
  // own colour is used.
  o.PenColor = clBlack;
  o.BrushStyle = bsClear;
  o.MemoTextBrushStyle = bsClear;
  o.MemoBorderStyle = psClear;
  o.MemoSingleFormat = false;
  o.MemoFormats = {Format(clRed, -24), Format(clBlue, -24)};
  // One index into MemoFormats per character of Text, line break included: 4 + 1 + 4 = 9 entries,
  // the break at index 4 taking the red format.
  o.MemoCharFormats = std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1};
  return o;
}

class VectMemo : public DrawingModuleTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    DrawingModuleTest::SetUp();
    // The same flag is later passed to RenderObjectsToBitmap, so the library and that argument
    // change together.
    if (GetParam()) LoadGdiPlus();
  }
  // Pixels of the band of rows where red or blue dominates.
  static void Count(TIEBitmap& b, int32_t top, int32_t bottom, int& red, int& blue, int& dark) {
    red = blue = dark = 0;
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = 10; x < 150; ++x) {
        const TRGB p = b.ReadRGBAt(x, y);
        // The difference from blue keeps white out: 255 - 255 = 0 fails, while an edge pixel half
        // red on white, about (255, 127, 127), still counts.
        red += p.r > 150 && p.r - p.b > 80;
        blue += p.b > 150 && p.b - p.r > 80;
        dark += p.r < 80 && p.g < 80 && p.b < 80;
      }
  }
};

TEST_P(VectMemo, CharactersTakeTheirOwnFormats) {
  TDudarEzVect v;
  const int32_t h = v.AddObjectRecord(TwoColourMemo(v));
  TIEBitmap b(160, 100, ie24RGB);
  b.Fill(clWhite);
  v.RenderObjectsToBitmap(b, GetParam());
  int red, blue, dark;
  // Row 40 has to fall between the glyphs of the two lines, as each band expects none of the
  // other's colour; another font height may need another split.
  Count(b, 10, 40, red, blue, dark);
  EXPECT_GT(red, 20) << "first line red";
  EXPECT_EQ(blue, 0);
  Count(b, 40, 90, red, blue, dark);
  EXPECT_GT(blue, 20) << "second line blue";
  EXPECT_EQ(red, 0);
  // The formats stay with the object.
  EXPECT_EQ(v.ObjectByHandle(h)->MemoFormats.size(), 2u);
  EXPECT_EQ(v.ObjectByHandle(h)->MemoCharFormats, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1}));

  // One format for all: the object's colour, none of the characters' own.
  v.ObjectByHandle(h)->MemoSingleFormat = true;
  // Without this fill the red and blue of the first drawing would remain and be counted again.
  b.Fill(clWhite);
  v.RenderObjectsToBitmap(b, GetParam());
  Count(b, 10, 90, red, blue, dark);
  EXPECT_EQ(red + blue, 0);
  EXPECT_GT(dark, 20);
}

TEST_P(VectMemo, FilledBoxAndTransparency) {
  TDudarEzVect v;
  TIEVObject o = TwoColourMemo(v);
  o.BrushStyle = bsSolid;
  o.BrushColor = clLime;
  o.Transparency = 128;
  v.AddObjectRecord(o);
  TIEBitmap b(160, 100, ie24RGB);
  b.Fill(clWhite);
  v.RenderObjectsToBitmap(b, GetParam());
  const TRGB inside = b.ReadRGBAt(140, 80);
  // Lime at 128 of 255 over white leaves red at 255 - 128 = 127, while green is 255 in both
  // colours.
  EXPECT_NEAR(inside.r, 127, 3);
  EXPECT_NEAR(inside.g, 255, 3);
  EXPECT_EQ(b.ReadRGBAt(155, 95), IEMakeRGB(255, 255, 255));
}

INSTANTIATE_TEST_SUITE_P(FacadePaths, VectMemo, ::testing::Bool());

TEST(VectMemoRecorded, TextRunsGoThroughTheFacade) {
  TDudarEzVect v;
  TIEVObject o = TwoColourMemo(v);
  TRecordingDrawTarget t;
  TIECanvas c(t, false, false);
  ASSERT_TRUE(v.DrawObject(o, 0, c, {}));
  std::string text;
  // Text may arrive in several operations, so the pieces are joined before the search.
  for (const auto& op : t.Ops)
    if (op.Kind == TRecordingDrawTarget::okText) text += op.Text;
  EXPECT_NE(text.find('A'), std::string::npos);
  EXPECT_NE(text.find('B'), std::string::npos);
}

}  // namespace

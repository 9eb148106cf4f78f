// Drawing of rulers, angles, labelled lines, text and line ends: what the
// drawers ask of the facade (recording target), and what lands in a picture
// (Cairo target, on the anti-aliased and the plain path).
#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/drawing/recording_target.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Keeps the font of every text run as well.
class TFontRecordingTarget : public TRecordingDrawTarget {
public:
  struct TRun {
    std::string Text;
    int32_t X = 0, Y = 0, Orientation = 0, Height = 0, Size = 0;
  };
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override {
    TRecordingDrawTarget::TextOut(x, y, text, clip);
    Runs.push_back({text, x, y, Font().Orientation(), Font().Height(), Font().Size()});
  }
  std::vector<TRun> Runs;
  std::vector<const TOp*> Of(TOpKind kind) const {
    std::vector<const TOp*> out;
    for (const TOp& op : Ops)
      if (op.Kind == kind) out.push_back(&op);
    return out;
  }
};

struct TBox {
  double X1, Y1, X2, Y2;
};
TBox BoundsOf(const TDrawPath& p) {
  TBox b{};
  p.Bounds(b.X1, b.Y1, b.X2, b.Y2);
  return b;
}

class VectDrawRecorded : public DrawingModuleTest {
protected:
  void SetUp() override {
    DrawingModuleTest::SetUp();
    LoadGdiPlus();
  }
  // Draws the object through a canvas over the recording target.
  void draw(TIEVObject& o, TDudarEzVect::TDrawParams p = {}) {
    t = TFontRecordingTarget();
    TIECanvas c(t, true, true);
    v.DrawObject(o, 0, c, p);
  }
  TIEVObject ruler(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t type, uint8_t unit) {
    TIEVObject o;
    o.Kind = ievkRuler;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    o.RulerType = type;
    o.RulerUnit = unit;
    o.Font = v.TemplateObject().Font;
    return o;
  }
  TDudarEzVect v;
  TFontRecordingTarget t;
};

TEST_F(VectDrawRecorded, GraduatedRulerTicksAndLabels) {
  // A tenth of an inch at 300 dpi is 30 pixels: ticks at 0, 30, .. 300.
  TIEVObject o = ruler(0, 100, 300, 100, 0, ieuINCHES);
  draw(o);
  const auto strokes = t.Of(TRecordingDrawTarget::okStroke);
  ASSERT_EQ(strokes.size(), 12u);  // the line and eleven ticks
  for (size_t k = 0; k <= 10; ++k) {
    const TBox b = BoundsOf(strokes[k + 1]->Path);
    EXPECT_NEAR(b.X1, 30.0 * k, 0.01) << k;
    EXPECT_NEAR(b.X1, b.X2, 0.01) << "ticks stand across a horizontal ruler";
    const double half = k % 10 == 0 ? 12 : (k % 5 == 0 ? 8 : 6);
    EXPECT_NEAR(b.Y1, 100 - half, 0.01) << k;
    EXPECT_NEAR(b.Y2, 100 + half, 0.01) << k;
  }
  ASSERT_EQ(t.Runs.size(), 2u);
  EXPECT_EQ(t.Runs[0].Text, "0");
  EXPECT_EQ(t.Runs[1].Text, "1");
  EXPECT_GT(t.Runs[1].X, t.Runs[0].X);

  // Vertical and diagonal rulers draw without dividing by zero; each tick
  // stands across its line.
  for (TIEVObject r : {ruler(50, 0, 50, 300, 0, ieuINCHES), ruler(300, 300, 0, 0, 0, ieuINCHES)}) {
    draw(r);
    const auto s = t.Of(TRecordingDrawTarget::okStroke);
    ASSERT_GE(s.size(), 10u);
    const TDrawPath& tick = s[3]->Path;
    const double tx = tick.Items[1].X - tick.Items[0].X, ty = tick.Items[1].Y - tick.Items[0].Y;
    const double lx = double(r.X2) - r.X1, ly = double(r.Y2) - r.Y1;
    EXPECT_NEAR(tx * lx + ty * ly, 0, 1.5 * std::hypot(lx, ly)) << "tick across the line";
  }
}

// A ruler of a type past the dimension lines is its line alone; a ruler
// without length draws nothing of any type.
TEST_F(VectDrawRecorded, UnknownRulerTypesAndRulersWithoutLength) {
  for (uint8_t type : {uint8_t(4), uint8_t(255)}) {
    TIEVObject o = ruler(10, 20, 210, 20, type, ieuINCHES);
    draw(o);
    EXPECT_EQ(t.Of(TRecordingDrawTarget::okStroke).size(), 1u) << int(type);
    EXPECT_TRUE(t.Runs.empty()) << int(type);
  }
  for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3)}) {
    TIEVObject o = ruler(40, 40, 40, 40, type, ieuINCHES);
    draw(o);
    EXPECT_TRUE(t.Of(TRecordingDrawTarget::okStroke).empty()) << int(type);
    EXPECT_TRUE(t.Runs.empty()) << int(type);
  }
}

TEST_F(VectDrawRecorded, RulerWithoutSaneScaleDrawsNoTicks) {
  // Pixel units: a tick every tenth of a pixel, 3001 ticks for 300 pixels.
  TIEVObject fine = ruler(0, 10, 300, 10, 0, ieuPIXELS);
  draw(fine);
  EXPECT_NEAR(double(t.Of(TRecordingDrawTarget::okStroke).size()), 3002, 1);
  struct Case {
    const char* name;
    double scale;
    int32_t length;
  };
  const Case cases[] = {
      {"zero scale", 0.0, 300},
      {"over 100000 ticks", 1.0, 20000},
  };
  for (const Case& c : cases) {
    v.SetScaleFactor(c.scale);
    TIEVObject o = ruler(0, 10, c.length, 10, 0, ieuPIXELS);
    draw(o);
    EXPECT_EQ(t.Of(TRecordingDrawTarget::okStroke).size(), 1u) << c.name << ": the line alone";
    EXPECT_TRUE(t.Runs.empty()) << c.name;
  }
  // A scale that is no number holds 1: the ruler is drawn as at that scale.
  for (double scale : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    v.SetScaleFactor(0.0);
    v.SetScaleFactor(scale);
    TIEVObject o = ruler(0, 10, 300, 10, 0, ieuPIXELS);
    draw(o);
    EXPECT_NEAR(double(t.Of(TRecordingDrawTarget::okStroke).size()), 3002, 1) << scale;
  }
  // A ruler of no length draws nothing at all.
  v.SetScaleFactor(1);
  TIEVObject dot = ruler(5, 5, 5, 5, 0, ieuPIXELS);
  draw(dot);
  EXPECT_TRUE(t.Ops.empty());
}

TEST_F(VectDrawRecorded, DimensionRulerLabelAndBars) {
  // Centred label of the length in units; the same value at twice the size,
  // with bars and font twice as large.
  v.SetMUnit(ieuCENTIMETERS);
  TIEVObject o = ruler(0, 100, 300, 100, 2, ieuCENTIMETERS);
  draw(o);
  ASSERT_EQ(t.Runs.size(), 1u);
  EXPECT_EQ(t.Runs[0].Text, "2.54 cm");
  const auto s1 = t.Of(TRecordingDrawTarget::okStroke);
  ASSERT_EQ(s1.size(), 3u);
  const TBox bar1 = BoundsOf(s1[1]->Path);
  const int32_t size1 = t.Runs[0].Size;
  TDudarEzVect::TDrawParams twice;
  twice.Scale = 2;
  draw(o, twice);
  ASSERT_EQ(t.Runs.size(), 1u);
  EXPECT_EQ(t.Runs[0].Text, "2.54 cm");
  const TBox bar2 = BoundsOf(t.Of(TRecordingDrawTarget::okStroke)[1]->Path);
  EXPECT_NEAR(bar1.Y2 - bar1.Y1, 18, 0.01);
  EXPECT_NEAR(bar2.Y2 - bar2.Y1, 36, 0.01);
  EXPECT_EQ(t.Runs[0].Size, 2 * size1);

  // Drawn from right to left: upright labels read from the left, centred;
  // without that the label is turned half a turn.
  TIEVObject back = ruler(300, 100, 0, 100, 2, ieuPIXELS);
  draw(back);
  ASSERT_EQ(t.Runs.size(), 1u);
  EXPECT_EQ(t.Runs[0].Text, "300.00 pixels");
  const int32_t m = 8 * int32_t(t.Runs[0].Text.size());
  EXPECT_EQ(t.Runs[0].X, 150 - m / 2);
  EXPECT_EQ(((t.Runs[0].Orientation % 3600) + 3600) % 3600, 0);
  v.SetUprightRulerLabels(false);
  draw(back);
  EXPECT_EQ(t.Runs[0].X, 150 + m / 2);
  EXPECT_EQ(((t.Runs[0].Orientation % 3600) + 3600) % 3600, 1800);
}

TEST_F(VectDrawRecorded, AngleValueAndArc) {
  auto angle = [&](TPoint a, TPoint b, TPoint c) {
    TIEVObject o;
    o.Kind = ievkAngle;
    o.AnglePoints = {a, b, c};
    o.Font = v.TemplateObject().Font;
    draw(o);
    return t.Runs.empty() ? std::string() : t.Runs[0].Text;
  };
  const std::string one = angle({100, 50}, {50, 50}, {50, 0});
  const std::string other = angle({50, 0}, {50, 50}, {100, 50});
  EXPECT_EQ(t.Of(TRecordingDrawTarget::okStroke).size(), 3u) << "two arms and the arc";
  const std::vector<std::string> both{one, other};
  EXPECT_NE(std::find(both.begin(), both.end(), "90.00\xC2\xB0"), both.end());
  EXPECT_NE(std::find(both.begin(), both.end(), "270.00\xC2\xB0"), both.end());
  // The value is the turn from the first arm to the second at the vertex.
  for (const auto& [a, c, text] : {std::tuple{TPoint{100, 50}, TPoint{50, 0}, one},
                                   std::tuple{TPoint{50, 0}, TPoint{100, 50}, other}}) {
    const double deg = IEAngleAtVertex(a.X, a.Y, 50, 50, c.X, c.Y) * 180 / 3.14159265358979323846;
    EXPECT_EQ(text, (std::abs(deg - 90) < 1e-9 ? "90.00" : "270.00") + std::string("\xC2\xB0"));
  }
  v.SetAnglesBelow180(true);
  EXPECT_EQ(angle({100, 50}, {50, 50}, {50, 0}), "90.00\xC2\xB0");
  EXPECT_EQ(angle({50, 0}, {50, 50}, {100, 50}), "90.00\xC2\xB0");
  v.SetFloatDigits(0);
  EXPECT_EQ(angle({50, 0}, {50, 50}, {100, 50}), "90\xC2\xB0");
  // Fewer than three placed points: the arms only; none placed: nothing.
  EXPECT_EQ(angle({100, 50}, {50, 50}, {-1000000, 0}), "");
  EXPECT_EQ(t.Of(TRecordingDrawTarget::okStroke).size(), 1u);
  EXPECT_EQ(angle({-1000000, 0}, {50, 50}, {50, 0}), "");
  EXPECT_TRUE(t.Ops.empty());
}

TEST_F(VectDrawRecorded, LineLabelBoxSitsOutsideTheLabelledEnd) {
  TIEVObject o;
  o.Kind = ievkLineLabel;
  o.X1 = 10, o.Y1 = 10, o.X2 = 50, o.Y2 = 50;
  o.Text = "ab";  // 16 x 16 on the recording target
  o.Font = v.TemplateObject().Font;
  o.LabelBrushStyle = bsSolid;
  struct Case {
    uint8_t position, border;
    TRect label;
    double top, bottom;  // of the filled shape
    bool outlined;
  };
  const Case cases[] = {
      {1, 1, {50, 50, 66, 66}, 50, 67, true},   // at the end, beyond it
      {0, 1, {-6, -6, 10, 10}, -6, 11, true},  // at the start, before it
      {1, 3, {50, 50, 66, 66}, 34, 83, true},   // an ellipse a text height taller each way
      {1, 0, {50, 50, 66, 66}, 50, 67, false},  // no outline
  };
  for (const Case& c : cases) {
    o.LabelPosition = c.position;
    o.LabelBorder = c.border;
    draw(o);
    EXPECT_EQ(o.LabelRect, c.label) << int(c.position) << int(c.border);
    const auto fills = t.Of(TRecordingDrawTarget::okFill);
    ASSERT_FALSE(fills.empty());
    const TBox b = BoundsOf(fills.back()->Path);
    EXPECT_NEAR(b.Y1, c.top, 1.0) << int(c.border);
    EXPECT_NEAR(b.Y2, c.bottom, 1.0) << int(c.border);
    // The line, plus the box outline when it has one.
    EXPECT_EQ(t.Of(TRecordingDrawTarget::okStroke).size(), c.outlined ? 2u : 1u) << int(c.border);
    ASSERT_EQ(t.Runs.size(), 1u);
    EXPECT_EQ(t.Runs[0].Text, "ab");
  }
  // Without text only the line is drawn.
  o.Text.reset();
  draw(o);
  EXPECT_EQ(t.Ops.size(), 1u);
}

TEST_F(VectDrawRecorded, TextObjects) {
  TIEVObject o;
  o.Kind = ievkText;
  o.X1 = 10, o.Y1 = 20, o.X2 = 109, o.Y2 = 59;
  o.Font = v.TemplateObject().Font;
  // No text: nothing, not even the box.
  draw(o);
  EXPECT_TRUE(t.Ops.empty());
  // A font height of 0 takes the box's height.
  o.Text = "Hi";
  SetLogFontHeight(*o.Font, 0);
  draw(o);
  ASSERT_EQ(t.Runs.size(), 1u);
  EXPECT_EQ(t.Runs[0].Height, 39);
  // Centred alignment puts the run in the middle of the box.
  o.TextAlign = 2;
  draw(o);
  EXPECT_EQ(t.Runs[0].X, 10 + (99 - 16) / 2);
  EXPECT_EQ(t.Runs[0].Y, 20 + (39 - 16) / 2);

  // Along a curve: one character every quarter of a 100-pixel path.
  o.Text = "abcd";
  o.TextCurve = {{0, 0.5}, {1, 0.5}};
  draw(o);
  ASSERT_EQ(t.Runs.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(t.Runs[i].X - t.Runs[i - 1].X, 24) << i;
    EXPECT_EQ(t.Runs[i].Y, t.Runs[0].Y);
  }
  // A path shorter than the characters: all of them at its start.
  o.TextCurve = {{0, 0.5}, {0.01, 0.5}};
  draw(o);
  ASSERT_EQ(t.Runs.size(), 4u);
  for (const auto& r : t.Runs) EXPECT_EQ(std::make_pair(r.X, r.Y), std::make_pair(t.Runs[0].X, t.Runs[0].Y));
  // Empty curved text draws nothing.
  o.Text = "";
  draw(o);
  EXPECT_TRUE(t.Runs.empty());

  // Edited in place: a text object is an outline one pixel outside its box,
  // a memo is not drawn at all.
  o.Text = "Hi";
  o.TextCurve.clear();
  // The edited object is the table's object 0, the one drawn.
  ASSERT_EQ(v.AddObjectRecord(o), 0);
  v.SetTextEditObject(0);
  draw(o);
  EXPECT_TRUE(t.Runs.empty());
  const auto outline = t.Of(TRecordingDrawTarget::okStroke);
  ASSERT_EQ(outline.size(), 1u);
  const TBox b = BoundsOf(outline[0]->Path);
  EXPECT_NEAR(b.X1, 9, 1.0);
  EXPECT_NEAR(b.Y1, 19, 1.0);
  EXPECT_NEAR(b.X2, 110, 1.0);
  EXPECT_NEAR(b.Y2, 60, 1.0);
  EXPECT_TRUE(t.Of(TRecordingDrawTarget::okFill).empty());
  o.Kind = ievkMemo;
  draw(o);
  EXPECT_TRUE(t.Ops.empty());
  v.SetTextEditObject(-1);
}

TEST_F(VectDrawRecorded, LineEndsPointIntoAndOutOfTheLine) {
  struct Case {
    TPoint a, b;
  };
  const Case cases[] = {{{10, 50}, {110, 50}}, {{110, 50}, {10, 50}}, {{60, 0}, {60, 100}},
                        {{60, 100}, {60, 0}},  {{0, 0}, {100, 100}},  {{100, 0}, {0, 100}}};
  for (const Case& c : cases) {
    TIEVObject o;
    o.Kind = ievkLine;
    o.X1 = c.a.X, o.Y1 = c.a.Y, o.X2 = c.b.X, o.Y2 = c.b.Y;
    o.StartShape = 1, o.EndShape = 2, o.ShapeWidth = 10, o.ShapeHeight = 20;
    o.BrushStyle = bsSolid;
    draw(o);
    const auto fills = t.Of(TRecordingDrawTarget::okFill);
    ASSERT_EQ(fills.size(), 2u);
    const double len = std::hypot(double(c.b.X - c.a.X), double(c.b.Y - c.a.Y));
    const double ux = (c.b.X - c.a.X) / len, uy = (c.b.Y - c.a.Y) / len;
    // Position of each corner along the line from the start.
    auto along = [&](const TDrawPath::TItem& p) { return (p.X - c.a.X) * ux + (p.Y - c.a.Y) * uy; };
    auto across = [&](const TDrawPath::TItem& p) { return std::fabs(-(p.X - c.a.X) * uy + (p.Y - c.a.Y) * ux); };
    const auto& start = fills[0]->Path.Items;
    const auto& end = fills[1]->Path.Items;
    ASSERT_GE(start.size(), 3u);
    ASSERT_GE(end.size(), 3u);
    // Start: base across the start point, tip 20 inside.
    EXPECT_NEAR(along(start[0]), 0, 1.5);
    EXPECT_NEAR(across(start[0]), 5, 1.5);
    EXPECT_NEAR(along(start[2]), 20, 1.5);
    EXPECT_NEAR(across(start[2]), 0, 1.5);
    // End: base 20 inside the end, tip at the end point.
    EXPECT_NEAR(along(end[0]), len - 20, 1.5);
    EXPECT_NEAR(across(end[0]), 5, 1.5);
    EXPECT_NEAR(along(end[2]), len, 1.5);
  }
}

// A line of no length has no direction: both its ends point up.
TEST_F(VectDrawRecorded, LineEndsOfALineWithoutLengthPointUp) {
  TIEVObject o;
  o.Kind = ievkLine;
  o.X1 = o.X2 = 60, o.Y1 = o.Y2 = 50;
  o.StartShape = 1, o.EndShape = 2, o.ShapeWidth = 10, o.ShapeHeight = 20;
  o.BrushStyle = bsSolid;
  draw(o);
  const auto fills = t.Of(TRecordingDrawTarget::okFill);
  ASSERT_EQ(fills.size(), 2u);
  const auto& start = fills[0]->Path.Items;
  const auto& end = fills[1]->Path.Items;
  ASSERT_GE(start.size(), 3u);
  ASSERT_GE(end.size(), 3u);
  // Start: base across the point, tip 20 above it.
  EXPECT_NEAR(start[0].Y, 50, 1.0);
  EXPECT_NEAR(std::fabs(start[0].X - 60), 5, 1.0);
  EXPECT_NEAR(std::fabs(start[1].X - 60), 5, 1.0);
  EXPECT_NEAR(start[2].X, 60, 1.0);
  EXPECT_NEAR(start[2].Y, 30, 1.0);
  // End: base 20 above the point, tip on it.
  EXPECT_NEAR(end[0].Y, 30, 1.0);
  EXPECT_NEAR(std::fabs(end[0].X - 60), 5, 1.0);
  EXPECT_NEAR(end[2].X, 60, 1.0);
  EXPECT_NEAR(end[2].Y, 50, 1.0);
}

TEST_F(VectDrawRecorded, PictureObjectWithoutAPictureIsCrossedUpToTheEndsOfTheRange) {
  // The placeholder's frame covers the box's last pixel: a box reaching the
  // largest coordinate keeps its frame there instead of wrapping to the
  // other end of the range.
  struct TCase {
    int32_t X1, Y1, X2, Y2;
  };
  for (const TCase& k : {TCase{5, 6, 40, 30}, TCase{5, 6, INT32_MAX, 30}, TCase{5, 6, 40, INT32_MAX},
                         TCase{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << k.X2 << " x " << k.Y2);
    TIEVObject o;
    o.Kind = ievkBitmap;
    t = TFontRecordingTarget();
    TIECanvas c(t, true, true);
    v.DrawBitmapObject(o, c, {}, 1, k.X1, k.Y1, k.X2, k.Y2);
    const auto strokes = t.Of(TRecordingDrawTarget::okStroke);
    ASSERT_EQ(strokes.size(), 3u);  // the two diagonals and the frame
    const TBox frame = BoundsOf(strokes[2]->Path);
    EXPECT_NEAR(frame.X1, k.X1, 1);
    EXPECT_NEAR(frame.Y1, k.Y1, 1);
    EXPECT_NEAR(frame.X2, std::min<double>(double(k.X2) + 1, INT32_MAX), 1);
    EXPECT_NEAR(frame.Y2, std::min<double>(double(k.Y2) + 1, INT32_MAX), 1);
  }
}

TEST_F(VectDrawRecorded, TextBoxReachingTheEndsOfTheRangeKeepsItsFrameThere) {
  struct TCase {
    int32_t X1, Y1, X2, Y2;
  };
  for (const TCase& k : {TCase{5, 6, 40, 30}, TCase{5, 6, INT32_MAX, 30}, TCase{5, 6, 40, INT32_MAX},
                         TCase{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << k.X2 << " x " << k.Y2);
    TIEVObject o;
    o.Kind = ievkText;
    o.Text = "Ab";
    o.BrushStyle = bsSolid;
    t = TFontRecordingTarget();
    TIECanvas c(t, true, true);
    TRect drawn{};
    v.DrawTextObject(c, k.X1, k.Y1, k.X2, k.Y2, o, -1, 1, 1, false, drawn);
    const auto fills = t.Of(TRecordingDrawTarget::okFill);
    ASSERT_FALSE(fills.empty());
    const TBox frame = BoundsOf(fills[0]->Path);
    EXPECT_NEAR(frame.X2, std::min<double>(double(k.X2) + 1, INT32_MAX), 1);
    EXPECT_NEAR(frame.Y2, std::min<double>(double(k.Y2) + 1, INT32_MAX), 1);
  }
}

TEST_F(VectDrawRecorded, DisabledOrHiddenObjectsDrawNothing) {
  TIEVObject o;
  o.Kind = ievkBox;
  o.Style = 7;
  draw(o);
  EXPECT_TRUE(t.Ops.empty());
  o.Style = 15;
  v.SetObjDrawingDisabled(true);
  draw(o);
  EXPECT_TRUE(t.Ops.empty());
  TIEBitmap b(10, 10, ie24RGB);
  b.Fill(clWhite);
  TIEVObject box;
  box.Kind = ievkBox;
  box.X1 = box.Y1 = 0, box.X2 = box.Y2 = 9;
  box.BrushStyle = bsSolid;
  box.BrushColor = clBlack;
  v.AddObjectRecord(box);
  v.RenderObjectsToBitmap(b, true);
  EXPECT_EQ(b.ReadRGBAt(5, 5), IEMakeRGB(255, 255, 255));
}

// The same objects into a picture on both facade paths.
class VectDrawPicture : public DrawingModuleTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    DrawingModuleTest::SetUp();
    if (GetParam()) LoadGdiPlus();
  }
  bool anyPixel(TIEBitmap& b, TRect r, const std::function<bool(TRGB)>& f) {
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      for (int32_t x = r.Left; x < r.Right; ++x)
        if (f(b.ReadRGBAt(x, y))) return true;
    return false;
  }
};

// Hands every call on to a bitmap's target: a target that does not tell
// what it shows, so a ruler drawn through it draws every tick and label.
class TPassOn final : public IDrawTarget {
public:
  explicit TPassOn(IDrawTarget& t) : t_(t) {}
  TPen& Pen() override { return t_.Pen(); }
  TBrush& Brush() override { return t_.Brush(); }
  TFont& Font() override { return t_.Font(); }
  void FillPath(const TDrawPath& p, const TFillStyle& s) override { t_.FillPath(p, s); }
  void StrokePath(const TDrawPath& p, const TStrokeStyle& s) override { t_.StrokePath(p, s); }
  void DrawPicture(const TBitmap& p, const TDrawTransform& m, uint8_t o, bool smooth) override {
    t_.DrawPicture(p, m, o, smooth);
  }
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override {
    t_.TextOut(x, y, text, clip);
  }
  TSize TextExtent(const std::string& text) override { return t_.TextExtent(text); }
  TTextMetric TextMetrics() override { return t_.TextMetrics(); }
  void Clip(const TRect& r) override { t_.Clip(r); }
  void Save() override { t_.Save(); }
  void Restore() override { t_.Restore(); }

private:
  IDrawTarget& t_;
};

// A graduated ruler drawn on a bitmap that shows a part of it (each side cut,
// or all of it, or none) draws the pixels, and reports the drawn box, of the
// same ruler with every tick and label drawn, in every unit and direction.
TEST_P(VectDrawPicture, ARulerOnABitmapShowingPartOfItDrawsThatPart) {
  TDudarEzVect v;
  const std::optional<TIELogFont> font = v.TemplateObject().Font;
  constexpr int32_t kPartW = 160, kPartH = 120;
  struct TCase {
    int32_t X1, Y1, X2, Y2;
    double Zoom;
  };
  const TCase cases[] = {
      {20, 200, 620, 200, 1},    // left to right
      {620, 150, 20, 150, 1},    // right to left
      {320, 10, 320, 410, 1},    // down
      {300, 410, 300, 10, 0.5},  // up, zoomed in
      {20, 20, 600, 400, 1},     // falling diagonal
      {600, 20, 40, 400, 2},     // rising diagonal, zoomed out
      {610, 390, 30, 40, 1},     // rising diagonal, back to front
  };
  const int32_t origins[][2] = {{-100, -60}, {0, 0}, {240, 80}, {560, 10}, {700, 500}};
  auto drawWith = [&](TIEBitmap& b, bool passOn, const TCase& k, uint8_t unit, int32_t ox, int32_t oy) {
    b.Fill(clWhite);
    TCairoDrawTarget target(*b.GetCanvas());
    TPassOn through(target);
    TIECanvas c(passOn ? static_cast<IDrawTarget&>(through) : target, true, GetParam());
    TRect drawn{2000000000, 2000000000, -2000000000, -2000000000};
    v.DrawRuler(c, k.X1 - ox, k.Y1 - oy, k.X2 - ox, k.Y2 - oy, font, k.Zoom, k.Zoom, 0, 1, clBlack, unit, -1, drawn);
    return drawn;
  };
  TIEBitmap every(kPartW, kPartH, ie24RGB), part(kPartW, kPartH, ie24RGB);
  every.SetLocation(ieTBitmap);
  part.SetLocation(ieTBitmap);
  int32_t inked = 0;
  for (const TCase& k : cases)
    for (uint8_t unit = ieuPIXELS; unit <= ieuNANOMETERS; ++unit)
      for (const auto [ox, oy] : origins) {
        SCOPED_TRACE(testing::Message() << "ruler " << k.X1 << "," << k.Y1 << " " << k.X2 << "," << k.Y2 << " unit "
                                        << int(unit) << " part at " << ox << "," << oy);
        EXPECT_EQ(drawWith(part, false, k, unit, ox, oy), drawWith(every, true, k, unit, ox, oy));
        for (int32_t y = 0; y < kPartH; ++y) {
          const uint8_t *p = part.Scanline(y), *q = every.Scanline(y);
          ASSERT_EQ(std::memcmp(p, q, 3 * size_t(kPartW)), 0) << "row " << y;
          inked += int32_t(std::count_if(p, p + 3 * kPartW, [](uint8_t c) { return c < 128; }));
        }
      }
  EXPECT_GT(inked, 1000);  // ticks and labels were drawn
}

TEST_P(VectDrawPicture, MeasuresLabelsAndArrowsLandInTheirRegions) {
  TDudarEzVect v;
  TIEVObject r;
  r.Kind = ievkRuler;
  r.X1 = 20, r.Y1 = 60, r.X2 = 320, r.Y2 = 60;
  r.RulerType = 0;
  r.RulerUnit = ieuINCHES;
  r.PenColor = clBlue;
  r.Font = v.TemplateObject().Font;
  v.AddObjectRecord(r);
  TIEVObject a;
  a.Kind = ievkAngle;
  a.AnglePoints = {TPoint{100, 150}, TPoint{40, 150}, TPoint{40, 90}};
  a.PenColor = clRed;
  a.Font = v.TemplateObject().Font;
  v.AddObjectRecord(a);
  TIEVObject l;
  l.Kind = ievkLineLabel;
  l.X1 = 150, l.Y1 = 150, l.X2 = 200, l.Y2 = 120;
  l.Text = "Lab";
  l.Font = v.TemplateObject().Font;
  l.LabelBrushColor = clYellow;
  l.LabelBrushStyle = bsSolid;
  l.PenColor = clBlack;
  v.AddObjectRecord(l);
  TIEVObject arrow;
  arrow.Kind = ievkLine;
  arrow.X1 = 20, arrow.Y1 = 190, arrow.X2 = 120, arrow.Y2 = 190;
  arrow.EndShape = 2, arrow.ShapeWidth = 16, arrow.ShapeHeight = 20;
  arrow.PenColor = clGreen;
  arrow.BrushColor = clGreen;
  arrow.BrushStyle = bsSolid;
  v.AddObjectRecord(arrow);
  TIEBitmap b(340, 210, ie24RGB);
  b.Fill(clWhite);
  v.RenderObjectsToBitmap(b, GetParam());
  // Colour dominant, allowing the half coverage of anti-aliased thin lines.
  auto blue = [](TRGB p) { return p.b > 150 && p.b - p.r > 60; };
  // Ruler line and a long tick at its start; label digits below.
  EXPECT_TRUE(blue(b.ReadRGBAt(170, 60)));
  EXPECT_TRUE(blue(b.ReadRGBAt(20, 50)));
  EXPECT_TRUE(blue(b.ReadRGBAt(50, 56))) << "tick every 30 pixels";
  EXPECT_FALSE(anyPixel(b, {33, 50, 48, 58}, blue)) << "nothing between ticks";
  EXPECT_TRUE(anyPixel(b, {0, 20, 60, 50}, blue)) << "the label 0";
  // Angle arms, its value beside the vertex.
  auto red = [](TRGB p) { return p.r > 150 && p.r - p.g > 60; };
  EXPECT_TRUE(red(b.ReadRGBAt(70, 150)));
  EXPECT_TRUE(red(b.ReadRGBAt(40, 120)));
  EXPECT_TRUE(anyPixel(b, {41, 151, 100, 175}, red)) << "the value";
  // Label box filled at the end of the line, outside it.
  EXPECT_EQ(b.ReadRGBAt(203, 110), IEMakeRGB(255, 255, 0));
  EXPECT_EQ(b.ReadRGBAt(195, 110), IEMakeRGB(255, 255, 255));
  // Arrow head: filled triangle just inside the end, wider than the line.
  auto green = [](TRGB p) { return p.g > 100 && p.g - p.r > 60; };
  EXPECT_TRUE(green(b.ReadRGBAt(108, 185)));
  EXPECT_FALSE(green(b.ReadRGBAt(60, 185)));
}

TEST_P(VectDrawPicture, HighlightShadowAndTransparentText) {
  TDudarEzVect v;
  TIEBitmap b(120, 60, ie24RGB);
  b.Fill(clWhite);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 30; x < 60; ++x) b.WriteRGBAt(x, y, TRGB{0, 0, 0});
  TIEVObject h;
  h.Kind = ievkBox;
  h.X1 = 5, h.Y1 = 5, h.X2 = 54, h.Y2 = 20;
  h.Highlight = true;
  h.PenWidth = 4;
  h.BrushColor = clYellow;
  const int32_t hh = v.AddObjectRecord(h);
  TIEVObject s;
  s.Kind = ievkBox;
  s.X1 = 70, s.Y1 = 5, s.X2 = 89, s.Y2 = 24;
  s.BrushStyle = bsSolid;
  s.BrushColor = clRed;
  s.PenColor = clRed;
  s.SoftShadow.Enabled = true;
  s.SoftShadow.OffsetX = s.SoftShadow.OffsetY = 6;
  v.AddObjectRecord(s);
  TIEVObject tx;
  tx.Kind = ievkText;
  tx.X1 = 5, tx.Y1 = 35, tx.X2 = 25, tx.Y2 = 55;
  tx.Text = " ";
  tx.BrushStyle = bsSolid;
  tx.BrushColor = clBlue;
  tx.PenStyle = psClear;
  tx.Transparency = 128;
  v.AddObjectRecord(tx);
  v.RenderObjectsToBitmap(b, GetParam());
  EXPECT_EQ(b.ReadRGBAt(15, 12), IEMakeRGB(255, 255, 0)) << "white takes the highlight colour";
  EXPECT_EQ(b.ReadRGBAt(40, 12), IEMakeRGB(0, 0, 0)) << "black stays black";
  EXPECT_EQ(b.ReadRGBAt(15, 25), IEMakeRGB(255, 255, 255)) << "outside the highlight";
  EXPECT_EQ(v.ObjectByHandle(hh)->PenWidth, 1);
  // With a shadow the highlighter is blended from a buffer: the same colours.
  TIEBitmap again(120, 60, ie24RGB);
  again.Fill(clWhite);
  v.ObjectByHandle(hh)->SoftShadow.Enabled = true;
  v.RenderObjectsToBitmap(again, GetParam(), hh);
  EXPECT_EQ(again.ReadRGBAt(15, 12), IEMakeRGB(255, 255, 0));
  EXPECT_EQ(b.ReadRGBAt(80, 15), IEMakeRGB(255, 0, 0)) << "the shadowed box";
  EXPECT_LT(b.ReadRGBAt(93, 28).r, 230) << "shadow below right";
  EXPECT_EQ(b.ReadRGBAt(66, 2), IEMakeRGB(255, 255, 255)) << "no shadow above left";
  const TRGB half = b.ReadRGBAt(15, 45);
  EXPECT_NEAR(half.r, 127, 3);
  EXPECT_NEAR(half.b, 255, 3);
}

// Blended objects share one kept buffer: a repeat, or a fresh view, gives
// the same pixels, and the buffer is made again only for another size.
TEST_P(VectDrawPicture, BlendBufferIsKeptAndLeavesNoTrace) {
  auto scene = [](TDudarEzVect& v) {
    TIEVObject h;
    h.Kind = ievkBox;
    h.X1 = 5, h.Y1 = 5, h.X2 = 54, h.Y2 = 20;
    h.Highlight = true;
    h.BrushColor = clYellow;
    v.AddObjectRecord(h);
    TIEVObject s;
    s.Kind = ievkEllipse;
    s.X1 = 60, s.Y1 = 5, s.X2 = 89, s.Y2 = 30;
    s.BrushStyle = bsSolid;
    s.BrushColor = s.PenColor = clRed;
    s.SoftShadow.Enabled = true;
    s.SoftShadow.OffsetX = s.SoftShadow.OffsetY = 4;
    v.AddObjectRecord(s);
    TIEVObject tx;
    tx.Kind = ievkText;
    tx.X1 = 5, tx.Y1 = 30, tx.X2 = 50, tx.Y2 = 55;
    tx.Text = "Wi";
    tx.Font = v.TemplateObject().Font;
    tx.PenColor = clBlue;
    tx.BrushStyle = bsSolid;
    tx.BrushColor = clGreen;
    tx.Transparency = 100;
    v.AddObjectRecord(tx);
  };
  auto paint = [](TIEBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        b.WriteRGBAt(x, y, TRGB{uint8_t(x * 2), uint8_t(y * 4), uint8_t((x + y) & 0xFF)});
  };
  auto same = [](TIEBitmap& a, TIEBitmap& b) {
    for (int32_t y = 0; y < a.Height(); ++y)
      for (int32_t x = 0; x < a.Width(); ++x)
        if (a.ReadRGBAt(x, y) != b.ReadRGBAt(x, y)) return false;
    return true;
  };
  TDudarEzVect v, fresh;
  scene(v);
  scene(fresh);
  EXPECT_EQ(v.GetObjRenderBuffer(), nullptr);
  TIEBitmap first(120, 60, ie24RGB), second(120, 60, ie24RGB), once(120, 60, ie24RGB), plain(120, 60, ie24RGB);
  for (TIEBitmap* b : {&first, &second, &once, &plain}) paint(*b);
  v.RenderObjectsToBitmap(first, GetParam());
  ASSERT_NE(v.GetObjRenderBuffer(), nullptr);
  const TIEBitmap* kept = v.GetObjRenderBuffer();
  const uint8_t* row = v.GetObjRenderBuffer()->Scanline(0);
  v.RenderObjectsToBitmap(second, GetParam());
  EXPECT_EQ(v.GetObjRenderBuffer(), kept);
  EXPECT_EQ(v.GetObjRenderBuffer()->Scanline(0), row);
  fresh.RenderObjectsToBitmap(once, GetParam());
  EXPECT_FALSE(same(first, plain)) << "the objects were drawn";
  EXPECT_TRUE(same(first, second));
  EXPECT_TRUE(same(first, once));
  TIEBitmap small(40, 30, ie24RGB);
  paint(small);
  v.RenderObjectsToBitmap(small, GetParam());
  EXPECT_EQ(v.GetObjRenderBuffer()->Width(), 40);
  EXPECT_EQ(v.GetObjRenderBuffer()->Height(), 30);
}

INSTANTIATE_TEST_SUITE_P(FacadePaths, VectDrawPicture, ::testing::Bool());

}  // namespace

namespace {

// Values a damaged file may carry draw nothing harmful, on both paths.
TEST_P(VectDrawPicture, ExtremeValuesDrawWithoutHarm) {
  TDudarEzVect v;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  for (uint8_t k = ievkLine; k <= ievkExtended; ++k) {
    TIEVObject o;
    o.Kind = static_cast<TIEVObjectKind>(k);
    o.X1 = kMin, o.Y1 = kMin, o.X2 = kMax, o.Y2 = kMax;
    o.PenWidth = kMax;
    o.ShapeWidth = o.ShapeHeight = kMax;
    o.StartShape = o.EndShape = 1;
    o.Text = "xy";
    o.Font = v.TemplateObject().Font;
    SetLogFontHeight(*o.Font, kMin);
    o.FontQuality = 200;
    o.TextAlign = 9;
    o.RulerType = 0;
    o.RulerUnit = 200;
    o.TextCurve = {{-1e300, 1e300}, {1e300, -1e300}};
    o.MemoMargins = {1e300, -1e300, 1e300, 1e300};
    o.AnglePoints = {TPoint{kMin, kMax}, TPoint{0, 0}, TPoint{kMax, kMin}};
    o.SoftShadow.Enabled = k % 2 == 0;
    o.SoftShadow.Radius = 1e300;
    o.SoftShadow.OffsetX = kMax;
    o.Transparency = 100;
    o.PolylinePoints = {TPoint{kMin, kMin}, TPoint{kMax, kMax}};
    o.PolylineBounds = TRect{0, 0, 1, 1};
    v.AddObjectRecord(o);
  }
  TIEBitmap b(40, 30, ie24RGB);
  b.Fill(clWhite);
  v.RenderObjectsToBitmap(b, GetParam());
  EXPECT_EQ(v.ObjectsExtent(), (TRect{0, 0, kMax, kMax}));
}

}  // namespace

namespace {

// The public drawers take a host's coordinates and scales as they come:
// at the ends of the integer range, with scales of NaN or 1e300, they draw
// within the bounded range and keep their arithmetic inside int32.
TEST_F(VectDrawRecorded, PublicDrawersAtTheEndsOfTheRange) {
  constexpr int32_t kFar[] = {INT32_MIN, INT32_MAX, 1 << 30, 0};
  constexpr double kScales[] = {1e-3, std::numeric_limits<double>::quiet_NaN(), 1e300, 1e-300};
  // The bounded place, a label shifted along the line and its far corner.
  constexpr int64_t kReach = (int64_t(3) << 29) + 16;
  const auto within = [&](const TRect& r) {
    if (r.Left > r.Right) return true;  // nothing drawn
    return r.Left >= -kReach && r.Top >= -kReach && r.Right <= kReach && r.Bottom <= kReach;
  };
  TIEVObject label;
  label.Kind = ievkLineLabel;
  label.Text = "ab";
  label.Font = v.TemplateObject().Font;
  TIEVObject text = label;
  text.Kind = ievkText;
  TIEVObject picture;
  picture.Kind = ievkBitmap;
  TIEBitmap highlighted(8, 8, ie24RGB);
  for (const int32_t a : kFar)
    for (const int32_t b : kFar)
      for (const double s : kScales) {
        SCOPED_TRACE(testing::Message() << a << " " << b << " scale " << s);
        t = TFontRecordingTarget();
        TIECanvas c(t, true, true);
        for (const auto [x1, y1, x2, y2] : {std::array{a, 5, b, 50}, std::array{5, a, 50, b}, std::array{a, a, b, b}}) {
          for (uint8_t type = 0; type <= 3; ++type) {
            TRect drawn{2000000000, 2000000000, -2000000000, -2000000000};
            v.DrawRuler(c, x1, y1, x2, y2, std::nullopt, s, s, type, 1, 0, 0, -1, drawn);
            EXPECT_TRUE(within(drawn)) << "ruler " << int(type);
            v.DrawRuler(c, x1, y1, x2, y2, label.Font, s, s, type, 1, 0, 0, s, drawn);
          }
          for (const uint8_t position : {0, 1}) {
            label.LabelPosition = position;
            TRect drawn{2000000000, 2000000000, -2000000000, -2000000000};
            v.DrawLineLabel(c, x1, y1, x2, y2, label, s, s, false, 1, drawn);
            EXPECT_TRUE(within(drawn)) << "label";
            EXPECT_TRUE(within(label.LabelRect)) << "label";
          }
          TRect drawn{2000000000, 2000000000, -2000000000, -2000000000};
          v.DrawTextObject(c, x1, y1, x2, y2, text, 0, s, s, false, drawn);
          v.DrawLineEnd(c, drawn, x1, y2, 1, x1, y1, x2, y2);
          v.DrawLineEnd(c, drawn, y2, x1, 2, x1, y1, x2, y2);
          v.DrawBitmapObject(picture, c, {}, 1, x1, y1, x2, y2);
          TDudarEzVect::HighlightRect(highlighted, x1, y1, x2, y2, 0x00FF00, a);
          TIEVObject angle;
          angle.Kind = ievkAngle;
          angle.AnglePoints = {TPoint{x1, y1}, TPoint{x2, y2}, TPoint{y1, x2}};
          v.DrawAngle(c, angle.AnglePoints, label.Font, s, s, 1, false, drawn, 1, 0);
          EXPECT_TRUE(within(drawn)) << "others";
        }
      }
  // Grips of objects whose corners lie at the ends of the range.
  TIEBitmap gripTarget(40, 30, ie24RGB);
  gripTarget.SetLocation(ieTBitmap);
  TCanvas& gripCanvas = *gripTarget.GetCanvas();
  for (const int32_t a : kFar)
    for (const int32_t b : kFar) {
      TIEVObject o = text;
      o.X1 = a, o.Y1 = b, o.X2 = b, o.Y2 = a;
      v.DrawObjectGrips(gripCanvas, o);
    }
  // A label at the far end lands at the end of the bounded range.
  label.LabelPosition = 0;
  t = TFontRecordingTarget();
  TIECanvas c(t, true, true);
  TRect drawn{};
  v.DrawLineLabel(c, INT32_MAX, 5, 0, 0, label, 1, 1, false, 1, drawn);
  EXPECT_EQ(label.LabelRect.Left, kHostCoordLimit);
  EXPECT_EQ(label.LabelRect.Top, 5);
}

}  // namespace

#include "imaging/view/vect/objects.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/core/zlib_streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Little-endian bytes of a fixture.
struct Bytes {
  std::vector<uint8_t> B;
  Bytes& u8(uint8_t v) { B.push_back(v); return *this; }
  Bytes& i32(int32_t v) { uint8_t b[4]; std::memcpy(b, &v, 4); B.insert(B.end(), b, b + 4); return *this; }
  Bytes& f64(double v) { uint8_t b[8]; std::memcpy(b, &v, 8); B.insert(B.end(), b, b + 8); return *this; }
  Bytes& str(const std::string& s) { i32(int32_t(s.size())); B.insert(B.end(), s.begin(), s.end()); return *this; }
  Bytes& raw(const std::vector<uint8_t>& v) { B.insert(B.end(), v.begin(), v.end()); return *this; }
};

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  TMemoryStream m;
  {
    TZCompressionStream z(&m, 2);
    z.Write(raw.data(), int64_t(raw.size()));
    z.Finish();
  }
  return {m.Bytes().begin(), m.Bytes().end()};
}

std::vector<uint8_t> Inflate(std::span<const uint8_t> packed) {
  TMemoryStream m;
  m.Write(packed.data(), int64_t(packed.size()));
  m.SetPosition(0);
  TZDecompressionStream z(&m);
  std::vector<uint8_t> out(4096);
  const int64_t got = z.Read(out.data(), int64_t(out.size()));
  out.resize(size_t(got));
  return out;
}

// An objects stream of version `v` around the given record bytes; pictures
// are given whole (use count 1 each).
std::vector<uint8_t> Stream(char v, const std::vector<std::vector<uint8_t>>& pictures, int32_t objects,
                            const std::vector<uint8_t>& records) {
  Bytes b;
  b.u8('I').u8('E').u8('V').u8(uint8_t(v)).i32(0);
  if (v == '1') b.i32(2); else b.f64(2.0);
  b.i32(int32_t(pictures.size()));
  for (const auto& p : pictures) b.i32(1).raw(p);
  Bytes recs;
  recs.i32(objects).raw(records);
  b.raw(Deflate(recs.B));
  return b.B;
}

// The fields every version has, for a record of an old version ('2'..'4'): no handle.
Bytes OldRecordHead(uint8_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Bytes r;
  r.i32(x1).i32(y1).i32(x2).i32(y2).u8(kind).str("n").i32(7);
  r.i32(int32_t(clRed)).u8(psSolid).i32(1).i32(int32_t(clBlue)).u8(bsSolid).u8(15);
  return r;
}

std::vector<uint8_t> PictureBytes(TIEBitmap& b, TIOFileType type) {
  TMemoryStream m;
  TDudarEzIO io;
  io.AttachBitmap(&b);
  io.SaveToStreamAs(m, type);
  return {m.Bytes().begin(), m.Bytes().end()};
}

bool Load(TDudarEzVect& v, const std::vector<uint8_t>& bytes) {
  TMemoryStream m;
  m.Write(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  return v.LoadObjectsFromStream(m);
}

TEST(VectObjects, TemplateAndTableAfterConstruction) {
  TDudarEzVect v;
  ASSERT_EQ(v.GetSharedBitmaps().size(), 1u);
  EXPECT_EQ(v.GetSharedBitmaps()[0].UseCount, 1);
  EXPECT_EQ(v.GetSharedBitmaps()[0].Bitmap->Width(), 64);
  EXPECT_EQ(v.TemplateObject().BitmapIndex, 0);
  TIEVObject pic = v.TemplateObject();
  pic.Kind = ievkBitmap;
  EXPECT_EQ(v.AddObjectRecord(pic), 0);
  EXPECT_EQ(v.GetSharedBitmaps()[0].UseCount, 2);
  v.SetShareBitmaps(false);
  EXPECT_EQ(v.AddObjectRecord(pic), 1);
  ASSERT_EQ(v.GetSharedBitmaps().size(), 2u);
  EXPECT_EQ(v.ObjectByHandle(1)->BitmapIndex, 1);
  // Text objects always carry a text; a memo without one keeps none.
  TIEVObject t;
  t.Kind = ievkText;
  EXPECT_EQ(v.ObjectByHandle(v.AddObjectRecord(t))->Text, std::string());
  t.Kind = ievkMemo;
  EXPECT_FALSE(v.ObjectByHandle(v.AddObjectRecord(t))->Text);
  v.RemoveAllObjects();
  EXPECT_EQ(v.ObjectCount(), 0);
  ASSERT_EQ(v.GetSharedBitmaps().size(), 1u);
  EXPECT_EQ(v.GetSharedBitmaps()[0].UseCount, 1);
  EXPECT_EQ(v.TemplateObject().BitmapIndex, 0);
}

TEST(VectObjects, PolylinePointsAndUnits) {
  TDudarEzVect v;
  TIEVObject p;
  p.Kind = ievkPolyline;
  p.X1 = p.Y1 = p.X2 = p.Y2 = 10;
  const int32_t h = v.AddObjectRecord(p);
  v.AddPolylinePoint(h, 0, 20);
  v.AddPolylinePoint(h, 0, 20);
  v.AddPolylinePoint(h, 30, 5);
  const TIEVObject& o = *v.ObjectByHandle(h);
  EXPECT_EQ(o.PolylinePoints.size(), 2u);
  EXPECT_EQ(o.PolylineBounds, (TRect{0, 5, 30, 20}));
  v.SetDpi(300, 300);
  v.SetMUnit(ieuCENTIMETERS);
  EXPECT_NEAR(v.GetUnitsPerPixelX(), 2.54 / 300, 1e-12);
}

TEST(VectObjects, ExtentCoversEveryCorner) {
  TDudarEzVect v;
  TIEVObject a;
  a.Kind = ievkBox;
  a.X1 = 10, a.Y1 = 10, a.X2 = 29, a.Y2 = 39;
  v.AddObjectRecord(a);
  TIEVObject b;
  b.Kind = ievkLine;
  b.X1 = -5, b.Y1 = 100, b.X2 = 3, b.Y2 = 2;
  v.AddObjectRecord(b);
  EXPECT_EQ(v.ObjectsExtent(), (TRect{0, 0, 30, 101}));
}

TEST(VectObjectsStream, EmptyViewWritesExactBytes) {
  TDudarEzVect v;
  TMemoryStream m;
  v.SaveObjectsToStream(m);
  const auto b = m.Bytes();
  Bytes head;
  head.u8('I').u8('E').u8('V').u8('Q').i32(int32_t(b.size())).f64(1.0).i32(1).i32(0);
  ASSERT_GT(b.size(), head.B.size());
  EXPECT_TRUE(std::equal(head.B.begin(), head.B.end(), b.begin()));
  EXPECT_EQ(Inflate(b.subspan(head.B.size())), Bytes().i32(0).B);
  m.SetPosition(0);
  EXPECT_TRUE(IsObjectsStream(m));
}

TEST(VectObjectsStream, DetectorAcceptsOnlyKnownVersions) {
  for (const auto& [text, yes] : std::vector<std::pair<std::string, bool>>{
           {"IEV1", true}, {"IEVQ", true}, {"IEVR", false}, {"IEV0", false}, {"iev1", false}, {"IEV", false}}) {
    TMemoryStream m;
    m.Write(text.data(), int64_t(text.size()));
    m.SetPosition(0);
    EXPECT_EQ(IsObjectsStream(m), yes) << text;
    EXPECT_EQ(m.Position(), 0);
    TDudarEzVect v;
    if (!yes) {
      EXPECT_FALSE(v.LoadObjectsFromStream(m)) << text;
    }
  }
}

TEST(VectObjectsStream, EveryKindRoundTripsWithSharedPictures) {
  TDudarEzVect v;
  auto red = SolidPicture(8, 6, clRed);
  std::vector<int32_t> handles;
  for (uint8_t k = ievkLine; k <= kLastObjectKind; ++k) {
    TIEVObject o = v.TemplateObject();
    o.Kind = TIEVObjectKind(k);
    o.X1 = k, o.Y1 = 2 * k, o.X2 = 40 + k, o.Y2 = 50;
    o.Name = "obj" + std::to_string(k);
    o.PenColor = clGreen;
    o.Text = "text " + std::to_string(k);
    o.TextCurve = {{1.5, 2.5}, {3, 4}};
    o.StartAngle = 0.5;
    o.MemoHasBitmap = k == ievkMemo;
    o.MemoCharFormats = std::vector<int32_t>(o.Text->size(), 0);
    o.MemoFormats.resize(1);
    o.MemoFormats[0][5] = 9;
    o.MemoMargins = {1, 2, 3, 4};
    o.PolylinePoints = {{0, 0}, {5, 9}, {9, 1}};
    o.PolylineBounds = {0, 0, 9, 9};
    o.PolylineClosed = true;
    o.AnglePoints = {TPoint{1, 2}, TPoint{3, 4}, TPoint{5, 6}};
    o.SoftShadow.Enabled = true;
    o.SoftShadow.Color = {1, 2, 3};
    const int32_t h = v.AddObjectRecord(o);
    v.SetObjUserData(h, {1, 2, 3, k});
    if (k == ievkBitmap || k == ievkMemo) v.SetObjBitmap(h, red.get());
    handles.push_back(h);
  }
  TMemoryStream m;
  v.SaveObjectsToStream(m);
  m.SetPosition(0);
  TDudarEzVect back;
  back.SetScaleFactor(3);
  ASSERT_TRUE(back.LoadObjectsFromStream(m)) << back.GetObjectsReadError();
  EXPECT_EQ(back.GetScaleFactor(), 1.0);
  ASSERT_EQ(back.ObjectCount(), v.ObjectCount());
  for (int32_t i = 0; i < back.ObjectCount(); ++i) {
    const TIEVObject& a = *v.ObjectByHandle(v.ObjectAt(i));
    const TIEVObject& b = *back.ObjectByHandle(back.ObjectAt(i));
    SCOPED_TRACE(int(a.Kind));
    EXPECT_EQ(back.ObjectAt(i), i);
    EXPECT_EQ(b.Kind, a.Kind);
    EXPECT_EQ((TRect{b.X1, b.Y1, b.X2, b.Y2}), (TRect{a.X1, a.Y1, a.X2, a.Y2}));
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.PenColor, a.PenColor);
    EXPECT_EQ(b.UserData, a.UserData);
    EXPECT_EQ(b.SoftShadow.Color, a.SoftShadow.Color);
    EXPECT_EQ(b.Text, a.Text);
    EXPECT_EQ(b.Font, a.Font);
    EXPECT_EQ(b.TextCurve, a.TextCurve);
    EXPECT_EQ(b.PolylinePoints, a.PolylinePoints);
    if (a.Kind == ievkPolyline) {
      EXPECT_TRUE(b.PolylineClosed);
    }
    if (a.Kind == ievkAngle) {
      EXPECT_EQ(b.AnglePoints, a.AnglePoints);
    }
    EXPECT_EQ(b.MemoFormats, a.MemoFormats);
    EXPECT_EQ(b.MemoCharFormats, a.MemoCharFormats);
    if (a.Kind == ievkMemo) {
      EXPECT_EQ(b.MemoMargins, a.MemoMargins);
    }
    if (a.Kind == ievkArc) {
      EXPECT_EQ(b.StartAngle, a.StartAngle);
    }
    EXPECT_EQ(b.BitmapIndex >= 0, a.BitmapIndex >= 0);
  }
  // The two objects showing the red picture share one entry; the template keeps its own.
  const int32_t picture = back.ObjectByHandle(back.ObjectAt(ievkBitmap - 1))->BitmapIndex;
  EXPECT_EQ(back.ObjectByHandle(back.ObjectAt(ievkMemo - 1))->BitmapIndex, picture);
  EXPECT_EQ(back.GetSharedBitmaps()[size_t(picture)].UseCount, 2);
  EXPECT_EQ(back.GetSharedBitmap(picture)->ReadRGBAt(3, 3), IEMakeRGB(255, 0, 0));
  ASSERT_NE(back.GetSharedBitmap(back.TemplateObject().BitmapIndex), nullptr);
  EXPECT_EQ(back.GetSharedBitmap(back.TemplateObject().BitmapIndex)->Width(), 64);
}

TEST(VectObjectsStream, OlderVersionsRead) {
  auto blue = SolidPicture(4, 3, clBlue);
  // Version '2': BMP pictures, a double scale, no handles, a box with picture and a ruler without unit or font.
  {
    Bytes recs;
    recs.raw(OldRecordHead(ievkBitmap, 0, 0, 9, 9).B).i32(0);
    recs.raw(OldRecordHead(ievkRuler, 1, 1, 20, 1).B);
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, Stream('2', {PictureBytes(*blue, ioftBmp)}, 2, recs.B))) << v.GetObjectsReadError();
    ASSERT_EQ(v.ObjectCount(), 2);
    EXPECT_EQ(v.GetScaleFactor(), 2.0);
    EXPECT_EQ(v.GetSharedBitmap(v.ObjectByHandle(0)->BitmapIndex)->ReadRGBAt(1, 1), IEMakeRGB(0, 0, 255));
    EXPECT_EQ(v.ObjectByHandle(1)->Name, "n");
    EXPECT_EQ(v.ObjectByHandle(1)->PenColor, clRed);
  }
  // Version '1': an int32 scale.
  {
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, Stream('1', {}, 1, OldRecordHead(ievkBox, 5, 5, 1, 1).B))) << v.GetObjectsReadError();
    EXPECT_EQ(v.GetScaleFactor(), 2.0);
    EXPECT_EQ(v.ObjectsExtent(), (TRect{0, 0, 6, 6}));
  }
  // Version '5': a ruler with unit and type but no font block gets Arial of height 12.
  {
    Bytes r = OldRecordHead(ievkRuler, 1, 1, 20, 1);
    r.u8(ieuMILLIMETERS).u8(1);
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, Stream('5', {}, 1, r.B))) << v.GetObjectsReadError();
    ASSERT_TRUE(v.ObjectByHandle(0)->Font);
    EXPECT_EQ(LogFontHeight(*v.ObjectByHandle(0)->Font), 12);
    EXPECT_EQ(LogFontFace(*v.ObjectByHandle(0)->Font), "Arial");
    EXPECT_EQ(v.ObjectByHandle(0)->RulerUnit, ieuMILLIMETERS);
  }
  // Version '8': an alpha block after the PNG picture.
  {
    Bytes alpha;
    std::vector<uint8_t> rows;
    for (int y = 0; y < 3; ++y) {
      std::vector<uint8_t> row(size_t(IERowLengthInline(4, 8, 32)), uint8_t(y == 2 ? 10 : 200));
      rows.insert(rows.end(), row.begin(), row.end());
    }
    const auto packed = Deflate(rows);
    Bytes pic;
    pic.raw(PictureBytes(*blue, ioftPng)).i32(int32_t(packed.size())).raw(packed);
    Bytes recs;
    recs.raw(OldRecordHead(ievkBitmap, 0, 0, 9, 9).B).i32(0);
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, Stream('8', {pic.B}, 1, recs.B))) << v.GetObjectsReadError();
    TIEBitmap* b = v.GetSharedBitmap(v.ObjectByHandle(0)->BitmapIndex);
    ASSERT_TRUE(b && b->HasAlpha());
    // The rows are stored from the last to the first.
    EXPECT_EQ(b->GetAlphaBitmap()->ReadByteAt(0, 0), 10);
    EXPECT_EQ(b->GetAlphaBitmap()->ReadByteAt(0, 2), 200);
  }
}

// Version-'<' record: the handle comes first; no shadow, transparency or later fields.
// From version '=' on (up to 'H') the shadow, the transparency and the highlight are there too.
Bytes Record3C(uint8_t kind, char v = '<') {
  Bytes r;
  r.i32(0).i32(0).i32(0).i32(9).i32(9).u8(kind);
  if (v >= '=') r.u8(0).f64(3).i32(0).i32(0);
  r.str("").i32(0);
  r.i32(0).u8(psSolid).i32(1).i32(0).u8(bsSolid).u8(15);
  if (v >= '=') r.i32(255).u8(0);
  return r;
}

TEST(VectObjectsStream, HostileStreamsAreMendedOrRefused) {
  // A picture index beyond the table, and one naming an empty entry, become none.
  {
    Bytes recs;
    recs.raw(Record3C(ievkBitmap).B).i32(57);
    recs.raw(Record3C(ievkBitmap).B).i32(0);
    Bytes b;
    b.u8('I').u8('E').u8('V').u8('<').i32(0).f64(1).i32(1).i32(0).raw(Deflate(Bytes().i32(2).raw(recs.B).B));
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, b.B)) << v.GetObjectsReadError();
    EXPECT_EQ(v.ObjectByHandle(0)->BitmapIndex, -1);
    EXPECT_EQ(v.ObjectByHandle(1)->BitmapIndex, -1);
  }
  // Out-of-range kind, pen and brush bytes are clamped.
  {
    Bytes r;
    r.i32(0).i32(0).i32(0).i32(9).i32(9).u8(2).str("").i32(0).i32(0).u8(77).i32(1).i32(0).u8(99).u8(15);
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, Stream('<', {}, 1, r.B))) << v.GetObjectsReadError();
    EXPECT_EQ(v.ObjectByHandle(0)->PenStyle, psInsideFrame);
    EXPECT_EQ(v.ObjectByHandle(0)->BrushStyle, bsDiagCross);
  }
  // Memo format indexes are clamped to the list; with no list the default format applies.
  for (int32_t count : {2, 0}) {
    Bytes r = Record3C(ievkMemo, 'C');
    r.str("ab").u8(1);
    std::vector<uint8_t> face(60, 'x');
    r.raw(face);
    r.u8(1).i32(-4).i32(1000).i32(count);
    for (int32_t i = 0; i < count * 280; ++i) r.u8(0);
    r.u8(1).u8(0).i32(0).i32(0).u8(0).u8(0).i32(0);
    TDudarEzVect v;
    ASSERT_TRUE(Load(v, Stream('C', {}, 1, r.B))) << v.GetObjectsReadError();
    const TIEVObject& o = *v.ObjectByHandle(0);
    if (count == 0) {
      EXPECT_FALSE(o.MemoCharFormats);
    } else {
      EXPECT_EQ(o.MemoCharFormats, (std::vector<int32_t>{0, 1}));
    }
    // The face name ends inside its 32 bytes.
    EXPECT_EQ(LogFontFace(*o.Font).size(), 31u);
  }
  // Refused: counts beyond the bytes, groups nested too deep, a non-finite number, a cut record.
  struct Case { std::string name; std::vector<uint8_t> bytes; };
  Bytes deep;
  for (int i = 0; i < 40; ++i) deep.raw(Record3C(ievkNone).B).i32(1);
  Bytes nan = Record3C(ievkArc);
  nan.f64(std::numeric_limits<double>::quiet_NaN()).f64(1);
  Bytes bigText;
  bigText.i32(0).i32(0).i32(0).i32(9).i32(9).u8(2).i32(0x7FFFFFF0);
  Bytes bigPoints = Record3C(ievkPolyline);
  bigPoints.u8(1).i32(0x10000000);
  Bytes manyPictures;
  manyPictures.u8('I').u8('E').u8('V').u8('Q').i32(0).f64(1).i32(0x7FFFFFFF);
  Bytes infScale;
  infScale.u8('I').u8('E').u8('V').u8('Q').i32(0).f64(INFINITY).i32(0);
  std::vector<uint8_t> cutPng = PictureBytes(*SolidPicture(4, 4, clRed), ioftPng);
  cutPng.resize(cutPng.size() - 5);
  std::vector<uint8_t> cutRecord = Record3C(ievkBox).B;
  cutRecord.resize(cutRecord.size() - 3);
  const std::vector<Case> cases = {
      {"deep groups", Stream('<', {}, 1, deep.B)},
      {"NaN angle", Stream('<', {}, 1, nan.B)},
      {"text length", Stream('<', {}, 1, bigText.B)},
      {"point count", Stream(';', {}, 1, bigPoints.B)},
      {"object count", Stream('<', {}, 0x7FFFFFFF, {})},
      {"cut record", Stream('<', {}, 1, cutRecord)},
      {"picture count", manyPictures.B},
      {"infinite scale", infScale.B},
      {"cut picture", Stream('3', {cutPng}, 0, {})},
  };
  for (const auto& c : cases) {
    TDudarEzVect v;
    EXPECT_FALSE(Load(v, c.bytes)) << c.name;
    EXPECT_FALSE(v.GetObjectsReadError().empty()) << c.name;
    // The template keeps its picture whatever happened.
    EXPECT_NE(v.GetSharedBitmap(v.TemplateObject().BitmapIndex), nullptr) << c.name;
  }
}

// A load empties the view as RemoveAllObjects does (the host hears of it);
// records cut short or damaged in their compressed block fail the load, and
// the objects read before the damage stay.
TEST(VectObjectsStream, ALoadTellsTheChangeAndKeepsWhatCameBeforeTheDamage) {
  TDudarEzVect source;
  uint32_t seed = 7;
  auto next = [&] { return int32_t((seed = seed * 1103515245u + 12345u) >> 20); };
  for (int i = 0; i < 300; ++i) {
    TIEVObject o;
    o.Kind = ievkBox;
    // Boxes spread over a large canvas but small themselves: the file is
    // about its records, not about what drawing them costs.
    o.X1 = next(), o.Y1 = next(), o.X2 = o.X1 + (next() & 255), o.Y2 = o.Y1 + (next() & 255);
    source.AddObjectRecord(o);
  }
  TMemoryStream m;
  source.SaveObjectsToStream(m);
  const std::vector<uint8_t> whole(m.Bytes().begin(), m.Bytes().end());

  int changes = 0;
  TDudarEzVect v;
  v.OnVectorialChanged = [&](TObject*) { ++changes; };
  ASSERT_TRUE(Load(v, whole)) << v.GetObjectsReadError();
  EXPECT_GE(changes, 1);
  ASSERT_EQ(v.ObjectRecordCount(), 300);

  std::vector<uint8_t> cut = whole;
  cut.resize(cut.size() - 800);
  std::vector<uint8_t> badSum = whole;
  for (size_t i = 1; i <= 4; ++i) badSum[badSum.size() - i] ^= 0x5A;
  for (const auto& [name, bytes] : {std::pair{"cut", cut}, std::pair{"checksum", badSum}}) {
    TDudarEzVect d;
    changes = 0;
    d.OnVectorialChanged = [&](TObject*) { ++changes; };
    EXPECT_FALSE(Load(d, bytes)) << name;
    EXPECT_NE(d.GetObjectsReadError().find("damaged"), std::string::npos) << name << ": " << d.GetObjectsReadError();
    EXPECT_GE(changes, 1) << name;
    const int32_t kept = d.ObjectRecordCount();
    EXPECT_GT(kept, 0) << name;
    for (int32_t h = 0; h < kept; ++h) {
      ASSERT_EQ(d.ObjectByHandle(h)->X1, source.ObjectByHandle(h)->X1) << name << h;
      ASSERT_EQ(d.ObjectByHandle(h)->Y2, source.ObjectByHandle(h)->Y2) << name << h;
    }
  }
}

// What a handler puts into the view while a load empties it (an object with
// a picture, a load of its own from the same stream) is not kept: the view
// holds the stream's objects, each with its own picture.
TEST(VectObjectsStream, WhatHandlersAddWhileALoadEmptiesTheViewGoes) {
  TDudarEzVect source;
  auto red = SolidPicture(8, 6, clRed);
  for (int i = 0; i < 4; ++i) {
    TIEVObject o = source.TemplateObject();
    o.Kind = i == 2 ? ievkBitmap : ievkBox;
    o.X1 = i, o.Y1 = 2 * i, o.X2 = 40 + i, o.Y2 = 50;
    const int32_t h = source.AddObjectRecord(o);
    if (i == 2) source.SetObjBitmap(h, red.get());
  }
  TMemoryStream saved;
  source.SaveObjectsToStream(saved);
  const std::vector<uint8_t> whole(saved.Bytes().begin(), saved.Bytes().end());
  auto blue = SolidPicture(5, 5, clBlue);
  for (bool nestedLoad : {false, true}) {
    SCOPED_TRACE(nestedLoad);
    TDudarEzVect v;
    for (int i = 0; i < 3; ++i) {
      TIEVObject o = v.TemplateObject();
      o.Kind = ievkBox;
      v.AddObjectRecord(o);
    }
    TMemoryStream m;
    m.Write(whole.data(), int64_t(whole.size()));
    m.SetPosition(0);
    bool acted = false;
    v.OnVectorialChanged = [&](TObject*) {
      if (acted) return;
      acted = true;
      if (nestedLoad) {
        m.SetPosition(0);
        v.LoadObjectsFromStream(m);
      } else {
        TIEVObject o = v.TemplateObject();
        o.Kind = ievkBitmap;
        v.SetObjBitmap(v.AddObjectRecord(o), blue.get());
      }
    };
    ASSERT_TRUE(v.LoadObjectsFromStream(m)) << v.GetObjectsReadError();
    ASSERT_TRUE(acted);
    ASSERT_EQ(v.ObjectCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
      const TIEVObject& o = *v.ObjectByHandle(v.ObjectAt(i));
      EXPECT_EQ(o.Kind, source.ObjectByHandle(i)->Kind) << i;
      EXPECT_EQ(o.X1, i) << i;
    }
    TIEBitmap* p = v.GetSharedBitmap(v.ObjectByHandle(v.ObjectAt(2))->BitmapIndex);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Width(), 8);
    EXPECT_EQ(p->ReadRGBAt(0, 0), IEMakeRGB(255, 0, 0));
  }
}

TEST(VectObjectsStream, LayersAndObjectsRoundTrip) {
  TDudarEzVect v;
  v.GetIEBitmap()->Allocate(20, 10, ie24RGB);
  v.GetIEBitmap()->Fill(clBlue);
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = 1, o.Y1 = 1, o.X2 = 5, o.Y2 = 5;
  v.AddObjectRecord(o);
  TMemoryStream m;
  v.SaveLayersAndObjects(m, -1);
  m.SetPosition(0);
  EXPECT_TRUE(IsLayersAndObjectsStream(m));
  EXPECT_FALSE(IsObjectsStream(m));
  TDudarEzVect back;
  ASSERT_TRUE(back.LoadLayersAndObjects(m)) << back.GetObjectsReadError();
  EXPECT_EQ(back.ObjectCount(), 1);
  EXPECT_EQ(back.GetIEBitmap()->Width(), 20);
  // An offset beyond the stream is refused before anything else is read.
  Bytes bad;
  bad.i32(1 << 30);
  TMemoryStream b;
  b.Write(bad.B.data(), 4);
  b.Write(m.Bytes().data() + 4, int64_t(m.Bytes().size() - 4));
  b.SetPosition(0);
  EXPECT_FALSE(IsLayersAndObjectsStream(b));
}

// As the batch reads it: the layers merged, the objects drawn over them, the
// picture handed to the component in 24 bits.
TEST(VectObjectsStream, LayersAndObjectsLoadAsOnePicture) {
  TDudarEzVect v;
  v.GetIEBitmap()->Allocate(20, 10, ie24RGB);
  v.GetIEBitmap()->Fill(clBlue);
  v.AddLayer();
  v.GetIEBitmap()->Allocate(4, 4, ie24RGB);
  v.GetIEBitmap()->Fill(clRed);
  v.CurrentLayer().SetPosX(30);
  v.CurrentLayer().SetPosY(2);
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = 1, o.Y1 = 1, o.X2 = 6, o.Y2 = 6;
  o.PenColor = o.BrushColor = clLime;
  o.BrushStyle = bsSolid;
  v.AddObjectRecord(o);
  TMemoryStream m;
  v.SaveLayersAndObjects(m, -1);
  m.SetPosition(0);
  TIEBitmap picture;
  TDudarEzIO io;
  io.AttachBitmap(&picture);
  io.LoadFromStreamAs(m, ioftLayersObjects);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  ASSERT_EQ(picture.Width(), 34);
  ASSERT_EQ(picture.Height(), 10);
  EXPECT_EQ(picture.PixelFormat(), ie24RGB);
  EXPECT_EQ(picture.ReadRGBAt(3, 3), IEMakeRGB(0, 255, 0));
  EXPECT_EQ(picture.ReadRGBAt(15, 8), IEMakeRGB(0, 0, 255));
  EXPECT_EQ(picture.ReadRGBAt(31, 3), IEMakeRGB(255, 0, 0));
}

// The batch merges the layers straight into the bitmap the objects draw on:
// the picture is the one a view makes merging and drawing them itself,
// wherever the layers lie and whatever layer 0 held.
TEST(VectObjectsStream, LayersAndObjectsLoadAsTheViewMergesAndDrawsThem) {
  struct Case {
    const char* name;
    int32_t x, y;  // of the second layer; none when w is 0
    int32_t w;
    bool alphaOnLayer0;
    bool layer0CroppedAway = false;  // placed far left, cropped: no extent
  };
  const Case cases[] = {
      {"layer right", 30, 2, 4, false},
      {"layer up and left: layer 0 shifted", -7, -3, 5, false},
      {"layer below, layer 0 with alpha", 2, 14, 6, true},
      {"layer 0 alone", 0, 0, 0, false},
      {"layer inside layer 0", 3, 3, 4, true},
      {"layer 0 cropped away to the left", 2, 2, 4, false, true},
      {"layer 0 alone, cropped away to the left", 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](TDudarEzVect& v) {
      v.SetBackground(clYellow);
      v.GetIEBitmap()->Allocate(20, 10, ie24RGB);
      v.GetIEBitmap()->Fill(clBlue);
      if (c.alphaOnLayer0) {
        v.GetIEBitmap()->GetAlphaBitmap()->Fill(255);
        v.GetIEBitmap()->GetAlphaBitmap()->FillRect(0, 0, 4, 4, 0);
      }
      if (c.layer0CroppedAway) {
        v.CurrentLayer().SetPosX(-100);
        v.CurrentLayer().SetCropped(true);
      }
      if (c.w > 0) {
        v.AddLayer();
        v.GetIEBitmap()->Allocate(c.w, 4, ie24RGB);
        v.GetIEBitmap()->Fill(clRed);
        v.CurrentLayer().SetPosX(c.x);
        v.CurrentLayer().SetPosY(c.y);
      }
      TIEVObject o;
      o.Kind = ievkBox;
      o.X1 = 1, o.Y1 = 1, o.X2 = 6, o.Y2 = 6;
      o.PenColor = o.BrushColor = clLime;
      o.BrushStyle = bsSolid;
      v.AddObjectRecord(o);
      v.Update();
    };
    TDudarEzVect v;
    make(v);
    TMemoryStream m;
    v.SaveLayersAndObjects(m, -1);
    m.SetPosition(0);
    TIEBitmap picture;
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    io.LoadFromStreamAs(m, ioftLayersObjects);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();

    TDudarEzVect ref;
    m.SetPosition(0);
    ASSERT_TRUE(ref.LoadLayersAndObjects(m)) << ref.GetObjectsReadError();
    ref.MergeLayers();
    ref.MergeObjectsIntoImage(true);
    TIEBitmap& want = *ref.GetIEBitmap();
    ASSERT_EQ(picture.Width(), want.Width());
    ASSERT_EQ(picture.Height(), want.Height());
    EXPECT_EQ(picture.PixelFormat(), ie24RGB);
    EXPECT_FALSE(picture.HasAlpha());
    EXPECT_EQ(io.Params().Width, want.Width());
    EXPECT_EQ(io.Params().Height, want.Height());
    for (int32_t y = 0; y < want.Height(); ++y)
      for (int32_t x = 0; x < want.Width(); ++x)
        ASSERT_EQ(picture.ReadRGBAt(x, y), want.ReadRGBAt(x, y)) << x << "," << y;
  }
}

class VectRender : public DrawingModuleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VectRender, EachKindDrawsItsRegionInItsColours) {
  if (GetParam()) LoadGdiPlus();
  TDudarEzVect v;
  auto add = [&](TIEVObjectKind k, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor pen, TColor brush) {
    TIEVObject o;
    o.Kind = k;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    o.PenColor = pen;
    o.BrushColor = brush;
    o.BrushStyle = bsSolid;
    return v.AddObjectRecord(o);
  };
  add(ievkBox, 2, 2, 21, 21, clBlack, clRed);
  add(ievkEllipse, 30, 2, 69, 41, clBlack, clLime);
  add(ievkLine, 2, 50, 60, 50, clBlue, clWhite);
  const int32_t poly = add(ievkPolyline, 80, 2, 99, 21, clBlack, clYellow);
  for (TPoint p : {TPoint{0, 0}, TPoint{10, 0}, TPoint{10, 10}, TPoint{0, 10}}) v.AddPolylinePoint(poly, p.X, p.Y);
  v.ObjectByHandle(poly)->PolylineClosed = true;
  v.ObjectByHandle(poly)->X1 = 80, v.ObjectByHandle(poly)->Y1 = 2;
  v.ObjectByHandle(poly)->X2 = 99, v.ObjectByHandle(poly)->Y2 = 21;
  v.ObjectByHandle(poly)->PolylineBounds = {0, 0, 10, 10};
  const int32_t pic = add(ievkBitmap, 2, 60, 21, 79, clBlack, clWhite);
  auto fuchsia = SolidPicture(5, 5, clFuchsia);
  v.SetObjBitmap(pic, fuchsia.get());
  add(ievkBitmap, 30, 60, 49, 79, clBlack, clWhite);  // no picture: crossed frame
  const int32_t text = add(ievkText, 60, 60, 119, 79, clBlack, clAqua);
  v.ObjectByHandle(text)->Text = "Wi";
  TIEBitmap target(120, 90, ie24RGB);
  target.Fill(clWhite);
  v.RenderObjectsToBitmap(target, GetParam());
  EXPECT_EQ(target.ReadRGBAt(11, 11), IEMakeRGB(255, 0, 0)) << "box";
  EXPECT_LT(target.ReadRGBAt(2, 11).r, 160) << "box frame";
  EXPECT_EQ(target.ReadRGBAt(50, 21), IEMakeRGB(0, 255, 0)) << "ellipse";
  EXPECT_EQ(target.ReadRGBAt(31, 3), IEMakeRGB(255, 255, 255)) << "outside the ellipse";
  EXPECT_EQ(target.ReadRGBAt(30, 50).b, 255) << "line";
  EXPECT_EQ(target.ReadRGBAt(30, 53), IEMakeRGB(255, 255, 255)) << "beside the line";
  EXPECT_EQ(target.ReadRGBAt(90, 11), IEMakeRGB(255, 255, 0)) << "polygon";
  EXPECT_EQ(target.ReadRGBAt(11, 70), IEMakeRGB(255, 0, 255)) << "picture";
  EXPECT_LT(target.ReadRGBAt(30, 70).r, 160) << "placeholder frame";
  EXPECT_EQ(target.ReadRGBAt(35, 62), IEMakeRGB(255, 255, 255)) << "placeholder inside";
  EXPECT_EQ(target.ReadRGBAt(110, 77), IEMakeRGB(0, 255, 255)) << "text background";
  EXPECT_EQ(target.ReadRGBAt(110, 85), IEMakeRGB(255, 255, 255)) << "below everything";
  // Something of the text is drawn in its pen colour.
  bool dark = false;
  for (int32_t y = 60; y < 80; ++y)
    for (int32_t x = 60; x < 100; ++x) dark |= target.ReadRGBAt(x, y).r < 100;
  EXPECT_TRUE(dark);
}

// A picture's border is the band within the pen width of the box's edges,
// inside the box, at once for any width.
TEST_P(VectRender, PictureBordersStayInsideTheBoxAtAnyWidth) {
  if (GetParam()) LoadGdiPlus();
  TDudarEzVect v;
  auto fuchsia = SolidPicture(5, 5, clFuchsia);
  auto add = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t pen) {
    TIEVObject o;
    o.Kind = ievkBitmap;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    o.PenColor = clBlue;
    o.PenWidth = pen;
    o.BitmapBorder = true;
    const int32_t h = v.AddObjectRecord(o);
    v.SetObjBitmap(h, fuchsia.get());
  };
  add(10, 10, 49, 39, 3);
  add(60, 10, 99, 13, 10);  // flatter than its pen: all border, nothing below or above it
  add(10, 60, 109, 89, std::numeric_limits<int32_t>::max());
  TIEBitmap target(120, 100, ie24RGB);
  target.Fill(clWhite);
  v.RenderObjectsToBitmap(target, GetParam());
  const TRGB white = IEMakeRGB(255, 255, 255);
  for (TPoint p : {TPoint{80, 14}, TPoint{80, 20}, TPoint{80, 9}, TPoint{80, 5}, TPoint{110, 75}, TPoint{50, 90}})
    EXPECT_EQ(target.ReadRGBAt(p.X, p.Y), white) << p.X << "," << p.Y;
  if (GetParam()) return;  // on the blended path the picture shows over its border
  const TRGB blue = IEMakeRGB(0, 0, 255), pic = IEMakeRGB(255, 0, 255);
  for (TPoint p : {TPoint{10, 25}, TPoint{12, 25}, TPoint{47, 38}, TPoint{30, 37}, TPoint{80, 13}, TPoint{60, 75},
                   TPoint{109, 89}})
    EXPECT_EQ(target.ReadRGBAt(p.X, p.Y), blue) << p.X << "," << p.Y;
  for (TPoint p : {TPoint{13, 25}, TPoint{30, 36}}) EXPECT_EQ(target.ReadRGBAt(p.X, p.Y), pic) << p.X << "," << p.Y;
}

INSTANTIATE_TEST_SUITE_P(FacadePaths, VectRender, ::testing::Bool());

TEST(VectRenderFormats, PalettePictureIsDrawnThroughATrueColourCopy) {
  TDudarEzVect v;
  v.GetIEBitmap()->Allocate(10, 10, ie8g);
  v.GetIEBitmap()->Fill(0xFFFFFF);
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = 0, o.Y1 = 0, o.X2 = 9, o.Y2 = 9;
  o.BrushStyle = bsSolid;
  o.BrushColor = clBlack;
  v.AddObjectRecord(o);
  v.MergeObjectsIntoImage(false);
  EXPECT_EQ(v.GetIEBitmap()->PixelFormat(), ie8g);
  EXPECT_EQ(v.GetIEBitmap()->ReadByteAt(5, 5), 0);
}

// The fields of a record of the current version ('Q') up to its kind's own.
Bytes RecordQ(uint8_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t transparency = 255) {
  Bytes r;
  r.i32(0).i32(x1).i32(y1).i32(x2).i32(y2).u8(kind).u8(0);
  r.u8(0).f64(3).i32(0).i32(0).i32(0).u8(0).u8(0).u8(0);
  r.str("").i32(0);
  r.i32(int32_t(clBlack)).u8(psSolid).i32(1).i32(int32_t(clYellow)).u8(bsSolid).u8(15);
  r.i32(transparency).u8(0).u8(0).i32(0);
  return r;
}

Bytes MemoQ(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::string& text, int32_t spacing,
            int32_t lineHeight, std::array<double, 4> margins) {
  Bytes r = RecordQ(ievkMemo, x1, y1, x2, y2);
  r.str(text).u8(0).u8(0).i32(0);
  r.u8(1).u8(0).i32(spacing).i32(0).u8(psSolid).u8(0).i32(lineHeight).u8(0);
  for (double m : margins) r.f64(m);
  r.u8(bsClear).u8(1);
  return r;
}

TEST(VectObjectsStream, MemoSpacingHeightsAndMarginsAreBoundedWhenRead) {
  const std::vector<uint8_t> file =
      Stream('Q', {}, 1, MemoQ(0, 0, 40, 30, "ab cd\nef\ngh", 0x7FFFFFF0, -0x7FFFFFF0, {1e300, -1e300, 250, -7}).B);
  TDudarEzVect v;
  ASSERT_TRUE(Load(v, file)) << v.GetObjectsReadError();
  const TIEVObject& o = *v.ObjectByHandle(0);
  EXPECT_EQ(o.MemoLineSpacing, 1 << 16);
  EXPECT_EQ(o.MemoLineHeight, -(1 << 16));
  EXPECT_EQ(o.MemoMargins, (std::array<double, 4>{100, 0, 100, 0}));
  // Laid out and drawn as the batch draws it (the sanitizers watch the arithmetic).
  TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  TIEBitmap picture;
  TDudarEzIO io;
  io.AttachBitmap(&picture);
  io.LoadFromStreamAs(s, ioftVectObjects);
  EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
  EXPECT_EQ(picture.Width(), 41);
}

// Counts the bytes read from it.
class CountingStream : public TMemoryStream {
public:
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t got = TMemoryStream::Read(buffer, count);
    Total += got;
    return got;
  }
  int64_t Total = 0;
};

TEST(VectObjectsStream, PictureTableIsReadOnce) {
  const std::vector<uint8_t> png = PictureBytes(*SolidPicture(1, 1, clRed), ioftPng);
  const std::vector<std::vector<uint8_t>> pictures(3000, png);
  Bytes r = RecordQ(ievkBitmap, 0, 0, 3, 3);
  r.i32(2999).u8(0).str("").u8(1);
  const std::vector<uint8_t> file = Stream('Q', pictures, 1, r.B);
  CountingStream s;
  s.Write(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  TDudarEzVect v;
  ASSERT_TRUE(v.LoadObjectsFromStream(s)) << v.GetObjectsReadError();
  EXPECT_EQ(v.ObjectByHandle(0)->BitmapIndex, 2999);
  EXPECT_EQ(v.GetSharedBitmap(2999)->ReadRGBAt(0, 0), IEMakeRGB(255, 0, 0));
  // A copy of the rest of the stream per picture reads it 1500 times over.
  EXPECT_LT(s.Total, 2 * int64_t(file.size()));
}

// Loads through the I/O component into its own picture, as the batch does.
std::string BatchLoad(const std::vector<uint8_t>& file, TIEBitmap& picture) {
  TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  TDudarEzIO io;
  io.AttachBitmap(&picture);
  io.LoadFromStreamAs(s, ioftVectObjects);
  return io.Aborting() ? io.GetAbortReason() : "";
}

TEST(VectObjectsBudget, EachBudgetRefusesTheLoadByName) {
  DrawBudgetScope budget;
  budget->MinCoverPixels = 0;
  budget->CanvasPixels = 100 * 100;
  budget->Glyphs = 1000;
  budget->Points = 100;
  Bytes boxes;
  for (int i = 0; i < 65; ++i) boxes.raw(RecordQ(ievkBox, 0, 0, 63, 63).B).u8(1);
  Bytes text = RecordQ(ievkText, 0, 0, 99, 20);
  text.u8(0).u8(0).str(std::string(1001, 'a')).u8(0).i32(0).u8(1);
  Bytes polyline = RecordQ(ievkPolyline, 0, 0, 50, 50);
  polyline.u8(1).i32(101);
  for (int i = 0; i < 101; ++i) polyline.i32(i % 50).i32(i % 7);
  polyline.i32(0).i32(0).i32(50).i32(50).u8(0);
  Bytes shadows;
  for (int i = 0; i < 40; ++i) {
    Bytes b = RecordQ(ievkBox, 0, 0, 1, 1);
    b.B[4 * 5 + 2] = 1;  // shadow on: it blurs over the whole canvas
    shadows.raw(b.B).u8(1);
  }
  const std::vector<uint8_t> png80 = PictureBytes(*SolidPicture(80, 80, clRed), ioftPng);
  std::vector<uint8_t> hugePng = PictureBytes(*SolidPicture(2, 2, clRed), ioftPng);
  for (size_t at : {16u, 20u}) hugePng[at] = 0xC0;  // width and height of 3.2 billion
  Bytes wide = RecordQ(ievkBox, 0, 0, 200, 60);
  wide.u8(1);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* reason;
  } cases[] = {
      {"65 boxes over the canvas", Stream('Q', {}, 65, boxes.B), "drawing budget"},
      {"40 shadows", Stream('Q', {}, 40, shadows.B), "drawing budget"},
      {"1001 characters", Stream('Q', {}, 1, text.B), "glyph budget"},
      {"101 points", Stream('Q', {}, 1, polyline.B), "point budget"},
      {"a canvas of 201 x 61", Stream('Q', {}, 1, wide.B), "canvas budget"},
      {"two pictures of 80 x 80", Stream('Q', {png80, png80}, 1, boxes.B), "picture budget"},
      {"a picture claiming 3 x 3 billion", Stream('Q', {hugePng}, 1, boxes.B), "picture budget"},
  };
  for (const Case& c : cases) {
    // A view refuses it, and keeps none of its objects ...
    TDudarEzVect v;
    EXPECT_FALSE(Load(v, c.file)) << c.name;
    EXPECT_NE(v.GetObjectsReadError().find(c.reason), std::string::npos) << c.name << ": " << v.GetObjectsReadError();
    EXPECT_EQ(v.ObjectCount(), 0) << c.name;
    // ... and so does the batch.
    TIEBitmap picture;
    const std::string why = BatchLoad(c.file, picture);
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
  // One box fewer fits.
  Bytes fits;
  for (int i = 0; i < 64; ++i) fits.raw(RecordQ(ievkBox, 0, 0, 63, 63).B).u8(1);
  TIEBitmap picture;
  EXPECT_EQ(BatchLoad(Stream('Q', {}, 64, fits.B), picture), "");
  EXPECT_EQ(PixelAt(picture, 30, 30), IEMakeRGB(255, 255, 0));
}

// The batch knows the objects' canvas only after the load: boxes that each
// fill it are charged for it there and refused before any is drawn, not
// first when drawing passes the budget.
TEST(VectObjectsBudget, TheBatchRefusesAKnownChargeBeforeDrawing) {
  DrawBudgetScope budget;
  budget->CoverPerCanvas = 1;
  budget->MinCoverPixels = 50000;
  auto boxes = [](int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.raw(RecordQ(ievkBox, 0, 0, 199, 199).B).u8(1);
    return Stream('Q', {}, n, b.B);
  };
  TIEBitmap picture;
  const std::string why = BatchLoad(boxes(3), picture);
  EXPECT_NE(why.find("drawing the objects costs more than 50000"), std::string::npos) << why;
  ASSERT_EQ(BatchLoad(boxes(1), picture), "");
  EXPECT_EQ(PixelAt(picture, 100, 100), IEMakeRGB(255, 255, 0));
}

TEST(VectObjectsBudget, TransparentTextBlendsInsideItsBoxOnly) {
  // A half-transparent text with a solid yellow box at (10,10)-(50,30), on a
  // white canvas sized by a box far away.
  Bytes text = RecordQ(ievkText, 10, 10, 50, 30, 128);
  text.u8(0).u8(0).str("Hi").u8(0).i32(0).u8(1);
  Bytes corner = RecordQ(ievkBox, 199, 99, 199, 99);
  corner.u8(1);
  Bytes records = text;
  records.raw(corner.B);
  TIEBitmap picture;
  ASSERT_EQ(BatchLoad(Stream('Q', {}, 2, records.B), picture), "");
  ASSERT_EQ(picture.Width(), 200);
  const TRGB inside = PixelAt(picture, 45, 25);
  EXPECT_EQ(inside.b, 127) << "yellow over white at half opacity";
  EXPECT_EQ(inside.r, 255);
  EXPECT_EQ(PixelAt(picture, 5, 5), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(PixelAt(picture, 60, 40), IEMakeRGB(255, 255, 255));
}

TEST(VectObjectsBudget, LongTextDrawsWhatItsBoxShows) {
  // 100,000 characters in a box that shows a few of them draw as the part
  // of them that the box shows: a memo's first lines, a line's either end.
  std::string words;
  while (words.size() < 100000) words += "word ";
  const std::string ws(100000, 'W');
  auto textRecord = [](const std::string& t, uint8_t align, int32_t fontHeight = 0) {
    Bytes r = RecordQ(ievkText, 0, 0, 199, 59);
    r.u8(align).u8(0).str(t);
    if (fontHeight == 0) {
      r.u8(0);
    } else {
      // A font of that many pixels: a few of its glyphs fill the box.
      Bytes f;
      f.i32(fontHeight).i32(0).i32(0).i32(0).i32(400);
      for (int i = 0; i < 8; ++i) f.u8(0);
      std::string face = "DejaVu Sans";
      face.resize(32, '\0');
      r.u8(1).raw(f.B).raw(std::vector<uint8_t>(face.begin(), face.end()));
    }
    r.i32(0).u8(1);
    return r.B;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> all, part;
  } cases[] = {
      {"memo", MemoQ(0, 0, 199, 59, words, 0, 0, {0, 0, 0, 0}).B, MemoQ(0, 0, 199, 59, words.substr(0, 2000), 0, 0, {0, 0, 0, 0}).B},
      {"text to the left", textRecord(ws, 0), textRecord(ws.substr(0, 300), 0)},
      {"text to the right", textRecord(ws, 1), textRecord(ws.substr(0, 300), 1)},
      {"large text to the left", textRecord(ws, 0, -50), textRecord(ws.substr(0, 12), 0, -50)},
      {"large text to the right", textRecord(ws, 1, -50), textRecord(ws.substr(0, 12), 1, -50)},
      {"large mixed text to the left", textRecord(words, 0, -50), textRecord(words.substr(0, 20), 0, -50)},
  };
  for (const Case& c : cases) {
    TIEBitmap all, part;
    ASSERT_EQ(BatchLoad(Stream('Q', {}, 1, c.all), all), "") << c.name;
    ASSERT_EQ(BatchLoad(Stream('Q', {}, 1, c.part), part), "") << c.name;
    ASSERT_EQ(all.Width(), part.Width()) << c.name;
    int differ = 0, ink = 0;
    for (int32_t y = 0; y < all.Height(); ++y)
      for (int32_t x = 0; x < all.Width(); ++x) {
        differ += !(PixelAt(all, x, y) == PixelAt(part, x, y));
        ink += PixelAt(all, x, y).r < 128;
      }
    EXPECT_EQ(differ, 0) << c.name;
    EXPECT_GT(ink, 100) << c.name;
  }
}

TEST(VectObjectsBudget, ObjectsAreCountedBeforeTheirRecordsAreBuilt) {
  // Each record is held in memory and drawn, however little it covers: a
  // file of more objects than the budget is refused by its count, and a
  // group holding more members than its count tells by the members.
  DrawBudgetScope budget;
  budget->Objects = 100;
  auto boxes = [](int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.raw(RecordQ(ievkBox, i % 50, 0, i % 50, 0).B).u8(1);
    return b;
  };
  Bytes group = RecordQ(ievkNone, 0, 0, 49, 0);
  group.i32(150).u8(0).raw(boxes(150).B);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"101 boxes", Stream('Q', {}, 101, boxes(101).B)},
      {"a group of 150 boxes", Stream('Q', {}, 1, group.B)},
  };
  for (const Case& c : cases) {
    TDudarEzVect v;
    EXPECT_FALSE(Load(v, c.file)) << c.name;
    EXPECT_NE(v.GetObjectsReadError().find("more than 100 objects, past the object budget"), std::string::npos)
        << c.name << ": " << v.GetObjectsReadError();
    EXPECT_EQ(v.ObjectCount(), 0) << c.name;
    TIEBitmap picture;
    EXPECT_NE(BatchLoad(c.file, picture).find("object budget"), std::string::npos) << c.name;
  }
  TIEBitmap picture;
  ASSERT_EQ(BatchLoad(Stream('Q', {}, 100, boxes(100).B), picture), "");
  EXPECT_EQ(picture.Width(), 50);
}

TEST(VectObjectsBudget, BlendedObjectsCostEveryPassOverWhatTheyTouch) {
  // Blended from buffers, an object costs several passes over the part of
  // the canvas it touches, a shadow's blur one more per value it reads:
  // files whose objects each blend over the whole canvas are refused at
  // once, and small shadows on a large canvas cost their own area only.
  DrawBudgetScope budget;
  budget->MinCoverPixels = 0;
  auto text = [](int32_t x2, int32_t y2) {
    Bytes r = RecordQ(ievkText, 0, 0, x2, y2, 128);
    r.u8(0).u8(0).str("Hi").u8(0).i32(0).u8(1);
    return r.B;
  };
  auto shadowed = [](int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius) {
    Bytes r = RecordQ(ievkBox, x1, y1, x2, y2, 128);
    r.B[4 * 5 + 2] = 1;                                    // shadow on
    std::memcpy(r.B.data() + 4 * 5 + 3, &radius, 8);      // its radius
    const int32_t offset = 5;
    std::memcpy(r.B.data() + 4 * 5 + 11, &offset, 4);
    std::memcpy(r.B.data() + 4 * 5 + 15, &offset, 4);
    const int32_t intensity = 60;
    std::memcpy(r.B.data() + 4 * 5 + 19, &intensity, 4);
    return r.u8(1).B;
  };
  auto many = [](const std::vector<uint8_t>& one, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.raw(one);
    return b.B;
  };
  Bytes corner = RecordQ(ievkBox, 999, 999, 999, 999);
  corner.u8(1);
  Bytes smallShadows;
  for (int i = 0; i < 100; ++i) smallShadows.raw(shadowed(20 + (i % 10) * 90, 20 + (i / 10) * 90, 30 + (i % 10) * 90, 30 + (i / 10) * 90, 1));
  smallShadows.raw(corner.B);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool drawn;
  } cases[] = {
      {"9 half-transparent texts over the canvas", Stream('Q', {}, 9, many(text(199, 199), 9)), true},
      {"60 half-transparent texts over the canvas", Stream('Q', {}, 60, many(text(199, 199), 60)), false},
      {"one shadowed box over the canvas", Stream('Q', {}, 1, shadowed(0, 0, 199, 199, 1)), true},
      {"three shadowed boxes over the canvas", Stream('Q', {}, 3, many(shadowed(0, 0, 199, 199, 1), 3)), false},
      {"100 small shadows on 1000 x 1000", Stream('Q', {}, 101, smallShadows.B), true},
  };
  for (const Case& c : cases) {
    TIEBitmap picture;
    const std::string why = BatchLoad(c.file, picture);
    if (!c.drawn) {
      EXPECT_NE(why.find("drawing budget"), std::string::npos) << c.name << ": " << why;
      continue;
    }
    ASSERT_EQ(why, "") << c.name;
    EXPECT_LT(PixelAt(picture, 25, 25).b, 200) << c.name << ": yellow blended over white";
  }
  // A small shadow still falls beside its box, and fades out within the
  // part of the canvas its blend covers.
  TIEBitmap picture;
  ASSERT_EQ(BatchLoad(Stream('Q', {}, 101, smallShadows.B), picture), "");
  EXPECT_LT(PixelAt(picture, 33, 33).r, 250) << "shadow below right of the box";
  EXPECT_EQ(PixelAt(picture, 12, 12), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(PixelAt(picture, 60, 60), IEMakeRGB(255, 255, 255));
}

// A polyline's stroke costs its length and its points times its pen, not
// its box: one crossing its box thousands of times with a wide pen is
// refused before it is drawn, the same line with a few points loads.
TEST(VectObjectsBudget, PolylineCostsItsStrokeNotItsBox) {
  DrawBudgetScope budget;
  budget->MinCoverPixels = 0;
  auto zigzag = [](int32_t points) {
    Bytes r = RecordQ(ievkPolyline, 0, 0, 50, 50);
    r.B[59] = 30;  // a pen 30 pixels wide
    r.u8(1).i32(points);
    for (int32_t i = 0; i < points; ++i) r.i32(i % 2 ? 50 : 0).i32(i * 50 / points);
    r.i32(0).i32(0).i32(50).i32(50).u8(0);
    return Stream('Q', {}, 1, r.B);
  };
  TIEBitmap picture;
  const std::string why = BatchLoad(zigzag(2000), picture);
  EXPECT_NE(why.find("drawing budget"), std::string::npos) << why;
  EXPECT_EQ(BatchLoad(zigzag(20), picture), "");
  TIEVObject o;
  o.Kind = ievkPolyline;
  o.X2 = o.Y2 = 100;
  o.PolylineBounds = {0, 0, 100, 100};
  o.PolylinePoints = {{0, 0}, {100, 0}, {0, 0}, {100, 0}};
  o.PenWidth = 10;
  EXPECT_EQ(TDudarEzVect::CoveredPixels(o, 1000, 1000), 111 * 111) << "its box, when more than its stroke";
  o.PenWidth = 1000;
  EXPECT_EQ(TDudarEzVect::CoveredPixels(o, 200, 200), (300 + 4) * 1000) << "its stroke, however small the canvas";
}

// A dashed outline is laid dash by dash, each as wide as the pen however
// little of it the canvas shows: it costs its length times its pen. A pen
// far wider than its object is refused before it is drawn; the same
// outline solid, or dashed with a narrow pen, loads, and so does a dotted
// outline reaching far past the canvas, which costs what is left of it.
TEST(VectObjectsBudget, DashedOutlineCostsItsLengthTimesItsPen) {
  DrawBudgetScope budget;
  budget->MinCoverPixels = 0;
  auto outlined = [](uint8_t kind, int32_t x1, uint8_t style, int32_t pen) {
    Bytes r = RecordQ(kind, x1, 0, 99, 99);
    r.B[58] = style;
    std::memcpy(r.B.data() + 59, &pen, 4);
    r.B[67] = bsClear;
    return Stream('Q', {}, 1, r.u8(1).B);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool drawn;
  } cases[] = {
      {"dashed ellipse, pen 65,536", outlined(ievkEllipse, 0, psDash, 65536), false},
      {"dotted box, pen 65,536", outlined(ievkBox, 0, psDot, 65536), false},
      {"dash-dot box, pen 4,000", outlined(ievkBox, 0, psDashDot, 4000), false},
      {"solid ellipse, pen 65,536", outlined(ievkEllipse, 0, psSolid, 65536), true},
      {"dashed ellipse, pen 10", outlined(ievkEllipse, 0, psDash, 10), true},
      {"dotted ellipse from x = INT32_MIN", outlined(ievkEllipse, INT32_MIN, psDot, 1), true},
  };
  for (const Case& c : cases) {
    TIEBitmap picture;
    const std::string why = BatchLoad(c.file, picture);
    if (c.drawn)
      EXPECT_EQ(why, "") << c.name;
    else
      EXPECT_NE(why.find("drawing budget"), std::string::npos) << c.name << ": " << why;
  }
  TIEVObject o;
  o.Kind = ievkBox;
  o.X2 = o.Y2 = 99;
  o.PenStyle = psDash;
  o.PenWidth = 10;
  EXPECT_EQ(TDudarEzVect::CoveredPixels(o, 100, 100), 100 * 100) << "its box, when more than its outline";
  o.PenWidth = 1000;
  EXPECT_EQ(TDudarEzVect::CoveredPixels(o, 100, 100), 2 * (500 + 500) * 1000)
      << "round a box widened to half its pen, however small the canvas";
  o.PenStyle = psSolid;
  EXPECT_EQ(TDudarEzVect::CoveredPixels(o, 100, 100), 100 * 100);
  // A canvas of any size a host names: none is negative work.
  o.PenStyle = psDash;
  for (const int64_t side : {int64_t(-1), INT64_MIN, int64_t(-4000000000LL), INT64_MAX}) {
    EXPECT_GE(TDudarEzVect::CoveredPixels(o, side, side), 0) << side;
    EXPECT_GE(TDudarEzVect::CoveredPixels(o, side, 100), 0) << side;
  }
}

TEST(VectObjectsBudget, DrawingStopsOnceTheDrawingBudgetIsSpent) {
  // Counted again as they are drawn: a budget spent by the first objects
  // leaves the rest undrawn and says why.
  auto v = WhiteVectView(100, 100);
  for (int i = 0; i < 3; ++i) {
    TIEVObject o = v->TemplateObject();
    o.Kind = ievkBox;
    o.X1 = 10 + 30 * i, o.Y1 = 10, o.X2 = 30 + 30 * i, o.Y2 = 30;
    o.PenWidth = 1, o.PenColor = clBlack, o.BrushColor = clRed, o.BrushStyle = bsSolid;
    o.SoftShadow.Enabled = i == 1;
    o.Style = 15;
    v->AddObjectRecord(o);
  }
  TDrawBudget budget(int64_t(2000), 0, 0);
  v->SetDrawBudget(&budget);
  v->RenderObjectsToBitmap(*v->GetIEBitmap(), true, kTemplateObject);
  v->SetDrawBudget(nullptr);
  EXPECT_TRUE(budget.Exceeded());
  EXPECT_NE(budget.Reason().find("work budget of 2000 pixels"), std::string::npos) << budget.Reason();
  EXPECT_EQ(PixelAt(*v->GetIEBitmap(), 20, 20), IEMakeRGB(255, 0, 0)) << "the first box fits";
  EXPECT_EQ(PixelAt(*v->GetIEBitmap(), 80, 20), IEMakeRGB(255, 255, 255)) << "the last comes after the budget";
}

}  // namespace

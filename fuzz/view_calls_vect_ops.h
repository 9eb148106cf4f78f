/*
 * Turns one picked byte into one call on an objects view, with the arguments of that call drawn
 * from the input. PlayVectOp binds the view, the input and the freed-view flag into a TVectOpArgs,
 * reduces the byte to an index in kVectOps and runs the function of that entry. The entry reads
 * its values through the helpers, makes the call and often redraws through Update or Paint, which
 * do nothing once the view is gone. The view keeps its changes from one play to the next, and one
 * static drawing budget is shared by the plays. A second list of names has to follow the table in
 * order, which is checked when this is built.
 */
#pragma once
// The objects view's own operations, each played with values read from the
// input: objects named by the handle of one that exists or by one of no
// object (the template, the last, none, all, past the end, the largest),
// coordinates, sizes and ratios over their whole range, drawings onto a
// canvas of the host.
//
// Included by view_calls.h after TCallBytes: a call of the grammar and a
// handler action play one entry of kVectOps, picked by one byte.
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/vect/objects.h"
#include "platform/draw_budget.h"
#include "platform/graphics.h"

namespace fuzz {

// What an entry works with, bound by reference for the length of one play. The helpers consume the
// input as they are called, so the order of the calls in an entry decides which bytes become which
// value; swapping two reads changes what a stored input does.
struct TVectOpArgs {
  TDudarEzVect& V;
  TCallBytes& In;
  // Set once a handler freed the view: the entry leaves it then.
  const bool* Gone = nullptr;

  // Without a flag the view counts as present. Once the flag is set, V refers to a destroyed
  // object and must not be touched, so the flag itself has to live outside the view.
  bool Went() const { return Gone && *Gone; }
  // The operation just played may have run a handler that freed the view, so entries redraw
  // through this and Paint instead of calling V directly.
  void Update() {
    if (!Went()) V.Update();
  }
  void Paint() {
    if (!Went()) V.Paint();
  }

  // An object that exists, or a handle of none.
  int32_t Handle() {
    // About three bytes in four name an existing object. With 5 objects, 12 gives ObjectAt(2); 200
    // is over the limit and gives 200 % 7 = 4, the record count. With no objects every byte falls
    // through to the list, which also keeps b % n from dividing by zero.
    const uint8_t b = In.U8();
    const int32_t n = V.ObjectCount();
    if (b < 192 && n > 0) return V.ObjectAt(b % n);
    const int32_t others[] = {kTemplateObject, kLastObject, kNoObject, kAllObjects,
                              V.ObjectRecordCount(), INT32_MAX, INT32_MIN};
    return others[b % std::size(others)];
  }
  // The record of a handle, the template for one of no record.
  TIEVObject& Record(int32_t h) {
    // A handle without a record yields the template, so an entry always has an object to pass on,
    // and one that changes its record then changes the template for the entries after it.
    TIEVObject* o = V.ObjectByHandle(h);
    return o ? *o : V.TemplateObject();
  }
  // A position in a list of `count`, or one outside it.
  int32_t Index(int32_t count) {
    // With 3 items, 7 gives 1, while 200 gives 200 % 5 = 0, which is -1. A count of zero leaves
    // only the values of the list: -1, 0, 1 and the two extremes.
    const uint8_t b = In.U8();
    if (b < 192 && count > 0) return b % count;
    const int32_t others[] = {-1, count, count + 1, INT32_MAX, INT32_MIN};
    return others[b % std::size(others)];
  }
  // Takes a whole byte and looks at its lowest bit alone.
  bool Bool() { return In.U8() & 1; }
  int64_t I64() {
    // The low half goes through uint32_t so that its sign does not spread into the high half: -1
    // followed by 0 gives 4294967295, not -1. The two halves are read in separate statements, low
    // first, which fixes their order.
    const uint64_t low = uint32_t(In.I32());
    return static_cast<int64_t>(low | (uint64_t(uint32_t(In.I32())) << 32));
  }
  // Values in braces are evaluated left to right, so X is read before Y.
  TPoint Point() { return {In.Coord(), In.Coord()}; }
  TColor Color() { return static_cast<TColor>(In.I32()); }
  TIELogFont LogFont() {
    // Starts from all zeros and copies as many bytes as In returned, so anything not covered stays
    // zero. An odd byte afterwards replaces the height with a coordinate, which raw bytes would
    // seldom hit on usefully.
    TIELogFont f{};
    const std::vector<uint8_t> b = In.Bytes(f.size());
    std::copy(b.begin(), b.end(), f.begin());
    if (In.U8() & 1) SetLogFontHeight(f, In.Coord());
    return f;
  }
};

// A host's canvas the view draws grips, bands and hints on.
struct TVectOpCanvas {
  // Declared before IE because IE is built over this bitmap's canvas: members are destroyed in
  // reverse order, so the wrapper goes first and the bitmap under it last.
  TBitmap Bitmap;
  // Optional so that it can be made in the constructor body, after the bitmap has its format and
  // size.
  std::optional<TIECanvas> IE;
  explicit TVectOpCanvas(TCallBytes& in) {
    Bitmap.SetPixelFormat(pf24bit);
    // The added 1 keeps both sides above zero: the width is 1 to 96 and the height 1 to 64. A
    // width byte of 200 gives 1 + 200 % 96 = 9.
    Bitmap.SetSize(1 + in.U8() % 96, 1 + in.U8() % 64);
    IE.emplace(Bitmap.Canvas());
  }
};

// A picture of up to a few hundred pixels a side, sometimes empty.
inline std::unique_ptr<TIEBitmap> VectOpPicture(TCallBytes& in) {
  // Each side is 0 to 199, and a byte of 0 or 200 makes it zero. The width is read into a local
  // first, so its byte comes before that of the height.
  const int32_t w = in.U8() % 200;
  auto p = std::make_unique<TIEBitmap>(w, in.U8() % 200, ie24RGB);
  p->Fill(0x406080);
  return p;
}

// A budget the view counts its drawing against; the one it holds stays
// alive while any view may name it.
inline TDrawBudget* VectOpBudget(TCallBytes& in) {
  // One budget for the whole process. The optional holds it in place, so a later emplace ends the
  // old budget and builds the new one at the same address, and a view still holding the earlier
  // pointer sees the new one.
  static std::optional<TDrawBudget> budget;
  // An odd byte returns before the emplace, so taking the budget away from one view leaves the
  // object intact for the others.
  if (in.U8() & 1) return nullptr;
  // The cast comes before the multiplication, so the product is formed in 64 bits: a size of
  // 3000000 gives 3000000000, which 32 bits could not hold.
  budget.emplace(int64_t(in.Size()) * 1000, int64_t(in.Size()), int64_t(in.Size()));
  return &*budget;
}

// One entry: the operation's name and how it is played.
struct TVectOp {
  // Must equal the name at the same position in kVectGrammarNames.
  const char* Name;
  // A plain function pointer. The lambdas of the table capture nothing and so convert to it, which
  // lets the table be constexpr; whatever an entry needs has to come through the arguments.
  void (*Play)(TVectOpArgs&);
};

// The position of an entry is its meaning to the input: inserting or moving one changes what
// stored picks play, and even appending changes where large picks wrap. An entry that uses the
// view again after its call should do so through Update, Paint or a check of Went.
inline constexpr TVectOp kVectOps[] = {
    {"SetShareBitmaps", [](TVectOpArgs& a) { a.V.SetShareBitmaps(a.Bool()); }},
    {"SetUprightRulerLabels", [](TVectOpArgs& a) { a.V.SetUprightRulerLabels(a.Bool()); a.Update(); }},
    {"SetAnglesBelow180", [](TVectOpArgs& a) { a.V.SetAnglesBelow180(a.Bool()); a.Update(); }},
    {"SetObjDrawingDisabled", [](TVectOpArgs& a) { a.V.SetObjDrawingDisabled(a.Bool()); a.Update(); }},
    {"SetObjBlendBandBytes", [](TVectOpArgs& a) { a.V.SetObjBlendBandBytes(a.I64()); a.Update(); }},
    {"SetDrawBudget", [](TVectOpArgs& a) { a.V.SetDrawBudget(VectOpBudget(a.In)); a.Update(); }},
    {"SetGripSize", [](TVectOpArgs& a) { a.V.SetGripSize(a.In.Coord()); a.Update(); }},
    {"SetGripShape", [](TVectOpArgs& a) { a.V.SetGripShape(a.In.U8()); a.Update(); }},
    {"SetBoxInteriorHits", [](TVectOpArgs& a) { a.V.SetBoxInteriorHits(a.Bool()); }},
    {"SetObjUndoLimit", [](TVectOpArgs& a) { a.V.SetObjUndoLimit(a.In.Coord()); }},
    {"SetObjAutoUndo", [](TVectOpArgs& a) { a.V.SetObjAutoUndo(a.Bool()); }},
    {"SetVectorInteraction", [](TVectOpArgs& a) { a.V.SetVectorInteraction(static_cast<uint32_t>(a.In.I32())); }},
    {"SetCenterNewObjects", [](TVectOpArgs& a) { a.V.SetCenterNewObjects(a.Bool()); }},
    {"SetEditNewText", [](TVectOpArgs& a) { a.V.SetEditNewText(a.Bool()); }},
    {"SetShowCenterGrip", [](TVectOpArgs& a) { a.V.SetShowCenterGrip(a.Bool()); a.Update(); }},
    {"SetHitDistanceLimit", [](TVectOpArgs& a) { a.V.SetHitDistanceLimit(a.In.Coord()); }},
    {"SetHideObjects", [](TVectOpArgs& a) { a.V.SetHideObjects(a.In.Coord()); a.Update(); }},
    {"SetFastDrawing", [](TVectOpArgs& a) { a.V.SetFastDrawing(a.Bool()); }},
    {"SetGripPen",
     [](TVectOpArgs& a) {
       // Colour and width keep their whole range, while style and mode are reduced to 0 to 7 and 0
       // to 15 before the casts. The pen is a local, finished before it is handed to the view.
       TPen pen;
       pen.Color = a.In.I32();
       pen.Width = a.In.Coord();
       pen.Style = static_cast<TPenStyle>(a.In.U8() % 8);
       pen.Mode = static_cast<TPenMode>(a.In.U8() % 16);
       a.V.SetGripPen(pen);
       a.Update();
     }},
    {"SetGripBrush",
     [](TVectOpArgs& a) {
       TBrush brush;
       brush.Color = a.In.I32();
       brush.Style = static_cast<TBrushStyle>(a.In.U8() % 8);
       a.V.SetGripBrush(brush);
       a.Update();
     }},
    {"SetMeasureHintFont",
     [](TVectOpArgs& a) {
       TFont font;
       font.SetHeight(a.In.Coord());
       font.SetStyle(a.In.U8());
       a.V.SetMeasureHintFont(font);
     }},
    {"SetMeasureHintBrush",
     [](TVectOpArgs& a) {
       TBrush brush;
       brush.Color = a.In.I32();
       brush.Style = static_cast<TBrushStyle>(a.In.U8() % 8);
       a.V.SetMeasureHintBrush(brush);
     }},
    {"SetMeasureToMouse", [](TVectOpArgs& a) { a.V.SetMeasureToMouse(a.Bool()); }},
    {"SetSelectOnMouseDown", [](TVectOpArgs& a) { a.V.SetSelectOnMouseDown(a.Bool()); }},
    {"SetMoveObjectsOutside", [](TVectOpArgs& a) { a.V.SetMoveObjectsOutside(a.Bool()); }},
    {"SetRectangleSelection", [](TVectOpArgs& a) { a.V.SetRectangleSelection(a.Bool()); }},
    {"SetPolylineEndMode", [](TVectOpArgs& a) { a.V.SetPolylineEndMode(a.In.U8()); }},
    {"SetPolylineOutsideImage", [](TVectOpArgs& a) { a.V.SetPolylineOutsideImage(a.Bool()); }},
    {"ObjectByHandle", [](TVectOpArgs& a) { (void)a.V.ObjectByHandle(a.Handle()); }},
    {"TemplateObject",
     [](TVectOpArgs& a) {
       // The reference writes straight into the view's template, without a setter or a redraw. The
       // change shows later, when Record falls back to the template. The comma operators fix the
       // order of the reads as X1, Y1, X2, Y2.
       TIEVObject& t = a.V.TemplateObject();
       t.X1 = a.In.Coord(), t.Y1 = a.In.Coord(), t.X2 = a.In.Coord(), t.Y2 = a.In.Coord();
     }},
    {"SetObjUserData", [](TVectOpArgs& a) { a.V.SetObjUserData(a.Handle(), a.In.Bytes(a.In.U8())); }},
    {"SetObjFont",
     [](TVectOpArgs& a) {
       // The handle is read before the choice between the two overloads, so both branches act on
       // the same kind of target: one gets a raw log font with a colour, the other a TFont with a
       // height and either an empty name or Sans.
       const int32_t h = a.Handle();
       if (a.Bool()) {
         a.V.SetObjFont(h, a.LogFont(), a.Color());
       } else {
         TFont f;
         f.SetHeight(a.In.Coord());
         f.SetName(a.In.U8() & 1 ? "" : "Sans");
         a.V.SetObjFont(h, f);
       }
       a.Paint();
     }},
    {"SetObjBitmapIndex", [](TVectOpArgs& a) { a.V.SetObjBitmapIndex(a.Handle(), a.Index(int32_t(a.V.GetSharedBitmaps().size()))); a.Paint(); }},
    {"AddPolylinePoint", [](TVectOpArgs& a) { a.V.AddPolylinePoint(a.Handle(), a.In.Coord(), a.In.Coord()); a.Paint(); }},
    {"ReleaseSharedBitmap", [](TVectOpArgs& a) { a.V.ReleaseSharedBitmap(a.Index(int32_t(a.V.GetSharedBitmaps().size()))); a.Paint(); }},
    {"AllocSharedBitmapSlot", [](TVectOpArgs& a) { (void)a.V.AllocSharedBitmapSlot(); a.Paint(); }},
    {"FindSharedBitmap",
     [](TVectOpArgs& a) {
       const auto p = VectOpPicture(a.In);
       (void)a.V.FindSharedBitmap(*p);
     }},
    {"GetSharedBitmap",
     [](TVectOpArgs& a) {
       // The index may lie outside the list, so the picture is filled only when a pointer comes
       // back. The fill changes the shared picture itself, and the objects that refer to it are
       // not redrawn here.
       if (TIEBitmap* p = a.V.GetSharedBitmap(a.Index(int32_t(a.V.GetSharedBitmaps().size())))) p->Fill(0x102030);
     }},
    {"CompactSharedBitmaps", [](TVectOpArgs& a) { a.V.CompactSharedBitmaps(); a.Paint(); }},
    {"AddToSelection", [](TVectOpArgs& a) { a.V.AddToSelection(a.Handle()); a.Paint(); }},
    {"UnselectObject", [](TVectOpArgs& a) { a.V.UnselectObject(a.Handle()); a.Paint(); }},
    {"ClearSelection", [](TVectOpArgs& a) { a.V.ClearSelection(); a.Paint(); }},
    {"SetMUnit", [](TVectOpArgs& a) { a.V.SetMUnit(static_cast<TIEUnits>(a.In.U8())); a.Paint(); }},
    {"SetScaleFactor", [](TVectOpArgs& a) { a.V.SetScaleFactor(a.In.Ratio()); a.Paint(); }},
    {"ComputeUnitsPerPixel",
     [](TVectOpArgs& a) {
       double x = 0, y = 0;
       a.V.ComputeUnitsPerPixel(static_cast<TIEUnits>(a.In.U8()), x, y);
     }},
    {"ObjectsExtent", [](TVectOpArgs& a) { (void)a.V.ObjectsExtent(); }},
    {"WriteObjectRecords",
     [](TVectOpArgs& a) {
       // The stream only receives the records and is dropped at the end. The handle may be one of
       // no object, or the one for all.
       TMemoryStream s;
       a.V.WriteObjectRecords(s, a.Handle());
     }},
    {"ReadObjectRecords",
     [](TVectOpArgs& a) {
       // The records of one object (or of any bytes) read back as a file
       // of any version would hold them.
       TMemoryStream s;
       // Either a round trip through the view's own writer or up to 255 raw bytes taken as
       // records. The version passed to the reader is a separate byte, so it need not agree with
       // what was written.
       if (a.Bool()) {
         a.V.WriteObjectRecords(s, a.Handle());
       } else {
         const std::vector<uint8_t> raw = a.In.Bytes(a.In.U8());
         s.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
       }
       // Writing leaves the position at the end of the stream. Without going back to 0 the reader
       // would start where there is nothing left to read.
       s.SetPosition(0);
       (void)a.V.ReadObjectRecords(s, a.In.U8());
       a.Paint();
     }},
    // A file that is not there raises EFOpenError, as any file stream does.
    {"LoadObjectsFromFile",
     [](TVectOpArgs& a) {
       // Only the failure to open is expected and swallowed; an exception of another kind leaves
       // the entry and reaches the caller of PlayVectOp.
       try {
         (void)a.V.LoadObjectsFromFile(a.Bool() ? "" : "/nonexistent/objects");
       } catch (const EFOpenError&) {
       }
     }},
    {"LoadLayersAndObjectsFromFile",
     [](TVectOpArgs& a) {
       try {
         (void)a.V.LoadLayersAndObjectsFromFile(a.Bool() ? "" : "/nonexistent/layers");
       } catch (const EFOpenError&) {
       }
     }},
    {"RenderObjectsToBitmap",
     [](TVectOpArgs& a) {
       const auto p = VectOpPicture(a.In);
       a.V.RenderObjectsToBitmap(*p, a.Bool(), a.Handle());
     }},
    {"CoveredPixels", [](TVectOpArgs& a) { (void)TDudarEzVect::CoveredPixels(a.Record(a.Handle()), a.I64(), a.I64()); }},
    {"NeedsBlend", [](TVectOpArgs& a) { (void)TDudarEzVect::NeedsBlend(a.Record(a.Handle())); }},
    {"BlendArea",
     [](TVectOpArgs& a) { (void)TDudarEzVect::BlendArea(a.Record(a.Handle()), a.I64(), a.I64(), a.In.Coord()); }},
    {"BlendPasses", [](TVectOpArgs& a) { (void)TDudarEzVect::BlendPasses(a.Record(a.Handle()), a.In.Coord()); }},
    {"SetFloatDigits", [](TVectOpArgs& a) { a.V.SetFloatDigits(a.In.Coord()); a.Paint(); }},
    {"SetFloatPrecision", [](TVectOpArgs& a) { a.V.SetFloatPrecision(a.In.Coord()); a.Paint(); }},
    {"DrawObject",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       const int32_t h = a.Handle();
       TDudarEzVect::TDrawParams p;
       // One byte sets all four parameters. 29 gives ToView true, Scale 1 + 14 % 3 = 3,
       // DrawingAlpha true and CheckVisible true. The scale is taken from all the bits above the
       // lowest, so it is not independent of the two flags.
       const uint8_t b = a.In.U8();
       p.ToView = b & 1;
       p.Scale = 1 + (b >> 1) % 3;
       p.DrawingAlpha = b & 8;
       p.CheckVisible = b & 16;
       (void)a.V.DrawObject(a.Record(h), h, *c.IE, p);
     }},
    {"ObjToViewX", [](TVectOpArgs& a) { (void)a.V.ObjToViewX(a.In.Coord(), a.Bool(), a.In.Coord()); }},
    {"ObjToViewY", [](TVectOpArgs& a) { (void)a.V.ObjToViewY(a.In.Coord(), a.Bool(), a.In.Coord()); }},
    {"DrawLineEnd",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       // Starts as an empty rectangle, is handed to the call along with the canvas and is then
       // dropped; the other drawing entries with a drawn do the same.
       TRect drawn{};
       const int32_t length = a.In.Coord(), width = a.In.Coord();
       const uint8_t shape = a.In.U8();
       a.V.DrawLineEnd(*c.IE, drawn, length, width, shape, a.In.Coord(), a.In.Coord(), a.In.Coord(), a.In.Coord());
     }},
    {"HighlightRect",
     [](TVectOpArgs& a) {
       const auto p = VectOpPicture(a.In);
       const int32_t x1 = a.In.Coord(), y1 = a.In.Coord(), x2 = a.In.Coord(), y2 = a.In.Coord();
       TDudarEzVect::HighlightRect(*p, x1, y1, x2, y2, a.Color(), a.In.Coord());
     }},
    {"DrawRuler",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       TRect drawn{};
       // The order in which a compiler evaluates function arguments is not specified. The values
       // are therefore read into locals one by one, and only a single read is left inside the
       // call, so the same input draws the same ruler everywhere.
       const int32_t x1 = a.In.Coord(), y1 = a.In.Coord(), x2 = a.In.Coord(), y2 = a.In.Coord();
       // The empty optional plays the case of no font. The font bytes are consumed only when one
       // is made, so the values after it start at a different place in the input.
       const std::optional<TIELogFont> font = a.Bool() ? std::optional(a.LogFont()) : std::nullopt;
       const double ix = a.In.Ratio(), iy = a.In.Ratio();
       const uint8_t type = a.In.U8();
       const int32_t pw = a.In.Coord();
       const TColor color = a.Color();
       const uint8_t unit = a.In.U8();
       a.V.DrawRuler(*c.IE, x1, y1, x2, y2, font, ix, iy, type, pw, color, unit, a.In.Ratio(), drawn);
     }},
    {"DrawAngle",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       TRect drawn{};
       // The three points are read in order, since they stand in braces.
       const std::array<TPoint, 3> points{a.Point(), a.Point(), a.Point()};
       const std::optional<TIELogFont> font = a.Bool() ? std::optional(a.LogFont()) : std::nullopt;
       const double ix = a.In.Ratio(), iy = a.In.Ratio();
       // Keeps the scale at 1 to 3, so it is never zero.
       const int32_t scale = 1 + a.In.U8() % 3;
       const bool toView = a.Bool();
       const int32_t pw = a.In.Coord();
       a.V.DrawAngle(*c.IE, points, font, ix, iy, scale, toView, drawn, pw, a.Color());
     }},
    {"DrawLineLabel",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       TRect drawn{};
       const int32_t x1 = a.In.Coord(), y1 = a.In.Coord(), x2 = a.In.Coord(), y2 = a.In.Coord();
       TIEVObject& o = a.Record(a.Handle());
       const double zx = a.In.Ratio(), zy = a.In.Ratio();
       const bool toView = a.Bool();
       a.V.DrawLineLabel(*c.IE, x1, y1, x2, y2, o, zx, zy, toView, 1 + a.In.U8() % 3, drawn);
     }},
    {"DrawTextObject",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       TRect drawn{};
       const int32_t x1 = a.In.Coord(), y1 = a.In.Coord(), x2 = a.In.Coord(), y2 = a.In.Coord();
       const int32_t h = a.Handle();
       const double zx = a.In.Ratio(), zy = a.In.Ratio();
       // For a handle of no object this passes the template's record next to the odd handle
       // itself, so the callee sees a pair that does not belong together.
       a.V.DrawTextObject(*c.IE, x1, y1, x2, y2, a.Record(h), h, zx, zy, a.Bool(), drawn);
     }},
    {"DrawBitmapObject",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       TIEVObject& o = a.Record(a.Handle());
       TDudarEzVect::TDrawParams p;
       p.DrawingAlpha = a.Bool();
       const int32_t pw = a.In.Coord();
       const int32_t x1 = a.In.Coord(), y1 = a.In.Coord(), x2 = a.In.Coord(), y2 = a.In.Coord();
       a.V.DrawBitmapObject(o, *c.IE, p, pw, x1, y1, x2, y2);
     }},
    {"SetBitmapResampleFilter",
     [](TVectOpArgs& a) { a.V.SetBitmapResampleFilter(static_cast<TResampleFilter>(a.In.U8())); a.Paint(); }},
    {"SetObjUserDataLen",
     [](TVectOpArgs& a) {
       // A host keeps a few kilobytes with an object, or asks for a length
       // of no size.
       const int32_t h = a.Handle(), n = a.In.Coord();
       // Lengths over 65536 are wrapped to keep the allocation small: 70000 becomes 4464. Zero,
       // negative lengths and 65536 itself pass unchanged.
       a.V.SetObjUserDataLen(h, n > (1 << 16) ? n % (1 << 16) : n);
     }},
    {"SetObjBitmapFromIcon",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle();
       int32_t w = a.In.Size(), ht = a.In.Size();
       // The area is computed in 64 bits because two large sides would overflow 32. Above 1048576
       // pixels each side is cut to 1024: 5000 by 300 becomes 1024 by 300, while 4000 by 200 is
       // kept. Zero and negative sides go through as they are.
       if (w > 0 && ht > 0 && int64_t(w) * ht > (int64_t(1) << 20)) {
         w = std::min(w, 1 << 10);
         ht = std::min(ht, 1 << 10);
       }
       a.V.SetObjBitmapFromIcon(h, a.Bool() ? "" : "info", w, ht);
       a.Paint();
     }},
    {"SetZoomObjectsWidth", [](TVectOpArgs& a) { a.V.SetZoomObjectsWidth(a.Bool()); a.Paint(); }},
    {"SetDpiX", [](TVectOpArgs& a) { a.V.SetDpiX(a.In.Coord()); a.Paint(); }},
    {"SetDpiY", [](TVectOpArgs& a) { a.V.SetDpiY(a.In.Coord()); a.Paint(); }},
    {"RulerLabel", [](TVectOpArgs& a) { (void)a.V.RulerLabel(a.In.Ratio(), a.In.U8()); }},
    {"AngleLabel", [](TVectOpArgs& a) { (void)a.V.AngleLabel(a.In.Ratio()); }},
    {"ObjectDistance", [](TVectOpArgs& a) { (void)a.V.ObjectDistance(a.Record(a.Handle()), a.In.Coord(), a.In.Coord()); }},
    {"FindObjectAt",
     [](TVectOpArgs& a) {
       double d = 0;
       (void)a.V.FindObjectAt(a.In.Coord(), a.In.Coord(), a.Bool(), d);
     }},
    {"FindObjectAtViewPoint",
     [](TVectOpArgs& a) {
       double d = 0;
       (void)a.V.FindObjectAtViewPoint(a.In.Coord(), a.In.Coord(), d);
     }},
    {"DrawGrip",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       // Both canvases lead to the same bitmap: the plain one directly, the other through the
       // wrapper built over it.
       a.V.DrawGrip(c.Bitmap.Canvas(), *c.IE, a.In.Coord(), a.In.Coord(), a.In.Coord());
     }},
    {"DrawObjectGrips",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       a.V.DrawObjectGrips(c.Bitmap.Canvas(), a.Record(a.Handle()));
     }},
    {"DrawSelectionGrips", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawSelectionGrips(c.Bitmap.Canvas()); }},
    {"DrawRubberLine", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawRubberLine(c.Bitmap.Canvas()); }},
    {"DrawRubberBox", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawRubberBox(c.Bitmap.Canvas()); }},
    {"DrawRubberEllipse", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawRubberEllipse(c.Bitmap.Canvas()); }},
    {"ObjectViewCorners",
     [](TVectOpArgs& a) {
       int32_t x1, y1, x2, y2;
       a.V.ObjectViewCorners(a.Record(a.Handle()), x1, y1, x2, y2);
     }},
    {"PolylineViewPoints", [](TVectOpArgs& a) { (void)a.V.PolylineViewPoints(a.Record(a.Handle())); }},
    {"GripAt",
     [](TVectOpArgs& a) {
       uint8_t grip = 0;
       (void)a.V.GripAt(a.In.Coord(), a.In.Coord(), grip);
     }},
    {"SelectObjectAtPoint",
     [](TVectOpArgs& a) {
       const bool shift = a.Bool();
       const int32_t x = a.In.Coord(), y = a.In.Coord();
       a.V.SelectObjectAtPoint(shift, x, y, a.Bool());
     }},
    {"SelectObjectsInRect",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle();
       // The edges are passed in the order read and are not sorted, so the left may exceed the
       // right and the top the bottom.
       const int32_t l = a.In.Coord(), t = a.In.Coord(), r = a.In.Coord(), b = a.In.Coord();
       a.V.SelectObjectsInRect(h, l, t, r, b);
       a.Paint();
     }},
    {"ResizeObjectByGrip",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle(), dx1 = a.In.Coord();
       const uint8_t grip = a.In.U8();
       const bool keep = a.Bool();
       // The order of the reads follows the parameter list, which takes dx1 before the grip and
       // then dy2, dx2, dy1. It is not the usual x, y order, and four values of one type would be
       // swapped without a compile error.
       const int32_t dy2 = a.In.Coord(), dx2 = a.In.Coord(), dy1 = a.In.Coord();
       a.V.ResizeObjectByGrip(h, dx1, grip, keep, dy2, dx2, dy1);
       a.Paint();
     }},
    {"MoveObject",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle(), dx = a.In.Coord();
       a.V.MoveObject(h, dx, a.In.Coord());
       a.Paint();
     }},
    {"SelectionBoundsRect", [](TVectOpArgs& a) { (void)a.V.SelectionBoundsRect(); }},
    {"PolylinePointAt", [](TVectOpArgs& a) { (void)a.V.PolylinePointAt(a.In.Coord(), a.In.Coord()); }},
    {"PolylineSegmentAt", [](TVectOpArgs& a) { (void)a.V.PolylineSegmentAt(a.In.Coord(), a.In.Coord()); }},
    {"NormalizePolyline", [](TVectOpArgs& a) { a.V.NormalizePolyline(a.Record(a.Handle())); a.Paint(); }},
    {"RemovePolylinePoint",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle();
       // Looked up only to learn how many points there are. A null result counts as none, so Index
       // then gives only -1, 0, 1 or an extreme, and the call is still made with the original
       // handle.
       TIEVObject* o = a.V.ObjectByHandle(h);
       (void)a.V.RemovePolylinePoint(h, a.Index(o ? int32_t(o->PolylinePoints.size()) : 0));
       a.Paint();
     }},
    {"InsertPolylinePoint",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle();
       TIEVObject* o = a.V.ObjectByHandle(h);
       // The number of points bounds the segment too: with 4 points a byte of 7 gives 3, and from
       // 192 up the index is one outside the list.
       const int32_t segment = a.Index(o ? int32_t(o->PolylinePoints.size()) : 0);
       const int32_t x = a.In.Coord();
       (void)a.V.InsertPolylinePoint(h, segment, x, a.In.Coord());
       a.Paint();
     }},
    {"ShowMeasureHint",
     [](TVectOpArgs& a) {
       TVectOpCanvas c(a.In);
       const int32_t x = a.In.Coord();
       a.V.ShowMeasureHint(c.Bitmap.Canvas(), x, a.In.Coord());
       // Hides the hint on the canvas it was just shown on. When the bit is clear this is left
       // out, and a later HideMeasureHint entry runs on a new canvas instead.
       if (a.Bool()) a.V.HideMeasureHint(c.Bitmap.Canvas());
     }},
    {"HideMeasureHint", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.HideMeasureHint(c.Bitmap.Canvas()); }},
    {"MeasureHintText",
     [](TVectOpArgs& a) {
       double value = 0;
       std::string text;
       const int32_t x = a.In.Coord();
       (void)a.V.MeasureHintText(x, a.In.Coord(), value, text);
     }},
    {"DoVectorialChanged", [](TVectOpArgs& a) { a.V.DoVectorialChanged(); }},
    {"DoObjectMoveResize",
     [](TVectOpArgs& a) {
       const int32_t h = a.Handle();
       const uint8_t grip = a.In.U8();
       // Not const, unlike most values read here; whatever the call leaves in them is dropped.
       int32_t dx = a.In.Coord(), dy = a.In.Coord();
       a.V.DoObjectMoveResize(h, grip, dx, dy);
     }},
    {"DoObjectClick", [](TVectOpArgs& a) { a.V.DoObjectClick(a.Handle()); }},
    {"DoObjectDblClick", [](TVectOpArgs& a) { a.V.DoObjectDblClick(a.Handle()); }},
    {"DoObjectOver", [](TVectOpArgs& a) { a.V.DoObjectOver(a.Handle()); }},
    {"DoBeforeVectorialChanged", [](TVectOpArgs& a) { a.V.DoBeforeVectorialChanged(); }},
    {"DoNewObject", [](TVectOpArgs& a) { a.V.DoNewObject(a.Handle()); }},
    {"DoUserSelectObject", [](TVectOpArgs& a) { a.V.DoUserSelectObject(a.Handle()); }},
    {"DoUserDeselectObject", [](TVectOpArgs& a) { a.V.DoUserDeselectObject(a.Handle()); }},
    {"SetObjUndoMode", [](TVectOpArgs& a) { a.V.SetObjUndoMode(static_cast<TDudarEzVect::TIEVUndoMode>(a.In.U8())); }},
    {"SaveObjectsUndo", [](TVectOpArgs& a) { a.V.SaveObjectsUndo(); }},
    {"PushObjectsUndo", [](TVectOpArgs& a) { a.V.PushObjectsUndo(); }},
    {"DropLastObjectsUndo", [](TVectOpArgs& a) { a.V.DropLastObjectsUndo(); }},
    {"ClearObjectsUndo", [](TVectOpArgs& a) { a.V.ClearObjectsUndo(); }},
    {"ObjectsUndoAt",
     [](TVectOpArgs& a) {
       // Only what the count tells: the list is the host's to index.
       const int32_t n = a.V.ObjectsUndoCount();
       // The test also keeps the modulo from dividing by zero. As the index comes from one byte,
       // it reaches the first 256 states at most. Size is called so that the state returned is
       // really read.
       if (n > 0) (void)a.V.ObjectsUndoAt(a.In.U8() % n).Size();
     }},
    {"DiscardPressUndo", [](TVectOpArgs& a) { a.V.DiscardPressUndo(); }},
    {"AssignView",
     [](TVectOpArgs& a) {
       const uint8_t b = a.In.U8();
       // The remainder picks no source, another view, or the view itself. 61 leaves 1 and makes a
       // source of 12 by 22 pixels.
       if (b % 3 == 0) {
         a.V.AssignView(nullptr);
       } else if (b % 3 == 1) {
         // Lives only to the closing brace, so it is already destroyed when the Update below runs.
         TDudarEzView other;
         other.GetIEBitmap()->Allocate(1 + b % 50, 1 + b % 40, ie24RGB);
         a.V.AssignView(&other);
       } else {
         a.V.AssignView(&a.V);
       }
       a.Update();
     }},
    {"AssignVect",
     [](TVectOpArgs& a) {
       const uint8_t b = a.In.U8();
       if (b % 3 == 0) {
         a.V.AssignVect(nullptr);
       } else if (b % 3 == 1) {
         TDudarEzVect other;
         // First copies an empty set onto itself, then fills other from the view, so the
         // assignment below hands the view a copy of its own objects.
         other.CopyObjectsTo(other);
         a.V.CopyObjectsTo(other);
         // The view is used twice in this branch, so the flag is asked between the two as well as
         // in Update.
         if (!a.Went()) a.V.AssignVect(&other);
       } else {
         a.V.AssignVect(&a.V);
       }
       a.Update();
     }},
    {"GetObjFontStyle", [](TVectOpArgs& a) { (void)a.V.GetObjFontStyle(a.Handle()); }},
    {"WMGetDlgCode", [](TVectOpArgs&) { (void)TDudarEzVect::WMGetDlgCode(); }},
    {"MouseScrolled", [](TVectOpArgs& a) { const int32_t dx = a.In.Coord(); a.V.MouseScrolled(dx, a.In.Coord()); }},
    {"SetObjGripImage",
     [](TVectOpArgs& a) {
       if (a.Bool()) {
         a.V.SetObjGripImage(nullptr);
       } else {
         // The picture is freed at the closing brace, before the Paint, so SetObjGripImage has to
         // take what it needs during the call.
         const auto p = VectOpPicture(a.In);
         a.V.SetObjGripImage(p.get());
       }
       a.Paint();
     }},
    {"DrawRulerInProgress", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawRulerInProgress(c.Bitmap.Canvas()); }},
    {"DrawAngleInProgress", [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawAngleInProgress(c.Bitmap.Canvas()); }},
    {"SelectionArea", [](TVectOpArgs& a) { (void)a.V.SelectionArea(); }},
    {"SelectionPerimeter", [](TVectOpArgs& a) { (void)a.V.SelectionPerimeter(); }},
    {"UpdateTextEditor", [](TVectOpArgs& a) { a.V.UpdateTextEditor(); }},
    {"ViewChanged", [](TVectOpArgs& a) { a.V.ViewChanged(a.In.I32()); }},
    {"WMSetFocus", [](TVectOpArgs& a) { a.V.WMSetFocus(); }},
    {"WMKillFocus", [](TVectOpArgs& a) { a.V.WMKillFocus(); }},
    {"RefreshMeasureHint", [](TVectOpArgs& a) { const int32_t x = a.In.Coord(); a.V.RefreshMeasureHint(x, a.In.Coord()); }},
    {"RenderObjects",
     [](TVectOpArgs& a) {
       const auto p = VectOpPicture(a.In);
       // Read into locals so that the flag, the handle and the last flag take their bytes in this
       // order.
       const bool inBitmap = a.Bool();
       const int32_t h = a.Handle();
       a.V.RenderObjects(*p, inBitmap, h, a.Bool());
     }},
    {"PaintObjects",
     [](TVectOpArgs& a) {
       const auto p = VectOpPicture(a.In);
       a.V.PaintObjects(*p);
     }},
    {"DrawPolylineEditPoints",
     [](TVectOpArgs& a) { TVectOpCanvas c(a.In); a.V.DrawPolylineEditPoints(c.Bitmap.Canvas()); }},
};

// The names alone, in the order of kVectOps. A new entry needs its name at the same position here,
// or one of the two checks below stops the build.
inline constexpr const char* kVectGrammarNames[] = {
    "SetShareBitmaps", "SetUprightRulerLabels", "SetAnglesBelow180", "SetObjDrawingDisabled", "SetObjBlendBandBytes",
    "SetDrawBudget", "SetGripSize", "SetGripShape", "SetBoxInteriorHits", "SetObjUndoLimit", "SetObjAutoUndo",
    "SetVectorInteraction", "SetCenterNewObjects", "SetEditNewText", "SetShowCenterGrip", "SetHitDistanceLimit", "SetHideObjects", "SetFastDrawing",
    "SetGripPen", "SetGripBrush", "SetMeasureHintFont", "SetMeasureHintBrush", "SetMeasureToMouse",
    "SetSelectOnMouseDown", "SetMoveObjectsOutside", "SetRectangleSelection", "SetPolylineEndMode",
    "SetPolylineOutsideImage",
    "ObjectByHandle", "TemplateObject", "SetObjUserData", "SetObjFont", "SetObjBitmapIndex", "AddPolylinePoint",
    "ReleaseSharedBitmap", "AllocSharedBitmapSlot", "FindSharedBitmap", "GetSharedBitmap", "CompactSharedBitmaps",
    "AddToSelection", "UnselectObject", "ClearSelection", "SetMUnit", "SetScaleFactor", "ComputeUnitsPerPixel",
    "ObjectsExtent", "WriteObjectRecords", "ReadObjectRecords", "LoadObjectsFromFile", "LoadLayersAndObjectsFromFile",
    "RenderObjectsToBitmap", "CoveredPixels", "NeedsBlend", "BlendArea", "BlendPasses", "SetFloatDigits",
    "SetFloatPrecision", "DrawObject", "ObjToViewX", "ObjToViewY", "DrawLineEnd", "HighlightRect", "DrawRuler",
    "DrawAngle", "DrawLineLabel", "DrawTextObject", "DrawBitmapObject", "SetBitmapResampleFilter",
    "SetObjUserDataLen", "SetObjBitmapFromIcon", "SetZoomObjectsWidth", "SetDpiX", "SetDpiY", "RulerLabel",
    "AngleLabel", "ObjectDistance", "FindObjectAt", "FindObjectAtViewPoint", "DrawGrip", "DrawObjectGrips",
    "DrawSelectionGrips", "DrawRubberLine", "DrawRubberBox", "DrawRubberEllipse", "ObjectViewCorners",
    "PolylineViewPoints", "GripAt", "SelectObjectAtPoint", "SelectObjectsInRect", "ResizeObjectByGrip", "MoveObject",
    "SelectionBoundsRect", "PolylinePointAt", "PolylineSegmentAt", "NormalizePolyline", "RemovePolylinePoint",
    "InsertPolylinePoint", "ShowMeasureHint", "HideMeasureHint", "MeasureHintText", "DoVectorialChanged",
    "DoObjectMoveResize", "DoObjectClick", "DoObjectDblClick", "DoObjectOver", "DoBeforeVectorialChanged",
    "DoNewObject", "DoUserSelectObject", "DoUserDeselectObject", "SetObjUndoMode", "SaveObjectsUndo",
    "PushObjectsUndo", "DropLastObjectsUndo", "ClearObjectsUndo", "ObjectsUndoAt", "DiscardPressUndo", "AssignView",
    "AssignVect", "GetObjFontStyle", "WMGetDlgCode", "MouseScrolled", "SetObjGripImage", "DrawRulerInProgress",
    "DrawAngleInProgress", "SelectionArea", "SelectionPerimeter", "UpdateTextEditor", "ViewChanged", "WMSetFocus",
    "WMKillFocus", "RefreshMeasureHint", "RenderObjects", "PaintObjects", "DrawPolylineEditPoints",
};
// Comes before the comparison by name, which walks both arrays with the length of the table alone.
static_assert(std::size(kVectGrammarNames) == std::size(kVectOps));
// The names follow the table, entry by entry.
inline constexpr bool VectGrammarNamesMatch() {
  // Compares the characters through string_view; comparing the two pointers would say nothing
  // about equal text. One name out of place is enough to return false.
  for (size_t i = 0; i < std::size(kVectOps); ++i)
    if (std::string_view(kVectOps[i].Name) != kVectGrammarNames[i]) return false;
  return true;
}
static_assert(VectGrammarNamesMatch());

// Plays the entry `pick` names, its values read from `in`.
inline void PlayVectOp(TDudarEzVect& v, TCallBytes& in, uint8_t pick, const bool* gone = nullptr) {
  // The aggregate only lives for this call and keeps references, so the view, the input and the
  // flag must outlast it. A caller whose handlers may free the view has to pass the flag.
  TVectOpArgs a{v, in, gone};
  // Each byte is a valid pick: 3 plays SetObjDrawingDisabled, and a value past the last entry
  // wraps to the front, so the first entries come up more often than the last.
  kVectOps[pick % std::size(kVectOps)].Play(a);
}

}  // namespace fuzz

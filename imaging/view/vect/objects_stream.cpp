// The objects stream: "IEV", a version character, the total length, the
// scale, the shared pictures (PNG since version '3', BMP before), then one
// zlib stream of the object records. Older versions are read field by field
// from the version that introduced each field.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/view/layers/layers_stream.h"
#include "imaging/core/zlib_streams.h"
#include "imaging/io/image_io.h"
#include "platform/draw_budget.h"
#include "imaging/view/vect/objects_budget.h"
#include "imaging/view/vect/objects.h"
#include "platform/byte_reader.h"

namespace {

constexpr char kWriteVersion = 'Q';
constexpr int kMaxGroupDepth = 16;
// A memo's line spacing and fixed line height, in pixels either way.
constexpr int32_t kMaxMemoLineStep = 1 << 16;
// The records of one stream inflate to no more than this.
constexpr size_t kMaxRecordBytes = size_t(512) << 20;

// A read-only view of bytes as a stream.
class TBytesStream : public TCustomMemoryStream {
public:
  TBytesStream(const void* data, int64_t size) { SetPointer(data, size); }
  int64_t Write(const void*, int64_t) override { return 0; }
  void SetSize(int64_t) override {}
};

bool IsVersion(uint8_t v) { return v >= '1' && v <= 'Q'; }

// Every double of a file passes here: NaN and infinities are refused.
bool ReadFiniteDouble(TByteReader& r, double& out) {
  uint64_t bits = uint64_t(r.U32LE());
  bits |= uint64_t(r.U32LE()) << 32;
  double d;
  std::memcpy(&d, &bits, 8);
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

class TBytesOut {
public:
  std::vector<uint8_t> B;
  void U8(uint8_t v) { B.push_back(v); }
  void I32(int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    B.insert(B.end(), b, b + 4);
  }
  void F64(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    B.insert(B.end(), b, b + 8);
  }
  void Str(const std::string& s) {
    I32(static_cast<int32_t>(s.size()));
    B.insert(B.end(), s.begin(), s.end());
  }
  void Raw(const void* p, size_t n) { B.insert(B.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
  void Font(const std::optional<TIELogFont>& f) {
    U8(f ? 1 : 0);
    if (f) Raw(f->data(), f->size());
  }
};

void WriteRecord(TBytesOut& o, const TIEVObject& r, int32_t handle) {
  const TIEVObjectKind k = r.Kind;
  o.I32(handle);
  o.I32(r.X1), o.I32(r.Y1), o.I32(r.X2), o.I32(r.Y2);
  o.U8(k);
  o.U8(r.KeepAspectRatio);
  o.U8(r.SoftShadow.Enabled), o.F64(r.SoftShadow.Radius), o.I32(r.SoftShadow.OffsetX), o.I32(r.SoftShadow.OffsetY);
  o.I32(r.SoftShadow.Intensity), o.Raw(r.SoftShadow.Color.data(), 3);
  o.Str(r.Name);
  o.I32(r.ID);
  o.I32(r.PenColor), o.U8(static_cast<uint8_t>(r.PenStyle)), o.I32(r.PenWidth), o.I32(r.BrushColor);
  o.U8(static_cast<uint8_t>(r.BrushStyle)), o.U8(r.Style);
  o.I32(r.Transparency);
  o.U8(r.Highlight);
  o.U8(r.FontQuality);
  o.I32(static_cast<int32_t>(r.UserData.size()));
  o.Raw(r.UserData.data(), r.UserData.size());
  if (k == ievkNone) o.I32(0);  // a group with no members
  if (k == ievkLineLabel) {
    o.I32(r.LabelBrushColor), o.U8(static_cast<uint8_t>(r.LabelBrushStyle)), o.U8(r.LabelPosition), o.U8(r.LabelBorder);
  }
  if (k == ievkLine || k == ievkLineLabel) o.U8(r.StartShape), o.U8(r.EndShape), o.I32(r.ShapeWidth), o.I32(r.ShapeHeight);
  if (k == ievkArc) o.F64(r.StartAngle), o.F64(r.EndAngle);
  if (k == ievkBitmap) o.I32(r.BitmapIndex), o.U8(r.BitmapBorder), o.Str(r.Text.value_or(""));
  if (k == ievkText || k == ievkLineLabel || k == ievkExtended) {
    o.U8(r.TextAlign), o.U8(r.TextAutoSize), o.Str(r.Text.value_or("")), o.Font(r.Font);
    o.I32(static_cast<int32_t>(r.TextCurve.size()));
    if (!r.TextCurve.empty()) {
      for (const auto& p : r.TextCurve) o.F64(p.X), o.F64(p.Y);
      o.I32(r.TextCurveCharRotation);
    }
  }
  if (k == ievkMemo) {
    const std::string text = r.Text.value_or("");
    o.Str(text);
    o.Font(r.Font);
    o.U8(r.MemoCharFormats ? 1 : 0);
    if (r.MemoCharFormats)
      for (size_t i = 0; i < text.size(); ++i) o.I32(i < r.MemoCharFormats->size() ? (*r.MemoCharFormats)[i] : 0);
    o.I32(static_cast<int32_t>(r.MemoFormats.size()));
    for (const auto& f : r.MemoFormats) o.Raw(f.data(), f.size());
    o.U8(r.MemoSingleFormat), o.U8(r.TextAutoSize), o.I32(r.MemoLineSpacing), o.I32(r.MemoBorderColor);
    o.U8(static_cast<uint8_t>(r.MemoBorderStyle)), o.U8(r.TextAlign), o.I32(r.MemoLineHeight), o.U8(r.MemoHasBitmap);
    if (r.MemoHasBitmap) o.I32(r.BitmapIndex), o.U8(r.BitmapBorder);
    for (double m : r.MemoMargins) o.F64(m);
    o.U8(static_cast<uint8_t>(r.MemoTextBrushStyle));
  }
  o.U8(r.TextEditable);
  if (k == ievkRuler) o.U8(r.RulerUnit), o.U8(r.RulerType), o.Font(r.Font);
  if (k == ievkPolyline) {
    o.I32(static_cast<int32_t>(r.PolylinePoints.size()));
    for (const auto& p : r.PolylinePoints) o.I32(p.X), o.I32(p.Y);
    o.I32(r.PolylineBounds.Left), o.I32(r.PolylineBounds.Top), o.I32(r.PolylineBounds.Right);
    o.I32(r.PolylineBounds.Bottom), o.U8(r.PolylineClosed);
  }
  if (k == ievkAngle) {
    for (const auto& p : r.AnglePoints) o.I32(p.X), o.I32(p.Y);
    o.Font(r.Font);
  }
  if (k == ievkExtended) {
    const std::string name = r.ExtendedObject ? ExtendedObjectClassName(*r.ExtendedObject.get()) : std::string();
    // An instance of no registered class could not be read back: saved as none.
    o.U8(name.empty() ? 0 : 1);
    if (!name.empty()) {
      o.Str(name);
      TMemoryStream data;
      r.ExtendedObject->SaveToStream(data);
      o.Raw(data.Bytes().data(), data.Bytes().size());
    }
  }
}

void WriteAll(TStream& s, const std::vector<uint8_t>& b) {
  if (!b.empty() && s.Write(b.data(), static_cast<int64_t>(b.size())) != static_cast<int64_t>(b.size()))
    throw EWriteError("Objects: stream write error");
}

// The byte length of a PNG file at the reader's position, walking its
// chunks to IEND; 0 when it is not a whole PNG.
size_t PngLength(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSig, 8) != 0) return 0;
  size_t at = 8;
  while (bytes.size() - at >= 12) {
    TByteReader r(bytes.subspan(at, 8));
    const uint32_t len = r.U32BE();
    const bool end = std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0;
    if (len > bytes.size() - at - 12) return 0;
    at += 12 + size_t(len);
    if (end) return at;
  }
  return 0;
}

// The pixels a whole PNG (or BMP) file declares in its header; -1 when a
// size is negative or beyond 31 bits.
int64_t DeclaredPixels(std::span<const uint8_t> file, bool png) {
  if (png) {
    if (file.size() < 24) return 0;
    TByteReader r(file.subspan(16, 8));
    const int64_t w = r.U32BE(), h = r.U32BE();
    return w > INT32_MAX || h > INT32_MAX ? -1 : w * h;
  }
  if (file.size() < 26) return 0;
  TByteReader r(file.subspan(18, 8));
  const int64_t w = r.I32LE(), h = r.I32LE();
  return w < 0 ? -1 : w * (h < 0 ? -h : h);
}

}  // namespace

class TObjectsStreamReader {
public:
  TObjectsStreamReader(TDudarEzVect& view, uint8_t version, std::span<const uint8_t> bytes)
      : v_(view), life_(view.Life()), ver_(version), bytes_(bytes), r_(bytes) {}
  // A host's extended object run by the read freed the view: the read
  // stopped there, and its caller touches nothing of the view either.
  bool ViewGone() const { return life_.expired(); }

  // `cut`: the records end early (damaged or cut compressed data): the
  // count cannot be checked against them, and reading stops at the first
  // record that is not whole.
  bool ReadAll(bool cut = false) {
    const int32_t m = r_.I32LE();
    if (r_.Failed() || m < 0 || (!cut && size_t(m) > r_.Remaining() / 30))
      return fail("Objects: object count does not fit");
    if (m > TDrawBudget::ObjectLimits().Objects) return fail(TooManyObjects());
    for (int32_t i = 0; i < m; ++i)
      if (!readRecord(0)) return false;
    return true;
  }
  // One record (a group with its members); `handle` is the new object's,
  // or -4 for a group.
  bool ReadOne(int32_t& handle) {
    const int32_t before = v_.ObjectRecordCount();
    if (!readRecord(0)) return false;
    handle = groupRead_ || v_.ObjectRecordCount() == before ? -4 : before;
    return true;
  }
  size_t Consumed() const { return r_.Position(); }
  std::string Reason;

  static std::string TooManyObjects() {
    return "Objects: the file holds more than " + std::to_string(TDrawBudget::ObjectLimits().Objects) +
           " objects, past the object budget";
  }

private:
  bool groupRead_ = false;
  // Counts every record, a group's members included, before it is built.
  int64_t built_ = 0;
  bool fail(const std::string& why) {
    if (Reason.empty()) Reason = why;
    return false;
  }
  bool at(char since) const { return ver_ >= static_cast<uint8_t>(since); }
  bool f64(double& out) {
    if (!ReadFiniteDouble(r_, out)) return fail("Objects: a number is not finite");
    return true;
  }
  bool str(std::string& s) {
    const int32_t n = r_.I32LE();
    if (n < 0 || size_t(n) > r_.Remaining()) return fail("Objects: text length does not fit");
    auto b = r_.Bytes(size_t(n));
    s.assign(b.begin(), b.end());
    return true;
  }
  bool font(std::optional<TIELogFont>& f) {
    if (r_.U8() != 1) return true;
    TIELogFont lf;
    r_.Bytes(lf.data(), lf.size());
    lf.back() = 0;  // the face name always ends
    f = lf;
    return !r_.Failed();
  }
  template <typename E>
  E clamped(uint8_t b, E last) {
    return static_cast<E>(std::min<int>(b, static_cast<int>(last)));
  }
  bool points(std::vector<TPoint>& out, int32_t n) {
    if (n < 0 || size_t(n) > r_.Remaining() / 8) return fail("Objects: point count does not fit");
    out.resize(size_t(n));
    for (auto& p : out) p.X = r_.I32LE(), p.Y = r_.I32LE();
    return true;
  }

  bool readRecord(int depth) {
    if (depth > kMaxGroupDepth) return fail("Objects: groups nested too deeply");
    if (++built_ > TDrawBudget::ObjectLimits().Objects) return fail(TooManyObjects());
    TIEVObject o;
    o.X2 = o.Y2 = 0;
    o.EndAngle = 0;
    o.PenColor = 0, o.BrushColor = 0, o.PenWidth = 0, o.Style = 0, o.LabelPosition = 0, o.LabelBorder = 0;
    o.LabelBrushColor = 0, o.ShapeWidth = o.ShapeHeight = 0, o.RulerType = 0, o.MemoBorderColor = 0;
    o.AnglePoints = {};
    o.SoftShadow.OffsetX = o.SoftShadow.OffsetY = 2;
    if (at('<')) r_.I32LE();
    o.X1 = r_.I32LE(), o.Y1 = r_.I32LE(), o.X2 = r_.I32LE(), o.Y2 = r_.I32LE();
    // A kind past the known ones is kept as it is: its record has no fields of
    // a kind of its own, and the object draws nothing and is never hit.
    const TIEVObjectKind k = static_cast<TIEVObjectKind>(r_.U8());
    o.Kind = k;
    if (at('M')) o.KeepAspectRatio = r_.U8() != 0;
    if (at('=')) {
      o.SoftShadow.Enabled = r_.U8() != 0;
      if (!f64(o.SoftShadow.Radius)) return false;
      o.SoftShadow.OffsetX = r_.I32LE(), o.SoftShadow.OffsetY = r_.I32LE();
    }
    if (at('O')) {
      o.SoftShadow.Intensity = r_.I32LE();
      r_.Bytes(o.SoftShadow.Color.data(), 3);
    }
    if (!str(o.Name)) return false;
    o.ID = r_.I32LE();
    o.PenColor = r_.I32LE();
    o.PenStyle = clamped(r_.U8(), psInsideFrame);
    o.PenWidth = std::clamp(r_.I32LE(), 0, kMaxObjectPenWidth);
    o.BrushColor = r_.I32LE();
    o.BrushStyle = clamped(r_.U8(), bsDiagCross);
    o.Style = r_.U8();
    if (at('=')) o.Transparency = std::clamp(r_.I32LE(), 0, 255);
    if (at('@')) o.Highlight = r_.U8() != 0;
    if (at('Q')) o.FontQuality = r_.U8();
    if (at('I')) {
      const int32_t n = r_.I32LE();
      if (n < 0 || size_t(n) > r_.Remaining()) return fail("Objects: user data length does not fit");
      auto b = r_.Bytes(size_t(n));
      o.UserData.assign(b.begin(), b.end());
    }
    if (r_.Failed()) return fail("Objects: an object record is cut short");
    if (k == ievkNone) {
      if (depth == 0) groupRead_ = true;
      // The group's own record ends as every record does; its members follow it.
      const int32_t g = r_.I32LE();
      if (at('J')) r_.U8();
      if (g < 0 || size_t(g) > r_.Remaining() / 30) return fail("Objects: group size does not fit");
      for (int32_t i = 0; i < g; ++i)
        if (!readRecord(depth + 1)) return false;
      return true;
    }
    if (k == ievkLineLabel) {
      o.LabelBrushColor = r_.I32LE();
      o.LabelBrushStyle = clamped(r_.U8(), bsDiagCross);
      o.LabelPosition = r_.U8();
      if (at('P')) o.LabelBorder = r_.U8();
    }
    if (k == ievkLine || k == ievkLineLabel) {
      o.StartShape = r_.U8(), o.EndShape = r_.U8(), o.ShapeWidth = r_.I32LE(), o.ShapeHeight = r_.I32LE();
    }
    if (k == ievkArc && !(f64(o.StartAngle) && f64(o.EndAngle))) return false;
    if (k == ievkBitmap) {
      o.BitmapIndex = r_.I32LE();
      if (at('B')) o.BitmapBorder = r_.U8() != 0;
      std::string unused;
      if (at('F') && !str(unused)) return false;
    }
    if (k == ievkText || k == ievkLineLabel || k == ievkExtended) {
      if (at('4')) o.TextAlign = r_.U8();
      if (at('9')) o.TextAutoSize = r_.U8() != 0;
      std::string text;
      if (!str(text) || !font(o.Font)) return false;
      o.Text = text;
      if (at('?')) {
        const int32_t n = r_.I32LE();
        if (n < 0 || size_t(n) > r_.Remaining() / 16) return fail("Objects: curve point count does not fit");
        o.TextCurve.resize(size_t(n));
        for (auto& p : o.TextCurve)
          if (!f64(p.X) || !f64(p.Y)) return false;
        if (n > 0) o.TextCurveCharRotation = r_.I32LE();
      }
    }
    if (k == ievkMemo && !readMemo(o)) return false;
    if (at('J')) o.TextEditable = r_.U8() != 0;
    if (k == ievkRuler) {
      if (at('5')) {
        o.RulerUnit = std::min<uint8_t>(r_.U8(), ieuNANOMETERS);
        o.RulerType = r_.U8();
        if (at('A') && !font(o.Font)) return false;
        if (!o.Font) defaultFont(o, 12);
      }
    }
    if (k == ievkPolyline && at('8')) {
      if (!points(o.PolylinePoints, r_.I32LE())) return false;
      o.PolylineBounds.Left = r_.I32LE(), o.PolylineBounds.Top = r_.I32LE();
      o.PolylineBounds.Right = r_.I32LE(), o.PolylineBounds.Bottom = r_.I32LE();
      if (at(';')) o.PolylineClosed = r_.U8() != 0;
    }
    if (k == ievkAngle) {
      if (at(':'))
        for (auto& p : o.AnglePoints) p.X = r_.I32LE(), p.Y = r_.I32LE();
      if (at('K') && !font(o.Font)) return false;
      if (!o.Font) defaultFont(o, 10);
    }
    if (k == ievkExtended && at('N') && r_.U8() == 1 && !readExtended(o)) return false;
    if (r_.Failed()) return fail("Objects: an object record is cut short");
    // A picture index naming no picture of the table shows the crossed placeholder.
    if (!v_.GetSharedBitmap(o.BitmapIndex)) o.BitmapIndex = -1;
    const int32_t h = v_.AddObjectRecord(o);
    v_.SetObjUserData(h, std::move(o.UserData));
    return true;
  }

  // The instance's data has no stored length: only its class can read it.
  bool readExtended(TIEVObject& o) {
    std::string name;
    if (!str(name)) return false;
    auto e = CreateExtendedObject(name);
    if (!e) return fail("Objects: extended object class \"" + name + "\" is not registered");
    e->Owner = &v_;
    e->Initialize();
    if (ViewGone()) return fail(kObjectsViewGoneReason);
    const size_t at = r_.Position();
    const std::span<const uint8_t> rest = bytes_.subspan(std::min(at, bytes_.size()));
    TBytesStream data(rest.data(), static_cast<int64_t>(rest.size()));
    try {
      e->LoadFromStream(data);
    } catch (const Exception& ex) {
      return fail("Objects: extended object \"" + name + "\" is damaged: " + ex.Message);
    }
    if (ViewGone()) return fail(kObjectsViewGoneReason);
    const int64_t used = data.Position();
    if (used < 0 || static_cast<size_t>(used) > rest.size()) return fail("Objects: extended object read past its data");
    r_.Skip(static_cast<size_t>(used));
    o.ExtendedObject = TIEVExtendedHandle(std::move(e));
    return true;
  }

  void defaultFont(TIEVObject& o, int32_t height) {
    TIELogFont f = v_.TemplateObject().Font.value_or(TIELogFont{});
    SetLogFontHeight(f, height);
    SetLogFontFace(f, "Arial");
    o.Font = f;
  }

  bool readMemo(TIEVObject& o) {
    std::string text;
    if (!str(text) || !font(o.Font)) return false;
    o.Text = text;
    const bool hasFormats = at('C') ? r_.U8() == 1 : true;
    std::vector<int32_t> formats;
    if (hasFormats) {
      if (text.size() > r_.Remaining() / 4) return fail("Objects: memo formats do not fit");
      formats.resize(text.size());
      for (auto& f : formats) f = r_.I32LE();
    }
    const int32_t kCount = r_.I32LE();
    if (kCount < 0 || size_t(kCount) > r_.Remaining() / sizeof(TIETextFormatBytes))
      return fail("Objects: memo format count does not fit");
    o.MemoFormats.resize(size_t(kCount));
    for (auto& f : o.MemoFormats) r_.Bytes(f.data(), f.size());
    if (hasFormats) {
      // Indexes name a format of the list; without formats the default one applies.
      if (kCount == 0) {
        o.MemoCharFormats.reset();
      } else {
        for (auto& f : formats) f = std::clamp(f, 0, kCount - 1);
        o.MemoCharFormats = std::move(formats);
      }
    }
    o.MemoSingleFormat = r_.U8() != 0;
    o.TextAutoSize = r_.U8() != 0;
    // Spacing and heights are laid out in 32-bit coordinates, once per line.
    o.MemoLineSpacing = std::clamp(r_.I32LE(), -kMaxMemoLineStep, kMaxMemoLineStep);
    o.MemoBorderColor = r_.I32LE();
    o.MemoBorderStyle = clamped(r_.U8(), psInsideFrame);
    o.TextAlign = r_.U8();
    o.MemoLineHeight = std::clamp(r_.I32LE(), -kMaxMemoLineStep, kMaxMemoLineStep);
    if (at('I')) {
      o.MemoHasBitmap = r_.U8() != 0;
      if (o.MemoHasBitmap) {
        o.BitmapIndex = r_.I32LE();
        if (at('B')) o.BitmapBorder = r_.U8() != 0;
      }
    }
    if (at('H'))
      for (double& m : o.MemoMargins) {
        if (!f64(m)) return false;
        m = std::clamp(m, 0.0, 100.0);  // percent of the box
      }
    if (at('L')) o.MemoTextBrushStyle = clamped(r_.U8(), bsDiagCross);
    return true;
  }

public:
  // What drawing the loaded objects would cost, against the budget; an
  // empty answer when it fits.
  static std::string OverBudget(TDudarEzVect& v) {
    const TDrawBudget::TLimits& limits = TDrawBudget::ObjectLimits();
    int64_t w = 0, h = 0;
    if (v.GetIEBitmap() && int64_t(v.GetIEBitmap()->Width()) * v.GetIEBitmap()->Height() > 0) {
      w = v.GetIEBitmap()->Width(), h = v.GetIEBitmap()->Height();
    } else {
      const TRect e = v.ObjectsExtent();
      w = e.Right, h = e.Bottom;
      if (!limits.CanvasFits(w, h))
        return "Objects: the objects need a canvas of " + std::to_string(w) + " x " + std::to_string(h) +
               ", more than the canvas budget of " + std::to_string(limits.CanvasPixels) + " pixels, " +
               std::to_string(limits.CanvasSide) + " a side";
    }
    TDrawBudget budget(limits, w, h);
    for (int32_t handle : v.order_) {
      const TIEVObject& o = *v.records_[static_cast<size_t>(handle)];
      // A blended object costs each of its passes over the part of the
      // canvas it touches (a shadow's blur one per value it reads); any
      // other is drawn once over its box.
      int64_t cost = v.DrawWork(o, w, h);
      if (TDudarEzVect::NeedsBlend(o)) {
        const TRect a = TDudarEzVect::BlendArea(o, w, h, 1);
        cost = std::max<int64_t>(0, int64_t(a.Right) - a.Left) * std::max<int64_t>(0, int64_t(a.Bottom) - a.Top) *
               TDudarEzVect::BlendPasses(o, 1);
        // Its outline is stroked besides, once a band, and what it costs
        // beyond its pixels is paid by its colour and opacity drawings.
        if (o.Kind == ievkPolyline) cost = std::min(INT64_MAX / 2, cost + TDudarEzVect::CoveredPixels(o, w, h));
        cost = std::min(INT64_MAX / 2, cost + std::min(INT64_MAX / 4, 2 * v.ExtraWork(o, w, h)));
      }
      if (!budget.Pixels(cost)) {
        const bool byCanvas = budget.PixelLimit() < limits.MostCoverPixels && budget.PixelLimit() > limits.MinCoverPixels;
        return "Objects: drawing the objects costs more than " + std::to_string(budget.PixelLimit()) +
               " filled pixels' work together, past the drawing budget" +
               (byCanvas ? " of " + std::to_string(limits.CoverPerCanvas) + " times the canvas" : std::string());
      }
      if (o.Text && !budget.Glyphs(static_cast<int64_t>(o.Text->size())))
        return "Objects: the objects hold more than " + std::to_string(limits.Glyphs) +
               " characters, past the glyph budget";
      if (!budget.Points(static_cast<int64_t>(o.PolylinePoints.size() + o.TextCurve.size())))
        return "Objects: the objects hold more than " + std::to_string(limits.Points) +
               " points, past the point budget";
    }
    return {};
  }

private:
  TDudarEzVect& v_;
  std::weak_ptr<char> life_;
  uint8_t ver_;
  std::span<const uint8_t> bytes_;
  TByteReader r_;
};

std::string ObjectsOverDrawBudget(TDudarEzVect& view) { return TObjectsStreamReader::OverBudget(view); }

bool IsObjectsStream(TStream& stream) {
  const int64_t pos = stream.Position();
  std::vector<uint8_t> b;
  IEReadStreamBytes(stream, 4, b);
  stream.SetPosition(pos);
  return b.size() == 4 && std::memcmp(b.data(), "IEV", 3) == 0 && IsVersion(b[3]);
}

bool IsLayersAndObjectsStream(TStream& stream) {
  const int64_t pos = stream.Position();
  std::vector<uint8_t> b;
  IEReadStreamBytes(stream, 4, b);
  bool yes = false;
  if (b.size() == 4) {
    TByteReader r(b);
    const int32_t offset = r.I32LE();
    if (offset >= 0 && offset <= stream.Size() && IsLayersStream(stream)) {
      stream.SetPosition(offset);
      yes = IsObjectsStream(stream);
    }
  }
  stream.SetPosition(pos);
  return yes;
}

void TDudarEzVect::SaveObjectsToStream(TStream& stream) {
  CompactSharedBitmaps();
  const int64_t start = stream.Position();
  TBytesOut head;
  head.Raw("IEV", 3);
  head.U8(kWriteVersion);
  head.I32(0);
  head.F64(ScaleFactor);
  head.I32(static_cast<int32_t>(SharedBitmaps.size()));
  WriteAll(stream, head.B);
  for (size_t i = 0; i < SharedBitmaps.size(); ++i) {
    int32_t c = SharedBitmaps[i].UseCount;
    if (static_cast<int32_t>(i) == TemplateObject().BitmapIndex) --c;
    TBytesOut n;
    n.I32(c);
    WriteAll(stream, n.B);
    if (c > 0) {
      TDudarEzIO io;
      io.AttachBitmap(SharedBitmaps[i].Bitmap.get());
      io.SaveToStreamAs(stream, ioftPng);
      if (io.Aborting()) throw EWriteError("Objects: a picture could not be written");
    }
  }
  TBytesOut count;
  count.I32(ObjectCount());
  {
    TZCompressionStream z(&stream, 2);
    WriteAll(z, count.B);
    WriteObjectRecords(z, kAllObjects);
    z.Finish();
  }
  const int64_t end = stream.Position();
  TBytesOut len;
  len.I32(static_cast<int32_t>(end - start));
  stream.SetPosition(start + 4);
  WriteAll(stream, len.B);
  stream.SetPosition(end);
}

void TDudarEzVect::WriteObjectRecords(TStream& stream, int32_t handle) {
  TBytesOut records;
  // The records as they are now: an object of a host's class may change
  // the view, or free it, from its SaveToStream, and what it removes stays
  // alive until the records are written. The count written before them
  // stays true.
  TKeepAlive::TScope keep;
  std::vector<std::pair<int32_t, const TIEVObject*>> written;
  // Both handles of no record stand for every object here: a search's
  // "nothing" and "all" write the same records.
  if (handle == kNoObject || handle == kAllObjects) {
    written.reserve(order_.size());
    for (int32_t h : order_) written.emplace_back(h, records_[static_cast<size_t>(h)].get());
  } else if (handle >= 0 && handle < ObjectRecordCount()) {
    written.emplace_back(handle, records_[static_cast<size_t>(handle)].get());
  }
  for (const auto& [h, record] : written) WriteRecord(records, *record, h);
  WriteAll(stream, records.B);
}

int32_t TDudarEzVect::ReadObjectRecords(TStream& stream, uint8_t version) {
  ObjectsReadError.clear();
  if (!IsVersion(version)) {
    ObjectsReadError = "Objects: not an objects stream";
    return kNoObject;
  }
  const int64_t start = stream.Position();
  std::vector<uint8_t> bytes;
  IEReadStreamBytes(stream, static_cast<int64_t>(kMaxRecordBytes), bytes);
  TObjectsStreamReader reader(*this, version, bytes);
  int32_t handle = kNoObject;
  // Each record set would update the view, whose handlers may free it while
  // the rest is read: the view hears of them once, when they are in.
  TUpdateHold hold(*this);
  const bool ok = reader.ReadOne(handle);
  stream.SetPosition(start + static_cast<int64_t>(reader.Consumed()));
  if (reader.ViewGone()) return kNoObject;
  if (!ok) ObjectsReadError = reader.Reason;
  hold.Release();
  return ok ? handle : kNoObject;
}

bool TDudarEzVect::LoadObjectsFromStream(TStream& stream) {
  // The handlers the emptying runs may free the view.
  TKeepRemoved keep(*this);
  ObjectsReadError.clear();
  const int64_t start = stream.Position();
  std::vector<uint8_t> buf;
  IEReadStreamBytes(stream, 4, buf);
  if (buf.size() < 4 || std::memcmp(buf.data(), "IEV", 3) != 0 || !IsVersion(buf[3])) {
    ObjectsReadError = "Objects: not an objects stream";
    return false;
  }
  const uint8_t ver = buf[3];
  auto fail = [&](const std::string& why) {
    ObjectsReadError = why;
    return false;
  };
  // The loaded objects take the handles of the old ones: an edit or drag in
  // progress must end before it could write into them.
  const int64_t readFrom = stream.Position();
  CancelInteraction();
  if (keep.Gone()) return false;
  // The template keeps its picture through the load.
  std::unique_ptr<TIEBitmap> templatePicture;
  if (TIEBitmap* p = GetSharedBitmap(TemplateObject().BitmapIndex)) {
    templatePicture = std::make_unique<TIEBitmap>();
    templatePicture->Assign(p);
  }
  const bool keepShare = ShareBitmaps;
  ShareBitmaps = true;
  {
    // Emptying the view for a load is no undo step; the host hears of it.
    const bool keepUndo = ObjAutoUndo;
    ObjAutoUndo = false;
    try {
      RemoveAllObjects();
    } catch (...) {
      if (!keep.Gone()) {
        ObjAutoUndo = keepUndo;
        ShareBitmaps = keepShare;
      }
      throw;
    }
    if (keep.Gone()) return false;
    ObjAutoUndo = keepUndo;
  }
  // Whatever a handler added while the view emptied (objects, pictures, a
  // whole other load) goes without further events: the stream's objects
  // alone fill the view, and their picture indexes count from an empty
  // table.
  dropAll();
  clearSharedBitmaps();
  TemplateObject().BitmapIndex = -1;
  stream.SetPosition(readFrom);
  // As for the records of one group: one update once the stream is read.
  TUpdateHold hold(*this);
  bool ok = [&] {
    IEReadStreamBytes(stream, ver == '1' ? 8 : 12, buf);
    TByteReader r(buf);
    if (buf.size() < (ver == '1' ? 8u : 12u)) return fail("Objects: header cut short");
    const int32_t total = r.I32LE();
    double scale = 1.0;
    if (ver == '1') {
      scale = r.I32LE();
    } else if (!ReadFiniteDouble(r, scale)) {
      return fail("Objects: a number is not finite");
    }
    SetScaleFactor(scale);
    IEReadStreamBytes(stream, 4, buf);
    const int32_t n = buf.size() == 4 ? TByteReader(buf).I32LE() : -1;
    const int64_t left = stream.Size() - stream.Position();
    if (n < 0 || n > left / 4) return fail("Objects: picture count does not fit");
    // The table and the records are read once: a copy of the rest of the
    // stream per picture would make the load quadratic in their count.
    const int64_t tableAt = stream.Position();
    int64_t end = stream.Size();
    if (total > 0 && start + total <= end && start + total >= tableAt) end = start + total;
    std::vector<uint8_t> all;
    IEReadStreamBytes(stream, stream.Size() - tableAt, all);
    const std::span<const uint8_t> bytes(all);
    size_t at = 0;
    auto i32 = [&](int32_t& v) {
      if (bytes.size() - at < 4) return false;
      v = TByteReader(bytes.subspan(at, 4)).I32LE();
      at += 4;
      return true;
    };
    const int64_t canvasBudget = TDrawBudget::ObjectLimits().CanvasPixels;
    int64_t tablePixels = 0;
    SharedBitmaps.resize(size_t(n));
    sharedFreeFrom_ = 0;
    for (auto& e : SharedBitmaps) {
      int32_t uses = 0;
      if (!i32(uses)) return fail("Objects: picture table cut short");
      if (uses <= 0) continue;
      // The picture's own length, so that a reader never runs past it.
      const std::span<const uint8_t> rest = bytes.subspan(at);
      size_t len = 0;
      if (ver >= '3') {
        len = PngLength(rest);
      } else if (rest.size() >= 6 && rest[0] == 'B' && rest[1] == 'M') {
        TByteReader h(rest);
        h.Skip(2);
        len = h.U32LE();
        if (len > rest.size()) len = 0;
      }
      if (len == 0) return fail("Objects: a picture is damaged or cut short");
      // The pictures are held together with the canvas: their sizes are
      // summed from the headers before each one is decoded.
      const int64_t declared = DeclaredPixels(rest.first(len), ver >= '3');
      if (declared > canvasBudget - tablePixels || declared < 0)
        return fail("Objects: the pictures hold more than " + std::to_string(canvasBudget) +
                    " pixels together, past the picture budget");
      e.Bitmap = std::make_unique<TIEBitmap>();
      TBytesStream pic(rest.data(), static_cast<int64_t>(len));
      TDudarEzIO io;
      io.AttachBitmap(e.Bitmap.get());
      io.LoadFromStreamAs(pic, ver >= '3' ? ioftPng : ioftBmp);
      if (io.Aborting()) return fail("Objects: a picture is damaged" + (io.GetAbortReason().empty() ? "" : ": " + io.GetAbortReason()));
      tablePixels += int64_t(e.Bitmap->Width()) * e.Bitmap->Height();
      if (tablePixels > canvasBudget)
        return fail("Objects: the pictures hold more than " + std::to_string(canvasBudget) +
                    " pixels together, past the picture budget");
      at += len;
      if (ver >= '7' && ver <= '<') {
        int32_t l = -1;
        if (!i32(l) || l < 0 || size_t(l) > bytes.size() - at) return fail("Objects: alpha block does not fit");
        TIEBitmap& b = *e.Bitmap;
        TIEBitmap* alpha = b.GetAlphaBitmap();
        const int64_t rowLen = alpha->GetRowLength();
        TBytesStream src(bytes.data() + at, l);
        at += size_t(l);
        TZDecompressionStream z(&src);
        for (int32_t y = alpha->Height() - 1; y >= 0; --y) {
          int64_t got = 0;
          try {
            IEReadStreamUpTo(z, alpha->Scanline(y), rowLen, got);
          } catch (const Exception&) {
          }
          if (got < rowLen) return fail("Objects: alpha block is damaged");
        }
        b.SetAllOpaque(false);
      }
    }
    // The records: one zlib stream up to the stored end (or the stream's).
    const int64_t recordsAt = tableAt + static_cast<int64_t>(at);
    if (end < recordsAt) end = stream.Size();
    std::vector<uint8_t> records;
    bool damaged = false;
    {
      TBytesStream src(bytes.data() + at, end - recordsAt);
      TZDecompressionStream z(&src);
      // In small pieces: a piece that meets the damage is lost with it, the
      // pieces before it are kept.
      constexpr int64_t kPiece = 4096;
      for (;;) {
        const size_t got0 = records.size();
        if (got0 >= kMaxRecordBytes) return fail("Objects: object records too large");
        records.resize(got0 + kPiece);
        int64_t got = 0;
        try {
          IEReadStreamUpTo(z, records.data() + got0, kPiece, got);
        } catch (const Exception&) {
          // What inflated before the damage is read below.
          records.resize(got0 + static_cast<size_t>(got));
          damaged = true;
          break;
        }
        records.resize(got0 + static_cast<size_t>(got));
        // The count leads the records: a file of more objects than the
        // budget is refused before the rest is inflated.
        if (got0 == 0 && records.size() >= 4 &&
            TByteReader(std::span<const uint8_t>(records).first(4)).I32LE() > TDrawBudget::ObjectLimits().Objects)
          return fail(TObjectsStreamReader::TooManyObjects());
        if (got < kPiece) break;
      }
    }
    stream.SetPosition(end);
    TObjectsStreamReader reader(*this, ver, records);
    const bool whole = reader.ReadAll(damaged) && !damaged;
    if (reader.ViewGone()) return false;
    if (!whole && damaged && reader.Reason != TObjectsStreamReader::TooManyObjects())
      reader.Reason = "Objects: object records are damaged";
    // Past the object budget, what was read is dropped, as a file past the
    // drawing budget is; a damaged file keeps what came before the damage.
    if (!whole && reader.Reason == TObjectsStreamReader::TooManyObjects()) {
      dropAll();
      return fail(reader.Reason);
    }
    const std::string over = TObjectsStreamReader::OverBudget(*this);
    if (!over.empty()) {
      // Kept, they would cost as much at the first paint.
      dropAll();
      return fail(over);
    }
    return whole ? true : fail(reader.Reason);
  }();
  if (keep.Gone()) return false;
  ShareBitmaps = keepShare;
  if (templatePicture) {
    ShareBitmaps = true;
    SetObjBitmap(kTemplateObject, templatePicture.get());
    ShareBitmaps = keepShare;
  }
  // Its handlers may free the view: nothing of it is touched after.
  hold.Release();
  return ok;
}

bool TDudarEzVect::LoadObjectsFromFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadObjectsFromStream(f);
}

void TDudarEzVect::SaveLayersAndObjects(TStream& stream, int32_t imageFormat) {
  TBytesOut zero;
  zero.I32(0);
  WriteAll(stream, zero.B);
  TKeepRemoved keep(*this);
  WriteLayersStream(stream, imageFormat);
  if (keep.Gone()) return;
  const int64_t p = stream.Position();
  TBytesOut at;
  at.I32(static_cast<int32_t>(p));
  stream.SetPosition(0);
  WriteAll(stream, at.B);
  stream.SetPosition(p);
  SaveObjectsToStream(stream);
}

bool TDudarEzVect::LoadLayersAndObjects(TStream& stream) {
  ObjectsReadError.clear();
  std::vector<uint8_t> b;
  IEReadStreamBytes(stream, 4, b);
  const int32_t offset = b.size() == 4 ? TByteReader(b).I32LE() : -1;
  if (offset < 0 || offset > stream.Size()) {
    ObjectsReadError = "Objects: not a layers and objects stream";
    return false;
  }
  TKeepRemoved keep(*this);
  const bool layersRead = ReadLayersStream(stream);
  if (keep.Gone()) return false;
  if (!layersRead) {
    ObjectsReadError = LayersReadError.empty() ? "Objects: the layers are damaged" : LayersReadError;
    return false;
  }
  stream.SetPosition(offset);
  return LoadObjectsFromStream(stream);
}

bool TDudarEzVect::LoadLayersAndObjectsFromFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadLayersAndObjects(f);
}

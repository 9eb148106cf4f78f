#pragma once
// What a host's handler does with what it is handed, and the host's own
// classes the library calls back: included by view_calls.h before its
// player.
//
// - TArgWriter: a handler writes its var arguments (flags, keys, zooms,
//   offsets, texts) and the records it is handed (a canvas's tools, a
//   bitmap's size and format, a polygon record, a picture to fill).
// - THostObject: a host's object class, registered with the objects view,
//   whose virtuals (Draw, SaveToStream, LoadFromStream, Clone, the mouse and
//   keys) run the host's action once their own work is done (the action may
//   free the instance, as a host's may).
// - THostGraphic: a host's graphic class (a wallpaper), whose Draw, size and
//   stream calls run the host's action.
// - kRangedSetters: the settings a host gives with a range, each set from
//   the input at its ends and past them.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/selection_polygon.h"
#include "platform/byte_reader.h"
#include "platform/graphics.h"

namespace fuzz {

// A picture or window the host asks for: any sides (the library refuses
// what it cannot make), but one it would make is held to a megapixel,
// its longer side kept up to 2^20, so that strips of every length are made
// and the fuzzer's memory holds them.
inline void HoldToMemory(int32_t& w, int32_t& h) {
  constexpr int64_t kArea = int64_t(1) << 20;
  if (w <= 0 || h <= 0 || int64_t(w) * h <= kArea) return;
  if (w >= h) {
    w = static_cast<int32_t>(std::min<int64_t>(w, kArea));
    h = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(h, kArea / w)));
  } else {
    h = static_cast<int32_t>(std::min<int64_t>(h, kArea));
    w = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(w, kArea / h)));
  }
}

// Writes what a handler is handed by reference: `Seed` picks the values.
// What arrives by value or as a constant is only read.
struct TArgWriter {
  uint8_t Seed;

  int32_t Extreme() const { return kExtremes[Seed % kExtremes.size()]; }
  void operator()(bool& v) const { v = (Seed & 1) ? !v : (Seed & 2) != 0; }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  void operator()(T& v) const {
    v = static_cast<T>(Extreme());
  }
  void operator()(double& v) const {
    v = Seed % 25 == 24 ? std::numeric_limits<double>::quiet_NaN() : kRatios[Seed % kRatios.size()];
    if (Seed & 0x80) v = -v;
  }
  void operator()(std::string& s) const { s.assign(size_t(Seed) * 16, Seed & 1 ? 'W' : '\n'); }
  void operator()(TFont& f) const {
    f.SetHeight(Extreme());
    if (Seed & 1) f.SetSize(Extreme());
  }
  void operator()(TCanvas& c) const {
    (*this)(c.Font());
    c.Pen().Width = Extreme();
    c.Pen().Style = static_cast<TPenStyle>(Seed % 7);
    c.Brush().Style = static_cast<TBrushStyle>(Seed % 8);
  }
  void operator()(TIECanvas& c) const {
    c.Pen().SetWidth(static_cast<float>(Extreme()));
    c.Brush().SetStyle(static_cast<TBrushStyle>(Seed % 8));
    (*this)(c.GetFont());
  }
  // A bitmap given another size (any sides the memory holds) or format.
  void operator()(TBitmap& b) const {
    try {
      if (Seed & 1) {
        static constexpr TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice};
        b.SetPixelFormat(formats[(Seed >> 1) % std::size(formats)]);
      } else {
        int32_t w = Extreme(), h = kExtremes[(Seed >> 2) % kExtremes.size()];
        HoldToMemory(w, h);
        b.SetSize(w, h);
      }
    } catch (const EOutOfMemory&) {
    } catch (const EInvalidGraphic&) {
    }
  }
  // A picture to fill: given another size or format.
  void operator()(TIEBitmap* b) const {
    if (!b) return;
    try {
      if (Seed & 1) {
        b->Allocate(b->Width(), b->Height(), static_cast<TIEBitmapPixelFormat>((Seed >> 1) % IEPixelFormatCount));
      } else {
        int32_t w = Extreme(), h = kExtremes[(Seed >> 2) % kExtremes.size()];
        HoldToMemory(w, h);
        b->Allocate(w, h, ie24RGB);
      }
    } catch (const EOutOfMemory&) {
    }
  }
  void operator()(TIEPolygonRecord& r) const {
    if (Seed & 1) r.Clear();
    r.AddPoint(Extreme(), kExtremes[(Seed >> 1) % kExtremes.size()]);
    r.DashCounter = Extreme();
    r.Phase = Extreme();
    r.X2 = Extreme();
  }
  template <class T> void operator()(const T&) const {}
};

template <class... A> void WriteHandedArgs(uint8_t seed, A&&... args) {
  if (seed == 0) return;
  [[maybe_unused]] const TArgWriter w{seed};
  (w(args), ...);
}

// The virtuals of the host's classes, in the order the input names them.
enum THostVirtual : uint8_t {
  hvDraw, hvSaveToStream, hvLoadFromStream, hvClone, hvInitialize, hvSetHandle, hvMouseDown, hvMouseUp,
  hvMouseMove, hvMouseEnter, hvMouseLeave, hvKeyDown, hvGraphicDraw, hvGraphicSize, hvGraphicStream,
  hvGraphicAssign, hvCount
};

// The host of the classes below: the player of the input being played (none
// between inputs). Called from the host's thread only.
struct THostClassEvents {
  virtual void Virtual(THostVirtual v) = 0;
  // Bytes a stream write puts out, or a read takes in.
  virtual int32_t StreamBytes() = 0;
  virtual ~THostClassEvents() = default;
};
inline THostClassEvents*& HostClassEvents() {
  static thread_local THostClassEvents* events = nullptr;
  return events;
}
inline void HostVirtual(THostVirtual v) {
  if (THostClassEvents* e = HostClassEvents()) e->Virtual(v);
}

class THostObject : public TIEVExtendedObject {
public:
  static constexpr const char* kName = "FuzzHostObject";
  void Initialize() override { HostVirtual(hvInitialize); }
  void SetHandle(int32_t handle) override {
    Handle = handle;
    HostVirtual(hvSetHandle);
  }
  void SaveToStream(TStream& stream) override {
    const int32_t n = HostClassEvents() ? HostClassEvents()->StreamBytes() : 0;
    const std::vector<uint8_t> bytes(static_cast<size_t>(std::max(n, 0)), 0x5A);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    HostVirtual(hvSaveToStream);
  }
  void LoadFromStream(TStream& stream) override {
    const int32_t n = HostClassEvents() ? HostClassEvents()->StreamBytes() : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(n, 0)));
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    HostVirtual(hvLoadFromStream);
  }
  std::unique_ptr<TIEVExtendedObject> Clone() const override {
    HostVirtual(hvClone);
    return std::make_unique<THostObject>();
  }
  void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) override { HostVirtual(hvMouseDown); }
  void MouseUp(TMouseButton, TShiftState, int32_t, int32_t) override { HostVirtual(hvMouseUp); }
  void MouseMove(TShiftState, int32_t, int32_t) override { HostVirtual(hvMouseMove); }
  void MouseEnter() override { HostVirtual(hvMouseEnter); }
  void MouseLeave() override { HostVirtual(hvMouseLeave); }
  void KeyDown(uint16_t, uint32_t) override { HostVirtual(hvKeyDown); }
  void Draw(TIECanvas& dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool, double, double) override {
    dest.Rectangle(x1, y1, x2, y2);
    HostVirtual(hvDraw);
  }
};

// Registered once per process (the list lives as long as the library).
inline void RegisterHostObjectClass() {
  if (!CreateExtendedObject(THostObject::kName)) RegisterExtendedObjectClass<THostObject>(THostObject::kName);
}

// A host's graphic: a plain colour of its own size.
class THostGraphic : public TGraphic {
public:
  THostGraphic() = default;
  THostGraphic(int32_t w, int32_t h) : w_(w), h_(h) {}
  const char* ClassName() const override { return "THostGraphic"; }
  int Width() const override {
    const int32_t w = w_;
    HostVirtual(hvGraphicSize);
    return w;
  }
  int Height() const override { return h_; }
  void SetWidth(int w) override { w_ = w; }
  void SetHeight(int h) override { h_ = h; }
  void Draw(TCanvas& canvas, const TRect& dest) override {
    canvas.FillRect(dest);
    HostVirtual(hvGraphicDraw);
  }
  void LoadFromStream(TStream&) override { HostVirtual(hvGraphicStream); }
  void SaveToStream(TStream&) override { HostVirtual(hvGraphicStream); }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<THostGraphic>(); }
  void Assign(const TPersistent* source) override {
    if (auto g = dynamic_cast<const THostGraphic*>(source)) w_ = g->w_, h_ = g->h_;
    HostVirtual(hvGraphicAssign);
  }

private:
  int32_t w_ = 0, h_ = 0;
};

// A setting a host gives with a range: what the grammar sets, from the
// input at the ends of the range and past them (TCallBytes::Ranged).
struct TRangedSetter {
  const char* Name;  // component:call
  int64_t Lo, Hi;
  void (*Set)(TDudarEzVect&, TIETextControl&, int32_t);
  int64_t (*Get)(TDudarEzVect&, TIETextControl&);
};
struct TRangedRatioSetter {
  const char* Name;
  double Lo, Hi;
  void (*Set)(TDudarEzVect&, double);
  double (*Get)(TDudarEzVect&);
};

inline constexpr TRangedSetter kRangedSetters[] = {
    {"view:SetLayersOutsideValue", -255, 255, [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetLayersOutsideValue(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetLayersOutsideValue(); }},
    {"view:SetLayersRotationAntialiasMode", 0, 2,
     [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetLayersRotationAntialiasMode(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetLayersRotationAntialiasMode(); }},
    {"view:SetLayersMinDrawSize", 0, INT32_MAX, [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetLayersMinDrawSize(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetLayersMinDrawSize(); }},
    {"view:SetSelectionGripSize", 1, TDudarEzView::kMaxGripSize,
     [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetSelectionGripSize(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetSelectionGripSize(); }},
    {"view:SetLayerGripSize", 1, TDudarEzView::kMaxGripSize,
     [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetLayerGripSize(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetLayerGripSize(); }},
    {"view:SetChessboardSize", 1, TDudarEzView::kMaxGripSize,
     [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetChessboardSize(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetChessboardSize(); }},
    {"view:SetGripSize", 1, TDudarEzView::kMaxGripSize, [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetGripSize(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetGripSize(); }},
    {"view:SetFloatDigits", 0, 18, [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetFloatDigits(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetFloatDigits(); }},
    {"view:SetFloatPrecision", 1, 18, [](TDudarEzVect& v, TIETextControl&, int32_t x) { v.SetFloatPrecision(x); },
     [](TDudarEzVect& v, TIETextControl&) -> int64_t { return v.GetFloatPrecision(); }},
    {"text:SetAlignment", 0, 3, [](TDudarEzVect&, TIETextControl& t, int32_t x) { t.SetAlignment(x); },
     [](TDudarEzVect&, TIETextControl& t) -> int64_t { return t.GetAlignment(); }},
};

inline constexpr TRangedRatioSetter kRangedRatioSetters[] = {
    {"view:SetMouseScrollRatio", -1024, 1024, [](TDudarEzVect& v, double x) { v.SetMouseScrollRatio(x); },
     [](TDudarEzVect& v) { return v.GetMouseScrollRatio(); }},
    {"view:SetZoom", TDudarEzView::kMinZoom, TDudarEzView::kMaxZoom, [](TDudarEzVect& v, double x) { v.SetZoom(x); },
     [](TDudarEzVect& v) { return v.GetZoomX(); }},
};

}  // namespace fuzz

#pragma once
// The host's side of the call sequences: handlers on the class-library
// graphics the view and its picture keep, wrap or hand out, the clocks the
// host gives, the host's own object and graphic classes, the tools of the
// canvases a host can reach; handlers that free every object a call may
// hold, write what they are handed, and make pictures, layers and windows
// at any size. Included by view_calls.h after its player: the dispatch call
// with the argument kHostCallMark plays one THostCall, picked by the byte
// after it.
#include <array>
#include <memory>
#include <vector>

namespace fuzz {

// Where a host sets a handler.
enum THostSource : uint8_t {
  hsViewBitmap, hsPictureStore, hsLayerStore, hsWrapped, hsBackBuffer, hsWindowPicture, hsTransitionFrame,
  hsTransitionTo, hsImagePicture, hsHostBitmap, hsOtherViewBitmap, hsBitmapCount,
  hsTransitionClock = hsBitmapCount, hsOutlineClock, hsCanvasFont, hsCanvasPen, hsCanvasBrush, hsCount
};

// Each event source a host reaches, by name: a bitmap's events as
// bitmap:event, the clocks, the canvas tools and the host classes'
// virtuals. The test of the grammar checks its list of what a host reaches
// against these names, and that each of them fires.
inline constexpr const char* kHostEventNames[] = {
    "GetTBitmap:OnChange", "GetTBitmap:OnProgress", "PictureStore:OnChange", "PictureStore:OnProgress",
    "LayerStore:OnChange", "LayerStore:OnProgress", "Wrapped:OnChange", "Wrapped:OnProgress",
    "BackBuffer:OnChange", "BackBuffer:OnProgress", "WindowPicture:OnChange", "WindowPicture:OnProgress",
    "TransitionFrame:OnChange", "TransitionFrame:OnProgress", "TransitionTo:OnChange", "TransitionTo:OnProgress",
    "ImagePicture:OnChange", "ImagePicture:OnProgress", "HostBitmap:OnChange", "HostBitmap:OnProgress",
    "OtherView:OnChange", "OtherView:OnProgress",
    "Transition:Clock", "View:OutlineClock", "Canvas:Font.OnChange", "Canvas:Pen.OnChange", "Canvas:Brush.OnChange",
    "HostObject:Draw", "HostObject:SaveToStream", "HostObject:LoadFromStream", "HostObject:Clone",
    "HostObject:Initialize", "HostObject:SetHandle", "HostObject:MouseDown", "HostObject:MouseUp",
    "HostObject:MouseMove", "HostObject:MouseEnter", "HostObject:MouseLeave", "HostObject:KeyDown",
    "HostGraphic:Draw", "HostGraphic:Width", "HostGraphic:Stream", "HostGraphic:Assign",
};
inline constexpr size_t kHostEventCount = std::size(kHostEventNames);
// The name's index of a source's event (`progress`: OnProgress, bitmaps only).
inline size_t HostEventIndex(THostSource s, bool progress) {
  return s < hsBitmapCount ? size_t(s) * 2 + (progress ? 1 : 0) : size_t(hsBitmapCount) * 2 + (s - hsBitmapCount);
}
inline size_t HostEventIndex(THostVirtual v) { return size_t(hsBitmapCount) * 2 + (hsCount - hsBitmapCount) + v; }
static_assert(kHostEventCount == size_t(hsBitmapCount) * 2 + (hsCount - hsBitmapCount) + hvCount);

// How often each of kHostEventNames fired since the last reset (for the test
// of the grammar; the fuzzer only counts).
inline std::array<int64_t, kHostEventCount>& HostEventsFired() {
  static thread_local std::array<int64_t, kHostEventCount> fired{};
  return fired;
}

// The host's actions (haHostFrom on).
enum THostAction : uint8_t {
  hxFreeOtherView, hxFreeImageIO, hxFreeImageProc, hxFreeHostMemo, hxFreeHostEdit, hxFreeHostBitmap,
  hxFreeWallpaper, hxFreeAll, hxFullPicture, hxFullLayer, hxFullWindow, hxFullOtherPicture, hxCount
};

// An action of the host's handlers: below 126 those of the view's handlers,
// then a reallocated picture of the view, the view freed, and from 128 on
// the host's own.
inline THandlerAction HostHandlerAction(uint8_t b) {
  if (b == 126) return haReallocViewPicture;
  if (b == 127) return haFreeView;
  if (b < 128) return AnyAction(b);
  return static_cast<THandlerAction>(haHostFrom + (b - 128) % hxCount);
}

enum THostCall : uint8_t {
  hcSetHandler, hcSetViewHandler, hcHostObjectVirtual, hcAddHostObject, hcWrap, hcLegacy, hcWallpaper, hcRanged,
  hcRangedRatio, hcExercise, hcAct, hcCount
};

// What the host keeps besides what view_calls_view_ops.h keeps: bitmaps a
// picture of the view wraps (kept until the view is gone), the actions of
// its classes' virtuals, its clocks.
struct THostState {
  std::vector<std::unique_ptr<TBitmap>> Wrapped;
  std::array<THandlerAction, hvCount> VirtualActions{};
  int32_t StreamBytes = 0;
  uint32_t Clocks[2] = {0, 0};
};

struct THostCalls : THostClassEvents {
  TViewCallPlayer& P;
  THostState S;
  explicit THostCalls(TViewCallPlayer& p) : P(p) {}

  TDudarEzVect& V() { return *P.v_; }
  bool Went() const { return P.viewGone_; }
  TCallBytes& In() { return P.in_; }

  void Virtual(THostVirtual v) override {
    ++HostEventsFired()[HostEventIndex(v)];
    P.Act(S.VirtualActions[v]);
  }
  int32_t StreamBytes() override { return S.StreamBytes; }

  // A picture size over the whole range, held to what the fuzzer's memory holds.
  std::pair<int32_t, int32_t> FullSize() {
    int32_t w = In().Coord(), h = In().Coord();
    HoldToMemory(w, h);
    return {w, h};
  }
  TIEBitmapPixelFormat Format() {
    const uint8_t b = In().U8();
    return b < 128 ? ie24RGB : static_cast<TIEBitmapPixelFormat>(b % IEPixelFormatCount);
  }
  void Allocate(TIEBitmap* b) {
    if (!b) return;
    const auto [w, h] = FullSize();
    const TIEBitmapPixelFormat f = Format();
    try {
      b->Allocate(w, h, f);
    } catch (const EOutOfMemory&) {
    }
  }

  TBitmap* Bitmap(THostSource s) {
    TDudarEzVect& v = V();
    switch (s) {
      case hsViewBitmap: return v.GetTBitmap();
      case hsPictureStore: return v.GetIEBitmap() ? v.GetIEBitmap()->BitmapStore() : nullptr;
      case hsLayerStore: {
        TIEBitmap* b = v.LayerCount() > 0 ? v.LayerAt(v.LayerCount() - 1).Bitmap() : nullptr;
        return b ? b->BitmapStore() : nullptr;
      }
      case hsWrapped: return S.Wrapped.empty() ? nullptr : S.Wrapped.back().get();
      case hsBackBuffer: return v.GetBackBufferTBitmap();
      case hsWindowPicture: return v.GetWindowBitmap() ? v.GetWindowBitmap()->BitmapStore() : nullptr;
      case hsTransitionFrame: return v.GetTransition().GetFrameBitmap();
      case hsTransitionTo: return v.GetTransition().GetToBitmap();
      case hsImagePicture: return &P.Image().PictureBitmap();
      case hsHostBitmap: return &TViewOps::HostBitmap(P);
      case hsOtherViewBitmap: {
        auto& o = TViewOps::State(P).Other;
        return o ? o->GetTBitmap() : nullptr;
      }
      default: return nullptr;
    }
  }
  // A canvas the host reaches: one of a bitmap above, or the view's window's.
  TCanvas* Canvas(uint8_t which) {
    if (which % (hsBitmapCount + 1) == hsBitmapCount) return GetViewCanvas(V());
    TBitmap* b = Bitmap(static_cast<THostSource>(which % (hsBitmapCount + 1)));
    return b ? &b->Canvas() : nullptr;
  }

  // A clock that runs on, stands, goes back or wraps round.
  uint32_t Tick(int i, uint8_t mode) {
    uint32_t& c = S.Clocks[i];
    switch (mode % 4) {
      case 0: c += 1 + uint32_t(kExtremes[mode % kExtremes.size()]) % 5000; break;
      case 1: break;
      case 2: c -= 1 + mode; break;
      default: c = mode & 4 ? UINT32_MAX - (mode >> 3) : c + 0x7FFFFFFFu; break;
    }
    return c;
  }

  void SetHandler() {
    const uint8_t s = In().U8();
    const THandlerAction a = HostHandlerAction(In().U8());
    const uint8_t write = In().U8();
    const auto source = static_cast<THostSource>(s % hsCount);
    TViewCallPlayer& p = P;
    auto handle = [&p, a, write, source, progress = (s & 0x80) != 0](auto&&... args) {
      ++HostEventsFired()[HostEventIndex(source, progress)];
      p.Handle(a, write, args...);
    };
    static const bool trace = std::getenv("VIEW_CALLS_TRACE") != nullptr;
    if (source < hsBitmapCount) {
      TBitmap* b = Bitmap(source);
      if (trace) std::fprintf(stderr, "host handler on %s: %s\n", kHostEventNames[HostEventIndex(source, s & 0x80)], b ? "set" : "none there");
      if (!b) return;
      if (s & 0x80) b->OnProgress = handle;
      else b->OnChange = handle;
      return;
    }
    switch (source) {
      case hsTransitionClock:
      case hsOutlineClock: {
        const int i = source == hsOutlineClock;
        auto clock = [this, handle, i, write]() -> uint32_t {
          handle();
          return Tick(i, write);
        };
        if (i) V().OutlineClock = clock;
        else V().GetTransition().Clock = clock;
        break;
      }
      default: {
        TCanvas* c = Canvas(In().U8());
        if (!c) break;
        TGraphicsObject& tool = source == hsCanvasFont ? static_cast<TGraphicsObject&>(c->Font())
                                : source == hsCanvasPen ? static_cast<TGraphicsObject&>(c->Pen())
                                                        : static_cast<TGraphicsObject&>(c->Brush());
        tool.OnChange = handle;
        break;
      }
    }
  }

  // A bitmap of the host's, any size and format, wrapped by the view's
  // picture or a layer's.
  void Wrap() {
    const uint8_t b = In().U8();
    auto bitmap = std::make_unique<TBitmap>();
    auto [w, h] = FullSize();
    try {
      bitmap->SetSize(std::max(w, 0), std::max(h, 0));
      if (b & 2) bitmap->SetPixelFormat(b & 4 ? pf32bit : pf8bit);
    } catch (const EOutOfMemory&) {
    } catch (const EInvalidGraphic&) {
    }
    TIEBitmap* target = (b & 1) && V().LayerCount() > 1 ? V().LayerAt(V().LayerCount() - 1).Bitmap() : V().GetIEBitmap();
    S.Wrapped.push_back(std::move(bitmap));
    if (target) target->WrapTBitmap(S.Wrapped.back().get(), b & 8);
    if (!Went()) V().Update();
  }

  void AddHostObject() {
    const uint8_t b = In().U8();
    TIEVObject o = TViewCallFiles::Object(ievkBox, In().Coord(), In().Coord(), In().Coord(), In().Coord());
    o.Kind = ievkExtended;
    o.ExtendedObject = TIEVExtendedHandle(std::make_unique<THostObject>());
    S.StreamBytes = (b >> 2) % 3 == 0 ? 0 : ((b >> 2) % 3 == 1 ? 4 : 1000);
    if (b & 1) {
      // New objects the host puts by the mouse are of its class.
      V().TemplateObject() = o;
      return;
    }
    (void)V().AddObjectRecord(o);
    if (!Went()) V().Update();
  }

  void Wallpaper() {
    const uint8_t b = In().U8();
    int32_t w = In().Size(), h = In().Size();
    // A tile of a few pixels drawn over a large window is the host's own
    // costly request.
    if (w > 0) w = std::clamp(w, 16, 4096);
    if (h > 0) h = std::clamp(h, 16, 4096);
    auto& wall = TViewOps::State(P).Wall;
    wall = std::make_unique<TPicture>();
    wall->SetGraphic(std::make_unique<THostGraphic>(w, h));
    V().SetWallPaper(wall.get());
    if (!Went()) V().SetWallPaperStyle(static_cast<TIEWallPaperStyle>(b % (iewoTile + 1)));
  }

  // A round of the host's work that fires what the sources above fire.
  void Exercise() {
    const uint8_t b = In().U8();
    TDudarEzVect& v = V();
    auto went = [&] { return Went(); };
    // The host's own writes first, into what it was handed and what it keeps.
    if (b & 128) {
      TImage& image = P.Image();
      image.PictureBitmap().SetSize(1 + b % 30, 1 + b % 20);
      image.PictureChanged();
      if (!went()) TViewOps::HostBitmap(P).SetSize(3 + b % 40, 5);
      if (!went() && v.GetTBitmap()) v.GetTBitmap()->SetSize(5 + b % 33, 4);
      if (!went() && !S.Wrapped.empty()) {
        S.Wrapped.back()->SetSize(S.Wrapped.back()->Width(), 1 + S.Wrapped.back()->Height() % 50);
        if (!went() && v.GetIEBitmap()) v.GetIEBitmap()->SyncFromTBitmap();
      }
      if (!went()) v.SyncLayers();
      if (!went()) v.Update();
    }
    if ((b & 1) && !went()) {
      v.Update();
      if (!went()) v.Paint();
    }
    if ((b & 2) && !went()) {
      try {
        v.GetIEBitmap()->Allocate(1 + b % 97, 1 + b % 61, ie24RGB);
        if (!went() && v.LayerCount() > 1) v.LayerAt(v.LayerCount() - 1).Bitmap()->Allocate(9, 7, ie24RGB);
      } catch (const EOutOfMemory&) {
      }
      if (!went()) v.Update();
      if (!went()) v.Paint();
    }
    if ((b & 4) && !went()) {
      TIETransitionEffects& t = v.GetTransition();
      t.SetFromPicture(*v.GetIEBitmap());
      if (!went()) {
        TIEBitmap to(23, 17, ie24RGB);
        to.Fill(0x204060);
        t.Start(to, 1, 50, iettLinear, false);
      }
      for (int i = 0; i < 3 && !went(); ++i) v.GetTransition().Tick();
    }
    if ((b & 8) && !went()) {
      v.Select(1, 1, 40, 30, 0);
      for (int i = 0; i < 2 && !went(); ++i) v.OutlineTimerTick();
    }
    if ((b & 16) && !went()) {
      TMemoryStream s;
      try {
        v.SaveObjectsToStream(s);
        s.SetPosition(0);
        if (!went()) (void)v.LoadObjectsFromStream(s);
      } catch (const EReadError&) {
      } catch (const EWriteError&) {
      }
      if (!went() && v.ObjectCount() > 0 && v.ObjectCount() < 4096) v.CopyObjectsTo(v);
    }
    if ((b & 32) && !went()) {
      auto& o = TViewOps::State(P).Other;
      if (o) (void)v.AssignView(o.get());
      if (!went()) (void)v.AssignTBitmap(&TViewOps::HostBitmap(P));
    }
    if ((b & 64) && !went() && v.ObjectCount() > 0) {
      const TIEVObject* o = v.ObjectByHandle(v.ObjectAt(0));
      const int32_t x = o ? v.PictureToClientX(o->X1) : 0, y = o ? v.PictureToClientY(o->Y1) : 0;
      v.MouseMove(0, x, y);
      if (!went()) v.MouseDown(mbLeft, 0, x, y);
      if (!went()) v.MouseUp(mbLeft, 0, x, y);
      if (!went()) v.SelectObject(v.ObjectAt(0));
      uint16_t key = VK_LEFT;
      if (!went()) v.KeyDown(key, 0);
    }
  }

  // One of the host's actions, from a handler or as a call.
  void Act(THostAction x) {
    TViewOpsState& st = TViewOps::State(P);
    switch (x) {
      case hxFreeOtherView: st.Other.reset(); break;
      case hxFreeImageIO: P.imageIO_.reset(); break;
      case hxFreeImageProc:
        P.imageProc_.reset();
        P.procOnView_ = false;
        break;
      case hxFreeHostMemo: st.Memo.reset(); break;
      case hxFreeHostEdit: st.Edit.reset(); break;
      case hxFreeHostBitmap: st.Host.reset(); break;
      case hxFreeWallpaper: st.Wall.reset(); break;
      case hxFreeAll:
        st.Other.reset();
        P.imageIO_.reset();
        P.imageProc_.reset();
        P.procOnView_ = false;
        st.Memo.reset();
        st.Edit.reset();
        st.Host.reset();
        st.Wall.reset();
        P.FreeImage();
        break;
      case hxFullPicture:
        Allocate(V().GetIEBitmap());
        if (!Went()) V().Update();
        break;
      case hxFullLayer: {
        TDudarEzVect& v = V();
        if (v.LayerCount() < 2 && RoomForALayer(v)) (void)v.AddLayer();
        if (Went()) break;
        TIELayer& l = v.LayerAt(v.LayerCount() - 1);
        l.SetPosX(In().Coord()), l.SetPosY(In().Coord());
        Allocate(l.Bitmap());
        if (!Went()) KeepLayerModest(v.LayerAt(v.LayerCount() - 1));
        if (!Went()) v.Update();
        break;
      }
      case hxFullWindow: {
        const int32_t l = In().Coord(), t = In().Coord();
        const auto [w, h] = FullSize();
        V().SetBounds(l, t, w, h);
        break;
      }
      default: {
        auto& o = st.Other;
        if (!o) o = std::make_unique<TDudarEzView>();
        Allocate(o->GetIEBitmap());
        break;
      }
    }
  }

  void Play() {
    const uint8_t c = In().U8();
    static const bool trace = std::getenv("VIEW_CALLS_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "host call %d\n", c % hcCount);
    switch (static_cast<THostCall>(c % hcCount)) {
      case hcSetHandler: SetHandler(); break;
      case hcSetViewHandler: {
        const uint8_t event = In().U8();
        const THandlerAction a = HostHandlerAction(In().U8());
        P.SetHandlerOn(event, a, In().U8());
        break;
      }
      case hcHostObjectVirtual: {
        const uint8_t v = In().U8();
        S.VirtualActions[v % hvCount] = HostHandlerAction(In().U8());
        break;
      }
      case hcAddHostObject: AddHostObject(); break;
      case hcWrap: Wrap(); break;
      case hcLegacy:
        try {
          V().SetLegacyBitmap(true);
        } catch (const EOutOfMemory&) {
        }
        if (!Went()) (void)V().GetTBitmap();
        break;
      case hcWallpaper: Wallpaper(); break;
      case hcRanged: {
        const TRangedSetter& r = kRangedSetters[In().U8() % std::size(kRangedSetters)];
        r.Set(V(), TViewOps::Memo(P), In().Ranged(r.Lo, r.Hi));
        break;
      }
      case hcRangedRatio: {
        const TRangedRatioSetter& r = kRangedRatioSetters[In().U8() % std::size(kRangedRatioSetters)];
        r.Set(V(), In().RangedRatio(r.Lo, r.Hi));
        break;
      }
      case hcExercise: Exercise(); break;
      default: {
        const THandlerAction a = HostHandlerAction(In().U8());
        P.Act(a);
        break;
      }
    }
  }
};

inline std::unique_ptr<THostClassEvents> MakeHostCalls(TViewCallPlayer& p) { return std::make_unique<THostCalls>(p); }
inline void PlayHostCall(TViewCallPlayer& p) { static_cast<THostCalls&>(*p.host_).Play(); }
inline void HostAct(TViewCallPlayer& p, THandlerAction a) {
  static_cast<THostCalls&>(*p.host_).Act(static_cast<THostAction>((a - haHostFrom) % hxCount));
}

}  // namespace fuzz

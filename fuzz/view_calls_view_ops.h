#pragma once
// The rest of the public calls of the view and of the components it works
// with (layers, the text controls, transitions, I/O, processing, the
// picture control), each played from the input with values over their whole
// range. Included by view_calls.h after its player: one call byte
// (xcViewOp) or one handler action (haViewOp) plays an entry picked by the
// byte after it.
#include <filesystem>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/metafile_player.h"

namespace fuzz {

// What the calls need besides the view: a second view (a navigator, the
// source of an assignment), text controls of the host's own, a bitmap to
// draw on and a folder of scratch files.
struct TViewOpsState {
  std::unique_ptr<TDudarEzView> Other;
  std::unique_ptr<TIETextControl> Memo;
  std::unique_ptr<TIEEdit> Edit;
  std::unique_ptr<TBitmap> Host;
  std::unique_ptr<TPicture> Wall;
  std::filesystem::path Folder;
  ~TViewOpsState() {
    std::error_code ec;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
  }
};

struct TViewOps {
  static TDudarEzView& View(TViewCallPlayer& p) { return *p.v_; }
  static TViewOpsState& State(TViewCallPlayer& p) {
    if (!p.ops_) p.ops_ = std::make_shared<TViewOpsState>();
    return *p.ops_;
  }
  static int32_t Index(TCallBytes& in, int32_t count) { return count > 0 ? in.U8() % count : 0; }
  static TIELayer& Layer(TViewCallPlayer& p, TCallBytes& in) {
    return View(p).LayerAt(Index(in, View(p).LayerCount()));
  }
  static TIETextControl& Memo(TViewCallPlayer& p) {
    if (p.v_->GetMemoEditor()) return *p.v_->GetMemoEditor();
    auto& m = State(p).Memo;
    if (!m) m = std::make_unique<TIETextControl>();
    return *m;
  }
  static TIEEdit& Edit(TViewCallPlayer& p) {
    if (p.v_->GetTextEditor()) return *p.v_->GetTextEditor();
    auto& e = State(p).Edit;
    if (!e) e = std::make_unique<TIEEdit>();
    return *e;
  }
  static TImage& Image(TViewCallPlayer& p) { return p.Image(); }
  // A picture the host keeps until the view is gone.
  static TIEBitmap* Scratch(TViewCallPlayer& p) {
    p.hostPictures_.push_back(std::make_unique<TIEBitmap>(13, 9, ie24RGB));
    p.hostPictures_.back()->Fill(0x4070A0);
    return p.hostPictures_.back().get();
  }
  static void Keep(TViewCallPlayer& p, std::unique_ptr<TIEBitmap> b) {
    if (b) p.hostPictures_.push_back(std::move(b));
  }
  static TBitmap& HostBitmap(TViewCallPlayer& p) {
    auto& b = State(p).Host;
    if (!b) {
      b = std::make_unique<TBitmap>();
      b->SetSize(40, 30);
    }
    return *b;
  }
  // No wallpaper, or a small one.
  static TPicture* WallPaper(TViewCallPlayer& p, TCallBytes& in) {
    if (in.U8() & 1) return nullptr;
    auto& w = State(p).Wall;
    if (!w) {
      w = std::make_unique<TPicture>();
      w->Bitmap().SetSize(7, 5);
    }
    return w.get();
  }
  // No view, the second view or the view itself.
  static TDudarEzView* OtherView(TViewCallPlayer& p, TCallBytes& in) {
    switch (in.U8() % 3) {
      case 0: return nullptr;
      case 1: {
        auto& o = State(p).Other;
        if (!o) {
          o = std::make_unique<TDudarEzView>();
          o->SetBounds(0, 0, 80, 60);
          o->GetIEBitmap()->Allocate(30, 20, ie24RGB);
        }
        return o.get();
      }
      default: return p.v_;
    }
  }
  static std::string Text(TCallBytes& in) {
    const std::vector<uint8_t> b = in.Bytes(in.U8() % 24);
    return {b.begin(), b.end()};
  }
  static std::vector<uint8_t> Bytes(TCallBytes& in) { return in.Bytes(in.U8() % 64); }
  // A size for a picture to make: any value, but a host asks for pictures of
  // up to a few thousand pixels a side, a megapixel in all.
  static std::pair<int32_t, int32_t> PictureSize(TCallBytes& in) {
    int32_t w = in.Coord(), h = in.Coord();
    if (w > 4096) w = 4096;
    if (h > 4096) h = 4096;
    if (w > 0 && h > 0 && int64_t(w) * h > (int64_t(1) << 20)) h = (1 << 20) / w;
    return {w, h};
  }
  static TIOFileType FileType(TCallBytes& in) { return in.Coord(); }
  static TRect Box(TCallBytes& in) { return Rect(in.Coord(), in.Coord(), in.Coord(), in.Coord()); }
  static TFont Font(TCallBytes& in) {
    TFont f;
    f.SetHeight(in.Coord());
    return f;
  }
  // One of the small files the calls load, a PNG, or bytes of the input.
  static std::unique_ptr<TMemoryStream> Stream(TViewCallPlayer&, TCallBytes& in) {
    auto s = std::make_unique<TMemoryStream>();
    const uint8_t b = in.U8();
    const auto& files = ViewCallFiles().Streams;
    const std::vector<uint8_t> raw =
        b & 0x80 ? in.Bytes(in.U16() % 2048) : (b & 0x40 ? TViewCallPlayer::Png() : files[b % files.size()]);
    s->WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    s->SetPosition(0);
    return s;
  }
  // No name, a name in a folder that does not exist, or a scratch file
  // (a PNG until a save replaces it) with one of the known extensions.
  static std::string FileName(TViewCallPlayer& p, TCallBytes& in) {
    static constexpr const char* exts[] = {".png", ".bmp", ".jpg", ".psd", ".tif", ".gif", ".pcx", ".tga", ".ico",
                                           ".cur", ".pdf", ".ps",  ".avi", ".j2k", ".jp2", ".ppm", ".wbmp", ".dcx",
                                           ".wmf", ".emf", ".raw", ".dat", ".ielayers", ""};
    const uint8_t b = in.U8();
    const std::string ext = exts[(b >> 2) % std::size(exts)];
    switch (b & 3) {
      case 0: return "";
      case 1: return "/nonexistent-view-calls/x" + ext;
      default: {
        TViewOpsState& s = State(p);
        if (s.Folder.empty()) {
          s.Folder = std::filesystem::temp_directory_path() / ("view-calls-" + std::to_string(getpid()));
          std::filesystem::create_directories(s.Folder);
        }
        const std::filesystem::path f = s.Folder / ("f" + ext);
        if (!std::filesystem::exists(f)) {
          TFileStream out(f.string(), fmCreate);
          out.WriteBuffer(TViewCallPlayer::Png().data(), static_cast<int64_t>(TViewCallPlayer::Png().size()));
        }
        return f.string();
      }
    }
  }
  static std::u16string WideFileName(TViewCallPlayer& p, TCallBytes& in) {
    const std::string n = FileName(p, in);
    return {n.begin(), n.end()};
  }
  static void Act(TViewCallPlayer& p, THandlerAction a) { p.Act(a); }
};

struct TViewOp {
  const char* Name;
  void (*Play)(TViewCallPlayer& p, TCallBytes& in);
};

using Ops = TViewOps;

inline constexpr TViewOp kViewOps[] = {
    {"IsEmpty", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).IsEmpty(); }},
    {"AssignView", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).AssignView(Ops::OtherView(p, in)); }},
    {"AssignTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).AssignTBitmap(&Ops::HostBitmap(p)); }},
    {"LoadLayersFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LoadLayersFromFile(Ops::Text(in)); }},
    {"ViewIO", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO(); }},
    {"ViewProc", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc(); }},
    {"LockUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LockUpdate(); }},
    {"UnlockUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockUpdate(); }},
    {"UnlockUpdateEx", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockUpdateEx(); }},
    {"LockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LockPaint(); }},
    {"UnlockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockPaint(); }},
    {"UnlockPaintEx", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockPaintEx(); }},
    {"WindowSized", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).WindowSized(); }},
    {"WMSetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).WMSetFocus(); }},
    {"WMKillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).WMKillFocus(); }},
    {"GetTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetTBitmap(); }},
    {"GetIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetIEBitmap(); }},
    {"GetAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetAlphaChannel(); }},
    {"GetHasAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetHasAlphaChannel(); }},
    {"RemoveAlphaChannel", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).RemoveAlphaChannel((in.U8() & 1) != 0); }},
    {"CallBitmapChangeEvents", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).CallBitmapChangeEvents(); }},
    {"SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetBackground(in.I32()); }},
    {"ImageChanged", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ImageChanged(); }},
    {"SetEnableAlphaChannel", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetEnableAlphaChannel((in.U8() & 1) != 0); }},
    {"SetWallPaper", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetWallPaper(Ops::WallPaper(p, in)); }},
    {"SetWallPaperStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetWallPaperStyle(static_cast<TIEWallPaperStyle>(in.U8())); }},
    {"BoundZoom", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).BoundZoom(in.Ratio()); }},
    {"SetZoomX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomX(in.Ratio()); }},
    {"SetZoomY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomY(in.Ratio()); }},
    {"SetZoomCentred", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomCentred(in.Ratio()); }},
    {"SetZoomXCentred", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomXCentred(in.Ratio()); }},
    {"SetZoomYCentred", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomYCentred(in.Ratio()); }},
    {"GetMaxScrollPos", [](TViewCallPlayer& p, TCallBytes& in) { int32_t a0 = in.Coord(); int32_t a1 = in.Coord(); (void)Ops::View(p).GetMaxScrollPos(a0, a1); }},
    {"ScrollToX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ScrollToX(in.Coord()); }},
    {"ScrollToY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ScrollToY(in.Coord()); }},
    {"CanScroll", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).CanScroll(); }},
    {"GetFitZoom", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetFitZoom(); }},
    {"GetFitZooms", [](TViewCallPlayer& p, TCallBytes& in) { double a0 = in.Ratio(); double a1 = in.Ratio(); (void)Ops::View(p).GetFitZooms(a0, a1); }},
    {"ComputeAutoZoom", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ComputeAutoZoom(in.Coord(), in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"GetBorderSize", [](TViewCallPlayer& p, TCallBytes& in) { int32_t a0 = in.Coord(); int32_t a1 = in.Coord(); (void)Ops::View(p).GetBorderSize(a0, a1, (in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"UpdateExtents", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UpdateExtents(); }},
    {"UpdateVisibleSource", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UpdateVisibleSource(); }},
    {"ViewChanged", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewChanged(in.Coord()); }},
    {"GetClientWidthForView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetClientWidthForView(); }},
    {"GetClientHeightForView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetClientHeightForView(); }},
    {"ClientToPictureX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ClientToPictureX(in.Coord()); }},
    {"ClientToPictureY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ClientToPictureY(in.Coord()); }},
    {"PictureToClientX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PictureToClientX(in.Coord()); }},
    {"PictureToClientY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PictureToClientY(in.Coord()); }},
    {"LayerZoomFactorX", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LayerZoomFactorX(); }},
    {"LayerZoomFactorY", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LayerZoomFactorY(); }},
    {"HScroll", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).HScroll(in.Coord(), in.Coord()); }},
    {"VScroll", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).VScroll(in.Coord(), in.Coord()); }},
    {"BuildCoordTables", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).BuildCoordTables(); }},
    {"ClearCoordTables", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ClearCoordTables(); }},
    {"SnapZoomedX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SnapZoomedX(in.Coord()); }},
    {"SnapZoomedY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SnapZoomedY(in.Coord()); }},
    {"GetLayerGripRects", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetLayerGripRects(in.Coord()); }},
    {"LayerGripAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LayerGripAt(in.Coord(), in.Coord()); }},
    {"PaintBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PaintBackground(*Ops::Scratch(p), Ops::Box(in)); }},
    {"DrawBackgroundTo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawBackgroundTo(Ops::HostBitmap(p).Canvas()); }},
    {"DrawLayerBox", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawLayerBox(Ops::HostBitmap(p), in.Coord()); }},
    {"DrawLayerGrips", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawLayerGrips(Ops::HostBitmap(p), in.Coord()); }},
    {"DrawRotationCenterGrip", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawRotationCenterGrip(Ops::HostBitmap(p), in.Coord()); }},
    {"DrawLayerOuter", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawLayerOuter(Ops::HostBitmap(p), in.Coord()); }},
    {"PrepareTransition", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PrepareTransition(); }},
    {"RunTransition", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).RunTransition(in.U8(), in.Coord(), static_cast<TIETransitionTiming>(in.U8()), (in.U8() & 1) != 0); }},
    {"AbortTransition", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).AbortTransition(); }},
    {"LinkComponent", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkComponent(); }},
    {"LinkIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkIEBitmap(); }},
    {"LinkTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkTBitmap(); }},
    {"LinkDpiX", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkDpiX(); }},
    {"LinkDpiY", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkDpiY(); }},
    {"LinkSetDpiX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkSetDpiX(in.Coord()); }},
    {"LinkSetDpiY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkSetDpiY(in.Coord()); }},
    {"LinkBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkBackground(); }},
    {"LinkRegisterBitmapChange", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).RemoveBitmapChangeEvent(Ops::View(p).LinkRegisterBitmapChange([](bool) {})); }},
    {"LinkRemoveBitmapChange", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkRemoveBitmapChange(in.Coord()); }},
    {"LinkUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkUpdate(); }},
    {"LinkImageChange", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkImageChange(); }},
    {"LinkIsFullView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkIsFullView(); }},
    {"LinkApplyDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkApplyDpi(in.Coord(), in.Coord()); }},
    {"LinkHasParentWindow", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkHasParentWindow(); }},
    {"LinkPostMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkPostMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"LinkPostCall", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkPostCall([] {}); }},
    {"PostViewMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PostViewMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"PostedMessageCount", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PostedMessageCount(); }},
    {"HandleViewMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).HandleViewMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"InvalidateRectEx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).InvalidateRectEx(Ops::Box(in)); }},
    {"SetInvalidateOnUpdate", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetInvalidateOnUpdate((in.U8() & 1) != 0); }},
    {"SetNoInvalidateOnUpdate", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetNoInvalidateOnUpdate((in.U8() & 1) != 0); }},
    {"SetZoomFilterDelay", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomFilterDelay(in.Coord()); }},
    {"SetOutlineDelay", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetOutlineDelay(in.Coord()); }},
    {"GetHScrollBarParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetHScrollBarParams(); }},
    {"GetVScrollBarParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetVScrollBarParams(); }},
    {"GetMouseWheelParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetMouseWheelParams(); }},
    {"ClearScrollCalls", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ClearScrollCalls(); }},
    {"SetHasOwner", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetHasOwner((in.U8() & 1) != 0); }},
    {"SetCursorPos", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetCursorPos(TPoint{in.Coord(), in.Coord()}); }},
    {"SetPrimaryButtonDown", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetPrimaryButtonDown((in.U8() & 1) != 0); }},
    {"SetAutoFit", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetAutoFit((in.U8() & 1) != 0); }},
    {"SetAutoStretch", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetAutoStretch((in.U8() & 1) != 0); }},
    {"SetAutoShrink", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetAutoShrink((in.U8() & 1) != 0); }},
    {"SetDelayZoomFilter", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDelayZoomFilter((in.U8() & 1) != 0); }},
    {"SetKeepScrollBars", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetKeepScrollBars((in.U8() & 1) != 0); }},
    {"SetSelectionBase", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionBase(static_cast<TIESelectionBase>(in.U8())); }},
    {"SetShowPixelGrid", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetShowPixelGrid((in.U8() & 1) != 0); }},
    {"SetSkipOutlineDuringDelay", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSkipOutlineDuringDelay((in.U8() & 1) != 0); }},
    {"SetLayersSameSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersSameSize((in.U8() & 1) != 0); }},
    {"SetLayersSelectableOnly", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersSelectableOnly((in.U8() & 1) != 0); }},
    {"SetLayersAutoUndo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersAutoUndo((in.U8() & 1) != 0); }},
    {"SetLayersOutsideStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersOutsideStyle(in.U8()); }},
    {"SetLayersOutsideValue", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersOutsideValue(in.Coord()); }},
    {"SetDoubleBuffer", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDoubleBuffer((in.U8() & 1) != 0); }},
    {"SetMagicWandMode", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMagicWandMode(in.U8()); }},
    {"SetMagicWandTolerance", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMagicWandTolerance(in.Coord()); }},
    {"SetSelectionGripSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionGripSize(in.Coord()); }},
    {"SetLayerGripSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayerGripSize(in.Coord()); }},
    {"SetChessboardSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetChessboardSize(in.Coord()); }},
    {"SetConstrainSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetConstrainSelection((in.U8() & 1) != 0); }},
    {"SetMultiSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMultiSelection((in.U8() & 1) != 0); }},
    {"SetSelectZoomKeepAspect", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectZoomKeepAspect((in.U8() & 1) != 0); }},
    {"SetOffScreen", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetOffScreen((in.U8() & 1) != 0); }},
    {"SetMouseScrollRatio", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMouseScrollRatio(in.Ratio()); }},
    {"SetSelectionFixedWidth", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionFixedWidth(in.Coord()); }},
    {"SetSelectionFixedHeight", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionFixedHeight(in.Coord()); }},
    {"SetMarkedPixelX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMarkedPixelX(in.Coord()); }},
    {"SetMarkedPixelY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMarkedPixelY(in.Coord()); }},
    {"SetSelectionMaskBits", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionMaskBits(in.Coord()); }},
    {"SelectRect", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SelectRect(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"ZoomSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ZoomSelection((in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"SetSelectionColor1", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionColor1(in.I32()); }},
    {"SetSelectionColor2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionColor2(in.I32()); }},
    {"SelectionLeft", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionLeft(); }},
    {"SelectionTop", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionTop(); }},
    {"SelectionRight", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionRight(); }},
    {"SelectionBottom", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionBottom(); }},
    {"GripAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GripAt(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"InsideSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).InsideSelection(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"ResizeSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ResizeSelection(in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"MoveSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).MoveSelection(in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"ClearPolygon", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ClearPolygon(); }},
    {"DrawOutlines", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawOutlines((in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"SaveSelectionToStream", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SaveSelectionToStream(*Ops::Stream(p, in)); }},
    {"LoadSelectionFromStream", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LoadSelectionFromStream(*Ops::Stream(p, in), in.Coord()); }},
    {"PushSelection", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PushSelection(); }},
    {"PopSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PopSelection((in.U8() & 1) != 0, in.Coord()); }},
    {"WantSpecialKey", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).WantSpecialKey(in.U16(), static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"MouseScrolled", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).MouseScrolled(in.Coord(), in.Coord()); }},
    {"AutoScrollToMouse", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).AutoScrollToMouse(); }},
    {"LayerAtPos", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LayerAtPos(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"InsideLayer", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).InsideLayer(in.Coord(), in.Coord(), in.Coord()); }},
    {"LayerResize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LayerResize(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"SetCursor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetCursor(in.Coord()); }},
    {"SetTempCursor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetTempCursor(in.Coord()); }},
    {"RestoreCursor", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).RestoreCursor(); }},
    {"PaintBackgroundTo", [](TViewCallPlayer& p, TCallBytes& in) { TBitmap& b = Ops::HostBitmap(p); const int32_t w = in.U8() % 64, h = in.U8() % 64; TDudarEzView::PaintBackgroundTo(b.Canvas(), &b, static_cast<TIEBackgroundStyle>(in.U8()), in.I32(), in.Coord(), in.Coord(), w, h, in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), static_cast<TBrushStyle>(in.U8() % 8), in.I32(), Ops::WallPaper(p, in), static_cast<TIEWallPaperStyle>(in.U8())); }},
    {"BlitBackBuffer", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).BlitBackBuffer(Ops::Box(in)); }},
    {"DrawVersionText", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawVersionText(); }},
    {"SetInfoText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetInfoText(Ops::Text(in), in.Coord(), in.Coord(), Ops::Text(in)); }},
    {"DrawSelectionMarks", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawSelectionMarks(Ops::HostBitmap(p)); }},
    {"DrawPixelGrid", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawPixelGrid(Ops::HostBitmap(p)); }},
    {"GetBackBufferTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetBackBufferTBitmap(); }},
    {"SetNavigator", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetNavigator(Ops::OtherView(p, in)); }},
    {"UpdateNavigatorRect", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UpdateNavigatorRect(); }},
    {"NavigatorSelectionChanging", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).NavigatorSelectionChanging(nullptr); }},
    {"SmoothScrollTo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SmoothScrollTo(in.Coord(), in.Coord()); }},
    {"SetSmoothScrollDivisor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSmoothScrollDivisor(in.Coord()); }},
    {"DoLayerNotify", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DoLayerNotify(in.Coord(), static_cast<TIELayerEvent>(in.U8())); }},
    {"DoZoomIn", [](TViewCallPlayer& p, TCallBytes& in) { double a0 = in.Ratio(); (void)Ops::View(p).DoZoomIn(a0); }},
    {"DoZoomOut", [](TViewCallPlayer& p, TCallBytes& in) { double a0 = in.Ratio(); (void)Ops::View(p).DoZoomOut(a0); }},
    {"DoMouseInResizingGrip", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DoMouseInResizingGrip(in.Coord()); }},
    {"DoMouseInSel", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DoMouseInSel(); }},
    {"SetFlatScrollBars", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetFlatScrollBars((in.U8() & 1) != 0); }},
    {"SetDrawVersion", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDrawVersion((in.U8() & 1) != 0); }},
    {"SetDudarEzVersion", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDudarEzVersion(Ops::Text(in)); }},
    {"FreeOwnedObject", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).FreeOwnedObject(in.Coord()); }},
    {"CallBitmapChangeEvents", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).CallBitmapChangeEvents(); }},
    {"CallGoingAway", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).CallGoingAway(); }},
    {"SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetBackground(in.I32()); }},
    {"SetDpiX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetDpiX(in.Coord()); }},
    {"SetDpiY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetDpiY(in.Coord()); }},
    {"SetDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetDpi(in.Coord(), in.Coord()); }},
    {"SetCtl3D", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetCtl3D((in.U8() & 1) != 0); }},
    {"SetParentCtl3D", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetParentCtl3D((in.U8() & 1) != 0); }},
    {"ParentCtl3DChanged", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).ParentCtl3DChanged((in.U8() & 1) != 0); }},
    {"WindowSized", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).WindowSized(); }},
    {"SetHasWindow", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetHasWindow((in.U8() & 1) != 0); }},
    {"GetTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetTBitmap(); }},
    {"GetIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetIEBitmap(); }},
    {"GetAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetAlphaChannel(); }},
    {"GetHasAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetHasAlphaChannel(); }},
    {"RemoveAlphaChannel", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).RemoveAlphaChannel((in.U8() & 1) != 0); }},
    {"LockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).LockPaint(); }},
    {"UnlockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).UnlockPaint(); }},
    {"UnlockPaintEx", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).UnlockPaintEx(); }},
    {"ImageChanged", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).ImageChanged(); }},
    {"MouseEnter", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).MouseEnter(); }},
    {"MouseLeave", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).MouseLeave(); }},
    {"WMSetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).WMSetFocus(); }},
    {"WMKillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).WMKillFocus(); }},
    {"SetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).SetFocus(); }},
    {"ClientToPictureX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).ClientToPictureX(in.Coord()); }},
    {"ClientToPictureY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).ClientToPictureY(in.Coord()); }},
    {"PictureToClientX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).PictureToClientX(in.Coord()); }},
    {"PictureToClientY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).PictureToClientY(in.Coord()); }},
    {"LayerZoomFactorX", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIELayerHost&>(Ops::View(p)).LayerZoomFactorX(); }},
    {"LayerZoomFactorY", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIELayerHost&>(Ops::View(p)).LayerZoomFactorY(); }},
    {"Reset", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).Reset(); }},
    {"LayerBitmapReplaced", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); Ops::View(p).LayerBitmapReplaced(l, in.U8() & 1 ? Ops::View(p).GetIEBitmap() : nullptr); }},
    {"AssignProperties", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& from = Ops::Layer(p, in); Ops::Layer(p, in).AssignProperties(from); }},
    {"SaveState", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).SaveState(*Ops::Stream(p, in), (in.U8() & 1) != 0); }},
    {"LoadState", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).LoadState(*Ops::Stream(p, in)); }},
    {"GetWidth", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).GetWidth(); }},
    {"GetHeight", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).GetHeight(); }},
    {"ClientToBitmapX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).ClientToBitmapX(in.Coord()); }},
    {"ClientToBitmapY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).ClientToBitmapY(in.Coord()); }},
    {"BitmapToClientX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).BitmapToClientX(in.Coord()); }},
    {"BitmapToClientY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).BitmapToClientY(in.Coord()); }},
    {"SetBitmap", [](TViewCallPlayer& p, TCallBytes& in) {
       TIELayer& l = Ops::Layer(p, in);
       const uint8_t b = in.U8();
       if (b % 3 == 0) l.SetBitmap(std::make_unique<TIEBitmap>(1 + b % 40, 1 + b % 30, ie24RGB).release(), true);
       else if (b % 3 == 1) l.SetBitmap(Ops::Scratch(p), false);
       else l.SetBitmap(l.Bitmap(), l.OwnsBitmap());  // its own picture again
     }},
    {"ReleaseBitmap", [](TViewCallPlayer& p, TCallBytes& in) {
       // The host takes the picture the layer still shows: it keeps it while the view lives.
       Ops::Keep(p, Ops::Layer(p, in).ReleaseBitmap());
     }},
    {"SetUserData", [](TViewCallPlayer& p, TCallBytes& in) { Ops::Layer(p, in).SetUserData(in.U8() & 1 ? &p : nullptr); }},
    {"SetOwnedUserData", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).SetOwnedUserData(Ops::Bytes(in)); }},
    {"TakeDrawCache", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).TakeDrawCache(); }},
    {"SetDrawCache", [](TViewCallPlayer& p, TCallBytes& in) { Ops::Layer(p, in).SetDrawCache(in.U8() & 1 ? std::make_unique<TIEBitmap>(1 + in.U8() % 40, 1 + in.U8() % 40, ie24RGB) : nullptr); }},
    {"FreeDrawCache", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).FreeDrawCache(); }},
    {"SetText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetText(Ops::Text(in)); }},
    {"SetFormats", [](TViewCallPlayer& p, TCallBytes& in) { std::vector<TIETextFormat> f(in.U8() % 6, Ops::Memo(p).GetCurrentFormat()); for (auto& x : f) x.Height = in.Coord(); Ops::Memo(p).SetFormats(std::move(f)); }},
    {"SetCharFormats", [](TViewCallPlayer& p, TCallBytes& in) { std::vector<int32_t> ix(in.U8() % 8); for (auto& x : ix) x = in.Coord(); Ops::Memo(p).SetCharFormats(std::move(ix)); }},
    {"SetTextBrush", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetTextBrush(TBrush{}); }},
    {"SetBorderPen", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetBorderPen(TPen{}); }},
    {"SetFillBrush", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetFillBrush(TBrush{}); }},
    {"SetAlignment", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetAlignment(in.U8()); }},
    {"SetKeepCanvasColors", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetKeepCanvasColors((in.U8() & 1) != 0); }},
    {"SetShownOnly", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetShownOnly((in.U8() & 1) != 0); }},
    {"SetCollectText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetCollectText((in.U8() & 1) != 0); }},
    {"SetBackgroundBitmap", [](TViewCallPlayer& p, TCallBytes& in) { if (in.U8() & 1) Ops::Memo(p).SetBackgroundBitmap(nullptr); else Ops::Memo(p).SetBackgroundBitmap([&p] { return &Ops::HostBitmap(p); }); }},
    {"SetHeight", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetHeight(in.Coord()); }},
    {"SetVisible", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetVisible((in.U8() & 1) != 0); }},
    {"SetHasParent", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetHasParent((in.U8() & 1) != 0); }},
    {"SetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetFocus(); }},
    {"KillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).KillFocus(); }},
    {"SetCursor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetCursor(in.Coord()); }},
    {"InitFromText", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).InitFromText(); }},
    {"InsertChar", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).InsertChar(static_cast<char>(in.U8())); }},
    {"InsertBlock", [](TViewCallPlayer& p, TCallBytes& in) { const std::string t = Ops::Text(in); std::vector<TIETextFormat> f(in.U8() % 4, Ops::Memo(p).GetCurrentFormat()); Ops::Memo(p).InsertBlock(t, f); }},
    {"DeleteChar", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).DeleteChar(in.Coord()); }},
    {"DeleteSelection", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).DeleteSelection(); }},
    {"ClearSelection", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).ClearSelection(); }},
    {"UpdateSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).UpdateSelection(in.Coord(), static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"SetCharFormat", [](TViewCallPlayer& p, TCallBytes& in) { TIETextFormat f = Ops::Memo(p).GetCurrentFormat(); f.Height = in.Coord(); f.Alignment = in.U8(); Ops::Memo(p).SetCharFormat(in.Coord(), f); }},
    {"CompactFormats", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CompactFormats(); }},
    {"InvalidateMetrics", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).InvalidateMetrics(in.Coord(), in.Coord()); }},
    {"CaretLeft", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CaretLeft(); }},
    {"CaretRight", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CaretRight(); }},
    {"WordLeft", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).WordLeft(); }},
    {"WordRight", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).WordRight(); }},
    {"LineStart", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineStart(); }},
    {"LineEnd", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineEnd(); }},
    {"LineUp", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineUp(); }},
    {"LineDown", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineDown(); }},
    {"PositionAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).PositionAt(in.Coord(), in.Coord()); }},
    {"SetParagraphAlignment", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetParagraphAlignment(in.U8()); }},
    {"GrowSelectionFont", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).GrowSelectionFont(); }},
    {"ShrinkSelectionFont", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).ShrinkSelectionFont(); }},
    {"SetSelectionFont", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetSelectionFont(Ops::Font(in)); }},
    {"SetSelectionBackColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetSelectionBackColor(in.I32()); }},
    {"ToggleSelectionStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).ToggleSelectionStyle(in.Coord()); }},
    {"CopyToClipboard", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CopyToClipboard(); }},
    {"PasteFromClipboard", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).PasteFromClipboard(); }},
    {"WantsKey", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).WantsKey(in.U16()); }},
    {"Cut", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).Cut(); }},
    {"Copy", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).Copy(); }},
    {"Paste", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).Paste(); }},
    {"DoCursorMoved", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).DoCursorMoved(); }},
    {"LayoutAndDraw", [](TViewCallPlayer& p, TCallBytes& in) { TIECanvas c(Ops::HostBitmap(p).Canvas()); const int32_t x = in.Coord(), y = in.Coord(); Ops::Memo(p).LayoutAndDraw(c, x, y, std::min(in.Size(), 1 << 12), std::min(in.Size(), 1 << 10)); }},
    {"PaintBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).PaintBackground(); }},
    {"WantsKey", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).WantsKey(in.U16()); }},
    {"SetText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetText(Ops::Text(in)); }},
    {"SetVisible", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetVisible((in.U8() & 1) != 0); }},
    {"SetHasParent", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetHasParent((in.U8() & 1) != 0); }},
    {"SetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Edit(p).SetFocus(); }},
    {"KillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Edit(p).KillFocus(); }},
    {"SetColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetColor(in.I32()); }},
    {"PaintFrame", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetTransition().PaintFrame(); }},
    {"StepAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetTransition().StepAt(static_cast<uint32_t>(in.I32()), in.Coord(), static_cast<TIETransitionTiming>(in.U8())); }},
    {"SetPanZoom", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetTransition().SetPanZoom(Ops::Scratch(p), Ops::Box(in), Ops::Box(in)); }},
    {"SetStep", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetTransition().SetStep(in.Coord()); }},
    {"LinkComponent", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkComponent(); }},
    {"LinkIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkIEBitmap(); }},
    {"LinkTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkTBitmap(); }},
    {"LinkDpiX", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkDpiX(); }},
    {"LinkDpiY", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkDpiY(); }},
    {"LinkSetDpiX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkSetDpiX(in.Coord()); }},
    {"LinkSetDpiY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkSetDpiY(in.Coord()); }},
    {"LinkBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkBackground(); }},
    {"LinkRegisterBitmapChange", [](TViewCallPlayer& p, TCallBytes& in) { const int32_t h = static_cast<TIEIOViewLink&>(Ops::View(p)).LinkRegisterBitmapChange([&p](bool destroying) { if (!destroying) Ops::Act(p, haPaint); }); if (in.U8() & 1) static_cast<TIEIOViewLink&>(Ops::View(p)).LinkRemoveBitmapChange(h); }},
    {"LinkRemoveBitmapChange", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkRemoveBitmapChange(in.Coord()); }},
    {"LinkUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkUpdate(); }},
    {"LinkImageChange", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkImageChange(); }},
    {"LinkHasParentWindow", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkHasParentWindow(); }},
    {"LinkPostMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkPostMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"LinkPostCall", [](TViewCallPlayer& p, TCallBytes&) { static_cast<TIEIOViewLink&>(Ops::View(p)).LinkPostCall([&p] { Ops::Act(p, haUpdate); }); }},
    {"LinkIsFullView", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkIsFullView(); }},
    {"LinkApplyDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkApplyDpi(in.Coord(), in.Coord()); }},
    {"SetAttachedDudarEz", [](TViewCallPlayer& p, TCallBytes& in) { Ops::View(p).ViewIO().SetAttachedDudarEz(in.U8() & 1 ? static_cast<TIEIOViewLink*>(&Ops::View(p)) : nullptr); }},
    {"ViewBitmapChanged", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ViewBitmapChanged((in.U8() & 1) != 0); }},
    {"SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetBackground(in.I32()); }},
    {"SetNativePixelFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetNativePixelFormat((in.U8() & 1) != 0); }},
    {"Params", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().Params(); }},
    {"SetAborting", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAborting((in.U8() & 1) != 0); }},
    {"ReceiveAcquiredBitmap", [](TViewCallPlayer& p, TCallBytes&) { TIOParamsVals* params = nullptr; (void)Ops::View(p).ViewIO().ReceiveAcquiredBitmap(Ops::Scratch(p), params); }},
    {"ResetAcquireState", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ResetAcquireState(); }},
    {"FireFinishWork", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().FireFinishWork(); }},
    {"GetBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().GetBitmap(); }},
    {"FireProgress", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().FireProgress(nullptr, in.Coord()); }},
    {"UpdateViewDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().UpdateViewDpi(in.Coord(), in.Coord()); }},
    {"DoAcquireBitmap", [](TViewCallPlayer& p, TCallBytes& in) { bool handled = in.U8() & 1; (void)Ops::View(p).ViewIO().DoAcquireBitmap(Ops::Scratch(p), handled); }},
    {"LoadFromFileByExtension", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileByExtension(Ops::Text(in)); }},
    {"LoadFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFile(Ops::Text(in)); }},
    {"SaveToFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFile(Ops::Text(in)); }},
    {"SaveAsSourceConstant", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveAsSourceConstant(Ops::Text(in), Ops::FileType(in), in.U8()); }},
    {"LoadFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileAs(Ops::Text(in), Ops::FileType(in)); }},
    {"LoadFromBuffer", [](TViewCallPlayer& p, TCallBytes& in) { const std::vector<uint8_t> b = in.Bytes(in.U16() % 2048); (void)Ops::View(p).ViewIO().LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()), Ops::FileType(in)); }},
    {"ReadInfoFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFile(Ops::Text(in)); }},
    {"ReadInfoFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFileAs(Ops::Text(in), Ops::FileType(in)); }},
    {"ReadInfoFromStream", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromStream(*Ops::Stream(p, in)); }},
    {"ReadInfoFromStreamAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromStreamAs(*Ops::Stream(p, in), Ops::FileType(in)); }},
    {"SaveToStreamAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamAs(*Ops::Stream(p, in), Ops::FileType(in)); }},
    {"LoadFromFileByExtension", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileByExtension(Ops::WideFileName(p, in)); }},
    {"LoadFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFile(Ops::WideFileName(p, in)); }},
    {"SaveToFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFile(Ops::WideFileName(p, in)); }},
    {"LoadFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileAs(Ops::WideFileName(p, in), Ops::FileType(in)); }},
    {"ReadInfoFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFile(Ops::WideFileName(p, in)); }},
    {"ReadInfoFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFileAs(Ops::WideFileName(p, in), Ops::FileType(in)); }},
    {"LoadFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFile(Ops::FileName(p, in).c_str()); }},
    {"SaveToFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFile(Ops::FileName(p, in).c_str()); }},
    {"LoadFromFileFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileFormat(Ops::FileType(in), Ops::Text(in)); }},
    {"LoadFromStreamFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamFormat(Ops::FileType(in), *Ops::Stream(p, in)); }},
    {"SaveToFileFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileFormat(Ops::FileType(in), Ops::Text(in)); }},
    {"SaveToStreamFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamFormat(Ops::FileType(in), *Ops::Stream(p, in)); }},
    {"LoadFromFileTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileTiff(Ops::Text(in)); }},
    {"LoadFromStreamTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamTiff(*Ops::Stream(p, in)); }},
    {"SaveToFileTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileTiff(Ops::Text(in)); }},
    {"SaveToStreamTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamTiff(*Ops::Stream(p, in)); }},
    {"LoadFromFileGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileGif(Ops::Text(in)); }},
    {"LoadFromStreamGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamGif(*Ops::Stream(p, in)); }},
    {"SaveToFileGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileGif(Ops::Text(in)); }},
    {"SaveToStreamGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamGif(*Ops::Stream(p, in)); }},
    {"LoadFromFileJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileJpeg(Ops::Text(in)); }},
    {"LoadFromStreamJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamJpeg(*Ops::Stream(p, in)); }},
    {"SaveToFileJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileJpeg(Ops::Text(in)); }},
    {"SaveToStreamJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamJpeg(*Ops::Stream(p, in)); }},
    {"LoadFromFilePcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePcx(Ops::Text(in)); }},
    {"LoadFromStreamPcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamPcx(*Ops::Stream(p, in)); }},
    {"SaveToFilePcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePcx(Ops::Text(in)); }},
    {"SaveToStreamPcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPcx(*Ops::Stream(p, in)); }},
    {"LoadFromFileBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileBmp(Ops::Text(in)); }},
    {"LoadFromStreamBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamBmp(*Ops::Stream(p, in)); }},
    {"SaveToFileBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileBmp(Ops::Text(in)); }},
    {"SaveToStreamBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamBmp(*Ops::Stream(p, in)); }},
    {"LoadFromFileIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileIco(Ops::Text(in)); }},
    {"LoadFromStreamIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamIco(*Ops::Stream(p, in)); }},
    {"SaveToFileIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileIco(Ops::Text(in)); }},
    {"SaveToStreamIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamIco(*Ops::Stream(p, in)); }},
    {"LoadFromFileCur", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileCur(Ops::Text(in)); }},
    {"LoadFromStreamCur", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamCur(*Ops::Stream(p, in)); }},
    {"LoadFromFilePng", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePng(Ops::Text(in)); }},
    {"SaveToFilePng", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePng(Ops::Text(in)); }},
    {"SaveToStreamPng", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPng(*Ops::Stream(p, in)); }},
    {"LoadFromFileTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileTga(Ops::Text(in)); }},
    {"LoadFromStreamTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamTga(*Ops::Stream(p, in)); }},
    {"SaveToFileTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileTga(Ops::Text(in)); }},
    {"SaveToStreamTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamTga(*Ops::Stream(p, in)); }},
    {"LoadFromFilePnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePnm(Ops::Text(in)); }},
    {"LoadFromStreamPnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamPnm(*Ops::Stream(p, in)); }},
    {"SaveToFilePnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePnm(Ops::Text(in)); }},
    {"SaveToStreamPnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPnm(*Ops::Stream(p, in)); }},
    {"LoadFromFileWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileWbmp(Ops::Text(in)); }},
    {"LoadFromStreamWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamWbmp(*Ops::Stream(p, in)); }},
    {"SaveToFileWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileWbmp(Ops::Text(in)); }},
    {"SaveToStreamWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamWbmp(*Ops::Stream(p, in)); }},
    {"LoadFromFileJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileJp2(Ops::Text(in)); }},
    {"LoadFromStreamJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamJp2(*Ops::Stream(p, in)); }},
    {"SaveToFileJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileJp2(Ops::Text(in)); }},
    {"SaveToStreamJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamJp2(*Ops::Stream(p, in)); }},
    {"LoadFromFileJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileJ2k(Ops::Text(in)); }},
    {"LoadFromStreamJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamJ2k(*Ops::Stream(p, in)); }},
    {"SaveToFileJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileJ2k(Ops::Text(in)); }},
    {"SaveToStreamJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamJ2k(*Ops::Stream(p, in)); }},
    {"SaveToFilePs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePs(Ops::Text(in)); }},
    {"SaveToStreamPs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPs(*Ops::Stream(p, in)); }},
    {"SaveToFilePdf", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePdf(Ops::Text(in)); }},
    {"SaveToStreamPdf", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPdf(*Ops::Stream(p, in)); }},
    {"LoadFromFileDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileDcx(Ops::Text(in)); }},
    {"LoadFromStreamDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamDcx(*Ops::Stream(p, in)); }},
    {"SaveToFileDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileDcx(Ops::Text(in)); }},
    {"SaveToStreamDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamDcx(*Ops::Stream(p, in)); }},
    {"LoadFromFileCameraRaw", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileCameraRaw(Ops::Text(in)); }},
    {"LoadFromStreamCameraRaw", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamCameraRaw(*Ops::Stream(p, in)); }},
    {"LoadFromFileRawPixels", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileRawPixels(Ops::Text(in)); }},
    {"LoadFromStreamRawPixels", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamRawPixels(*Ops::Stream(p, in)); }},
    {"LoadFromFilePsd", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePsd(Ops::Text(in)); }},
    {"SaveToFilePsd", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePsd(Ops::Text(in)); }},
    {"SaveToStreamPsd", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPsd(*Ops::Stream(p, in)); }},
    {"LoadFromFileMetafile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileMetafile(Ops::Text(in)); }},
    {"LoadFromFileMetafile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileMetafile(Ops::Text(in), in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"ImportMetafile", [](TViewCallPlayer& p, TCallBytes& in) { TMetafile m; const int32_t w = in.Coord(), h = in.Coord(); (void)Ops::View(p).ViewIO().ImportMetafile(m, w, h, in.U8() & 1); }},
    {"LoadFromFileLayersObjects", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileLayersObjects(Ops::Text(in), Ops::FileType(in)); }},
    {"LoadFromStreamLayersObjects", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamLayersObjects(*Ops::Stream(p, in), Ops::FileType(in)); }},
    {"OpenAviFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().OpenAviFile(Ops::Text(in)); }},
    {"LoadAviFrame", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadAviFrame(in.Coord()); }},
    {"CloseAviFile", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().CloseAviFile(); }},
    {"CreatePsFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().CreatePsFile(Ops::Text(in)); }},
    {"SavePsPage", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SavePsPage(); }},
    {"ClosePsFile", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ClosePsFile(); }},
    {"CreatePdfFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().CreatePdfFile(Ops::Text(in)); }},
    {"SavePdfPage", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SavePdfPage(); }},
    {"ClosePdfFile", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ClosePdfFile(); }},
    {"LoadFromUrl", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromUrl(Ops::Text(in)); }},
    {"QueueOnIOThread", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().QueueOnIOThread([] {}); Ops::View(p).ViewIO().WaitForIOThreads(false); }},
    {"QueueLoadOnIOThread", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().QueueLoadOnIOThread([] {}); Ops::View(p).ViewIO().WaitForIOThreads(false); }},
    {"StreamForQueuedLoad", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().StreamForQueuedLoad(*Ops::Stream(p, in)); }},
    {"LoadsInBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().LoadsInBackground(); }},
    {"DeferToDelivery", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().DeferToDelivery([&p] { Ops::Act(p, haUpdate); }); }},
    {"FinishBackgroundLoad", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().FinishBackgroundLoad(); }},
    {"IsIOThreadCaller", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().IsIOThreadCaller(); }},
    {"PostsToView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().PostsToView(); }},
    {"RunLoadWorker", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) (void)Ops::View(p).ViewIO().RunLoadWorker(t, *o, *Ops::Stream(p, in), false); }},
    {"LoadFileFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) (void)Ops::View(p).ViewIO().LoadFileFrame(t, *o, Ops::FileName(p, in)); }},
    {"LoadStreamFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) (void)Ops::View(p).ViewIO().LoadStreamFrame(t, *o, *Ops::Stream(p, in)); }},
    {"SaveFileFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) Ops::View(p).ViewIO().SaveFileFrame(t, *o, Ops::FileName(p, in)); }},
    {"SaveStreamFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); TMemoryStream s; if (const TIOFormatOps* o = IEFormatOps(t)) Ops::View(p).ViewIO().SaveStreamFrame(t, *o, s); }},
    {"CallHandler", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = static_cast<THandlerAction>(in.U8() % haAllActionCount); Ops::View(p).ViewIO().CallHandler([&p, a] { Ops::Act(p, a); }); }},
    {"RunFilter", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = static_cast<THandlerAction>(in.U8() % haAllActionCount); (void)Ops::View(p).ViewIO().RunFilter([&p, a] { Ops::Act(p, a); }); }},
    {"WriteFileSafely", [](TViewCallPlayer& p, TCallBytes& in) { const std::vector<uint8_t> b = Ops::Bytes(in); Ops::View(p).ViewIO().WriteFileSafely(Ops::FileName(p, in), [&b](TStream& s) { s.WriteBuffer(b.data(), static_cast<int64_t>(b.size())); }); }},
    {"MakeProgress", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().MakeProgress(); }},
    {"MakeInfoProgress", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().MakeInfoProgress(); }},
    {"CheckDpi", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().CheckDpi(); }},
    {"AdjustDPI", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().AdjustDPI(); }},
    {"PrepareBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().PrepareBitmap(); }},
    {"UpdateAttached", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().UpdateAttached(); }},
    {"ConvertForWriter", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ConvertForWriter(); }},
    {"BeginStreamHeader", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().BeginStreamHeader(*Ops::Stream(p, in)); }},
    {"EndStreamHeader", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().EndStreamHeader(*Ops::Stream(p, in), in.I32(), Ops::FileName(p, in).c_str()); }},
    {"ReadStreamHeader", [](TViewCallPlayer& p, TCallBytes& in) { int64_t length = 0; (void)Ops::View(p).ViewIO().ReadStreamHeader(*Ops::Stream(p, in), "IETL", length); }},
    {"SetBackgroundColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetBackgroundColor(in.I32()); }},
    {"SetMsgLanguage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetMsgLanguage(static_cast<TMsgLanguage>(in.U8())); }},
    {"SetPreviewsParams", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetPreviewsParams(static_cast<uint32_t>(in.I32())); }},
    {"SetSimplifiedParamsDialogs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetSimplifiedParamsDialogs((in.U8() & 1) != 0); }},
    {"SetOnDoPreviews", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetOnDoPreviews(nullptr); }},
    {"SetStreamHeaders", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetStreamHeaders((in.U8() & 1) != 0); }},
    {"SetPreviewFont", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetPreviewFont(Ops::Font(in)); }},
    {"SetOnIOPreview", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetOnIOPreview(nullptr); }},
    {"SetDialogsMeasureUnit", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetDialogsMeasureUnit(static_cast<TIEDialogsMeasureUnit>(in.U8())); }},
    {"SetAutoAdjustDPI", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAutoAdjustDPI((in.U8() & 1) != 0); }},
    {"SetFilteredAdjustDPI", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetFilteredAdjustDPI((in.U8() & 1) != 0); }},
    {"SetAsyncMode", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAsyncMode((in.U8() & 1) != 0); }},
    {"SetProxyAddress", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SetProxyAddress(u"x"); }},
    {"SetProxyUser", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SetProxyUser(u"x"); }},
    {"SetProxyPassword", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SetProxyPassword(u"x"); }},
    {"SetAbortReason", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAbortReason(Ops::Text(in)); }},
    {"SetStreamedResize", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetStreamedResize(nullptr); }},
    {"SetOnAcquireBitmap", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetOnAcquireBitmap([&p](TObject*, TIEBitmap*, bool& handled) { handled = true; Ops::Act(p, haPaint); }); }},
    {"SetAutoUndo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetAutoUndo((in.U8() & 1) != 0); }},
    {"SetAutoConvertFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetAutoConvertFormat((in.U8() & 1) != 0); }},
    {"SetUndoLimit", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetUndoLimit(in.Coord()); }},
    {"SetUndoLocation", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetUndoLocation(static_cast<TIEBitmapLocation>(in.U8())); }},
    {"SetMsgLanguage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetMsgLanguage(static_cast<TMsgLanguage>(in.U8())); }},
    {"SetPreviewsParams", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetPreviewsParams(static_cast<uint32_t>(in.I32())); }},
    {"SetOnPreview", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewProc().SetOnPreview(nullptr); }},
    {"PreviewFont", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().PreviewFont(); }},
    {"SetPreviewFont", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetPreviewFont(Ops::Font(in)); }},
    {"SetAttachedDudarEz", [](TViewCallPlayer& p, TCallBytes& in) { Ops::View(p).ViewProc().SetAttachedDudarEz(in.U8() & 1 ? &Ops::View(p) : nullptr); }},
    {"SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetBackground(in.I32()); }},
    {"PrepareBitmap", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().PrepareBitmap(static_cast<uint32_t>(in.I32())); }},
    {"AdmitPixelFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().AdmitPixelFormat(static_cast<uint32_t>(in.I32())); }},
    {"SaveUndoCaptioned", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SaveUndoCaptioned(Ops::Text(in), static_cast<TIEUndoSource>(in.U8())); }},
    {"FinishWork", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().FinishWork(); }},
    {"GetViewSelection", [](TViewCallPlayer& p, TCallBytes&) { int32_t x1, y1, x2, y2, n; TIEMask* mask; const TPoint* points; (void)Ops::View(p).ViewProc().GetViewSelection(x1, y1, x2, y2, mask, points, n); }},
    {"BeginImageOperation", [](TViewCallPlayer& p, TCallBytes& in) { TDudarEzProc& proc = Ops::View(p).ViewProc(); TIEBitmap* work = nullptr; std::unique_ptr<TIEBitmap> copy; int32_t x1, y1, x2, y2; TIEMask* mask = nullptr; if (proc.BeginImageOperation(static_cast<uint32_t>(in.I32()), Ops::Text(in), work, copy, x1, y1, x2, y2, mask)) { if (work && (in.U8() & 1)) work->Fill(in.I32()); proc.EndImageOperation(std::move(copy), mask); } }},
    {"EndImageOperation", [](TViewCallPlayer& p, TCallBytes&) { TDudarEzProc& proc = Ops::View(p).ViewProc(); TIEBitmap* work = nullptr; std::unique_ptr<TIEBitmap> copy; int32_t x1, y1, x2, y2; TIEMask* mask = nullptr; if (proc.BeginImageOperation(0, "", work, copy, x1, y1, x2, y2, mask)) proc.EndImageOperation(std::move(copy), mask); }},
    {"UndoAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().UndoAt(in.Coord(), (in.U8() & 1) != 0); }},
    {"SaveRedo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SaveRedo(static_cast<TIEUndoSource>(in.U8())); }},
    {"ClearLastRedo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ClearLastRedo(); }},
    {"Redo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().Redo(); }},
    {"RedoAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().RedoAt(in.Coord()); }},
    {"ClearUndoAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().ClearUndoAt(in.Coord()); }},
    {"ClearUndo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ClearUndo(); }},
    {"ClearRedo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ClearRedo(); }},
    {"ImageResize", [](TViewCallPlayer& p, TCallBytes& in) { const auto [w, h] = Ops::PictureSize(in); (void)Ops::View(p).ViewProc().ImageResize(w, h, in.U8(), in.U8(), in.Coord()); }},
    {"CropRect", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().CropRect(Ops::Box(in)); }},
    {"CropTransparentBorder", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().CropTransparentBorder(); }},
    {"Clear", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().Clear(); }},
    {"Fill", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().Fill(TRGB{in.U8(), in.U8(), in.U8()}); }},
    {"ResampleInto", [](TViewCallPlayer& p, TCallBytes& in) { const auto [w, h] = Ops::PictureSize(in); (void)Ops::View(p).ViewProc().ResampleInto(Ops::Scratch(p), w, h, static_cast<TResampleFilter>(in.U8())); }},
    {"ConvertTo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().ConvertTo(in.Coord(), (in.U8() & 1) != 0); }},
    {"ConvertTo24Bit", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ConvertTo24Bit(); }},
    {"Picture", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Image(p).Picture(); }},
    {"SetPicture", [](TViewCallPlayer& p, TCallBytes& in) { TPicture pic; pic.Bitmap().SetSize(in.U8() % 40, in.U8() % 40); Ops::Image(p).SetPicture(pic); }},
    {"PictureBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Image(p).PictureBitmap(); }},
    {"LinkPictureChange", [](TViewCallPlayer& p, TCallBytes&) { Ops::Image(p).LinkPictureChange(&Ops::View(p), [&p] { Ops::Act(p, haUpdate); }); }},
    {"UnlinkPictureChange", [](TViewCallPlayer& p, TCallBytes&) { Ops::Image(p).UnlinkPictureChange(&Ops::View(p)); }},
};

// The names of kViewOps, for the test of the grammar.
inline constexpr auto kViewOpsGrammarNames = [] {
  std::array<const char*, std::size(kViewOps)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kViewOps[i].Name;
  return names;
}();

// Refusals raise the library's exceptions: a call must end, cleanly or with
// one of them.
inline void PlayViewOp(TViewCallPlayer& p, TCallBytes& in) {
  const TViewOp& op = kViewOps[in.U16() % std::size(kViewOps)];
  static const bool trace = std::getenv("VIEW_CALLS_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "view op %s\n", op.Name);
  try {
    op.Play(p, in);
  } catch (const Exception&) {
  }
}

}  // namespace fuzz


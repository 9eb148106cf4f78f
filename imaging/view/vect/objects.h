#pragma once
// Vector objects drawn over a view's picture: the object record, and the
// view that holds a table of them with the pictures they share.
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/view/view/image_view.h"

class TDrawBudget;

enum TIEVObjectKind : uint8_t {
  ievkNone, ievkLine, ievkBox, ievkEllipse, ievkArc, ievkBitmap, ievkText,
  ievkRuler, ievkPolyline, ievkAngle, ievkMemo, ievkLineLabel, ievkExtended,
};
inline constexpr uint8_t kLastObjectKind = ievkExtended;
// The widest pen an objects file may give (wider ones are read as this):
// wider than any picture the library holds, and still drawn in bounded time.
inline constexpr int32_t kMaxObjectPenWidth = 65536;

enum TIEUnits : uint8_t {
  ieuPIXELS, ieuINCHES, ieuKM, ieuMETERS, ieuCENTIMETERS, ieuMILLIMETERS, ieuMICRONS, ieuNANOMETERS,
};
extern const char* const ObjectUnitNames[8];

// Handles that name no record of the table: the template, the record added
// last, no object (what a search that finds nothing answers) and every
// object (for the operations that can work on all of them). The last two
// differ, so that a search's "nothing" is never taken for "all".
inline constexpr int32_t kTemplateObject = -1, kLastObject = -2, kNoObject = -3, kAllObjects = -4;

struct TIEVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t Intensity = 100;
  std::array<uint8_t, 3> Color{0, 0, 0};  // blue, green, red
};

// A 60-byte font description: height, width, escapement, orientation,
// weight (int32 each), italic, underline, strike-out, charset, four
// precision and pitch bytes, then a 32-byte face name.
using TIELogFont = std::array<uint8_t, 60>;
inline constexpr size_t kLogFontFaceAt = 28;
int32_t LogFontHeight(const TIELogFont& f);
void SetLogFontHeight(TIELogFont& f, int32_t height);
std::string LogFontFace(const TIELogFont& f);
void SetLogFontFace(TIELogFont& f, const std::string& face);

// One character-format record of a memo, kept as its bytes.
using TIETextFormatBytes = std::array<uint8_t, 280>;

struct TIEDPointD {
  double X = 0, Y = 0;
  friend bool operator==(const TIEDPointD&, const TIEDPointD&) = default;
};

class TDudarEzVect;
class TIECanvas;
struct TIEVObject;

// --- Extended objects: the base class, its registry and the owning handle ---
// The base of objects of kind ievkExtended, implemented by registered classes.
class TIEVExtendedObject {
public:
  virtual ~TIEVExtendedObject() = default;
  TDudarEzVect* Owner = nullptr;
  TIEVObject* Record = nullptr;  // the record that holds this instance
  int32_t Handle = -1;
  bool Flag = false;

  // After Owner is set and before a stream load.
  virtual void Initialize() {}
  virtual void SetHandle(int32_t handle) { Handle = handle; }
  virtual void SaveToStream(TStream& stream) { (void)stream; }
  virtual void LoadFromStream(TStream& stream) { (void)stream; }
  // A new instance with the same content.
  virtual std::unique_ptr<TIEVExtendedObject> Clone() const = 0;
  // The mouse over the object, in client coordinates; only a pointer exactly
  // on the object (distance 0) reaches it.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    (void)button, (void)shift, (void)x, (void)y;
  }
  virtual void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    (void)button, (void)shift, (void)x, (void)y;
  }
  virtual void MouseMove(TShiftState shift, int32_t x, int32_t y) { (void)shift, (void)x, (void)y; }
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void KeyDown(uint16_t key, uint32_t shift) { (void)key, (void)shift; }
  // Draws into the mapped box; in the alpha pass every colour stands for opacity.
  virtual void Draw(TIECanvas& dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool drawingAlpha, double zx,
                    double zy) {
    (void)dest, (void)x1, (void)y1, (void)x2, (void)y2, (void)drawingAlpha, (void)zx, (void)zy;
  }
};

// Owns the instance of a record; a copy of the record gets a clone.
class TIEVExtendedHandle {
public:
  TIEVExtendedHandle() = default;
  TIEVExtendedHandle(std::unique_ptr<TIEVExtendedObject> p) : p_(std::move(p)) {}
  TIEVExtendedHandle(const TIEVExtendedHandle& o) : p_(o.p_ ? o.p_->Clone() : nullptr) {}
  TIEVExtendedHandle(TIEVExtendedHandle&&) noexcept = default;
  TIEVExtendedHandle& operator=(const TIEVExtendedHandle& o) {
    if (this != &o) p_ = o.p_ ? o.p_->Clone() : nullptr;
    return *this;
  }
  TIEVExtendedHandle& operator=(TIEVExtendedHandle&&) noexcept = default;
  TIEVExtendedObject* get() const { return p_.get(); }
  TIEVExtendedObject* operator->() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { p_.reset(); }

private:
  std::unique_ptr<TIEVExtendedObject> p_;
};

using TIEVExtendedFactory = std::function<std::unique_ptr<TIEVExtendedObject>()>;
// Appends {name, class}; a later lookup by name finds the first entry.
void RegisterExtendedObjectClass(const std::string& name, const std::type_info& cls, TIEVExtendedFactory factory);
template <typename T>
void RegisterExtendedObjectClass(const std::string& name) {
  RegisterExtendedObjectClass(name, typeid(T), [] { return std::make_unique<T>(); });
}
// A new instance of the class registered under `name` (exact case), or none.
std::unique_ptr<TIEVExtendedObject> CreateExtendedObject(const std::string& name);
// The name of the first entry of the instance's class; empty when none.
std::string ExtendedObjectClassName(const TIEVExtendedObject& object);
int32_t ExtendedObjectClassCount();

// The unit's start-up (clipboard format, empty class list) and shut-down.
void InitVectorObjects();
void DoneVectorObjects();
// The clipboard format of objects, 0 before the start-up.
extern uint32_t IEVectClipboardFormat;

struct TIEVObject {
  int32_t X1 = 0, Y1 = 0, X2 = 63, Y2 = 63;
  TIEVObjectKind Kind = ievkNone;
  int32_t Transparency = 255;
  std::vector<uint8_t> UserData;
  bool KeepAspectRatio = false;
  uint8_t StartShape = 0, EndShape = 0;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TBrushStyle LabelBrushStyle = bsSolid;
  uint8_t LabelPosition = 1, LabelBorder = 1;
  TRect LabelRect{};
  TColor PenColor = 0;
  TPenStyle PenStyle = psSolid;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = bsClear;
  bool Highlight = false;
  double StartAngle = 0, EndAngle = 6.283185307179586;
  int32_t BitmapIndex = -1;
  bool BitmapBorder = false;
  std::optional<std::string> Text;
  std::optional<TIELogFont> Font;
  uint8_t FontQuality = 0;
  uint8_t TextAlign = 0;
  bool TextAutoSize = false;
  bool MemoSingleFormat = true;
  std::vector<TIEDPointD> TextCurve;
  int32_t TextCurveCharRotation = -10;
  bool TextEditable = true;
  std::optional<std::vector<int32_t>> MemoCharFormats;
  std::vector<TIETextFormatBytes> MemoFormats;
  int32_t MemoLineSpacing = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TPenStyle MemoBorderStyle = psSolid;
  int32_t MemoLineHeight = 0;
  bool MemoHasBitmap = false;
  std::array<double, 4> MemoMargins{};
  TBrushStyle MemoTextBrushStyle = bsSolid;
  std::string Name;
  int32_t ID = 0;
  uint8_t Style = 15;  // 1 selectable, 2 movable, 4 resizable, 8 visible
  uint8_t RulerUnit = ieuPIXELS;
  uint8_t RulerType = 2;
  std::vector<TPoint> PolylinePoints;
  TRect PolylineBounds{};
  bool PolylineClosed = false;
  std::array<TPoint, 3> AnglePoints{TPoint{0, 0}, TPoint{50, 0}, TPoint{50, 50}};
  TIEVSoftShadow SoftShadow;
  TRect SavedRect{};  // the corners when a grip drag started (not stored in streams)

  // --- Drawing state and extended instance ---
  TIEVExtendedHandle ExtendedObject;
  // What the last drawing covered, in destination pixels, and its pen width.
  TRect DrawnRect{};
  int32_t DrawnPenWidth = 0;
  // The last drawn polyline points, in unscaled destination coordinates.
  std::vector<TPoint> ScaledPoints;
};

class TIECanvas;  // object editing draws grips through it
class TIEEdit;
class TIETextControl;

// What the mouse does to the objects: bit n = item n.
enum TIEVectInteractItem : uint8_t {
  viArea, viPerimeter, viPutLine, viPutBox, viPutEllipse, viPutBitmap, viPutText, viObjectSelect, viDragLength,
  viPutRuler, viPutPolyline, viPutAngle, viPutMemo, viPutLineLabel, viEditPolyline, viNoClickCreate, viPutExtended,
};
using TIEVectInteract = uint32_t;
constexpr TIEVectInteract VI(TIEVectInteractItem item) { return TIEVectInteract{1} << item; }

struct TIESharedBitmap {
  std::unique_ptr<TIEBitmap> Bitmap;  // none: the entry is free
  int32_t UseCount = 0;
};

// The reason an objects read gives when a handler freed its view meanwhile.
inline constexpr const char kObjectsViewGoneReason[] = "Objects: the view was freed while its objects were read";

class TDudarEzVect : public TDudarEzView {
public:
  explicit TDudarEzVect(TComponent* owner = nullptr);
  ~TDudarEzVect() override;

  // The view's state, read through these getters; what a host may change
  // goes through the setters, which hold each value within its range.
  const std::vector<TIESharedBitmap>& GetSharedBitmaps() const { return SharedBitmaps; }
  bool GetShareBitmaps() const { return ShareBitmaps; }
  void SetShareBitmaps(bool value) { ShareBitmaps = value; }
  double GetScaleFactor() const { return ScaleFactor; }
  double GetUnitsPerPixelX() const { return UnitsPerPixelX; }
  double GetUnitsPerPixelY() const { return UnitsPerPixelY; }
  const std::string& GetObjectsReadError() const { return ObjectsReadError; }
  bool GetUprightRulerLabels() const { return UprightRulerLabels; }
  void SetUprightRulerLabels(bool value) { UprightRulerLabels = value; }
  bool GetAnglesBelow180() const { return AnglesBelow180; }
  void SetAnglesBelow180(bool value) { AnglesBelow180 = value; }
  bool GetObjDrawingDisabled() const { return ObjDrawingDisabled; }
  void SetObjDrawingDisabled(bool value) { ObjDrawingDisabled = value; }
  TIEBitmap* GetObjRenderBuffer() const { return ObjRenderBuffer.get(); }
  int64_t GetObjBlendBandBytes() const { return ObjBlendBandBytes; }
  void SetObjBlendBandBytes(int64_t value) { ObjBlendBandBytes = value; }
  TDrawBudget* GetDrawBudget() const { return DrawBudget; }
  void SetDrawBudget(TDrawBudget* value) { DrawBudget = value; }
  TResampleFilter GetBitmapResampleFilter() const { return BitmapResampleFilter; }
  int32_t GetGripSize() const { return GripSize; }
  void SetGripSize(int32_t value) { setLook(GripSize, std::clamp(value, 1, kMaxGripSize)); }
  // The grips' outline and fill: a width past 1..kMaxGripSize is held
  // there, a style outside the list is solid.
  const TPen& GetGripPen() const { return GripPen; }
  void SetGripPen(const TPen& value);
  const TBrush& GetGripBrush() const { return GripBrush; }
  void SetGripBrush(const TBrush& value);
  uint8_t GetGripShape() const { return GripShape; }
  void SetGripShape(uint8_t value) { setLook(GripShape, value); }
  TIEBitmap* GetObjGripImage() const { return ObjGripImage.get(); }
  bool GetBoxInteriorHits() const { return BoxInteriorHits; }
  void SetBoxInteriorHits(bool value) { BoxInteriorHits = value; }
  bool GetDeferredSelect() const { return DeferredSelect; }
  const TPoint& GetDownPoint() const { return DownPoint; }
  const TPoint& GetDragPoint() const { return DragPoint; }
  bool GetMeasureHintVisible() const { return MeasureHintVisible; }
  // The measure hint's text and box; a hint on show is drawn again with them.
  const TFont& GetMeasureHintFont() const { return MeasureHintFont; }
  void SetMeasureHintFont(const TFont& value);
  const TBrush& GetMeasureHintBrush() const { return MeasureHintBrush; }
  void SetMeasureHintBrush(const TBrush& value);
  int32_t GetFloatDigits() const { return FloatDigits; }
  bool GetObjectsChangedInPress() const { return ObjectsChangedInPress; }
  int32_t GetObjUndoLimit() const { return ObjUndoLimit; }
  void SetObjUndoLimit(int32_t value) { ObjUndoLimit = std::max(value, 0); }
  bool GetObjAutoUndo() const { return ObjAutoUndo; }
  void SetObjAutoUndo(bool value) { ObjAutoUndo = value; }
  TIEVectInteract GetVectorInteraction() const { return VectorInteraction; }
  void SetVectorInteraction(TIEVectInteract value) { VectorInteraction = value; }
  bool GetCenterNewObjects() const { return CenterNewObjects; }
  void SetCenterNewObjects(bool value) { CenterNewObjects = value; }
  bool GetEditNewText() const { return EditNewText; }
  void SetEditNewText(bool value) { EditNewText = value; }
  TIEVObjectKind GetCreatingKind() const { return CreatingKind; }
  uint8_t GetDragGrip() const { return DragGrip; }
  int32_t GetObjectsDragging() const { return ObjectsDragging; }
  int32_t GetPolylineInProgress() const { return PolylineInProgress; }
  int32_t GetAngleInProgress() const { return AngleInProgress; }
  int32_t GetDraggedPolylinePoint() const { return DraggedPolylinePoint; }
  bool GetShowCenterGrip() const { return ShowCenterGrip; }
  void SetShowCenterGrip(bool value) { setLook(ShowCenterGrip, value); }
  // How near a click must come to an object, in view pixels; -1 no limit.
  int32_t GetHitDistanceLimit() const { return HitDistanceLimit; }
  void SetHitDistanceLimit(int32_t value) { HitDistanceLimit = std::clamp(value, -1, kHostCoordLimit); }
  TIEEdit* GetTextEditor() const { return TextEditor.get(); }
  const TRect& GetTextEditorBounds() const { return TextEditorBounds; }
  TIETextControl* GetMemoEditor() const { return MemoEditor.get(); }
  int32_t GetExtendedObjectUnderMouse() const { return ExtendedObjectUnderMouse; }
  bool GetObjAntialias() const { return ObjAntialias; }
  bool GetObjBitmapRendering() const { return ObjBitmapRendering; }
  int32_t GetHideObjects() const { return HideObjects; }
  void SetHideObjects(int32_t value) { HideObjects = value; }
  bool GetFastDrawing() const { return FastDrawing; }
  void SetFastDrawing(bool value) { FastDrawing = value; }
  bool GetFastDrawingActive() const { return FastDrawingActive; }
  bool GetDragTimerEnabled() const { return DragTimerEnabled; }
  int32_t GetDragTimerInterval() const { return DragTimerInterval; }
  bool GetZoomObjectsWidth() const { return ZoomObjectsWidth; }
  int32_t GetFloatPrecision() const { return FloatPrecision; }
  // A polygon's perimeter runs on to the pointer while it is drawn.
  bool GetMeasureToMouse() const { return MeasureToMouse; }
  void SetMeasureToMouse(bool value) { MeasureToMouse = value; }
  bool GetSelectOnMouseDown() const { return SelectOnMouseDown; }
  void SetSelectOnMouseDown(bool value) { SelectOnMouseDown = value; }
  // Objects may be moved past the picture's edges.
  bool GetMoveObjectsOutside() const { return MoveObjectsOutside; }
  void SetMoveObjectsOutside(bool value) { MoveObjectsOutside = value; }
  // A drag from empty space selects the objects inside its box.
  bool GetRectangleSelection() const { return RectangleSelection; }
  void SetRectangleSelection(bool value) { RectangleSelection = value; }
  // 0 a double click ends a polyline, 2 the release; any other value leaves
  // the end to the program.
  uint8_t GetPolylineEndMode() const { return PolylineEndMode; }
  void SetPolylineEndMode(uint8_t value) { PolylineEndMode = value; }
  // Polyline points may lie outside the picture.
  bool GetPolylineOutsideImage() const { return PolylineOutsideImage; }
  void SetPolylineOutsideImage(bool value) { PolylineOutsideImage = value; }


  // -1 the template, -2 the last record, else the record of the handle;
  // nullptr for a handle of no record.
  TIEVObject* ObjectByHandle(int32_t h);
  int32_t AddObjectRecord(const TIEVObject& source);
  int32_t ObjectCount() const { return static_cast<int32_t>(order_.size()); }
  int32_t ObjectRecordCount() const { return static_cast<int32_t>(records_.size()); }
  // Handle of the object drawn at position i.
  int32_t ObjectAt(int32_t i) const { return order_.at(static_cast<size_t>(i)); }
  TIEVObject& TemplateObject() { return template_; }

  void SetObjUserData(int32_t h, std::vector<uint8_t> data);
  void SetObjFont(int32_t h, const TIELogFont& font, TColor color);
  void SetObjBitmapIndex(int32_t h, int32_t index);
  void SetObjBitmap(int32_t h, TIEBitmap* picture);
  void AddPolylinePoint(int32_t h, int32_t x, int32_t y);
protected:

  // The shared pictures.
  std::vector<TIESharedBitmap> SharedBitmaps;
  // No slot below this one is free: a view filling thousands of slots finds
  // each one without walking the ones it filled before.
  size_t sharedFreeFrom_ = 0;
  bool ShareBitmaps = true;
  // Empties the table; a picture a layer shows goes to that layer.
  void clearSharedBitmaps();
  bool HoldsAsItsOwnPart(const TIEBitmap* bitmap) const override;
public:
  void ReleaseSharedBitmap(int32_t index);
  int32_t AllocSharedBitmapSlot();
  // The entry holding a picture equal to `picture`, or -1.
  int32_t FindSharedBitmap(TIEBitmap& picture);
  // The picture of an entry, nullptr for a free or missing one.
  TIEBitmap* GetSharedBitmap(int32_t index);
  // Drops free entries and renumbers the objects' and the template's indexes.
  void CompactSharedBitmaps();

  // Selection.
  // Changed through SelectObject, AddToSelection, UnselectObject, ClearSelection.
  const std::vector<int32_t>& SelectedObjects() const { return selectedObjects_; }
  void AddToSelection(int32_t h);
  bool IsSelected(int32_t h) const;
  // Both tell OnSelectObject; UnselectObject only when h was selected.
  void UnselectObject(int32_t h);
  void ClearSelection();

  void RemoveAllObjects();
protected:

  // Measurement units.
  double ScaleFactor = 1.0;
  double UnitsPerPixelX = 1.0, UnitsPerPixelY = 1.0;
public:
  TIEUnits MUnit() const { return mUnit_; }
  TIEUnits GetMUnit() const { return mUnit_; }
  void SetMUnit(TIEUnits unit);
  void SetScaleFactor(double value);
  void ComputeUnitsPerPixel(TIEUnits unit, double& x, double& y);

  // (0, 0, right, bottom) covering every object's corners.
  TRect ObjectsExtent();

  // The objects stream; the reader replaces every object. False (with
  // ObjectsReadError) when the stream is not one or is damaged.
  void SaveObjectsToStream(TStream& stream);
  bool LoadObjectsFromStream(TStream& stream);
  // The records of the objects stream, uncompressed: every object (handle
  // -3 or -4) or one; the template and -2 write nothing.
  void WriteObjectRecords(TStream& stream, int32_t handle);
  // Reads one record of a stream of `version` ('1'..'Q') and adds its
  // object; its handle, -4 for a group, or -3 (ObjectsReadError says why)
  // for a damaged record. The stream is left after what was read.
  int32_t ReadObjectRecords(TStream& stream, uint8_t version);
  bool LoadObjectsFromFile(const std::string& fileName);
  // A layers stream followed by the objects stream, at position 0.
  void SaveLayersAndObjects(TStream& stream, int32_t imageFormat);
  bool LoadLayersAndObjects(TStream& stream);
  bool LoadLayersAndObjectsFromFile(const std::string& fileName);
protected:
  std::string ObjectsReadError;
public:

  // Draws the objects (handle -1: all) into a picture, scaled 1:1.
  void RenderObjectsToBitmap(TIEBitmap& bitmap, bool antialias, int32_t handle = -1);
  void MergeObjectsIntoImage(bool antialias);
protected:

  // --- Drawing of objects: measures, text, line ends and effects ---
  // Ruler labels turn by half a turn rather than read upside down.
  bool UprightRulerLabels = true;
  // An angle of 180 degrees or more shows 360 minus its value.
  bool AnglesBelow180 = false;
  bool ObjDrawingDisabled = false;
  bool ZoomObjectsWidth = true;
  // Where blended objects are drawn (colours, and their opacity in its
  // alpha plane); kept between paints and made again only when the size
  // needed changes. Empty until an object first needs it.
  std::unique_ptr<TIEBitmap> ObjRenderBuffer;
  // The most bytes a blended object's buffers may take at once: a larger
  // drawing is drawn and blended a horizontal band at a time, each band
  // drawing the object again.
  int64_t ObjBlendBandBytes = int64_t(32) << 20;
  // The work budget drawing the objects counts against, when set: each
  // object's passes over pixels are taken from it before they are made, and
  // once it is spent no more objects are drawn (its reason says why).
  TDrawBudget* DrawBudget = nullptr;
public:
  // The pixels of a w x h canvas an object drawn straight onto it covers:
  // its box grown by its pen, or a polyline's stroke when that is more.
  static int64_t CoveredPixels(const TIEVObject& o, int64_t w, int64_t h);
protected:
  // What drawing the object costs, in the draw budget's units: the pixels it
  // covers and ExtraWork.
  int64_t DrawWork(const TIEVObject& o, int64_t w, int64_t h);
  // Its work beyond the pixels it covers: dashes laid whole, arrow heads, a
  // ruler's ticks and labels, glyphs measured and drawn, characters laid
  // out, the rows a polyline's edges cross.
  int64_t ExtraWork(const TIEVObject& o, int64_t w, int64_t h);
public:
  // Whether the object is blended from buffers even when the others are not.
  static bool NeedsBlend(const TIEVObject& o);
  // What blending the object touches of a canvas of w x h buffer pixels at
  // `scale`: its box grown by its pen, line ends and shadow, or the whole
  // canvas for kinds that may draw beyond their box.
  static TRect BlendArea(const TIEVObject& o, int64_t w, int64_t h, int32_t scale);
  // The passes over each pixel of that area: clearing, the colour and
  // opacity drawings, the blend, and a shadow's blur, which grows with its
  // radius.
  static int64_t BlendPasses(const TIEVObject& o, int32_t scale);
  void SetFloatDigits(int32_t v);
  void SetFloatPrecision(int32_t v);
  // Where a drawing goes: view coordinates (ToView) or bitmap ones, every
  // coordinate times Scale; the alpha pass draws opacity as gray.
  struct TDrawParams {
    bool ToView = false;
    int32_t Scale = 1;
    bool DrawingAlpha = false;
    // Drawn into a buffer that is blended afterwards: pen and brush opaque.
    bool Buffered = false;
    // Objects whose box lies outside the shown picture are not drawn.
    bool CheckVisible = false;
    // The destination's pixels, where effects that change them (highlight)
    // can reach them; none on a target without pixels.
    TIEBitmap* Pixels = nullptr;
    // A buffer that takes pictures as they are, their alpha into its alpha
    // plane, instead of blending them onto the pixels.
    TIEBitmap* PictureTarget = nullptr;
    // When Pixels and PictureTarget hold one band of the drawing: where
    // their top-left pixel lies in it, and the size of the whole drawing.
    int32_t OriginX = 0, OriginY = 0;
    int32_t FullWidth = 0, FullHeight = 0;
    // What a picture object needs made before it is copied (a true-colour
    // copy, a filtered stretch), kept from band to band.
    struct TKeptPicture {
      bool Made = false;
      bool Stretched = false;  // already at the box's size
      std::unique_ptr<TIEBitmap> Bitmap;  // none: the shared picture itself
    };
    TKeptPicture* KeptPicture = nullptr;
  };
  // Draws one object; false when it is hidden or drawing is disabled.
  bool DrawObject(TIEVObject& o, int32_t handle, TIECanvas& c, const TDrawParams& p);
  int32_t ObjToViewX(int32_t x, bool toView, int32_t scale);
  int32_t ObjToViewY(int32_t y, bool toView, int32_t scale);
  int32_t ZoomedPenWidth(const TIEVObject& o, double zx, double zy) const;
  void PolylineScale(const TIEVObject& o, double& sx, double& sy) const;
  void DrawLineEnd(TIECanvas& c, TRect& drawn, int32_t length, int32_t width, uint8_t shape, int32_t x1, int32_t y1,
                   int32_t x2, int32_t y2);
  // ANDs the pixels of the box (edges included) with `color`, blended by
  // `opacity`.
  static void HighlightRect(TIEBitmap& dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor color,
                            int32_t opacity);
  // L: the length in units, or -1 to measure the mapped ends.
  void DrawRuler(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const std::optional<TIELogFont>& font,
                 double ix, double iy, uint8_t rulerType, int32_t penWidth, TColor penColor, uint8_t unit, double l,
                 TRect& drawn);
  void DrawAngle(TIECanvas& c, const std::array<TPoint, 3>& points, const std::optional<TIELogFont>& font, double ix,
                 double iy, int32_t scale, bool toView, TRect& drawn, int32_t penWidth, TColor penColor);
  void DrawLineLabel(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIEVObject& o, double zx, double zy,
                     bool toView, int32_t scale, TRect& drawn);
  void DrawTextObject(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIEVObject& o, int32_t handle,
                      double zx, double zy, bool drawingAlpha, TRect& drawn);
  // A picture object's picture stretched into the box with its alpha, or
  // the crossed placeholder when it has none; a border of `pw` rounds
  // inside the box.
  void DrawBitmapObject(TIEVObject& o, TIECanvas& c, const TDrawParams& p, int32_t pw, int32_t x1, int32_t y1,
                        int32_t x2, int32_t y2);
protected:
  // Filter that stretches pictures into their boxes (none while objects
  // are dragged); setting it repaints.
  TResampleFilter BitmapResampleFilter = rfNone;
public:
  void SetBitmapResampleFilter(TResampleFilter value);
  // Setters of the objects' properties and of the view's units; each
  // repaints unless it sets the template (-1).
  void SetObjFont(int32_t h, const TFont& font);
  // Keeps the first `length` bytes of the object's data (zeros added).
  void SetObjUserDataLen(int32_t h, int32_t length);
  // No icons exist here: the object gets a blank width x height picture.
  void SetObjBitmapFromIcon(int32_t h, const std::string& iconName, int32_t width, int32_t height);
  void SetZoomObjectsWidth(bool value);
  void SetDpiX(int32_t v) override;
  void SetDpiY(int32_t v) override;
  // The label of a ruler of length `l` in `unit` and of an angle of `degrees`.
  std::string RulerLabel(double l, uint8_t unit);
  std::string AngleLabel(double degrees);

  // ===================== object editing: hit tests, grips, selection, events, undo =====================
  // Hit testing (bitmap pixels). A negative distance: the object has no
  // geometry to hit. `segments` caps the outline pieces measured, so that a
  // test over many objects shares one bound on its work.
  double ObjectDistance(const TIEVObject& o, int32_t x, int32_t y, int64_t segments = kIEHitTestSegments);

  // The nearest visible object to the point, -3 for none; ties go to the
  // object drawn on top.
  int32_t FindObjectAt(int32_t x, int32_t y, bool onlySelectable, double& distance);
  int32_t FindObjectAtViewPoint(int32_t x, int32_t y, double& distance);
  bool PointOnGrip(int32_t gx, int32_t gy, int32_t x, int32_t y) const;
protected:

  // Grips and rubber bands, drawn on a canvas in view pixels.
  int32_t GripSize = 5;
  TPen GripPen;
  TBrush GripBrush;
  uint8_t GripShape = 1;  // 0 square, 1 round
  bool ShowCenterGrip = false;
  std::unique_ptr<TIEBitmap> ObjGripImage;  // replaces the drawn grips when set
  int32_t HitDistanceLimit = -1;
  bool MeasureToMouse = true;
  bool BoxInteriorHits = false;
public:
  void DrawGrip(TCanvas& canvas, TIECanvas& iecanvas, int32_t x, int32_t y, int32_t kind);
  void DrawObjectGrips(TCanvas& canvas, const TIEVObject& o);
  void DrawSelectionGrips(TCanvas& canvas);
  // Inverting figures between DownPoint and DragPoint: drawn twice they vanish.
  void DrawRubberLine(TCanvas& canvas);
  void DrawRubberBox(TCanvas& canvas);
  void DrawRubberEllipse(TCanvas& canvas);
  // The object's corners in view pixels (a picture covers its last pixel).
  void ObjectViewCorners(const TIEVObject& o, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
  // The polyline's points in view pixels.
  std::vector<TPoint> PolylineViewPoints(const TIEVObject& o);

  // Selection.
  // Adds h (-2 the newest) and tells OnSelectObject, also when h was
  // already selected or cannot be.
  void SelectObject(int32_t h);
  // ClearSelection, then a repaint.
  void UnselectAll();
  // Index in selectedObjects_ of the first object with a grip under the
  // view point, else -4 and grip 0.
  int32_t GripAt(int32_t x, int32_t y, uint8_t& grip);
  using TDudarEzView::GripAt;  // the selection's grips
  void SelectObjectAtPoint(bool shift, int32_t x, int32_t y, bool atMouseDown);
  // Adds object h, or with kAllObjects or kNoObject (-3, as stored files
  // and the objects writer take it) every object, when its corners lie
  // inside l..r x t..b.
  void SelectObjectsInRect(int32_t h, int32_t l, int32_t t, int32_t r, int32_t b);
  void ResizeObjectByGrip(int32_t h, int32_t dx1, uint8_t grip, bool keepAspect, int32_t dy2, int32_t dx2,
                          int32_t dy1);
  void MoveObject(int32_t h, int32_t dx, int32_t dy);
  TRect SelectionBoundsRect();
  int32_t PolylinePointAt(int32_t x, int32_t y);
  int32_t PolylineSegmentAt(int32_t x, int32_t y);
  void NormalizePolyline(TIEVObject& o);
  // Removes a point; false (nothing changed) when the polyline would keep
  // fewer than two.
  bool RemovePolylinePoint(int32_t h, int32_t index);
  // Inserts a point after point `segment`, under the view point (x, y).
  bool InsertPolylinePoint(int32_t h, int32_t segment, int32_t x, int32_t y);
protected:
  bool DeferredSelect = false;
  bool SelectOnMouseDown = true;
  // The press point and the moving end of a rubber band, view pixels.
  TPoint DownPoint{}, DragPoint{};

  // Measure hint.
  bool MeasureHintVisible = false;
  TPoint MeasureHintPos{};
  TFont MeasureHintFont;
  TBrush MeasureHintBrush;
  TColor MeasureHintBorder1 = 0xFFFFFF, MeasureHintBorder2 = 0x808080;
  double LastMeasure = 0;
  int32_t FloatPrecision = 15, FloatDigits = 2;
  std::unique_ptr<TBitmap> MeasureHintBitmap;
public:
  TEventHandler<void(TObject* sender, std::string& text, double value)> OnMeasureHint;
  void ShowMeasureHint(TCanvas& canvas, int32_t x, int32_t y);
  void HideMeasureHint(TCanvas& canvas);
  // The measured value and the hint's text; false when nothing is measured.
  bool MeasureHintText(int32_t x, int32_t y, double& value, std::string& text);

  // Events: a change batch opens with DoBeforeVectorialChanged (fired once)
  // and closes with DoVectorialChanged.
  TEventHandler<void(TObject*)> OnVectorialChanged, OnBeforeVectorialChanged;
  TEventHandler<void(TObject*, int32_t)> OnNewObject, OnUserSelectObject, OnUserDeselectObject, OnObjectClick,
      OnObjectDblClick, OnObjectOver;
  // The selection changed; SelectedObjects tells what it holds now.
  TEventHandler<void(TObject*)> OnSelectObject;
  TEventHandler<void(TObject*, int32_t, uint8_t, int32_t&, int32_t&)> OnObjectMoveResize;
  // Each is false when the handler freed the view: the caller returns at once.
  virtual bool DoVectorialChanged();
  virtual bool DoObjectMoveResize(int32_t h, uint8_t grip, int32_t& offsetX, int32_t& offsetY);
  virtual bool DoObjectClick(int32_t h);
  virtual bool DoObjectDblClick(int32_t h);
  virtual bool DoObjectOver(int32_t h);
  virtual bool DoBeforeVectorialChanged();
  virtual bool DoNewObject(int32_t h);
  virtual bool DoUserSelectObject(int32_t h);
  virtual bool DoUserDeselectObject(int32_t h);
protected:
  bool BeforeChangeFired = false;
  bool ObjectsChangedInPress = false, UndoSavedInPress = false;
public:

  // Undo snapshots of the objects, each a whole objects stream, oldest first.
  enum TIEVUndoMode : uint8_t { ieumSeparated, ieumShared };
  TIEVUndoMode GetObjUndoMode() const { return ObjUndoMode; }
  void SetObjUndoMode(TIEVUndoMode value) { ObjUndoMode = value <= ieumShared ? value : ieumSeparated; }
protected:
  int32_t ObjUndoLimit = 1;
  bool ObjAutoUndo = false;
  TIEVUndoMode ObjUndoMode = ieumSeparated;
public:
  void SaveObjectsUndo();
  void PushObjectsUndo();
  void DropLastObjectsUndo();
  void ClearObjectsUndo();
  int32_t ObjectsUndoCount() const { return static_cast<int32_t>(objectsUndo_.size()); }
  TMemoryStream& ObjectsUndoAt(int32_t i) { return *objectsUndo_.at(static_cast<size_t>(i)); }
  // Discards the snapshot taken by a press that changed nothing.
  void DiscardPressUndo();

  // Copying into another view; each picture object gets its own picture there.
  int32_t CopyObjectTo(int32_t h, TDudarEzVect& dest);
  void CopyObjectsTo(TDudarEzVect& dest);
  // The view and, from another vector view, all its objects (each picture
  // copied) and its scale; nullptr clears both. A plain view gives its
  // picture only and leaves the objects.
  void AssignView(TDudarEzView* source) override;
  void AssignVect(TDudarEzVect* source);
  TFontStyles GetObjFontStyle(int32_t h);
  // Ends any creation, drag or text editing in progress.
  virtual void CancelInteraction();
  // A new size ends what the mouse was doing.
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  // Esc ends an edit in place, F2 edits the first selected text or memo;
  // then the view's keys, and a single selected extended object gets the key.
  void KeyDown(uint16_t& key, TShiftState shift) override;
  // The dialog-code query: arrow keys and characters come to the view.
  static constexpr int32_t WMGetDlgCode() { return 0x81; }
  // A view interaction leaves on only the area, perimeter and no-click
  // modes of VectorInteraction.
  void SetMouseInteract(TIEMouseInteract value) override;
  // A rubber band's moving end follows the scrolled picture.
  void MouseScrolled(int32_t dx, int32_t dy) override;
  // A copy of `picture` (nullptr: none) replaces the drawn grips; the grips'
  // hit size becomes half its larger side.
  void SetObjGripImage(TIEBitmap* picture);
protected:

  // Mouse editing (object_mouse.cpp): the view's own handling first, then
  // what VectorInteraction asks for. Coordinates are client coordinates.
  TIEVectInteract VectorInteraction = 0;
  bool CenterNewObjects = false, MoveObjectsOutside = true, RectangleSelection = true, EditNewText = true;
  uint8_t PolylineEndMode = 0;  // 0 a double click ends, 2 the release ends, other values the program
  bool PolylineOutsideImage = false;
  TIEVObjectKind CreatingKind = ievkNone;
  TPoint DragOffset{};
  uint8_t DragGrip = 0;
  bool DoubleClickSeen = false;
  int32_t ObjectsDragging = 0;
  int32_t PolylineInProgress = -1, AngleInProgress = -1;
  TPoint LastPolylinePoint{};
  int32_t DraggedPolylinePoint = -1, InsertPolylineSegment = -1;
  TPoint LastMousePos{};
public:
  int32_t TextEditObject() const { return textEditObject_; }
  // Names the object BeginTextEdit edits; an edit in progress ends first.
  void SetTextEditObject(int32_t handle);
  TEventHandler<void(TObject*, double)> OnDragLenEnd;
  TEventHandler<void(TObject*)> OnActivateTextEdit, OnDeactivateTextEdit;
  void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  void MouseMove(TShiftState shift, int32_t x, int32_t y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) override;
  // Previews of a ruler or an angle being drawn.
  void DrawRulerInProgress(TCanvas& canvas);
  void DrawAngleInProgress(TCanvas& canvas);
  // The measured area and perimeter of the view's selection, in units.
  double SelectionArea();
  double SelectionPerimeter();
  virtual void BeginTextEdit();
  virtual void EndTextEdit();
  bool IsTextEditing() const { return textEditObject_ >= 0; }
protected:
  // The in-place editors: a one-line edit over a text object (placed at
  // TextEditorBounds, client pixels) and the text control over a memo. The
  // host types into them; their events bring the changes and keys here.
  std::unique_ptr<TIEEdit> TextEditor;
  TRect TextEditorBounds{};
  std::unique_ptr<TIETextControl> MemoEditor;
public:
  TEventHandler<void(TObject*, uint16_t&, TShiftState)> OnTextKeyDown;
  // Places and formats the editor over the edited object; it follows
  // every update of the view and every zoom and scroll.
  virtual void UpdateTextEditor();
  void Update() override;
  void ViewChanged(int32_t change) override;
  // The editors' events, wired when an edit begins: the text edit's
  // changes and keys, and the memo control's keys. OnTextKeyDown hears
  // each key first, with the editor as its sender.
  void TextEditorChanged();
  void TextEditorKeyDown(uint16_t& key, TShiftState shift);
  void MemoEditorKeyDown(uint16_t& key, TShiftState shift);
  // The host tells that the view's window took or lost the focus; while an
  // object is edited the focus goes on to its shown editor.
  void WMSetFocus() override;
  void WMKillFocus() override;
protected:

  // --- Extended objects under the mouse, measure hint refresh, memo caret event ---
  // The extended object the pointer was last exactly on, -1 none.
  int32_t ExtendedObjectUnderMouse = -1;
public:
  // Hides and shows the hint again; -1000000 keeps its position.
  void RefreshMeasureHint(int32_t x, int32_t y);
  // The memo editor's caret event; setting it creates the editor so the
  // handler is there when editing starts.
  void SetOnTextEditCursorMoved(TEventHandler<void(TObject*)> handler);
  TEventHandler<void(TObject*)> GetOnTextEditCursorMoved() const;

  // ===================== end of object editing =====================

  // ===================== objects on screen =====================
  // Before and after each object is drawn (also in the alpha pass, where
  // every colour stands for opacity); `handled` set before the drawing
  // leaves the object to the handler. `destRect` is the mapped box.
  using TIEDrawObjectEvent = TEventHandler<void(TObject* sender, int32_t hobj, TIECanvas& destination,
                                                const TRect& destRect, bool drawingAlpha, bool& handled)>;
  TIEDrawObjectEvent OnBeforeDrawObject, OnAfterDrawObject;
protected:
  bool ObjAntialias = true;
public:
  void SetObjAntialias(bool value);
protected:
  // Without the anti-aliased library: every object is drawn through the
  // blending buffer, so that it keeps its transparency (and, when asked,
  // drawn at twice the size and reduced, for smooth edges).
  bool ObjBitmapRendering = false;
public:
  virtual void SetObjBitmapRendering(bool value);
protected:
  // Non-zero: the view is painted without objects and grips.
  int32_t HideObjects = 0;
  // While both are set, objects are drawn straight onto the view, without
  // buffers and anti-aliasing, so that a drag keeps up with the pointer.
  bool FastDrawing = true, FastDrawingActive = false;
  // The host calls DragTimerTick every DragTimerInterval ms while
  // DragTimerEnabled is set.
  bool DragTimerEnabled = false;
  int32_t DragTimerInterval = 50;
public:
  void DragTimerTick();
  // Draws the objects in order (handle -1: all, else that one) onto a
  // 24-bit bitmap: in view coordinates with the zoom, skipping those out of
  // sight, or with `inBitmapCoords` at 1:1. `supersample` asks for drawing
  // at twice the size where objects go through the blending buffer.
  void RenderObjects(TIEBitmap& dest, bool inBitmapCoords, int32_t handle, bool supersample = false);
  // The objects, the selection's grips and the points of an edited polyline.
  void PaintObjects(TIEBitmap& dest);
  void DrawPolylineEditPoints(TCanvas& canvas);
  void DrawViewToBitmap(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                        bool paintBackground, bool drawExtras) override;
  void Paint() override;

private:
  void drawByKind(TIEVObject& o, int32_t handle, TIECanvas& c, const TDrawParams& p, int32_t x1, int32_t y1,
                  int32_t x2, int32_t y2, int32_t pw, double zx, double zy, int32_t scale);
  // The gray opacity pass of a blended object, kept like ObjRenderBuffer.
  std::unique_ptr<TIEBitmap> objOpacityBuffer_;
  // Whether an object is being drawn in the two buffers above.
  bool objBuffersBusy_ = false;
  // One object straight onto `dest`, or drawn into the buffer at `scale`
  // times the size and blended onto `dest` by its opacity.
  // Both false when a drawing handler gave `dest` new storage.
  bool renderObjectDirect(TIEBitmap& dest, TIEVObject& o, int32_t handle, bool toView);
  bool renderObjectBuffered(TIEBitmap& dest, TIEVObject& o, int32_t handle, bool toView, int32_t scale);
  bool hasPicture(const TIEVObject& o);
  bool primaryButtonHeld();
  // ===================== end of objects on screen =====================

private:
  friend class TObjectsStreamReader;
  // The outline pieces a hit test of the object would measure in full.
  static int64_t hitTestDemand(const TIEVObject& o);
  std::vector<std::unique_ptr<TMemoryStream>> objectsUndo_;  // object editing
  TPoint pressPoint_{};                                      // object editing: the raw press point
  bool rubberShown_ = false;                                 // object editing: a rubber band is on the window
  bool polylinePointMoved_ = false;                          // object editing: this press dragged a point
  TCanvas* windowCanvas();                                   // object editing: what the window shows, if painted
  void eraseRubber(void (TDudarEzVect::*draw)(TCanvas&));
  void drawRubber(void (TDudarEzVect::*draw)(TCanvas&));
  void repaintNow();
  bool destroying_ = false;                   // object editing: the view is going away
  // `handle` names the object, for its font style.
  int32_t textWidthInObjectFont(const TIEVObject& o, const std::string& text, int32_t handle);
  void dropAll();
  TIEVObject template_;
  std::vector<std::unique_ptr<TIEVObject>> records_;  // by handle; a removed one stays
  std::vector<int32_t> selectedObjects_;
  TIEUnits mUnit_ = ieuPIXELS;
  int32_t textEditObject_ = -1;
  // The object `handle` is still the record `o` (an event may have removed it).
  bool stillHeld(const TIEVObject& o, int32_t handle) {
    return handle < 0 || (handle < ObjectRecordCount() && records_[static_cast<size_t>(handle)].get() == &o);
  }
  std::vector<int32_t> order_;
};

bool IsObjectsStream(TStream& stream);

// Lets the processing component's undo save and restore the objects of a
// vector view (the view start-up installs it).
void IEInstallObjectUndoHooks();
// Object editing helpers: placed angle points before the first unplaced one
// (x = -1000000), and the rectangle centred on an angle's vertex.
inline constexpr int32_t kUnplacedAnglePoint = -1000000;
int32_t CountAnglePoints(const std::array<TPoint, 3>& points);
TRect IEAngleBounds(const std::array<TPoint, 3>& points);
// A polygon selection's points, polygons separated by x = kPolygonSeparator.
inline constexpr int32_t kPolygonSeparator = 0xFFFFF;
// Length in units: closed polygons, the last one open while `drawing`; with
// `toMouse`, the segment from the last point to the mouse too.
double IEPolygonSelectionPerimeter(std::span<const TPoint> points, bool drawing, double unitsX, double unitsY,
                                   const TPoint* toMouse);
// Area in units of the closed polygons, their signed areas summed first.
double IEPolygonSelectionArea(std::span<const TPoint> points, double unitsX, double unitsY);
bool IsLayersAndObjectsStream(TStream& stream);

class TIECanvas;
// Draws one object through the facade, in bitmap coordinates. The canvas is
// the caller's: a drawing handler must leave it, and what it draws on, alive.
void RenderObject(TDudarEzVect& view, TIECanvas& canvas, const TIEVObject& object);

#pragma once
// One layer of a view: a picture with the properties that say where and how
// it is drawn. Layer 0 of a view is the background picture; the others are
// drawn over it in order. Readers that make layers without a view (the
// Photoshop reader) create them without a host.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "platform/classes.h"
#include "platform/types.h"

class TIELayer;

// What a layer needs of the view that holds it: the view's coordinate
// conversions and zoom, and word of a picture replaced through the layer.
class TIELayerHost {
public:
  virtual ~TIELayerHost() = default;
  virtual int32_t ClientToPictureX(int32_t x) = 0;
  virtual int32_t ClientToPictureY(int32_t y) = 0;
  virtual int32_t PictureToClientX(int32_t x) = 0;
  virtual int32_t PictureToClientY(int32_t y) = 0;
  virtual double LayerZoomFactorX() = 0;  // zoom / 100
  virtual double LayerZoomFactorY() = 0;
  // `layer` shows another picture; `former` is still alive during the call.
  virtual void LayerBitmapReplaced(TIELayer& layer, TIEBitmap* former) { (void)layer, (void)former; }
  // True when `bitmap` is the alpha channel of a picture the host holds, or
  // a layer's draw cache: it lives and goes with its holder, so no layer may
  // show it.
  virtual bool HoldsAsItsOwnPart(const TIEBitmap* bitmap) const { (void)bitmap; return false; }

protected:
  friend class TIELayer;
  // True when a layer other than `layer` owns `bitmap`: a second owner would
  // free it twice.
  virtual bool AnotherLayerOwns(const TIELayer& layer, const TIEBitmap* bitmap) const {
    (void)layer, (void)bitmap;
    return false;
  }
  // `layer` has come to own its picture: what other layers show of it (its
  // alpha channel) now goes with it.
  virtual void LayerTookPicture(TIELayer& layer) { (void)layer; }
  // `layer` gives up the picture it owned; another layer may still show it.
  virtual void LayerReleasesPicture(TIELayer& layer, std::unique_ptr<TIEBitmap> picture);
};

struct TIEMagnify {
  bool Enabled = false;
  double Rate = 2.0;
  uint8_t Shape = 0;   // 0 rectangle, 1 ellipse
  uint8_t Source = 1;  // 0 layer 0's pixels, 1 the view as drawn so far
  friend bool operator==(const TIEMagnify&, const TIEMagnify&) = default;
};

// The ranges a layer's values are held in wherever a host or a file sets them
// (the layer's setters, the state record, the layers stream), so that drawing
// never meets a NaN or a value its arithmetic cannot carry.
// A rotation in degrees: finite angles as they are; NaN and infinities give 0.
double IELayerRotation(double angle);
// A rotation centre as a share of the layer's size: -2^29..2^29; NaN gives
// 0, the corner (as a NaN centre has always been drawn).
double IELayerRotationCentre(double share);
// 0 (clear)..255 (opaque).
int32_t IELayerTransparency(int64_t transparency);
// 0..10,000 (the view's greatest zoom as a factor); below 1 draws no
// magnifier; NaN gives 2.
double IELayerMagnifyRate(double rate);

using TIEGuid = std::array<uint8_t, 16>;
// A new random identifier (version 4).
TIEGuid IENewGuid();

class TIELayer : public TObject {
public:
  // A layer with its own empty picture.
  explicit TIELayer(TIELayerHost* owner = nullptr);
  // A layer with a new picture of `shapeOf`'s size, pixel format and storage
  // (its pixels are not copied); nullptr gives an empty one.
  TIELayer(TIELayerHost* owner, TIEBitmap* shapeOf);
  // A layer that takes `bitmap` as its own picture.
  TIELayer(TIELayerHost* owner, std::unique_ptr<TIEBitmap> bitmap);
  ~TIELayer() override;
  TIELayer(const TIELayer&) = delete;
  TIELayer& operator=(const TIELayer&) = delete;
  const char* ClassName() const override { return "TIELayer"; }

  void Reset();
  // Copies the drawing properties and the picture; not the rotation, the
  // identifier, the ownership of user data or the drawing cache.
  void AssignProperties(TIELayer& source);
  // The layer state record at the stream's position; its first field is the
  // record's length, so a reader can skip records it does not want.
  void SaveState(TStream& stream, bool withBitmap);
  // Reads a record written by SaveState; a record that ends early raises
  // EReadError and leaves the fields read so far. Values are held in the
  // ranges their setters hold.
  void LoadState(TStream& stream);

  int32_t GetWidth();
  int32_t GetHeight();
  // Whole multiples of 360 degrees are stored as 0; held by IELayerRotation.
  void SetRotation(double angle);

  int32_t ClientToBitmapX(int32_t x);
  int32_t ClientToBitmapY(int32_t y);
  int32_t BitmapToClientX(int32_t x);
  int32_t BitmapToClientY(int32_t y);

  // --- the picture ---
  TIEBitmap* Bitmap() const { return bitmap_; }
  bool OwnsBitmap() const { return ownedBitmap_ != nullptr; }
  TIEBitmap* GetBitmap() const { return bitmap_; }
  bool GetOwnsBitmap() const { return ownedBitmap_ != nullptr; }
  // Uses `bitmap` from now on; with `owns` the layer frees it. A previously
  // owned picture is freed unless it is `bitmap` itself, which stays owned
  // whatever `owns` says. The alpha channel of the owned picture, or of one
  // the owner holds, is refused (nothing changes): it would be freed with its
  // picture. A picture another layer owns is shown without owning it; no
  // picture (nullptr) gives the layer an empty one of its own.
  void SetBitmap(TIEBitmap* bitmap, bool owns);
  // Hands over an owned picture (nullptr when the layer does not own one);
  // the layer keeps using it without owning it.
  std::unique_ptr<TIEBitmap> ReleaseBitmap();

  // --- user data: a caller's pointer, or a block the layer owns ---
  void* UserData() const { return userData_; }
  int32_t UserDataLen() const { return userDataLen_; }
  void* GetUserData() const { return userData_; }
  int32_t GetUserDataLen() const { return userDataLen_; }
  // A caller's pointer, not owned (UserDataLen 0).
  void SetUserData(void* data);
  // A copy of `bytes` that the layer owns (UserDataLen = its size).
  void SetOwnedUserData(std::span<const uint8_t> bytes);

  // The alpha channel combined with the mask layer above, kept by the
  // renderer between paints; owned by the layer.
  TIEBitmap* DrawCache() const { return drawCache_.get(); }
  std::unique_ptr<TIEBitmap> TakeDrawCache() { return std::move(drawCache_); }
  void SetDrawCache(std::unique_ptr<TIEBitmap> cache) { drawCache_ = std::move(cache); }
  void FreeDrawCache() { drawCache_.reset(); }

  // --- drawing properties: each setter holds its value in the range that
  // the state record and the layers stream hold too ---
  TIELayerHost* GetOwner() const { return owner_; }
  // The drawn size; 0 draws the picture's own (GetWidth, GetHeight).
  int32_t GetDrawnWidth() const { return width_; }
  int32_t GetDrawnHeight() const { return height_; }
  void SetWidth(int64_t value);   // 0..2^29; below zero is 0
  void SetHeight(int64_t value);  // 0..2^29; below zero is 0
  double GetRotation() const { return rotationAngle_; }
  double GetRotationCenterX() const { return rotationCenterX_; }
  double GetRotationCenterY() const { return rotationCenterY_; }
  void SetRotationCenterX(double share) { rotationCenterX_ = IELayerRotationCentre(share); }
  void SetRotationCenterY(double share) { rotationCenterY_ = IELayerRotationCentre(share); }
  bool GetVisible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  bool GetShowFrame() const { return showFrame_; }
  void SetShowFrame(bool value) { showFrame_ = value; }
  int32_t GetTransparency() const { return transparency_; }
  void SetTransparency(int64_t value) { transparency_ = IELayerTransparency(value); }
  // The top-left corner in picture pixels, -2^29..2^29.
  int32_t GetPosX() const { return posX_; }
  int32_t GetPosY() const { return posY_; }
  void SetPosX(int64_t value);
  void SetPosY(int64_t value);
  bool GetCropped() const { return cropped_; }
  void SetCropped(bool value) { cropped_ = value; }
  bool GetLocked() const { return locked_; }
  void SetLocked(bool value) { locked_ = value; }
  bool GetSelectable() const { return selectable_; }
  void SetSelectable(bool value) { selectable_ = value; }
  const TIEMagnify& GetMagnify() const { return magnify_; }
  // The rate held by IELayerMagnifyRate; shape and source as given.
  void SetMagnify(const TIEMagnify& value);
  uint8_t GetOperation() const { return operation_; }
  void SetOperation(uint8_t value) { operation_ = value; }
  TResampleFilter GetResampleFilter() const { return resampleFilter_; }
  void SetResampleFilter(TResampleFilter value);  // past the last filter: none
  bool GetUseResampleFilter() const { return useResampleFilter_; }
  void SetUseResampleFilter(bool value) { useResampleFilter_ = value; }
  const std::string& GetName() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }
  bool GetIsMask() const { return isMask_; }
  void SetIsMask(bool value) { isMask_ = value; }
  bool GetDrawOuter() const { return drawOuter_; }
  void SetDrawOuter(bool value) { drawOuter_ = value; }
  const TIEGuid& GetGUID() const { return guid_; }

  // Where the renderer last drew the layer; only the renderer sets them.
  const TRect& GetClientRect() const { return clientRect_; }
  // Destination left, top, width, height; source left, top, width, height.
  const std::array<int32_t, 8>& GetDrawnArea() const { return drawnArea_; }
  const std::array<TPoint, 4>& GetRotatedCorners() const { return rotatedCorners_; }

private:
  friend struct TIELayerDrawnState;
  // The owning view goes while the layer is kept alive.
  friend class TDudarEzView;
  void clearOwner() { owner_ = nullptr; }
  TIELayerHost* owner_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  double rotationAngle_ = 0;
  bool visible_ = true;
  bool showFrame_ = true;
  int32_t transparency_ = 255;
  int32_t posX_ = 0, posY_ = 0;
  TRect clientRect_{};
  bool cropped_ = false;
  bool locked_ = false;
  bool selectable_ = true;
  TIEMagnify magnify_;
  uint8_t operation_ = 0;
  TResampleFilter resampleFilter_ = rfNone;
  bool useResampleFilter_ = false;
  std::string name_;
  bool isMask_ = false;
  std::array<int32_t, 8> drawnArea_{};
  std::array<TPoint, 4> rotatedCorners_{};
  bool drawOuter_ = false;
  TIEGuid guid_{};
  double rotationCenterX_ = 0.5, rotationCenterY_ = 0.5;

  std::unique_ptr<TIEBitmap> drawCache_;
  TIEBitmap* bitmap_ = nullptr;
  std::unique_ptr<TIEBitmap> ownedBitmap_;
  void* userData_ = nullptr;
  int32_t userDataLen_ = 0;
  std::unique_ptr<uint8_t[]> ownedUserData_;
};

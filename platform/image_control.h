#pragma once
// The class library's picture control: a component holding one picture that
// is told whenever the picture changes (where a window would repaint).
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/event_handler.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/keep_alive.h"

// Holds the picture in a base constructed before, and so destroyed after,
// the component: those told of the control's end still find its bitmap.
struct TImagePictureStore {
  std::unique_ptr<TPicture> picture_ = std::make_unique<TPicture>();
};

class TImage : private TImagePictureStore, public TComponent {
public:
  explicit TImage(TComponent* owner = nullptr);
  ~TImage() override;
  const char* ClassName() const override { return "TImage"; }

  // The picture; changes made through its graphic reach PictureChanged.
  TPicture& Picture();
  // Copies the picture in (its graphic, or none).
  void SetPicture(const TPicture& picture);
  // The picture's graphic as a bitmap (an empty one replaces another kind).
  TBitmap& PictureBitmap();

  // Called when the picture or its graphic changed: counts the change, tells
  // the linked components and then fires OnPictureChange.
  void PictureChanged();
  int32_t PictureChangeCount() const { return changes_; }
  TEventHandler<void(TObject*)> OnPictureChange;

  // Components that wrap the picture's bitmap are told of every change
  // before the host is, so that none still points at a replaced graphic
  // when the host's handler runs. One link per component; its removal
  // (or end) drops the link.
  void LinkPictureChange(TComponent* component, std::function<void()> changed);
  void UnlinkPictureChange(TComponent* component);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  // Routes the current graphic's change notification here.
  void watchGraphic();

  int32_t changes_ = 0;
  TLifeToken life_;
  std::vector<std::pair<TComponent*, std::function<void()>>> links_;
};

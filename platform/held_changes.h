#pragma once
// The change notifications of class-library graphics a component writes (a
// bitmap a picture keeps its pixels in or wraps, the bitmap a view hands
// out), held while the component's own writes go on: each graphic's host
// hears of them once, when the component is done and its state is whole
// again, not amid an allocation or a walk over a list.
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/graphics.h"

class THeldChanges {
public:
  THeldChanges() = default;
  explicit THeldChanges(TGraphic* graphic) { Hold(graphic); }
  // Only while the call already leaves by an exception may a handler's
  // exception be lost here.
  ~THeldChanges() {
    try {
      Release();
    } catch (...) {
    }
  }
  THeldChanges(const THeldChanges&) = delete;
  THeldChanges& operator=(const THeldChanges&) = delete;

  // Holds `graphic` as well (once; none holds nothing).
  void Hold(TGraphic* graphic) {
    if (!graphic) return;
    for (const auto& [g, life] : held_)
      if (g == graphic && !life.expired()) return;
    graphic->HoldChanges();
    held_.emplace_back(graphic, graphic->LifeToken());
  }

  // The handlers run here, in the order the graphics were held. One of them
  // may free the others, or the component: a graphic freed meanwhile has
  // nothing left to tell, and the caller reads nothing of its own after
  // this without checking that it still exists.
  void Release() {
    std::vector<std::pair<TGraphic*, std::weak_ptr<void>>> held;
    held.swap(held_);
    // A handler that raises leaves the others' holds to be released still.
    std::exception_ptr raised;
    for (auto& [g, life] : held) {
      if (life.expired()) continue;
      try {
        g->ReleaseChanges();
      } catch (...) {
        if (!raised) raised = std::current_exception();
      }
    }
    if (raised) std::rethrow_exception(raised);
  }

private:
  std::vector<std::pair<TGraphic*, std::weak_ptr<void>>> held_;
};

// A font, pen or brush a component sets for its own drawing and puts back
// when done: its host's change handler is off meanwhile, so that it hears
// nothing of a change that does not last, nor frees the canvas amid the
// drawing. A handler the host sets meanwhile stays.
class TQuietChanges {
public:
  explicit TQuietChanges(TGraphicsObject& object)
      : object_(object), handler_(std::exchange(object.OnChange, nullptr)) {}
  ~TQuietChanges() {
    if (!object_.OnChange) object_.OnChange = std::move(handler_);
  }
  TQuietChanges(const TQuietChanges&) = delete;
  TQuietChanges& operator=(const TQuietChanges&) = delete;

private:
  TGraphicsObject& object_;
  TEventHandler<void(TObject*)> handler_;
};

// The font, pen and brush of a canvas a component draws on for a moment (a
// hint or a rubber band over the window picture a host can reach): their
// hosts' handlers are off meanwhile, and each is put back as it was when
// done, so a handler neither hears of a change that does not last nor frees
// the canvas amid the drawing. A canvas of a bitmap freed meanwhile (by
// another handler the drawing ran) is left alone.
class TQuietCanvasTools {
public:
  explicit TQuietCanvasTools(TCanvas& canvas)
      : canvas_(canvas),
        life_(canvas.Bitmap() ? canvas.Bitmap()->LifeToken() : std::weak_ptr<void>()),
        onBitmap_(canvas.Bitmap() != nullptr),
        fontHandler_(std::exchange(canvas.Font().OnChange, nullptr)),
        penHandler_(std::exchange(canvas.Pen().OnChange, nullptr)),
        brushHandler_(std::exchange(canvas.Brush().OnChange, nullptr)) {
    keptFont_.Assign(&canvas.Font());
    keptPen_.Assign(&canvas.Pen());
    keptBrush_.Assign(&canvas.Brush());
  }
  ~TQuietCanvasTools() {
    if (onBitmap_ && life_.expired()) return;
    putBack(canvas_.Font(), keptFont_, fontHandler_);
    putBack(canvas_.Pen(), keptPen_, penHandler_);
    putBack(canvas_.Brush(), keptBrush_, brushHandler_);
  }
  TQuietCanvasTools(const TQuietCanvasTools&) = delete;
  TQuietCanvasTools& operator=(const TQuietCanvasTools&) = delete;

private:
  // Puts the tool back as it was, quietly: a handler the host set meanwhile
  // (amid the drawing's own host code) stays, and hears nothing of it either.
  template <class Tool>
  static void putBack(Tool& tool, const Tool& kept, TEventHandler<void(TObject*)>& handler) {
    TEventHandler<void(TObject*)> hostSet = std::exchange(tool.OnChange, nullptr);
    tool.Assign(&kept);
    tool.OnChange = hostSet ? std::move(hostSet) : std::move(handler);
  }

  TCanvas& canvas_;
  std::weak_ptr<void> life_;
  bool onBitmap_;
  TEventHandler<void(TObject*)> fontHandler_, penHandler_, brushHandler_;
  TFont keptFont_;
  TPen keptPen_;
  TBrush keptBrush_;
};

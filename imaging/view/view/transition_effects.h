#pragma once
// Animated change from one picture to another on the image view. At each
// tick of its timer the engine composes a frame from the picture it leaves
// and the picture it reaches, by the chosen effect and the time elapsed, and
// shows it in the view's window bitmap, until the duration is over. No window
// exists: the host ticks the timer, and the clock can be replaced so that a
// test steps through a run.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/core/bitmap.h"
#include "platform/classes.h"
#include "imaging/view/view/view_base.h"
#include "platform/graphics.h"
#include "platform/keep_alive.h"

class TDudarEzView;

// How Step follows the elapsed time.
enum TIETransitionTiming : uint8_t { iettLinear = 0, iettExponential = 1, iettLogarithmic = 2 };

using TIETransitionStepEvent = TEventHandler<void(TObject* sender, int32_t step)>;

// The animation clock. Nothing fires it by itself: while Enabled, the host
// calls TIETransitionEffects::Tick about every Interval milliseconds.
struct TIETransitionTimer {
  bool Enabled = false;
  uint32_t Interval = 1;
};

class TIETransitionEffects : public TObject {
public:
  static constexpr int32_t StepDone = 1024;
  static constexpr uint8_t EffectCount = 31;

  explicit TIETransitionEffects(TDudarEzView* owner);
  ~TIETransitionEffects() override;
  TIETransitionEffects(const TIETransitionEffects&) = delete;
  TIETransitionEffects& operator=(const TIETransitionEffects&) = delete;
  const char* ClassName() const override { return "TIETransitionEffects"; }

  // The picture a run leaves: FromBitmap takes its size and its pixels.
  void SetFromPicture(TIEBitmap& picture);
  // Starts a run from FromBitmap to `picture`, drawn at (0, 0) on the
  // background colour at FromBitmap's size. For the pan-zoom effect the
  // caller sets PanZoomSource, PanZoomStart and PanZoomEnd first. An
  // effect outside 1..EffectCount is refused: nothing changes.
  void Start(TIEBitmap& picture, uint8_t effect, int32_t duration, TIETransitionTiming timing, bool updateOnStop);
  void Stop();
  // The timer's handler.
  void Tick();
  // The frame for Step by the painter of Effect (what a tick paints).
  void PaintFrame();
  // The step a run reaches after `elapsed` of `duration` milliseconds.
  static int32_t StepAt(uint32_t elapsed, int32_t duration, TIETransitionTiming timing);

  // The state of a run, read through these getters.
  bool IsRunning() const { return Running; }
  TDudarEzView* GetOwner() const { return Owner; }
  const TIETransitionTimer& GetTimer() const { return Timer; }
  int32_t GetStep() const { return Step; }
  int32_t GetPixelsDone() const { return PixelsDone; }
  uint8_t GetEffect() const { return Effect; }
  int32_t GetDuration() const { return Duration; }
  TIETransitionTiming GetTiming() const { return Timing; }
  int32_t GetFrameCount() const { return FrameCount; }
  TBitmap* GetFrameBitmap() const { return FrameBitmap.get(); }
  TBitmap* GetToBitmap() const { return ToBitmap.get(); }
  // The pan-zoom effect's picture (not owned; nullptr: none) and the
  // rectangles of it shown first and last, set before a start.
  void SetPanZoom(TIEBitmap* source, const TRect& start, const TRect& end) {
    PanZoomSource = source;
    PanZoomStart = start;
    PanZoomEnd = end;
    // A picture given again at a freed one's address is a new picture.
    panZoomKnown_ = nullptr;
    followPanZoomSource();
  }
  TIEBitmap* GetPanZoomSource() const { return PanZoomSource; }
  // The step the painters draw; a test paints chosen steps with PaintFrame.
  void SetStep(int32_t step) { Step = std::clamp(step, 0, StepDone); }

protected:
  // The view runs its transition and holds it alive.
  friend class TDudarEzView;

  std::unique_ptr<TBitmap> FromBitmap, ToBitmap, FrameBitmap;
  TIEBitmap* PanZoomSource = nullptr;  // not owned
  std::vector<uint8_t*> FromRows, ToRows, FrameRows;
public:
  // The size of the three pictures and their row arrays, set by a start.
  int32_t FrameWidth() const { return frameWidth_; }
  int32_t FrameHeight() const { return frameHeight_; }
protected:
  bool Running = false;
  TDudarEzView* Owner;
  TIETransitionTimer Timer;
  int32_t Step = 0;
  int32_t PixelsDone = 0;
  uint8_t Effect = 0;
  int32_t Duration = 1000;
  uint32_t StartTick = 0;
  bool UpdateOnStop = false;
  TRect PanZoomStart{}, PanZoomEnd{};
public:
  TIEView::TNotifyEvent OnTransitionStop;
  TIETransitionStepEvent OnTransitionStep;
protected:
  TIETransitionTiming Timing = iettLinear;
  int32_t FrameCount = 0;
public:
  // Milliseconds of the system's tick count; a test puts its own clock here.
  TEventHandler<uint32_t()> Clock;

private:
  // The view owning the run goes with it: a handler may free that view.
  TLifeToken life_;
  int32_t frameWidth_ = 0, frameHeight_ = 0;
  // The pan-zoom source the run was told of, and whether it still lives: a
  // source freed while the run goes on is forgotten.
  const TIEBitmap* panZoomKnown_ = nullptr;
  std::weak_ptr<void> panZoomLife_;
  void followPanZoomSource();
  void resizeAll(int32_t width, int32_t height);
  void buildRows();
  // The three pictures still have the run's size and 24 bits: the host
  // reaches two of them and may resize them, or give them another format.
  bool picturesFit() const;
  // Copies a picture into the view's window bitmap at (0, 0).
  void showOnView(TBitmap& picture);
  void drawFrom();
  void copyArea(const std::vector<uint8_t*>& src, int32_t x, int32_t y, int32_t w, int32_t h, int32_t dx,
                int32_t dy);
  void blendWith(const std::vector<uint8_t*>& a, const std::vector<uint8_t*>* b, TRGB colour, int32_t weightB);
  void redColumn(int32_t x);
  void redRow(int32_t y);
  void stretchInto(const std::vector<uint8_t*>& src, int32_t x, int32_t y, int32_t w, int32_t h);
  void panZoom(int32_t s);
};

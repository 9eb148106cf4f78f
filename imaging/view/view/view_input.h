#pragma once
// What the host hands the view with a mouse or key event, and the cursor
// numbers the view shows. No window exists: the host calls the view's
// handlers with these values, and the view records the cursor it would show.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/input.h"

// The names the view's handlers use for the shift bits.
using TShiftStateItem = TShiftStateBit;
constexpr TShiftState ShiftBit(TShiftStateItem item) { return static_cast<TShiftState>(item); }
constexpr bool HasShift(TShiftState s, TShiftStateItem item) { return (s & item) != 0; }

// Virtual key codes the view reacts to.
inline constexpr uint16_t VK_SHIFT = 16;

using TCursor = int32_t;
enum : TCursor {
  crDefault = 0,
  crHourGlass = -11,
  // The view's own cursors, registered by IELoadViewCursors.
  crViewFirst = 1778,
  crZoomOut = 1778,
  crZoomIn = 1779,
  crHand = 1782,
  crCross = 1785,          // the view's default
  crSizeNWSE = 1786,       // top-left and bottom-right grips
  crSizeNS = 1787,         // top and bottom sides
  crSizeNESW = 1788,       // top-right and bottom-left grips
  crSizeWE = 1789,         // left and right sides
  crMove = 1790,           // over a movable selection or layer
  crCrossAdd = 1791,       // crCross while Shift adds to the selection
  crCross2 = 1793,
  crCross2Add = 1794,
  crRotateLeftBelow = 1811,
  crRotateRightAbove = 1812,
  crRotateRightBelow = 1813,
  crRotateLeftAbove = 1814,
  crViewLast = 1814,
};

// The resource name of a view cursor number (1778..1814), else nullptr.
const char* IEViewCursorName(TCursor number);
// Registers the 37 view cursors with the screen's cursor list (by name; the
// pictures themselves belong to a host that shows them).
void IELoadViewCursors();
// The name registered for a cursor number, or nullptr when none is.
const char* IEScreenCursorName(TCursor number);

// The latest calls of a kind the view records for its host (cursor
// changes, scroll-bar calls): a view that lives long under a moving mouse
// keeps the last Capacity of them, not every one since it was made.
template <class T, size_t Capacity = 1024>
class TIERecentCalls {
public:
  using value_type = T;
  using iterator = typename std::deque<T>::iterator;
  using const_iterator = typename std::deque<T>::const_iterator;
  static constexpr size_t kCapacity = Capacity;

  void push_back(const T& value) {
    if (items_.size() >= Capacity) items_.pop_front();
    items_.push_back(value);
  }
  void clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const T& operator[](size_t i) const { return items_[i]; }
  const T& front() const { return items_.front(); }
  const T& back() const { return items_.back(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

private:
  std::deque<T> items_;
};

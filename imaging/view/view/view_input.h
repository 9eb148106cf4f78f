#pragma once
// What the host hands the view with a mouse or key event, and the cursor
// numbers the view shows. No window exists: the host calls the view's
// handlers with these values, and the view records the cursor it would show.
#include <cstdint>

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

#pragma once
// Keyboard and mouse values of the class library for components driven by
// plain calls: the shift state, the mouse buttons, virtual-key codes and
// shortcuts (a key with its modifier bits).
#include <cstdint>

using TShiftState = uint8_t;
enum TShiftStateBit : uint8_t {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64,
};
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

inline constexpr uint16_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35,
                          VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45,
                          VK_DELETE = 46, VK_F1 = 112, VK_F2 = 113;

using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
inline constexpr TShortCut ShortCut(uint16_t key, TShiftState shift) {
  if (key & 0xFF00) return 0;  // not a key a shortcut can name
  TShortCut s = key;
  if (shift & ssShift) s |= scShift;
  if (shift & ssCtrl) s |= scCtrl;
  if (shift & ssAlt) s |= scAlt;
  return s;
}

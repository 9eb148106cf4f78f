#pragma once
// The clipboard as an in-process store of data blocks by format number, set
// and read while the clipboard is open. No other process shares it. Named
// formats get their numbers from IERegisterClipboardFormat (imaging/core).
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr uint32_t CF_TEXT = 1;

// False while the clipboard is held elsewhere (or made unavailable); every
// successful open needs a CloseClipboard.
bool OpenClipboard();
void CloseClipboard();
// Removes every block; only while open.
bool EmptyClipboard();
// Stores a copy of the block under the format; only while open.
bool SetClipboardData(uint32_t format, std::vector<uint8_t> data);
bool IsClipboardFormatAvailable(uint32_t format);
// A copy of the block of the format; only while open.
std::optional<std::vector<uint8_t>> GetClipboardData(uint32_t format);

// For hosts and tests: whether the clipboard can be opened at all.
void SetClipboardAvailable(bool available);
// Empties the store and closes it, for a fresh start (tests).
void ResetClipboard();

#pragma once
// The clipboard as an in-process store: formats registered by name, data
// blocks set while the clipboard is open. No other process shares it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t CF_TEXT = 1;

// The identifier of a named format; the same name always gives the same one
// (names compare without letter case, as the system compares them).
uint32_t RegisterClipboardFormat(const std::string& name);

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

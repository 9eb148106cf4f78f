#pragma once
// The objects view's own calls played by the grammar (none yet).
namespace fuzz {
inline constexpr const char* kVectGrammarNames[] = {""};
}  // namespace fuzz

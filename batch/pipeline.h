#pragma once
// The per-picture pipeline: one source picture becomes one output file.
#include <cstdint>
#include <string>

class TDudarEzIO;
class TDudarEzProc;

// Output extension (with its dot) and file type of an "OutputFormat" value.
std::string ExtensionForFormat(int32_t format);
int32_t FileTypeForFormat(int32_t format);
// Reduces the colour depth for the output format and records bits per sample
// and samples per pixel in the I/O component's parameters.
void ApplyColorDepth(TDudarEzIO& io, TDudarEzProc& proc);
// Processes one picture; sets StatusText and returns whether it was written.
bool ProcessPicture(const std::string& sourcePath, const std::string& destDir);

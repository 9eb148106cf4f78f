#pragma once
// State of one run of the batch driver, shared by the per-picture pipeline
// and the watermark code. The driver creates and frees the objects.
#include <cstdint>
#include <memory>
#include <string>

class TBitmap32;
class TDudarEzIO;
class TDudarEzProc;
class TIEBitmap;
class TFsSearchFiles;
class TSourceIndex;

extern std::string ProgramDir;   // folder of the program, ending in "/"
extern std::string SourceDir;    // source folder from "-i", ending in "/"; empty until seen
extern std::string SourceMask;   // file mask from "-i"
extern std::string DestDir;      // destination folder from "-o", ending in "/"; empty until seen
extern TBitmap32* WatermarkPicture;  // the image watermark, or nullptr
extern TDudarEzIO* ImageIO;          // the run's I/O component
extern TDudarEzProc* ImageProc;      // the run's processing component
extern TIEBitmap* WorkImage;         // the one image container
extern std::string CurrentFileName;  // file name (no folder) of the picture being processed
extern std::string StatusText;       // result text of the picture just processed
extern std::string FailureReason;    // why it failed (reader, writer or system); empty when written
extern std::string PictureNote;      // what a written picture left out of its file; empty when nothing
extern int32_t ProcessedCount;       // pictures whose pipeline reported success
extern TSourceIndex* SourceIndex;    // the run's source list, or nullptr

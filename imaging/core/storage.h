#pragma once
// Pixel memory allocators, the temporary-file pixel store and the machine's
// physical memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes.h"

// Which side of a file-backed row moves: read from the file when mapped,
// written back when unmapped.
using TIEScanlineAccess = uint8_t;
inline constexpr TIEScanlineAccess iesRead = 1;
inline constexpr TIEScanlineAccess iesWrite = 2;
inline constexpr TIEScanlineAccess iesReadWrite = iesRead | iesWrite;

// Zeroed memory; nullptr on failure.
void* IEGlobalAllocZeroed(size_t bytes);
void IEGlobalFree(void*& block);
// Small blocks (< 1 MiB) from the heap, larger ones zeroed; one tag byte in
// front tells the free routine which. The largest large block freed is kept
// and handed, cleared, to the next large request it fits (a batch of photos
// reuses one picture's memory instead of mapping it anew for each).
// nullptr on failure.
void* IEHybridAlloc(size_t bytes);
// IEHybridAlloc for callers that write every byte before reading any: the
// block's contents are undefined (a kept block is not cleared).
void* IEHybridAllocForOverwrite(size_t bytes);
void IEHybridFree(void*& block);
// Heap block or nullptr (never raises).
bool IETryGetMem(void*& block, size_t bytes);
void IEFreeMem(void*& block);

// Physical memory in bytes: which 0 = total, 1 = available.
uint64_t IEPhysicalMemory(int which);

// Folder for temporary pixel files; empty means the system's temporary folder.
// Kept by the image I/O component.
extern std::string IETempDirectory;
std::string IETempFolder();  // IETempDirectory, or the system's temporary folder

// Free bytes that a temporary file must leave on its file system.
inline constexpr int64_t IETempFileReserve = 128000000;

// A read/write stream over a file created exclusively (mode 0600). The name is
// removed as soon as the file is open, so the file disappears with its handle,
// also when the process ends abnormally.
class TIETemporaryFileStream : public TStream {
public:
  // Raises EInOutError "Unable to create <name>" when the file cannot be made
  // (also when the name already exists).
  explicit TIETemporaryFileStream(const std::string& fileName);
  ~TIETemporaryFileStream() override;
  const char* ClassName() const override { return "TIETemporaryFileStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;  // EInOutError on failure
  // Positioned transfers. ReadAt zero-fills what the file cannot deliver;
  // WriteAt raises EWriteError "Stream write error" on a short write.
  void ReadAt(int64_t offset, void* buffer, int64_t count);
  void WriteAt(int64_t offset, const void* buffer, int64_t count);
  int Handle() const { return fd_; }

private:
  int fd_ = -1;
  int64_t pos_ = 0;
};

// "<folder><prefix>-XXXXXXXX.tmp" with 8 upper-case hexadecimal digits, not
// present in the folder when returned.
std::string UniqueTempFileName(const std::string& prefix, const std::string& folder);

// Temporary-file store of a file-backed image: regions (rows) are mapped into
// heap buffers and written back on unmap.
class TIEFileBuffer : public TObject {
public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer() override;
  const char* ClassName() const override { return "TIEFileBuffer"; }

  bool IsOpen() const { return fTempStream != nullptr; }
  // Creates the file and sizes it; false when the temporary folder's file
  // system would keep less than IETempFileReserve bytes free, or on any error.
  bool AllocateFile(const std::string& prefix, int64_t size);
  // Buffer of `length` bytes, read from the file when access holds read.
  uint8_t* MapRegion(TIEScanlineAccess access, int64_t offset, int64_t length);
  // Writes back when the region's access holds write; raises EListError for a
  // buffer that is not mapped.
  void UnmapRegion(void* buffer);
  int FindRegion(const void* buffer) const;
  void UnmapAll();
  // Drops all regions without writing them back and closes (deletes) the file.
  void CloseFile();
  // Copies `size` bytes at `offset` to the same offset of dest, 1 MiB at a time.
  void CopyTo(TIEFileBuffer& dest, int64_t offset, int64_t size);
  int RegionCount() const { return static_cast<int>(fMappedRegions.size()); }
  // Full name of the last file made; kept after the file is closed (the name
  // itself leaves the folder as soon as the file is open).
  const std::string& TempName() const { return fTempName; }
  // Size of the open file in bytes; 0 while no file is open.
  int64_t FileSize() const { return fTempStream ? fTempStream->Size() : 0; }

private:
  struct Region {
    int64_t Offset = 0;
    int64_t Length = 0;
    std::unique_ptr<uint8_t[]> Buffer;
    TIEScanlineAccess Access = 0;
  };

  // Regions point into this store's file: the stream and the region list
  // change only together, through the members above.
  std::unique_ptr<TIETemporaryFileStream> fTempStream;
  std::string fTempName;
  std::vector<Region> fMappedRegions;
};

// Which format a load or save uses, and the registry's own load and save
// frames for formats added at run time.
#include <cstring>
#include <string>
#include <utility>

#include "imaging/core/streams.h"
#include "imaging/core/utils.h"
#include "imaging/io/format_table.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/image_io.h"
#include "imaging/io/no_picture_internal.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace {

// The dot stays in the result, so "Clip.AVI" gives ".avi", the form the comparison in
// LoadFromFileByExtension expects.
std::string lowerExt(const std::string& fileName) { return LowerCase(ExtractFileExt(fileName)); }

// Objects, layers, layers and objects: read by the view components, with no
// common frame.
bool isLayersType(TIOFileType t) { return t == ioftVectObjects || t == ioftLayers || t == ioftLayersObjects; }

}  // namespace

// Walks the format table in order and returns the first row that lists the extension, for reading
// or for writing, and whose type can be saved. Where two formats share an extension, the earlier
// writable row wins, and a row that cannot save is passed over rather than ending the search.
TIOFileType IEWriterTypeOfExtension(const std::string& fileName) {
  const std::string ext = ExtractFileExt(fileName);
  // The extension still carries its dot, so a size below two means no extension or a lone dot. It
  // also keeps substr(1) below within range, which would throw on an empty view.
  if (ext.size() < 2) return ioftUnknown;
  const std::string_view name = std::string_view(ext).substr(1);
  for (const TIEFormatRow& row : IEFormatTable())
    if ((IEListsExtension(row.extensions, name) || IEListsExtension(row.writeExtensions, name)) &&
        IEFormatSaves(row.type))
      return row.type;
  return ioftUnknown;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------
void TDudarEzIO::LoadFromFile(const std::string& fileName) try {
  // The queued lambda owns a copy of the name and runs this same method again on the other thread.
  // There the queueing call has to answer false for the body below to run.
  if (QueueLoadOnIOThread([this, fileName] { LoadFromFile(fileName); })) return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  const TIOFileType type = DetectFileFormat(fileName, false);
  // A content type without a registry entry (AVI) falls back to the
  // extension, which knows how to load it.
  if (type != ioftUnknown && FindFormatByType(type))
    LoadFromFileAs(fileName, type);
  else
    LoadFromFileByExtension(fileName);
} catch (TComponentGone& gone) {
  // The component may already be destroyed here, so only the exception is asked whether the caller
  // must hear of it; no member may be read in this handler.
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromFileByExtension(const std::string& fileName) try {
  if (QueueLoadOnIOThread([this, fileName] { LoadFromFileByExtension(fileName); })) return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  if (!ieBitmap_) {
    RefuseNoPicture(*this);
    return;
  }
  if (fileName.empty()) {
    aborting_ = true;
    FireFinishWork();
    return;
  }
  // A name that is a file on the disk is that file, whatever it begins with
  // (a folder may be called "http:"): only an address goes to the network.
  if ((StartsText("http://", fileName) || StartsText("https://", fileName) || StartsText("ftp://", fileName)) &&
      !FileExists(fileName)) {
    // Through a copy: the host's procedure may replace itself.
    if (const auto proc = IELoadFromUrlProc) {
      // The host's procedure takes over the whole load: this path sets no file name or type and
      // fires no finish event of its own.
      proc(*this, fileName);
    } else {
      aborting_ = true;
      FireFinishWork();
    }
    return;
  }
  const std::string ext = lowerExt(fileName);
  // Tested before the registry lookup, because this type has no registry entry and is reached
  // through its operations record alone.
  if (ext == ".avi") {
    const TIOFormatOps* ops = IEFormatOps(ioftAvi);
    if (!ops || !ops->LoadFromFile) {
      aborting_ = true;
      FireFinishWork();
      return;
    }
    ops->LoadFromFile(*this, fileName);
    // The reader can run host handlers, and one of them may have freed the component. The params_
    // writes below are allowed only after this check.
    if (call.Gone()) return;
    params_.FileName = Utf8ToUtf16(fileName);
    params_.FileType = ioftAvi;
    return;
  }
  TIEFileFormatInfo* entry = FindFormatByExtension(ext);
  if (!entry) {
    aborting_ = true;
    FireFinishWork();
    return;
  }
  // The order of tests picks the loader for a built-in entry: view objects and layers first, then
  // formats with a file loader, then metafiles. Whatever matches none of them, including formats
  // added at run time, ends in registryLoadFrame.
  if (entry->IsInternal && isLayersType(entry->FormatType)) {
    LoadFromFileLayersObjects(fileName, entry->FormatType);
    return;
  }
  if (entry->IsInternal && IEFormatLoadsFiles(entry->FormatType)) {
    LoadFromFileFormat(entry->FormatType, fileName);
    return;
  }
  if (entry->IsInternal && (entry->FormatType == ioftWmf || entry->FormatType == ioftEmf)) {
    LoadFromFileMetafile(fileName, -1, -1, true);
    return;
  }
  // The last argument marks a load by extension: an exception from the reader then becomes the
  // abort flag instead of reaching the caller.
  registryLoadFrame(&fileName, nullptr, *entry, true);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

// Sets only the flag and the reason. It fires no finish event, and callers return straight after
// it.
void TDudarEzIO::refuseUnknownType(TIOFileType type) {
  // Nothing is read and the picture is left as it was, but the caller must
  // not take the untouched picture for the one asked for.
  aborting_ = true;
  AbortReason = type == ioftUnknown ? std::string("the stream's format is not recognised")
                                    : "no reader for file type " + std::to_string(type);
}

void TDudarEzIO::LoadFromFileAs(const std::string& fileName, TIOFileType fileType) try {
  if (QueueLoadOnIOThread([this, fileName, fileType] { LoadFromFileAs(fileName, fileType); })) return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  TIEFileFormatInfo* entry = FindFormatByType(fileType);
  if (!entry) {
    refuseUnknownType(fileType);
    return;
  }
  // The given type decides the route, not the file's name. Only a built-in type that is neither
  // layers nor metafile and has no file loader falls through to the extension route, where the
  // requested type is no longer known.
  if (entry->IsInternal) {
    if (isLayersType(fileType))
      LoadFromFileLayersObjects(fileName, fileType);
    else if (fileType == ioftWmf || fileType == ioftEmf)
      LoadFromFileMetafile(fileName, -1, -1, true);
    else if (IEFormatLoadsFiles(fileType))
      LoadFromFileFormat(fileType, fileName);
    else
      LoadFromFileByExtension(fileName);
    return;
  }
  registryLoadFrame(&fileName, nullptr, *entry, false);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromStream(TStream& stream) try {
  // A null copy means the load runs here on the caller's stream. Otherwise the lambda shares
  // ownership of the copy, which keeps it alive until the queued load has run.
  if (auto copy = StreamForQueuedLoad(stream); copy && QueueLoadOnIOThread([this, copy] { LoadFromStream(*copy); }))
    return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  // Detection reads from the stream, so the start is remembered and restored before the reader
  // runs. The picture may begin anywhere: with the stream at 100, the reader starts at 100 again,
  // not at 0.
  const int64_t pos = stream.Position();
  const TIOFileType type = DetectStreamFormat(stream);
  TIEFileFormatInfo* entry = FindFormatByType(type);
  if (!entry) {
    refuseUnknownType(type);
    return;
  }
  stream.SetPosition(pos);
  if (entry->IsInternal) {
    if (isLayersType(type)) {
      LoadFromStreamLayersObjects(stream, type);
    } else {
      const TIOFormatOps* ops = IEFormatOps(type);
      // Some formats are refused when they were merely detected, though LoadFromStreamAs still
      // passes them to LoadFromStreamFormat when the caller names the type.
      if (ops && !ops->StreamLoadOnDetect) {
        refuseUnknownType(type);
        return;
      }
      LoadFromStreamFormat(type, stream);  // without a registered reader: refused with the event
    }
    return;
  }
  registryLoadFrame(nullptr, &stream, *entry, false);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromStreamAs(TStream& stream, TIOFileType fileType) try {
  if (auto copy = StreamForQueuedLoad(stream);
      copy && QueueLoadOnIOThread([this, copy, fileType] { LoadFromStreamAs(*copy, fileType); }))
    return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  // An unknown type asks for detection, so it is handed to LoadFromStream instead of being refused
  // as a type without an entry.
  if (fileType == ioftUnknown) {
    LoadFromStream(stream);
    return;
  }
  TIEFileFormatInfo* entry = FindFormatByType(fileType);
  if (!entry) {
    refuseUnknownType(fileType);
    return;
  }
  if (entry->IsInternal) {
    if (isLayersType(fileType))
      LoadFromStreamLayersObjects(stream, fileType);
    else
      LoadFromStreamFormat(fileType, stream);
    return;
  }
  registryLoadFrame(nullptr, &stream, *entry, false);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromBuffer(const void* buffer, int64_t bufferSize, TIOFileType fileType) try {
  // A negative size is read as an empty buffer.
  TIEMemStream stream(buffer, bufferSize < 0 ? 0 : bufferSize);
  // The caller's buffer may be gone when a queued load runs: it reads a copy.
  if (auto copy = StreamForQueuedLoad(stream); copy && QueueLoadOnIOThread([this, copy, fileType] {
        if (fileType != ioftUnknown)
          LoadFromStreamAs(*copy, fileType);
        else
          LoadFromStream(*copy);
      }))
    return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  if (fileType != ioftUnknown)
    LoadFromStreamAs(stream, fileType);
  else
    LoadFromStream(stream);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

// Loads through the ReadProc of a registry entry. Callers give either a file name or a stream and
// leave the other null; for a file, the stream is opened here and owned by this frame. With
// byExtension set, failures are quieter: no finish event when the picture is missing or the file
// does not open, and a reader's exception is swallowed. Without it, the event is fired and the
// exception goes on to the caller.
void TDudarEzIO::registryLoadFrame(const std::string* fileName, TStream* stream, TIEFileFormatInfo& entry,
                                   bool byExtension) {
  noteLoad();
  if (byExtension) {
    params_.FileName.clear();
    params_.FileType = 0;
    params_.ClearMetadata();
  } else {
    params_.ClearMetadata();
    params_.FileName.clear();
    params_.FileType = 0;
  }
  params_.ClearPictureFacts();
  if (!entry.ReadProc) {
    aborting_ = true;
    AbortReason = "no reader for this file type";
    FireFinishWork();
    return;
  }
  std::unique_ptr<TFileStream> file;
  if (fileName) {
    // Raised before anything can fail, so a missing picture or a file that does not open leaves
    // the load marked as aborted. It is lowered only once the file is open.
    aborting_ = true;
    if (!PrepareBitmap()) {
      RefuseNoPicture(*this);
      if (!byExtension) FireFinishWork();
      return;
    }
    try {
      file = std::make_unique<TFileStream>(*fileName, fmOpenRead | fmShareDenyWrite);
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
      if (!byExtension) FireFinishWork();
      throw;
    }
    aborting_ = false;
    // From here on both sources share one path, and the reader cannot tell a file from a caller's
    // stream.
    stream = file.get();
  } else {
    aborting_ = false;
    if (!PrepareBitmap()) {
      RefuseNoPicture(*this);
      FireFinishWork();
      return;
    }
  }
  TIOProgressRecord progress = MakeProgress();
  if (fileName) params_.FileName = Utf8ToUtf16(*fileName);
  params_.FileType = entry.FormatType;
  // Loads can nest through handlers, so this one starts with a clear flag and keeps the outer
  // value. Afterwards replaced holds this load's own value and the field gets both joined: outer
  // true with own false gives replaced false, yet the field is true again for the enclosing load.
  const bool outerReplaced = std::exchange(targetReplaced_, false);
  try {
    // The false asks for the whole picture; readHeader passes true at the same place to get the
    // header only.
    RunFilter([&] { entry.ReadProc(*stream, *ieBitmap_, params_, false, progress); });
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    if (!byExtension) {
      // The file is closed before the finish event, so a handler may reopen, rename or delete it.
      // The normal end below keeps the same order.
      file.reset();
      FireFinishWork();
      throw;
    }
    aborting_ = true;
  }
  // Nothing of this load reaches the picture a handler put in place.
  const bool replaced = std::exchange(targetReplaced_, outerReplaced || targetReplaced_);
  if (replaced) aborting_ = true;
  // After a load by extension the resolution is applied only if nothing aborted it. The other
  // route applies it even after an abort, as long as the picture was not replaced.
  if (!replaced && (!byExtension || !aborting_)) {
    if (AutoAdjustDPI) AdjustDPI();
    UpdateViewDpi(params_.DpiX, params_.DpiY);
  }
  if (!replaced) UpdateAttached();
  file.reset();
  FireFinishWork();
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------
void TDudarEzIO::SaveToFile(const std::string& fileName) try {
  // The view's layers a document save writes are taken now, on the host's thread.
  if (!FinishBackgroundLoad()) return;
  // Layers are taken only when calls are queued at all; otherwise the pointer is null. The lambda
  // keeps them alive and offers them to the second run of SaveToFile through
  // IEWithQueuedPsdLayers.
  const auto layers = QueuesCalls() ? IETakeQueuedPsdLayers(*this, IEWriterTypeOfExtension(fileName)) : nullptr;
  if (QueueOnIOThread([this, fileName, layers] { IEWithQueuedPsdLayers(layers, [&] { SaveToFile(fileName); }); }))
    return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  // An empty name ends the save quietly: no abort flag, no reason and no finish event.
  if (fileName.empty()) return;
  // Built-in writers have the first claim on an extension. The registry is asked only when no
  // table row can save it.
  const TIOFileType type = IEWriterTypeOfExtension(fileName);
  if (type != ioftUnknown) {
    SaveToFileFormat(type, fileName);
    return;
  }
  saveByRegistry(fileName, FindFormatByExtension(lowerExt(fileName)));
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::saveByRegistry(const std::string& fileName, TIEFileFormatInfo* entry) {
  // Built-in entries left here (objects, layers, cursors, metafiles, camera
  // RAW) have no writer: refused, and no file is made.
  if (!entry || !entry->WriteProc || entry->IsInternal) {
    aborting_ = true;
    AbortReason = "no writer for this file type";
    return;
  }
  // Stays raised until WriteFileSafely has produced a stream and calls the lambda, which lowers
  // it. A failure before that point therefore reads as an aborted save.
  aborting_ = true;
  if (!PrepareBitmap()) {
    RefuseNoPicture(*this);
    FireFinishWork();
    return;
  }
  if (RefuseEmptyPicture(*this)) {
    FireFinishWork();
    return;
  }
  ConvertForWriter();
  const std::u16string wideName = Utf8ToUtf16(fileName);
  try {
    WriteFileSafely(fileName, [&](TStream& stream) {
      aborting_ = false;
      TIOProgressRecord progress = MakeProgress();
      params_.FileName = wideName;
      params_.FileType = entry->FormatType;
      RunFilter([&] { entry->WriteProc(stream, *ieBitmap_, params_, progress); });
    });
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    FireFinishWork();
    throw;
  }
  // Set again after the write, because the writer received params_ by reference and may have
  // changed the name or type.
  params_.FileName = wideName;
  params_.FileType = entry->FormatType;
  FireFinishWork();
}

void TDudarEzIO::SaveToStreamAs(TStream& stream, TIOFileType fileType) try {
  // A save into a stream runs on the caller's thread: the stream is the
  // caller's, and it expects the bytes there when the call returns.
  TRunningCall call(*this);
  if (call.Gone()) return;
  if (IEFormatSavesStreams(fileType)) {
    SaveToStreamFormat(fileType, stream);
    return;
  }
  TIEFileFormatInfo* entry = FindFormatByType(fileType);
  if (!entry || !entry->WriteProc || entry->IsInternal) {
    aborting_ = true;
    AbortReason = "no writer for this file type";
    return;
  }
  // There is no file to open here, so the flag is lowered at once, unlike in saveByRegistry. No
  // file name is recorded either, only the type.
  aborting_ = false;
  if (!PrepareBitmap()) {
    RefuseNoPicture(*this);
    FireFinishWork();
    return;
  }
  if (RefuseEmptyPicture(*this)) {
    FireFinishWork();
    return;
  }
  try {
    ConvertForWriter();
    TIOProgressRecord progress = MakeProgress();
    params_.FileType = entry->FormatType;
    RunFilter([&] { entry->WriteProc(stream, *ieBitmap_, params_, progress); });
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    FireFinishWork();
    throw;
  }
  FireFinishWork();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

// ---------------------------------------------------------------------------
// Header-only reads
// ---------------------------------------------------------------------------
namespace {
// Runs the header reader of the type; false when the type has none.
void readHeader(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  // The type comes from the parameters, so callers must store it there before the call.
  const TIOFileType type = io.Params().FileType;
  if (const TIOFormatOps* ops = IEFormatOps(type); ops && ops->Read) {
    // The reader's interface wants a place for a mask; whatever it puts there is dropped on
    // return.
    std::unique_ptr<TIEMask> mask;
    ops->Read(io, stream, progress, true, mask);
    return;
  }
  TIEFileFormatInfo* entry = FindFormatByType(type);
  // An added format's reader takes the bitmap by reference even for a header, so without a bitmap
  // nothing is read.
  if (entry && !entry->IsInternal && entry->ReadProc && io.GetIEBitmap())
    entry->ReadProc(stream, *io.GetIEBitmap(), io.Params(), true, progress);
}
}  // namespace

void TDudarEzIO::ReadInfoFromFileAs(const std::string& fileName, TIOFileType fileType) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  // Set before the read because readHeader chooses its reader by this field. A failure is not
  // thrown to the caller: it shows as FileType 0, whether the file did not open, the reader threw
  // or the reader raised the abort flag.
  params_.FileType = fileType;
  std::unique_ptr<TFileStream> file;
  try {
    params_.ClearMetadata();
    aborting_ = true;
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    aborting_ = false;
    TIOProgressRecord progress = MakeInfoProgress();
    readHeader(*this, *file, progress);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    params_.FileType = 0;
  }
  if (aborting_) params_.FileType = 0;
  // The name is recorded even when the read failed, so FileType is the field that tells success.
  params_.FileName = Utf8ToUtf16(fileName);
  file.reset();
  FireFinishWork();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::ReadInfoFromStreamAs(TStream& stream, TIOFileType fileType) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  params_.FileType = fileType;
  try {
    params_.ClearMetadata();
    aborting_ = false;
    TIOProgressRecord progress = MakeInfoProgress();
    readHeader(*this, stream, progress);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    params_.FileType = 0;
  }
  // A reader can give up without throwing, and the type must not then claim a header that was
  // read.
  if (aborting_) params_.FileType = 0;
  FireFinishWork();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::ReadInfoFromFile(const std::string& fileName) {
  ReadInfoFromFileAs(fileName, DetectFileFormat(fileName, true));
}

void TDudarEzIO::ReadInfoFromStream(TStream& stream) { ReadInfoFromStreamAs(stream, DetectStreamFormat(stream)); }

// ---------------------------------------------------------------------------
// Text export
// ---------------------------------------------------------------------------
void TDudarEzIO::SaveAsSourceConstant(const std::string& fileName, TIOFileType fileType, uint8_t kind) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  aborting_ = false;
  AbortReason.clear();
  // The picture is encoded here and now, into a stream of this frame: a
  // queued save would outlive it.
  struct TRestoreAsync {
    // The flag lives in the component, which a handler may free during the encoding. The weak
    // pointer tells whether it still exists, and the mode is written back only then.
    bool& mode;
    bool was;
    std::weak_ptr<char> life;
    ~TRestoreAsync() {
      if (!life.expired()) mode = was;
    }
  } restoreAsync{AsyncMode, std::exchange(AsyncMode, false), alive_};
  // The text is made whole before the file is touched, and the file is
  // replaced only by a finished text: a failed encoding or write keeps the
  // file that was there.
  std::string text;
  auto line = [&](const std::string& s) { text.append(s).push_back('\n'); };
  if (kind <= 2) {
    TMemoryStream mem;
    SaveToStreamAs(mem, fileType);
    // SaveToStreamAs can refuse without throwing, so the flag is checked before any text is built.
    // A reason it already gave is kept.
    if (aborting_) {
      if (AbortReason.empty()) AbortReason = "the picture could not be encoded";
      return;
    }
    const auto bytes = mem.Bytes();
    const int64_t size = static_cast<int64_t>(bytes.size());
    std::string name = Utf16ToUtf8(Utf8ToUtf16(fileName));
    if (size_t dot = name.find('.'); dot != std::string::npos) name[dot] = '_';
    const std::string sizeName = name + "_Size";
    if (kind == 0) {
      line("const");
      line("  " + sizeName + " = " + IntToStr(size) + ";");
      line("  " + name + " : array [0.." + sizeName + "-1] of byte = (");
      std::string row;
      // Stops one short of the end, as the last byte is written without a comma. A cell such as
      // "$0A," takes 4 characters, so a row breaks after 18 bytes, at 72 characters. The signed
      // size keeps the test false for zero bytes.
      for (int64_t i = 0; i + 1 < size; ++i) {
        row.append(1, '$').append(IntToHex(bytes[i], 2)).push_back(',');
        if (row.size() > 70) {
          line("    " + row);
          row.clear();
        }
      }
      if (size > 0) row.append(1, '$').append(IntToHex(bytes[size - 1], 2));
      line("    " + row + ");");
    } else if (kind == 1) {
      line("\\\\ Size=" + IntToStr(size));
      std::string row;
      // Cells such as "0x0A," take 5 characters, so a row breaks after 15 bytes, at 75 characters;
      // 14 bytes make exactly 70, which is not yet over the limit.
      for (int64_t i = 0; i + 1 < size; ++i) {
        row += "0x" + IntToHex(bytes[i], 2) + ",";
        if (row.size() > 70) {
          line(row);
          row.clear();
        }
      }
      line(row + (size > 0 ? "0x" + IntToHex(bytes[size - 1], 2) : std::string()));
    } else {
      // Encoding left the position behind the written bytes, and the Base64 text has to start from
      // the first one.
      mem.SetPosition(0);
      IEWriteBase64Lines(mem, text, 76);
    }
  } else if (kind == 3) {
    const bool colour = PrepareBitmap({ie24RGB});
    // No rows would make an empty text passed for the picture.
    if (ieBitmap_ && RefuseEmptyPicture(*this)) return;
    if (!colour) {
      aborting_ = true;
      AbortReason = "the text picture needs a 24-bit picture";
      return;
    }
    // Nine steps from dense to blank, so black becomes "W" and white a space: the picture is meant
    // for dark text on a light ground.
    static const char kShades[] = "W@#*+:., ";
    const int32_t w = ieBitmap_->Width(), h = ieBitmap_->Height();
    std::string row;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* p = ieBitmap_->Scanline(y);
      row.assign(static_cast<size_t>(w), ' ');
      for (int32_t x = 0; x < w; ++x, p += 3) {
        const int32_t gray = IEGray8(p[2], p[1], p[0]);
        // Gray 128 gives 4.5, cut to 4, which is "+". Gray 255 gives exactly 9, one past the last
        // shade, and is pulled back to 8.
        int32_t index = static_cast<int32_t>(gray / 255.0 * 9);
        if (index > 8) index = 8;
        if (index < 0) index = 0;
        row[static_cast<size_t>(x)] = kShades[index];
      }
      line(row);
    }
  } else {
    aborting_ = true;
    AbortReason = "no text form of kind " + std::to_string(kind);
    return;
  }
  WriteFileSafely(fileName, [&](TStream& out) { out.WriteBuffer(text.data(), static_cast<int64_t>(text.size())); });
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

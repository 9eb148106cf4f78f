/*
 * Holds a table of named calls on the view and its components, and plays one picked by the input.
 * PlayViewOp reads a 16-bit value, takes it modulo the table's size and runs that entry, whose
 * lambda reads its arguments from the same input and gets its objects through the helpers of
 * TViewOps. What must outlast one entry stays with the player: host pictures in its own list, and
 * the second view, controls, scratch folder and link handles in a TViewOpsState made on first use.
 * Handlers set by entries can run player actions amid a call, so an entry that goes on using the
 * view checks first that it still exists.
 */
#pragma once
// The rest of the public calls of the view and of the components it works
// with (layers, the text controls, transitions, I/O, processing, the
// picture control), each played from the input with values over their whole
// range. Included by view_calls.h after its player: one call byte
// (xcViewOp) or one handler action (haViewOp) plays an entry picked by the
// byte after it. Each entry is named component:call ("view", "layer",
// "text" the memo editor, "edit" the one-line edit, "trans", "io", "proc",
// "image"), the component being the one the call is made on.
#include <filesystem>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/metafile_player.h"

namespace fuzz {

// What the calls need besides the view: a second view (a navigator, the
// source of an assignment), text controls of the host's own, a bitmap to
// draw on and a folder of scratch files.
struct TViewOpsState {
  // Made by OtherView the first time an entry picks it, and the same object from then on. It has
  // to live longer than a single entry because SetNavigator is given its address. Whatever one
  // entry changes on it is still there when a later entry gets it.
  std::unique_ptr<TDudarEzView> Other;
  // Used only while the view has no memo editor of its own; see Memo(). It keeps its text,
  // formats, caret and focus between entries, so a run of text entries builds on what the earlier
  // ones left.
  std::unique_ptr<TIETextControl> Memo;
  // The counterpart of Memo for the one-line edit. It stays empty for as long as the view offers
  // an editor of its own whenever an edit entry is played.
  std::unique_ptr<TIEEdit> Edit;
  // The one drawing target that the Draw entries, the memo's LayoutAndDraw and the memo's
  // background callback have in common. It is made by HostBitmap, and its address does not change
  // afterwards, which the background callback and AssignTBitmap rely on when they hand out a
  // pointer to it.
  std::unique_ptr<TBitmap> Host;
  // Kept here and not in the entry, because SetWallPaper hands the view a raw pointer that may
  // still be in use when later entries paint.
  std::unique_ptr<TPicture> Wall;
  // Empty until FileName first needs a real file. The destructor reads emptiness as "no folder was
  // made", so the path must be set only together with creating the folder.
  std::filesystem::path Folder;
  // Bitmap-change registrations the host made on the view through its I/O
  // link: the only ones it may remove (the view's own I/O holds others).
  std::vector<int32_t> LinkHandles;
  // Runs when the player's shared pointer lets go of the state. The body runs before the members
  // are destroyed, so the scratch files go first and the controls, the bitmap and the second view
  // after them, in reverse order of declaration.
  ~TViewOpsState() {
    // The overload of remove_all that takes an error code reports a failure there instead of
    // throwing. A destructor is noexcept by default, so an exception leaving it would end the
    // whole process; a folder that cannot be removed is simply left behind.
    std::error_code ec;
    // A run that never asked for a scratch file has an empty path and skips the removal. Otherwise
    // the folder goes with all it holds, including files the save entries wrote.
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
  }
};

// Drops the list without a call on the view, so nothing is unregistered by it. It fits the moment
// when the handles have lost their meaning. Afterwards RemoveLinkHandle does nothing for a picker
// of zero or more until an entry registers again, while negative handles still go through.
inline void ForgetLinkHandles(TViewOpsState& s) { s.LinkHandles.clear(); }

// The helpers through which the table's lambdas reach the player and turn input bytes into
// arguments. The methods are all static and the struct has no data: whatever must last is stored
// in the player or in its TViewOpsState. How many bytes a helper reads, and in which order, is
// part of the input format, so changing that shifts the meaning of every byte that follows in a
// kept input.
struct TViewOps {
  // Follows the player's pointer without a check, so it may be called only while the view exists.
  // After a call that can run a handler, ask Went() before coming here again.
  static TDudarEzView& View(TViewCallPlayer& p) { return *p.v_; }
  // Makes the state on the first request, so a run whose entries need none of it never builds a
  // control or a folder. A shared pointer remembers how to delete its object from the moment it is
  // made, which is why the player can hold one without knowing the full type there.
  static TViewOpsState& State(TViewCallPlayer& p) {
    if (!p.ops_) p.ops_ = std::make_shared<TViewOpsState>();
    return *p.ops_;
  }
  // Turns one byte into an index from 0 to count - 1: byte 200 with 3 layers gives 200 % 3 = 2.
  // Only the first 256 positions can be reached. With a count of zero or less the result is 0 and
  // no byte is read, which also avoids a division by zero; the following arguments then start one
  // byte earlier in the input.
  static int32_t Index(TCallBytes& in, int32_t count) { return count > 0 ? in.U8() % count : 0; }
  // Picks a layer by the next input byte. In an entry such as Layer(p, in).SetName(Text(in)) the
  // language evaluates the object before the arguments, so the layer's byte is read first and the
  // argument's bytes after it.
  static TIELayer& Layer(TViewCallPlayer& p, TCallBytes& in) {
    // The count is taken afresh on each pick, since earlier entries and handlers can add or remove
    // layers. The reference is good only while that layer exists, so entries fetch it anew and
    // never store it.
    return View(p).LayerAt(Index(in, View(p).LayerCount()));
  }
  // Called after the entries that can leave a layer with a new size: LoadState, SetWidth and
  // SetHeight. A new entry that resizes a layer from the input needs the same call, or a later
  // paint may have to work on a layer of that size.
  static void KeepLargeLayerPlain(TIELayer& l) { KeepLayerModest(l); }
  // Prefers the editor the view has open and falls back to the host's own control. The same input
  // bytes can therefore drive either one, depending on what the view was doing. The choice is made
  // anew at every call, so an entry that calls Memo(p) several times asks the view several times.
  static TIETextControl& Memo(TViewCallPlayer& p) {
    // The view's own editor comes first so that the entries also act on a control that is tied to
    // a live view, and not just on a detached one.
    if (p.v_->GetMemoEditor()) return *p.v_->GetMemoEditor();
    auto& m = State(p).Memo;
    // Made once and then reused. The reference to the owning pointer is bound above, so assigning
    // here stores the control in the state, where it survives the entry.
    if (!m) m = std::make_unique<TIETextControl>();
    return *m;
  }
  // Works as Memo() does, for the one-line editor: the view's if it has one, else a control of the
  // host's own that is made on first use and kept.
  static TIEEdit& Edit(TViewCallPlayer& p) {
    if (p.v_->GetTextEditor()) return *p.v_->GetTextEditor();
    auto& e = State(p).Edit;
    if (!e) e = std::make_unique<TIEEdit>();
    return *e;
  }
  static TImage& Image(TViewCallPlayer& p) { return p.Image(); }
  // A picture the host keeps until the view is gone.
  static TIEBitmap* Scratch(TViewCallPlayer& p) {
    // Appends a new picture at each call and never reuses an earlier one, so an entry cannot
    // disturb a picture that the view or a layer still shows. The list holds owning pointers, so
    // the pictures stay at their addresses when the list grows. The memory is given back only when
    // the player empties the list.
    p.hostPictures_.push_back(std::make_unique<TIEBitmap>(13, 9, ie24RGB));
    // Gives all pixels one known colour, so that what an entry does with the picture does not hang
    // on whatever the memory held before.
    p.hostPictures_.back()->Fill(0x4070A0);
    // Returns a plain pointer while the list keeps the ownership. A call that takes an ownership
    // flag must be told false for it, as the SetBitmap entry does, or the picture would be freed
    // twice.
    return p.hostPictures_.back().get();
  }
  // Takes over a picture that a call gave up, by moving it into the list of host pictures. This
  // matters where something may still show the picture after releasing it, since letting the
  // returned pointer go out of scope would free it at once.
  static void Keep(TViewCallPlayer& p, std::unique_ptr<TIEBitmap> b) {
    // ReleaseBitmap can hand over an empty pointer. It is left out, so the entries this helper
    // adds to the list are real pictures.
    if (b) p.hostPictures_.push_back(std::move(b));
  }
  // The bitmap that drawing entries paint on. Nothing here clears it between entries, so each one
  // draws over what the earlier ones left.
  static TBitmap& HostBitmap(TViewCallPlayer& p) {
    auto& b = State(p).Host;
    if (!b) {
      b = std::make_unique<TBitmap>();
      // Sized once, when the bitmap is made. Coordinates from the input cover a far wider range
      // than 40 by 30, so most drawing has to be clipped to it by the calls themselves.
      b->SetSize(40, 30);
    }
    return *b;
  }
  // No wallpaper, or a small one.
  static TPicture* WallPaper(TViewCallPlayer& p, TCallBytes& in) {
    // One byte decides: odd gives no wallpaper, even gives the small picture. Byte 6 has its low
    // bit clear and so yields the picture, byte 7 yields null.
    if (in.U8() & 1) return nullptr;
    auto& w = State(p).Wall;
    if (!w) {
      w = std::make_unique<TPicture>();
      // Seven by five is smaller than the 40 by 30 host bitmap, so a tiled wallpaper has to
      // repeat: 40 / 7 leaves a cut tile at the right edge, while 30 / 5 comes out even at the
      // bottom.
      w->Bitmap().SetSize(7, 5);
    }
    // The same picture each time, so setting the wallpaper twice passes the same address twice.
    return w.get();
  }
  // No view, the second view or the view itself.
  static TDudarEzView* OtherView(TViewCallPlayer& p, TCallBytes& in) {
    // One byte modulo 3 chooses among the cases: byte 7 gives 1, the second view, and byte 8 gives
    // 2, the view itself. The helper serves AssignView and SetNavigator, which thereby also meet
    // null and themselves as the argument.
    switch (in.U8() % 3) {
      case 0: return nullptr;
      case 1: {
        // A reference to the owning pointer, so that the view made below is stored in the state
        // and found again by the next pick.
        auto& o = State(p).Other;
        if (!o) {
          o = std::make_unique<TDudarEzView>();
          // A window size and a picture, so that the second view has something to give when it is
          // the source of an assignment and an area to show when it is a navigator.
          o->SetBounds(0, 0, 80, 60);
          // The picture is allocated only when the view is made. If a later entry changes the
          // second view, it is not brought back to 30 by 20.
          o->GetIEBitmap()->Allocate(30, 20, ie24RGB);
        }
        return o.get();
      }
      // Reached for a remainder of 2 only. The entry then passes the view to its own method, which
      // has to cope with source and target being one object.
      default: return p.v_;
    }
  }
  // Reads a length byte and then up to 23 characters. They are raw input bytes, so the string can
  // hold zeros, control codes and sequences that are not valid UTF-8; it carries its own length,
  // so a zero inside does not cut it short.
  static std::string Text(TCallBytes& in) {
    // The length is worked out before the bytes it counts are taken: byte 50 gives 50 % 24 = 2,
    // and the next two bytes become the text.
    const std::vector<uint8_t> b = in.Bytes(in.U8() % 24);
    // Copies the range between the two iterators. Iterators do not convert to characters, so the
    // braces pick the range constructor and not a list of characters.
    return {b.begin(), b.end()};
  }
  // A length byte and then 0 to 63 raw bytes. The entries use them as a layer's user data and as
  // the contents of a file to write.
  static std::vector<uint8_t> Bytes(TCallBytes& in) { return in.Bytes(in.U8() % 64); }
  // A size for a picture to make: any value, but a host asks for pictures of
  // up to a few thousand pixels a side, a megapixel in all.
  static std::pair<int32_t, int32_t> PictureSize(TCallBytes& in) {
    // Two declarators are evaluated in turn, so the width always comes from the earlier bytes. Had
    // both reads been written as arguments of one call, their order would be up to the compiler.
    int32_t w = in.Coord(), h = in.Coord();
    // Only the upper end is cut. Zero and negative values pass unchanged, because the calls must
    // meet those too and they ask for no large allocation by themselves.
    if (w > 4096) w = 4096;
    if (h > 4096) h = 4096;
    // Cuts the height so that the area stays within 2^20 pixels. For 3000 by 2000, 6,000,000 is
    // over the limit and the height becomes 1048576 / 3000 = 349. As the width is at most 4096 by
    // now, the cut height is never below 256 and so cannot drop to zero.
    if (w > 0 && h > 0 && int64_t(w) * h > (int64_t(1) << 20)) h = (1 << 20) / w;
    return {w, h};
  }
  // A resample's size: -1 keeps the aspect, 0 the side, other negatives count
  // as their magnitude. What results from the picture is bounded as
  // PictureSize bounds what it gives, or a tall source asks for gigabytes.
  static std::pair<int32_t, int32_t> ResampleSize(TViewCallPlayer& p, TCallBytes& in) {
    // Starts from the bounded pair, but that is not enough here: a side of -1 or 0 takes its real
    // length from the view's picture. The lines below work out the size that would result, and the
    // pair is changed only if that is too large.
    auto [w, h] = PictureSize(in);
    TIEBitmap* source = View(p).GetIEBitmap();
    // A view without a bitmap counts as 0 by 0. Both values are 64-bit so that the products below,
    // such as a height of 4096 times the picture's width, do not overflow.
    const int64_t W = source ? source->GetWidth() : 0, H = source ? source->GetHeight() : 0;
    // Without a picture there is nothing to derive a side from, and the divisions below would
    // divide by zero. The pair goes to the call as it is.
    if (W < 1 || H < 1) return {w, h};
    // The width that would come out. With a picture of 300 by 200, a width of -1 and a height of
    // 100 give 100 * 300 / 200 = 150, a width of 0 gives 300, and a width of -50 gives 50. The
    // widening to 64 bits comes before the absolute value, since the magnitude of the smallest
    // 32-bit number does not fit in 32 bits.
    const int64_t rw = w == -1 ? int64_t{h} * W / H : (w == 0 ? W : std::llabs(int64_t{w}));
    // Uses the width found just above, so this line must stay second. With the 300 by 200 picture,
    // a width of 600 and a height of -1 give 200 * 600 / 300 = 400. The lower bound of 1 on the
    // width covers the case where both sides are -1 and the first division gave zero or less.
    const int64_t rh = h == -1 ? H * std::max<int64_t>(rw, 1) / W : (h == 0 ? H : std::llabs(int64_t{h}));
    // Within the limits the original pair is returned and not the computed one, so the call still
    // receives the -1, 0 or negative value and does its own derivation.
    if (rw <= 4096 && rh <= 4096 && rw * rh <= (int64_t(1) << 20)) return {w, h};
    // Too large, so both sides are replaced by plain positive ones of at most 1024, which together
    // reach 2^20 pixels at the most. For a picture of 2000 by 10 with -1 and 4096, the width would
    // be 4096 * 2000 / 10 = 819200, and the result is 1024 by 1024. The aspect is not kept in this
    // case.
    return {static_cast<int32_t>(std::clamp<int64_t>(rw, 1, 1024)), static_cast<int32_t>(std::clamp<int64_t>(rh, 1, 1024))};
  }
  // Any number can come out, not just the constants of known formats. Entries that need a format's
  // operations look them up with IEFormatOps and do nothing when it returns null; the others pass
  // the number on for the call to judge.
  static TIOFileType FileType(TCallBytes& in) { return in.Coord(); }
  // The four values are neither sorted nor bounded, so a box can be empty, have its right side
  // left of its left one, or lie wholly outside the picture. A call that takes a box has to deal
  // with that itself.
  static TRect Box(TCallBytes& in) { return Rect(in.Coord(), in.Coord(), in.Coord(), in.Coord()); }
  // Varies only the height and leaves the rest of the font at its defaults.
  static TFont Font(TCallBytes& in) {
    TFont f;
    // The height comes from the same wide range as coordinates, so zero, negative and very large
    // fonts all occur.
    f.SetHeight(in.Coord());
    return f;
  }
  // One of the small files the calls load, a PNG, or bytes of the input.
  static std::unique_ptr<TMemoryStream> Stream(TViewCallPlayer&, TCallBytes& in) {
    // The caller gets the only owner. Entries write *Ops::Stream(p, in) inside the call, so the
    // stream is destroyed at the end of that statement; a call that went on reading from it later
    // would need a copy of its own.
    auto s = std::make_unique<TMemoryStream>();
    // The top two bits choose the source and the rest chooses the file. 0x80 and above gives raw
    // input bytes, 0x40 to 0x7F the PNG, and anything lower one of the prepared files. 0xC0 has
    // both bits set and counts as raw, because the top bit is tested first.
    const uint8_t b = in.U8();
    // The list must not be empty, since its size is used as a divisor below. As the pick is made
    // modulo that size, adding or removing a file changes which one a kept input loads.
    const auto& files = ViewCallFiles().Streams;
    // Raw bytes are counted by a further 16-bit value, so 2053 gives 2053 % 2048 = 5 bytes. For a
    // prepared file the first byte is below 0x40 here, so only the first 64 files can be picked.
    const std::vector<uint8_t> raw =
        b & 0x80 ? in.Bytes(in.U16() % 2048) : (b & 0x40 ? TViewCallPlayer::Png() : files[b % files.size()]);
    s->WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    // Writing leaves the position at the end, where a reader would find nothing. Rewinding lets
    // load calls read from the first byte, and makes save calls start writing over the old
    // contents.
    s->SetPosition(0);
    return s;
  }
  // No name, a name in a folder that does not exist, or a scratch file
  // (a PNG until a save replaces it) with one of the known extensions.
  static std::string FileName(TViewCallPlayer& p, TCallBytes& in) {
    // The position in this list is part of the input format, so reordering it changes the file
    // that a kept input uses. Of the 64 values of the upper six bits, 48 cover the 24 extensions
    // twice, and the other 16 give the first 16 extensions a third chance.
    static constexpr const char* exts[] = {".png", ".bmp", ".jpg", ".psd", ".tif", ".gif", ".pcx", ".tga", ".ico",
                                           ".cur", ".pdf", ".ps",  ".avi", ".j2k", ".jp2", ".ppm", ".wbmp", ".dcx",
                                           ".wmf", ".emf", ".raw", ".dat", ".ielayers", ""};
    // A single byte carries both choices: the low two bits select the kind of name and the upper
    // six the extension. Byte 14 is 3 * 4 + 2, so it names the scratch file with extension number
    // 3, ".psd".
    const uint8_t b = in.U8();
    const std::string ext = exts[(b >> 2) % std::size(exts)];
    // Of the four values, 0 is the empty name and 1 the missing folder; 2 and 3 both lead to a
    // scratch file, so half of all bytes name a file that really exists.
    switch (b & 3) {
      case 0: return "";
      // A load finds no such file and a save cannot create one, so this name plays the failing
      // path of both. The extension is still varied, because some calls choose the format by it
      // before they open anything.
      case 1: return "/nonexistent-view-calls/x" + ext;
      default: {
        TViewOpsState& s = State(p);
        // Done once per state. The folder's path is remembered, so the destructor knows what to
        // remove and later names reuse the same place.
        if (s.Folder.empty()) {
          // The process id keeps processes that run side by side out of each other's files. Within
          // one process the path is always the same, so a state made after another one has been
          // destroyed uses the same path again.
          s.Folder = std::filesystem::temp_directory_path() / ("view-calls-" + std::to_string(getpid()));
          // Raises no error when the folder is already there, so a folder left over under the same
          // name is simply taken into use.
          std::filesystem::create_directories(s.Folder);
        }
        // One file per extension, shared by all entries of the run. What a save entry writes to
        // "f.bmp" is what a later load entry with the same extension reads, so saved output is fed
        // back to the loaders.
        const std::filesystem::path f = s.Folder / ("f" + ext);
        // An existing file is left alone; rewriting it would throw away what a save put there. If
        // a call deleted the file, the next pick of that extension puts the PNG back.
        if (!std::filesystem::exists(f)) {
          // The PNG is written whatever the extension says, so until a save replaces it "f.bmp"
          // holds PNG data and a loader chosen by extension meets the wrong contents. The stream
          // goes out of scope at the end of this block, before the name is returned, so the file
          // is not still held open when the call opens it.
          TFileStream out(f.string(), fmCreate);
          out.WriteBuffer(TViewCallPlayer::Png().data(), static_cast<int64_t>(TViewCallPlayer::Png().size()));
        }
        return f.string();
      }
    }
  }
  // The same names as FileName, with the same bytes consumed, for the calls that also have an
  // overload taking UTF-16.
  static std::u16string WideFileName(TViewCallPlayer& p, TCallBytes& in) {
    const std::string n = FileName(p, in);
    // Widens the name one char at a time without decoding it, which is right for names made of
    // ASCII alone.
    return {n.begin(), n.end()};
  }
  // Lets the handlers that entries install run one of the player's actions. Such an action runs
  // inside a library call and may itself play another entry or free the view, so code that follows
  // a call with such a handler must not count on the view still being there.
  static void Act(TViewCallPlayer& p, THandlerAction a) { p.Act(a); }
  // A host removes a registration of its own (`x` picks one), or one the
  // view never gave (a negative handle); removing the view's own I/O's
  // would be removing what another holds.
  static void RemoveLinkHandle(TViewCallPlayer& p, int32_t x) {
    // Bound by reference because the chosen handle is erased from the state's own list, not from a
    // copy.
    auto& handles = State(p).LinkHandles;
    // A negative value is passed straight on as a handle, to play the removal of a registration
    // that does not exist. The list is left alone in this case.
    if (x < 0) {
      static_cast<TIEIOViewLink&>(View(p)).LinkRemoveBitmapChange(x);
    } else if (!handles.empty()) {
      // Brings the picker into the list's range. With the handles 5, 8 and 9 and a picker of 4, 4
      // % 3 = 1 selects 8 and leaves 5 and 9. With an empty list the branch is not entered, which
      // also keeps the divisor from being zero.
      const size_t i = static_cast<size_t>(x) % handles.size();
      // Copied out before the erase, which would otherwise leave nothing to read the handle from.
      const int32_t h = handles[i];
      // Taken off the list before the view is asked to remove it. If the call throws or leads back
      // into another entry, the handle can no longer be picked, so no registration is removed a
      // second time.
      handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(i));
      // Goes through the link interface, the same one the handle was registered with, so that the
      // handle is given back where it came from.
      static_cast<TIEIOViewLink&>(View(p)).LinkRemoveBitmapChange(h);
    }
  }
  // A handler freed the view amid the call: the entry leaves it.
  static bool Went(TViewCallPlayer& p) { return p.viewGone_; }
};

// One row of the table: a label for people and tests, and the code to run. It has no state, so the
// same row can be played any number of times and also from within another row.
struct TViewOp {
  // Names are not unique. Several methods have a second row that makes the call through a base
  // such as TIEView, TIELayerHost or TIEIOViewLink, and some io rows repeat a name for another
  // overload of the file name. A lookup by name can therefore find only one of them; the position
  // identifies a row.
  const char* Name;
  // A lambda without captures converts to this plain pointer, which is what allows the table to be
  // constexpr. An entry must get everything from its two parameters. Handlers that an entry leaves
  // behind do capture the player by reference, so they must not be called after the player is
  // gone.
  void (*Play)(TViewCallPlayer& p, TCallBytes& in);
};

using Ops = TViewOps;

// The order is part of the input format: a 16-bit value of 5 plays the sixth row, view:ViewProc.
// Inserting or removing a row moves all those behind it, so new ones go at the end. Even then the
// divisor grows, and values at or above the old count pick another row; only lower ones are
// unaffected. Results are cast to void because only the call itself is played. Where a method
// takes a number by reference, the entry reads it into a local first.
inline constexpr TViewOp kViewOps[] = {
    {"view:IsEmpty", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).IsEmpty(); }},
    {"view:AssignView", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).AssignView(Ops::OtherView(p, in)); }},
    {"view:AssignTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).AssignTBitmap(&Ops::HostBitmap(p)); }},
    {"view:LoadLayersFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LoadLayersFromFile(Ops::FileName(p, in)); }},
    {"view:ViewIO", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO(); }},
    {"view:ViewProc", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc(); }},
    {"view:LockUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LockUpdate(); }},
    {"view:UnlockUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockUpdate(); }},
    {"view:UnlockUpdateEx", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockUpdateEx(); }},
    {"view:LockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LockPaint(); }},
    {"view:UnlockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockPaint(); }},
    {"view:UnlockPaintEx", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UnlockPaintEx(); }},
    {"view:WindowSized", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).WindowSized(); }},
    {"view:WMSetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).WMSetFocus(); }},
    {"view:WMKillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).WMKillFocus(); }},
    {"view:PaletteChanged", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PaletteChanged(); }},
    {"view:HasParentWindow", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).HasParentWindow(); }},
    {"view:GetTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetTBitmap(); }},
    {"view:GetIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetIEBitmap(); }},
    {"view:GetAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetAlphaChannel(); }},
    {"view:GetHasAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetHasAlphaChannel(); }},
    {"view:RemoveAlphaChannel", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).RemoveAlphaChannel((in.U8() & 1) != 0); }},
    {"view:CallBitmapChangeEvents", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).CallBitmapChangeEvents(); }},
    {"view:SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetBackground(in.I32()); }},
    {"view:ImageChanged", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ImageChanged(); }},
    {"view:SetEnableAlphaChannel", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetEnableAlphaChannel((in.U8() & 1) != 0); }},
    {"view:SetWallPaper", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetWallPaper(Ops::WallPaper(p, in)); }},
    {"view:SetWallPaperStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetWallPaperStyle(static_cast<TIEWallPaperStyle>(in.U8())); }},
    {"view:BoundZoom", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).BoundZoom(in.Ratio()); }},
    {"view:SetZoomX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomX(in.Ratio()); }},
    {"view:SetZoomY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomY(in.Ratio()); }},
    {"view:SetZoomCentred", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomCentred(in.Ratio()); }},
    {"view:SetZoomXCentred", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomXCentred(in.Ratio()); }},
    {"view:SetZoomYCentred", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetZoomYCentred(in.Ratio()); }},
    {"view:GetMaxScrollPos", [](TViewCallPlayer& p, TCallBytes& in) { int32_t a0 = in.Coord(); int32_t a1 = in.Coord(); (void)Ops::View(p).GetMaxScrollPos(a0, a1); }},
    {"view:ScrollToX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ScrollToX(in.Coord()); }},
    {"view:ScrollToY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ScrollToY(in.Coord()); }},
    {"view:CanScroll", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).CanScroll(); }},
    {"view:GetFitZoom", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetFitZoom(); }},
    {"view:GetFitZooms", [](TViewCallPlayer& p, TCallBytes& in) { double a0 = in.Ratio(); double a1 = in.Ratio(); (void)Ops::View(p).GetFitZooms(a0, a1); }},
    {"view:ComputeAutoZoom", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ComputeAutoZoom(in.Coord(), in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"view:GetBorderSize", [](TViewCallPlayer& p, TCallBytes& in) { int32_t a0 = in.Coord(); int32_t a1 = in.Coord(); (void)Ops::View(p).GetBorderSize(a0, a1, (in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"view:UpdateExtents", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UpdateExtents(); }},
    {"view:UpdateVisibleSource", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UpdateVisibleSource(); }},
    {"view:ViewChanged", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewChanged(in.Coord()); }},
    {"view:GetClientWidthForView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetClientWidthForView(); }},
    {"view:GetClientHeightForView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetClientHeightForView(); }},
    {"view:ClientToPictureX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ClientToPictureX(in.Coord()); }},
    {"view:ClientToPictureY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ClientToPictureY(in.Coord()); }},
    {"view:PictureToClientX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PictureToClientX(in.Coord()); }},
    {"view:PictureToClientY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PictureToClientY(in.Coord()); }},
    {"view:LayerZoomFactorX", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LayerZoomFactorX(); }},
    {"view:LayerZoomFactorY", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LayerZoomFactorY(); }},
    {"view:HScroll", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).HScroll(in.Coord(), in.Coord()); }},
    {"view:VScroll", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).VScroll(in.Coord(), in.Coord()); }},
    {"view:BuildCoordTables", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).BuildCoordTables(); }},
    {"view:ClearCoordTables", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ClearCoordTables(); }},
    {"view:SnapZoomedX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SnapZoomedX(in.Coord()); }},
    {"view:SnapZoomedY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SnapZoomedY(in.Coord()); }},
    {"view:GetLayerGripRects", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetLayerGripRects(in.Coord()); }},
    {"view:LayerGripAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LayerGripAt(in.Coord(), in.Coord()); }},
    {"view:PaintBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PaintBackground(*Ops::Scratch(p), Ops::Box(in)); }},
    {"view:DrawBackgroundTo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawBackgroundTo(Ops::HostBitmap(p).Canvas()); }},
    {"view:DrawLayerBox", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawLayerBox(Ops::HostBitmap(p), in.Coord()); }},
    {"view:DrawLayerGrips", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawLayerGrips(Ops::HostBitmap(p), in.Coord()); }},
    {"view:DrawRotationCenterGrip", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawRotationCenterGrip(Ops::HostBitmap(p), in.Coord()); }},
    {"view:DrawLayerOuter", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawLayerOuter(Ops::HostBitmap(p), in.Coord()); }},
    {"view:PrepareTransition", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PrepareTransition(); }},
    {"view:RunTransition", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).RunTransition(in.U8(), in.Coord(), static_cast<TIETransitionTiming>(in.U8()), (in.U8() & 1) != 0); }},
    {"view:AbortTransition", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).AbortTransition(); }},
    {"view:LinkComponent", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkComponent(); }},
    {"view:LinkIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkIEBitmap(); }},
    {"view:LinkTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkTBitmap(); }},
    {"view:LinkDpiX", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkDpiX(); }},
    {"view:LinkDpiY", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkDpiY(); }},
    {"view:LinkSetDpiX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkSetDpiX(in.Coord()); }},
    {"view:LinkSetDpiY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkSetDpiY(in.Coord()); }},
    {"view:LinkBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkBackground(); }},
    {"view:LinkRegisterBitmapChange", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).RemoveBitmapChangeEvent(Ops::View(p).LinkRegisterBitmapChange([](bool) {})); }},
    {"view:LinkRemoveBitmapChange", [](TViewCallPlayer& p, TCallBytes& in) { Ops::RemoveLinkHandle(p, in.Coord()); }},
    {"view:LinkUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkUpdate(); }},
    {"view:LinkImageChange", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkImageChange(); }},
    {"view:LinkIsFullView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkIsFullView(); }},
    {"view:LinkApplyDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkApplyDpi(in.Coord(), in.Coord()); }},
    {"view:LinkHasParentWindow", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkHasParentWindow(); }},
    {"view:LinkPostMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LinkPostMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"view:LinkPostCall", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).LinkPostCall([] {}); }},
    {"view:PostViewMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PostViewMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"view:PostedMessageCount", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PostedMessageCount(); }},
    {"view:HandleViewMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).HandleViewMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"view:InvalidateRectEx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).InvalidateRectEx(Ops::Box(in)); }},
    {"view:SetInvalidateOnUpdate", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetInvalidateOnUpdate((in.U8() & 1) != 0); }},
    {"view:SetNoInvalidateOnUpdate", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetNoInvalidateOnUpdate((in.U8() & 1) != 0); }},
    {"view:GetHScrollBarParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetHScrollBarParams(); }},
    {"view:GetVScrollBarParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetVScrollBarParams(); }},
    {"view:GetMouseWheelParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetMouseWheelParams(); }},
    {"view:ClearScrollCalls", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ClearScrollCalls(); }},
    {"view:SetHasOwner", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetHasOwner((in.U8() & 1) != 0); }},
    {"view:SetCursorPos", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetCursorPos(TPoint{in.Coord(), in.Coord()}); }},
    {"view:SetPrimaryButtonDown", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetPrimaryButtonDown((in.U8() & 1) != 0); }},
    {"view:SetAutoFit", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetAutoFit((in.U8() & 1) != 0); }},
    {"view:SetAutoStretch", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetAutoStretch((in.U8() & 1) != 0); }},
    {"view:SetAutoShrink", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetAutoShrink((in.U8() & 1) != 0); }},
    {"view:SetDelayZoomFilter", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDelayZoomFilter((in.U8() & 1) != 0); }},
    {"view:SetKeepScrollBars", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetKeepScrollBars((in.U8() & 1) != 0); }},
    {"view:SetSelectionBase", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionBase(static_cast<TIESelectionBase>(in.U8())); }},
    {"view:SetShowPixelGrid", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetShowPixelGrid((in.U8() & 1) != 0); }},
    {"view:SetSkipOutlineDuringDelay", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSkipOutlineDuringDelay((in.U8() & 1) != 0); }},
    {"view:SetLayersSameSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersSameSize((in.U8() & 1) != 0); }},
    {"view:SetLayersSelectableOnly", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersSelectableOnly((in.U8() & 1) != 0); }},
    {"view:SetLayersAutoUndo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersAutoUndo((in.U8() & 1) != 0); }},
    {"view:SetLayersOutsideStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersOutsideStyle(in.U8()); }},
    {"view:SetLayersOutsideValue", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersOutsideValue(in.Coord()); }},
    {"view:SetLayersShowAllFrames", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersShowAllFrames((in.U8() & 1) != 0); }},
    {"view:SetLayersMinDrawSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersMinDrawSize(in.Coord()); }},
    {"view:SetLayersRotationAntialias", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersRotationAntialias((in.U8() & 1) != 0); }},
    {"view:SetLayersRotationAntialiasMode", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersRotationAntialiasMode(in.Coord()); }},
    {"view:SetLayersCropOnRotate", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayersCropOnRotate((in.U8() & 1) != 0); }},
    {"view:SetLayerGripShape", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayerGripShape(in.U8()); }},
    {"view:SetLayerGripPenColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayerGripPenColor(in.I32()); }},
    {"view:SetLayerGripBrushColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayerGripBrushColor(in.I32()); }},
    {"view:SetLayerGripBrushStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayerGripBrushStyle(static_cast<TBrushStyle>(in.U8() % 8)); }},
    {"view:SetDrawSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDrawSelection((in.U8() & 1) != 0); }},
    {"view:SetSelectionGripPenColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionGripPenColor(in.I32()); }},
    {"view:SetSelectionGripBrushColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionGripBrushColor(in.I32()); }},
    {"view:SetSelectionGripBrushStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionGripBrushStyle(static_cast<TBrushStyle>(in.U8() % 8)); }},
    {"view:SetSelectionMiddleGrips", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionMiddleGrips((in.U8() & 1) != 0); }},
    {"view:SetGradientEndColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetGradientEndColor(in.I32()); }},
    {"view:SetChessboardBrushStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetChessboardBrushStyle(static_cast<TBrushStyle>(in.U8() % 8)); }},
    {"view:SetMagicWandDilate", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMagicWandDilate((in.U8() & 1) != 0); }},
    {"view:SetDoubleBuffer", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDoubleBuffer((in.U8() & 1) != 0); }},
    {"view:SetMagicWandMode", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMagicWandMode(in.U8()); }},
    {"view:SetMagicWandTolerance", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMagicWandTolerance(in.Coord()); }},
    {"view:SetSelectionGripSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionGripSize(in.Coord()); }},
    {"view:SetLayerGripSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetLayerGripSize(in.Coord()); }},
    {"view:SetChessboardSize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetChessboardSize(in.Coord()); }},
    {"view:SetConstrainSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetConstrainSelection((in.U8() & 1) != 0); }},
    {"view:SetMultiSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMultiSelection((in.U8() & 1) != 0); }},
    {"view:SetSelectZoomKeepAspect", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectZoomKeepAspect((in.U8() & 1) != 0); }},
    {"view:SetOffScreen", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetOffScreen((in.U8() & 1) != 0); }},
    {"view:SetMouseScrollRatio", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMouseScrollRatio(in.Ratio()); }},
    {"view:SetSelectionFixedWidth", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionFixedWidth(in.Coord()); }},
    {"view:SetSelectionFixedHeight", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionFixedHeight(in.Coord()); }},
    {"view:SetMarkedPixelX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMarkedPixelX(in.Coord()); }},
    {"view:SetMarkedPixelY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetMarkedPixelY(in.Coord()); }},
    {"view:SetSelectionMaskBits", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionMaskBits(in.Coord()); }},
    {"view:SelectRect", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SelectRect(in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"view:ZoomSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ZoomSelection((in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"view:SetSelectionColor1", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionColor1(in.I32()); }},
    {"view:SetSelectionColor2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSelectionColor2(in.I32()); }},
    {"view:SelectionLeft", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionLeft(); }},
    {"view:SelectionTop", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionTop(); }},
    {"view:SelectionRight", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionRight(); }},
    {"view:SelectionBottom", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).SelectionBottom(); }},
    {"view:GripAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GripAt(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"view:InsideSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).InsideSelection(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"view:ResizeSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ResizeSelection(in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"view:MoveSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).MoveSelection(in.Coord(), in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"view:ClearPolygon", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ClearPolygon(); }},
    {"view:DrawOutlines", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DrawOutlines((in.U8() & 1) != 0, (in.U8() & 1) != 0); }},
    {"view:SaveSelectionToStream", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SaveSelectionToStream(*Ops::Stream(p, in)); }},
    {"view:LoadSelectionFromStream", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LoadSelectionFromStream(*Ops::Stream(p, in), in.Coord()); }},
    {"view:PushSelection", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).PushSelection(); }},
    {"view:PopSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).PopSelection((in.U8() & 1) != 0, in.Coord()); }},
    {"view:WantSpecialKey", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).WantSpecialKey(in.U16(), static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"view:MouseScrolled", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).MouseScrolled(in.Coord(), in.Coord()); }},
    {"view:AutoScrollToMouse", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).AutoScrollToMouse(); }},
    {"view:LayerAtPos", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LayerAtPos(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"view:InsideLayer", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).InsideLayer(in.Coord(), in.Coord(), in.Coord()); }},
    {"view:LayerResize", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).LayerResize(in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"view:SetCursor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetCursor(in.Coord()); }},
    {"view:SetTempCursor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetTempCursor(in.Coord()); }},
    {"view:RestoreCursor", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).RestoreCursor(); }},
    {"view:PaintBackgroundTo", [](TViewCallPlayer& p, TCallBytes& in) { TBitmap& b = Ops::HostBitmap(p); const int32_t w = in.U8() % 64, h = in.U8() % 64; TDudarEzView::PaintBackgroundTo(b.Canvas(), &b, static_cast<TIEBackgroundStyle>(in.U8()), in.I32(), in.Coord(), in.Coord(), w, h, in.Coord(), in.Coord(), in.Coord(), in.Coord(), in.Coord(), static_cast<TBrushStyle>(in.U8() % 8), in.I32(), Ops::WallPaper(p, in), static_cast<TIEWallPaperStyle>(in.U8())); }},
    {"view:BlitBackBuffer", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).BlitBackBuffer(Ops::Box(in)); }},
    {"view:DrawVersionText", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawVersionText(); }},
    {"view:SetInfoText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetInfoText(Ops::Text(in), in.Coord(), in.Coord(), Ops::Text(in)); }},
    {"view:DrawSelectionMarks", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawSelectionMarks(Ops::HostBitmap(p)); }},
    {"view:DrawPixelGrid", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DrawPixelGrid(Ops::HostBitmap(p)); }},
    {"view:GetBackBufferTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetBackBufferTBitmap(); }},
    {"view:SetNavigator", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetNavigator(Ops::OtherView(p, in)); }},
    {"view:UpdateNavigatorRect", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).UpdateNavigatorRect(); }},
    {"view:NavigatorSelectionChanging", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).NavigatorSelectionChanging(nullptr); }},
    {"view:SmoothScrollTo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SmoothScrollTo(in.Coord(), in.Coord()); }},
    {"view:SetSmoothScrollDivisor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetSmoothScrollDivisor(in.Coord()); }},
    {"view:DoLayerNotify", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DoLayerNotify(in.Coord(), static_cast<TIELayerEvent>(in.U8())); }},
    {"view:DoZoomIn", [](TViewCallPlayer& p, TCallBytes& in) { double a0 = in.Ratio(); (void)Ops::View(p).DoZoomIn(a0); }},
    {"view:DoZoomOut", [](TViewCallPlayer& p, TCallBytes& in) { double a0 = in.Ratio(); (void)Ops::View(p).DoZoomOut(a0); }},
    {"view:DoMouseInResizingGrip", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).DoMouseInResizingGrip(in.Coord()); }},
    {"view:DoMouseInSel", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).DoMouseInSel(); }},
    {"view:SetFlatScrollBars", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetFlatScrollBars((in.U8() & 1) != 0); }},
    {"view:SetDrawVersion", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDrawVersion((in.U8() & 1) != 0); }},
    {"view:SetDudarEzVersion", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).SetDudarEzVersion(Ops::Text(in)); }},
    {"view:FreeOwnedObject", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).FreeOwnedObject(in.Coord()); }},
    {"view:CallBitmapChangeEvents", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).CallBitmapChangeEvents(); }},
    {"view:CallGoingAway", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).CallGoingAway(); }},
    {"view:SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetBackground(in.I32()); }},
    {"view:SetDpiX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetDpiX(in.Coord()); }},
    {"view:SetDpiY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetDpiY(in.Coord()); }},
    {"view:SetDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetDpi(in.Coord(), in.Coord()); }},
    {"view:SetCtl3D", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetCtl3D((in.U8() & 1) != 0); }},
    {"view:SetParentCtl3D", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetParentCtl3D((in.U8() & 1) != 0); }},
    {"view:ParentCtl3DChanged", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).ParentCtl3DChanged((in.U8() & 1) != 0); }},
    {"view:WindowSized", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).WindowSized(); }},
    {"view:SetHasWindow", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).SetHasWindow((in.U8() & 1) != 0); }},
    {"view:GetTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetTBitmap(); }},
    {"view:GetIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetIEBitmap(); }},
    {"view:GetAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetAlphaChannel(); }},
    {"view:GetHasAlphaChannel", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).GetHasAlphaChannel(); }},
    {"view:RemoveAlphaChannel", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEView&>(Ops::View(p)).RemoveAlphaChannel((in.U8() & 1) != 0); }},
    {"view:LockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).LockPaint(); }},
    {"view:UnlockPaint", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).UnlockPaint(); }},
    {"view:UnlockPaintEx", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).UnlockPaintEx(); }},
    {"view:ImageChanged", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).ImageChanged(); }},
    {"view:MouseEnter", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).MouseEnter(); }},
    {"view:MouseLeave", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).MouseLeave(); }},
    {"view:WMSetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).WMSetFocus(); }},
    {"view:WMKillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).WMKillFocus(); }},
    {"view:SetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEView&>(Ops::View(p)).SetFocus(); }},
    {"view:ClientToPictureX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).ClientToPictureX(in.Coord()); }},
    {"view:ClientToPictureY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).ClientToPictureY(in.Coord()); }},
    {"view:PictureToClientX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).PictureToClientX(in.Coord()); }},
    {"view:PictureToClientY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIELayerHost&>(Ops::View(p)).PictureToClientY(in.Coord()); }},
    {"view:LayerZoomFactorX", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIELayerHost&>(Ops::View(p)).LayerZoomFactorX(); }},
    {"view:LayerZoomFactorY", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIELayerHost&>(Ops::View(p)).LayerZoomFactorY(); }},
    {"layer:Reset", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).Reset(); }},
    {"view:LayerBitmapReplaced", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); Ops::View(p).LayerBitmapReplaced(l, in.U8() & 1 ? Ops::View(p).GetIEBitmap() : nullptr); }},
    {"layer:AssignProperties", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& from = Ops::Layer(p, in); Ops::Layer(p, in).AssignProperties(from); }},
    {"layer:SaveState", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).SaveState(*Ops::Stream(p, in), (in.U8() & 1) != 0); }},
    {"layer:LoadState", [](TViewCallPlayer& p, TCallBytes& in) {
       // The layer is fetched once and the reference kept, because each Layer() call reads another
       // input byte and could return a different layer for the clean-up below.
       TIELayer& l = Ops::Layer(p, in);
       // The stream often holds bytes that are no layer state at all, so a throw is an ordinary
       // outcome here and needs the same care for the layer as a success.
       try {
         l.LoadState(*Ops::Stream(p, in));
       } catch (...) {
         // A load that stops partway may already have given the layer a new size, so the size is
         // seen to on this path as well. Without it, a refused state could still leave a huge
         // layer for the next paint.
         Ops::KeepLargeLayerPlain(l);
         // Passes the same exception on with its type intact, so PlayViewOp can tell a refusal of
         // the library from anything else.
         throw;
       }
       // The path of a load that went through. Both paths must end with this step, so a change to
       // one belongs in the other too.
       Ops::KeepLargeLayerPlain(l);
     }},
    {"layer:GetWidth", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).GetWidth(); }},
    {"layer:GetHeight", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).GetHeight(); }},
    {"layer:ClientToBitmapX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).ClientToBitmapX(in.Coord()); }},
    {"layer:ClientToBitmapY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).ClientToBitmapY(in.Coord()); }},
    {"layer:BitmapToClientX", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).BitmapToClientX(in.Coord()); }},
    {"layer:BitmapToClientY", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).BitmapToClientY(in.Coord()); }},
    {"layer:SetBitmap", [](TViewCallPlayer& p, TCallBytes& in) {
       // Fetched before the byte that chooses the case. The last case reads one more byte for a
       // second layer, so the input order is layer, choice, other layer.
       TIELayer& l = Ops::Layer(p, in);
       // Serves as the choice, as the size of a new picture and, by its top bit, as the ownership
       // flag for null.
       const uint8_t b = in.U8();
       // Byte 12 gives 12 % 6 = 0, a new picture, whose sides are 1 + 12 % 40 = 13 and 1 + 12 % 30
       // = 13. Byte 13 gives 1, the host's picture.
       switch (b % 6) {
         // The pointer is released from its owner in the same statement in which the layer is told
         // to own it, so exactly one side is responsible for it. The added 1 keeps both sides
         // above zero.
         case 0: l.SetBitmap(std::make_unique<TIEBitmap>(1 + b % 40, 1 + b % 30, ie24RGB).release(), true); break;
         // The host's list goes on owning this picture, hence the false: a layer that freed it
         // would leave the list with a dangling pointer.
         case 1: l.SetBitmap(Ops::Scratch(p), false); break;
         // Ownership is passed on as it stands, so the call changes nothing on paper. It plays the
         // case where the new pointer equals the old one, where freeing the old picture first
         // would destroy the new one too.
         case 2: l.SetBitmap(l.Bitmap(), l.OwnsBitmap()); break;  // its own picture again
         // There is nothing to own, so the flag should make no difference, and both values are
         // played: byte 3 passes false and byte 129, which also leaves 3, passes true.
         case 3: l.SetBitmap(nullptr, (b & 0x80) != 0); break;
         case 4: l.SetBitmap(l.Bitmap(), false); break;  // told it no longer owns it
         // The remaining remainder, 5. It is the only case that reads a further byte from the
         // input.
         default: {
           // Another layer's owned picture, to own too; a picture only shown
           // is the host's, which the grammar never hands over.
           TIELayer& other = Ops::Layer(p, in);
           // The second pick can land on the same layer, and then this is the same call as case 2
           // for an owned picture. If the other layer does not own its picture, nothing is called,
           // though the byte for the pick has been used.
           if (other.OwnsBitmap()) l.SetBitmap(other.Bitmap(), true);
         }
       }
     }},
    {"layer:ReleaseBitmap", [](TViewCallPlayer& p, TCallBytes& in) {
       // The host takes the picture the layer still shows: it keeps it while the view lives.
       Ops::Keep(p, Ops::Layer(p, in).ReleaseBitmap());
     }},
    {"layer:SetUserData", [](TViewCallPlayer& p, TCallBytes& in) { Ops::Layer(p, in).SetUserData(in.U8() & 1 ? &p : nullptr); }},
    {"layer:SetOwnedUserData", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).SetOwnedUserData(Ops::Bytes(in)); }},
    {"layer:TakeDrawCache", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).TakeDrawCache(); }},
    {"layer:SetDrawCache", [](TViewCallPlayer& p, TCallBytes& in) { Ops::Layer(p, in).SetDrawCache(in.U8() & 1 ? std::make_unique<TIEBitmap>(1 + in.U8() % 40, 1 + in.U8() % 40, ie24RGB) : nullptr); }},
    {"layer:FreeDrawCache", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Layer(p, in).FreeDrawCache(); }},
    {"text:SetText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetText(Ops::Text(in)); }},
    {"text:SetFormats", [](TViewCallPlayer& p, TCallBytes& in) { std::vector<TIETextFormat> f(in.U8() % 6, Ops::Memo(p).GetCurrentFormat()); for (auto& x : f) x.Height = in.Coord(); Ops::Memo(p).SetFormats(std::move(f)); }},
    {"text:SetCharFormats", [](TViewCallPlayer& p, TCallBytes& in) { std::vector<int32_t> ix(in.U8() % 8); for (auto& x : ix) x = in.Coord(); Ops::Memo(p).SetCharFormats(std::move(ix)); }},
    {"text:SetTextBrush", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetTextBrush(TBrush{}); }},
    {"text:SetBorderPen", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetBorderPen(TPen{}); }},
    {"text:SetFillBrush", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetFillBrush(TBrush{}); }},
    {"text:SetAlignment", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetAlignment(in.U8()); }},
    {"text:SetKeepCanvasColors", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetKeepCanvasColors((in.U8() & 1) != 0); }},
    {"text:SetShownOnly", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetShownOnly((in.U8() & 1) != 0); }},
    {"text:SetCollectText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetCollectText((in.U8() & 1) != 0); }},
    {"text:SetBackgroundBitmap", [](TViewCallPlayer& p, TCallBytes& in) { if (in.U8() & 1) Ops::Memo(p).SetBackgroundBitmap(nullptr); else Ops::Memo(p).SetBackgroundBitmap([&p] { return &Ops::HostBitmap(p); }); }},
    {"text:SetHeight", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetHeight(in.Coord()); }},
    {"text:SetVisible", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetVisible((in.U8() & 1) != 0); }},
    {"text:SetHasParent", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetHasParent((in.U8() & 1) != 0); }},
    {"text:SetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).SetFocus(); }},
    {"text:KillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).KillFocus(); }},
    {"text:SetCursor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetCursor(in.Coord()); }},
    {"text:InitFromText", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).InitFromText(); }},
    {"text:InsertChar", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).InsertChar(static_cast<char>(in.U8())); }},
    {"text:InsertBlock", [](TViewCallPlayer& p, TCallBytes& in) { const std::string t = Ops::Text(in); std::vector<TIETextFormat> f(in.U8() % 4, Ops::Memo(p).GetCurrentFormat()); Ops::Memo(p).InsertBlock(t, f); }},
    {"text:DeleteChar", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).DeleteChar(in.Coord()); }},
    {"text:DeleteSelection", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).DeleteSelection(); }},
    {"text:ClearSelection", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).ClearSelection(); }},
    {"text:UpdateSelection", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).UpdateSelection(in.Coord(), static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"text:SetCharFormat", [](TViewCallPlayer& p, TCallBytes& in) { TIETextFormat f = Ops::Memo(p).GetCurrentFormat(); f.Height = in.Coord(); f.Alignment = in.U8(); Ops::Memo(p).SetCharFormat(in.Coord(), f); }},
    {"text:CompactFormats", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CompactFormats(); }},
    {"text:InvalidateMetrics", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).InvalidateMetrics(in.Coord(), in.Coord()); }},
    {"text:CaretLeft", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CaretLeft(); }},
    {"text:CaretRight", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CaretRight(); }},
    {"text:WordLeft", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).WordLeft(); }},
    {"text:WordRight", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).WordRight(); }},
    {"text:LineStart", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineStart(); }},
    {"text:LineEnd", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineEnd(); }},
    {"text:LineUp", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineUp(); }},
    {"text:LineDown", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).LineDown(); }},
    {"text:PositionAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).PositionAt(in.Coord(), in.Coord()); }},
    {"text:SetParagraphAlignment", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetParagraphAlignment(in.U8()); }},
    {"text:GrowSelectionFont", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).GrowSelectionFont(); }},
    {"text:ShrinkSelectionFont", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).ShrinkSelectionFont(); }},
    {"text:SetSelectionFont", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetSelectionFont(Ops::Font(in)); }},
    {"text:SetSelectionBackColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).SetSelectionBackColor(in.I32()); }},
    {"text:ToggleSelectionStyle", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).ToggleSelectionStyle(in.Coord()); }},
    {"text:CopyToClipboard", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).CopyToClipboard(); }},
    {"text:PasteFromClipboard", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).PasteFromClipboard(); }},
    {"text:WantsKey", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Memo(p).WantsKey(in.U16()); }},
    {"text:Cut", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).Cut(); }},
    {"text:Copy", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).Copy(); }},
    {"text:Paste", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).Paste(); }},
    {"text:DoCursorMoved", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).DoCursorMoved(); }},
    {"text:LayoutAndDraw", [](TViewCallPlayer& p, TCallBytes& in) { TIECanvas c(Ops::HostBitmap(p).Canvas()); const int32_t x = in.Coord(), y = in.Coord(); Ops::Memo(p).LayoutAndDraw(c, x, y, std::min(in.Size(), 1 << 12), std::min(in.Size(), 1 << 10)); }},
    {"text:PaintBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Memo(p).PaintBackground(); }},
    {"edit:WantsKey", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).WantsKey(in.U16()); }},
    {"edit:SetText", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetText(Ops::Text(in)); }},
    {"edit:SetVisible", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetVisible((in.U8() & 1) != 0); }},
    {"edit:SetHasParent", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetHasParent((in.U8() & 1) != 0); }},
    {"edit:SetFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Edit(p).SetFocus(); }},
    {"edit:KillFocus", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Edit(p).KillFocus(); }},
    {"edit:SetColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::Edit(p).SetColor(in.I32()); }},
    {"trans:PaintFrame", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).GetTransition().PaintFrame(); }},
    {"trans:StepAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetTransition().StepAt(static_cast<uint32_t>(in.I32()), in.Coord(), static_cast<TIETransitionTiming>(in.U8())); }},
    {"trans:SetPanZoom", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetTransition().SetPanZoom(Ops::Scratch(p), Ops::Box(in), Ops::Box(in)); }},
    {"trans:SetStep", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).GetTransition().SetStep(in.Coord()); }},
    {"view:LinkComponent", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkComponent(); }},
    {"view:LinkIEBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkIEBitmap(); }},
    {"view:LinkTBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkTBitmap(); }},
    {"view:LinkDpiX", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkDpiX(); }},
    {"view:LinkDpiY", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkDpiY(); }},
    {"view:LinkSetDpiX", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkSetDpiX(in.Coord()); }},
    {"view:LinkSetDpiY", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkSetDpiY(in.Coord()); }},
    {"view:LinkBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkBackground(); }},
    {"view:LinkRegisterBitmapChange", [](TViewCallPlayer& p, TCallBytes& in) { const int32_t h = static_cast<TIEIOViewLink&>(Ops::View(p)).LinkRegisterBitmapChange([&p](bool destroying) { if (!destroying) Ops::Act(p, haPaint); }); if (in.U8() & 1) static_cast<TIEIOViewLink&>(Ops::View(p)).LinkRemoveBitmapChange(h); else Ops::State(p).LinkHandles.push_back(h); }},
    {"view:LinkRemoveBitmapChange", [](TViewCallPlayer& p, TCallBytes& in) { Ops::RemoveLinkHandle(p, in.Coord()); }},
    {"view:LinkUpdate", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkUpdate(); }},
    {"view:LinkImageChange", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkImageChange(); }},
    {"view:LinkHasParentWindow", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkHasParentWindow(); }},
    {"view:LinkPostMessage", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkPostMessage(static_cast<uint32_t>(in.I32()), in.I32()); }},
    {"view:LinkPostCall", [](TViewCallPlayer& p, TCallBytes&) { static_cast<TIEIOViewLink&>(Ops::View(p)).LinkPostCall([&p] { Ops::Act(p, haUpdate); }); }},
    {"view:LinkIsFullView", [](TViewCallPlayer& p, TCallBytes&) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkIsFullView(); }},
    {"view:LinkApplyDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)static_cast<TIEIOViewLink&>(Ops::View(p)).LinkApplyDpi(in.Coord(), in.Coord()); }},
    {"io:SetAttachedDudarEz", [](TViewCallPlayer& p, TCallBytes& in) { Ops::View(p).ViewIO().SetAttachedDudarEz(in.U8() & 1 ? static_cast<TIEIOViewLink*>(&Ops::View(p)) : nullptr); }},
    {"io:ViewBitmapChanged", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ViewBitmapChanged((in.U8() & 1) != 0); }},
    {"io:SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetBackground(in.I32()); }},
    {"io:SetNativePixelFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetNativePixelFormat((in.U8() & 1) != 0); }},
    {"io:Params", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().Params(); }},
    {"io:SetAborting", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAborting((in.U8() & 1) != 0); }},
    {"io:ReceiveAcquiredBitmap", [](TViewCallPlayer& p, TCallBytes&) { TIOParamsVals* params = nullptr; (void)Ops::View(p).ViewIO().ReceiveAcquiredBitmap(Ops::Scratch(p), params); }},
    {"io:ResetAcquireState", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ResetAcquireState(); }},
    {"io:FireFinishWork", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().FireFinishWork(); }},
    {"io:GetBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().GetBitmap(); }},
    {"io:FireProgress", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().FireProgress(nullptr, in.Coord()); }},
    {"io:UpdateViewDpi", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().UpdateViewDpi(in.Coord(), in.Coord()); }},
    {"io:DoAcquireBitmap", [](TViewCallPlayer& p, TCallBytes& in) { bool handled = in.U8() & 1; (void)Ops::View(p).ViewIO().DoAcquireBitmap(Ops::Scratch(p), handled); }},
    {"io:LoadFromFileByExtension", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileByExtension(Ops::FileName(p, in)); }},
    {"io:LoadFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFile(Ops::FileName(p, in)); }},
    {"io:SaveToFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFile(Ops::FileName(p, in)); }},
    {"io:SaveAsSourceConstant", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveAsSourceConstant(Ops::FileName(p, in), Ops::FileType(in), in.U8()); }},
    {"io:LoadFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileAs(Ops::FileName(p, in), Ops::FileType(in)); }},
    {"io:LoadFromBuffer", [](TViewCallPlayer& p, TCallBytes& in) { const std::vector<uint8_t> b = in.Bytes(in.U16() % 2048); (void)Ops::View(p).ViewIO().LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()), Ops::FileType(in)); }},
    {"io:ReadInfoFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFile(Ops::FileName(p, in)); }},
    {"io:ReadInfoFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFileAs(Ops::FileName(p, in), Ops::FileType(in)); }},
    {"io:ReadInfoFromStream", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromStream(*Ops::Stream(p, in)); }},
    {"io:ReadInfoFromStreamAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromStreamAs(*Ops::Stream(p, in), Ops::FileType(in)); }},
    {"io:SaveToStreamAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamAs(*Ops::Stream(p, in), Ops::FileType(in)); }},
    {"io:LoadFromFileByExtension", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileByExtension(Ops::WideFileName(p, in)); }},
    {"io:LoadFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFile(Ops::WideFileName(p, in)); }},
    {"io:SaveToFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFile(Ops::WideFileName(p, in)); }},
    {"io:LoadFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileAs(Ops::WideFileName(p, in), Ops::FileType(in)); }},
    {"io:ReadInfoFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFile(Ops::WideFileName(p, in)); }},
    {"io:ReadInfoFromFileAs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().ReadInfoFromFileAs(Ops::WideFileName(p, in), Ops::FileType(in)); }},
    {"io:LoadFromFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFile(Ops::FileName(p, in).c_str()); }},
    {"io:SaveToFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFile(Ops::FileName(p, in).c_str()); }},
    {"io:LoadFromFileFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileFormat(Ops::FileType(in), Ops::FileName(p, in)); }},
    {"io:LoadFromStreamFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamFormat(Ops::FileType(in), *Ops::Stream(p, in)); }},
    {"io:SaveToFileFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileFormat(Ops::FileType(in), Ops::FileName(p, in)); }},
    {"io:SaveToStreamFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamFormat(Ops::FileType(in), *Ops::Stream(p, in)); }},
    {"io:LoadFromFileTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileTiff(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamTiff(*Ops::Stream(p, in)); }},
    {"io:SaveToFileTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileTiff(Ops::FileName(p, in)); }},
    {"io:SaveToStreamTiff", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamTiff(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileGif(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamGif(*Ops::Stream(p, in)); }},
    {"io:SaveToFileGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileGif(Ops::FileName(p, in)); }},
    {"io:SaveToStreamGif", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamGif(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileJpeg(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamJpeg(*Ops::Stream(p, in)); }},
    {"io:SaveToFileJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileJpeg(Ops::FileName(p, in)); }},
    {"io:SaveToStreamJpeg", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamJpeg(*Ops::Stream(p, in)); }},
    {"io:LoadFromFilePcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePcx(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamPcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamPcx(*Ops::Stream(p, in)); }},
    {"io:SaveToFilePcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePcx(Ops::FileName(p, in)); }},
    {"io:SaveToStreamPcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPcx(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileBmp(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamBmp(*Ops::Stream(p, in)); }},
    {"io:SaveToFileBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileBmp(Ops::FileName(p, in)); }},
    {"io:SaveToStreamBmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamBmp(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileIco(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamIco(*Ops::Stream(p, in)); }},
    {"io:SaveToFileIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileIco(Ops::FileName(p, in)); }},
    {"io:SaveToStreamIco", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamIco(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileCur", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileCur(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamCur", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamCur(*Ops::Stream(p, in)); }},
    {"io:LoadFromFilePng", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePng(Ops::FileName(p, in)); }},
    {"io:SaveToFilePng", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePng(Ops::FileName(p, in)); }},
    {"io:SaveToStreamPng", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPng(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileTga(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamTga(*Ops::Stream(p, in)); }},
    {"io:SaveToFileTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileTga(Ops::FileName(p, in)); }},
    {"io:SaveToStreamTga", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamTga(*Ops::Stream(p, in)); }},
    {"io:LoadFromFilePnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePnm(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamPnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamPnm(*Ops::Stream(p, in)); }},
    {"io:SaveToFilePnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePnm(Ops::FileName(p, in)); }},
    {"io:SaveToStreamPnm", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPnm(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileWbmp(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamWbmp(*Ops::Stream(p, in)); }},
    {"io:SaveToFileWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileWbmp(Ops::FileName(p, in)); }},
    {"io:SaveToStreamWbmp", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamWbmp(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileJp2(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamJp2(*Ops::Stream(p, in)); }},
    {"io:SaveToFileJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileJp2(Ops::FileName(p, in)); }},
    {"io:SaveToStreamJp2", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamJp2(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileJ2k(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamJ2k(*Ops::Stream(p, in)); }},
    {"io:SaveToFileJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileJ2k(Ops::FileName(p, in)); }},
    {"io:SaveToStreamJ2k", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamJ2k(*Ops::Stream(p, in)); }},
    {"io:SaveToFilePs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePs(Ops::FileName(p, in)); }},
    {"io:SaveToStreamPs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPs(*Ops::Stream(p, in)); }},
    {"io:SaveToFilePdf", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePdf(Ops::FileName(p, in)); }},
    {"io:SaveToStreamPdf", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPdf(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileDcx(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamDcx(*Ops::Stream(p, in)); }},
    {"io:SaveToFileDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFileDcx(Ops::FileName(p, in)); }},
    {"io:SaveToStreamDcx", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamDcx(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileCameraRaw", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileCameraRaw(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamCameraRaw", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamCameraRaw(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileRawPixels", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileRawPixels(Ops::FileName(p, in)); }},
    {"io:LoadFromStreamRawPixels", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamRawPixels(*Ops::Stream(p, in)); }},
    {"io:LoadFromFilePsd", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFilePsd(Ops::FileName(p, in)); }},
    {"io:SaveToFilePsd", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToFilePsd(Ops::FileName(p, in)); }},
    {"io:SaveToStreamPsd", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SaveToStreamPsd(*Ops::Stream(p, in)); }},
    {"io:LoadFromFileMetafile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileMetafile(Ops::FileName(p, in)); }},
    {"io:LoadFromFileMetafile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileMetafile(Ops::FileName(p, in), in.Coord(), in.Coord(), (in.U8() & 1) != 0); }},
    {"io:ImportMetafile", [](TViewCallPlayer& p, TCallBytes& in) { TMetafile m; const int32_t w = in.Coord(), h = in.Coord(); (void)Ops::View(p).ViewIO().ImportMetafile(m, w, h, in.U8() & 1); }},
    {"io:LoadFromFileLayersObjects", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromFileLayersObjects(Ops::FileName(p, in), Ops::FileType(in)); }},
    {"io:LoadFromStreamLayersObjects", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromStreamLayersObjects(*Ops::Stream(p, in), Ops::FileType(in)); }},
    {"io:OpenAviFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().OpenAviFile(Ops::FileName(p, in)); }},
    {"io:LoadAviFrame", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadAviFrame(in.Coord()); }},
    {"io:CloseAviFile", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().CloseAviFile(); }},
    {"io:CreatePsFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().CreatePsFile(Ops::FileName(p, in)); }},
    {"io:SavePsPage", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SavePsPage(); }},
    {"io:ClosePsFile", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ClosePsFile(); }},
    {"io:CreatePdfFile", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().CreatePdfFile(Ops::FileName(p, in)); }},
    {"io:SavePdfPage", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SavePdfPage(); }},
    {"io:ClosePdfFile", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ClosePdfFile(); }},
    {"io:LoadFromUrl", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().LoadFromUrl(Ops::Text(in)); }},
    {"io:QueueOnIOThread", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().QueueOnIOThread([] {}); if (!Ops::Went(p)) Ops::View(p).ViewIO().WaitForIOThreads(false); }},
    {"io:QueueLoadOnIOThread", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().QueueLoadOnIOThread([] {}); if (!Ops::Went(p)) Ops::View(p).ViewIO().WaitForIOThreads(false); }},
    {"io:StreamForQueuedLoad", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().StreamForQueuedLoad(*Ops::Stream(p, in)); }},
    {"io:LoadsInBackground", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().LoadsInBackground(); }},
    {"io:DeferToDelivery", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().DeferToDelivery([&p] { Ops::Act(p, haUpdate); }); }},
    {"io:FinishBackgroundLoad", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().FinishBackgroundLoad(); }},
    {"io:IsIOThreadCaller", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().IsIOThreadCaller(); }},
    {"io:PostsToView", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().PostsToView(); }},
    {"io:RunLoadWorker", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) (void)Ops::View(p).ViewIO().RunLoadWorker(t, *o, *Ops::Stream(p, in), false); }},
    {"io:LoadFileFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) (void)Ops::View(p).ViewIO().LoadFileFrame(t, *o, Ops::FileName(p, in)); }},
    {"io:LoadStreamFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) (void)Ops::View(p).ViewIO().LoadStreamFrame(t, *o, *Ops::Stream(p, in)); }},
    {"io:SaveFileFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); if (const TIOFormatOps* o = IEFormatOps(t)) Ops::View(p).ViewIO().SaveFileFrame(t, *o, Ops::FileName(p, in)); }},
    {"io:SaveStreamFrame", [](TViewCallPlayer& p, TCallBytes& in) { const TIOFileType t = Ops::FileType(in); TMemoryStream s; if (const TIOFormatOps* o = IEFormatOps(t)) Ops::View(p).ViewIO().SaveStreamFrame(t, *o, s); }},
    {"io:CallHandler", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = AnyAction(in.U8()); Ops::View(p).ViewIO().CallHandler([&p, a] { Ops::Act(p, a); }); }},
    {"io:RunFilter", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = AnyAction(in.U8()); (void)Ops::View(p).ViewIO().RunFilter([&p, a] { Ops::Act(p, a); }); }},
    {"io:RunViewWork", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = AnyAction(in.U8()); Ops::View(p).ViewIO().RunViewWork([&p, a] { Ops::Act(p, a); }); }},
    {"io:WriteFileSafely", [](TViewCallPlayer& p, TCallBytes& in) { const std::vector<uint8_t> b = Ops::Bytes(in); Ops::View(p).ViewIO().WriteFileSafely(Ops::FileName(p, in), [&b](TStream& s) { s.WriteBuffer(b.data(), static_cast<int64_t>(b.size())); }); }},
    {"io:MakeProgress", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().MakeProgress(); }},
    {"io:MakeInfoProgress", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().MakeInfoProgress(); }},
    {"io:CheckDpi", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().CheckDpi(); }},
    {"io:AdjustDPI", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().AdjustDPI(); }},
    {"io:PrepareBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().PrepareBitmap(); }},
    {"io:UpdateAttached", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().UpdateAttached(); }},
    {"io:ConvertForWriter", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().ConvertForWriter(); }},
    {"io:BeginStreamHeader", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().BeginStreamHeader(*Ops::Stream(p, in)); }},
    {"io:EndStreamHeader", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().EndStreamHeader(*Ops::Stream(p, in), in.I32(), Ops::FileName(p, in).c_str()); }},
    {"io:ReadStreamHeader", [](TViewCallPlayer& p, TCallBytes& in) { int64_t length = 0; (void)Ops::View(p).ViewIO().ReadStreamHeader(*Ops::Stream(p, in), "IETL", length); }},
    {"io:SetBackgroundColor", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetBackgroundColor(in.I32()); }},
    {"io:SetMsgLanguage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetMsgLanguage(static_cast<TMsgLanguage>(in.U8())); }},
    {"io:SetPreviewsParams", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetPreviewsParams(static_cast<uint32_t>(in.I32())); }},
    {"io:SetSimplifiedParamsDialogs", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetSimplifiedParamsDialogs((in.U8() & 1) != 0); }},
    {"io:SetOnDoPreviews", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetOnDoPreviews(nullptr); }},
    {"io:SetStreamHeaders", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetStreamHeaders((in.U8() & 1) != 0); }},
    {"io:SetPreviewFont", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetPreviewFont(Ops::Font(in)); }},
    {"io:SetOnIOPreview", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetOnIOPreview(nullptr); }},
    {"io:SetDialogsMeasureUnit", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetDialogsMeasureUnit(static_cast<TIEDialogsMeasureUnit>(in.U8())); }},
    {"io:SetAutoAdjustDPI", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAutoAdjustDPI((in.U8() & 1) != 0); }},
    {"io:SetFilteredAdjustDPI", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetFilteredAdjustDPI((in.U8() & 1) != 0); }},
    {"io:SetAsyncMode", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAsyncMode((in.U8() & 1) != 0); }},
    {"io:SetProxyAddress", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SetProxyAddress(u"x"); }},
    {"io:SetProxyUser", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SetProxyUser(u"x"); }},
    {"io:SetProxyPassword", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().SetProxyPassword(u"x"); }},
    {"io:SetAbortReason", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewIO().SetAbortReason(Ops::Text(in)); }},
    {"io:SetStreamedResize", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetStreamedResize(nullptr); }},
    {"io:SetOnAcquireBitmap", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewIO().SetOnAcquireBitmap([&p](TObject*, TIEBitmap*, bool& handled) { handled = true; Ops::Act(p, haPaint); }); }},
    {"proc:SetAutoUndo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetAutoUndo((in.U8() & 1) != 0); }},
    {"proc:SetAutoConvertFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetAutoConvertFormat((in.U8() & 1) != 0); }},
    {"proc:SetUndoLimit", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetUndoLimit(in.Coord()); }},
    {"proc:SetUndoLocation", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetUndoLocation(static_cast<TIEBitmapLocation>(in.U8())); }},
    {"proc:SetMsgLanguage", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetMsgLanguage(static_cast<TMsgLanguage>(in.U8())); }},
    {"proc:SetPreviewsParams", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetPreviewsParams(static_cast<uint32_t>(in.I32())); }},
    {"proc:SetOnPreview", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewProc().SetOnPreview(nullptr); }},
    {"proc:PreviewFont", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().PreviewFont(); }},
    {"proc:SetPreviewFont", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetPreviewFont(Ops::Font(in)); }},
    {"proc:SetAttachedDudarEz", [](TViewCallPlayer& p, TCallBytes& in) { Ops::View(p).ViewProc().SetAttachedDudarEz(in.U8() & 1 ? &Ops::View(p) : nullptr); }},
    {"proc:SetBackground", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SetBackground(in.I32()); }},
    {"proc:PrepareBitmap", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().PrepareBitmap(static_cast<uint32_t>(in.I32())); }},
    {"proc:AdmitPixelFormat", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().AdmitPixelFormat(static_cast<uint32_t>(in.I32())); }},
    {"proc:SaveUndoCaptioned", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SaveUndoCaptioned(Ops::Text(in), static_cast<TIEUndoSource>(in.U8())); }},
    {"proc:FinishWork", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().FinishWork(); }},
    {"proc:GetViewSelection", [](TViewCallPlayer& p, TCallBytes&) { int32_t x1, y1, x2, y2, n; TIEMask* mask; const TPoint* points; (void)Ops::View(p).ViewProc().GetViewSelection(x1, y1, x2, y2, mask, points, n); }},
    {"proc:BeginImageOperation", [](TViewCallPlayer& p, TCallBytes& in) { TDudarEzProc& proc = Ops::View(p).ViewProc(); TIEBitmap* work = nullptr; std::unique_ptr<TIEBitmap> copy; int32_t x1, y1, x2, y2; TIEMask* mask = nullptr; if (proc.BeginImageOperation(static_cast<uint32_t>(in.I32()), Ops::Text(in), work, copy, x1, y1, x2, y2, mask)) { if (Ops::Went(p)) return; if (work && (in.U8() & 1)) work->Fill(in.I32()); proc.EndImageOperation(std::move(copy), mask); } }},
    {"proc:EndImageOperation", [](TViewCallPlayer& p, TCallBytes&) { TDudarEzProc& proc = Ops::View(p).ViewProc(); TIEBitmap* work = nullptr; std::unique_ptr<TIEBitmap> copy; int32_t x1, y1, x2, y2; TIEMask* mask = nullptr; if (proc.BeginImageOperation(0, "", work, copy, x1, y1, x2, y2, mask) && !Ops::Went(p)) proc.EndImageOperation(std::move(copy), mask); }},
    {"proc:UndoAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().UndoAt(in.Coord(), (in.U8() & 1) != 0); }},
    {"proc:SaveRedo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().SaveRedo(static_cast<TIEUndoSource>(in.U8())); }},
    {"proc:ClearLastRedo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ClearLastRedo(); }},
    {"proc:Redo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().Redo(); }},
    {"proc:RedoAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().RedoAt(in.Coord()); }},
    {"proc:ClearUndoAt", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().ClearUndoAt(in.Coord()); }},
    {"proc:ClearUndo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ClearUndo(); }},
    {"proc:ClearRedo", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ClearRedo(); }},
    {"proc:ImageResize", [](TViewCallPlayer& p, TCallBytes& in) { const auto [w, h] = Ops::PictureSize(in); (void)Ops::View(p).ViewProc().ImageResize(w, h, in.U8(), in.U8(), in.Coord()); }},
    {"proc:CropRect", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().CropRect(Ops::Box(in)); }},
    {"proc:CropTransparentBorder", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().CropTransparentBorder(); }},
    {"proc:Clear", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().Clear(); }},
    {"proc:Fill", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().Fill(TRGB{in.U8(), in.U8(), in.U8()}); }},
    {"proc:ResampleInto", [](TViewCallPlayer& p, TCallBytes& in) { const auto [w, h] = Ops::ResampleSize(p, in); (void)Ops::View(p).ViewProc().ResampleInto(Ops::Scratch(p), w, h, static_cast<TResampleFilter>(in.U8())); }},
    {"proc:ConvertTo", [](TViewCallPlayer& p, TCallBytes& in) { (void)Ops::View(p).ViewProc().ConvertTo(in.Coord(), (in.U8() & 1) != 0); }},
    {"proc:ConvertTo24Bit", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewProc().ConvertTo24Bit(); }},
    {"image:Picture", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Image(p).Picture(); }},
    {"image:SetPicture", [](TViewCallPlayer& p, TCallBytes& in) { TPicture pic; pic.Bitmap().SetSize(in.U8() % 40, in.U8() % 40); Ops::Image(p).SetPicture(pic); }},
    {"image:PictureBitmap", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::Image(p).PictureBitmap(); }},
    {"image:LinkPictureChange", [](TViewCallPlayer& p, TCallBytes&) { Ops::Image(p).LinkPictureChange(&Ops::View(p), [&p] { Ops::Act(p, haUpdate); }); }},
    {"image:UnlinkPictureChange", [](TViewCallPlayer& p, TCallBytes&) { Ops::Image(p).UnlinkPictureChange(&Ops::View(p)); }},
    // Later additions: appended, so that the entries kept inputs pick stay where they are.
    {"proc:Update", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ViewProc().Update(); }},
    {"proc:SetOnSaveUndo", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = AnyAction(in.U8()); Ops::View(p).ViewProc().SetOnSaveUndo([&p, a](TObject*, TIEUndoSource) { Ops::Act(p, a); }); }},
    {"proc:SetOnFinishWork", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = AnyAction(in.U8()); Ops::View(p).ViewProc().SetOnFinishWork([&p, a](TObject*) { Ops::Act(p, a); }); }},
    {"io:SetOnFinishWork", [](TViewCallPlayer& p, TCallBytes& in) { const auto a = AnyAction(in.U8()); Ops::View(p).ViewIO().SetOnFinishWork([&p, a](TObject*) { Ops::Act(p, a); }); }},
    {"io:AttachBitmap", [](TViewCallPlayer& p, TCallBytes& in) {
       // A picture the host keeps, or none (the view's own pictures are the
       // view's to free, so a host never hands them over).
       Ops::View(p).ViewIO().AttachBitmap(in.U8() & 1 ? Ops::Scratch(p) : nullptr);
     }},
    {"text:SetBounds", [](TViewCallPlayer& p, TCallBytes& in) { const int32_t x = in.Coord(), y = in.Coord(), w = in.Coord(), h = in.Coord(); Ops::Memo(p).SetBounds(x, y, w, h); }},
    {"text:MouseDown", [](TViewCallPlayer& p, TCallBytes& in) { const auto b = static_cast<TMouseButton>(in.U8() % 3); const auto s = static_cast<TShiftState>(in.U8() & 0x7F); const int32_t x = in.Coord(), y = in.Coord(); Ops::Memo(p).MouseDown(b, s, x, y); }},
    {"text:MouseMove", [](TViewCallPlayer& p, TCallBytes& in) { const auto s = static_cast<TShiftState>(in.U8() & 0x7F); const int32_t x = in.Coord(), y = in.Coord(); Ops::Memo(p).MouseMove(s, x, y); }},
    {"text:MouseUp", [](TViewCallPlayer& p, TCallBytes& in) { const auto b = static_cast<TMouseButton>(in.U8() % 3); const auto s = static_cast<TShiftState>(in.U8() & 0x7F); const int32_t x = in.Coord(), y = in.Coord(); Ops::Memo(p).MouseUp(b, s, x, y); }},
    {"text:DblClick", [](TViewCallPlayer& p, TCallBytes& in) { Ops::Memo(p).DblClick(static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"text:Update", [](TViewCallPlayer& p, TCallBytes&) { Ops::Memo(p).Update(); }},
    {"text:KeyUp", [](TViewCallPlayer& p, TCallBytes& in) { uint16_t key = in.U16(); Ops::Memo(p).KeyUp(key, static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"edit:KeyDown", [](TViewCallPlayer& p, TCallBytes& in) { uint16_t key = in.U16(); Ops::Edit(p).KeyDown(key, static_cast<TShiftState>(in.U8() & 0x7F)); }},
    {"edit:Undo", [](TViewCallPlayer& p, TCallBytes&) { Ops::Edit(p).Undo(); }},
    {"edit:SetFont", [](TViewCallPlayer& p, TCallBytes& in) { Ops::Edit(p).SetFont(Ops::Font(in)); }},
    {"view:ClearLayer", [](TViewCallPlayer& p, TCallBytes&) { Ops::View(p).ClearLayer(); }},
    {"layer:SetWidth", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetWidth(in.Size()); Ops::KeepLargeLayerPlain(l); }},
    {"layer:SetHeight", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetHeight(in.Size()); Ops::KeepLargeLayerPlain(l); }},
    {"layer:SetPosX", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetPosX(in.U8() & 1 ? int64_t(in.Coord()) * 65536 : in.Coord()); }},
    {"layer:SetPosY", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetPosY(in.U8() & 1 ? int64_t(in.Coord()) * 65536 : in.Coord()); }},
    {"layer:SetRotationCenterX", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetRotationCenterX(in.Ratio()); }},
    {"layer:SetRotationCenterY", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetRotationCenterY(in.Ratio()); }},
    {"layer:SetVisible", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetVisible(in.U8() & 1); }},
    {"layer:SetShowFrame", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetShowFrame(in.U8() & 1); }},
    {"layer:SetTransparency", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetTransparency(in.U8() & 1 ? int64_t(in.Coord()) * 4294967296LL : in.Coord()); }},
    {"layer:SetCropped", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetCropped(in.U8() & 1); }},
    {"layer:SetLocked", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetLocked(in.U8() & 1); }},
    {"layer:SetSelectable", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetSelectable(in.U8() & 1); }},
    {"layer:SetMagnify", [](TViewCallPlayer& p, TCallBytes& in) {
       // One reference is used throughout, so the settings and the size limits below apply to the
       // same layer and only one byte is spent on picking it.
       TIELayer& l = Ops::Layer(p, in);
       TIEMagnify m;
       // Only the low bit counts, so about half of the inputs switch the magnifier on. The
       // remaining fields are read in either case, which keeps the number of bytes used the same.
       m.Enabled = in.U8() & 1;
       m.Rate = in.Ratio();
       // The shape and the source each take a whole byte without a range check, so values outside
       // the known choices reach SetMagnify as well.
       m.Shape = in.U8();
       m.Source = in.U8();
       // The settings go in before the size is touched, so the drawn sizes read below are those of
       // the layer with its magnifier already set.
       l.SetMagnify(m);
       // A layer whose magnifier is off keeps its size unchanged.
       if (m.Enabled) {
         // Writes the drawn width back as the layer's width, cut to 4096: a drawn width of 300 is
         // set as 300, one of 5000 as 4096. The layer ends up with an explicit width even if it
         // was within the limit.
         l.SetWidth(std::min(l.GetDrawnWidth(), 4096));
         // The same for the height. The drawn height is read only after the new width has been
         // set, so any effect of the width on it is already included.
         l.SetHeight(std::min(l.GetDrawnHeight(), 4096));
       }
     }},
    {"layer:SetOperation", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetOperation(in.U8()); }},
    {"layer:SetResampleFilter", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetResampleFilter(static_cast<TResampleFilter>(in.U8())); }},
    {"layer:SetUseResampleFilter", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetUseResampleFilter(in.U8() & 1); }},
    {"layer:SetName", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetName(Ops::Text(in)); }},
    {"layer:SetIsMask", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetIsMask(in.U8() & 1); }},
    {"layer:SetDrawOuter", [](TViewCallPlayer& p, TCallBytes& in) { TIELayer& l = Ops::Layer(p, in); l.SetDrawOuter(in.U8() & 1); }},
    {"io:GetAbortReason", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().GetAbortReason(); }},
    {"io:GetParams", [](TViewCallPlayer& p, TCallBytes&) { (void)Ops::View(p).ViewIO().GetParams(); }},
};

// The names of kViewOps, for the test of the grammar.
inline constexpr auto kViewOpsGrammarNames = [] {
  // The length is taken from the table, so the two cannot get out of step when rows are added. The
  // whole lambda runs at compile time, since its result initialises a constexpr variable.
  std::array<const char*, std::size(kViewOps)> names{};
  // Copied in table order, so names[i] belongs to kViewOps[i] and a position found here can be
  // used as the index in an input. Repeated names are copied as often as they occur.
  for (size_t i = 0; i < names.size(); ++i) names[i] = kViewOps[i].Name;
  return names;
}();

// Refusals raise the library's exceptions: a call must end, cleanly or with
// one of them.
inline void PlayViewOp(TViewCallPlayer& p, TCallBytes& in) {
  // Two bytes are read because the table has more than 256 rows, and a single byte could not reach
  // the later ones. They are consumed before the entry runs, so its own arguments begin right
  // behind them.
  const TViewOp& op = kViewOps[in.U16() % std::size(kViewOps)];
  // The environment is looked up once, at the first entry played, and the answer holds for the
  // rest of the process. Any value switches the trace on, even an empty one, as only the
  // variable's presence is tested.
  static const bool trace = std::getenv("VIEW_CALLS_TRACE") != nullptr;
  // Printed before the call, so when an entry crashes or hangs, the last line names it. If a
  // handler plays another entry inside this one, its line follows, and the lines then show the
  // order in which entries began and not how they nest. Rows that share a name look alike here.
  if (trace) std::fprintf(stderr, "view op %s\n", op.Name);
  // Only exceptions derived from Exception are dropped; any other type goes on to the caller and
  // is not taken for a refusal. An entry played from a handler passes through its own copy of this
  // block, so its refusal ends that inner entry alone and the outer call carries on.
  try {
    // The entry reads as many bytes as it needs. If it throws midway, the bytes already read stay
    // used and the next call starts from there. The view may be gone when this returns, so the
    // caller has to check that before it goes on.
    op.Play(p, in);
  } catch (const Exception&) {
  }
}

}  // namespace fuzz


/*
 * Exercises the base classes: memory and file streams, string and pointer lists, persistent and
 * component objects, and threads. Many checks compare whole error messages, so a changed wording
 * fails them as a changed behaviour would. The thread tests rely on the order in which a thread
 * runs its terminate handler and reports itself finished.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/classes.h"
#include "platform/files.h"

namespace {
// The process id keeps test processes running at the same time from sharing a file.
std::string tempName(const char* tag) { return TempDirectory() + "brantoke_platform_" + tag + IntToStr(getpid()); }
}  // namespace

TEST(Streams, MemoryStreamReadWriteSeekAndErrors) {
  TMemoryStream m;
  EXPECT_EQ(m.Write("hello", 5), 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Seek(-2, soEnd), 3);
  char buf[8] = {};
  // Read may come up short: from position 3 of 5 it returns two bytes, and then 0 at the end,
  // without raising.
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_STREQ(buf, "lo");
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.SetPosition(1);
  try {
    // ReadBuffer wants the full count. Only four bytes follow position 1, so asking for five
    // raises.
    m.ReadBuffer(buf, 5);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message, "Stream read error");
  }
  m.SetPosition(10);  // writing past the end grows the stream with zeros
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(static_cast<const uint8_t*>(m.Memory())[7], 0);
  // Shrinking below the position pulls it back, here from 11 to the new end at 2.
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);

  TCustomMemoryStream view;
  view.SetPointer("abc", 3);
  // A stream set on given memory takes no writes: Write reports 0 bytes, which WriteBuffer turns
  // into an exception.
  EXPECT_EQ(view.Write("x", 1), 0);
  EXPECT_THROW(view.WriteBuffer("x", 1), EWriteError);
}

TEST(Streams, FileStreamBuffersAcrossSeeksAndReportsErrors) {
  std::string name = tempName("fs");
  {
    TFileStream f(name, fmCreate);
    std::vector<uint8_t> big(200000);
    // The pattern i * 7, cut to a byte, lets a read be checked by its offset: byte 2 is 14, and
    // byte 3 is 21 until it is overwritten below.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    f.WriteBuffer(big.data(), 100);
    f.WriteBuffer(big.data() + 100, static_cast<int64_t>(big.size()) - 100);
    f.SetPosition(3);
    f.WriteBuffer("\xFF", 1);  // overwrite inside already written data
    EXPECT_EQ(f.Size(), 200000);
    f.SetPosition(0);
    uint8_t head[4];
    f.ReadBuffer(head, 4);
    EXPECT_EQ(head[3], 0xFF);
    EXPECT_EQ(head[2], 14);
  }
  {
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(f.Size(), 200000);
    f.Seek(-1, soEnd);
    uint8_t last;
    f.ReadBuffer(&last, 1);
    EXPECT_EQ(last, static_cast<uint8_t>(199999 * 7));
    EXPECT_EQ(f.Read(&last, 1), 0);
    TMemoryStream m;
    // A count of 0 copies the whole source from its start, although f stands at its end after the
    // reads above.
    EXPECT_EQ(m.CopyFrom(f, 0), 200000);
    EXPECT_EQ(static_cast<const uint8_t*>(m.Memory())[3], 0xFF);
  }
  DeleteFile(name);
  try {
    TFileStream f(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file \"" + name + "\". No such file or directory");
  }
  // Failing to create a file raises a different class from failing to open one.
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
}

// A device that takes nothing more (a full disk): the write fails and the
// stream keeps the system's reason, whether the bytes went out buffered or
// in one large write.
TEST(Streams, FileStreamKeepsTheReasonOfARefusedWrite) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::vector<uint8_t> bytes(200000, 7);
  {
    TFileStream f("/dev/full", TFileStream::TAdoptHandle{::open("/dev/full", O_WRONLY | O_CLOEXEC)});
    f.WriteBuffer(bytes.data(), 10);
    // The ten bytes are still in the buffer, so no error shows until Flush hands them to the
    // device.
    EXPECT_EQ(f.WriteErrorCode(), 0);
    EXPECT_THROW(f.Flush(), EWriteError);
    EXPECT_EQ(f.WriteErrorCode(), ENOSPC);
  }
  TFileStream f("/dev/full", TFileStream::TAdoptHandle{::open("/dev/full", O_WRONLY | O_CLOEXEC)});
  // The large write meets the device inside WriteBuffer itself, with no Flush needed.
  EXPECT_THROW(f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())), EWriteError);
  EXPECT_EQ(f.WriteErrorCode(), ENOSPC);
}

TEST(Lists, StringListSortedDuplicatesNamesAndIndexErrors) {
  TStringList l;
  l.SetSorted(true);
  l.Add("b");
  l.Add("A");
  l.Add("c");
  // The list is A, b, c, so the ignored "B" returns 1, the index of the entry already there.
  EXPECT_EQ(l.Add("B"), 1);  // case-insensitive: already there, ignored
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l[0], "A");
  l.SetDuplicates(dupError);
  try {
    l.Add("a");
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message, "String list does not allow duplicates");
  }
  try {
    (void)l.Get(3);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (3)");
  }

  TStringList kv;
  // Three kinds of line break, CR LF, LF and a lone CR, each end one line.
  kv.SetText("Key=1\r\nother\nName = x\r");
  EXPECT_EQ(kv.Count(), 3);
  EXPECT_EQ(kv.Values("KEY"), "1");
  // The space before the separator stays part of the name.
  EXPECT_EQ(kv.Names(2), "Name ");
  // A line without a separator has no name to find.
  EXPECT_EQ(kv.IndexOfName("other"), -1);
  kv.SetValue("Key", "2");
  EXPECT_EQ(kv[0], "Key=2");
  // Inside quotes a doubled quote stands for one, so the third item is d"e; CommaText() must write
  // the same form back.
  kv.SetCommaText("a,\"b c\",\"d\"\"e\"");
  EXPECT_EQ(kv.Count(), 3);
  EXPECT_EQ(kv[2], "d\"e");
  EXPECT_EQ(kv.CommaText(), "a,\"b c\",\"d\"\"e\"");

  TList list;
  int a = 1, b = 2;
  list.Add(&a);
  list.Add(&b);
  list.Exchange(0, 1);
  EXPECT_EQ(list[0], &b);
  EXPECT_THROW(list.Get(2), EListError);
}

TEST(Lists, StringListSeparatorAndObjectOwnership) {
  TStringList kv;
  EXPECT_EQ(kv.NameValueSeparator(), '=');
  EXPECT_EQ(kv.Duplicates(), dupIgnore);
  kv.SetText("a=1:x\nb:2");
  // The separator is applied when lines are looked up: the text already loaded now splits at ':',
  // and "a=1:x" gets the name "a=1".
  kv.SetNameValueSeparator(':');
  EXPECT_EQ(kv.Values("b"), "2");
  EXPECT_EQ(kv.Names(0), "a=1");
  // Setting a name that is absent appends a line, written with the current separator.
  kv.SetValue("c", "3");
  EXPECT_EQ(kv[2], "c:3");

  // Objects are freed by the list only while it owns them.
  struct Counted : TObject {
    explicit Counted(int& freed) : freed(freed) {}
    ~Counted() override { ++freed; }
    int& freed;
  };
  enum Op { None, Delete, Clear };
  struct Case {
    bool owns;
    Op op;
    int freedByOp;
  } cases[] = {{false, Delete, 0}, {true, Delete, 1}, {false, Clear, 0}, {true, Clear, 2}, {true, None, 0}};
  // Two objects go into each list. Delete frees one and Clear both if the list owns them; the
  // list's destructor frees the rest, so an owning list always ends at 2.
  for (const Case& c : cases) {
    int freed = 0;
    // Holds the objects the list does not own until the end of the pass, after the last check of
    // `freed`. Declared after `freed`, it is destroyed first, while the counter the destructors
    // write to still exists.
    std::vector<std::unique_ptr<Counted>> notOwned;
    {
      TStringList l;
      EXPECT_FALSE(l.OwnsObjects());
      l.SetOwnsObjects(c.owns);
      for (int i = 0; i < 2; ++i) {
        auto* o = new Counted(freed);
        if (!c.owns) notOwned.emplace_back(o);
        l.AddObject("x", o);
      }
      if (c.op == Delete) l.Delete(0);
      if (c.op == Clear) l.Clear();
      EXPECT_EQ(freed, c.freedByOp) << (&c - cases);
    }
    EXPECT_EQ(freed, c.owns ? 2 : 0) << (&c - cases);
  }
}

TEST(ObjectModel, AssignErrorAndOwnership) {
  struct A : TPersistent { const char* ClassName() const override { return "TA"; } };
  struct B : TPersistent { const char* ClassName() const override { return "TB"; } };
  A a;
  B b;
  try {
    a.Assign(&b);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TB to a TA");
  }
  try {
    a.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a nil to a TA");
  }

  struct Watcher : TComponent {
    using TComponent::TComponent;
    TComponent* gone = nullptr;
    void Notification(TComponent* c, TOperation op) override {
      if (op == opRemove) gone = c;
      TComponent::Notification(c, op);
    }
  };
  // Declared outside the block so that it outlives the owner and the child and can receive the
  // removal notice.
  Watcher watcher;
  {
    TComponent owner;
    auto* child = new TComponent(&owner);  // owned: freed by owner
    EXPECT_EQ(owner.ComponentCount(), 1);
    // The watcher neither owns the child nor shares its owner; this call alone makes the child's
    // destruction reach it.
    watcher.FreeNotification(child);
    EXPECT_EQ(child->Owner(), &owner);
  }
  // The child is already destroyed here, so the pointer is only compared with null and must not be
  // followed.
  EXPECT_NE(watcher.gone, nullptr);
}

// A thread is finished once its terminate handler returned: a host waiting
// for that may then clear the handler.
TEST(Thread, FinishedOnceTheTerminateHandlerReturned) {
  struct TQuick : TThread {
    // Created suspended, so the handler can be set before Start() lets the thread run.
    TQuick() : TThread(true) {}
    // Waits here, while the derived part still exists: once this destructor has ended, a call to
    // Execute would no longer reach this class.
    ~TQuick() override { WaitFor(); }
    void Execute() override {}
  } thread;
  std::atomic<bool> handlerDone{false};
  thread.OnTerminate = [&](TThread*) {
    // The delay makes a thread that reports itself finished before its handler returns show up as
    // handlerDone still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handlerDone = true;
  };
  thread.Start();
  while (!thread.Finished()) std::this_thread::yield();
  EXPECT_TRUE(handlerDone);
  thread.OnTerminate = nullptr;
}


// A terminate handler that raises, or frees its own thread object, ends the
// thread quietly.
TEST(Thread, ATerminateHandlerThatRaisesOrFreesItsThread) {
  struct TQuick : TThread {
    TQuick() : TThread(true) {}
    ~TQuick() override { WaitFor(); }
    void Execute() override {}
  };
  {
    TQuick thread;
    thread.OnTerminate = [](TThread*) { throw std::runtime_error("handler"); };
    thread.Start();
    // The exception must stay inside the thread: WaitFor() returns normally and the thread still
    // counts as finished.
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
  }
  std::atomic<bool> freed{false};
  auto* thread = new TQuick;
  thread->OnTerminate = [&](TThread* t) {
    // The destructor calls WaitFor() from within the thread's own handler, so that wait must not
    // block on the thread itself.
    delete t;
    freed = true;
  };
  // From here the handler may delete the object at any moment, so the loop below polls the local
  // flag and never touches `thread`.
  thread->Start();
  while (!freed) std::this_thread::yield();
}

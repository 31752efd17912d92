// Lack of memory that the kernel does not hand back as an exception: the reader's messages that say
// so, and failures that reach std::terminate, the latter in a child process whose address space is
// used up.
#include "run/lack_of_memory.h"

#include <Bnd_Box.hxx>
#include <Message_Messenger.hxx>
#include <NCollection_UBTree.hxx>
#include <NCollection_UBTreeFiller.hxx>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void* volatile theBlocks = nullptr;

// Each block holds the one before, so that none of them is an allocation without a use.
void takeAllBlocksOf(std::size_t size)
{
  while (void* block = std::malloc(size)) {
    *static_cast<void**>(block) = theBlocks;
    theBlocks = block;
  }
}

// Leaves the process an address space only a little larger than it uses, and takes all of it:
// from then on every allocation fails.
void useUpAddressSpace()
{
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1)
      pages = 0;
    std::fclose(statm);
  }
  ASSERT_GT(pages, 0u);
  const rlim_t limit = pages * sysconf(_SC_PAGESIZE) + (rlim_t(32) << 20);
  const rlimit r{limit, limit};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &r), 0);
  // Large blocks first, then every small size: the allocator keeps freed small blocks of each size
  // apart from all others.
  for (std::size_t size = std::size_t(1) << 20; size > 4096; size /= 2)
    takeAllBlocksOf(size);
  for (std::size_t size = 4096; size >= sizeof(void*); size -= sizeof(void*))
    takeAllBlocksOf(size);
}

// The kernel's box tree is built when its filler goes: that destructor allocates, and throws
// when it cannot.
void dropFillerWithoutMemory()
{
  NCollection_UBTree<int, Bnd_Box> tree;
  NCollection_UBTreeFiller<int, Bnd_Box> filler(tree);
  for (int i = 0; i < 1000; ++i) {
    Bnd_Box box;
    box.Update(i, i, i, i + 1, i + 1, i + 1);
    filler.Add(i, box);
  }
  useUpAddressSpace();
}

std::size_t copyWithoutMemory(const std::string& text) noexcept
{
  useUpAddressSpace();
  return std::string(text).size();
}

std::size_t readPastTheEnd(const std::vector<int>& v) noexcept
{
  return static_cast<std::size_t>(v.at(v.size()));
}

}  // namespace

TEST(LackOfMemory, TheReadersMessagesThatSaySoAreNoticed)
{
  const struct {
    const char* text;
    bool lackOfMemory;
  } cases[] = {
      {"Standard_OutOfMemory: Standard_MMgrRaw::Allocate(): malloc failed", true},
      {"Standard_MMgrRaw::Reallocate(): realloc failed", true},
      {"out of dynamic memory in yy_create_buffer()", true},
      {"out of dynamic memory in yyensure_buffer_stack()", true},
      {"out of memory expanding start-condition stack", true},
      {"Undefined Parameter", false},
      {"Incorrect Syntax : Fails Count : 1", false},
  };
  for (const auto& c : cases) {
    const Handle(LackOfMemoryNoticer) noticer = new LackOfMemoryNoticer;
    const Handle(Message_Messenger) messenger = new Message_Messenger(noticer);
    messenger->SendFail() << "    ****    Interruption ReadFile par Exception :   ****\n"
                          << c.text << "\n    Abandon";
    EXPECT_EQ(noticer->noticed, c.lackOfMemory) << c.text;
    noticer->noticed = false;
    messenger->Send(TCollection_AsciiString(c.text), Message_Fail);
    EXPECT_EQ(noticer->noticed, c.lackOfMemory) << c.text;
  }
}

// The message is delivered from the destructor of the stream it was written to.
TEST(LackOfMemoryDeathTest, AMessageDeliveredWithoutMemoryIsNoticed)
{
  EXPECT_EXIT(
      {
        const Handle(LackOfMemoryNoticer) noticer = new LackOfMemoryNoticer;
        const Handle(Message_Messenger) messenger = new Message_Messenger(noticer);
        {
          Message_Messenger::StreamBuffer message = messenger->SendFail();
          message << std::string(1000, 'x');
          useUpAddressSpace();
        }
        std::_Exit(noticer->noticed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LackOfMemoryDeathTest, FromAKernelDestructorEndsWithTheStageErrorLine)
{
  EXPECT_EXIT(
      {
        handleLackOfMemoryAtTerminate();
        reportLackOfMemoryAs("transfer_failed");
        dropFillerWithoutMemory();
      },
      testing::ExitedWithCode(3), "^\\{\"error\":\"transfer_failed\"\\}\n$");
}

TEST(LackOfMemoryDeathTest, FromANoexceptFunctionEndsWithTheStageErrorLine)
{
  const std::string text(100, 'x');
  EXPECT_EXIT(
      {
        handleLackOfMemoryAtTerminate();
        std::exit(copyWithoutMemory(text) == text.size() ? 0 : 1);
      },
      testing::ExitedWithCode(3), "^\\{\"error\":\"conversion_failed\"\\}\n$");
}

// Any other exception that reaches std::terminate is a fault of the program and still aborts.
TEST(LackOfMemoryDeathTest, OtherExceptionsStillAbort)
{
  const std::vector<int> empty;
  EXPECT_EXIT(
      {
        handleLackOfMemoryAtTerminate();
        std::exit(static_cast<int>(readPastTheEnd(empty)));
      },
      testing::KilledBySignal(SIGABRT), "out_of_range");
}

// Printed text held back per thread: what goes to the buffer, what still reaches the standard
// output, and the text printed again later.
#include "base/printed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/capture_output.h"

namespace {

TEST(PrintedText, HeldBackTextIsTheTextPrintfWouldPrintAndComesOutUnchanged) {
  // A line longer than any small fixed buffer, numbers as the C locale writes them, and an empty
  // format that adds nothing.
  const std::string long_word(5000, 'x');
  std::string held;
  const std::string printed = tirn::test::CaptureStdout([&] {
    tirn::HeldBackText hold(held);
    tirn::PrintText("time = %f, count = %d \n", 0.25, 42);
    tirn::PrintText("%s", "");
    tirn::PrintText("%s\n", long_word.c_str());
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(held, "time = 0.250000, count = 42 \n" + long_word + "\n");

  const std::string replayed = tirn::test::CaptureStdout([&] {
    tirn::PrintText("before\n");
    tirn::PrintHeldBackText(held);
    tirn::PrintText("after\n");
  });
  EXPECT_EQ(replayed, "before\n" + held + "after\n");
}

TEST(PrintedText, HoldingNestsAndBelongsToOneThread) {
  std::string outer, inner;
  const std::string printed = tirn::test::CaptureStdout([&] {
    tirn::HeldBackText hold_outer(outer);
    tirn::PrintText("a\n");
    {
      tirn::HeldBackText hold_inner(inner);
      tirn::PrintText("b\n");
      // Text held back by a nested hold goes to the hold around it when printed again.
      tirn::PrintHeldBackText("c\n");
    }
    tirn::PrintHeldBackText(inner);
    // Another thread's text is not this thread's to hold.
    std::thread([] { tirn::PrintText("other thread\n"); }).join();
    tirn::PrintText("d\n");
  });
  EXPECT_EQ(inner, "b\nc\n");
  EXPECT_EQ(outer, "a\nb\nc\nd\n");
  EXPECT_EQ(printed, "other thread\n");
  // The hold is gone: text reaches the standard output again.
  EXPECT_EQ(tirn::test::CaptureStdout([] { tirn::PrintText("e\n"); }), "e\n");
}

}  // namespace

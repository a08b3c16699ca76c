// Tests of the in-memory window-class layer.
#include "platform/MemoryVcl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(MemoryMemo, AppendsReplacesAndClears) {
    vcl::TMemoryMemo memo;
    memo.Add("one");
    memo.Add("");
    memo.Add("two\nlines");  // one appended text is one line
    EXPECT_EQ(memo.Count(), 3);
    // An index below Count replaces the line in place, so the count stays 3 and the two calls
    // after it change nothing.
    memo.SetLine(1, "middle");
    memo.SetLine(3, "past the end");  // no such line: nothing happens
    memo.SetLine(-1, "before the start");
    EXPECT_EQ(memo.Lines(), (Lines{"one", "middle", "two\nlines"}));
    EXPECT_EQ(memo.Line(2), "two\nlines");
    // Reading outside the memo gives an empty text, the same as a line that is empty, so only
    // Count tells the two apart.
    EXPECT_EQ(memo.Line(3), "");
    EXPECT_EQ(memo.Line(-1), "");
    memo.Repaint();
    memo.Repaint();
    EXPECT_EQ(memo.RepaintCount(), 2);
    memo.Clear();
    EXPECT_EQ(memo.Count(), 0);
    // After Clear even index 0 names no line. SetLine does not append, so the memo stays empty.
    memo.SetLine(0, "x");
    EXPECT_EQ(memo.Count(), 0);
}

TEST(MemoryWindow, RecordsMessagesAndAddresses) {
    vcl::TMemoryWindow window;
    std::vector<std::string> seen;
    // The callback runs inside ShowMessage, after the text has been recorded, which lets a test
    // look at the window while the box counts as shown.
    window.OnShowMessage = [&](const std::string& text) {
        seen.push_back(text);
        EXPECT_EQ(window.ShownMessages().back(), text);  // recorded while "open"
    };
    window.ShowMessage("first");
    window.ShowMessage("second");
    window.OpenUrl("https://example.org/");
    EXPECT_EQ(window.ShownMessages(), (Lines{"first", "second"}));
    EXPECT_EQ(seen, (Lines{"first", "second"}));
    EXPECT_EQ(window.OpenedUrls(), (Lines{"https://example.org/"}));
}

TEST(MemoryWindow, ControlsAndQueue) {
    vcl::TMemoryWindow window;
    window.FreqDisplaytext().SetCaption("0 Hz");
    window.StartBtn().SetCaption("Start");
    EXPECT_EQ(window.FreqDisplaytext().Caption(), "0 Hz");
    EXPECT_EQ(window.StartBtn().Caption(), "Start");
    EXPECT_EQ(window.StopBtn().Caption(), "");
    EXPECT_EQ(&window.Memo1(), &window.Memo());

    int ran = 0;
    // Post only queues the work. It runs when RunPending is called, which returns how many entries
    // it ran, here 1.
    window.Handle()->Post([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(window.Target().RunPending(), 1u);
    EXPECT_EQ(ran, 1);
}

}  // namespace

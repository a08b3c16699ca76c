// Test doubles around the in-memory window: a memo that lets a test act on
// every rewrite of a line (to re-enter the form, or to fail), and a form
// whose memo reads as Start leaves it. The sample sets: tests/support/Tones.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/U_Tonwick.h"
#include "platform/Format.h"
#include "platform/MemoryVcl.h"

namespace testing_support {

class THookedMemo : public vcl::TMemoryMemo {
public:
    // Called before each SetLine takes effect; may throw.
    std::function<void(int index, const std::string& text)> BeforeSetLine;

    void SetLine(int index, const std::string& text) override {
        if (BeforeSetLine) BeforeSetLine(index, text);
        vcl::TMemoryMemo::SetLine(index, text);
    }
};

class THookedWindow : public vcl::TMemoryWindow {
public:
    vcl::TMemo& Memo1() override { return memo; }
    THookedMemo& Memo() { return memo; }
    const THookedMemo& Memo() const { return memo; }
    THookedMemo memo;
};

// A form whose memo reads as Start leaves it when no message came in
// between ("Messages", dashes, the skeleton), under English separators.
class TBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::NumericSettings();
        platform::NumericSettings() = {".", ","};
        window.Memo().Add(std::string(TextMessages));
        window.Memo().Add(std::string(TextDashes));
        form.AppendStatusBoard();
    }
    void TearDown() override { platform::NumericSettings() = saved_; }

    std::string Line(int i) const { return window.Memo().Line(i); }

    THookedWindow window;
    TForm1 form{window};

private:
    platform::TNumericSettings saved_;
};

}  // namespace testing_support

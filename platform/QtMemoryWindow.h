// A window of memory controls (MemoryVcl.h) whose owner's queue is a
// TQtTarget on the calling thread's Qt event loop: the window's logic runs
// as in the program, with nothing shown. For the runs that need no display
// (the pictures of a file, the measurement tool).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/MemoryVcl.h"
#include "platform/QtTarget.h"

namespace vcl {

class TQtMemoryWindow final : public TWindow {
public:
    TMemo& Memo1() override { return memo_; }
    TButton& StartBtn() override { return start_; }
    TButton& StopBtn() override { return stop_; }
    TStaticText& StaticText1() override { return link_; }
    TStaticText& FreqDisplaytext() override { return readout_; }
    // The box's text goes to standard error, after `MessagePrefix`; the box
    // counts as dismissed.
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s%s\n", MessagePrefix.c_str(), text.c_str());
    }
    // There is no link to click.
    void OpenUrl(const std::string&) override {}
    // Needs a Qt application object on this thread.
    HWND Handle() override { return &target_; }

    const TMemoryMemo& Memo() const { return memo_; }

    std::string MessagePrefix = "tonwick: ";

private:
    TMemoryMemo memo_;
    TMemoryControl start_, stop_, link_, readout_;
    platform::TQtTarget target_;
};

}  // namespace vcl

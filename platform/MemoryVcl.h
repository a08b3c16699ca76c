// In-memory implementations of the window-class layer (Vcl.h): a memo that is
// a list of lines, captions that are strings, and a window that owns one of
// each control and records the message boxes and web addresses it was asked
// to show. They serve the tests, the benchmarks and the console front-end.
//
// Like the interfaces they implement, every member is called on the owner's
// (user-interface) thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/Vcl.h"

namespace vcl {

// A memo as a vector of lines. One appended text is one line, whatever it
// holds (a text with line breaks in it included).
class TMemoryMemo : public TMemo {
public:
    void Clear() override;
    void Add(const std::string& text) override;
    // Replaces line `index` in place; an index with no line does nothing.
    void SetLine(int index, const std::string& text) override;
    int Count() const override;
    std::string Line(int index) const override;
    // Nothing to show; counts the calls.
    void Repaint() override;

    const std::vector<std::string>& Lines() const { return lines_; }
    int RepaintCount() const { return repaints_; }

private:
    std::vector<std::string> lines_;
    int repaints_ = 0;
};

// A static text or push button: its caption only.
class TMemoryControl : public TControl {
public:
    void SetCaption(const std::string& text) override { caption_ = text; }
    std::string Caption() const override { return caption_; }

private:
    std::string caption_;
};

// A window with one memo and four captioned controls (all captions empty at
// first), whose owner's queue is a TManualTarget drained by hand.
class TMemoryWindow : public TWindow {
public:
    TMemo& Memo1() override { return memo_; }
    TButton& StartBtn() override { return startBtn_; }
    TButton& StopBtn() override { return stopBtn_; }
    TStaticText& StaticText1() override { return staticText1_; }
    TStaticText& FreqDisplaytext() override { return freqDisplaytext_; }

    // Records the text and calls OnShowMessage, if set; the box counts as
    // dismissed as soon as that returns.
    void ShowMessage(const std::string& text) override;
    // Records the address; nothing is opened.
    void OpenUrl(const std::string& url) override;
    HWND Handle() override { return &target_; }

    // The concrete controls, for reading back what the logic wrote.
    TMemoryMemo& Memo() { return memo_; }
    const TMemoryMemo& Memo() const { return memo_; }
    platform::TManualTarget& Target() { return target_; }
    const std::vector<std::string>& ShownMessages() const { return shownMessages_; }
    const std::vector<std::string>& OpenedUrls() const { return openedUrls_; }

    // Called with each message box's text while the box is "open".
    std::function<void(const std::string&)> OnShowMessage;

private:
    TMemoryMemo memo_;
    TMemoryControl startBtn_;
    TMemoryControl stopBtn_;
    TMemoryControl staticText1_;
    TMemoryControl freqDisplaytext_;
    platform::TManualTarget target_;
    std::vector<std::string> shownMessages_;
    std::vector<std::string> openedUrls_;
};

}  // namespace vcl

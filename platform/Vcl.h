// The window-class layer: the few controls and services the main window's
// logic uses, as abstract interfaces. The same logic then drives the Qt
// window, the console front-end and the tests. In-memory implementations
// (MemoryVcl.h) serve the tests and the console's plain log.
//
// Every member is called on the owner's (user-interface) thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/MessageTarget.h"

namespace vcl {

// A multi-line text box. One appended text is one line, whatever its width.
class TMemo {
public:
    virtual ~TMemo() = default;
    virtual void Clear() = 0;
    // Lines.Add: appends `text` as a new last line.
    virtual void Add(const std::string& text) = 0;
    // Lines[index] := text. Replaces that line in place and leaves every other
    // line where it is; an index with no line does nothing.
    virtual void SetLine(int index, const std::string& text) = 0;
    virtual int Count() const = 0;
    // The text of line `index`, or "" when there is no such line.
    virtual std::string Line(int index) const = 0;
    // Shows the current text at once, before the caller goes on.
    virtual void Repaint() = 0;
};

// A control with a caption: a static text or a push button.
class TControl {
public:
    virtual ~TControl() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual std::string Caption() const = 0;
};
using TStaticText = TControl;
using TButton = TControl;

// What the main window's logic needs of the window system: its controls,
// the modal message box, the shell's opener and the owner's message queue.
class TWindow {
public:
    virtual ~TWindow() = default;
    virtual TMemo& Memo1() = 0;
    virtual TButton& StartBtn() = 0;
    virtual TButton& StopBtn() = 0;
    virtual TStaticText& StaticText1() = 0;
    virtual TStaticText& FreqDisplaytext() = 0;
    // ShowMessage: a modal box with `text` and one OK button; returns once
    // the user has dismissed it.
    virtual void ShowMessage(const std::string& text) = 0;
    // The shell's "open" verb on a web address. Failures are not reported.
    virtual void OpenUrl(const std::string& url) = 0;
    // The owner's message queue, handed to the recorder as its OwnerWindow.
    virtual HWND Handle() = 0;
};

}  // namespace vcl

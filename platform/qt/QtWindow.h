// The Qt side of the window-class layer: the Tonwick main window with its
// five controls at their designed places, behind vcl::TWindow (Vcl.h), so
// that the window's logic drives it exactly as it drives the in-memory
// window of the tests. The program's start-up creates one TQtWindow after
// QApplication, binds the logic's handlers to its On... hooks and shows it.
//
// Geometry is in device-independent pixels as designed at 96 pixels per
// inch; Qt scales it on high-density screens. Every member runs on the
// user-interface thread (the thread that created the window), except that
// Handle()'s target accepts posts from any thread.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/QtTarget.h"
#include "platform/Vcl.h"

namespace vcl {

// Memo1 over a QPlainTextEdit. One written text is one line, which here is
// one text block whatever the text holds:
// - line breaks inside a text ("\r", "\n", "\r\n", and Unicode's paragraph
//   separator) are shown as in-line breaks (U+2028), so every part of the
//   text stays visible and the line indices stay right;
// - Line(i) returns the text as it was written, unless the user has edited
//   that line since; an edited line is returned as shown, with each in-line
//   break as "\n";
// - SetLine leaves every other line, the text cursor (line and column, and
//   the selection) and the scroll position as they were;
// - Add keeps the view on the last line when it was there before, so that
//   new messages come into sight, and otherwise leaves the scroll position;
// - the text is editable but has no undo history: the status board rewrites
//   its lines for every buffer, and an undo stack of those edits would grow
//   for as long as the program runs.
// Texts are UTF-8.
class TQtMemo final : public TMemo {
public:
    explicit TQtMemo(QPlainTextEdit* edit);

    void Clear() override;
    void Add(const std::string& text) override;
    void SetLine(int index, const std::string& text) override;
    int Count() const override;
    std::string Line(int index) const override;
    // Paints the memo's visible text before returning.
    void Repaint() override;

private:
    QPlainTextEdit* edit_;
    // True from Clear until the first Add: the document's one empty block
    // is then no line at all (Count 0), unless the user has typed into it.
    bool empty_ = true;
};

// A push button's caption.
class TQtButton final : public TControl {
public:
    explicit TQtButton(QPushButton* button) : button_(button) {}
    void SetCaption(const std::string& text) override;
    std::string Caption() const override;

private:
    QPushButton* button_;
};

// A static text's caption, shown as plain text. With `autoSize` the label
// takes the size of its caption at every change, its top-left corner fixed.
class TQtStaticText final : public TControl {
public:
    TQtStaticText(QLabel* label, bool autoSize) : label_(label), autoSize_(autoSize) {}
    void SetCaption(const std::string& text) override;
    std::string Caption() const override;

private:
    QLabel* label_;
    bool autoSize_;
};

// A label that reports a click: a left-button press and release inside it.
class TClickableLabel final : public QLabel {
    Q_OBJECT
public:
    explicit TClickableLabel(QWidget* parent) : QLabel(parent) {}

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

// The program's name, version and desktop entry ("tonwick", which gives the
// window its icon and its place in the desktop's menus and docks). Call once
// at start-up, before or after QApplication is constructed.
void SetApplicationIdentity();

// Whether `palette` is a dark one: its window colour darker than its text.
bool IsDarkPalette(const QPalette& palette);

// The window's own colours for a palette: the memo's background, the credit
// line's link and the read-out. In a light palette the designed pale
// yellow, blue and maroon; in a dark one colours of the same roles that read
// on it.
struct TWindowColours {
    QColor memoBackground;
    QColor link;
    QColor readout;
};
TWindowColours WindowColoursFor(const QPalette& palette);

// The main window Form1: caption "Tonwick V1.0 ", frame at 135,109, client
// area 925 x 573, ordinary resizable frame, in the desktop's window colour
// and sans-serif font at 11 px. Its controls:
//   Memo1            QPlainTextEdit  32,24   537 x 497, holds the introduction
//   StartBtn         QPushButton    624,32    75 x 25  "Start"
//   StopBtn          QPushButton    744,32    75 x 25  "Stop"
//   StaticText1      link label     docked to the bottom edge, full width,
//                                   20 high; the credit line
//   FreqDisplaytext  QLabel         664,160, sized to its caption, "0 Hz"
// Tab order in that sequence. On a resize only StaticText1 follows. The
// memo's background, the link's and the read-out's colours follow the
// desktop's palette (WindowColoursFor), also when it changes.
class TQtWindow final : public QWidget, public TWindow {
    Q_OBJECT
public:
    // Needs a QApplication. The window is created hidden; show() shows it.
    explicit TQtWindow(QWidget* parent = nullptr);
    ~TQtWindow() override;

    TMemo& Memo1() override { return memo_; }
    TButton& StartBtn() override { return startBtn_; }
    TButton& StopBtn() override { return stopBtn_; }
    TStaticText& StaticText1() override { return staticText1_; }
    TStaticText& FreqDisplaytext() override { return freqDisplaytext_; }

    // A modal QMessageBox titled "Tonwick" with `text` and one OK button;
    // returns once it is dismissed. Events keep being handled meanwhile.
    void ShowMessage(const std::string& text) override;
    // Hands an http or https address to the desktop's opener
    // (QDesktopServices::openUrl). Anything else is ignored, as are failures.
    void OpenUrl(const std::string& url) override;
    // A target on this thread's Qt event loop, alive as long as the window:
    // whatever holds it (the recorder) has to go before the window does.
    // Tasks still queued when the window goes are dropped.
    HWND Handle() override { return &target_; }

    // The handlers of the window's logic. Each is called on the
    // user-interface thread; an unset hook does nothing. An exception that
    // escapes a hook is shown with ShowMessage (its what(), or "Unknown
    // failure") and goes no further.
    std::function<void()> OnActivate;          // FormActivate: each time the window becomes active
    std::function<void()> OnClose;             // FormClose: before the window closes; it closes afterwards
    std::function<void()> OnStartClick;        // StartBtnClick
    std::function<void()> OnStopClick;         // StopBtnClick
    std::function<void()> OnStaticText1Click;  // StaticText1Click

    // The widgets themselves, for tests and the screenshot tool.
    QPlainTextEdit* Memo1Widget() const { return memo1Widget_; }
    QPushButton* StartBtnWidget() const { return startBtnWidget_; }
    QPushButton* StopBtnWidget() const { return stopBtnWidget_; }
    QLabel* StaticText1Widget() const { return staticText1Widget_; }
    QLabel* FreqDisplaytextWidget() const { return freqDisplaytextWidget_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The palette's own colours on the memo, the link and the read-out.
    void ApplyColours();
    // Builds every control; called once by the constructor.
    void SetupWidgets();
    // alBottom: StaticText1 along the client area's bottom edge.
    void DockStaticText1();
    void Raise(const std::function<void()>& hook);

    QPlainTextEdit* memo1Widget_ = nullptr;
    QPushButton* startBtnWidget_ = nullptr;
    QPushButton* stopBtnWidget_ = nullptr;
    TClickableLabel* staticText1Widget_ = nullptr;
    QLabel* freqDisplaytextWidget_ = nullptr;

    TQtMemo memo_{nullptr};
    TQtButton startBtn_{nullptr};
    TQtButton stopBtn_{nullptr};
    TQtStaticText staticText1_{nullptr, false};
    TQtStaticText freqDisplaytext_{nullptr, true};
    platform::TQtTarget target_;
};

}  // namespace vcl

// The main window's layout: caption, size and position, every control's
// geometry, texts, fonts and colours, the tab order, the introduction, the
// docked credit line on a resize and the self-sizing read-out.
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "product/Texts.h"
#include "tests/support/DarkPalette.h"
#include "tests/window/WindowFixture.h"

// Sizes print as WxH in failure messages.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }

namespace window_tests {
namespace {

// The view's length is passed on explicitly because a string_view need not end in a null byte.
// Decoding as UTF-8 keeps characters outside ASCII intact in the comparisons with widget texts.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

using WidgetOf = std::function<QWidget*(const vcl::TQtWindow&)>;

// The parameter table is built before a test has its window, so a row can't hold a widget pointer.
// It holds one of these functions instead, and the test body applies it to its own window.
const WidgetOf Memo1 = [](const vcl::TQtWindow& w) -> QWidget* { return w.Memo1Widget(); };
const WidgetOf StartBtn = [](const vcl::TQtWindow& w) -> QWidget* { return w.StartBtnWidget(); };
const WidgetOf StopBtn = [](const vcl::TQtWindow& w) -> QWidget* { return w.StopBtnWidget(); };
const WidgetOf StaticText1 = [](const vcl::TQtWindow& w) -> QWidget* { return w.StaticText1Widget(); };
const WidgetOf FreqDisplaytext = [](const vcl::TQtWindow& w) -> QWidget* { return w.FreqDisplaytextWidget(); };

TEST_F(ShownWindow, FormHasItsCaptionPlaceAndClientSize) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tonwick V1.0 "));
    EXPECT_EQ(window.size(), QSize(925, 573));
    EXPECT_EQ(window.pos(), QPoint(135, 109));  // the frame's corner
    // Qt expresses a fixed size as equal minimum and maximum sizes, so any difference between them
    // leaves the window at least one direction to be resized in.
    EXPECT_NE(window.minimumSize(), window.maximumSize()) << "the frame must stay resizable";
    EXPECT_EQ(window.font().pixelSize(), 11);
    EXPECT_FALSE(window.font().bold());
    // The reference is the application's default palette rather than a literal colour, so the
    // check holds whatever colours the desktop has.
    EXPECT_EQ(window.palette().color(QPalette::Window), QPalette().color(QPalette::Window))
        << "the form keeps the desktop's window colour";
}

// One parameter of ControlLayout: the control to look up and what the test expects of it. A new
// control is covered by adding a row to the Values list below.
struct ControlRow {
    const char* name;
    WidgetOf widget;
    QRect geometry;  // at the designed client size
    int fontPixels;
    bool bold;
    bool underline;
    QColor foreground;  // invalid: the desktop's text colour
};

// googletest finds this overload through the row's namespace. Without it a failing parameter would
// be printed as raw bytes instead of the control's name.
void PrintTo(const ControlRow& row, std::ostream* out) { *out << row.name; }

class ControlLayout : public ShownWindow, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlLayout, SitsAtItsDesignedPlaceWithItsFont) {
    const ControlRow& row = GetParam();
    QWidget* widget = row.widget(window);
    // The lines below dereference the pointer, so a missing control has to end the test here
    // rather than be noted and passed over.
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    // Widget geometry is relative to the parent, so these figures don't depend on where the window
    // stands on the screen.
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(widget->font().pixelSize(), row.fontPixels);
    EXPECT_EQ(widget->font().bold(), row.bold);
    EXPECT_EQ(widget->font().underline(), row.underline);
    EXPECT_FALSE(widget->font().italic());
    // A default-constructed QColor is invalid, which switches the colour check off. In the table
    // only StaticText1 carries a colour, so the other rows leave theirs unchecked here.
    if (row.foreground.isValid()) {
        EXPECT_EQ(widget->palette().color(QPalette::WindowText), row.foreground);
    }
}

// FreqDisplaytext is 135 x 76 in the design for "0 Hz" at 64 px; it takes
// its caption's size, which Liberation Sans (with the design's metrics)
// brings to within a few pixels of that. Its exact size is checked below.
INSTANTIATE_TEST_SUITE_P(
    Form1, ControlLayout,
    ::testing::Values(ControlRow{"Memo1", Memo1, QRect(32, 24, 537, 497), 13, false, false, QColor()},
                      ControlRow{"StartBtn", StartBtn, QRect(624, 32, 75, 25), 11, false, false, QColor()},
                      ControlRow{"StopBtn", StopBtn, QRect(744, 32, 75, 25), 11, false, false, QColor()},
                      ControlRow{"StaticText1", StaticText1, QRect(0, 553, 925, 20), 13, true, true,
                                 QColor(0, 0, 255)}),
    [](const auto& item) { return std::string(item.param.name); });

// Each caption is read twice, from the Qt widget and through Caption(), so a fault in either layer
// or in the conversion between them shows up.
TEST_F(ShownWindow, ControlsShowTheirCaptions) {
    EXPECT_EQ(window.StartBtnWidget()->text(), QStringLiteral("Start"));
    EXPECT_EQ(window.StopBtnWidget()->text(), QStringLiteral("Stop"));
    EXPECT_EQ(window.StaticText1Widget()->text(), Q(tonwick::CreditLine));
    EXPECT_EQ(window.FreqDisplaytextWidget()->text(), QStringLiteral("0 Hz"));
    // The same through the window-class layer.
    EXPECT_EQ(window.StartBtn().Caption(), "Start");
    EXPECT_EQ(window.StopBtn().Caption(), "Stop");
    EXPECT_EQ(window.StaticText1().Caption(), std::string(tonwick::CreditLine));
    EXPECT_EQ(window.FreqDisplaytext().Caption(), "0 Hz");
}

TEST_F(ShownWindow, CreditLineIsACentredLinkNamingTheHomePage) {
    QLabel* link = window.StaticText1Widget();
    // alignment() also carries the vertical flags. The mask removes them, so a change of vertical
    // alignment doesn't fail this check.
    EXPECT_EQ(link->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->textFormat(), Qt::PlainText);
    const QUrl home(Q(tonwick::HomePage));
    // An invalid URL has an empty host, and every string contains the empty string. Without this
    // stop the host check below would pass without proving anything.
    ASSERT_TRUE(home.isValid());
    EXPECT_EQ(home.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(link->text().contains(home.host())) << link->text().toStdString();
    EXPECT_TRUE(link->text().startsWith(QStringLiteral("Tonwick")));
    // The whole line fits the designed width.
    EXPECT_LE(link->sizeHint().width(), 925);
}

TEST_F(ShownWindow, ReadoutIsMaroonLiberationSansAt64Pixels) {
    QLabel* readout = window.FreqDisplaytextWidget();
    // font() only repeats the family that was asked for, while QFontInfo names the one actually
    // matched. On a machine without the font this line fails and explains the size mismatches that
    // may follow.
    EXPECT_EQ(QFontInfo(readout->font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(readout->font().pixelSize(), 64);
    EXPECT_FALSE(readout->font().bold());
    EXPECT_EQ(readout->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    EXPECT_EQ(readout->textFormat(), Qt::PlainText);
    EXPECT_EQ(readout->pos(), QPoint(664, 160));
    // Liberation Sans has the designed face's metrics: "0 Hz" comes out at
    // (nearly) the designed 135 x 76.
    EXPECT_NEAR(readout->width(), 135, 2);
    // The tolerance is inclusive: heights from 74 to 78 pass here, and widths from 133 to 137 in
    // the check before it.
    EXPECT_NEAR(readout->height(), 76, 2);
}

TEST_F(ShownWindow, MemoIsAnEditableWrappingTextBoxOnPaleYellow) {
    QPlainTextEdit* memo = window.Memo1Widget();
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(255, 255, 221));
    EXPECT_EQ(memo->palette().color(QPalette::Text), QPalette().color(QPalette::Text));
    // TabOrderRunsMemoStartStopLinkReadout relies on this setting: without it the Tab key would
    // insert a character into the text instead of moving the focus.
    EXPECT_TRUE(memo->tabChangesFocus());
    // The board rewrites lines for every buffer: no undo history may pile up.
    EXPECT_FALSE(memo->isUndoRedoEnabled());
}

using tonwick::test::DarkPalette;

// Contrast of two colours as the web's guidelines define it (1 .. 21).
double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Undoes the gamma encoding of one channel given as 0 .. 1: a linear piece near black, a
        // power curve above it. 0 stays 0 and 1 stays 1.
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        // The three weights add up to 1, so black has luminance 0 and white 1. Green counts most
        // and blue least.
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant. Black and
    // white give 1.05 / 0.05 = 21, equal colours give 1, and maroon (128, 0, 0) on white about
    // 1.05 / 0.096, close to 11. The added 0.05 also keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(WindowColours, DesignedInALightPaletteAndReadableInADarkOne) {
    const QPalette light = QApplication::palette();
    // The test needs a light palette to start from: the designed colours are expected for it, and
    // the window's return to it is checked at the end.
    ASSERT_FALSE(vcl::IsDarkPalette(light));
    const vcl::TWindowColours designed = vcl::WindowColoursFor(light);
    EXPECT_EQ(designed.memoBackground, QColor(255, 255, 221));
    EXPECT_EQ(designed.link, QColor(0, 0, 255));
    EXPECT_EQ(designed.readout, QColor(128, 0, 0));

    const QPalette dark = DarkPalette();
    ASSERT_TRUE(vcl::IsDarkPalette(dark));
    const vcl::TWindowColours onDark = vcl::WindowColoursFor(dark);
    // The memo stays a tinted note paper under the palette's light text; the
    // link and the read-out stand out from the dark window as the designed
    // ones do from a light one.
    EXPECT_GE(Contrast(onDark.memoBackground, dark.color(QPalette::Text)), 7.0);
    // Contrast alone would also accept a neutral grey. The channel comparisons here and below make
    // sure that the tint survives the change to a dark palette.
    EXPECT_GT(onDark.memoBackground.red(), onDark.memoBackground.blue()) << "still a warm paper";
    EXPECT_GE(Contrast(onDark.readout, dark.color(QPalette::Window)), 4.5);
    EXPECT_GT(onDark.readout.red(), onDark.readout.green()) << "still a red";
    EXPECT_GE(Contrast(onDark.link, dark.color(QPalette::Window)), 4.5);
    EXPECT_GT(onDark.link.blue(), onDark.link.red()) << "still a blue";

    // The window follows the desktop's palette as it changes, and back.
    vcl::TQtWindow window;
    // The window is created under the light palette, so dark comes first to force a real change
    // and light second to prove the way back.
    for (const QPalette& palette : {dark, light}) {
        QApplication::setPalette(palette);
        // Lets pending events, such as those a palette change may post, reach the widgets before
        // their colours are read.
        QApplication::processEvents();
        const vcl::TWindowColours expected = vcl::WindowColoursFor(palette);
        EXPECT_EQ(window.Memo1Widget()->palette().color(QPalette::Base), expected.memoBackground);
        EXPECT_EQ(window.Memo1Widget()->palette().color(QPalette::Text), palette.color(QPalette::Text));
        EXPECT_EQ(window.FreqDisplaytextWidget()->palette().color(QPalette::WindowText), expected.readout);
        EXPECT_EQ(window.StaticText1Widget()->palette().color(QPalette::WindowText), expected.link);
        // And so are the pixels: the memo's paper below its text, the
        // read-out's strokes.
        const QImage paper = window.Memo1Widget()->viewport()->grab().toImage();
        // The grab is of the viewport, which excludes the frame and scroll bars, and the pixel
        // lies just inside its bottom right corner. rgb() compares 8 bits a channel, so
        // differences of representation between the image's colour and the expected one don't
        // matter.
        EXPECT_EQ(paper.pixelColor(paper.width() - 4, paper.height() - 4).rgb(), expected.memoBackground.rgb());
        const QImage readout = window.FreqDisplaytextWidget()->grab().toImage();
        int strokes = 0;
        // Counts the pixels that have exactly the read-out's colour. Smoothed edge pixels are
        // blends with the background and don't count, so the total comes from the solid inside of
        // the strokes.
        for (int y = 0; y < readout.height(); ++y)
            for (int x = 0; x < readout.width(); ++x)
                strokes += readout.pixelColor(x, y).rgb() == expected.readout.rgb();
        EXPECT_GT(strokes, 200) << "the read-out's strokes in its colour";
    }
    // The palette belongs to the whole application, so later tests would inherit the dark one.
    // Only EXPECT checks stand between the first change and this line; an ASSERT there could
    // return early and skip the reset.
    QApplication::setPalette(light);
}

TEST(Introduction, HasFourParagraphsOf3_4_9_And7LinesAndTwoEmptyLinesAtTheEnd) {
    ASSERT_EQ(tonwick::Introduction.size(), 28u);
    // Indexes of the empty lines, counted from 0. The text between them is 0 to 2, 4 to 7, 9 to 17
    // and 19 to 25, which gives the 3, 4, 9 and 7 lines of the test's name; 26 and 27 close the
    // text.
    const std::vector<std::size_t> empty = {3, 8, 18, 26, 27};
    for (std::size_t i = 0; i < tonwick::Introduction.size(); ++i) {
        const bool shouldBeEmpty = std::find(empty.begin(), empty.end(), i) != empty.end();
        EXPECT_EQ(tonwick::Introduction[i].empty(), shouldBeEmpty) << "line " << i;
        // An entry with a line break inside would become two lines in the memo and shift the
        // number of every line after it.
        EXPECT_EQ(tonwick::Introduction[i].find_first_of("\r\n"), std::string_view::npos) << "line " << i;
    }
}

TEST_F(ShownWindow, MemoStartsWithTheIntroductionOneShownLinePerLine) {
    vcl::TMemo& memo = window.Memo1();
    // Must hold before the loop, which uses the memo's line numbers as indexes into the
    // introduction.
    ASSERT_EQ(memo.Count(), 28);
    for (int i = 0; i < memo.Count(); ++i) {
        EXPECT_EQ(memo.Line(i), std::string(tonwick::Introduction[static_cast<std::size_t>(i)])) << "line " << i;
        // At the designed width no line of the introduction wraps.
        const QTextBlock block = window.Memo1Widget()->document()->findBlockByNumber(i);
        ASSERT_NE(block.layout(), nullptr);
        // A block is one logical line, and its layout's lineCount is the number of rows it takes
        // on screen, so 2 or more means that it wrapped.
        EXPECT_EQ(block.layout()->lineCount(), 1) << "line " << i << " wraps: " << block.text().toStdString();
    }
    EXPECT_EQ(window.Memo1Widget()->verticalScrollBar()->value(), 0) << "the introduction is shown from its top";
}

TEST_F(ShownWindow, TabOrderRunsMemoStartStopLinkReadout) {
    const std::vector<QWidget*> controls = {window.Memo1Widget(), window.StartBtnWidget(), window.StopBtnWidget(),
                                            window.StaticText1Widget(), window.FreqDisplaytextWidget()};
    std::vector<QWidget*> chain;
    QWidget* w = controls.front();
    // Qt's focus chain is a ring that may also hold other widgets, such as a text box's inner
    // parts, so only the five controls are collected. The condition stands at the end because the
    // walk starts on the very widget that stops it. The size limit ends a walk that keeps meeting
    // controls without coming back to the memo.
    do {
        if (std::find(controls.begin(), controls.end(), w) != controls.end()) chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != controls.front() && chain.size() <= controls.size());
    EXPECT_EQ(chain, controls);

    // Tab moves on from the memo instead of typing into it.
    window.activateWindow();
    // QApplication::focusWidget() reports a widget only while its window is active, so the key
    // presses wait for activation, at most 10 s.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    window.Memo1Widget()->setFocus();
    const QString text = window.Memo1Widget()->toPlainText();
    QTest::keyClick(window.Memo1Widget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.StartBtnWidget());
    QTest::keyClick(window.StartBtnWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.StopBtnWidget());
    // An unchanged text shows that the Tab key was used for navigation alone and left no character
    // in the memo.
    EXPECT_EQ(window.Memo1Widget()->toPlainText(), text);
}

class Resize : public ShownWindow, public ::testing::WithParamInterface<QSize> {};

TEST_P(Resize, OnlyTheCreditLineFollowsTheBottomEdge) {
    const QSize size = GetParam();
    window.resize(size);
    QApplication::processEvents();
    // The expected geometry below is computed from the requested size, so a window that refused
    // it, for instance because of a minimum size, stops the test here.
    ASSERT_EQ(window.size(), size);
    // The line keeps its height of 20 and spans the full width: at 1200 x 800 it sits at y = 780,
    // at 300 x 150 at y = 130.
    EXPECT_EQ(window.StaticText1Widget()->geometry(), QRect(0, size.height() - 20, size.width(), 20));
    EXPECT_EQ(window.Memo1Widget()->geometry(), QRect(32, 24, 537, 497));
    // The buttons keep their place even when it lies outside the client area, as it does at 300 x
    // 150, where x = 624 is beyond the right edge.
    EXPECT_EQ(window.StartBtnWidget()->geometry(), QRect(624, 32, 75, 25));
    EXPECT_EQ(window.StopBtnWidget()->geometry(), QRect(744, 32, 75, 25));
    EXPECT_EQ(window.FreqDisplaytextWidget()->pos(), QPoint(664, 160));
    // And back to the designed size.
    window.resize(925, 573);
    QApplication::processEvents();
    // Back at the designed height the line has to return to 573 - 20 = 553, so a resize leaves no
    // lasting offset.
    EXPECT_EQ(window.StaticText1Widget()->geometry(), QRect(0, 553, 925, 20));
}

INSTANTIATE_TEST_SUITE_P(Form1, Resize, ::testing::Values(QSize(1200, 800), QSize(700, 400), QSize(300, 150)),
                         [](const auto& item) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, hence "1200x800" with a plain letter between the numbers.
                             return std::to_string(item.param.width()) + "x" + std::to_string(item.param.height());
                         });

TEST_F(ShownWindow, ReadoutTakesTheSizeOfEachCaptionAtAFixedCorner) {
    vcl::TStaticText& readout = window.FreqDisplaytext();
    QLabel* label = window.FreqDisplaytextWidget();
    int previousWidth = 0;
    // The captions never get shorter along the list. The last two have the same number of
    // characters, which is why the width check allows equality.
    for (const char* caption : {"0 Hz", "44 Hz", "440 Hz", "1000 Hz", "5511 Hz"}) {
        readout.SetCaption(caption);
        EXPECT_EQ(readout.Caption(), caption);
        EXPECT_EQ(label->pos(), QPoint(664, 160)) << caption;
        // No events are processed after SetCaption, so the label has to take its new size within
        // that call, not at a later layout pass.
        EXPECT_EQ(label->size(), label->sizeHint()) << caption;
        EXPECT_GE(label->width(), previousWidth) << caption << " is not narrower than the shorter captions";
        previousWidth = label->width();
    }
    readout.SetCaption("0 Hz");
    // previousWidth still holds the width of "5511 Hz", the last caption of the loop. A label that
    // could only grow would pass the loop and fail here.
    EXPECT_LT(label->width(), previousWidth) << "it shrinks again";
}

TEST_F(ShownWindow, CaptionsAreShownAsPlainText) {
    window.FreqDisplaytext().SetCaption("<b>1 Hz</b>");
    // text() returns the string as it was set whatever the format, so this line proves only that
    // the caption arrived unchanged. The format check after it is what rules out the tags being
    // rendered as bold.
    EXPECT_EQ(window.FreqDisplaytextWidget()->text(), QStringLiteral("<b>1 Hz</b>"));
    EXPECT_EQ(window.FreqDisplaytextWidget()->textFormat(), Qt::PlainText);
    window.StartBtn().SetCaption("Again");
    EXPECT_EQ(window.StartBtnWidget()->text(), QStringLiteral("Again"));
}

}  // namespace
}  // namespace window_tests

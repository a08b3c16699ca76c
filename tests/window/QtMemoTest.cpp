// Memo1 over QPlainTextEdit: one written text is one line; replacing a line
// leaves the other lines, the cursor and the scroll position alone; missing
// lines are ignored; line breaks inside a text stay visible; Repaint paints
// before it returns.
#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/PaintCounter.h"
#include "tests/window/WindowFixture.h"

namespace window_tests {
namespace {

// Checks the memo through two handles on one control: `memo` writes and reads numbered lines,
// while `edit` is the Qt widget that shows what this did to blocks, cursor, scroll bar and undo
// stack. A test usually starts with Fill, so that line numbers and contents are known, then
// changes something through `memo` and compares both sides. PlaceCursor and CursorPlace speak in
// block and column, so their results can be compared across a rewrite. The derived fixtures add a
// table row as parameter and share these helpers.
class Memo : public ShownWindow {
protected:
    // Clears the memo and writes lines "line 0" .. "line n-1".
    void Fill(int n) {
        // Starts numbering at 0 whatever the memo held before; Fill(0) therefore just empties it.
        memo.Clear();
        for (int i = 0; i < n; ++i) memo.Add("line " + std::to_string(i));
    }

    // Goes through Count and Line, so a comparison with an expected list checks the number of
    // lines and their texts in one step.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < memo.Count(); ++i) lines.push_back(memo.Line(i));
        return lines;
    }

    QScrollBar* Bar() const { return edit->verticalScrollBar(); }

    // Puts the text cursor at (block, column), with the anchor at another
    // (block, column) when given.
    void PlaceCursor(int block, int column, int anchorBlock = -1, int anchorColumn = 0) {
        // A cursor made from the document is separate from the widget's own, which moves only with
        // setTextCursor below.
        QTextCursor c(edit->document());
        // A plain setPosition moves position and anchor together. This first call therefore fixes
        // the anchor, and without an anchor block it already stands on the final place, which
        // leaves no selection.
        if (anchorBlock >= 0)
            c.setPosition(edit->document()->findBlockByNumber(anchorBlock).position() + anchorColumn);
        else
            c.setPosition(edit->document()->findBlockByNumber(block).position() + column);
        c.setPosition(edit->document()->findBlockByNumber(block).position() + column, QTextCursor::KeepAnchor);
        edit->setTextCursor(c);
    }

    // (block, column) of the cursor's position and of its anchor.
    std::vector<int> CursorPlace() const {
        const QTextCursor c = edit->textCursor();
        const QTextBlock p = edit->document()->findBlock(c.position());
        const QTextBlock a = edit->document()->findBlock(c.anchor());
        return {p.blockNumber(), c.position() - p.position(), a.blockNumber(), c.anchor() - a.position()};
    }

    // Both refer to the base class's window, which is constructed before these initialisers run.
    vcl::TMemo& memo = window.Memo1();
    QPlainTextEdit* edit = window.Memo1Widget();
};

TEST_F(Memo, EveryWrittenTextIsOneLineEmptyOnesIncluded) {
    memo.Clear();
    EXPECT_EQ(memo.Count(), 0);
    // A missing line reads as "", just like an existing empty one, so Count is what tells the two
    // apart.
    EXPECT_EQ(memo.Line(0), "");
    memo.Add("");
    // A Qt document has one block even when empty, so the block count is 1 both before and after
    // this Add; the memo has to tell "no line" from "one empty line".
    EXPECT_EQ(memo.Count(), 1);
    memo.Add("Messages");
    memo.Add("");
    memo.Add("---------");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"", "Messages", "", "---------"}));
    // Four texts give four blocks: the block left over from the cleared document was used for the
    // first text.
    EXPECT_EQ(edit->document()->blockCount(), 4);
}

TEST_F(Memo, ALineWiderThanTheMemoIsStillOneLine) {
    Fill(3);
    // An unbroken run of 400 letters leaves no space to wrap at, so the text must be split inside
    // the word.
    const std::string wide(400, 'w');
    memo.Add(wide + " and more words after it");
    memo.Add("after");
    ASSERT_EQ(memo.Count(), 5);
    EXPECT_EQ(memo.Line(3), wide + " and more words after it");
    EXPECT_EQ(memo.Line(4), "after");
    // Makes sure the text really wrapped; otherwise the index checks around it would prove
    // nothing.
    EXPECT_GT(edit->document()->findBlockByNumber(3).layout()->lineCount(), 1) << "it wraps on screen";
    memo.SetLine(4, "rewritten");
    EXPECT_EQ(memo.Line(4), "rewritten");
    EXPECT_EQ(memo.Line(3), wide + " and more words after it");
}

struct BreakRow {
    const char* name;
    std::string text;
    // `before` is compared as a prefix, because the first visual line may also hold the break
    // character; `after` must match exactly.
    QString before, after;  // the parts on either side of the break
};

// GoogleTest finds this overload by argument type and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const BreakRow& row, std::ostream* out) { *out << row.name; }

// Memo is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class MemoBreak : public Memo, public ::testing::WithParamInterface<BreakRow> {};

// A message with a carriage return in it (the open failure's "\r") keeps
// both of its parts on screen, on two visual lines of one memo line.
TEST_P(MemoBreak, BothPartsStayVisibleInOneLine) {
    const BreakRow& row = GetParam();
    // Both ways of writing must end in the same state: a text appended directly, and one that
    // replaces an existing line.
    for (bool replace : {false, true}) {
        Fill(2);
        if (replace) {
            memo.Add("placeholder");
            memo.SetLine(2, row.text);
        } else {
            memo.Add(row.text);
        }
        memo.Add("next");
        // Two filled lines, the text with the break and "next" make 4; a break that split the
        // block would give 5 or more.
        ASSERT_EQ(memo.Count(), 4) << (replace ? "SetLine" : "Add");
        EXPECT_EQ(memo.Line(2), row.text);
        EXPECT_EQ(memo.Line(3), "next");

        const QTextBlock block = edit->document()->findBlockByNumber(2);
        const QTextLayout* layout = block.layout();
        // Exactly two visual lines also means that "\r\n" counts as one break; taken as two, it
        // would put an empty line between the parts.
        ASSERT_EQ(layout->lineCount(), 2);
        // Cuts the block's text the way the layout divided it, so the comparison is with what
        // stands on each visual line.
        const QString first = block.text().mid(layout->lineAt(0).textStart(), layout->lineAt(0).textLength());
        const QString second = block.text().mid(layout->lineAt(1).textStart(), layout->lineAt(1).textLength());
        EXPECT_TRUE(first.startsWith(row.before)) << first.toStdString();
        EXPECT_EQ(second, row.after);
    }
}

// The lambda's result becomes the end of the test's name, as in
// BothPartsStayVisibleInOneLine/CrLf, so row names must be unique and made of letters and digits.
// In the first row the spaces around "\r" belong to the parts and must survive.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemoBreak,
    ::testing::Values(BreakRow{"CarriageReturn", "Could not open the input device for recording: \r Connection refused",
                               QStringLiteral("Could not open the input device for recording: "),
                               QStringLiteral(" Connection refused")},
                      BreakRow{"LineFeed", "first\nsecond", QStringLiteral("first"), QStringLiteral("second")},
                      BreakRow{"CrLf", "first\r\nsecond", QStringLiteral("first"), QStringLiteral("second")},
                      BreakRow{"ParagraphSeparator", "first\u2029second", QStringLiteral("first"),
                               QStringLiteral("second")}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(Memo, SetLineReplacesThatLineOnly) {
    Fill(10);
    memo.SetLine(0, "Buffer # 1");
    memo.SetLine(4, "");
    memo.SetLine(9, " Max Freq: 440.1Hz");
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("line " + std::to_string(i));
    expected[0] = "Buffer # 1";
    expected[4] = "";
    expected[9] = " Max Freq: 440.1Hz";
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(edit->document()->blockCount(), 10);
    EXPECT_EQ(edit->document()->availableUndoSteps(), 0) << "rewrites pile up no undo history";
}

class MemoMissingLine : public Memo, public ::testing::WithParamInterface<int> {};

TEST_P(MemoMissingLine, WritingItChangesNothing) {
    Fill(5);
    const std::vector<std::string> before = Lines();
    memo.SetLine(GetParam(), "lost");
    EXPECT_EQ(Lines(), before);
    // Reading follows the same rule as writing: an index outside the memo gives "" and no failure.
    EXPECT_EQ(memo.Line(GetParam()), "");

    memo.Clear();
    memo.SetLine(GetParam() < 0 ? GetParam() : 0, "lost");
    EXPECT_EQ(memo.Count(), 0) << "a cleared memo has no line 0 either";
    // Looks at the document itself: the text must not have slipped into the one block an empty
    // document still has.
    EXPECT_TRUE(edit->document()->isEmpty());
}

// With five lines, 0 to 4, the values -1 and 5 are the nearest misses on either side.
INSTANTIATE_TEST_SUITE_P(Indices, MemoMissingLine, ::testing::Values(-1, 5, 6, 1000, -1000));

struct CursorRow {
    const char* name;
    int block, column, anchorBlock, anchorColumn;  // anchorBlock -1: no selection
    std::string replacement;                       // for line 4 ("line 4" has 6 characters)
    std::vector<int> expected;                     // position block, column, anchor block, column
};

void PrintTo(const CursorRow& row, std::ostream* out) { *out << row.name; }

class MemoCursor : public Memo, public ::testing::WithParamInterface<CursorRow> {};

TEST_P(MemoCursor, SetLineLeavesTheCursorWhereItWas) {
    const CursorRow& row = GetParam();
    Fill(10);
    PlaceCursor(row.block, row.column, row.anchorBlock, row.anchorColumn);
    memo.SetLine(4, row.replacement);
    EXPECT_EQ(CursorPlace(), row.expected);
    EXPECT_EQ(memo.Line(4), row.replacement);
}

INSTANTIATE_TEST_SUITE_P(
    Places, MemoCursor,
    ::testing::Values(CursorRow{"AboveTheLine", 2, 3, -1, 0, "a much longer line than before", {2, 3, 2, 3}},
                      CursorRow{"BelowTheLine", 7, 2, -1, 0, "a much longer line than before", {7, 2, 7, 2}},
                      CursorRow{"InTheLine", 4, 3, -1, 0, "a much longer line than before", {4, 3, 4, 3}},
                      CursorRow{"AtTheLinesStart", 4, 0, -1, 0, "longer text", {4, 0, 4, 0}},
                      CursorRow{"InTheLineThatGetsShorter", 4, 5, -1, 0, "ab", {4, 2, 4, 2}},
                      CursorRow{"SelectionAcrossTheLine", 6, 1, 3, 2, "x", {6, 1, 3, 2}}),
    [](const auto& item) { return std::string(item.param.name); });

TEST_F(Memo, SetLineLeavesTheScrollPositionWhereItWas) {
    Fill(300);
    // Leaves the cursor far above the view once the bar is at 100, so a rewrite that scrolled to
    // the cursor would show.
    PlaceCursor(0, 0);
    // The bar clamps values to its maximum; without this room setValue(100) would stop earlier and
    // the comparisons below would fail for the wrong reason.
    ASSERT_GT(Bar()->maximum(), 100);
    Bar()->setValue(100);
    for (int index : {10, 105, 110, 299, 0}) {  // above, inside and below the view; the cursor's line
        memo.SetLine(index, "Buffer # " + std::to_string(index));
        EXPECT_EQ(Bar()->value(), 100) << "after line " << index;
        EXPECT_EQ(memo.Line(index), "Buffer # " + std::to_string(index));
    }
    QApplication::processEvents();
    EXPECT_EQ(Bar()->value(), 100) << "nothing scrolls later either";
}

TEST_F(Memo, AddKeepsTheLastLineInSightOnlyWhenItWasInSight) {
    Fill(0);
    for (int i = 0; i < 300; ++i) memo.Add("message " + std::to_string(i));
    ASSERT_GT(Bar()->maximum(), 0);
    // The bar has to follow its maximum as that grows with the added lines.
    EXPECT_EQ(Bar()->value(), Bar()->maximum()) << "a view at the end follows new lines";

    Bar()->setValue(20);
    memo.Add("one more");
    EXPECT_EQ(Bar()->value(), 20) << "a view elsewhere stays put";
}

TEST_F(Memo, ClearEmptiesTheMemo) {
    Fill(40);
    memo.Clear();
    EXPECT_EQ(memo.Count(), 0);
    EXPECT_TRUE(edit->toPlainText().isEmpty());
    memo.Add("Messages");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Messages"});
}

TEST_F(Memo, ALineTheUserEditedIsReadAsShown) {
    Fill(4);
    window.activateWindow();
    // Keyboard focus takes effect only in an active window, so this wait comes before setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    edit->setFocus();
    PlaceCursor(2, 6);  // end of "line 2"
    QTest::keyClicks(edit, "!?");
    // The keys change the widget without passing through `memo`, so Line must answer from the
    // document and not from the texts once written.
    EXPECT_EQ(memo.Line(2), "line 2!?");
    EXPECT_EQ(memo.Line(1), "line 1");
    QTest::keyClick(edit, Qt::Key_Return);  // at the end of line 2: a new, empty line 3
    EXPECT_EQ(memo.Count(), 5);
    EXPECT_EQ(memo.Line(3), "");
    EXPECT_EQ(memo.Line(4), "line 3");

    // Typing into a cleared memo makes its first line.
    memo.Clear();
    edit->setFocus();
    QTest::keyClicks(edit, "typed");
    EXPECT_EQ(memo.Count(), 1);
    EXPECT_EQ(memo.Line(0), "typed");
}

TEST_F(Memo, RepaintPaintsBeforeItReturns) {
    // Handles paints still pending from showing the window, which the counter would otherwise pick
    // up.
    QApplication::processEvents();
    tonwick::test::TPaintCounter counter;
    // The text is painted on the viewport, so that is where the paint events arrive.
    edit->viewport()->installEventFilter(&counter);
    memo.SetLine(0, "Buffer # 7");
    ASSERT_EQ(counter.paints, 0) << "changing a line alone only schedules a paint";
    memo.Repaint();
    // One paint, not two: the immediate repaint also covers the update that SetLine had scheduled.
    EXPECT_EQ(counter.paints, 1);
    edit->viewport()->removeEventFilter(&counter);
}

}  // namespace
}  // namespace window_tests

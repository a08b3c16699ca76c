// The window's hooks (activation, close, the two buttons, the link), its
// modal message box and its web-page opener.
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "product/Texts.h"
#include "tests/window/WindowFixture.h"

namespace window_tests {
namespace {

// Counts every hook's calls.
class Hooked : public ShownWindow {
protected:
    void SetUp() override {
        // The hooks go in before the base SetUp shows the window, so an activation that comes with
        // the showing is counted as well.
        window.OnActivate = [this] { ++activations; };
        window.OnClose = [this] {
            ++closes;
            // Sampled inside the hook, because after close() returns the window is hidden either
            // way and the order could no longer be told.
            visibleWhileClosing = window.isVisible();
        };
        window.OnStartClick = [this] { ++starts; };
        window.OnStopClick = [this] { ++stops; };
        window.OnStaticText1Click = [this] { ++links; };
        ShownWindow::SetUp();
    }

    int activations = 0, closes = 0, starts = 0, stops = 0, links = 0;
    bool visibleWhileClosing = false;
};

TEST_F(Hooked, EachControlRaisesItsOwnHook) {
    QTest::mouseClick(window.StartBtnWidget(), Qt::LeftButton);
    EXPECT_EQ(starts, 1);
    QTest::mouseClick(window.StopBtnWidget(), Qt::LeftButton);
    QTest::mouseClick(window.StopBtnWidget(), Qt::LeftButton);
    EXPECT_EQ(stops, 2);
    QTest::mouseClick(window.StaticText1Widget(), Qt::LeftButton);
    EXPECT_EQ(links, 1);
    // Checked again after the other clicks: a control wired to a second hook as well would have
    // raised this count above 1.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(closes, 0);
}

TEST_F(Hooked, TheLinkNeedsALeftClickInsideIt) {
    QLabel* link = window.StaticText1Widget();
    QTest::mouseClick(link, Qt::RightButton);
    EXPECT_EQ(links, 0);
    // Press and release are sent separately so that they can land in different places: the press
    // at the centre, the release 30 pixels above the top edge. A press inside is thus not enough
    // to raise the hook.
    QTest::mousePress(link, Qt::LeftButton, {}, link->rect().center());
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() / 2, -30));  // dragged off it
    EXPECT_EQ(links, 0);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));  // anywhere on the full-width label
    EXPECT_EQ(links, 1);
}

TEST_F(ShownWindow, UnsetHooksDoNothing) {
    QTest::mouseClick(window.StartBtnWidget(), Qt::LeftButton);
    QTest::mouseClick(window.StopBtnWidget(), Qt::LeftButton);
    QTest::mouseClick(window.StaticText1Widget(), Qt::LeftButton);
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    EXPECT_TRUE(window.close());
}

TEST_F(Hooked, EveryActivationRaisesOnActivate) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    // The count is 1 in all, showing included: asking for activation again while the window is
    // already active must not add to it.
    EXPECT_EQ(activations, 1);

    // A second top-level window takes the activation away, so that the return to the first is a
    // real change and brings the count from 1 to 2. Each step waits, since activation arrives
    // through the event loop.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 10000));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    EXPECT_EQ(activations, 2);
}

TEST_F(Hooked, ClosingRaisesOnCloseFirstAndThenCloses) {
    EXPECT_TRUE(window.close());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(visibleWhileClosing) << "the hook runs before the window goes";
    EXPECT_FALSE(window.isVisible());
}

// Answers the first modal box that appears: records what it shows and
// presses its OK button.
struct BoxSeen {
    // Stays false if no box was answered, which tells that case from a box with empty texts.
    bool seen = false;
    QString title, text;
    int buttons = 0;
    bool okOnly = false;
    bool modal = false;
    bool postedTaskRanMeanwhile = false;
};

// Polls for the box; once the posted task has run (or 10 s have passed)
// records the box and presses OK. The timer belongs to `owner`.
void AnswerTheBox(QObject* owner, BoxSeen& seen, const bool& taskRan) {
    // Call this before whatever opens the box: a modal box blocks its caller, and only the timer,
    // ticking in the box's own event loop, can then press OK. `seen` and `taskRan` are held by
    // reference and must outlive the polling.
    auto* poll = new QTimer(owner);
    QElapsedTimer waiting;
    waiting.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, waiting, &seen, &taskRan] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // After 10 s the box is answered even if the task never ran, so the test fails on
        // postedTaskRanMeanwhile instead of hanging in the modal loop.
        if (!box || (!taskRan && waiting.elapsed() < 10000)) return;
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.okOnly = box->standardButtons() == QMessageBox::Ok;
        seen.modal = box->isModal();
        seen.postedTaskRanMeanwhile = taskRan;
        // Stopped before the click, so no later tick can answer another box or overwrite what was
        // recorded.
        poll->stop();
        box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
}

TEST_F(ShownWindow, ShowMessageWaitsForTheUserToPressOk) {
    BoxSeen seen;
    bool taskRan = false;
    AnswerTheBox(&window, seen, taskRan);
    // A task posted from another thread while the box is up still runs:
    // the event loop goes on inside the modal box.
    std::thread poster([this, &taskRan] { window.Handle()->Post([&taskRan] { taskRan = true; }); });
    // Joined before the box opens, so the post is already made by then. This thread does not turn
    // its event loop in between, which leaves the task to the loop inside ShowMessage.
    poster.join();
    window.ShowMessage("Possible error loop, recording stopping");
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.title, QStringLiteral("Tonwick"));
    EXPECT_EQ(seen.text, QStringLiteral("Possible error loop, recording stopping"));
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(seen.okOnly);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.postedTaskRanMeanwhile);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box is gone";
}

TEST_F(ShownWindow, AFailureEscapingAHookIsShownAndTheWindowGoesOn) {
    int starts = 0;
    window.OnStartClick = [&starts] {
        // Counted before the throw, so the failing first click is included and the second, which
        // returns normally, brings the count to 2.
        if (++starts == 1) throw std::out_of_range("Range check error");
    };
    BoxSeen seen;
    // Passed as `taskRan`: with no task to wait for, the first tick that finds the box answers it.
    const bool noTask = true;
    AnswerTheBox(&window, seen, noTask);
    QTest::mouseClick(window.StartBtnWidget(), Qt::LeftButton);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.text, QStringLiteral("Range check error"));
    EXPECT_EQ(seen.title, QStringLiteral("Tonwick"));
    QTest::mouseClick(window.StartBtnWidget(), Qt::LeftButton);
    EXPECT_EQ(starts, 2);
}

// Stands in for the desktop's opener.
class Opener : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;

public slots:
    // Looked up by its name as a string when the handler is set, so it must stay a slot called
    // "open" with a single QUrl parameter.
    void open(const QUrl& url) { opened.push_back(url); }
};

struct UrlRow {
    const char* name;
    std::string url;
    bool opened;
};

// GoogleTest finds this overload by the type's namespace and prints the row's name in place of its
// raw bytes.
void PrintTo(const UrlRow& row, std::ostream* out) { *out << row.name; }

class OpenUrl : public ShownWindow, public ::testing::WithParamInterface<UrlRow> {
protected:
    void SetUp() override {
        ShownWindow::SetUp();
        // Schemes that must be refused are registered too: if one did get through, it would land
        // in `opener` and fail the test instead of starting a program on the desktop.
        for (const char* scheme : {"https", "http", "file", "javascript", "mailto", ""})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opener, "open");
    }
    void TearDown() override {
        // The handlers are global to the process, while `opener` dies with the fixture.
        for (const char* scheme : {"https", "http", "file", "javascript", "mailto", ""})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    Opener opener;
};

TEST_P(OpenUrl, OnlyWebAddressesReachTheDesktopsOpener) {
    const UrlRow& row = GetParam();
    window.OpenUrl(row.url);
    if (row.opened) {
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_EQ(opener.opened.front(), QUrl(QString::fromStdString(row.url)));
    } else {
        // The message is evaluated only when the expectation fails, that is when there is a first
        // element to read.
        EXPECT_TRUE(opener.opened.empty()) << opener.opened.front().toString().toStdString();
    }
}

// The malformed row has a web scheme but a space in its host, so the scheme alone does not decide.
// Row names become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Addresses, OpenUrl,
                         ::testing::Values(UrlRow{"HomePage", std::string(tonwick::HomePage), true},
                                           UrlRow{"PlainHttp", "http://tonwick.example.org/help", true},
                                           UrlRow{"LocalFile", "file:///etc/passwd", false},
                                           UrlRow{"Program", "/usr/bin/xterm", false},
                                           UrlRow{"Script", "javascript:alert(1)", false},
                                           UrlRow{"Mail", "mailto:a@example.org", false}, UrlRow{"Empty", "", false},
                                           UrlRow{"Malformed", "https://exa mple.org/", false}),
                         [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace window_tests

#include "WindowHooksTest.moc"

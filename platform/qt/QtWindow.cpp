// The Tonwick main window over Qt Widgets: see QtWindow.h.
#include "platform/qt/QtWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "product/Texts.h"

namespace vcl {
namespace {

// The layout, in pixels at 96 pixels per inch.
constexpr QPoint FormPosition(135, 109);   // outer frame's top-left corner
constexpr QSize FormClientSize(925, 573);  // client area of the 933 x 600 frame
constexpr QRect Memo1Rect(32, 24, 537, 497);
constexpr QRect StartBtnRect(624, 32, 75, 25);
constexpr QRect StopBtnRect(744, 32, 75, 25);
constexpr int StaticText1Height = 20;
constexpr QPoint FreqDisplaytextPosition(664, 160);
constexpr int ReadoutMargin = 2;

// Character heights in pixels.
constexpr int FormFontPixels = 11;
constexpr int Memo1FontPixels = 13;
constexpr int StaticText1FontPixels = 13;
constexpr int FreqDisplaytextFontPixels = 64;

const QColor Memo1Background(255, 255, 221);  // pale yellow
const QColor LinkColour(0, 0, 255);           // blue
const QColor ReadoutColour(128, 0, 0);        // maroon
// The same roles on a dark desktop: a dim warm note paper, a light link
// blue and a light red, each as far from the dark window colour as the
// light ones are from a light one.
const QColor DarkMemo1Background(58, 54, 34);
const QColor DarkLinkColour(138, 180, 255);
const QColor DarkReadoutColour(255, 138, 128);

const QString ButtonCaptionStart = QStringLiteral("Start");
const QString ButtonCaptionStop = QStringLiteral("Stop");
const QString ReadoutCaption = QStringLiteral("0 Hz");
constexpr std::string_view UnknownFailure = "Unknown failure";

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The desktop's sans-serif (the general font of the platform theme) at a
// character height in pixels.
QFont DesktopSans(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// The read-out's face: Liberation Sans has the metrics of the face it was
// designed in, so its caption takes the designed size.
QFont ReadoutFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FreqDisplaytextFontPixels);
    font.setWeight(QFont::Normal);
    return font;
}

void SetForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

bool IsDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

TWindowColours WindowColoursFor(const QPalette& palette) {
    if (IsDarkPalette(palette)) return {DarkMemo1Background, DarkLinkColour, DarkReadoutColour};
    return {Memo1Background, LinkColour, ReadoutColour};
}

namespace {

// A written text as the memo shows it. QTextCursor::insertText would start
// a new block at every line or paragraph break in it, so each break ("\r\n"
// counting as one) becomes an in-line break: the text stays one block and
// both sides of the break stay in sight.
QString Displayed(const std::string& text) {
    const QString source = QString::fromStdString(text);
    QString shown;
    shown.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const char16_t c = source[i].unicode();
        switch (c) {
        case u'\r':
            if (i + 1 < source.size() && source[i + 1] == u'\n') ++i;
            shown += QChar::LineSeparator;
            break;
        case u'\n':
        case QChar::ParagraphSeparator: shown += QChar::LineSeparator; break;
        case 0xFDD0:  // QTextBeginningOfFrame
        case 0xFDD1:  // QTextEndOfFrame: structure marks, never text
            shown += QChar::ReplacementCharacter;
            break;
        default: shown += QChar(c);
        }
    }
    return shown;
}

// The text a block was last written with, kept so that Line() returns it
// exactly (the shown form has lost the kind of its line breaks).
class TWrittenText final : public QTextBlockUserData {
public:
    explicit TWrittenText(std::string text) : text_(std::move(text)) {}
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

void Write(QTextCursor& cursor, const std::string& text) {
    cursor.insertText(Displayed(text));
    cursor.block().setUserData(new TWrittenText(text));  // the block owns it
}

// Where the user's view of the memo stands: cursor and anchor as block and
// column, and both scroll bars.
struct TMemoView {
    int positionBlock, positionColumn;
    int anchorBlock, anchorColumn;
    int vertical, horizontal;
};

TMemoView SaveView(const QPlainTextEdit& edit) {
    const QTextCursor cursor = edit.textCursor();
    const QTextDocument& doc = *edit.document();
    const QTextBlock positionBlock = doc.findBlock(cursor.position());
    const QTextBlock anchorBlock = doc.findBlock(cursor.anchor());
    return {positionBlock.blockNumber(),       cursor.position() - positionBlock.position(),
            anchorBlock.blockNumber(),         cursor.anchor() - anchorBlock.position(),
            edit.verticalScrollBar()->value(), edit.horizontalScrollBar()->value()};
}

int PositionOf(const QTextDocument& doc, int blockNumber, int column) {
    const QTextBlock block = doc.findBlockByNumber(blockNumber);
    return block.position() + std::min(column, block.length() - 1);
}

void RestoreView(QPlainTextEdit& edit, const TMemoView& view) {
    const QTextDocument& doc = *edit.document();
    const int anchor = PositionOf(doc, view.anchorBlock, view.anchorColumn);
    const int position = PositionOf(doc, view.positionBlock, view.positionColumn);
    const QTextCursor current = edit.textCursor();
    if (current.anchor() != anchor || current.position() != position) {
        QTextCursor cursor(edit.document());
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);  // scrolls to the cursor: undone below
    }
    edit.verticalScrollBar()->setValue(view.vertical);
    edit.horizontalScrollBar()->setValue(view.horizontal);
}

}  // namespace

// ---- Memo1 ----

TQtMemo::TQtMemo(QPlainTextEdit* edit) : edit_(edit) {}

void TQtMemo::Clear() {
    edit_->clear();
    empty_ = true;
}

void TQtMemo::Add(const std::string& text) {
    QScrollBar* bar = edit_->verticalScrollBar();
    const bool onLastLine = bar->value() >= bar->maximum();
    QTextDocument* doc = edit_->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // A cleared memo's single empty block becomes the first line.
    if (!(empty_ && doc->isEmpty())) cursor.insertBlock();
    Write(cursor, text);
    empty_ = false;
    if (onLastLine) bar->setValue(bar->maximum());
}

void TQtMemo::SetLine(int index, const std::string& text) {
    if (index < 0 || index >= Count()) return;
    const TMemoView view = SaveView(*edit_);
    QTextCursor cursor(edit_->document()->findBlockByNumber(index));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Write(cursor, text);
    RestoreView(*edit_, view);
}

int TQtMemo::Count() const {
    const QTextDocument* doc = edit_->document();
    return empty_ && doc->isEmpty() ? 0 : doc->blockCount();
}

std::string TQtMemo::Line(int index) const {
    if (index < 0 || index >= Count()) return std::string();
    const QTextBlock block = edit_->document()->findBlockByNumber(index);
    const QString shown = block.text();
    if (const auto* written = dynamic_cast<const TWrittenText*>(block.userData())) {
        if (Displayed(written->Text()) == shown) return written->Text();
    }
    QString edited = shown;
    edited.replace(QChar::LineSeparator, u'\n');
    return edited.toStdString();
}

void TQtMemo::Repaint() { edit_->viewport()->repaint(); }

// ---- Captions ----

void TQtButton::SetCaption(const std::string& text) { button_->setText(QString::fromStdString(text)); }

std::string TQtButton::Caption() const { return button_->text().toStdString(); }

void TQtStaticText::SetCaption(const std::string& text) {
    label_->setText(QString::fromStdString(text));
    if (autoSize_) label_->adjustSize();
}

std::string TQtStaticText::Caption() const { return label_->text().toStdString(); }

void TClickableLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click) emit clicked();
}

// ---- The application ----

void SetApplicationIdentity() {
    QApplication::setApplicationName(ToQString(tonwick::ApplicationName));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tonwick"));
}

// ---- The window ----

TQtWindow::TQtWindow(QWidget* parent) : QWidget(parent) { SetupWidgets(); }

TQtWindow::~TQtWindow() = default;

void TQtWindow::SetupWidgets() {
    setWindowTitle(ToQString(tonwick::FormCaption));
    setFont(DesktopSans(FormFontPixels));
    // The frame's position, as QWidget::move places a window; the size is
    // the client area's.
    move(FormPosition);
    resize(FormClientSize);

    memo1Widget_ = new QPlainTextEdit(this);
    memo1Widget_->setGeometry(Memo1Rect);
    memo1Widget_->setFont(DesktopSans(Memo1FontPixels));
    memo1Widget_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo1Widget_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo1Widget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1Widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo1Widget_->setReadOnly(false);
    memo1Widget_->setUndoRedoEnabled(false);
    // Tab moves the focus on, as in a dialog, instead of typing a tab.
    memo1Widget_->setTabChangesFocus(true);
    memo_ = TQtMemo(memo1Widget_);
    for (std::string_view line : tonwick::Introduction) memo_.Add(std::string(line));
    memo1Widget_->moveCursor(QTextCursor::Start);
    memo1Widget_->verticalScrollBar()->setValue(0);

    startBtnWidget_ = new QPushButton(ButtonCaptionStart, this);
    startBtnWidget_->setGeometry(StartBtnRect);
    startBtn_ = TQtButton(startBtnWidget_);

    stopBtnWidget_ = new QPushButton(ButtonCaptionStop, this);
    stopBtnWidget_->setGeometry(StopBtnRect);
    stopBtn_ = TQtButton(stopBtnWidget_);

    staticText1Widget_ = new TClickableLabel(this);
    staticText1Widget_->setTextFormat(Qt::PlainText);
    QFont linkFont = DesktopSans(StaticText1FontPixels);
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    staticText1Widget_->setFont(linkFont);
    staticText1Widget_->setAlignment(Qt::AlignCenter);
    staticText1Widget_->setCursor(Qt::PointingHandCursor);
    staticText1Widget_->setText(ToQString(tonwick::CreditLine));
    staticText1_ = TQtStaticText(staticText1Widget_, false);
    DockStaticText1();

    freqDisplaytextWidget_ = new QLabel(this);
    freqDisplaytextWidget_->setTextFormat(Qt::PlainText);
    freqDisplaytextWidget_->setFont(ReadoutFont());
    // A margin of 2 pixels round the caption, as the designed 135 x 76 of
    // "0 Hz" at 64 px has (the bare text is about 132 x 72).
    freqDisplaytextWidget_->setContentsMargins(ReadoutMargin, ReadoutMargin, ReadoutMargin, ReadoutMargin);
    freqDisplaytextWidget_->move(FreqDisplaytextPosition);
    freqDisplaytext_ = TQtStaticText(freqDisplaytextWidget_, true);
    freqDisplaytext_.SetCaption(ReadoutCaption.toStdString());

    ApplyColours();

    setTabOrder(memo1Widget_, startBtnWidget_);
    setTabOrder(startBtnWidget_, stopBtnWidget_);
    setTabOrder(stopBtnWidget_, staticText1Widget_);
    setTabOrder(staticText1Widget_, freqDisplaytextWidget_);

    connect(startBtnWidget_, &QPushButton::clicked, this, [this] { Raise(OnStartClick); });
    connect(stopBtnWidget_, &QPushButton::clicked, this, [this] { Raise(OnStopClick); });
    connect(staticText1Widget_, &TClickableLabel::clicked, this, [this] { Raise(OnStaticText1Click); });
}

void TQtWindow::ApplyColours() {
    const TWindowColours colours = WindowColoursFor(palette());
    QPalette memoPalette = memo1Widget_->palette();
    memoPalette.setColor(QPalette::Base, colours.memoBackground);
    memo1Widget_->setPalette(memoPalette);
    SetForeground(staticText1Widget_, colours.link);
    SetForeground(freqDisplaytextWidget_, colours.readout);
}

void TQtWindow::changeEvent(QEvent* event) {
    // The desktop's palette changed (a switch between a light and a dark
    // theme): the fixed colours follow.
    if (event->type() == QEvent::PaletteChange && memo1Widget_) ApplyColours();
    QWidget::changeEvent(event);
}

void TQtWindow::DockStaticText1() {
    staticText1Widget_->setGeometry(0, height() - StaticText1Height, width(), StaticText1Height);
}

void TQtWindow::Raise(const std::function<void()>& hook) {
    if (!hook) return;
    // No exception may pass through Qt's event loop. One that escapes a
    // handler is shown in the message box, and the program goes on.
    try {
        hook();
    } catch (const std::exception& failure) {
        ShowMessage(failure.what());
    } catch (...) {
        ShowMessage(std::string(UnknownFailure));
    }
}

bool TQtWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) Raise(OnActivate);
    return QWidget::event(event);
}

void TQtWindow::closeEvent(QCloseEvent* event) {
    Raise(OnClose);
    QWidget::closeEvent(event);  // accepts: the window closes
}

void TQtWindow::resizeEvent(QResizeEvent* event) {
    DockStaticText1();
    QWidget::resizeEvent(event);
}

void TQtWindow::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, ToQString(tonwick::ApplicationName), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TQtWindow::OpenUrl(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return;
    QDesktopServices::openUrl(address);
}

}  // namespace vcl

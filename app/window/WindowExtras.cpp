// The window's added controls. See WindowExtras.h.
#include "app/window/WindowExtras.h"

#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "app/ReadingSource.h"
#include "app/ShownText.h"
#include "app/window/InputSelector.h"
#include "app/window/PlotViews.h"
#include "app/window/ReadingExport.h"
#include "app/window/ReadingPanel.h"
#include "app/window/ReferenceTone.h"
#include "app/window/WindowAccess.h"
#include "app/window/WindowLayout.h"

namespace tonwick {
namespace {

// Under the reading panel, right of "Save log…".
constexpr QRect ListenAtStartPlace(760, 472, 160, 20);
// Under the input's choice, above the read-out: three lines' room.
constexpr QRect CaptureTroublePlace(584, 104, 331, 50);
constexpr int CaptureTroubleFontPixels = 12;
// Left of the read-out (FreqDisplaytext at 664, 160; its digits 64 px
// high), level with its digits: what the figure is.
constexpr QRect ReadoutNotePlace(584, 180, 76, 36);
constexpr int ReadoutNoteFontPixels = 12;

}  // namespace

// Presses Start once, when the window is first shown, if the settings say
// so: as a user would, through the button, so the run starts exactly as
// with a click.
class TStartWhenShown final : public QObject {
public:
    TStartWhenShown(vcl::TQtWindow& window, TSettings& settings)
        : QObject(&window), window_(window), settings_(settings) {
        window_.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            window_.removeEventFilter(this);
            if (settings_.ListenAtStart()) {
                QTimer::singleShot(0, &window_, [button = window_.StartBtnWidget()] { button->click(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    vcl::TQtWindow& window_;
    TSettings& settings_;
};

TWindowExtras::TWindowExtras(const TWindowContext& context)
    : context_(context),
      inputSelector_(std::make_unique<TInputSelector>(context_)),
      reading_(std::make_unique<TReadingPanel>(context_)),
      readingExport_(std::make_unique<TReadingExport>(context_)),
      // The views' accessible interfaces are known to Qt before the views
      // are: Qt keeps the first interface it makes for a widget.
      layout_((InstallViewAccessibility(), std::make_unique<TWindowLayout>(context_))) {
    // The clock correction in force is the chosen input's.
    reading_->SetInputName(inputSelector_->InputName());
    if (!context_.FromFile) context_.Source.SetInputName(inputSelector_->InputName());
    inputSelector_->OnInputChanged = [this](const std::string& name) {
        reading_->SetInputName(name);
        if (!context_.FromFile) context_.Source.SetInputName(name);
    };
    // The default input is named by the source the server records from:
    // the default at each Start, and where the server moved the recording
    // (the memo lists the move).
    if (!context_.FromFile) {
        context_.Form.OnInputMoved = [this](const std::string& name) {
            if (inputSelector_->InputName().empty()) context_.Source.SetInputName(name);
        };
        QObject::connect(context_.Window.StartBtnWidget(), &QPushButton::clicked, inputSelector_->Box(), [this] {
            if (!inputSelector_->InputName().empty()) return;
            platform::TSoundServerSources sources;
            if (platform::ListSoundServerSources(&sources)) context_.Source.SetInputName(sources.defaultName);
        });
    }

    listenAtStart_ = new QCheckBox(QStringLiteral("Listen at start"), &context_.Window);
    listenAtStart_->setObjectName(QStringLiteral("listenAtStart"));
    listenAtStart_->setGeometry(ListenAtStartPlace);
    listenAtStart_->setChecked(context_.Settings.ListenAtStart());
    listenAtStart_->setToolTip(QStringLiteral("Start listening as soon as the window opens"));
    TSettings& settings = context_.Settings;
    QObject::connect(listenAtStart_, &QCheckBox::toggled, listenAtStart_,
                     [&settings](bool listen) { settings.SetListenAtStart(listen); });
    listenAtStart_->show();
    startWhenShown_ = new TStartWhenShown(context_.Window, context_.Settings);

    // The read-out is the strongest component of the buffer, which on a
    // tone with strong overtones is not the note's fundamental: the label
    // says so, and the reading below gives the tone's frequency.
    readoutNote_ = new QLabel(QStringLiteral("strongest component"), &context_.Window);
    readoutNote_->setWordWrap(true);
    readoutNote_->setObjectName(QStringLiteral("readoutNote"));
    readoutNote_->setTextFormat(Qt::PlainText);
    readoutNote_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont noteFont = readoutNote_->font();
    noteFont.setPixelSize(ReadoutNoteFontPixels);
    readoutNote_->setFont(noteFont);
    readoutNote_->setGeometry(ReadoutNotePlace);
    readoutNote_->setToolTip(
        QStringLiteral("The large figure is the strongest component of the last buffer's spectrum (between the two "
                       "strongest bins when they are neighbours). With strong overtones it is not the note's "
                       "fundamental: the reading below gives the tone's frequency and note."));
    readoutNote_->show();

    captureTrouble_ = new QLabel(&context_.Window);
    captureTrouble_->setObjectName(QStringLiteral("captureTrouble"));
    captureTrouble_->setTextFormat(Qt::PlainText);
    captureTrouble_->setWordWrap(true);
    captureTrouble_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = captureTrouble_->font();
    font.setPixelSize(CaptureTroubleFontPixels);
    captureTrouble_->setFont(font);
    captureTrouble_->setGeometry(CaptureTroublePlace);
    captureTrouble_->hide();
    // Last: its tab order takes in every control.
    access_ = std::make_unique<TWindowAccess>(
        context_, layout_.get(),
        QList<QWidget*>{inputSelector_->Box(), reading_->ClipLight(), reading_->SettingsButton(),
                        readingExport_->SaveLogBox(), listenAtStart_});
    access_->OnReferenceTone = [layout = layout_.get()] {
        if (TReferenceTone* tone = layout->ReferenceTone()) tone->Toggle();
    };
    ConnectListeners();
}

// Every listener of the window, in the order each hears a reading: the
// reading panel, the log and the copy, the reference tone, the tuning view
// and the plots, the capture's trouble line, and last the announcements,
// once the views have shown the reading. The views take what they draw
// here and subscribe to nothing themselves. The reading source has no way
// to unsubscribe: a view that goes before it is reached through a guarded
// pointer, and its listener then does nothing.
void TWindowExtras::ConnectListeners() {
    TReadingSource& source = context_.Source;
    source.Subscribe([panel = QPointer<TReadingPanel>(reading_.get())](const TBufferReading& reading) {
        if (panel) panel->Take(reading);
    });
    source.Subscribe([readingExport = QPointer<TReadingExport>(readingExport_.get())](const TBufferReading& reading) {
        if (readingExport) readingExport->Take(reading);
    });
    if (TReferenceTone* tone = layout_->ReferenceTone()) {
        source.Subscribe([guarded = QPointer<TReferenceTone>(tone)](const TBufferReading& reading) {
            if (guarded) guarded->Take(reading.reading);
        });
    }
    source.Subscribe([spectrum = QPointer<TSpectrumView>(layout_->Spectrum()),
                      history = QPointer<THistoryView>(layout_->History()),
                      tuning = QPointer<TTuningView>(layout_->Tuning()), many = QPointer<TManyView>(layout_->Many()),
                      &source](const TBufferReading& reading) {
        // The spectrum is the buffer's: drawn when a buffer completed.
        if (spectrum && reading.newBuffer) spectrum->Show(reading);
        if (history) history->Add(reading);
        if (tuning) {
            // The strings of the instrument chosen now.
            tuning->SetInstrument(source.Settings().strings.name);
            tuning->ShowReading(reading.reading);
        }
        if (many) many->Show(reading.polyphony, source.Settings());
    });
    // A reading from the meter's own capture shows it works again.
    source.Subscribe([label = captureTrouble_, &source](const TBufferReading&) {
        if (label && !label->isHidden() && !label->property("note").toBool() &&
            (source.PerReading() || !source.ReadingsPerSecond())) {
            label->hide();
            label->clear();
        }
    });
    source.Subscribe([access = QPointer<TWindowAccess>(access_.get())](const TBufferReading& reading) {
        if (access) access->Heard(reading.reading);
    });
}

void TWindowExtras::ShowCaptureTrouble(const std::string& why) {
    if (!captureTrouble_) return;
    const QString text =
        QStringLiteral("Meter capture: %1").arg(QString::fromStdString(TReadingSource::CaptureTroubleText(why)));
    captureTrouble_->setText(text);
    captureTrouble_->setToolTip(text);
    captureTrouble_->setProperty("note", false);
    captureTrouble_->show();
}

void TWindowExtras::ShowCaptureNote(const std::string& text) {
    if (!captureTrouble_) return;
    const QString shown = QStringLiteral("Meter capture: %1").arg(QString::fromStdString(Escaped(text)));
    captureTrouble_->setText(shown);
    captureTrouble_->setToolTip(shown);
    captureTrouble_->setProperty("note", true);
    captureTrouble_->show();
    QTimer::singleShot(CaptureNoteSeconds * 1000, captureTrouble_, [label = captureTrouble_, shown] {
        if (label && label->text() == shown) {
            label->hide();
            label->clear();
        }
    });
}

TWindowExtras::~TWindowExtras() {
    access_.reset();
    delete listenAtStart_.data();
    delete captureTrouble_.data();
    delete readoutNote_.data();
    delete startWhenShown_.data();
}

}  // namespace tonwick

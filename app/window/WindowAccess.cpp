// The window for screen readers and the keyboard. See WindowAccess.h.
#include "app/window/WindowAccess.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/ReadingTexts.h"
#include "app/window/PlotViews.h"
#include "app/window/ReadingGauges.h"
#include "app/window/ReferenceTone.h"
#include "app/window/TuningView.h"
#include "app/window/WindowLayout.h"

#if TONWICK_WITH_SPEECHD
#include <libspeechd.h>
#endif

namespace tonwick {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString Component(double hz, double share) {
    return QStringLiteral("%1 Hz, %2 % of the power").arg(Q(FormatFixed(hz, 1)), Q(FormatFixed(share, 1)));
}

// The tuning view to a screen reader: its name, what it shows as its text
// and its value (the cents shown, -50 to +50), its display as description.
class TTuningAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TTuningAccessible(TTuningView* view) : QAccessibleWidget(view, QAccessible::Dial) {}

    QString text(QAccessible::Text kind) const override {
        const auto& view = static_cast<const TTuningView&>(*widget());
        switch (kind) {
        case QAccessible::Name: return QStringLiteral("Tuning");
        case QAccessible::Value: return TuningAccessibleText(view);
        // What it shows first: a screen reader reads the value as a bare number.
        case QAccessible::Description:
            return TuningAccessibleText(view) + QStringLiteral(". ") + TuningAccessibleDescription(view.Display());
        default: return QAccessibleWidget::text(kind);
        }
    }
    void* interface_cast(QAccessible::InterfaceType kind) override {
        if (kind == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(kind);
    }

    QVariant currentValue() const override {
        const auto& view = static_cast<const TTuningView&>(*widget());
        return view.NoteText().isEmpty() || !view.ShownCents() ? 0.0 : *view.ShownCents();
    }
    void setCurrentValue(const QVariant&) override {}  // it shows, it takes nothing
    QVariant maximumValue() const override { return GaugeMaxCents; }
    QVariant minimumValue() const override { return -GaugeMaxCents; }
    QVariant minimumStepSize() const override { return 0.1; }
};

// A plot to a screen reader: its name, what it is, what it now shows.
class TPlotAccessible final : public QAccessibleWidget {
public:
    TPlotAccessible(QWidget* view, QString name, QString description, std::function<QString()> shows)
        : QAccessibleWidget(view, QAccessible::Chart),
          name_(std::move(name)),
          description_(std::move(description)),
          shows_(std::move(shows)) {}

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name: return name_;
        case QAccessible::Value: return shows_();
        case QAccessible::Description: return description_ + QStringLiteral(": ") + shows_();
        default: return QAccessibleWidget::text(kind);
        }
    }

private:
    QString name_, description_;
    std::function<QString()> shows_;
};

QAccessibleInterface* ViewAccessible(const QString&, QObject* object) {
    if (auto* tuning = qobject_cast<TTuningView*>(object)) return new TTuningAccessible(tuning);
    if (auto* spectrum = qobject_cast<TSpectrumView*>(object))
        return new TPlotAccessible(spectrum, QStringLiteral("Spectrum"),
                                   QStringLiteral("The levels of the latest buffer's frequencies"),
                                   [spectrum] { return SpectrumAccessibleText(*spectrum); });
    if (auto* history = qobject_cast<THistoryView*>(object))
        return new TPlotAccessible(history, QStringLiteral("History"),
                                   QStringLiteral("The precise reading against time"),
                                   [history] { return HistoryAccessibleText(*history); });
    return nullptr;
}

// Stays the link's own: Return, Enter or Space on the focused credit line
// opens the page as a click does.
class TLinkKeys final : public QObject {
public:
    explicit TLinkKeys(vcl::TClickableLabel* link) : QObject(link), link_(link) { link->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == link_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                emit link_->clicked();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    vcl::TClickableLabel* link_;
};

QAction* Shortcut(QWidget& window, const QString& text, const QKeySequence& keys) {
    auto* action = new QAction(text, &window);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action);
    return action;
}

}  // namespace

QString TuningAccessibleText(const TTuningView& view) {
    if (view.NoteText().isEmpty()) return Q(std::string(TextNoTone));
    QString shown = view.NoteText() + u' ' + view.CentsText();
    // The view tunes the instrument's string: the note played follows it
    // ("note D#2 +0.0 cents"), or there is none near ("no string near").
    if (view.OnString()) return QStringLiteral("string ") + shown + QStringLiteral(", ") + view.PlayedText();
    if (!view.PlayedText().isEmpty()) return shown + QStringLiteral(", ") + view.PlayedText();
    return shown;
}

QString TuningAccessibleDescription(TTuningDisplay display) {
    if (display == TTuningDisplay::Strobe)
        return QStringLiteral("Strobe: the bands stand still in tune, drift right when sharp and left when flat");
    return QStringLiteral(
        "Gauge: a needle over cents from -50 to +50, right when sharp, left when flat; "
        "in tune within 5 cents");
}

QString SpectrumAccessibleText(const TSpectrumView& view) {
    const plot::TSpectrumFrame* frame = view.Frame();
    if (!frame) return QStringLiteral("no buffer yet");
    return QStringLiteral("largest component %1; second %2")
        .arg(Component(frame->largestHz, frame->largestShare), Component(frame->secondHz, frame->secondShare));
}

QString HistoryAccessibleText(const THistoryView& view) {
    const auto& latest = view.History().Latest();
    const QString span = view.SpanBox()->currentText();
    if (!latest) return QStringLiteral("no readings yet, %1").arg(span);
    QString last = Q(FormatPreciseHz(*latest));
    if (latest->tone) last += QStringLiteral(", ") + Q(FormatNoteCents(*latest));
    return QStringLiteral("last reading %1; %2").arg(last, span);
}

void InstallViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(ViewAccessible);
        return true;
    }();
    (void)installed;
}

// ---- TTuningAnnouncer ----

std::string TTuningAnnouncer::Take(double seconds, const std::string& note, const std::string& cents, bool inTune) {
    if (note.empty()) return {};
    const bool newNote = note != note_;
    const bool comesInTune = !newNote && inTune && !inTune_;
    if (!newNote && !inTune && inTune_) inTune_ = false;  // out of the zone: its next entry is news
    if (!newNote && !comesInTune) return {};
    if (seconds - spokenAt_ < LeastSecondsApart) return {};  // said when the second is over, if it still holds
    note_ = note;
    inTune_ = inTune;
    spokenAt_ = seconds;
    return inTune ? note + " in tune" : note + " " + cents;
}

// ---- TSpeaker ----

// The speech server is reached on a thread of its own, started at the first
// text, so that a window that does not speak never reaches it and a server
// that hangs never holds up the window. Of the texts that come while one is
// being said, the latest waits; the others go. The thread outlives the
// speaker where the server holds it up; it then ends with the process.
struct TSpeaker::TConnection {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::string> next;
    bool started = false;
    bool stop = false;
    bool failed = false;  // the server could not be reached: not asked again

#if TONWICK_WITH_SPEECHD
    static void Run(const std::shared_ptr<TConnection>& self) {
        SPDConnection* spd = spd_open("tonwick", "announce", nullptr, SPD_MODE_SINGLE);
        std::unique_lock lock(self->mutex);
        self->failed = spd == nullptr;
        while (spd && !self->stop) {
            self->wake.wait(lock, [&] { return self->stop || self->next.has_value(); });
            if (self->stop) break;
            const std::string text = *std::exchange(self->next, std::nullopt);
            lock.unlock();
            const bool said = spd_say(spd, SPD_MESSAGE, text.c_str()) >= 0;
            lock.lock();
            if (!said) self->failed = true;
            if (!said) break;
        }
        lock.unlock();
        if (spd) spd_close(spd);
    }
#endif
};

TSpeaker::TSpeaker() : connection_(std::make_shared<TConnection>()) {}

TSpeaker::~TSpeaker() {
    const std::lock_guard lock(connection_->mutex);
    connection_->stop = true;
    connection_->wake.notify_all();
}

bool TSpeaker::Say(const std::string& text) {
#if TONWICK_WITH_SPEECHD
    const std::lock_guard lock(connection_->mutex);
    if (connection_->failed) return false;
    connection_->next = text;
    if (!connection_->started) {
        connection_->started = true;
        std::thread([connection = connection_] { TConnection::Run(connection); }).detach();
    }
    connection_->wake.notify_all();
    return true;
#else
    (void)text;
    return false;
#endif
}

// ---- TWindowAccess ----

TWindowAccess::TWindowAccess(const TWindowContext& context, TWindowLayout* layout, const QList<QWidget*>& added)
    : context_(context),
      layout_(layout),
      speaking_(context.Speak || context.Settings.Speak()),
      speaker_(std::make_unique<TSpeaker>()) {
    for (QWidget* control : added) added_ << control;
    clock_.start();
    vcl::TQtWindow& window = context_.Window;

    // Keyboard alone: the shortcuts press the controls as a click does, and
    // the designed captions stay as they are.
    startStop_ = Shortcut(window, QStringLiteral("Start or stop"), QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(startStop_, &QAction::triggered, this, [this] {
        QPushButton* button =
            context_.Form.IsRecording() ? context_.Window.StopBtnWidget() : context_.Window.StartBtnWidget();
        button->click();
    });
    display_ = Shortcut(window, QStringLiteral("Gauge or strobe"), QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(display_, &QAction::triggered, this, [this] {
        if (TWindowLayout* plots = layout_; plots && plots->Tuning()) {
            TTuningView* view = plots->Tuning();
            view->SetDisplay(view->Display() == TTuningDisplay::Gauge ? TTuningDisplay::Strobe : TTuningDisplay::Gauge);
            if (QAccessible::isActive()) {
                QAccessibleEvent changed(view, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&changed);
            }
        }
    });
    referenceTone_ = Shortcut(window, QStringLiteral("Reference tone"), QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(referenceTone_, &QAction::triggered, this, [this] {
        if (OnReferenceTone) OnReferenceTone();
    });
    speak_ = Shortcut(window, QStringLiteral("Speak the note"), QKeySequence(Qt::CTRL | Qt::Key_K));
    speak_->setCheckable(true);
    speak_->setChecked(speaking_);
    connect(speak_, &QAction::toggled, this, [this](bool on) { SetSpeaking(on); });

    // The tuning view takes the focus from the keyboard, so that a screen
    // reader reads it, with a frame round it while it has it; so does the
    // credit line, which opens its page.
    if (TWindowLayout* plots = layout_; plots && plots->Tuning()) {
        plots->Tuning()->setFocusPolicy(Qt::TabFocus);
        focusFrame_ = new QFocusFrame(&window);
        focusFrame_->hide();
        plots->Tuning()->installEventFilter(this);
    }
    if (auto* link = qobject_cast<vcl::TClickableLabel*>(window.StaticText1Widget())) {
        link->setFocusPolicy(Qt::TabFocus);
        new TLinkKeys(link);
    }
    const QList<QWidget*> chain = TabChain();
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

bool TWindowAccess::eventFilter(QObject* watched, QEvent* event) {
    TWindowLayout* plots = layout_;
    if (focusFrame_ && plots && watched == plots->Tuning()) {
        if (event->type() == QEvent::FocusIn) {
            focusFrame_->setWidget(plots->Tuning());
            focusFrame_->show();
        } else if (event->type() == QEvent::FocusOut) {
            focusFrame_->setWidget(nullptr);
            focusFrame_->hide();
        }
    }
    return QObject::eventFilter(watched, event);
}

TWindowAccess::~TWindowAccess() {
    delete focusFrame_.data();
    delete startStop_.data();
    delete display_.data();
    delete referenceTone_.data();
    delete speak_.data();
}

void TWindowAccess::SetSpeaking(bool speak) {
    if (speak == speaking_) return;
    speaking_ = speak;
    // Turned on, it says the note being read, as if it were new.
    if (speak) announcer_ = TTuningAnnouncer();
    context_.Settings.SetSpeak(speak);
    if (speak_) speak_->setChecked(speak);
    const std::string said = speak ? "speaking the note" : "not speaking";
    if (OnAnnounce)
        OnAnnounce(said);
    else
        speaker_->Say(said);
}

QList<QWidget*> TWindowAccess::TabChain() const {
    vcl::TQtWindow& window = context_.Window;
    // The designed controls in their designed order, then the added ones.
    QList<QWidget*> chain{window.Memo1Widget(), window.StartBtnWidget(), window.StopBtnWidget(),
                          window.StaticText1Widget()};
    for (const QPointer<QWidget>& control : added_) chain << control.data();
    if (TWindowLayout* plots = layout_) {
        // The tuning view, then its title row left to right: the reference
        // tone's button and the display's choice.
        if (plots->Tuning()) chain << plots->Tuning();
        if (plots->ReferenceTone()) chain << plots->ReferenceTone()->Button();
        if (plots->Tuning()) chain << plots->Tuning()->DisplayBox();
        if (plots->Spectrum()) chain << plots->Spectrum()->LogAxisBox();
        if (plots->History()) chain << plots->History()->SpanBox();
    }
    chain.removeAll(nullptr);
    return chain;
}

void TWindowAccess::Heard(const meter::TReading& /*reading*/) {
    TWindowLayout* plots = layout_;
    TTuningView* view = plots ? plots->Tuning() : nullptr;
    if (!view) return;
    if (!speaking_) return;
    const std::string said =
        announcer_.Take(static_cast<double>(clock_.nsecsElapsed()) * 1e-9, view->NoteText().toStdString(),
                        view->CentsText().toStdString(), view->InTune());
    if (said.empty()) return;
    if (OnAnnounce) {
        OnAnnounce(said);
        return;
    }
    // Where no speech server took it, a screen reader speaks the focused
    // view's new value (Orca: the cents alone; it says nothing of a change
    // of name or description).
    if (!speaker_->Say(said) && QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(view, view->ShownCents().value_or(0.0));
        QAccessible::updateAccessibility(&changed);
    }
}

}  // namespace tonwick

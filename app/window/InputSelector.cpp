// The window's input selector. See InputSelector.h.
#include "app/window/InputSelector.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QString>

#include "app/Settings.h"
#include "app/ShownText.h"
#include "app/console/Inputs.h"

namespace tonwick {
namespace {

// Places in the window's client area: the caption at the memo's right, the
// box under the Start and Stop buttons, to the right edge.
constexpr QRect CaptionPlace(580, 76, 42, 17);
constexpr QRect BoxPlace(624, 72, 291, 25);

// The length is passed along because a string_view need not end in a null character.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

TInputSelector::TInputSelector(const TWindowContext& context) : context_(context) {
    caption_ = new QLabel(Q(InputCaption), &context_.Window);
    caption_->setGeometry(CaptionPlace);
    box_ = new QComboBox(&context_.Window);
    box_->setGeometry(BoxPlace);
    caption_->setBuddy(box_);
    caption_->show();
    box_->show();

    // With a sound file the constructor ends here: no source list, no watcher and no connection,
    // so chosen_ stays at SoundFileInputName.
    if (context_.FromFile) {
        chosen_ = std::string(SoundFileInputName);
        box_->addItem(Q(SoundFileInputItem));
        box_->setEnabled(false);
        return;
    }

    // A device from the command line wins over the stored one and is not written to the settings
    // here.
    chosen_ = !context_.InputDevice.empty() ? context_.InputDevice : context_.Settings.InputDevice();
    // activated comes only from the user's own pick, not from setCurrentIndex, so Rebuild cannot
    // call Choose. The item data holds the source name, empty for the default.
    QObject::connect(box_, &QComboBox::activated, box_,
                     [this](int index) { Choose(box_->itemData(index).toString().toStdString()); });
    platform::TSoundServerSources sources;
    platform::ListSoundServerSources(&sources);
    // Runs before the source is chosen below, since a fallback may empty chosen_.
    Show(sources);
    platform::ChooseSoundServerSource(chosen_);
    watcher_ = std::make_unique<platform::TSoundServerWatcher>(
        &target_, [this](const platform::TSoundServerSources& now) { Show(now); });
}

TInputSelector::~TInputSelector() {
    // The watcher goes first, as its callback rebuilds box_. The QPointers turn null if the window
    // has already deleted its children, and deleting null does nothing.
    watcher_.reset();
    delete box_;
    delete caption_;
}

void TInputSelector::Show(const platform::TSoundServerSources& sources) {
    sources_ = sources;
    // Checked once, against the first list from a reachable server; until then chosen_ is kept as
    // it is. A source that vanishes later is left to Rebuild.
    if (!settled_ && sources_.reachable) {
        settled_ = true;
        if (!chosen_.empty() && !sources_.Find(chosen_)) {
            // The stored name may be anything: shown escaped and clipped.
            // Start clears the memo: the first Start lists the line again.
            const std::string line = std::string(FallbackBefore) + Clipped(chosen_) + std::string(FallbackAfter);
            context_.Form.Memo1->Add(line);
            QObject::connect(
                context_.Window.StartBtnWidget(), &QPushButton::clicked, box_,
                [memo = context_.Form.Memo1, line] { memo->Add(line); }, Qt::SingleShotConnection);
            // Only the running choice is emptied; the stored name stays and is tried again at the
            // next launch.
            chosen_.clear();
            chosenLabel_.clear();
            platform::ChooseSoundServerSource(chosen_);
            Changed();
        }
    }
    Rebuild();
}

void TInputSelector::Rebuild() {
    const QSignalBlocker quiet(box_);
    box_->clear();
    box_->addItem(Q(DefaultInputItem), QString());
    const platform::TSoundServerSource* defaultSource = sources_.Find(sources_.defaultName);
    if (defaultSource) box_->setItemData(0, Q("Now: " + InputLabel(*defaultSource)), Qt::ToolTipRole);
    // Index 0 is the default item, so 0 after the loop also means that chosen_ was not found.
    int current = 0;
    for (const platform::TSoundServerSource& source : sources_.sources) {
        const std::string label = InputLabel(source);
        box_->addItem(Q(label), Q(source.name));
        box_->setItemData(box_->count() - 1, Q(source.name), Qt::ToolTipRole);
        if (source.name == chosen_) {
            current = box_->count() - 1;
            chosenLabel_ = label;
        }
    }
    // With two sources listed and the chosen one gone, the items are 0 to 2 and the marked one is
    // added as 3. It keeps its last label, or the clipped name if it was never listed.
    if (!chosen_.empty() && current == 0) {
        box_->addItem(Q((chosenLabel_.empty() ? Clipped(chosen_) : chosenLabel_) + std::string(NotAvailableMark)),
                      Q(chosen_));
        box_->setItemData(box_->count() - 1, Q(Clipped(chosen_)), Qt::ToolTipRole);
        current = box_->count() - 1;
    }
    box_->setCurrentIndex(current);
}

void TInputSelector::Choose(const std::string& name) {
    // Picking the current input again must not restart a run.
    if (name == chosen_) return;
    chosen_ = name;
    context_.Settings.SetInputDevice(chosen_);
    context_.Settings.Sync();
    // The new source is set before the restart below, so that Start opens it.
    platform::ChooseSoundServerSource(chosen_);
    Rebuild();
    Changed();
    // A run in progress goes on from the new input, as Stop and Start
    // would have it.
    if (context_.Form.IsRecording()) {
        context_.Window.StopBtnWidget()->click();
        context_.Window.StartBtnWidget()->click();
    }
}

void TInputSelector::Changed() {
    if (OnInputChanged) OnInputChanged(chosen_);
}

}  // namespace tonwick

// The window's input selector: a combo box in the free area right of the
// memo (below the Start and Stop buttons) that chooses the sound server's
// source to record from: "Default (system)" first, which follows the
// server's choice, then every source by its description, monitors of the
// outputs marked. The list follows sources that come and go while the
// program runs (TSoundServerWatcher).
//
// A choice is remembered (TSettings::SetInputDevice) and applies at once: a
// run in progress is stopped and started again on the new input, as Stop
// and Start would. At start-up the remembered input (or --input-device's)
// is chosen again; one the server does not have falls back to the default,
// with one memo line saying so. A chosen input that goes away later stays
// chosen, marked as not available: the run reports the device's loss, and
// the user picks another. With a sound file as the input the box shows so
// and is disabled.
//
// User-interface thread only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/window/WindowContext.h"
#include "platform/QtTarget.h"
#include "platform/wavein/WaveInBackends.h"

namespace tonwick {

// Texts of the selector.
inline constexpr std::string_view InputCaption = "Input:";
inline constexpr std::string_view DefaultInputItem = "Default (system)";
inline constexpr std::string_view SoundFileInputItem = "Sound file";
inline constexpr std::string_view NotAvailableMark = " (not available)";
// The memo line of a fallback: the text, the missing name, the rest.
inline constexpr std::string_view FallbackBefore = "Input \"";
inline constexpr std::string_view FallbackAfter = "\" is not available; recording from the default input";

class TInputSelector {
public:
    // Builds the caption and the box into `context.Window` and chooses the
    // remembered input; `context`'s objects outlive this one.
    explicit TInputSelector(const TWindowContext& context);
    ~TInputSelector();
    TInputSelector(const TInputSelector&) = delete;
    TInputSelector& operator=(const TInputSelector&) = delete;

    // The input the next Start records from, as TSettings names inputs: a
    // source name, DefaultInputName, or SoundFileInputName.
    const std::string& InputName() const { return chosen_; }

    // Called with InputName() whenever it changes: a choice in the box (before
    // a run in progress restarts on it), or the fallback of a remembered input
    // that is missing. Not called for the input chosen at construction.
    std::function<void(const std::string& inputName)> OnInputChanged;

    // The widgets, for tests and the screenshot tool.
    QComboBox* Box() const { return box_; }
    QLabel* Caption() const { return caption_; }

private:
    // The server's sources as they are now: the box is rebuilt, and the
    // first list from a server that answers settles a remembered input.
    void Show(const platform::TSoundServerSources& sources);
    // The box's items for sources_ with chosen_ selected.
    void Rebuild();
    // The user picked the item for `name`.
    void Choose(const std::string& name);
    void Changed();

    TWindowContext context_;
    QPointer<QLabel> caption_;
    QPointer<QComboBox> box_;
    std::string chosen_;       // the source to record from; "" the default
    std::string chosenLabel_;  // how the box last named it
    bool settled_ = false;     // a server's list has been checked for chosen_
    platform::TSoundServerSources sources_;
    // Declared before the watcher, which posts to it and goes first.
    platform::TQtTarget target_;
    std::unique_ptr<platform::TSoundServerWatcher> watcher_;
};

}  // namespace tonwick

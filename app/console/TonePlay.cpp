// The reference tone from the terminal. See TonePlay.h.
#include "app/console/TonePlay.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/ErrorLine.h"
#include "app/ReadingTexts.h"
#include "app/ShownText.h"
#include "app/console/ConsoleSignals.h"
#include "meter/Tuning.h"
#include "platform/MessageTarget.h"
#include "platform/TonePlayer.h"

namespace tonwick {
namespace {

using namespace std::chrono_literals;

// A number written in C notation, with blanks around it.
std::optional<double> PlainNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Each test catches another case: no text after trimming, text that is no number, a number
    // with something behind it ("440x"), and "inf" or "nan", which from_chars accepts.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> ToneTargetHz(std::string_view target, const meter::TMeterSettings& reading) {
    // A number is tried first and returned as it is, even zero or negative; PlayReferenceTone
    // checks the range.
    if (const std::optional<double> hz = PlainNumber(target)) return *hz;
    while (!target.empty() && target.front() == ' ') target.remove_prefix(1);
    while (!target.empty() && target.back() == ' ') target.remove_suffix(1);
    const std::optional<int> written = meter::ParseNoteName(target);
    if (!written) return std::nullopt;
    // The name is the written one: the note sounds the transposition lower.
    const int sounding = *written - reading.tuning.transpositionSemitones;
    // 1200 cents make an octave, so with a4Hz at 440 a note at -1200 cents gives 440 * 2^-1 = 220
    // Hz.
    return reading.a4Hz * std::exp2(meter::NoteCentsFromA4(sounding, reading.tuning) / 1200.0);
}

int PlayReferenceTone(const TRunRequest& request) {
    const std::string& target = request.commandLine.PlayTarget;
    const std::optional<double> hz = ToneTargetHz(target, request.reading);
    // The empty case is tested first, so *hz is read only when there is a value. Both limits are
    // themselves allowed.
    if (!hz || *hz < platform::MinToneHz || *hz > platform::MaxToneHz) {
        ErrorLine("reference tone: no tone to play at '" + Escaped(target) + "'");
        return 1;
    }
    // The order of these locals matters: the signal thread uses handlers, owner and stopped, so it
    // is declared after them and destroyed before them.
    console::TSignals handlers;
    if (!handlers.Ok()) {
        SystemErrorLine("pipe");
        return 1;
    }
    platform::TManualTarget owner;
    std::atomic<bool> stopped{false};
    console::TSignalThread signalThread(handlers, [&](int sig) {
        if (sig == SIGQUIT || sig == SIGTSTP) return handlers.ActAsDefault(sig);
        if (sig == SIGCONT) return;
        // Set before the post, so that the woken loop already sees it. Atomic, because this runs
        // on the signal thread while the main thread reads it.
        stopped = true;
        owner.Post([] {});  // wakes the wait
    });

    platform::TTonePlayer player(owner);
    bool ended = false;
    int status = 0;
    player.OnStarted = [&](const std::string& sink, const std::string&) {
        std::printf("Playing %s (%s Hz) at %s dBFS for %s s on %s\n", Escaped(target).c_str(),
                    FormatFixed(*hz, 3).c_str(), FormatFixed(request.toneLevelDbfs, 1).c_str(),
                    FormatFixed(request.toneSeconds, 1).c_str(), Escaped(sink).c_str());
        // Output to a pipe or file is buffered, and without the flush the line could appear only
        // at exit.
        std::fflush(stdout);
    };
    player.OnEnded = [&](const std::string& why) {
        ended = true;
        // An empty reason is a normal end and leaves the status 0.
        if (why.empty()) return;
        ErrorLine("reference tone: " + Escaped(why));
        status = 1;
    };
    // Both callbacks are set before playing starts, so neither event can be missed.
    player.Play({*hz, request.toneLevelDbfs, request.toneSeconds});
    while (!ended && !stopped) owner.WaitAndRun(1, 100ms);
    // After a signal the tone may still be playing, so it is stopped here.
    player.Stop();
    return status;
}

}  // namespace tonwick

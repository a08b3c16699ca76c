// A steady tone recorded buffer by buffer into the simulated device, each
// buffer handled by the window's logic on the Qt event loop before the next,
// as at the live rate. Shared by the widget tests of the window and its
// plots.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "app/U_Tonwick.h"
#include "platform/SimulatedWaveIn.h"

namespace tone_recording {

// One buffer of an 8-bit tone of `hz` with `amplitude` steps around 128,
// continuing from sample `first`.
inline std::vector<uint8_t> ToneBytes(double hz, double amplitude, int64_t first) {
    std::vector<uint8_t> bytes(CaptureBufferSize);
    for (int t = 0; t < CaptureBufferSize; ++t)
        bytes[static_cast<std::size_t>(t)] = static_cast<uint8_t>(std::lround(
            128.0 + amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(first + t) / CaptureSampleRate)));
    return bytes;
}

// Records `count` buffers of the tone; `recorded` counts the buffers so far,
// so the tone's phase goes on from call to call. Fails when the device takes
// less than a buffer or the form has not handled one within 10 s.
inline ::testing::AssertionResult RecordTone(platform::TSimulatedWaveIn& device, const TForm1& form, double hz,
                                             double amplitude, int count, int& recorded) {
    for (int i = 0; i < count; ++i) {
        const int target = form.GetBufferCount() + 1;
        const std::vector<uint8_t> bytes = ToneBytes(hz, amplitude, int64_t{recorded++} * CaptureBufferSize);
        if (device.Record(bytes.data(), bytes.size()) != bytes.size())
            return ::testing::AssertionFailure() << "the device took less than buffer " << recorded;
        QElapsedTimer waiting;
        waiting.start();
        while (form.GetBufferCount() < target && waiting.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (form.GetBufferCount() < target)
            return ::testing::AssertionFailure() << "buffer " << recorded << " not handled within 10 s";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tone_recording

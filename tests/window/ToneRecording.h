// A steady tone recorded buffer by buffer into the simulated device, each
// buffer handled by the window's logic on the Qt event loop before the next,
// as at the live rate. Shared by the widget tests of the window and its
// plots.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/U_Tonwick.h"
#include "platform/SimulatedWaveIn.h"
#include "tests/support/Tones.h"

namespace tone_recording {

// Records `count` buffers of the tone; `recorded` counts the buffers so far,
// so the tone's phase goes on from call to call. Fails when the device takes
// less than a buffer or the form has not handled one within 10 s.
inline ::testing::AssertionResult RecordTone(platform::TSimulatedWaveIn& device, const TForm1& form, double hz,
                                             double amplitude, int count, int& recorded) {
    for (int i = 0; i < count; ++i) {
        const int target = form.GetBufferCount() + 1;
        const std::vector<uint8_t> bytes =
            tonwick::test::SineBytes(hz, amplitude, int64_t{recorded++} * CaptureBufferSize);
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

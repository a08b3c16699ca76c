// Benchmarks of the plots: one frame of the spectrum view and of the
// history view at the window's default sizes, painted into an image as the
// views paint into their backing store, and the copy of a buffer's spectrum
// that the spectrum view takes for every buffer. Items per second are frames
// per second.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "app/ReadingSource.h"
#include "app/U_Tonwick.h"
#include "app/plots/HistoryPlot.h"
#include "app/plots/SpectrumPlot.h"
#include "platform/MemoryVcl.h"

namespace {

using namespace tonwick::plot;

// The views' sizes in the window at its default size, and their type.
const QSize SpectrumViewSize(1224, 212);
const QSize HistoryViewSize(323, 497);
constexpr int ViewFontPixels = 12;

// Painting text needs a GUI application; one for all the benchmarks.
QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "tonwick_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

TStyle Style() { return StyleFor(QGuiApplication::palette(), QGuiApplication::font(), ViewFontPixels); }

// A recorded buffer of a tone near 440 Hz with some noise, analysed by the
// window's logic; `visit` gets what the views get.
void AnalyseTone(const std::function<void(const tonwick::TBufferReading&)>& visit) {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<int32_t> s(static_cast<std::size_t>(CaptureBufferSize));
    for (int32_t t = 0; t < CaptureBufferSize; ++t)
        s[static_cast<std::size_t>(t)] = static_cast<int32_t>(
            std::lround(128.0 + 90.0 * std::sin(2 * M_PI * 440.3 * t / CaptureSampleRate) + noise(gen)));
    vcl::TMemoryWindow window;
    TForm1 form(window);
    tonwick::TReadingSource source(form, false);
    source.Subscribe(visit);
    form.SetSamples(s);
    form.AnalyzeSpectrum();
}

TSpectrumFrame ToneFrame() {
    TSpectrumFrame frame;
    AnalyseTone([&](const tonwick::TBufferReading& r) { frame.Assign(r); });
    return frame;
}

void BM_SpectrumFrame(benchmark::State& state) {
    App();
    const TSpectrumFrame frame = ToneFrame();
    const TFrequencyAxis axis = state.range(0) ? TFrequencyAxis::Log : TFrequencyAxis::Linear;
    QImage image(SpectrumViewSize, QImage::Format_ARGB32_Premultiplied);
    const TStyle style = Style();
    for (auto _ : state) {
        QPainter painter(&image);
        benchmark::DoNotOptimize(DrawSpectrum(painter, image.rect(), &frame, axis, style));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(axis == TFrequencyAxis::Log ? "1224x212, log axis" : "1224x212, linear axis");
}
BENCHMARK(BM_SpectrumFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HistoryFrame(benchmark::State& state) {
    App();
    // A full span of readings of a slightly wobbling tone.
    const auto span = static_cast<double>(state.range(0));
    THistory history(span);
    for (int b = 1; b <= static_cast<int>(span / BufferSeconds()) + 10; ++b) {
        meter::TReading r;
        r.tone = true;
        r.hz = 440.0 + 0.01 * std::sin(b * 0.3);
        r.uncertaintyHz = 0.004;
        r.note = meter::NearestNote(r.hz, 440.0);
        history.Add(b, b * BufferSeconds(), r);
    }
    QImage image(HistoryViewSize, QImage::Format_ARGB32_Premultiplied);
    const TStyle style = Style();
    for (auto _ : state) {
        QPainter painter(&image);
        benchmark::DoNotOptimize(DrawHistory(painter, image.rect(), history, style, QString(), false));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("323x497, " + std::to_string(history.Points().size()) + " readings");
}
BENCHMARK(BM_HistoryFrame)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond);

void BM_SpectrumFrameAssign(benchmark::State& state) {
    App();
    TSpectrumFrame frame;
    AnalyseTone([&](const tonwick::TBufferReading& r) {
        for (auto _ : state) {
            frame.Assign(r);
            benchmark::DoNotOptimize(frame.magnitude.data());
        }
    });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpectrumFrameAssign)->Unit(benchmark::kMicrosecond);

}  // namespace

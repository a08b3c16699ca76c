// U_Tonwick: buffer intake, status board and spectrum analysis of the main
// window. See U_Tonwick.h.
#include "app/U_Tonwick.h"

#include <algorithm>
#include <cmath>

#include "app/ShownText.h"
#include "platform/Format.h"
#include "platform/PerfCounter.h"
#include "product/Texts.h"

using platform::FormatTo;

namespace {

// Lines of the status board, counted from the line of "Running".
constexpr int32_t BufferLineOffset = 1;
constexpr int32_t LargestLineOffset = 2;
constexpr int32_t SecondLineOffset = 3;
constexpr int32_t PerformanceLineOffset = 4;

// Both shares of the total power, in per cent. Digital silence has no power
// at all; its shares are shown as 0 rather than as the quotient 0/0.
double PowerShare(double magnitude, double totalPower) {
    if (!(totalPower > 0.0)) return 0.0;
    return magnitude * magnitude / totalPower * 100.0;
}

}  // namespace

TForm1::TForm1(vcl::TWindow& AWindow)
    : Memo1(&AWindow.Memo1()),
      StartBtn(&AWindow.StartBtn()),
      StopBtn(&AWindow.StopBtn()),
      StaticText1(&AWindow.StaticText1()),
      FreqDisplaytext(&AWindow.FreqDisplaytext()),
      Window(AWindow) {}

void TForm1::AppendStatusBoard() {
    BoardStart = Memo1->Count();
    for (std::string_view line :
         {TextRunning, TextBufferNumber, TextLargestComponent, TextSecondComponent, TextPerformance})
        Memo1->Add(std::string(line));
}

void TForm1::ProcessBuffer(const uint8_t* Data, int32_t Size) {
    ++BufferCount;
    if (Busy) return;
    Busy = true;
    QueryPerformanceCounter(&StartCount);

    Text.assign(TextBufferNumber);
    Text.append(std::to_string(BufferCount));
    Memo1->SetLine(BoardStart + BufferLineOffset, Text);

    // A negative size, or no data at all, is taken as an empty buffer.
    if (Size < 0 || Data == nullptr) Size = 0;
    const auto count = static_cast<std::size_t>(Size);
    if (BitsPerSample == 8) {
        Samples.resize(count);
        for (std::size_t t = 0; t < count; ++t) Samples[t] = Data[t];
    } else if (BitsPerSample == 16) {
        // Signed, low byte first; an odd last byte is left over.
        Samples.resize(count / 2);
        for (std::size_t t = 0; t < count / 2; ++t)
            Samples[t] = static_cast<int16_t>(static_cast<uint16_t>(Data[2 * t] | (Data[2 * t + 1] << 8)));
    } else {
        Samples.resize(count);
        const platform::TFormatArg bits[] = {BitsPerSample};
        FormatTo(Text, FormatSampleSize, bits);
        Memo1->Add(Text);
    }

    AnalyzeSpectrum();

    int64_t now = 0;
    QueryPerformanceCounter(&now);
    // A rate that was never read (the window not yet activated) is read now.
    if (PerfFrequency <= 0) QueryPerformanceFrequency(&PerfFrequency);
    double elapsed = 0.0;
    double rate = 0.0;
    if (PerfFrequency > 0) {
        // A time below the counter's resolution counts as one tick, so that
        // the rate stays finite.
        const int64_t ticks = std::max<int64_t>(now - StartCount, 1);
        elapsed = static_cast<double>(ticks) / static_cast<double>(PerfFrequency);
        rate = CaptureBufferSize / elapsed;
    }
    const platform::TFormatArg timing[] = {elapsed, rate};
    FormatTo(Text, FormatPerformance, timing);
    Memo1->SetLine(BoardStart + PerformanceLineOffset, Text);

    Busy = false;
    if (OnBufferProcessed) OnBufferProcessed();
}

void TForm1::AnalyzeSpectrum() {
    const auto N = static_cast<int32_t>(Samples.size());
    const auto n = static_cast<std::size_t>(N);

    // An empty buffer has no mean and is left for the transform to refuse.
    if (Signal.size() != n) Signal.resize(n);
    const double mean = RemoveMean(Samples.data(), N, Signal.data());
    // The second array is N + 1 zeros when sized. It needs no clearing for
    // later buffers: the transform writes its elements below N/2 before it
    // reads them and never touches the others.
    if (Spectrum.size() != n + 1) {
        Spectrum = TNvector2();
        Spectrum.resize(n + 1);
    }

    uint8_t ErrCode = 0;
    TransformReal(N, false, Signal, Spectrum, ErrCode);
    if (ErrCode == 1 || ErrCode == 2) {
        Text.assign(ErrCode == 1 ? TextTooFewPoints : TextNotPowerOfTwo);
        Text.append(std::to_string(N));
        Memo1->Add(Text);
        return;
    }
    if (ErrCode != 0) return;

    const int32_t bins = N / 2;
    Magnitude.resize(static_cast<std::size_t>(bins));
    const TSpectrumPeaks peaks = MeasureSpectrum(Signal.data(), Spectrum.data(), Magnitude.data(), bins);
    ShowComponents(peaks, Magnitude.data(), N);

    if (OnSpectrumAnalyzed) {
        Analysis.BufferNumber = BufferCount;
        Analysis.NumPoints = N;
        Analysis.BitsPerSample = BitsPerSample;
        Analysis.Samples = Samples.data();
        Analysis.Mean = mean;
        Analysis.Re = Signal.data();
        Analysis.Im = Spectrum.data();
        Analysis.Magnitude = Magnitude.data();
        Analysis.Peaks = peaks;
        Analysis.Readout = Text;  // ShowComponents formatted the read-out last
        OnSpectrumAnalyzed(Analysis);
    }
}

void TForm1::ShowSpectrum(const double* Magnitudes, int32_t NumPoints) {
    ShowComponents(TrackPeaks(Magnitudes, NumPoints / 2), Magnitudes, NumPoints);
}

void TForm1::ShowComponents(const TSpectrumPeaks& Peaks, const double* Magnitudes, int32_t NumPoints) {
    const double mLargest = Magnitudes[Peaks.Largest];
    const double mSecond = Magnitudes[Peaks.Second];

    Analysis.LargestHz = BinFrequency(Peaks.Largest, NumPoints);
    Analysis.LargestAmplitude = mLargest;
    Analysis.LargestShare = PowerShare(mLargest, Peaks.TotalPower);
    const platform::TFormatArg largest[] = {Analysis.LargestHz, mLargest, Analysis.LargestShare};
    FormatTo(Text, FormatLargestComponent, largest);
    Memo1->SetLine(BoardStart + LargestLineOffset, Text);

    Analysis.SecondHz = BinFrequency(Peaks.Second, NumPoints);
    Analysis.SecondAmplitude = mSecond;
    Analysis.SecondShare = PowerShare(mSecond, Peaks.TotalPower);
    const platform::TFormatArg second[] = {Analysis.SecondHz, mSecond, Analysis.SecondShare};
    FormatTo(Text, FormatSecondComponent, second);
    Memo1->SetLine(BoardStart + SecondLineOffset, Text);

    Analysis.ReadoutHz = EstimateToneFrequency(Peaks, Magnitudes, NumPoints);
    const platform::TFormatArg estimate[] = {Analysis.ReadoutHz};
    FormatTo(Text, FormatFrequencyReadout, estimate);
    FreqDisplaytext->SetCaption(Text);
}

// ---- Monitoring run ----

void TForm1::FormActivate(void*) { QueryPerformanceFrequency(&PerfFrequency); }

void TForm1::FormClose(void* Sender) { StopBtnClick(Sender); }

void TForm1::StartBtnClick(void*) {
    Memo1->Clear();
    Memo1->Add(std::string(TextMessages));
    Memo1->Add(std::string(TextDashes));
    SetupRecorder();
    BufferCount = 0;
    Busy = false;
    const bool opened = WaveIn->DeviceOpen;
    if (opened && OnRecorderOpened) OnRecorderOpened();
    WaveIn->Start();
    AppendStatusBoard();
    if (IsRecording()) {
        if (OnRecordingStarted) OnRecordingStarted();
    } else if (opened && OnRecordingStopped) {
        OnRecordingStopped();
    }
}

void TForm1::StopBtnClick(void*) {
    if (WaveIn) WaveIn->Stop();
    if (OnRecordingStopped) OnRecordingStopped();
    Memo1->Add(std::string(TextStopped));
}

void TForm1::StaticText1Click(void*) { Window.OpenUrl(std::string(tonwick::HomePage)); }

void TForm1::SetupRecorder() {
    PrepareRecorder();
    WaveIn->Open();
}

bool TForm1::RestartRecorder(const TMessageEvent& Divert) {
    PrepareRecorder();
    TMessageEvent listed =
        std::exchange(WaveIn->OnMessage, [&Divert](const std::string& Message) { Divert(tonwick::OneLine(Message)); });
    Busy = false;
    const bool opened = WaveIn->Open();
    if (opened && OnRecorderOpened) OnRecorderOpened();
    const bool recording = opened && WaveIn->Start();
    WaveIn->OnMessage = std::move(listed);
    if (recording && OnRecordingStarted) OnRecordingStarted();
    if (opened && !recording && OnRecordingStopped) OnRecordingStopped();
    return recording;
}

void TForm1::PrepareRecorder() {
    ErrorCount = 0;
    Samples.resize(CaptureBufferSize);
    // Texts the recorder reports while it is being built reach only its
    // LastMessage: the events are hooked below.
    if (!WaveIn) WaveIn = std::make_unique<TWaveIn>(Window.Handle(), CaptureBufferSize, CaptureBufferCount);
    // A recorder that found no memory for its format record has none to
    // fill; its Open then reports why it cannot record.
    if (WAVEFORMATEX* format = WaveIn->WaveFormat) {
        format->wFormatTag = WAVE_FORMAT_PCM;
        format->nChannels = CaptureChannels;
        format->nSamplesPerSec = CaptureSampleRate;
        format->wBitsPerSample = CaptureBitsPerSample;
        format->nAvgBytesPerSec = (CaptureBitsPerSample / 8) * CaptureSampleRate * CaptureChannels;
    }
    WaveIn->OnMessage = [this](const std::string& Message) { RecorderMessage(Message); };
    WaveIn->OnBufferFull = [this](const uint8_t* Data, int32_t Size) { ProcessBuffer(Data, Size); };
    WaveIn->OnEndOfData = [this] {
        if (OnInputEnded) OnInputEnded();
    };
    WaveIn->OnStall = [this](bool Stalled) {
        if (OnInputStalled) OnInputStalled(Stalled);
    };
    WaveIn->OnMoved = [this](const std::string& Name) {
        if (OnInputMoved) OnInputMoved(Name);
    };
}

void TForm1::RecorderMessage(const std::string& Message) {
    ++ErrorCount;
    if (ErrorCount < MessageLimit) {
        // The layer's texts hold carriage returns and tabs ("...recording:
        // \r The sound server..."): one line of the memo each, with a blank
        // where they were.
        Memo1->Add(tonwick::OneLine(Message));
        Memo1->Repaint();
        return;
    }
    Window.ShowMessage(std::string(TextErrorLoop));
    WaveIn->Stop();
}

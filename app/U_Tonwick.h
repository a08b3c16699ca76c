// U_Tonwick: the main window's logic and the texts of the status board. The
// capture format and the steps of the analysis are in analysis/Analysis.h.
//
// TForm1 works on a window of the window-class layer (platform/Vcl.h): the Qt
// window in the program, an in-memory one (platform/MemoryVcl.h) in tests,
// benchmarks and the console. Per recorded buffer, ProcessBuffer copies the
// samples and times AnalyzeSpectrum, which runs the real FFT (fft/U_FFT2)
// between the analysis steps and writes the two strongest components and the tone's frequency.
//
// Every member of TForm1 runs on the user-interface thread; there are no
// locks, and the only guard against re-entry is the flag Busy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/Analysis.h"
#include "capture/UWavein5.h"
#include "fft/U_FFT2.h"
#include "platform/Vcl.h"

// The status board: the memo's lines during a run. "Messages" and the dashes
// head the memo; the five skeleton lines follow (see AppendStatusBoard).
inline constexpr std::string_view TextMessages = "Messages";
inline constexpr std::string_view TextDashes = "---------";
inline constexpr std::string_view TextRunning = "Running";
inline constexpr std::string_view TextBufferNumber = "Buffer # ";
inline constexpr std::string_view TextLargestComponent = "Largest frequency component";
inline constexpr std::string_view TextSecondComponent = "2nd largest freq. componenent";
inline constexpr std::string_view TextPerformance = "Performance statistics";

// Format strings (platform/Format.h) of the board's lines and the read-out.
inline constexpr std::string_view FormatLargestComponent =
    " Max Freq: %.1FHz,  Amplitde: %.1F,  %% of total power: %.0f %%";
inline constexpr std::string_view FormatSecondComponent =
    " 2nd Freq: %.1FHz,   Amplitde: %.1F,  %% of total power: %.0f %%";
inline constexpr std::string_view FormatPerformance = "Avg. buffer process time: %6.3f seconds, rate %6.0n points/sec ";
inline constexpr std::string_view FormatSampleSize = "Sample size of %d bits not supported";
inline constexpr std::string_view FormatFrequencyReadout = "%.0f Hz";

// The end of a run, and the recorder's error loop: the 100th message since
// the set-up shows TextErrorLoop in a message box and stops recording.
inline constexpr std::string_view TextStopped = "Stopped";
inline constexpr std::string_view TextErrorLoop = "Possible error loop, recording stopping";
inline constexpr int32_t MessageLimit = 100;

// Messages for a refused transform; the point count follows directly.
inline constexpr std::string_view TextTooFewPoints = "Too few data points: Num points=";
inline constexpr std::string_view TextNotPowerOfTwo = "The number of data points must be a power of two, numpoints=";

// Memo index of "Running" when nothing came between the dashes and the
// skeleton; the board's rewrites count from here until AppendStatusBoard
// records the real place.
inline constexpr int32_t DefaultStatusBoardStart = 2;

// ---- The main window ----

class TForm1 {
public:
    // Binds the controls to those of `AWindow`, which outlives the form.
    explicit TForm1(vcl::TWindow& AWindow);
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The window's controls.
    vcl::TMemo* Memo1;
    vcl::TButton* StartBtn;
    vcl::TButton* StopBtn;
    vcl::TStaticText* StaticText1;
    vcl::TStaticText* FreqDisplaytext;

    // ---- Buffer intake, status board and spectrum analysis ----

    // Appends the board's five skeleton lines ("Running" .. "Performance
    // statistics") and remembers where "Running" landed: the rewrites of the
    // buffer number (start + 1), the two components (start + 2, start + 3)
    // and the timing (start + 4) go there, so that messages listed before the
    // skeleton stay visible. Until the first call the start is 2.
    void AppendStatusBoard();
    int32_t StatusBoardStart() const { return BoardStart; }

    // The recorder's OnBufferFull: Data[0 .. Size-1] is one filled buffer,
    // read only during the call. Counts it; unless a buffer is still being
    // processed, copies it into Samples (as CaptureBitsPerSample says),
    // runs AnalyzeSpectrum and writes the buffer number and the time taken.
    // A failure raised on the way passes to the caller with Busy left true.
    void ProcessBuffer(const uint8_t* Data, int32_t Size);

    // Analyses Samples: removes the mean, transforms, and writes the two
    // largest components (status-board lines start + 2 and + 3) and the
    // estimated frequency (FreqDisplaytext). A transform that refuses the
    // point count appends its message instead and changes nothing else.
    void AnalyzeSpectrum();

    // The analysis after the transform, for the magnitudes of bins
    // 0 .. NumPoints/2 - 1 of an N-point transform (NumPoints >= 2): peaks,
    // power shares, both component lines and the read-out.
    void ShowSpectrum(const double* Magnitudes, int32_t NumPoints);
    // As ShowSpectrum, with the peaks already tracked.
    void ShowComponents(const TSpectrumPeaks& Peaks, const double* Magnitudes, int32_t NumPoints);

    // The fields, for the front-ends, tests and benchmarks.
    const std::vector<int32_t>& GetSamples() const { return Samples; }
    void SetSamples(std::vector<int32_t> Values) { Samples = std::move(Values); }
    int32_t GetErrorCount() const { return ErrorCount; }
    int32_t GetBufferCount() const { return BufferCount; }
    int64_t GetPerfFrequency() const { return PerfFrequency; }
    void SetPerfFrequency(int64_t Frequency) { PerfFrequency = Frequency; }
    int64_t GetStartCount() const { return StartCount; }
    bool GetBusy() const { return Busy; }

    // How ProcessBuffer reads a buffer: CaptureBitsPerSample unless a test
    // sets another width (8 and 16 are read, other widths are reported).
    int32_t GetBitsPerSample() const { return BitsPerSample; }
    void SetBitsPerSample(int32_t Bits) { BitsPerSample = Bits; }

    // ---- Monitoring run: Start, Stop, close, activation, the recorder's
    // messages and the link label ----
    // The handlers get the object that raised the event and do not use it.

    // The window became the active window: stores the counter's rate.
    void FormActivate(void* Sender);
    // The window is about to close: stops the run (the recorder stops and
    // closes its device first); the window then closes.
    void FormClose(void* Sender);
    // Clears the memo, heads it with "Messages" and dashes, sets up and
    // starts the recorder (its messages are listed as they come) and
    // appends the status board's skeleton.
    void StartBtnClick(void* Sender);
    // Stops the recorder, if there is one, and appends "Stopped".
    void StopBtnClick(void* Sender);
    // Opens the project's home page.
    void StaticText1Click(void* Sender);
    // Creates the recorder on the first call, gives it the capture format,
    // hooks its events to this window and opens it (ending a run in
    // progress).
    void SetupRecorder();
    // The recorder's OnMessage: lists the text as one line (OneLine in
    // app/ShownText.h: its carriage returns and tabs become a blank); the
    // 100th text since the set-up shows the message box of the error loop
    // instead and stops recording.
    void RecorderMessage(const std::string& Message);

    // For a front-end that keeps a run going when its device was lost: sets
    // the recorder up and starts it again as a Start does (so the message
    // count starts again), but keeps the memo, the board and the buffer
    // count. The recorder's texts during the attempt go to Divert (as one
    // line each, as the memo would list them) instead of the memo and are
    // not counted; later ones are listed again. True when
    // the recorder records again.
    bool RestartRecorder(const TMessageEvent& Divert);

    // Front-ends: called after each processed buffer, once line 6 is written.
    std::function<void()> OnBufferProcessed;
    // Front-ends' views: called by AnalyzeSpectrum once the component lines
    // and the read-out are written (before the timing line), with what the
    // analysis produced. Not called when the transform refused the buffer.
    std::function<void(const TBufferAnalysis&)> OnSpectrumAnalyzed;
    // Front-ends: called when the recording input has no more data (a sound
    // file read to its end), after its last buffer was processed and the
    // device's note about the end, if any, was listed. The run stays on,
    // idle, until it is stopped.
    std::function<void()> OnInputEnded;
    // Front-ends: called when the live input stops delivering although it
    // records (Stalled true: a sound server that hangs) and when it delivers
    // again (false), after the recorder's text about it was listed.
    std::function<void(bool Stalled)> OnInputStalled;
    // Front-ends: called when the sound server moved the recording to the
    // input Name, after the recorder's text about it was listed.
    std::function<void(const std::string& Name)> OnInputMoved;
    // Front-ends: called by a Start, or a RestartRecorder, once the recorder
    // is open and before it starts (so that a capture beside it misses none
    // of a sound file's frames); once it has the recorder recording; and by
    // Stop once the recorder stopped, or by a Start or restart whose
    // recorder opened but did not start.
    std::function<void()> OnRecorderOpened;
    std::function<void()> OnRecordingStarted;
    std::function<void()> OnRecordingStopped;
    // The owner the recorder posts its notifications to (the window's).
    HWND OwnerHandle() { return Window.Handle(); }
    // True while the recorder records.
    bool IsRecording() const { return WaveIn && WaveIn->Recording; }
    const TWaveIn* GetWaveIn() const { return WaveIn.get(); }

private:
    // SetupRecorder up to the Open: the count, Samples, the recorder (made
    // on the first call), its format and its events.
    void PrepareRecorder();

    vcl::TWindow& Window;

    // ---- Fields of the monitoring run (the recorder) ----
    // Created at the first Start and kept; destroyed with the window (the
    // recorder stops an open device before it goes).
    std::unique_ptr<TWaveIn> WaveIn;

    // ---- Fields of buffer intake and analysis ----
    std::vector<int32_t> Samples;  // copy of the current buffer's samples
    int32_t ErrorCount = 0;        // recorder messages since the last set-up
    int32_t BufferCount = 0;       // buffers delivered since the last Start
    int64_t PerfFrequency = 0;     // performance-counter ticks per second
    int64_t StartCount = 0;        // counter reading when this buffer's processing began
    bool Busy = false;             // a buffer is being processed

    int32_t BitsPerSample = CaptureBitsPerSample;
    int32_t BoardStart = DefaultStatusBoardStart;

    // Working storage of the analysis, kept from one buffer to the next so
    // that the analysis allocates nothing once its size is settled.
    TNvector2 Signal;               // samples minus their mean, then the real parts
    TNvector2 Spectrum;             // N + 1 zeros, then the imaginary parts
    std::vector<double> Magnitude;  // N/2 bin magnitudes
    std::string Text;               // the line being formatted
    TBufferAnalysis Analysis;       // the values handed to OnSpectrumAnalyzed
};

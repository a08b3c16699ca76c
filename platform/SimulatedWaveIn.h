// The simulated recording device, for tests: installed as the device behind
// the wave mapper, it records nothing by itself. The test decides when
// headers fill and with which bytes, can make any wave-input call fail with
// a chosen code, and can read back which calls were made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WaveIn.h"

namespace platform {

enum class TWaveInCall {
    GetNumDevs,
    Open,
    PrepareHeader,
    UnprepareHeader,
    AddBuffer,
    Start,
    Stop,
    Reset,
    Close,
    GetDevCaps,
};

class TSimulatedWaveIn {
public:
    static constexpr const char* SimulatedDeviceName = "Simulated recording device";

    // Makes a fresh simulated device the wave mapper's device (replacing any
    // other backend) and returns it. One device at a time. Several handles
    // may be open on it; Record, Queue, IsOpen and IsStarted concern the most
    // recently opened one that is not closed, LoseDevice and WaitIdle all.
    static std::shared_ptr<TSimulatedWaveIn> Install();
    virtual ~TSimulatedWaveIn() = default;

    // What waveInGetNumDevs answers (1 by default); with 0, waveInOpen
    // answers MMSYSERR_NODRIVER. Each device is named SimulatedDeviceName
    // (mono) by waveInGetDevCapsA.
    virtual void SetNumDevs(UINT n) = 0;
    // After `after` further calls of `call` go through, the next `times`
    // answer `code` and have no other effect (checked before anything else;
    // waveInGetNumDevs then answers 0). A `times` of 0 or less cancels.
    virtual void FailNext(TWaveInCall call, MMRESULT code, int times = 1, int after = 0) = 0;
    // Every wave-input call made since Install or ClearCalls, in order.
    virtual std::vector<TWaveInCall> Calls() const = 0;
    virtual void ClearCalls() = 0;

    // Test thread. Records `n` bytes into the open, started device: they go
    // into the queued headers in queue order; each header that becomes full
    // is marked done and announced with WIM_DATA. Bytes with no queued header
    // are lost, as with a live device. Returns the number of bytes stored.
    virtual std::size_t Record(const uint8_t* data, std::size_t n) = 0;
    // Records `count` whole headers, every byte set to `value`.
    virtual std::size_t RecordBuffers(int count, uint8_t value) = 0;
    // Announces the device's loss (WIM_ERROR with WAVERR_DEVICELOST) once per
    // open handle; afterwards nothing is recorded and waveInStart answers
    // WAVERR_DEVICELOST, while stop, reset, unprepare and close still work.
    virtual void LoseDevice() = 0;
    // Announces that the open device has recorded all it ever will
    // (WIM_ENDOFDATA with `note`, an empty note as a null dwParam1), as a
    // sound file does at its end; once per open handle.
    virtual void EndData(const std::string& note) = 0;

    // Headers waiting at the device, in queue order.
    virtual std::vector<WAVEHDR*> Queue() const = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsStarted() const = 0;
    // Blocks until every notification announced so far has been passed to
    // the procedure (and the procedure returned). False on timeout.
    virtual bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

    // The meter's own capture on this device (platform/SampleTap.h): a tap
    // opened while the device is the wave mapper's gets what RecordTap
    // records, at the device's tap rate, named SimulatedDeviceName. With a
    // rate of 0, the state after Install, a tap cannot open: a test that
    // wants the meter's own capture sets a rate (TapRateHz is typical).
    static constexpr uint32_t TapRateHz = 48000;
    virtual void SetTapRate(uint32_t hz) = 0;
    // Test thread. Hands `count` float samples to every open tap, in
    // fragments of at most 20 ms posted to each tap's owner.
    virtual void RecordTap(const float* samples, std::size_t count) = 0;
    // Announces the loss of every open tap with `why`.
    virtual void LoseTaps(const std::string& why) = 0;
    // Taps open now.
    virtual int OpenTaps() const = 0;
};

}  // namespace platform

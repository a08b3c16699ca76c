// Wave input: a small recording API in the shape the recorder expects
// (open a device with a format, prepare and queue headers, start, stop,
// reset, unprepare, close), with the device behind the wave mapper chosen
// by the program: the sound server (PulseAudio/PipeWire), a sound file, or
// a simulated device for tests (WaveInBackends.h).
//
// Behaviour the recorder relies on:
//  - queued headers are filled strictly in queue order; a full header gets
//    WHDR_DONE and its byte count and is announced with WIM_DATA;
//  - waveInStop returns the header being filled (partly filled), waveInReset
//    returns every queued header, each announced with WIM_DATA;
//  - a successful waveInClose announces WIM_CLOSE, a successful waveInOpen
//    WIM_OPEN; the device's loss mid-run is announced with WIM_ERROR;
//  - notifications for one device reach the procedure in the order they
//    arose, on a thread of the layer's own, never while the layer holds a
//    lock a caller might need and never from inside a layer call.
// All functions may be called from any thread but are meant for the owner's.
#pragma once

#include <cstdint>

using UINT = uint32_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;
using MMRESULT = uint32_t;

// Opaque device handle. Values are never reused within a process, so a
// handle identifies one open device for good.
struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;         // unspecified error
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;   // no such device
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;     // device busy
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;   // closed or unknown handle
constexpr MMRESULT MMSYSERR_NODRIVER = 6;      // no device / no sound server
constexpr MMRESULT MMSYSERR_NOMEM = 7;         // out of memory
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;    // bad open flags
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;   // bad pointer or size
constexpr MMRESULT WAVERR_BADFORMAT = 32;      // format not supported
constexpr MMRESULT WAVERR_STILLPLAYING = 33;   // header still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;     // header not prepared
// This layer's own: the device went away while open (server gone, device
// removed). Carried by WIM_ERROR.
constexpr MMRESULT WAVERR_DEVICELOST = 40;

// The system's current recording device.
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
// waveInOpen flag: dwCallback is a LPWAVEINPROC.
constexpr DWORD CALLBACK_FUNCTION = 0x00030000u;

// Notifications (uMsg of the procedure).
constexpr UINT WIM_OPEN = 0x3BE;
constexpr UINT WIM_CLOSE = 0x3BF;
constexpr UINT WIM_DATA = 0x3C0;   // dwParam1: the WAVEHDR* returned
// This layer's own: the open device was lost; dwParam1: the MMRESULT code
// (WAVERR_DEVICELOST). No further WIM_DATA follows for filled data.
constexpr UINT WIM_ERROR = 0x3CF;

constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// The recording format (18 bytes).
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Header flags.
constexpr DWORD WHDR_DONE = 0x00000001u;
constexpr DWORD WHDR_PREPARED = 0x00000002u;
constexpr DWORD WHDR_INQUEUE = 0x00000010u;

// One recording buffer as the device sees it. The caller owns the header and
// lpData; the layer writes dwBytesRecorded and dwFlags.
struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

// The notification procedure: called on the layer's thread.
using LPWAVEINPROC = void (*)(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance,
                              DWORD_PTR dwParam1, DWORD_PTR dwParam2);

// Number of recording devices the current backend offers; 0 for none.
UINT waveInGetNumDevs();
// Opens WAVE_MAPPER (or device 0) with *pwfx: PCM only, with
// nBlockAlign == nChannels * wBitsPerSample / 8. Only CALLBACK_FUNCTION.
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                    DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// Queues a prepared header at the end of the device's queue.
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInStop(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
// Refused with WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveInClose(HWAVEIN hwi);
// A text of this layer's own for every code, cut to cchText - 1 characters
// and zero-terminated. Unknown codes get a text that includes the number.
MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText);

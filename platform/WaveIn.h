// Wave input: a small recording API in the shape the recorder expects
// (open a device with a format, prepare and queue headers, start, stop,
// reset, unprepare, close), with the device behind the wave mapper chosen
// by the program: the sound server (PulseAudio/PipeWire), a sound file, or
// a simulated device for tests (wavein/WaveInBackends.h, SimulatedWaveIn.h).
//
// Behaviour the recorder relies on:
//  - queued headers are filled strictly in queue order; a full header gets
//    WHDR_DONE and its byte count and is announced with WIM_DATA;
//  - waveInStop returns the header being filled (partly filled), waveInReset
//    returns every queued header, each announced with WIM_DATA;
//  - a successful waveInClose announces WIM_CLOSE, a successful waveInOpen
//    WIM_OPEN; the device's loss mid-run is announced with WIM_ERROR, and
//    the end of a device's data (a sound file read to its end) with
//    WIM_ENDOFDATA, a stall of the sound server and its end with WIM_STALL;
//  - notifications for one device reach the procedure in the order they
//    arose, on a thread of the layer's own (one per open device), never
//    while the layer holds a lock a caller might need and never from inside
//    a layer call;
//  - after a successful waveInClose returns, the procedure is not called
//    again for that handle.
// All functions may be called from any thread but are meant for the owner's.
// The procedure may call them too (it gets answers, not a deadlock); a
// procedure that closes its own device gets WIM_CLOSE after it returns.
#pragma once

#include <cstdint>

using UINT = uint32_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;
using MMRESULT = uint32_t;

// Opaque device handle. Values are never reused within a process, so a
// handle identifies one open device for good.
struct HWAVEIN__;  // NOLINT(bugprone-reserved-identifier): the handle's tag as the wave-input API names it
using HWAVEIN = HWAVEIN__*;

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;        // unspecified error
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;  // no such device
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;    // device busy
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;  // closed or unknown handle
constexpr MMRESULT MMSYSERR_NODRIVER = 6;     // no device / no sound server
constexpr MMRESULT MMSYSERR_NOMEM = 7;        // out of memory
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;   // bad open flags
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;  // bad pointer or size
constexpr MMRESULT WAVERR_BADFORMAT = 32;     // format not supported
constexpr MMRESULT WAVERR_STILLPLAYING = 33;  // header still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;    // header not prepared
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
constexpr UINT WIM_DATA = 0x3C0;  // dwParam1: the WAVEHDR* returned
// This layer's own: the open device was lost; dwParam1: the MMRESULT code
// (WAVERR_DEVICELOST). No further WIM_DATA follows for filled data.
constexpr UINT WIM_ERROR = 0x3CF;
// This layer's own: the device has recorded all it ever will (a sound file
// was read to its end). It follows the WIM_DATA of the last header filled;
// the header being filled keeps what it holds until a stop or reset.
// dwParam1: null when the data ended as expected, else a one-line text
// saying how it ended (a file shorter than its header announced), valid
// during the call only.
constexpr UINT WIM_ENDOFDATA = 0x3D0;
// This layer's own: a started device has delivered nothing for
// WaveInStallSeconds (a sound server that hangs), dwParam1 1; the first data
// after such a stall, dwParam1 0 (posted before the WIM_DATA it fills).
// Only the sound server's device watches for stalls.
constexpr UINT WIM_STALL = 0x3D1;
constexpr int WaveInStallSeconds = 2;
// This layer's own: the sound server moved the recording of an open device
// to another input (the default input changed, or the input went away with
// another one present). dwParam1: the new input's name as one text, valid
// during the call only. Only the sound server's device moves, and only when
// it records from the default input (a chosen one is held to).
constexpr UINT WIM_MOVED = 0x3D2;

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

// What a recording device is (waveInGetDevCapsA). The layer has no makers,
// products or driver versions: those fields are 0.
constexpr UINT MAXPNAMELEN = 32;
// dwFormats: mono and stereo, 8 and 16 bits, at 11025, 22050 and 44100 Hz
// (the twelve standard formats). Every device takes these: the sound server
// converts from the source's own format, the file device from the file's.
constexpr DWORD WAVE_FORMATS_STANDARD = 0x00000FFFu;
struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];  // the device's name for people, zero-terminated, cut to fit
    DWORD dwFormats;
    WORD wChannels;  // the device's own channel count
    WORD wReserved1;
};

// The notification procedure: called on the layer's thread.
using LPWAVEINPROC = void (*)(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);

// Number of recording devices the current backend offers; 0 for none.
UINT waveInGetNumDevs();
// Fills *pwic for device uDeviceID: 0 .. waveInGetNumDevs() - 1, or
// WAVE_MAPPER for the device the wave mapper opens now. The sound server's
// devices are its sources in the server's order, each named by its
// description. MMSYSERR_INVALPARAM for a null pwic or a cbwic other than
// sizeof(WAVEINCAPSA); MMSYSERR_BADDEVICEID for an id past the last device
// (or a chosen source the server no longer has); MMSYSERR_NODRIVER with no
// device or no sound server.
MMRESULT waveInGetDevCapsA(UINT uDeviceID, WAVEINCAPSA* pwic, UINT cbwic);
// Opens WAVE_MAPPER (or device 0; any other id: MMSYSERR_BADDEVICEID) with
// *pwfx: PCM of 8 or 16 bits, 1 to 32 channels, 1 to 384000 Hz, with
// nBlockAlign == nChannels * wBitsPerSample / 8, else WAVERR_BADFORMAT.
// fdwOpen must be CALLBACK_FUNCTION (MMSYSERR_INVALFLAG) and dwCallback a
// procedure (MMSYSERR_INVALPARAM). No device or no sound server:
// MMSYSERR_NODRIVER; a chosen sound-server source that the server does not
// have: MMSYSERR_BADDEVICEID. On success WIM_OPEN follows; on failure *phwi
// is null.
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
// The header calls check pwh (not null) and cbwh (sizeof(WAVEHDR)), else
// MMSYSERR_INVALPARAM; every call on a closed or unknown handle answers
// MMSYSERR_INVALHANDLE.
// Marks the header prepared (lpData and dwBufferLength must be set);
// WAVERR_STILLPLAYING while it is queued.
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// Queues a prepared header at the end of the device's queue (dwBytesRecorded
// 0, WHDR_INQUEUE). WAVERR_UNPREPARED for an unprepared header,
// WAVERR_STILLPLAYING for one already queued. Also works after a loss (the
// header then waits for a reset).
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
// Begins filling the queued headers. WAVERR_DEVICELOST after a loss.
MMRESULT waveInStart(HWAVEIN hwi);
// Stops filling. The header being filled, if it holds any bytes, comes back
// partly filled (WHDR_DONE, WIM_DATA); empty headers stay queued.
MMRESULT waveInStop(HWAVEIN hwi);
// Stops filling and returns every queued header in queue order, each with
// what it holds (WHDR_DONE, WIM_DATA).
MMRESULT waveInReset(HWAVEIN hwi);
// Refused with WAVERR_STILLPLAYING while headers are queued. Otherwise ends
// the device, announces WIM_CLOSE and returns once the procedure was called
// with every notification still pending, WIM_CLOSE included.
MMRESULT waveInClose(HWAVEIN hwi);
// A text of this layer's own for every code, cut to cchText - 1 characters
// and zero-terminated; MMSYSERR_NOERROR. Unknown codes get a text that
// includes the number. A null pszText or a cchText of 0:
// MMSYSERR_INVALPARAM, nothing written.
MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText);

// The sound file's side of the meter's own capture (platform/SampleTap.h):
// the file device's frames at the file's own rate, from the reading that
// feeds the recorder's device. Called by OpenSampleTap when a sound file is
// the wave mapper's device.
//
// A tap on the selected file is fed by every device open on it while the
// tap lives: the one open now from its next fragment on (from the file's
// start when it has not been started yet), each one opened later from its
// first frame (the file's start, see UseSoundFileWaveIn). It gets each frame
// the device decodes, mixed down to mono (the mean of the channels), NaN as
// 0 and infinities at full scale, in fragments of SoundFileTapFragmentMs of
// the file (floor(rate / 50) frames, at least 1; the last one shorter) on a
// grid from the device's first frame. A fragment is given out before the
// device stores the first converted frame whose time lies in it (converted
// frame j stands for the file's frame floor(j * file rate / opened rate)),
// and no sooner than the device takes data. The fragments go through the
// device's notifier in their place among its notifications, so a header's
// WIM_DATA comes after the fragments holding its frames' sources and before
// the next one, on the owner's queue too when the recorder and the tap share
// it. Read as fast as it goes, a header's fragments are posted together (one
// task) right before the store that completes it, or before the reader
// waits; with realtime pacing each one is posted as it is given out, held
// back with the frames. The frames past the last converted one come before
// WIM_ENDOFDATA. A file's tap is never lost: its end is the recorder's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SampleTap.h"

namespace platform {

// The length of a tap's fragment, in milliseconds of the file.
inline constexpr int64_t SoundFileTapFragmentMs = 20;

// Owner's thread. A tap on the selected sound file; null with one line in
// *error when no sound file is selected. Format(): the file's rate, its own
// resolution (libsndfile's subformat: 8, 16, 24 or 32 bits of PCM, 32 for
// float and the lossy codecs, 64 for double) and the file's name as texts
// name it (TSoundFileInfo::name).
std::unique_ptr<TSampleTap> OpenSoundFileTap(TMessageTarget* owner, TSampleTap::TFragment fragment,
                                             TSampleTap::TLost lost, std::string* error);

namespace wavein_detail {

// Fragments of a tap in order, posted together.
using TTapFragments = std::vector<std::vector<float>>;

// The file device's side of a tap (SoundFileDevice.cpp).
class TSoundFileTapSink {
public:
    virtual ~TSoundFileTapSink() = default;
    // A device's notifier thread, in the fragments' place among the
    // device's notifications: fragments in order. Only posts.
    virtual void Fragments(const std::shared_ptr<const TTapFragments>& fragments) = 0;
};

// A sink's attachment to the file: it gets nothing more once this is gone.
class TSoundFileTapLink {
public:
    virtual ~TSoundFileTapLink() = default;
};

// Any thread. Attaches `sink` to the selected sound file and sets *format;
// null with one line in *error when no sound file is selected.
std::unique_ptr<TSoundFileTapLink> AttachSoundFileTap(std::shared_ptr<TSoundFileTapSink> sink, TTapFormat* format,
                                                      std::string* error);

}  // namespace wavein_detail

}  // namespace platform

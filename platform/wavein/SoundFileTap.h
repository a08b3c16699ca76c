// The sound file's side of the meter's own capture (platform/SampleTap.h):
// the file device's frames at the file's own rate, from the reading that
// feeds the recorder's device. Called by OpenSampleTap when a sound file is
// the wave mapper's device.
#pragma once

#include <memory>
#include <string>

#include "platform/SampleTap.h"

namespace platform {

// Owner's thread. A tap on the selected sound file; null with one line in
// *error when no sound file is selected.
std::unique_ptr<TSampleTap> OpenSoundFileTap(HWND owner, TSampleTap::TFragment fragment, TSampleTap::TLost lost,
                                             std::string* error);

}  // namespace platform

// The sound file's side of the meter's own capture. See SoundFileTap.h.
#include "platform/wavein/SoundFileTap.h"

namespace platform {

std::unique_ptr<TSampleTap> OpenSoundFileTap(HWND, TSampleTap::TFragment, TSampleTap::TLost, std::string* error) {
    if (error) *error = "the sound file's own capture is not available";
    return nullptr;
}

}  // namespace platform

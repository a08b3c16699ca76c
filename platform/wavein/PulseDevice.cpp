// The sound server's default source as the wave mapper's device (libpulse).
// Placeholder: no server is reached yet.
#include "WaveInCore.h"

namespace platform {
namespace {

class TPulseBackend final : public wavein_detail::TWaveInBackend {
public:
    UINT NumDevs() override { return 0; }
    MMRESULT Open(const WAVEFORMATEX&, const std::shared_ptr<wavein_detail::TOpenDevice>&,
                  std::unique_ptr<wavein_detail::TCaptureSource>*) override {
        return MMSYSERR_NODRIVER;
    }
};

}  // namespace

void UsePulseAudioWaveIn() { wavein_detail::SetBackend(wavein_detail::MakePulseBackend()); }

std::shared_ptr<wavein_detail::TWaveInBackend> wavein_detail::MakePulseBackend() {
    return std::make_shared<TPulseBackend>();
}

}  // namespace platform

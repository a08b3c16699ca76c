// A sound file as the wave mapper's device: libsndfile reads the file,
// libsamplerate converts its rate, and a reader thread per open device
// stores the converted bytes into the queued headers. Without the realtime
// option it waits for a queued header rather than dropping data, so a file
// is delivered as fast as the owner queues headers; with it, no faster than
// a live device would record. The conversion is set out in WaveInBackends.h.
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "WaveInCore.h"

namespace platform {
namespace {

using wavein_detail::TCaptureSource;
using wavein_detail::TOpenDevice;
using namespace std::chrono_literals;

// Frames read from the file per step.
constexpr sf_count_t ReadFrames = 4096;

struct TSndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using TSndFile = std::unique_ptr<SNDFILE, TSndFileCloser>;

struct TSrcDeleter {
    void operator()(SRC_STATE* s) const { src_delete(s); }
};
using TSrc = std::unique_ptr<SRC_STATE, TSrcDeleter>;

// One normalised sample to the opened sample width, rounded (half away
// from zero) and clipped.
inline void Quantise(float x, int bits, std::vector<uint8_t>& out) {
    if (bits == 8) {
        const long v = std::clamp(128L + std::lround(static_cast<double>(x) * 128.0), 0L, 255L);
        out.push_back(static_cast<uint8_t>(v));
    } else {
        const long v = std::clamp(std::lround(static_cast<double>(x) * 32768.0), -32768L, 32767L);
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

// Turns the file into the opened format, a piece at a time.
class TConverter {
public:
    TConverter(TSndFile file, const TSoundFileInfo& info, const WAVEFORMATEX& f)
        : file_(std::move(file)),
          fileChannels_(info.channels),
          outChannels_(f.nChannels),
          bits_(f.wBitsPerSample),
          // A file with the opened channel count keeps its channels; any
          // other is mixed down to mono (and copied to every channel).
          workChannels_(info.channels == f.nChannels ? info.channels : 1),
          ratio_(static_cast<double>(f.nSamplesPerSec) / info.sampleRate),
          left_(SoundFileFrames(info, f.nSamplesPerSec)) {}

    bool Init() {
        if (ratio_ == 1.0) return true;
        int error = 0;
        src_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, workChannels_, &error));
        return src_ != nullptr && src_is_valid_ratio(ratio_);
    }

    // The next piece of converted bytes; empty once every frame was given.
    std::vector<uint8_t> Next() {
        std::vector<uint8_t> out;
        while (out.empty() && left_ > 0) {
            std::vector<float> frames = Produce();
            if (frames.empty() && ended_) {
                // Fewer frames than the file's header promised: the rest is
                // silence, so the count front-ends rely on holds.
                frames.assign(static_cast<std::size_t>(std::min<int64_t>(left_, ReadFrames)) * workChannels_, 0.0f);
            }
            const int64_t n = std::min<int64_t>(left_, static_cast<int64_t>(frames.size() / workChannels_));
            out.reserve(static_cast<std::size_t>(n) * outChannels_ * (bits_ / 8));
            for (int64_t i = 0; i < n; ++i) {
                for (int c = 0; c < outChannels_; ++c) {
                    const float x = frames[static_cast<std::size_t>(i) * workChannels_ +
                                           (workChannels_ == 1 ? 0 : static_cast<std::size_t>(c))];
                    Quantise(x, bits_, out);
                }
            }
            left_ -= n;
        }
        return out;
    }

private:
    // Reads and mixes one step of the file, resampled: frames of
    // workChannels_ samples. Empty at the end (and ended_ set).
    std::vector<float> Produce() {
        std::vector<float> mixed;
        if (!ended_) {
            std::vector<float> raw(static_cast<std::size_t>(ReadFrames) * fileChannels_);
            const sf_count_t got = sf_readf_float(file_.get(), raw.data(), ReadFrames);
            if (got < ReadFrames) ended_ = true;
            if (workChannels_ == fileChannels_) {
                raw.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * fileChannels_);
                mixed = std::move(raw);
            } else {
                mixed.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
                for (std::size_t i = 0; i < mixed.size(); ++i) {
                    double sum = 0;
                    for (int c = 0; c < fileChannels_; ++c) sum += raw[i * fileChannels_ + c];
                    mixed[i] = static_cast<float>(sum / fileChannels_);
                }
            }
        }
        if (!src_) return mixed;
        if (flushed_) return {};

        // Resample all of this step; at the end, drain the converter.
        std::vector<float> out;
        std::size_t used = 0;
        const std::size_t inFrames = mixed.size() / workChannels_;
        std::vector<float> chunk(static_cast<std::size_t>(std::ceil(ReadFrames * ratio_) + 64) * workChannels_);
        for (;;) {
            SRC_DATA d{};
            d.data_in = mixed.data() + used * workChannels_;
            d.input_frames = static_cast<long>(inFrames - used);
            d.data_out = chunk.data();
            d.output_frames = static_cast<long>(chunk.size() / workChannels_);
            d.end_of_input = ended_ ? 1 : 0;
            d.src_ratio = ratio_;
            if (src_process(src_.get(), &d) != 0) {
                flushed_ = true;
                break;
            }
            used += static_cast<std::size_t>(d.input_frames_used);
            out.insert(out.end(), chunk.begin(), chunk.begin() + d.output_frames_gen * workChannels_);
            if (used >= inFrames && (!ended_ || d.output_frames_gen == 0)) {
                if (ended_) flushed_ = true;
                break;
            }
        }
        return out;
    }

    TSndFile file_;
    const int fileChannels_, outChannels_, bits_, workChannels_;
    const double ratio_;
    int64_t left_;  // frames still to give
    TSrc src_;
    bool ended_ = false;    // the file is read to its end
    bool flushed_ = false;  // the resampler gave its last frames
};

class TSoundFileSource final : public TCaptureSource {
public:
    TSoundFileSource(TOpenDevice* device, std::unique_ptr<TConverter> converter, bool realtime)
        : device_(device), converter_(std::move(converter)), realtime_(realtime) {
        reader_ = std::thread([this] { Read(); });
    }
    ~TSoundFileSource() override { Close(); }

    MMRESULT Start() override {
        repace_ = true;
        device_->Wake();
        return MMSYSERR_NOERROR;
    }
    void Stop() override {}
    void Close() override {
        stop_ = true;
        device_->Wake();
        if (reader_.joinable()) reader_.join();
    }

private:
    // The reader thread.
    void Read() {
        const auto stopped = [this] { return stop_.load(); };
        const WAVEFORMATEX& f = device_->Format();
        const double bytesPerSecond = static_cast<double>(f.nSamplesPerSec) * f.nBlockAlign;
        std::vector<uint8_t> piece;
        std::size_t at = 0;
        auto paceStart = std::chrono::steady_clock::now();
        uint64_t paced = 0;  // bytes stored since paceStart
        while (!stop_) {
            if (at == piece.size()) {
                piece = converter_->Next();
                at = 0;
                if (piece.empty()) break;  // the whole file was given
            }
            if (device_->Space() == 0) {
                device_->WaitForSpace(stopped, 200ms);
                continue;
            }
            std::size_t allowed = piece.size() - at;
            if (realtime_) {
                if (repace_.exchange(false)) {
                    paceStart = std::chrono::steady_clock::now();
                    paced = 0;
                }
                const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart).count() *
                                   bytesPerSecond;
                const auto dueBytes = static_cast<uint64_t>(due) / f.nBlockAlign * f.nBlockAlign;
                if (dueBytes <= paced) {
                    device_->Sleep(stopped, 10ms);
                    continue;
                }
                allowed = std::min<std::size_t>(allowed, dueBytes - paced);
            }
            const std::size_t stored = device_->Store(piece.data() + at, allowed);
            at += stored;
            paced += stored;
        }
    }

    TOpenDevice* const device_;  // owns this source
    std::unique_ptr<TConverter> converter_;
    const bool realtime_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> repace_{true};  // restart the pace (a start)
    std::thread reader_;
};

class TSoundFileBackend final : public wavein_detail::TWaveInBackend {
public:
    TSoundFileBackend(std::string path, bool realtime, TSoundFileInfo info)
        : path_(std::move(path)), realtime_(realtime), info_(std::move(info)) {}

    UINT NumDevs() override { return 1; }

    // The one device is named by the file's name, without its folders.
    MMRESULT DevCaps(UINT id, TDeviceCaps* caps) override {
        if (id != WAVE_MAPPER && id != 0) return MMSYSERR_BADDEVICEID;
        const std::size_t slash = path_.find_last_of('/');
        *caps = {slash == std::string::npos ? path_ : path_.substr(slash + 1),
                 static_cast<WORD>(std::clamp(info_.channels, 1, 0xFFFF))};
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(const WAVEFORMATEX& format, const std::shared_ptr<TOpenDevice>& device,
                  std::unique_ptr<TCaptureSource>* source) override {
        SF_INFO sfinfo{};
        TSndFile file(sf_open(path_.c_str(), SFM_READ, &sfinfo));
        if (!file) return MMSYSERR_NODRIVER;  // gone since it was chosen
        TSoundFileInfo info = info_;
        info.frames = sfinfo.frames;
        info.sampleRate = sfinfo.samplerate;
        info.channels = sfinfo.channels;
        if (info.sampleRate <= 0 || info.channels <= 0) return MMSYSERR_NODRIVER;
        auto converter = std::make_unique<TConverter>(std::move(file), info, format);
        if (!converter->Init()) return WAVERR_BADFORMAT;
        *source = std::make_unique<TSoundFileSource>(device.get(), std::move(converter), realtime_);
        return MMSYSERR_NOERROR;
    }

private:
    const std::string path_;
    const bool realtime_;
    const TSoundFileInfo info_;
};

}  // namespace

bool InspectSoundFile(const std::string& path, TSoundFileInfo* info, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    SF_INFO sfinfo{};
    TSndFile file(sf_open(path.c_str(), SFM_READ, &sfinfo));
    if (!file) return fail(sf_strerror(nullptr));
    if (sfinfo.samplerate <= 0 || sfinfo.channels <= 0) return fail("not a sound file libsndfile can read");
    if (sfinfo.frames <= 0) return fail("the file holds no sound");
    SF_FORMAT_INFO format{};
    format.format = sfinfo.format & SF_FORMAT_TYPEMASK;
    std::string name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name) name = format.name;
    if (info) *info = {sfinfo.frames, sfinfo.samplerate, sfinfo.channels, name};
    return true;
}

int64_t SoundFileFrames(const TSoundFileInfo& info, uint32_t sampleRate) {
    if (info.sampleRate <= 0 || info.frames <= 0) return 0;
    return info.frames * static_cast<int64_t>(sampleRate) / info.sampleRate;
}

bool UseSoundFileWaveIn(const std::string& path, bool realtime, std::string* error) {
    TSoundFileInfo info;
    if (!InspectSoundFile(path, &info, error)) return false;
    wavein_detail::SetBackend(std::make_shared<TSoundFileBackend>(path, realtime, info));
    return true;
}

}  // namespace platform

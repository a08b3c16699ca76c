// A sound file as the wave mapper's device: libsndfile reads the file,
// libsoxr converts its rate, and a reader thread per open device stores the
// converted bytes into the queued headers and hands the file's own frames to
// the taps on it (SoundFileTap.h), in step with those bytes. The file is opened
// once, when it is chosen, and every device reads through that handle, so
// pipes work. Without the realtime option the reader waits for a queued
// header rather than dropping data, so a file is delivered as fast as the
// owner queues headers; with it, no faster than a live device would record.
// The device delivers what the decoder really returns and then announces
// the end of the data. The conversion is set out in WaveInBackends.h.
//
// A file that is not a regular one (a pipe, a named pipe, standard input
// from a pipe) reaches libsndfile through a relay: a thread of its own
// copies it into a socket that libsndfile reads, so that a reader left
// waiting by a writer that stalls can be let go (the relay ends the socket's
// stream); a read from the pipe itself could not be interrupted.
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/wavein/SoundFileHeader.h"
#include "platform/wavein/SoundFileTap.h"
#include "platform/wavein/WaveInCore.h"

namespace platform {
namespace {

using wavein_detail::TCaptureSource;
using wavein_detail::TOpenDevice;
using namespace std::chrono_literals;

// Frames read from the file per step.
constexpr sf_count_t ReadFrames = 4096;
// How long a closing device waits for its reader to finish the read it is
// in before the stream is cut: a stream that flows gives the rest of one
// step well within it; one whose writer stalled would never.
constexpr auto StopGrace = 250ms;
// Bytes the relay moves per read of the pipe.
constexpr std::size_t RelayChunk = 16384;
// A rate is changed by a factor of at most this, either way: libsoxr takes
// more, but its filters and the work per converted frame grow with the
// factor, and no sound file needs it.
constexpr uint32_t MaxRateFactor = 256;
const std::string StandardInputName = "standard input";

struct TSndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using TSndFile = std::unique_ptr<SNDFILE, TSndFileCloser>;

struct TSoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using TSoxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, TSoxrDeleter>;

// A file descriptor, closed when it goes.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Copies the stream `source` (which stays the caller's) into a socket on a
// thread of its own until the stream ends or Cut() is called; either way
// the socket's reader then sees the end, after what was copied. libsndfile
// reads the socket as it would a pipe. The thread runs detached on a state
// it shares with the relay: the input it serves may stay selected until
// the process ends, and the relay, when it goes, waits for the thread to
// have let go of the source.
class TStreamRelay {
public:
    // False with errno set when the socket or the thread cannot be made.
    bool Start(int source) {
        auto state = std::make_shared<TState>();
        state->source = source;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        state->readEnd = TFd(pair[0]);
        state->writeEnd = TFd(pair[1]);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        state->wakeRead = TFd(wake[0]);
        state->wakeWrite = TFd(wake[1]);
        try {
            std::thread([state] { Run(*state); }).detach();
        } catch (const std::system_error& e) {
            errno = e.code().value();
            return false;
        }
        state_ = std::move(state);
        return true;
    }
    ~TStreamRelay() {
        if (!state_) return;
        Cut();
        std::unique_lock lock(state_->m);
        state_->cv.wait(lock, [this] { return state_->ended; });
    }

    // The end libsndfile reads.
    int ReadEnd() const { return state_->readEnd.Get(); }
    // Any thread. Ends the copy at once: the reader gets what was copied,
    // then the end of the stream, however the writer stalls.
    void Cut() const {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(state_->wakeWrite.Get(), &byte, 1);
    }
    // Any thread. The errno of a read of the stream that failed, 0 when none.
    int Error() const { return state_->error; }

private:
    struct TState {
        int source = -1;
        TFd readEnd, writeEnd;    // the socket: libsndfile's end, the relay's end
        TFd wakeRead, wakeWrite;  // a cut's byte
        std::atomic<int> error{0};
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;  // the thread is done with the source (under m)
    };

    // Relay thread. Waits for the stream (or the socket's room) and for a
    // cut at once.
    static void Run(TState& state) {
        std::vector<char> chunk(RelayChunk);
        while (WaitFor(state, state.source, POLLIN)) {
            const ssize_t n = ::read(state.source, chunk.data(), chunk.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) state.error = errno;
            if (n <= 0) break;
            if (!Pass(state, chunk.data(), static_cast<std::size_t>(n))) break;
        }
        ::shutdown(state.writeEnd.Get(), SHUT_WR);
        std::lock_guard lock(state.m);
        state.ended = true;
        state.cv.notify_all();
    }
    // Relay thread. Writes all of the chunk to the socket; false once cut,
    // or when nobody reads the socket any more.
    static bool Pass(TState& state, const char* data, std::size_t n) {
        while (n > 0) {
            if (!WaitFor(state, state.writeEnd.Get(), POLLOUT)) return false;
            const ssize_t sent = ::send(state.writeEnd.Get(), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (sent <= 0) return false;
            data += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    // Relay thread. True once `fd` is ready for `events` (or has hung up),
    // false once cut.
    static bool WaitFor(TState& state, int fd, short events) {
        for (;;) {
            pollfd p[2] = {{fd, events, 0}, {state.wakeRead.Get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                state.error = errno;
                return false;
            }
            if (p[1].revents != 0) return false;
            if (p[0].revents != 0) return true;
        }
    }

    std::shared_ptr<TState> state_;
};

// GCC's 128-bit integer; __extension__ marks it as the one use of an
// extension here (ISO C++ has no 128-bit type).
__extension__ typedef __int128 TInt128;

// floor(frames * toRate / fromRate) in 128 bits, so that no length a header
// can announce overflows; at most INT64_MAX.
int64_t ConvertedFrames(int64_t frames, int64_t fromRate, int64_t toRate) {
    if (frames <= 0 || fromRate <= 0 || toRate <= 0) return 0;
    const TInt128 n = static_cast<TInt128>(frames) * toRate / fromRate;
    return n > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n);
}

// One normalised sample to the opened sample width: NaN is silence, the
// rails take everything at or beyond full scale (infinities included), and
// the rest is rounded half away from zero. Clamping before rounding keeps
// lround within range for any float.
inline void Quantise(float x, int bits, std::vector<uint8_t>& out) {
    if (bits == 8) {
        constexpr double FullScale = 128.0;
        const double v = std::isnan(x) ? 0.0 : std::clamp(x * FullScale, -FullScale, FullScale - 1);
        out.push_back(static_cast<uint8_t>(128L + std::lround(v)));
    } else {
        constexpr double FullScale = 32768.0;
        const double v = std::isnan(x) ? 0.0 : std::clamp(x * FullScale, -FullScale, FullScale - 1);
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

// What the sinc filter may take: one NaN or infinity would spread across
// every output frame its taps reach. NaN becomes silence, an infinity full
// scale of its sign; finite samples beyond full scale stay (their sums are
// taken in double precision and clipped by the quantiser).
inline float Finite(float x) {
    if (std::isnan(x)) return 0.0f;
    if (std::isinf(x)) return std::copysign(1.0f, x);
    return x;
}

// The file's own resolution in bits, from libsndfile's subformat: what
// PCM stores, 32 for the float formats and the lossy codecs (decoded as
// float), 64 for double, 8 for the companded telephone formats, else 16.
int SourceBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 16;
    }
}

// The one open handle of the chosen file, shared by the backend and the
// device that is open on it. Declared in the order of their making, so that
// libsndfile lets go of the relay's socket before the relay goes, and the
// relay of the file before that is closed.
struct TSoundInput {
    TFd own;                              // the file opened by name (not standard input)
    std::unique_ptr<TStreamRelay> relay;  // a stream that is not a regular file
    TSndFile file;
    TSoundFileInfo info;
    bool seekable = false;
    int sourceBits = 16;             // the file's own resolution (SourceBits)
    std::atomic<bool> inUse{false};  // a device holds the handle
    bool touched = false;            // a device has read from it (the holder's only)
    // The taps on the file, in the order they attached.
    std::mutex tapMutex;
    std::vector<std::shared_ptr<wavein_detail::TSoundFileTapSink>> taps;  // under tapMutex

    // Reader thread. Fragments to every tap, through the notifier of
    // `device`, so that they keep their place among the device's
    // notifications.
    void PostToTaps(TOpenDevice& device, const std::shared_ptr<const wavein_detail::TTapFragments>& fragments) {
        std::lock_guard lock(tapMutex);
        for (const auto& tap : taps) device.PostTask([tap, fragments] { tap->Fragments(fragments); });
    }
    // Any thread.
    bool Tapped() {
        std::lock_guard lock(tapMutex);
        return !taps.empty();
    }
};

// Any thread. Opens `path` ("-": standard input) and reads its header into
// *input; false with "<name>: <reason>" in *error.
bool OpenSoundInput(const std::string& path, TSoundInput* input, std::string* error) {
    const bool standardInput = path == StandardInputPath;
    const std::string name = standardInput ? StandardInputName : path;
    auto fail = [&](const std::string& why) {
        if (error) *error = name + ": " + why;
        return false;
    };
    if (standardInput && isatty(STDIN_FILENO) == 1) return fail("a terminal, not a sound file");
    // Opened by its name's bytes as they are. A named pipe waits here for
    // its writer.
    TFd own;
    if (!standardInput) {
        own = TFd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (own.Get() < 0) return fail(std::strerror(errno));
    }
    const int fd = standardInput ? STDIN_FILENO : own.Get();
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(status.st_mode)) return fail(std::strerror(EISDIR));
    std::unique_ptr<TStreamRelay> relay;
    if (!S_ISREG(status.st_mode)) {
        relay = std::make_unique<TStreamRelay>();
        if (!relay->Start(fd)) return fail(std::strerror(errno));
    }
    SF_INFO sfinfo{};
    TSndFile file(sf_open_fd(relay ? relay->ReadEnd() : fd, SFM_READ, &sfinfo, SF_FALSE));
    if (!file) return fail(sf_strerror(nullptr));
    if (sfinfo.samplerate <= 0 || sfinfo.channels <= 0) return fail("not a sound file libsndfile can read");
    // libsndfile's mark for a length it does not know; a stream's header is
    // written before its length is known (sox, for one, writes 2^30 frames).
    const bool lengthKnown = sfinfo.frames != SF_COUNT_MAX && sfinfo.seekable;
    if (lengthKnown && sfinfo.frames <= 0) return fail("the file holds no sound");
    // libsndfile counts what the file holds; the header may announce more.
    int64_t announced = sfinfo.frames;
    if (lengthKnown)
        if (const std::optional<int64_t> header = wavein_detail::AnnouncedFrames(fd, sfinfo))
            announced = std::max<int64_t>(announced, *header);
    SF_FORMAT_INFO format{};
    format.format = sfinfo.format & SF_FORMAT_TYPEMASK;
    std::string formatName;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name) formatName = format.name;
    input->own = std::move(own);
    input->relay = std::move(relay);
    input->file = std::move(file);
    input->info = {name, announced, lengthKnown, sfinfo.samplerate, sfinfo.channels, formatName};
    input->seekable = sfinfo.seekable != 0;
    input->sourceBits = SourceBits(sfinfo.format);
    return true;
}

// A device's hold on the input: taken at its open, given back when its
// converter goes.
class TInputLease {
public:
    // False when another device holds the input.
    static bool Take(std::shared_ptr<TSoundInput> input, TInputLease* lease) {
        if (input->inUse.exchange(true)) return false;
        lease->input_ = std::move(input);
        return true;
    }
    TInputLease() = default;
    TInputLease(TInputLease&& other) noexcept = default;
    TInputLease& operator=(TInputLease&&) = delete;
    ~TInputLease() {
        if (input_) input_->inUse = false;
    }

    TSoundInput& operator*() const { return *input_; }
    TSoundInput* operator->() const { return input_.get(); }

    // Back to the first frame: true when the file is there now (it was
    // never read, or it could be rewound).
    bool Rewind() const {
        if (!input_->touched) return true;
        return input_->seekable && sf_seek(input_->file.get(), 0, SEEK_SET) == 0;
    }

private:
    std::shared_ptr<TSoundInput> input_;
};

// Turns the file into the opened format, a piece at a time, and keeps the
// file's own frames, mixed down to mono, for the taps.
class TConverter {
public:
    TConverter(TInputLease input, const WAVEFORMATEX& f, bool fromStart)
        : input_(std::move(input)),
          fileChannels_(input_->info.channels),
          outChannels_(f.nChannels),
          bits_(f.wBitsPerSample),
          // A file with the opened channel count keeps its channels; any
          // other is mixed down to mono (and copied to every channel).
          workChannels_(input_->info.channels == f.nChannels ? input_->info.channels : 1),
          fileRate_(input_->info.sampleRate),
          openRate_(f.nSamplesPerSec),
          ratio_(static_cast<double>(f.nSamplesPerSec) / input_->info.sampleRate),
          // Only a file read from its first frame can fall short of its header.
          announced_(fromStart && input_->info.lengthKnown ? input_->info.frames : -1) {}

    // False when the rates lie more than MaxRateFactor apart, or libsoxr
    // cannot convert them.
    bool Init() {
        if (ratio_ == 1.0) return true;
        if (ratio_ > MaxRateFactor || ratio_ < 1.0 / MaxRateFactor) return false;
        // The very high quality recipe: flat to 91 % of the lower rate's
        // Nyquist frequency and more than 170 dB of stopband (libsoxr's
        // 28-bit precision), linear phase, so that a tone keeps its place.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_.reset(soxr_create(static_cast<double>(fileRate_), static_cast<double>(openRate_),
                                static_cast<unsigned>(workChannels_), &error, &io, &quality, &runtime));
        return soxr_ != nullptr && error == nullptr;
    }

    int64_t FileRate() const { return fileRate_; }
    int64_t OpenRate() const { return openRate_; }

    // Reader thread. The next piece of converted bytes; empty once every
    // frame was given. The frames decoded meanwhile are appended to *mono,
    // mixed down to mono (NaN as 0, infinities at full scale).
    std::vector<uint8_t> Next(std::vector<float>* mono) {
        std::vector<uint8_t> out;
        while (out.empty() && !done_) {
            std::vector<float> frames = Produce(mono);
            int64_t n = static_cast<int64_t>(frames.size() / workChannels_);
            if (drained_) {
                // Everything is in, so the count is known now.
                n = std::clamp<int64_t>(ConvertedFrames(read_, fileRate_, openRate_) - given_, 0, n);
                done_ = true;
            }
            out.reserve(static_cast<std::size_t>(n) * outChannels_ * (bits_ / 8));
            for (int64_t i = 0; i < n; ++i) {
                for (int c = 0; c < outChannels_; ++c) {
                    const float x = frames[static_cast<std::size_t>(i) * workChannels_ +
                                           (workChannels_ == 1 ? 0 : static_cast<std::size_t>(c))];
                    Quantise(x, bits_, out);
                }
            }
            given_ += n;
        }
        return out;
    }

    // Reader thread. The file was read to its end: every frame it gives was
    // appended to the mono frames.
    bool Ended() const { return ended_; }

    // Any thread. Ends a stream that comes through the relay at once, so
    // that a read waiting on it returns; a regular file has nothing to cut.
    void Cut() const {
        if (input_->relay) input_->relay->Cut();
    }

    // Reader thread. Fragments of mono frames to the taps on the file.
    void PostToTaps(TOpenDevice& device, const std::shared_ptr<const wavein_detail::TTapFragments>& fragments) const {
        input_->PostToTaps(device, fragments);
    }
    bool Tapped() const { return input_->Tapped(); }

    // Reader thread, once Next gave its last piece: what the end's
    // announcement says, empty when the file ended as expected.
    std::string EndNote() const {
        SNDFILE* file = input_->file.get();
        const std::string& name = input_->info.name;
        if (!soxrError_.empty())
            return name + ": converting the sample rate failed after " + std::to_string(read_) + " frames (" +
                   soxrError_ + ")";
        bool failed = sf_error(file) != SF_ERR_NO_ERROR;
        std::string reason = failed ? std::string(" (") + sf_strerror(file) + ")" : std::string();
        if (const int relayError = input_->relay ? input_->relay->Error() : 0; !failed && relayError != 0) {
            failed = true;
            reason = std::string(" (") + std::strerror(relayError) + ")";
        }
        if (announced_ >= 0 && read_ < announced_)
            return name + ": the file ended early, after " + std::to_string(read_) + " of the " +
                   std::to_string(announced_) + " frames its header announces" + reason;
        if (failed) return name + ": reading stopped after " + std::to_string(read_) + " frames" + reason;
        return {};
    }

private:
    // Reads and mixes one step of the file, resampled: frames of
    // workChannels_ samples. At the end of the file (a read that gives
    // nothing) ended_ is set; drained_ once the resampler gave its last.
    std::vector<float> Produce(std::vector<float>* mono) {
        std::vector<float> mixed;
        if (!ended_) {
            raw_.resize(static_cast<std::size_t>(ReadFrames) * fileChannels_);
            const sf_count_t got = std::max<sf_count_t>(sf_readf_float(input_->file.get(), raw_.data(), ReadFrames), 0);
            input_->touched = true;
            if (got == 0) ended_ = true;
            read_ += got;
            const auto frames = static_cast<std::size_t>(got);
            mixed.resize(frames * workChannels_);
            if (workChannels_ == fileChannels_) {
                std::copy_n(raw_.begin(), mixed.size(), mixed.begin());
            } else {
                for (std::size_t i = 0; i < frames; ++i) mixed[i] = MixFrame(i);
            }
            const std::size_t at = mono->size();
            mono->resize(at + frames);
            for (std::size_t i = 0; i < frames; ++i)
                (*mono)[at + i] = Finite(workChannels_ == 1 ? mixed[i] : MixFrame(i));
        }
        if (!soxr_) {
            drained_ = ended_;
            return mixed;
        }
        if (drained_) return {};
        for (float& x : mixed) x = Finite(x);

        // Resample all of this step; at the end, drain the converter (a null
        // input tells libsoxr that no more comes).
        std::vector<float> out;
        std::size_t used = 0;
        const std::size_t inFrames = mixed.size() / workChannels_;
        chunk_.resize(static_cast<std::size_t>(std::ceil(ReadFrames * ratio_) + 64) * workChannels_);
        const std::size_t chunkFrames = chunk_.size() / workChannels_;
        for (;;) {
            std::size_t taken = 0, made = 0;
            const soxr_error_t error =
                ended_ ? soxr_process(soxr_.get(), nullptr, 0, nullptr, chunk_.data(), chunkFrames, &made)
                       : soxr_process(soxr_.get(), mixed.data() + used * workChannels_, inFrames - used, &taken,
                                      chunk_.data(), chunkFrames, &made);
            if (error != nullptr) {
                soxrError_ = error;
                ended_ = drained_ = true;
                break;
            }
            used += taken;
            out.insert(out.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(made * workChannels_));
            if (ended_ && made == 0) {
                drained_ = true;
                break;
            }
            if (!ended_ && used >= inFrames && made < chunkFrames) break;
        }
        return out;
    }

    // The mean of frame i's channels in the step just read.
    float MixFrame(std::size_t i) const {
        double sum = 0;
        for (int c = 0; c < fileChannels_; ++c) sum += raw_[i * fileChannels_ + c];
        return static_cast<float>(sum / fileChannels_);
    }

    TInputLease input_;
    const int fileChannels_, outChannels_, bits_, workChannels_;
    const int64_t fileRate_, openRate_;
    const double ratio_;
    const int64_t announced_;  // frames the header promises from here, -1: none
    TSoxr soxr_;
    std::vector<float> raw_, chunk_;  // working storage of one step
    int64_t read_ = 0;                // frames decoded from the file
    int64_t given_ = 0;               // frames given out
    bool ended_ = false;              // the file is read to its end
    bool drained_ = false;            // and the resampler gave its last frames
    bool done_ = false;               // every frame was given
    std::string soxrError_;           // libsoxr's reason, when it failed
};

// The file's own frames of one device on their way to the taps: cut into
// fragments on a fixed grid (SoundFileTapFragmentMs of the file, counted
// from the device's first frame), each given out before any converted frame
// whose source frame it holds is stored. A converted frame j stands for the
// file's frame floor(j * fileRate / openRate). So the taps get the same
// fragments, in the same order against the headers' WIM_DATA, in every run.
// The fragments given out are posted together (one task on the notifier,
// one on the owner's queue) when the reader is about to complete a header,
// to wait, or to end, or at once when `eager` (realtime pacing): a file read
// as fast as it goes is not held up by two thread hand-overs per fragment.
class TTapFeed {
public:
    TTapFeed(int64_t fileRate, int64_t openRate, TOpenDevice& device, bool eager)
        : device_(device),
          fileRate_(fileRate),
          openRate_(openRate),
          fragment_(std::max<int64_t>(1, fileRate * SoundFileTapFragmentMs / 1000)),
          eager_(eager) {}

    // Decoded frames to pass on, in order.
    std::vector<float>& Pending() { return frames_; }

    // True when converted frame `frame` may be stored: its source frame was
    // given out.
    bool Covers(int64_t frame) const { return ConvertedFrames(frame, openRate_, fileRate_) < given_; }
    // Converted frames from `frame` on that may be stored now.
    int64_t CoveredFrom(int64_t frame) const {
        const TInt128 end = (static_cast<TInt128>(given_) * openRate_ + fileRate_ - 1) / fileRate_;
        return std::max<int64_t>(0, static_cast<int64_t>(end) - frame);
    }

    // Gives out the next fragment when all its frames are decoded, or what
    // is left once the file has ended; false when there is nothing to give
    // yet. Nothing is kept for the taps while there are none.
    bool GiveNext(const TConverter& converter) {
        const int64_t n = NextFragment(converter);
        if (n == 0) return false;
        if (converter.Tapped()) {
            if (!batch_) batch_ = std::make_shared<wavein_detail::TTapFragments>();
            batch_->emplace_back(frames_.begin() + static_cast<std::ptrdiff_t>(at_),
                                 frames_.begin() + static_cast<std::ptrdiff_t>(at_) + n);
        }
        at_ += static_cast<std::size_t>(n);
        given_ += n;
        if (at_ * 2 >= frames_.size()) {
            frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        if (eager_) Post(converter);
        return true;
    }

    // True when the next fragment can be given out.
    bool Ready(const TConverter& converter) const { return NextFragment(converter) > 0; }

    // Posts the fragments given out so far.
    void Post(const TConverter& converter) {
        if (!batch_) return;
        converter.PostToTaps(device_, batch_);
        batch_.reset();
    }

private:
    int64_t NextFragment(const TConverter& converter) const {
        const auto left = static_cast<int64_t>(frames_.size() - at_);
        return left >= fragment_ ? fragment_ : (converter.Ended() ? left : 0);
    }

    TOpenDevice& device_;
    const int64_t fileRate_, openRate_, fragment_;
    const bool eager_;
    std::vector<float> frames_;  // decoded, from at_ on not yet given out
    std::size_t at_ = 0;
    int64_t given_ = 0;                                    // frames given out since the device's first
    std::shared_ptr<wavein_detail::TTapFragments> batch_;  // given out, not yet posted
};

class TSoundFileSource final : public TCaptureSource {
public:
    TSoundFileSource(TOpenDevice* device, std::unique_ptr<TConverter> converter, bool realtime)
        : device_(device), converter_(std::move(converter)), realtime_(realtime) {
        reader_ = std::thread([this] {
            Read();
            std::lock_guard lock(doneMutex_);
            readerDone_ = true;
            doneCv_.notify_all();
        });
    }
    ~TSoundFileSource() override { Close(); }

    MMRESULT Start() override {
        repace_ = true;
        device_->Wake();
        return MMSYSERR_NOERROR;
    }
    void Stop() override {}
    // A reader still in a read after StopGrace waits on a stream that has
    // stalled: the stream is cut (what it still holds is not read by a later
    // device either), so that the close never waits for its writer.
    void Close() override {
        stop_ = true;
        device_->Wake();
        if (!reader_.joinable()) return;
        {
            std::unique_lock lock(doneMutex_);
            if (!doneCv_.wait_for(lock, StopGrace, [this] { return readerDone_; })) converter_->Cut();
        }
        reader_.join();
    }

private:
    // The reader thread.
    void Read() {
        const auto stopped = [this] { return stop_.load(); };
        const WAVEFORMATEX& f = device_->Format();
        const double bytesPerSecond = static_cast<double>(f.nSamplesPerSec) * f.nBlockAlign;
        TTapFeed feed(converter_->FileRate(), converter_->OpenRate(), *device_, realtime_);
        std::vector<uint8_t> piece;  // converted bytes, from `at` on not yet stored
        std::size_t at = 0;
        uint64_t storedBytes = 0;  // converted bytes stored so far
        bool converted = false;    // the converter gave its last piece
        auto paceStart = std::chrono::steady_clock::now();
        uint64_t paced = 0;  // bytes stored since paceStart
        while (!stop_) {
            // The taps get the fragment with the next frame's source before
            // that frame is stored, once the device takes data; when the
            // fragment is not all decoded yet, the converter goes on.
            const auto frame = static_cast<int64_t>(storedBytes / f.nBlockAlign);
            const bool fetch = at == piece.size() || (!feed.Covers(frame) && !feed.Ready(*converter_));
            if (fetch && converted && at == piece.size()) break;  // the whole file was given
            if (fetch && !converted) {
                std::vector<uint8_t> more = converter_->Next(&feed.Pending());
                if (more.empty()) {
                    converted = true;
                } else {
                    piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(at));
                    at = 0;
                    piece.insert(piece.end(), more.begin(), more.end());
                }
                continue;
            }
            const std::size_t room = device_->FrontRoom();
            if (room == 0) {
                feed.Post(*converter_);
                device_->WaitForSpace(stopped, 200ms);
                continue;
            }
            if (!feed.Covers(frame) && feed.GiveNext(*converter_)) continue;
            const int64_t covered = feed.CoveredFrom(frame);
            // One header at a time: the taps' fragments go out before the
            // store that completes it.
            std::size_t allowed = std::min(piece.size() - at, room);
            if (covered > 0)
                allowed = std::min<std::size_t>(
                    allowed, static_cast<std::size_t>(covered) * f.nBlockAlign - storedBytes % f.nBlockAlign);
            if (realtime_) {
                if (repace_.exchange(false)) {
                    paceStart = std::chrono::steady_clock::now();
                    paced = 0;
                }
                const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart).count() *
                                   bytesPerSecond;
                const auto dueBytes = static_cast<uint64_t>(due) / f.nBlockAlign * f.nBlockAlign;
                if (dueBytes <= paced) {
                    feed.Post(*converter_);
                    device_->Sleep(stopped, 10ms);
                    continue;
                }
                allowed = std::min<std::size_t>(allowed, dueBytes - paced);
            }
            if (allowed == room) feed.Post(*converter_);
            const std::size_t stored = device_->Store(piece.data() + at, allowed);
            at += stored;
            paced += stored;
            storedBytes += stored;
        }
        // The end is announced to a started device, as data would be; the
        // file's frames past the last converted one go to the taps first.
        while (!stop_ && !device_->Started()) device_->WaitForSpace(stopped, 200ms);
        while (!stop_ && converted && feed.GiveNext(*converter_)) {
        }
        if (!stop_) feed.Post(*converter_);
        if (!stop_) device_->EndOfData(converter_->EndNote());
    }

    TOpenDevice* const device_;  // owns this source
    std::unique_ptr<TConverter> converter_;
    const bool realtime_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> repace_{true};  // restart the pace (a start)
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    bool readerDone_ = false;  // the reader returned (under doneMutex_)
    std::thread reader_;
};

class TSoundFileBackend final : public wavein_detail::TWaveInBackend {
public:
    TSoundFileBackend(std::shared_ptr<TSoundInput> input, bool realtime)
        : input_(std::move(input)), realtime_(realtime) {}

    UINT NumDevs() override { return 1; }

    // The one device is named by the file's name, without its folders.
    MMRESULT DevCaps(UINT id, TDeviceCaps* caps) override {
        if (id != WAVE_MAPPER && id != 0) return MMSYSERR_BADDEVICEID;
        const std::string& name = input_->info.name;
        const std::size_t slash = name.find_last_of('/');
        *caps = {slash == std::string::npos ? name : name.substr(slash + 1),
                 static_cast<WORD>(std::clamp(input_->info.channels, 1, 0xFFFF))};
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(const WAVEFORMATEX& format, const std::shared_ptr<TOpenDevice>& device,
                  std::unique_ptr<TCaptureSource>* source) override {
        TInputLease lease;
        if (!TInputLease::Take(input_, &lease)) return MMSYSERR_ALLOCATED;
        const bool fromStart = lease.Rewind();
        auto converter = std::make_unique<TConverter>(std::move(lease), format, fromStart);
        if (!converter->Init()) return WAVERR_BADFORMAT;
        *source = std::make_unique<TSoundFileSource>(device.get(), std::move(converter), realtime_);
        return MMSYSERR_NOERROR;
    }

    const std::shared_ptr<TSoundInput>& Input() const { return input_; }

private:
    const std::shared_ptr<TSoundInput> input_;
    const bool realtime_;
};

// A tap's place on the input: taken from the list when it goes.
class TFileTapLink final : public wavein_detail::TSoundFileTapLink {
public:
    TFileTapLink(const std::shared_ptr<TSoundInput>& input, std::shared_ptr<wavein_detail::TSoundFileTapSink> sink)
        : input_(input), sink_(std::move(sink)) {
        std::lock_guard lock(input->tapMutex);
        input->taps.push_back(sink_);
    }
    ~TFileTapLink() override {
        const std::shared_ptr<TSoundInput> input = input_.lock();
        if (!input) return;
        std::lock_guard lock(input->tapMutex);
        std::erase(input->taps, sink_);
    }
    TFileTapLink(const TFileTapLink&) = delete;
    TFileTapLink& operator=(const TFileTapLink&) = delete;

private:
    const std::weak_ptr<TSoundInput> input_;  // the file may be let go first
    const std::shared_ptr<wavein_detail::TSoundFileTapSink> sink_;
};

}  // namespace

namespace wavein_detail {

std::unique_ptr<TSoundFileTapLink> AttachSoundFileTap(std::shared_ptr<TSoundFileTapSink> sink, TTapFormat* format,
                                                      std::string* error) {
    const auto backend = std::dynamic_pointer_cast<TSoundFileBackend>(CurrentBackend());
    if (!backend) {
        if (error) *error = "no sound file is the recording input";
        return nullptr;
    }
    const std::shared_ptr<TSoundInput>& input = backend->Input();
    *format = {static_cast<uint32_t>(input->info.sampleRate), input->sourceBits, input->info.name};
    return std::make_unique<TFileTapLink>(input, std::move(sink));
}

}  // namespace wavein_detail

bool InspectSoundFile(const std::string& path, TSoundFileInfo* info, std::string* error) {
    TSoundInput input;
    if (!OpenSoundInput(path, &input, error)) return false;
    if (info) *info = input.info;
    return true;
}

std::optional<int64_t> SoundFileFrames(const TSoundFileInfo& info, uint32_t sampleRate) {
    if (!info.lengthKnown) return std::nullopt;
    return ConvertedFrames(info.frames, info.sampleRate, sampleRate);
}

TSoundFileRates SoundFileRates(uint32_t sampleRate) {
    return {(sampleRate + MaxRateFactor - 1) / MaxRateFactor, uint64_t{sampleRate} * MaxRateFactor};
}

bool CheckSoundFileRate(const TSoundFileInfo& info, uint32_t sampleRate, std::string* error) {
    const TSoundFileRates rates = SoundFileRates(sampleRate);
    const std::string rate = std::to_string(info.sampleRate);
    std::string why;
    if (info.sampleRate < 0 || static_cast<uint64_t>(info.sampleRate) < rates.lowestHz)
        why = "too low; the lowest rate accepted is " + std::to_string(rates.lowestHz) + " Hz";
    else if (static_cast<uint64_t>(info.sampleRate) > rates.highestHz)
        why = "too high; the highest rate accepted is " + std::to_string(rates.highestHz) + " Hz";
    if (why.empty()) return true;
    if (error) *error = info.name + ": the sample rate of " + rate + " Hz is " + why;
    return false;
}

bool UseSoundFileWaveIn(const std::string& path, bool realtime, std::string* error, TSoundFileInfo* info) {
    auto input = std::make_shared<TSoundInput>();
    if (!OpenSoundInput(path, input.get(), error)) return false;
    if (info) *info = input->info;
    wavein_detail::SetBackend(std::make_shared<TSoundFileBackend>(std::move(input), realtime));
    return true;
}

}  // namespace platform

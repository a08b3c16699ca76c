// Helpers for the device tests: a notification procedure that collects what
// the layer announces (with arrival times), a ring of headers, and a tone
// frequency estimate from a recorded buffer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WaveIn.h"
#include "platform/wavein/WaveInBackends.h"

namespace wavein_test {

// Collects the notifications of the devices it opened (WIM_OPEN left out).
class TCollector {
public:
    struct TEvent {
        UINT msg = 0;
        DWORD_PTR param1 = 0;
        WAVEHDR* header = nullptr;  // WIM_DATA
        DWORD bytes = 0;            // its dwBytesRecorded on arrival
        std::chrono::steady_clock::time_point when;
        bool timing = false;  // the layer told when its last sample was captured
        std::chrono::steady_clock::time_point lastSample;
        bool hasNote = false;  // WIM_ENDOFDATA came with a text
        std::string note;      // that text
    };

    MMRESULT Open(HWAVEIN* h, const WAVEFORMATEX& f) {
        return waveInOpen(h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Proc), reinterpret_cast<DWORD_PTR>(this),
                          CALLBACK_FUNCTION);
    }

    // Test thread. The next notification, waiting up to `timeout`.
    bool Next(TEvent* e, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return false;
        *e = events_.front();
        events_.pop_front();
        return true;
    }
    // The next WIM_DATA, passing over others.
    bool NextData(TEvent* e, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (Next(e, left) && e->msg == WIM_DATA) return true;
        }
        return false;
    }

private:
    // The layer's notifier thread.
    static void Proc(HWAVEIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        if (msg == WIM_OPEN) return;
        auto* self = reinterpret_cast<TCollector*>(instance);
        TEvent e;
        e.msg = msg;
        e.param1 = p1;
        e.when = std::chrono::steady_clock::now();
        if (msg == WIM_DATA) {
            e.header = reinterpret_cast<WAVEHDR*>(p1);
            e.bytes = e.header->dwBytesRecorded;
            platform::TBufferTiming t;
            if (e.bytes == e.header->dwBufferLength && platform::waveInLastBufferTiming(h, &t)) {
                e.timing = true;
                e.lastSample = t.completed - t.latency;
            }
        }
        if (msg == WIM_ENDOFDATA && p1 != 0) {  // the text is valid during this call only
            e.hasNote = true;
            e.note = reinterpret_cast<const char*>(p1);
        }
        {
            std::lock_guard lock(self->m_);
            self->events_.push_back(e);
        }
        self->cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<TEvent> events_;
};

// Writes `bytes` into the named pipe `path` on a thread of its own, as one
// program writing into a pipe would: one open, then the bytes, then close.
// It never waits for ever: it gives up when no reader comes, or the reader
// stops reading, for `patience`. A reader that closes early makes a write
// fail (SIGPIPE is blocked on this thread).
class TPipeWriter {
public:
    TPipeWriter(std::string path, std::string bytes, std::chrono::seconds patience = std::chrono::seconds(30))
        : thread_([this, path = std::move(path), bytes = std::move(bytes), patience] {
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              const auto deadline = std::chrono::steady_clock::now() + patience;
              int fd = -1;
              // Without a reader a non-blocking open fails (ENXIO): try again.
              while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
                     std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              if (fd < 0) return;
              std::size_t at = 0;
              while (at < bytes.size() && std::chrono::steady_clock::now() < deadline) {
                  pollfd p{fd, POLLOUT, 0};
                  if (poll(&p, 1, 100) <= 0) continue;
                  const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                  if (n < 0 && errno != EAGAIN) break;
                  if (n > 0) at += static_cast<std::size_t>(n);
              }
              complete_ = at == bytes.size();
              close(fd);
          }) {}
    ~TPipeWriter() { Finish(); }
    TPipeWriter(const TPipeWriter&) = delete;
    TPipeWriter& operator=(const TPipeWriter&) = delete;

    // Waits for the writer; true when every byte went into the pipe.
    bool Finish() {
        if (thread_.joinable()) thread_.join();
        return complete_;
    }

private:
    std::atomic<bool> complete_{false};
    std::thread thread_;
};

// `count` headers with buffers of `bytes` for one open device.
class TRing {
public:
    TRing(HWAVEIN h, int count, DWORD bytes) : h_(h), headers_(count), buffers_(count, std::vector<char>(bytes)) {
        for (int k = 0; k < count; ++k) {
            headers_[k].lpData = buffers_[k].data();
            headers_[k].dwBufferLength = bytes;
        }
    }
    bool PrepareAndQueue(int queued) {
        for (WAVEHDR& hdr : headers_)
            if (waveInPrepareHeader(h_, &hdr, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
        return Requeue(queued);
    }
    // Queues headers 0 .. n-1.
    bool Requeue(int n) {
        for (int k = 0; k < n; ++k)
            if (waveInAddBuffer(h_, &headers_[k], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
        return true;
    }
    bool UnprepareAll() {
        bool ok = true;
        for (WAVEHDR& hdr : headers_) ok = waveInUnprepareHeader(h_, &hdr, sizeof(WAVEHDR)) == MMSYSERR_NOERROR && ok;
        return ok;
    }
    WAVEHDR& operator[](int k) { return headers_[k]; }

private:
    HWAVEIN h_;
    std::vector<WAVEHDR> headers_;
    std::vector<std::vector<char>> buffers_;
};

// Mono samples of a recorded buffer as numbers centred on 0 (8-bit unsigned
// or 16-bit signed little-endian).
inline std::vector<double> Samples(const char* data, std::size_t bytes, int bits) {
    std::vector<double> x;
    if (bits == 8) {
        for (std::size_t i = 0; i < bytes; ++i) x.push_back(static_cast<uint8_t>(data[i]) - 128.0);
    } else {
        for (std::size_t i = 0; i + 1 < bytes; i += 2)
            x.push_back(static_cast<int16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8)));
    }
    return x;
}

// Frequency of a steady tone from its rising zero crossings, each placed
// between samples by linear interpolation: (crossings - 1) periods between
// the first and the last. Accurate to far better than 0.1 Hz for a clean
// tone over a few thousand samples. 0 when there are fewer than 3 crossings.
inline double ZeroCrossingHz(const std::vector<double>& raw, double rate) {
    double mean = 0;
    for (double v : raw) mean += v;
    mean /= raw.empty() ? 1 : raw.size();
    std::vector<double> crossings;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const double a = raw[i - 1] - mean, b = raw[i] - mean;
        if (a < 0 && b >= 0) crossings.push_back((i - 1) + a / (a - b));
    }
    if (crossings.size() < 3) return 0;
    return (crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

inline double ZeroCrossingHz(const WAVEHDR* h, int bits, double rate) {
    return ZeroCrossingHz(Samples(h->lpData, h->dwBytesRecorded, bits), rate);
}

}  // namespace wavein_test

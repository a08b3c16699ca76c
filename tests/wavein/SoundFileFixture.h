// The fixture of the sound-file device's tests: a folder of the test's own
// for the files it writes, the sound server chosen again afterwards, and a
// writer of exact integer samples.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/wavein/WaveInBackends.h"

namespace wavein_test {

class TSoundFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("tonwick-sf-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        platform::UsePulseAudioWaveIn();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // 16-bit values (channels interleaved) written exactly (an 8-bit file
    // keeps their high byte, a 24-bit one gains a zero byte, a float file
    // holds value / 32768), so that they read back as value / 32768.
    std::string WriteShorts(const std::string& name, int format, int rate, int channels,
                            const std::vector<int16_t>& samples) {
        const std::string path = (dir / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
        if (!f) return path;
        sf_count_t written = 0;
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            std::vector<float> x;
            for (const int16_t v : samples) x.push_back(v / 32768.0f);
            written = sf_write_float(f, x.data(), static_cast<sf_count_t>(x.size()));
        } else {
            written = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
        }
        EXPECT_EQ(written, static_cast<sf_count_t>(samples.size()));
        sf_close(f);
        return path;
    }

    std::filesystem::path dir;
};

}  // namespace wavein_test

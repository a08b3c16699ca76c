// The product's own texts, which every front-end shares: the program's name,
// the window's caption, the introduction the memo shows until the first
// Start, the credit line of the link label and the home page it opens. Plain
// C++ with no Qt in it, below every other layer (target tonwick_texts), so
// the window, the console, the tests and packaging (the home page of the
// package's metadata) read the same words.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tonwick {

// The program's name: the title of its message boxes.
inline constexpr std::string_view ApplicationName = "Tonwick";

// The main window's caption; it ends in a blank.
inline constexpr std::string_view FormCaption = "Tonwick V1.0 ";

// The project's home page, opened by a click on the credit line. This is the
// only place the address is written; the window opens nothing else.
inline constexpr std::string_view HomePage = "https://tonwick.example.org/";

// The credit line along the window's bottom edge; it names the home page.
inline constexpr std::string_view CreditLine =
    "Tonwick V1.0  \u00b7  a tone frequency meter by the Tonwick project  \u00b7  tonwick.example.org";

// The memo's initial text, one string per memo line: four paragraphs of 3, 4,
// 9 and 7 lines, an empty line after each of the first three and two empty
// lines at the end. Each line is short enough to fit the memo's width
// unwrapped at the window's designed size.
inline constexpr std::size_t IntroductionLineCount = 28;
inline constexpr std::array<std::string_view, IntroductionLineCount> Introduction = {
    "This first version of Tonwick listens to the recording input that is",
    "currently selected (typically the line or microphone input) for a",
    "steady tone, and shows the tone's frequency whenever it finds one.",
    "",
    "Sampling is fixed at 11025 samples per second, and every buffer that",
    "is analysed holds 8192 samples, a little under 0.75 seconds of sound.",
    "The frequencies contained in each buffer are computed with the Fast",
    "Fourier Transform (FFT).",
    "",
    "The Fourier transform turns a time series, such as a run of sound",
    "samples, into a set of frequencies, each with an amplitude and a",
    "phase; added together, those waves approximate the original series.",
    "The idea goes back to Joseph Fourier's work on the flow of heat in",
    "the early 1800s; the fast method became widely known in the 1960s.",
    "The fast algorithm needs a number of points that is a power of two.",
    "It yields half as many frequency estimates as there are samples,",
    "evenly spaced up to half the sampling rate: here 4096 frequencies",
    "from 0 to 5512 Hz, for a resolution of about 1.35 Hz.",
    "",
    "Once you press Start, this text gives way to a status board showing",
    "the number of buffers processed so far and the two frequencies with",
    "the highest and second-highest amplitude in the current buffer,",
    "together with their amplitudes (not scaled) and each one's share of",
    "the total power.",
    "In short: Tonwick listens to the selected recording input for a",
    "steady tone and shows its frequency whenever it finds one.",
    "",
    "",
};

}  // namespace tonwick

// The history: which readings it keeps, and its plot painted offscreen: the
// uncertainty band as wide as the uncertainty (so it widens with noise), a
// gap where no tone was read, the cents scale against the nearest note, and
// readable axes with no reading at all and at every size.
#include "app/plots/HistoryPlot.h"

#include "tests/plots/PlotTestSupport.h"

#include <string>
#include <vector>

namespace plot_tests {
namespace {

constexpr QSize PictureSize(500, 320);

meter::TReading Reading(double hz, double uncertaintyHz) {
    meter::TReading r;
    r.tone = true;
    r.hz = hz;
    r.uncertaintyHz = uncertaintyHz;
    r.note = meter::NearestNote(hz, 440.0);
    return r;
}

// `count` buffers of a tone at 440 Hz that wobbles by `wobbleHz`, read
// with the uncertainty `uncertaintyHz`.
THistory Steady(int count, double wobbleHz, double uncertaintyHz, double span = 60.0) {
    THistory history(span);
    for (int b = 1; b <= count; ++b)
        history.Add(b, b * BufferSeconds(), Reading(440.0 + wobbleHz * std::sin(b * 0.7), uncertaintyHz));
    return history;
}

// Rows of the band in column x: pixels that are neither the plot's
// background nor its grid.
int BandRows(const QImage& image, const QRect& plot, int x) {
    const TColours colours = ColoursFor(QApplication::palette());
    int rows = 0;
    for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (Distance(c, colours.background) > 12 && Distance(c, colours.grid) > 12 &&
            Distance(c, colours.minorGrid) > 12)
            ++rows;
    }
    return rows;
}

// The median band height over the columns of the readings' middle half.
int MedianBandRows(const QImage& image, const THistoryLayout& layout, double fromT, double toT) {
    std::vector<int> rows;
    const double scale = (layout.plot.width() - 1) / (layout.t1 - layout.t0);
    for (double t = fromT; t <= toT; t += 0.25) {
        const int x = static_cast<int>(std::lround(layout.plot.left() + (t - layout.t0) * scale));
        rows.push_back(BandRows(image, layout.plot, x));
    }
    std::sort(rows.begin(), rows.end());
    return rows[rows.size() / 2];
}

TEST(HistoryPlot, BandWidensWithNoise) {
    struct TCase {
        double wobbleHz, uncertaintyHz;
    };
    // A clean tone and a noisy one: the noisy reading wobbles and carries
    // thirty times the uncertainty.
    const TCase clean{0.0005, 0.002}, noisy{0.02, 0.06};
    int cleanRows = 0;
    for (const TCase& c : {clean, noisy}) {
        const THistory history = Steady(40, c.wobbleHz, c.uncertaintyHz);
        THistoryLayout layout;
        const QImage image = Paint(
            PictureSize, [&](QPainter& p, const QRect& area) { layout = DrawHistory(p, area, history, Style()); });
        const int rows = MedianBandRows(image, layout, 10 * BufferSeconds(), 30 * BufferSeconds());
        // The band spans hz +- u on the frequency axis (plus the line's and
        // the antialiasing's few pixels).
        const double yScale = (layout.plot.height() - 1) / (layout.hiHz - layout.loHz);
        const double bandRows = 2 * c.uncertaintyHz * yScale;
        EXPECT_NEAR(rows, bandRows, 4.0 + c.wobbleHz * yScale) << "uncertainty " << c.uncertaintyHz;
        if (&c == &clean)
            cleanRows = rows;
        else
            EXPECT_GE(rows, 4 * cleanRows) << "the noisy band is not wider";
    }
}

TEST(HistoryPlot, AGapWhereNoToneWasRead) {
    THistory history(60.0);
    for (int b = 1; b <= 40; ++b) {
        meter::TReading r = b >= 15 && b < 25 ? meter::TReading{} : Reading(440.0, 0.05);
        history.Add(b, b * BufferSeconds(), r);
    }
    THistoryLayout layout;
    const QImage image =
        Paint(PictureSize, [&](QPainter& p, const QRect& area) { layout = DrawHistory(p, area, history, Style()); });
    const double scale = (layout.plot.width() - 1) / (layout.t1 - layout.t0);
    auto column = [&](double buffers) {
        return static_cast<int>(std::lround(layout.plot.left() + (buffers * BufferSeconds() - layout.t0) * scale));
    };
    EXPECT_GT(BandRows(image, layout.plot, column(10)), 3);
    EXPECT_EQ(BandRows(image, layout.plot, column(19.5)), 0) << "the line runs through the gap";
    EXPECT_GT(BandRows(image, layout.plot, column(30)), 3);
}

TEST(HistoryPlot, CentsScaleCountsFromTheNearestNote) {
    // 446 Hz is A4 + 23.4 cents: the right scale's 0 lies at 440 Hz.
    THistory sharp(60.0);
    for (int b = 1; b <= 10; ++b) sharp.Add(b, b * BufferSeconds(), Reading(446.0, 0.01));
    THistoryLayout layout;
    Paint(PictureSize, [&](QPainter& p, const QRect& area) { layout = DrawHistory(p, area, sharp, Style()); });
    ASSERT_TRUE(sharp.LatestTone().has_value());
    EXPECT_EQ(sharp.LatestTone()->note.name, "A4");
    EXPECT_GT(layout.hiHz, 446.0);
    EXPECT_LT(layout.loHz, 446.0);
    // At least two cents apart above and below a steady line.
    EXPECT_GE(1200.0 * std::log2(layout.hiHz / 446.0), MinimumHalfSpanCents - 1e-9);
}

TEST(HistoryPlot, EachReadingCountsFromItsOwnNoteAndAChangeOfNoteIsAStep) {
    struct TCase {
        const char* name;
        std::vector<double> runsHz;  // ten buffers at each, one after the other
        std::vector<QString> notes;  // the runs' notes as the plot names them
    };
    for (const TCase& c : {TCase{"an octave up", {221.0, 441.0}, {"A3", "A4"}},
                           TCase{"a semitone up, sharp", {443.0, 470.0}, {"A4", "A#4"}},
                           TCase{"up and back", {440.5, 494.0, 439.5}, {"A4", "B4", "A4"}}}) {
        THistory history(60.0);
        int b = 0;
        for (double hz : c.runsHz)
            for (int i = 0; i < 10; ++i) ++b, history.Add(b, b * BufferSeconds(), Reading(hz, 0.01));
        THistoryLayout layout;
        Paint(PictureSize, [&](QPainter& p, const QRect& area) { layout = DrawHistory(p, area, history, Style()); });
        ExpectReadable(layout, 8);
        EXPECT_FALSE(layout.rightTitle.contains(QStringLiteral("cents"))) << c.name << ": no cents across notes";

        // Every run named at its start, at its own note's row.
        ASSERT_EQ(layout.noteRuns.size(), c.notes.size()) << c.name;
        const double yScale = (layout.plot.height() - 1) / (layout.hiHz - layout.loHz);
        auto Y = [&](double hz) { return layout.plot.top() + (layout.hiHz - hz) * yScale; };
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            const THistoryLayout::TNoteRun& run = layout.noteRuns[i];
            EXPECT_EQ(run.note, c.notes[i]) << c.name;
            const meter::TNote note = meter::NearestNote(c.runsHz[i], 440.0);
            EXPECT_NEAR(run.y, Y(c.runsHz[i] * std::exp2(-note.cents / 1200.0)), 0.5) << c.name;
            EXPECT_FALSE(run.label.isEmpty()) << c.name << ": " << run.note.toStdString() << " is not named";
        }

        // The line holds each reading until the next one: at every change of
        // note it rises or falls straight, no slope between two notes.
        ASSERT_EQ(layout.lines.size(), 1u) << c.name;
        const QPolygonF& line = layout.lines.front();
        int steps = 0;
        for (qsizetype i = 1; i < line.size(); ++i) {
            const double dy = line[i].y() - line[i - 1].y();
            if (std::abs(dy) < 1.0) continue;
            EXPECT_DOUBLE_EQ(line[i].x(), line[i - 1].x()) << c.name << ": a slope at point " << i;
            ++steps;
        }
        EXPECT_EQ(steps, static_cast<int>(c.notes.size()) - 1) << c.name;
    }

    // On one note the second scale counts cents from it, as before.
    const THistory steady = Steady(20, 0.001, 0.002);
    THistoryLayout layout;
    Paint(PictureSize, [&](QPainter& p, const QRect& area) { layout = DrawHistory(p, area, steady, Style()); });
    EXPECT_EQ(layout.rightTitle, QStringLiteral("cents from A4"));
    EXPECT_TRUE(layout.noteRuns.empty());
}

TEST(History, KeepsTheSpanAndStartsAgainWithANewRun) {
    THistory history(60.0);
    for (int b = 1; b <= 200; ++b) history.Add(b, b * BufferSeconds(), Reading(440.0, 0.01));
    const auto& points = history.Points();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back().buffer, 200);
    // One minute of buffers of 0.743 s: the 81 that end within it, and the
    // one before them that the line comes in from.
    EXPECT_EQ(points.size(), 82u);
    EXPECT_LE(points.back().tSeconds - points.front().tSeconds, 60.0 + BufferSeconds());
    EXPECT_GT(points.back().tSeconds - points.front().tSeconds, 60.0);

    history.SetSpanSeconds(15.0);
    EXPECT_EQ(history.Points().size(), 22u);

    // Start counts from 1 again: the old run is forgotten.
    history.Add(1, BufferSeconds(), meter::TReading{});
    EXPECT_EQ(history.Points().size(), 1u);
    EXPECT_FALSE(history.LatestTone().has_value());

    // Readings more often than buffers carry the last buffer's number (0
    // before the first): each is kept, and a run from 0 starts afresh.
    THistory often(60.0);
    for (int i = 1; i <= 30; ++i) often.Add(i / 8, i * 0.1, Reading(440.0, 0.01));
    EXPECT_EQ(often.Points().size(), 30u);
    often.Add(0, 0.1, Reading(440.0, 0.01));
    EXPECT_EQ(often.Points().size(), 1u);

    THistory file(0.0);
    for (int b = 1; b <= 500; ++b) file.Add(b, b * BufferSeconds(), Reading(440.0, 0.01));
    EXPECT_EQ(file.Points().size(), 500u) << "a span of 0 keeps the whole file";
}

struct THistoryCase {
    const char* name;
    std::function<THistory()> history;
    QSize size;
};

void PrintTo(const THistoryCase& c, std::ostream* out) { *out << c.name; }

class HistoryAxes : public ::testing::TestWithParam<THistoryCase> {};

TEST_P(HistoryAxes, AreDrawnWithReadableLabels) {
    const THistory history = GetParam().history();
    THistoryLayout layout;
    Paint(GetParam().size, [&](QPainter& p, const QRect& area) { layout = DrawHistory(p, area, history, Style()); });
    EXPECT_TRUE(std::isfinite(layout.loHz) && std::isfinite(layout.hiHz));
    EXPECT_LT(layout.loHz, layout.hiHz);
    EXPECT_LT(layout.t0, layout.t1);
    ExpectReadable(layout, 8);
}

THistory NoTone() {
    THistory history(60.0);
    for (int b = 1; b <= 30; ++b) history.Add(b, b * BufferSeconds(), meter::TReading{});
    return history;
}

THistory Sweep() {
    THistory history(60.0);
    for (int b = 1; b <= 80; ++b) history.Add(b, b * BufferSeconds(), Reading(100.0 * std::pow(1.05, b), 0.2));
    return history;
}

THistory Lone() {
    THistory history(60.0);
    history.Add(1, BufferSeconds(), Reading(440.0, 0.05));
    return history;
}

THistory Nonsense() {
    THistory history(60.0);
    meter::TReading bad = Reading(440.0, 0.05);
    bad.hz = NAN;
    history.Add(1, BufferSeconds(), bad);
    bad.hz = INFINITY;
    history.Add(2, 2 * BufferSeconds(), bad);
    bad = Reading(440.0, NAN);
    history.Add(3, 3 * BufferSeconds(), bad);
    return history;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryAxes,
    ::testing::Values(THistoryCase{"Empty", [] { return THistory(60.0); }, PictureSize},
                      THistoryCase{"NoToneAtAll", NoTone, PictureSize}, THistoryCase{"OneReading", Lone, PictureSize},
                      THistoryCase{"SweepOverOctaves", Sweep, PictureSize},
                      THistoryCase{"NonFiniteReadings", Nonsense, PictureSize},
                      THistoryCase{"SteadyAtTheMinimumSize", [] { return Steady(90, 0.001, 0.002); }, QSize(260, 220)},
                      THistoryCase{"SteadyAtTheDefaultSize", [] { return Steady(90, 0.001, 0.002); }, QSize(323, 497)},
                      THistoryCase{"SteadyOnAWall", [] { return Steady(90, 0.001, 0.002); }, QSize(3800, 1500)}),
    [](const auto& item) { return std::string(item.param.name); });

}  // namespace
}  // namespace plot_tests

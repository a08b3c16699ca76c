// The program's message target (platform/QtTarget.h) as the recorder and the
// console use it: tasks posted from other threads and from the owner's own
// thread at the same time, each run once on the owner's Qt event loop, in
// the order each thread posted them. Under the thread sanitizer this checks
// that the hand-over itself is synchronised where the sanitizer can see it.
#include "platform/QtTarget.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(QtTarget, TasksFromSeveralThreadsRunOnceInEachThreadsOrder) {
    int argc = 1;
    char name[] = "capture_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::TQtTarget target;

    constexpr int Posters = 2;
    constexpr int TasksEach = 3000;
    // Written by the owner's thread only, inside the tasks.
    std::vector<std::vector<int>> seen(Posters + 1);
    auto post = [&](int poster, int sequence) {
        // Data made on the posting thread and read by the task.
        auto payload = std::make_unique<std::pair<int, int>>(poster, sequence);
        target.Post([&seen, payload = std::shared_ptr<std::pair<int, int>>(std::move(payload))] {
            seen[static_cast<std::size_t>(payload->first)].push_back(payload->second);
        });
    };
    std::vector<std::thread> threads;
    for (int p = 0; p < Posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < TasksEach; ++i) post(p, i);
        });
    // The owner posts too, while it runs what has come.
    QElapsedTimer waiting;
    waiting.start();
    int own = 0;
    auto all = [&] {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.size();
        return n == static_cast<std::size_t>((Posters + 1) * TasksEach);
    };
    while (!all() && waiting.elapsed() < 60000) {
        if (own < TasksEach) post(Posters, own++);
        QCoreApplication::processEvents();
    }
    for (std::thread& t : threads) t.join();
    QCoreApplication::processEvents();

    for (std::size_t p = 0; p < seen.size(); ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(TasksEach)) << "poster " << p;
        for (int i = 0; i < TasksEach; ++i) ASSERT_EQ(seen[p][static_cast<std::size_t>(i)], i) << "poster " << p;
    }
}

}  // namespace

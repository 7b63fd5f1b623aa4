// The shared ordered runner of the tools' commands: every result reported
// once and in order whatever the number of threads, a stop that starts no
// further piece, and a bound on what the pieces hold.
#include "ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

TEST(RunInOrder, ReportsEveryResultOnceInOrderAndStopsWhenAsked) {
    struct Case {
        size_t count;
        unsigned jobs;
        size_t stopAt; // the report that returns false; count: none
    } cases[] = {{0, 4, 0},        {1, 1, 1},    {100, 1, 100}, {100, 7, 100},
                 {1000, 64, 1000}, {100, 7, 10}, {100, 1, 0}};
    for (const Case &c : cases) {
        std::atomic<size_t> started{0};
        std::vector<size_t> reported;
        std::function<size_t(size_t)> work = [&](size_t i) {
            started++;
            return i * i;
        };
        std::function<bool(size_t, size_t &)> report = [&](size_t i, size_t &result) {
            EXPECT_EQ(result, i * i);
            reported.push_back(i);
            return i != c.stopAt;
        };
        RunInOrder(c.count, c.jobs, work, report);
        size_t expected = std::min(c.count, c.stopAt + 1);
        ASSERT_EQ(reported.size(), expected) << c.count << " on " << c.jobs;
        for (size_t i = 0; i < expected; i++)
            EXPECT_EQ(reported[i], i);
        // Past a stop, at most the pieces then under way or waiting were started.
        EXPECT_LE(started.load(), std::min(c.count, expected + 2 * c.jobs));
    }
}

TEST(RunInOrder, ABoundKeepsWhatIsHeldWithinItsBudgetAndAPieceAboveItAlone) {
    const uint64_t budget = 100;
    // Costs that fill the budget in many ways, and two pieces above it.
    std::vector<uint64_t> costs;
    for (size_t i = 0; i < 300; i++)
        costs.push_back(i == 50 || i == 200 ? 150 : 5 + i * 37 % 60);
    std::atomic<uint64_t> held{0}, most{0};
    std::atomic<bool> notAlone{false};
    std::function<int(size_t)> work = [&](size_t i) {
        uint64_t now = held.fetch_add(costs[i]) + costs[i];
        if (costs[i] > budget && now != costs[i])
            notAlone = true;
        if (costs[i] <= budget)
            for (uint64_t seen = most.load();
                 now > seen && !most.compare_exchange_weak(seen, now);) {
            }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return 0;
    };
    std::function<bool(size_t, int &)> report = [&](size_t i, int &) {
        held.fetch_sub(costs[i]);
        return true;
    };
    RunInOrder(costs.size(), 16, work, report,
               HeldBound{[&](size_t i) { return costs[i]; }, budget});
    EXPECT_LE(most.load(), budget);
    EXPECT_GT(most.load(), budget / 2) << "the pieces ran side by side";
    EXPECT_FALSE(notAlone) << "a piece above the budget ran beside others";
}

TEST(RunInOrder, WithABoundASlowPieceHoldsUpTheReportsNotTheWorkers) {
    // Piece 0 waits until every other piece has been started: the workers go
    // on past it as far as the bound allows (here all the way), as pack's
    // workers go on past a large entry while it is packed.
    const size_t count = 100;
    std::atomic<size_t> started{0};
    std::function<size_t(size_t)> work = [&](size_t i) {
        started++;
        if (i == 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (started.load() < count && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return started.load();
    };
    size_t seenByFirst = 0;
    std::function<bool(size_t, size_t &)> report = [&](size_t i, size_t &result) {
        if (i == 0)
            seenByFirst = result;
        return true;
    };
    RunInOrder(count, 4, work, report, HeldBound{[](size_t) { return 1; }, count});
    EXPECT_EQ(seenByFirst, count);
}

} // namespace

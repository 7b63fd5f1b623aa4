// Independent pieces of work on several threads, reported in their order.
#ifndef QMINST_TOOLS_ORDERED_WORK_H
#define QMINST_TOOLS_ORDERED_WORK_H

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The most threads a command runs, whatever -j asks for.
constexpr unsigned MAX_JOBS = 1024;

// The most entries in one batch that a command hands to a thread: a batch's
// entries are held in memory at once (BatchSize's MOST).
constexpr size_t MAX_BATCH = 256;

// The number of threads -j asks for by default: one per hardware thread.
inline unsigned DefaultJobs() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// The items of one batch when COUNT items go to JOBS threads in batches, so
// that many small items cost one hand-over per batch: about 16 batches for
// each thread where COUNT allows, so that large items are still spread, and
// at most MOST items in one, so that memory stays bounded; at least 1.
inline size_t BatchSize(size_t count, unsigned jobs, size_t most) {
    const size_t BatchesPerJob = 16;
    return std::max<size_t>(1, std::min(most, count / (jobs * BatchesPerJob)));
}

// A bound on what the pieces of RunInOrder hold at once, in place of its
// window: a piece is started only while its COST and that of the pieces
// started and not yet reported stay within BUDGET together, or when no piece
// is held, so that a piece above BUDGET still runs, alone. Pieces of
// unequal cost are spread better so: a slow piece holds up the reports, not
// the workers. Without COST, no bound but the window.
struct HeldBound {
    std::function<uint64_t(size_t)> cost;
    uint64_t budget = 0;
};

// Runs WORK(i) for every i below COUNT on up to JOBS threads and hands each
// result to REPORT(i, result) on the calling thread, in the order of i, as
// soon as the ones before it are reported; so output is the same for every
// JOBS. A worker takes piece i only once i is less than 2 * JOBS pieces past
// the last one reported, so that at most that many results wait at a time;
// or, given BOUND, only within BOUND. Each result is destroyed as soon as
// REPORT returns, before its cost leaves BOUND: the memory it held is free
// before a piece that its leaving lets in is started. REPORT returning false
// stops the run: no piece is started after it, the ones under way finish and
// are not reported. WORK must not throw; REPORT may, and the workers are
// joined before it leaves. When fewer threads can be started than asked
// for, the ones started do the work; when none can, what the first start
// threw is thrown.
template <class Result>
void RunInOrder(size_t count, unsigned jobs, const std::function<Result(size_t)> &work,
                const std::function<bool(size_t, Result &)> &report,
                const HeldBound &bound = HeldBound()) {
    jobs = std::max(
        1u, std::min<unsigned>(jobs, count ? (unsigned)std::min<size_t>(count, MAX_JOBS) : 1));
    const size_t window = bound.cost ? std::max<size_t>(count, 1) : 2 * (size_t)jobs;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<Result>> done(window); // slot i % window
    size_t next = 0;                                 // the next piece to start
    size_t reported = 0;                             // pieces reported so far
    uint64_t held = 0; // BOUND's cost of the pieces started and not yet reported
    bool stopping = false;
    auto cost = [&](size_t piece) { return bound.cost ? bound.cost(piece) : 0; };
    auto mayStart = [&] {
        return bound.cost ? held == 0 || held + cost(next) <= bound.budget
                          : next < reported + window;
    };

    auto worker = [&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stopping || next >= count || mayStart(); });
            if (stopping || next >= count)
                return;
            size_t piece = next++;
            held += cost(piece);
            guard.unlock();
            Result result = work(piece);
            guard.lock();
            assert(!done[piece % window]);
            done[piece % window] = std::move(result);
            changed.notify_all();
        }
    };
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        changed.notify_all();
    };
    std::vector<std::thread> threads;
    auto join = [&] {
        for (std::thread &t : threads)
            t.join();
    };
    try {
        for (unsigned t = 0; t < jobs; t++)
            threads.emplace_back(worker);
    } catch (...) {
        if (threads.empty())
            throw;
    }
    try {
        while (reported < count) {
            std::optional<Result> result;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return done[reported % window].has_value(); });
                result.swap(done[reported % window]);
            }
            bool goOn = report(reported, *result);
            result.reset();
            {
                std::lock_guard<std::mutex> guard(lock);
                held -= cost(reported);
                reported++;
            }
            changed.notify_all();
            if (!goOn)
                break;
        }
    } catch (...) {
        finish();
        join();
        throw;
    }
    finish();
    join();
}

#endif

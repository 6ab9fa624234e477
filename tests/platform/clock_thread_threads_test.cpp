// The clock, the timer device, threads, priorities and sleep of libkwos, on
// the real clock and on the virtual one.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "kwos/clock.h"
#include "kwos/thread.h"
#include "kwos/timer.h"
#include "kwos_sim.h"

namespace {

// Counts only the processor time of the calling thread, so other threads cannot disturb the
// measurement. Seconds and nanoseconds are joined into milliseconds: 0 s and 2500000 ns give 2.5.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Keeps the virtual clock installed for one scope. The destructor also runs when a failed ASSERT
// returns early, so later tests do not inherit the virtual clock.
struct VirtualClock {
    explicit VirtualClock(uint32_t start) { kwos_sim_clock_install(start); }
    ~VirtualClock() {
        // Held waits are let go before the clock they block on is taken away.
        kwos_sim_clock_release();
        kwos_sim_clock_uninstall();
    }
};

// The first call, with no buffer, only asks for the number of entries. The second fills the
// buffer, and its result sets the final size.
std::vector<kwos_sim_wait> clockLog() {
    std::vector<kwos_sim_wait> log(kwos_sim_clock_log(nullptr, 0));
    log.resize(kwos_sim_clock_log(log.data(), log.size()));
    return log;
}

TEST(RealClock, WaitSleepsInTheKernelForAtLeastTheTime) {
    const uint32_t before = kwos_clock_now_ms();
    const auto start = std::chrono::steady_clock::now();
    // The processor time is read last before the wait and first after it, so the difference covers
    // little besides the wait itself.
    const double cpu = threadCpuMs();
    kwos_clock_wait_ms(100);
    const double cpuUsed = threadCpuMs() - cpu;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    // Unsigned subtraction gives the right difference even if the millisecond counter wraps
    // between the two readings.
    EXPECT_GE(kwos_clock_now_ms() - before, 100u);
    EXPECT_LT(cpuUsed, 20.0);  // a spinning wait would burn the whole 100 ms
    kwos_clock_wait_ms(0);
}

TEST(VirtualClockTest, WaitsAndSleepsAdvanceAtOnceAndAreLogged) {
    // The start lies 256 ms below the wrap at 2^32, so after the wait of 600000 ms the counter
    // reads 599744.
    VirtualClock clock(0xFFFFFF00u);
    EXPECT_EQ(kwos_clock_now_ms(), 0xFFFFFF00u);
    const auto start = std::chrono::steady_clock::now();
    kwos_clock_wait_ms(600000);  // ten minutes, at once
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(kwos_clock_now_ms(), 0xFFFFFF00u + 600000u);  // the counter wraps
    kwos_sleep_ms(50);
    // Advancing moves the clock but leaves no log entry, so the four calls above and below give
    // three entries. The priority entry starts at 600000 + 50 + 7 = 600057 ms past the start.
    kwos_sim_clock_advance(7);
    kwos_thread_set_priority(KWOS_PRIORITY_REGULAR);
    const auto log = clockLog();
    // The size is asserted because the lines below index the log up to entry 2.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].start_ms, 0xFFFFFF00u);
    EXPECT_EQ(log[0].ms, 600000u);
    EXPECT_EQ(log[0].kind, KWOS_SIM_WAIT);
    EXPECT_EQ(log[1].start_ms, 0xFFFFFF00u + 600000u);
    EXPECT_EQ(log[1].kind, KWOS_SIM_SLEEP);
    EXPECT_EQ(log[2].start_ms, 0xFFFFFF00u + 600057u);
    EXPECT_EQ(log[2].kind, KWOS_SIM_PRIORITY);
    kwos_sim_clock_clear_log();
    EXPECT_EQ(kwos_sim_clock_log(nullptr, 0), 0u);
}

TEST(VirtualClockTest, HeldWaitBlocksUntilReleased) {
    VirtualClock clock(1000);
    // The hold applies to waits by the time at which they begin, with 1100 itself included. The
    // first wait ends at 1100 but began at 1000, so it passes.
    kwos_sim_clock_hold_from(1100);
    std::atomic<int> stage{0};
    std::thread waiter([&] {
        kwos_clock_wait_ms(100);  // begins at 1000: not held
        stage = 1;
        kwos_clock_wait_ms(100);  // begins at 1100: held
        stage = 2;
    });
    while (kwos_sim_clock_held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above ended only once a wait was held, so the second wait has begun and stage must
    // already be 1. No timing guess is needed. The clock stays at 1100 because a held wait adds
    // its 100 ms only when released.
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(kwos_clock_now_ms(), 1100u);
    // The release has to come before the join, since the waiter cannot finish while its wait is
    // held.
    kwos_sim_clock_release();
    waiter.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(kwos_clock_now_ms(), 1200u);
    EXPECT_EQ(kwos_sim_clock_held(), 0u);
}

TEST(VirtualClockTest, UninstallGoesBackToTheRealClock) {
    {
        VirtualClock clock(5);
        EXPECT_EQ(kwos_clock_now_ms(), 5u);
    }
    const uint32_t a = kwos_clock_now_ms();
    // The standard library does this sleep, so a virtual clock would not notice it. The counter
    // moving by 20 ms shows that it follows real time again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(kwos_clock_now_ms() - a, 20u);
}

TEST(TimerDevice, OpensReadsBlocksAndCloses) {
    VirtualClock clock(300);
    kwos_timer *timer = nullptr;
    ASSERT_EQ(kwos_timer_open(&timer), 0);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(kwos_sim_timer_open_count(), 1u);
    // A resolution of 2 is refused and 1 is accepted, and the refusal leaves the timer usable.
    EXPECT_EQ(kwos_timer_set_resolution(timer, 2), EINVAL);
    EXPECT_EQ(kwos_timer_set_resolution(timer, 1), 0);
    EXPECT_EQ(kwos_timer_read(timer), 0u);  // no counter attached yet
    EXPECT_EQ(kwos_timer_attach_counter(timer), 0);
    EXPECT_EQ(kwos_timer_read(timer), 300u);
    // Blocking goes through the virtual clock, so it returns at once and moves the counter from
    // 300 to 325.
    kwos_timer_block(timer, 25);
    EXPECT_EQ(kwos_timer_read(timer), 325u);
    EXPECT_EQ(kwos_timer_close(timer), 0);
    EXPECT_EQ(kwos_sim_timer_open_count(), 0u);
    EXPECT_EQ(kwos_timer_close(nullptr), 0);
}

TEST(TimerDevice, InjectedFailures) {
    // A non-null dummy that is never dereferenced. It shows that a failed open overwrites the
    // caller's pointer with null.
    kwos_timer *timer = reinterpret_cast<kwos_timer *>(1);
    kwos_sim_timer_fail(KWOS_TIMER_STEP_OPEN, 110);
    EXPECT_EQ(kwos_timer_open(&timer), 110);
    EXPECT_EQ(timer, nullptr);
    kwos_sim_timer_fail(KWOS_TIMER_STEP_OPEN, 0);
    ASSERT_EQ(kwos_timer_open(&timer), 0);
    // Two steps are armed together with different codes, so the results 22 and 5 show that each
    // step reports its own failure. Setting a step to 0 lifts its failure.
    kwos_sim_timer_fail(KWOS_TIMER_STEP_RESOLUTION, 22);
    kwos_sim_timer_fail(KWOS_TIMER_STEP_COUNTER, 5);
    EXPECT_EQ(kwos_timer_set_resolution(timer, 1), 22);
    EXPECT_EQ(kwos_timer_attach_counter(timer), 5);
    kwos_sim_timer_fail(KWOS_TIMER_STEP_RESOLUTION, 0);
    kwos_sim_timer_fail(KWOS_TIMER_STEP_COUNTER, 0);
    EXPECT_EQ(kwos_timer_attach_counter(timer), 0);
    // A timer left open would still be counted when another test in the same process expects
    // exactly one open timer.
    kwos_timer_close(timer);
}

// Filled in by the thread and read by the test after the join, so the fields need no atomics. The
// starting values differ from the expected results, so a step that never ran cannot pass as a
// success.
struct ThreadProbe {
    uint32_t self = 0;
    size_t stack = 0;
    int32_t raised = -1;
    int policyRaised = -1;
    int32_t lowered = -1;
    int policyLowered = -1;
    int32_t invalid = 0;
};

TEST(Threads, RunJoinStackAndPriority) {
    ThreadProbe probe;
    uint32_t id = 0;
    ASSERT_EQ(kwos_thread_create(
                  [](void *arg) {
                      auto *p = static_cast<ThreadProbe *>(arg);
                      p->self = kwos_thread_self();
                      pthread_attr_t attr;
                      // Asks for the attributes of the running thread, not the requested ones. If
                      // this fails, stack stays 0 and the minimum check below fails.
                      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                          pthread_attr_getstacksize(&attr, &p->stack);
                          pthread_attr_destroy(&attr);
                      }
                      p->raised = kwos_thread_set_priority(KWOS_PRIORITY_TIME_CRITICAL);
                      // On Linux a process id of 0 means the calling thread, so this reads the
                      // policy the line above has just set or failed to set.
                      p->policyRaised = sched_getscheduler(0);
                      p->lowered = kwos_thread_set_priority(KWOS_PRIORITY_REGULAR);
                      p->policyLowered = sched_getscheduler(0);
                      p->invalid = kwos_thread_set_priority(7);
                  },
                  &probe, 8192, &id),
              0);
    EXPECT_NE(id, 0u);
    // The probe lives on this stack and the thread writes to it, so it may be read only after the
    // join.
    EXPECT_EQ(kwos_thread_join(id), 0);
    EXPECT_EQ(probe.self, id);
    EXPECT_GE(probe.stack, static_cast<size_t>(PTHREAD_STACK_MIN));  // 8192 raised to the minimum
    // Time-critical where permitted, else refused and the thread goes on.
    if (probe.raised == 0)
        EXPECT_EQ(probe.policyRaised, SCHED_FIFO);
    else
        EXPECT_EQ(probe.raised, EPERM);
    EXPECT_EQ(probe.lowered, 0);
    EXPECT_EQ(probe.policyLowered, SCHED_OTHER);
    EXPECT_EQ(probe.invalid, EINVAL);
    EXPECT_EQ(kwos_thread_join(id), ESRCH);  // already given back
    // 0 stands for a thread the library did not create, which is why no created thread may get 0
    // as its identifier.
    EXPECT_EQ(kwos_thread_self(), 0u);       // not a kwos thread
}

TEST(Threads, InjectedCreationFailureHitsOnce) {
    kwos_sim_thread_fail_next(11);
    uint32_t id = 0;
    auto nothing = [](void *) {};
    EXPECT_EQ(kwos_thread_create(nothing, nullptr, 8192, &id), 11);
    // The same call succeeds without any reset, so the injected failure was used up by the first
    // attempt.
    ASSERT_EQ(kwos_thread_create(nothing, nullptr, 8192, &id), 0);
    EXPECT_EQ(kwos_thread_join(id), 0);
    EXPECT_EQ(kwos_thread_create(nullptr, nullptr, 8192, &id), EINVAL);
}

TEST(Threads, IdentifiersDifferAndAreNeverZero) {
    std::vector<uint32_t> ids(20);
    // All 20 threads are created before the first join, so no identifier has been given back and
    // could be handed out again while they are compared.
    for (auto &id : ids) ASSERT_EQ(kwos_thread_create([](void *) {}, nullptr, 0, &id), 0);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    }
    for (auto id : ids) EXPECT_EQ(kwos_thread_join(id), 0);
}

TEST(Sleep, RealSleepTakesItsTime) {
    const auto start = std::chrono::steady_clock::now();
    // No virtual clock is installed here, so the sleep has to take real time.
    kwos_sleep_ms(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace

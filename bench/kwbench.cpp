// kwbench: figures for the library's reading, upkeep and writing stages, the
// conversions and the packed buffer, next to a floor reader of our own.
//
// Every run of a program on a case happens in a forked child, so each starts
// from the same heap and its peak is its own; the child sends its figures back
// through a pipe.  Times are CPU time, the best of several runs, the floor and
// the library taking turns.  Nothing here fails on
// time: only a wrong event count makes the exit status nonzero.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "floor_reader.h"
#include "heap_meter.h"
#include "kwmidi.h"
#include "smf_gen.h"

namespace kw::bench {
namespace {

// Stages are timed in the process's CPU time (user + system, page faults
// included): on a shared machine wall time mostly measures the neighbours.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

// Only differences of Clock::now() are used, so it does not matter where the process's CPU clock
// started.
double secondsSince(double t0) { return Clock::now() - t0; }

// A program must not run more stages than this, because stage() stores by index. runPipeline, the
// longer of the two, uses 8.
constexpr int kMaxStages = 12;

// What one child reports: plain data, sent through a pipe.
struct RunResult {
    // Stays 0 until a program has finished and its own checks passed, so a result that never
    // arrived reads as a failure.
    int ok = 0;
    int stages = 0;
    // Fixed arrays rather than std::string: the struct crosses the pipe byte for byte, and a
    // pointer into the child's heap would mean nothing to the parent. Names are cut at 23
    // characters.
    char names[kMaxStages][24] = {};
    double seconds[kMaxStages] = {};
    int64_t peak[kMaxStages] = {}; // heap held above the child's start, at its highest in the stage
    int64_t allocs[kMaxStages] = {}; // blocks the stage allocated
    uint32_t events = 0;
    char note[128] = {};
};

// Times one stage and records the heap it needed.
class StageClock {
public:
    // The heap held at this moment becomes the zero for every peak, so construct it before the
    // program allocates anything of its own. Blocks kept from one stage still count in the peaks
    // of the later ones; only allocs belongs to a single stage.
    explicit StageClock(RunResult &r) : r_(r), base_(heapNow()) {}
    template <class F> void stage(const char *name, F &&f) {
        // The peak restarts from what is held now, so a stage that allocates nothing still reports
        // what earlier stages left behind.
        heapResetPeak();
        int64_t a0 = heapAllocations();
        auto t0 = Clock::now();
        f();
        // Taken straight after f(), so that the bookkeeping below is not part of the figure.
        double s = secondsSince(t0);
        int i = r_.stages++;
        r_.allocs[i] = heapAllocations() - a0;
        std::snprintf(r_.names[i], sizeof r_.names[i], "%s", name);
        r_.seconds[i] = s;
        r_.peak[i] = heapPeak() - base_;
    }

private:
    RunResult &r_;
    int64_t base_;
};

// The host's way in: the file's bytes in one malloc'ed block.
uint8_t *readFile(const std::string &path, uint32_t &length) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // Asks for one byte when the file is empty, as malloc(0) may return null. The caller frees the
    // block.
    auto *buf = static_cast<uint8_t *>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
    // The length is what fread delivered, not what ftell promised.
    length = static_cast<uint32_t>(std::fread(buf, 1, static_cast<size_t>(n), f));
    std::fclose(f);
    return buf;
}

// Runs the floor reader's four stages. benchCase picks them by position: 2 must stay the build,
// and everything from 2 on is the floor's total, so a new stage in between changes the ratios.
RunResult runFloor(const std::string &path) {
    RunResult r;
    StageClock sc(r);
    uint8_t *image = nullptr;
    uint32_t length = 0;
    FloorList list;
    sc.stage("read file", [&] { image = readFile(path, length); });
    uint32_t walked = 0;
    // Writing the sum to a volatile keeps the compiler from dropping a walk whose result nobody
    // reads.
    volatile uint64_t sink = 0;
    sc.stage("walk only", [&] { sink = floorWalk(image, length, walked); });
    sc.stage("floor build", [&] { list = floorBuild(image, length); });
    // Both walks must agree on the count. If they differ, 0 is reported, which then fails the
    // comparison with the generated count in benchCase.
    r.events = list.count == walked ? list.count : 0;
    sc.stage("floor free", [&] {
        // The image is freed inside a stage that counts towards the floor total, just as
        // runPipeline frees its image inside the MIDIParse stage, so both sides pay for it.
        std::free(image);
        floorFree(list);
    });
    r.ok = 1;
    return r;
}

// Takes one file through the library's stages in the order they depend on, from parsing to
// dropping the song. benchCase relies on stage 0 being the file read and stage 1 being MIDIParse.
RunResult runPipeline(const std::string &path, uint32_t rescanTick) {
    RunResult r;
    StageClock sc(r);
    uint8_t *image = nullptr;
    uint32_t length = 0;
    MIDISong song;
    std::memset(&song, 0, sizeof song);
    // Starts at 1 because 0 is the value that the check at the end takes as success.
    int32_t parsed = 1, rescanned = 0;
    uint32_t outLength = 0;
    sc.stage("read file", [&] { image = readFile(path, length); });
    sc.stage("MIDIParse", [&] {
        parsed = MIDIParse(image, length, &song);
        std::free(image); // the reader keeps nothing of the image
    });
    // Must be read before MIDIDrop, after which the check below expects the count to be 0.
    r.events = song.numEvents;
    sc.stage("MIDISort", [&] { MIDISort(&song); });
    sc.stage("MIDITime", [&] { MIDITime(&song); });
    sc.stage("MIDIIndex", [&] { MIDIIndex(&song); });
    sc.stage("MIDIRescan", [&] { rescanned = MIDIRescan(&song, rescanTick); });
    sc.stage("MIDIUnparse", [&] {
        uint8_t *out = nullptr;
        outLength = MIDIUnparse(&song, &out);
        // Freed within the stage, so the written image counts in this stage's peak, on top of the
        // song, but not in the next one's.
        std::free(out);
    });
    sc.stage("MIDIDrop", [&] { MIDIDrop(&song); });
    std::snprintf(r.note, sizeof r.note, "parse %d, rescan %d, written %u bytes (read %u)", parsed,
                  rescanned, outLength, length);
    // Success means that the parse returned 0 and that MIDIDrop left an empty song. The rescan
    // result and the written length only appear in the note.
    r.ok = parsed == 0 && song.numEvents == 0 && song.first == nullptr;
    return r;
}

// Runs fn in a forked child and returns what it reported.
RunResult inChild(const std::function<RunResult()> &fn) {
    int fds[2];
    RunResult r;
    if (pipe(fds) != 0) return r;
    // Empties the buffer before the process is copied, so the child holds no pending text that
    // could come out twice, and the case's heading shows before a long run.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunResult mine = fn();
        const char *p = reinterpret_cast<const char *>(&mine);
        size_t left = sizeof mine;
        // write may take fewer bytes than asked, so the rest is sent in further turns. If it
        // fails, the child stops sending and the parent sees a short result.
        while (left) {
            ssize_t w = write(fds[1], p, left);
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
        // Leaves without running the exit handlers or flushing the stdio buffers inherited from
        // the parent.
        _exit(0);
    }
    // The parent's copy of the write end has to go, or read below would never see the end of the
    // data when a child dies early.
    close(fds[1]);
    char *p = reinterpret_cast<char *>(&r);
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = read(fds[0], p + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that died may have filled r in part, so the whole result is cleared before the note
    // is written. The status shown is the raw value from waitpid.
    if (got != sizeof r || !WIFEXITED(status)) {
        r = RunResult{};
        std::snprintf(r.note, sizeof r.note, "child died (status %d)", status);
    }
    return r;
}

// Keeps the best time per stage; the peak is the same every run.
void keepBest(RunResult &b, const RunResult &r) {
    // A failed run replaces the good ones. That ends the loop in bestOfBoth and carries the
    // failure into the report.
    if (!r.ok) {
        b = r;
        return;
    }
    // The minimum is taken stage by stage, so a total may mix runs: 10 and 4 ms in one run, 12 and
    // 3 ms in the next, give 10 and 3, a sum of 13 that neither run reached.
    for (int s = 0; s < b.stages; ++s) b.seconds[s] = std::min(b.seconds[s], r.seconds[s]);
}

// Runs the two programs in turn, so that both meet the same neighbours.
void bestOfBoth(const std::function<RunResult()> &first, const std::function<RunResult()> &second, int reps,
                RunResult &a, RunResult &b) {
    // The first pair of runs supplies the names, peaks, allocation counts and notes; later
    // successful runs only lower the times. With reps at 1 the loop does not run.
    a = inChild(first);
    b = inChild(second);
    for (int i = 1; i < reps && a.ok && b.ok; ++i) {
        keepBest(a, inChild(first));
        keepBest(b, inChild(second));
    }
}

double sumSeconds(const RunResult &r, int from) {
    double t = 0;
    for (int s = from; s < r.stages; ++s) t += r.seconds[s];
    return t;
}
// All peaks of a run are measured from the same base, so the program's peak is the largest of them
// and not their sum.
int64_t maxPeak(const RunResult &r) {
    int64_t p = 0;
    for (int s = 0; s < r.stages; ++s) p = std::max(p, r.peak[s]);
    return p;
}

double mb(int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct Verdict {
    std::string name;
    uint32_t events;
    // Ratios are library over floor, so lower is better and 1.0 means equal.
    double parseRatio, pipeRatio, pipeTarget, memRatio;
    double floorRate, pipeRate;
};

const char *mark(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

// Runs one case with both programs, prints the stage table and returns the ratios for the summary.
// checksOk is only ever cleared here, so one bad case stays visible to main after later good ones.
// The table is printed even when the check failed.
Verdict benchCase(const BenchInput &in, const std::string &path, int reps, bool &checksOk) {
    std::printf("\n== %s: %s\n   %u events, %.2f MB image, rescan at tick %u\n", in.name.c_str(),
                in.what.c_str(), in.events, mb(static_cast<int64_t>(in.image.size())), in.rescanTick);
    RunResult fl, pl;
    bestOfBoth([&] { return runFloor(path); }, [&] { return runPipeline(path, in.rescanTick); }, reps, fl, pl);
    // A floor child that died reports 0 events, so the count comparison catches it for any case
    // that has events.
    if (fl.events != in.events || pl.events != in.events || !pl.ok) {
        std::printf("   CHECK FAILED: generated %u events, floor read %u, library read %u (%s)\n",
                    in.events, fl.events, pl.events, pl.note);
        checksOk = false;
    }
    std::printf("   %-14s %10s %12s %10s %10s\n", "stage", "ms", "events/s", "peak MB", "allocs");
    auto row = [&](const char *name, double s, int64_t peak, int64_t allocs) {
        std::printf("   %-14s %10.1f %12.0f %10.1f %10lld\n", name, s * 1e3, s > 0 ? in.events / s : 0.0, mb(peak),
                    static_cast<long long>(allocs));
    };
    auto allocsFrom = [](const RunResult &r, int from) {
        int64_t n = 0;
        for (int s = from; s < r.stages; ++s) n += r.allocs[s];
        return n;
    };
    for (int s = 0; s < fl.stages; ++s) row(fl.names[s], fl.seconds[s], fl.peak[s], fl.allocs[s]);
    double floorTime = sumSeconds(fl, 2); // build and free; the walk alone is shown for scale
    // The time and the allocations start at stage 2, but the peak covers all stages, because the
    // file image read in stage 0 is still held while the list is built.
    row("floor total", floorTime, maxPeak(fl), allocsFrom(fl, 2));
    // Starts at 1, since reading the file is the same work in both programs and already has a row
    // from the floor.
    for (int s = 1; s < pl.stages; ++s) row(pl.names[s], pl.seconds[s], pl.peak[s], pl.allocs[s]);
    double pipeTime = sumSeconds(pl, 1);
    row("pipeline", pipeTime, maxPeak(pl), allocsFrom(pl, 1));
    std::printf("   %s\n", pl.note);

    Verdict v;
    v.name = in.name;
    v.events = in.events;
    // MIDIParse is stage 1 of the pipeline and the build is stage 2 of the floor: 105 ms against
    // 100 ms gives 1.05, which meets the 1.1 target.
    v.parseRatio = pl.seconds[1] / fl.seconds[2];
    v.pipeRatio = pipeTime / floorTime;
    // The adversarial flag is looked at first and wins over the name. The name must match the
    // generator's spelling exactly, or the case falls back to 1.6.
    v.pipeTarget = in.adversarial ? 1.4 : (in.name == "tracks-2000" ? 2.5 : 1.6);
    v.memRatio = static_cast<double>(maxPeak(pl)) / static_cast<double>(maxPeak(fl));
    v.floorRate = in.events / floorTime;
    v.pipeRate = in.events / pipeTime;
    std::printf("   MIDIParse / floor build   %5.2fx  (target 1.1x: %s)\n", v.parseRatio, mark(v.parseRatio, 1.1));
    std::printf("   pipeline / floor          %5.2fx  (target %.1fx: %s)\n", v.pipeRatio, v.pipeTarget,
                mark(v.pipeRatio, v.pipeTarget));
    std::printf("   peak memory / floor       %5.2fx  (target 1.3x: %s)\n", v.memRatio, mark(v.memRatio, 1.3));
    return v;
}

// ---- second half: conversions and the packed buffer --------------------------

class Rng {
public:
    explicit Rng(uint64_t s) : s_(s) {}
    // Gives a number from 0 to n - 1, or 0 when n is 0; the state advances either way. The result
    // is taken from the top 31 bits because the low bits of such a generator repeat after short
    // cycles.
    uint32_t below(uint32_t n) {
        s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return n ? static_cast<uint32_t>(s_ >> 33) % n : 0;
    }

private:
    uint64_t s_;
};

// Sent through the pipe as raw bytes like RunResult. There is room for 20 operations;
// runConversions fills 14, or 16 with the packed buffer.
struct OpsResult {
    int ok = 0;
    int count = 0;
    char names[20][24] = {};
    double opsPerSecond[20] = {};
    char note[160] = {};
};

// The figures of the library before the tempo map (lookups walking back to
// the tempo and time signature in force), measured with this program on the
// same machine; 0 where none was taken.  Printed beside today's.
struct BeforeFigure {
    // Must be spelled like the name passed to measure(), as beforeFigure matches the two with
    // strcmp and answers 0 for a name it does not find.
    const char *op;
    double tempoPerBeat;  // song-1M
    double oneTempo;      // song-1M-1tempo
};
constexpr BeforeFigure kBefore[] = {
    {"MIDIPrevM", 553571, 541795},
    {"MIDIMtoR", 141913, 727},
    {"MIDIbMtoR", 217974, 649},
    {"MIDIPrevR", 552664, 534406},
    {"MIDIRtoM", 144559, 632},
    {"MIDIbRtoM", 220705, 630},
    {"MIDIMtoU", 111518, 669},
    {"MIDIbMtoU", 163345, 668},
    {"MIDIPrevU", 433772, 493030},
    {"MIDIUtoM", 61086, 640},
    {"MIDIbUtoM", 84100, 611},
    {"MIDIUSub", 61200, 615},
    {"MIDIGetTempo", 224458, 633},
    {"MIDIGetTimeSign", 166164, 654},
};

double beforeFigure(const char *op, bool oneTempo) {
    for (const BeforeFigure &b : kBefore)
        if (std::strcmp(b.op, op) == 0) return oneTempo ? b.oneTempo : b.tempoPerBeat;
    return 0;
}

// Each operation runs on the positions in batches of doubling size until all
// are done or it has used `budget` seconds of CPU time, so that a slow one
// (a walk back through the whole song per call) still gives a figure soon.
OpsResult runConversions(const std::string &path, uint32_t positions, double budget, bool packed) {
    OpsResult r;
    uint32_t length = 0;
    uint8_t *image = readFile(path, length);
    MIDISong song;
    std::memset(&song, 0, sizeof song);
    MIDIParse(image, length, &song);
    std::free(image);
    MIDISort(&song);
    MIDITime(&song);
    MIDIIndex(&song);
    // Without events or an index there is nothing to look up, and song.last is read just below. ok
    // is still 0, so the caller reports a failed check.
    if (!song.first || !song.index) return r;

    // The seed is fixed, so every repetition works on the same positions and the best of several
    // runs compares like with like.
    Rng rng(0xC0FFEE);
    const uint32_t lastM = song.last->mTime, lastR = song.last->rTime;
    std::vector<uint32_t> m(positions), rt(positions), u(positions);
    for (uint32_t i = 0; i < positions; ++i) {
        // The + 1 lets a position fall on the last event's own time.
        m[i] = rng.below(lastM + 1);
        rt[i] = rng.below(lastR + 1);
    }
    // Musical positions: an event's measure and beat with a tick inside the beat.
    for (uint32_t i = 0; i < positions; ++i)
        u[i] = (song.index[rng.below(song.numEvents)]->uTime & ~8191u) | rng.below(96);
    std::vector<MIDIEvent *> refM(positions), refR(positions), refU(positions);
    volatile uint64_t sink = 0;
    uint32_t slowest = positions;

    // Times op over the positions and stores calls per second. The clock is read only between
    // batches, so a million positions cost 20 readings. A bounded operation may overrun its budget
    // by the batch in progress, which is one call larger than all the batches before it together.
    auto measure = [&](const char *name, bool bounded, auto &&op) {
        uint64_t acc = 0;
        uint32_t done = 0, batch = 1;
        double s = 0;
        auto t0 = Clock::now();
        while (done < positions) {
            // The sum is formed in 64 bits, so it cannot wrap before min cuts it to the number of
            // positions.
            const uint32_t end = std::min<uint64_t>(positions, uint64_t{done} + batch);
            for (uint32_t i = done; i < end; ++i) acc += op(i);
            done = end;
            s = secondsSince(t0);
            // The unbounded calls have to finish every position, because later operations read
            // refM, refR and refU at the same index.
            if (bounded && s >= budget) break;
            batch *= 2;
        }
        // Makes the accumulated results count as used, so the calls cannot be optimised away.
        sink = sink + acc;
        // Keeps the smallest number of positions any operation got through, for the note.
        slowest = std::min(slowest, done);
        int k = r.count++;
        std::snprintf(r.names[k], sizeof r.names[k], "%s", name);
        r.opsPerSecond[k] = s > 0 ? done / s : 0;
    };
    // Turns a found event into a number, so that pointer results can feed the same sum as the
    // others.
    auto addr = [](const MIDIEvent *e) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e)); };

    // The lookups run on every position: the b forms use what they found.
    measure("MIDIPrevM", false, [&](uint32_t i) { return addr(refM[i] = MIDIPrevM(&song, m[i])); });
    measure("MIDIMtoR", true, [&](uint32_t i) { return MIDIMtoR(&song, m[i]); });
    measure("MIDIbMtoR", true, [&](uint32_t i) { return MIDIbMtoR(&song, refM[i], m[i]); });
    measure("MIDIPrevR", false, [&](uint32_t i) { return addr(refR[i] = MIDIPrevR(&song, rt[i])); });
    measure("MIDIRtoM", true, [&](uint32_t i) { return MIDIRtoM(&song, rt[i]); });
    measure("MIDIbRtoM", true, [&](uint32_t i) { return MIDIbRtoM(&song, refR[i], rt[i]); });
    measure("MIDIMtoU", true, [&](uint32_t i) { return MIDIMtoU(&song, m[i]); });
    measure("MIDIbMtoU", true, [&](uint32_t i) { return MIDIbMtoU(&song, refM[i], m[i]); });
    measure("MIDIPrevU", false, [&](uint32_t i) { return addr(refU[i] = MIDIPrevU(&song, u[i])); });
    measure("MIDIUtoM", true, [&](uint32_t i) { return MIDIUtoM(&song, u[i]); });
    measure("MIDIbUtoM", true, [&](uint32_t i) { return MIDIbUtoM(&song, refU[i], u[i]); });
    measure("MIDIUSub", true,
            [&](uint32_t i) { return MIDIUSub(&song, u[i], u[(i * 7919u) % positions]); });
    measure("MIDIGetTempo", true,
            [&](uint32_t i) { return static_cast<uint32_t>(MIDIGetTempo(&song, refM[i])); });
    measure("MIDIGetTimeSign", true, [&](uint32_t i) {
        // Both outputs go into the returned sum, so neither is left unused.
        int32_t num = 0, den = 0;
        MIDIGetTimeSign(&song, refM[i], &num, &den);
        return static_cast<uint32_t>(num + den);
    });
    r.ok = 1;
    if (packed) {
        // Packed buffer: every event in, every event out.
        uint32_t n = song.numEvents, got = 0;
        MIDIPacked *buf = nullptr;
        auto t0 = Clock::now();
        buf = MIDIPackedNew(1, 2, 3);
        for (MIDIEvent *e = song.first; e; e = e->next)
            buf = MIDIPackedAdd(buf, e, e->mTime, static_cast<uint32_t>(e->track));
        // Finishing the buffer is part of the packing time, as is creating it.
        buf = MIDIPackedDone(buf);
        double packS = secondsSince(t0);
        t0 = Clock::now();
        MIDIPackedStart(buf);
        while (MIDIEvent *e = MIDIPackedGet(buf)) {
            ++got;
            // Each event taken out is freed here, so the unpack figure includes that cost.
            MIDIFreeEvent(e);
        }
        double unpackS = secondsSince(t0);
        MIDIPackedDrop(buf);
        std::snprintf(r.names[r.count], sizeof r.names[0], "pack (per event)");
        r.opsPerSecond[r.count++] = n / packS;
        std::snprintf(r.names[r.count], sizeof r.names[0], "unpack (per event)");
        r.opsPerSecond[r.count++] = n / unpackS;
        // Replaces the 1 set above: the run fails unless as many events came out as the song
        // holds.
        r.ok = got == n;
    }
    std::snprintf(r.note, sizeof r.note,
                  "%u positions on %u events (the slowest operation got through %u in %.1f s)",
                  positions, song.numEvents, slowest, budget);
    // Comes after the note, which still needs song.numEvents.
    MIDIDrop(&song);
    return r;
}

// Does for the conversions what inChild does for the stages. A repetition thus starts from a fresh
// process, and a crash in the library costs one result and not the whole benchmark.
OpsResult opsInChild(const std::string &path, uint32_t positions, double budget, bool packed) {
    OpsResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        OpsResult mine = runConversions(path, positions, budget, packed);
        // One call is enough here: the struct is under 1 KB, and a pipe on Linux takes a write of
        // up to 4096 bytes whole.
        if (write(fds[1], &mine, sizeof mine) != static_cast<ssize_t>(sizeof mine)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    size_t got = 0;
    char *p = reinterpret_cast<char *>(&r);
    while (got < sizeof r) {
        ssize_t n = read(fds[0], p + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A partial result is thrown away. The empty one has ok at 0 and no note, which main prints as
    // a child that died.
    if (got != sizeof r) r = OpsResult{};
    return r;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may only fail to reach the disk at this point.
    return std::fclose(f) == 0 && ok;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kwbench [--reps N] [--positions N] [--budget S] [--only NAME] [--keep DIR]\n"
                 "  --reps N       runs per program and case, best time kept (default 3)\n"
                 "  --positions N  random positions for the conversions (default 1000000)\n"
                 "  --budget S     CPU seconds one conversion may use at most (default 2)\n"
                 "  --only NAME    one case: song-1M, tracks-2000, noteoff-200k, program-100k,\n"
                 "                 chase-cycle, or conversions (on song-1M, song-1M-steady and\n"
                 "                 song-1M-1tempo)\n"
                 "  --keep DIR     write the generated files to DIR and keep them\n");
    // Differs from the 1 that main returns for a failed check or a setup error.
    return 2;
}

} // namespace
} // namespace kw::bench

int main(int argc, char **argv) {
    using namespace kw::bench;
    int reps = 3;
    uint32_t positions = 1000000;
    double budget = 2.0;
    std::string only, keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option at the end of the line without its value matches no branch and leads to
        // usage(). Numbers are raised to a minimum, so --reps 0 or a word that atoi reads as 0
        // both mean one run.
        if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--positions" && i + 1 < argc)
            positions = static_cast<uint32_t>(std::max(1L, std::atol(argv[++i])));
        else if (a == "--budget" && i + 1 < argc)
            budget = std::max(0.01, std::atof(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else
            return usage();
    }

    std::string dir = keep;
    if (dir.empty()) {
        // An empty TMPDIR is treated like one that is not set.
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kwbench.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable copy with its own
        // terminating zero.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("kwbench: mkdtemp");
            return 1;
        }
        dir = buf.data();
    }

    std::vector<BenchInput> inputs;
    // The order matters: the conversions below take the first input as the song with a tempo per
    // beat and the last two as the songs made for them alone.
    inputs.push_back(makeBigSong());
    inputs.push_back(makeManyTracks());
    inputs.push_back(makeUnmatchedNoteOffs());
    inputs.push_back(makeBanklessPrograms());
    inputs.push_back(makeChaseCycle());
    // Used by the conversions only; kept last.
    const bool conversions = only.empty() || only == "conversions";
    if (conversions) {
        inputs.push_back(makeSteadySong());
        inputs.push_back(makeOneTempoSong());
    }
    std::vector<std::string> paths;
    // Fills paths in step with inputs, so one index serves both. All generated files are written,
    // even when --only picks a single case.
    for (const BenchInput &in : inputs) {
        paths.push_back(dir + "/" + in.name + ".mid");
        if (!writeFile(paths.back(), in.image)) {
            std::fprintf(stderr, "kwbench: cannot write %s\n", paths.back().c_str());
            return 1;
        }
    }

    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("kwbench: %ld cores, CPU time, best of %d runs; peak = heap held in live blocks (usable size)\n",
                cpus, reps);
    bool checksOk = true;
    std::vector<Verdict> verdicts;
    for (size_t i = 0; i < inputs.size(); ++i)
        if ((only.empty() || only == inputs[i].name) && inputs[i].name != "song-1M-1tempo" &&
            inputs[i].name != "song-1M-steady")
            verdicts.push_back(benchCase(inputs[i], paths[i], reps, checksOk));

    if (conversions) {
        // song-1M (a tempo per beat), the same song with one tempo event, and
        // the single-track song with one tempo event, each in a child.
        const size_t n = inputs.size();
        struct Conv {
            // Index into inputs and paths alike.
            size_t input;
            const char *tempoMap;
            int before; // column of kBefore: 0 song-1M, 1 song-1M-1tempo, -1 none
        };
        // Input 0 is the big song; n - 2 and n - 1 are the steady and the one-tempo song pushed
        // last. Only input 0 also runs the packed buffer.
        const Conv convs[] = {{0, "a tempo per beat", 0},
                              {n - 2, "one tempo event, otherwise song-1M", -1},
                              {n - 1, "one tempo event, one track", 1}};
        for (const Conv &c : convs) {
            std::printf("\n== conversions%s on %s (%s)\n", c.input == 0 ? " and packed buffer" : "",
                        inputs[c.input].name.c_str(), c.tempoMap);
            // Best of --reps runs, each in a fresh child, as for the stages:
            // a neighbour only ever slows an operation down.
            OpsResult r = opsInChild(paths[c.input], positions, budget, c.input == 0);
            for (int rep = 1; rep < reps && r.ok; ++rep) {
                const OpsResult more = opsInChild(paths[c.input], positions, budget, c.input == 0);
                // A repetition that failed or measured a different number of operations fails the
                // whole set, because the figures are merged by position.
                if (!more.ok || more.count != r.count) {
                    r.ok = 0;
                    break;
                }
                // These are rates, so the best is the highest, taken for each operation on its
                // own.
                for (int k = 0; k < r.count; ++k)
                    r.opsPerSecond[k] = std::max(r.opsPerSecond[k], more.opsPerSecond[k]);
            }
            if (!r.ok) {
                std::printf("   CHECK FAILED: %s\n", r.note[0] ? r.note : "the child died");
                checksOk = false;
            }
            std::printf("   %-20s %14s %14s %9s\n", "operation", "ops/s", "before", "speedup");
            for (int k = 0; k < r.count; ++k) {
                // A figure of 0 means there is nothing to compare with, and the row shows a dash.
                // Otherwise MIDIMtoR at 72700 ops/s on the one-tempo song, against 727 before,
                // prints 100.0x.
                const double before = c.before < 0 ? 0 : beforeFigure(r.names[k], c.before == 1);
                if (before > 0)
                    std::printf("   %-20s %14.0f %14.0f %8.1fx\n", r.names[k], r.opsPerSecond[k], before,
                                r.opsPerSecond[k] / before);
                else
                    std::printf("   %-20s %14.0f %14s %9s\n", r.names[k], r.opsPerSecond[k], "-", "");
            }
            std::printf("   %s\n", r.note);
        }
    }

    // Empty when only the conversions were asked for, and then there is no summary to print.
    if (!verdicts.empty()) {
        std::printf("\n== summary (ratios to the floor measured in this run)\n");
        std::printf("   %-14s %10s %11s %11s %7s %9s %7s\n", "case", "events", "floor ev/s", "pipe ev/s",
                    "parse", "pipeline", "memory");
        for (const Verdict &v : verdicts)
            std::printf("   %-14s %10u %11.0f %11.0f %6.2fx %5.2fx/%.1f %6.2fx\n", v.name.c_str(), v.events,
                        v.floorRate, v.pipeRate, v.parseRatio, v.pipeRatio, v.pipeTarget, v.memRatio);
        std::printf("   targets: parse 1.1x, pipeline as shown, memory 1.3x\n");
    }

    // The files go first because rmdir only removes an empty directory. With --keep the directory
    // belongs to the user and nothing in it is deleted.
    if (keep.empty()) {
        for (const std::string &p : paths) std::remove(p.c_str());
        rmdir(dir.c_str());
    }
    return checksOk ? 0 : 1;
}

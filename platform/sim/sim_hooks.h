// What the real backends ask of the simulations: whether one is installed,
// and the simulated form of the call.
#pragma once

#include <cstdint>

namespace kw::os::sim {

bool clockInstalled() noexcept;
uint32_t clockNow() noexcept;
// kind: KWOS_SIM_WAIT or KWOS_SIM_SLEEP.
void clockWait(uint32_t ms, uint32_t kind) noexcept;
// Logs an entry without letting time pass.
void clockNote(uint32_t value, uint32_t kind) noexcept;

// Failure codes injected into the timer start-up (0: none).
int32_t timerFailure(int32_t step) noexcept;
// Failure code for the next thread creation, taken once (0: none).
int32_t takeThreadFailure() noexcept;
// Whether the next thread creation waits for the thread's end, taken once.
bool takeFinishFirst() noexcept;

bool ioportInstalled() noexcept;
uint8_t ioportRead(uint16_t port) noexcept;
void ioportWrite(uint16_t port, uint8_t value) noexcept;

}  // namespace kw::os::sim

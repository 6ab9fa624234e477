// What the other simulations ask of the virtual clock.
#pragma once

#include <cstdint>

namespace kw::os::sim {

// Whether the virtual clock is the clock in force.
bool clockInstalled() noexcept;
// Logs an entry (KWOS_SIM_PRIORITY and its value) without letting time pass.
void clockNote(uint32_t value, uint32_t kind) noexcept;

}  // namespace kw::os::sim

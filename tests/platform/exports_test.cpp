// The shipped libkwos offers its services and nothing of the simulations:
// those come only with the test library, through the backend interfaces.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kwos/clock.h"

namespace {

TEST(Exports, ServicesButNoSimulations) {
    (void)kwos_clock_now_ms();  // the library this program links
    void *library = dlopen("libkwos.so.0", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : {"kwos_clock_now_ms", "kwos_thread_create", "kwos_timer_open",
                             "kwos_ioport_read", "kwos_file_create_new", "kwos_backend_clock"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    for (const char *name :
         {"kwos_sim_clock_install", "kwos_sim_thread_unjoined", "kwos_sim_timer_fail",
          "kwos_sim_ioport_install", "kwos_sim_rtmidi_install", "kwos_sim_serial_root",
          "kwos_sim_session_group_fallback"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

}  // namespace

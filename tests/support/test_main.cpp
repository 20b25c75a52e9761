#include <gtest/gtest.h>

// Sanitizer settings built into every test program, so a test binary run by
// hand behaves as under ctest: the allocator tests need allocations that
// cannot be served to fail softly instead of aborting the program.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_options() {
    return "halt_on_error=1:allocator_may_return_null=1";
}
// Qt, GLib, GStreamer and PulseAudio are not built with ThreadSanitizer: it
// cannot see their own synchronisation, so it takes the copies their threads
// make through the C library (memmove in Qt's thread pool, for one) for
// races. Accesses from our code stay checked.
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Multimedia.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libQt6Svg.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           // GStreamer's plugins and PulseAudio's own libraries come and go
           // at run time, and GObject's objects are freed on whichever thread
           // drops the last reference: matched by name in the reports instead.
           "race:libgst\n"
           "race:libpulse\n"
           "deadlock:libgst\n"
           "deadlock:libpulse\n"
           "race:libgobject-2.0\n"
           "race:libgio-2.0\n"
           // The frame graph locks a node it inserts while it locks the nodes
           // it visits, so the same two locks are taken in both orders; only
           // one thread ever inserts, so the orders can never meet.
           "deadlock:hnswlib::HierarchicalNSW\n";
}
extern "C" __attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

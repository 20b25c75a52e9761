// Leaks of third-party code that the window tests cannot avoid, for the
// leak checker of the AddressSanitizer build (unused otherwise).
//
// GStreamer's PulseAudio device provider keeps the context it made when the
// sound server does not answer (the tests run without one); Qt Multimedia
// asks it for the audio outputs once per process. The provider's frames
// carry no frame pointers, so the stacks end inside libpulse.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

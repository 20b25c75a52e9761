#pragma once
// Percent-encoding for the query strings sent to the web services.

#include <cstddef>

// Replaces each of the 25 delimiter characters the services expect escaped
// ($&+,/:;=?@ space "<>#%{}|\^~[]`), control bytes and every byte above 127
// by "%XX" with upper-case hex digits (raw, the last two would make the
// request line invalid); every other byte passes unchanged. The output is
// always terminated and never exceeds outSize bytes; a UTF-8 character is
// escaped whole or not at all, a single escape that does not fit whole is cut.
void UrlEncode(char* out, size_t outSize, const char* text);

// The same for values the services take as they are (the account): only
// control bytes, the space and bytes above 127 are escaped.
void EscapeUnsafeBytes(char* out, size_t outSize, const char* text);

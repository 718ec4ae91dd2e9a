// How the app and its fetch program speak. The app writes the greeting and
// one request frame to the program's standard input; the program answers on
// its standard output with frames: the final response's head, which the app
// answers with one byte on the same input, the body's chunks, and last the
// outcome. A body too large for the pipe goes, instead, into the memory file
// the app gives the program as descriptor BODY_FD: the program asks for room
// there before it writes past the file's size, and tells of the bytes it
// writes there, so that the app can tell a download that moves from a
// program that has stopped. A frame is its kind, its length as 4 bytes, most significant
// first, and that many bytes. Internal to src/net.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace net::wire {

// Both ends of one build speak the same frames: a program replaced by an
// update while an older app still runs refuses the request instead of
// misreading it.
constexpr std::string_view GREETING = "zolt-desktop-fetch 3\n";

constexpr char REQUEST = 'Q';  // JSON: what to fetch
constexpr char HEAD = 'H';     // JSON: the final response's status and length
constexpr char DATA = 'D';     // bytes of the body
constexpr char ROOM = 'M';     // JSON: the size the body file must be let grow to
constexpr char MOVED = 'P';    // nothing: bytes went into the body file since the last frame
constexpr char DONE = 'R';     // JSON: the outcome, or the error's text

// Where the program finds the body's memory file, when the request says so.
constexpr int BODY_FD = 4;

// The app's answer to a head, and to a request for room.
constexpr char WANTED = 'y';
constexpr char UNWANTED = 'n';

// A program writing into the body file tells of it at most this often: the
// app needs a sign within a stall's time, not one per chunk.
constexpr int MOVED_EVERY_MS = 1000;

// No frame is larger: a body comes in chunks far smaller, and anything
// larger means the other end is not the program it should be.
constexpr std::uint32_t MAX_FRAME = 1u << 20;

constexpr std::size_t HEADER_SIZE = 5;

inline std::array<char, HEADER_SIZE> header(char kind, std::uint32_t length) {
    return {kind, char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
}

inline std::uint32_t length_of(const char* header) {
    auto byte = [&](int i) { return std::uint32_t(static_cast<unsigned char>(header[i])); };
    return byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
}

}  // namespace net::wire

#pragma once
// The worst replies a client of the PA interface must survive, built once and shared by
// every request that gets them: the faults "huge", "deep" and "gzip".

#include <cstddef>
#include <string>

// The size of "huge" and "deep" bodies: the largest reply a client of the interface takes.
constexpr std::size_t kHostileBodyBytes = std::size_t{512} << 10;

// A refusal envelope ("success" false, "code" 413) whose "result" is the longest list of the
// smallest elements ("[0,0,...]") that fits kHostileBodyBytes.
const std::string& HugeListBody();

// As HugeListBody, but each element nested as deep as a reply may nest (64 levels in all,
// envelope and "result" included).
const std::string& DeepListBody();

// The body, framed in chunks, of a reply that sends a list of 16 MiB of "[0,0,...]" as
// "Transfer-Encoding: gzip, chunked": a few kilobytes on the wire. It goes out as it is,
// with that header line beside the length the library adds (a client that reads the
// chunked framing ignores the length).
const std::string& GzipChunkedBody();
constexpr char kGzipChunkedCoding[] = "gzip, chunked";
